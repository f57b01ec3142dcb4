#pragma once

#include <cstddef>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/axis.h"
#include "grammar/color.h"
#include "grammar/rule2d.h"
#include "grammar/stem_shape2d.h"

namespace lintra {

// A grammar file that cannot be read at all (it cannot be opened, is not XML, is over a limit
// of GrammarLimits or its root element is not <Grammar>), or, unless loading is lenient, one in
// which a problem was reported. what() is "<path> <reason>", e.g. "g.xml cannot be opened: No
// such file or directory", "g.xml has a problem: Unexpected Tag Foo at line 3".
class GrammarFileError : public std::runtime_error {
 public:
  GrammarFileError(const std::string& path, const std::string& reason)
      : std::runtime_error(path + " " + reason), path_(path), reason_(reason) {}
  const std::string& path() const { return path_; }
  const std::string& reason() const { return reason_; }

 private:
  std::string path_;
  std::string reason_;
};

// The rules of a grammar file and, once loaded, their expansion: every combination of discrete
// parameter values is a rule of its own, so that choosing a rule for a shape is one discrete
// action of the learner. Loaded once per experiment, then only read.
class Grammar2D {
 public:
  Grammar2D() = default;
  // load(path, true).
  explicit Grammar2D(const std::string& path);

  // Reads the file with a new XmlReader2D (which logs its messages and report) and takes its
  // rules; expands them when `expand` is set. Throws GrammarFileError when the file cannot be
  // read, or when a problem was reported while reading or expanding and grammarLimits() is not
  // lenient; the rules read so far are kept.
  void load(const std::string& path, bool expand = true);
  // Replaces every rule by its variants and logs the grammar report. A rule over a limit of
  // GrammarLimits is reported and skipped when loading is lenient; otherwise nothing is built
  // and no rule is left (load then fails).
  void expandInPlace();

  std::size_t ruleCount() const { return rules_.size(); }
  // Precondition: index < ruleCount().
  const Rule2D& rule(std::size_t index) const { return rules_.at(index); }
  Rule2D& rule(std::size_t index) { return rules_.at(index); }
  const std::vector<Rule2D>& rules() const { return rules_; }
  bool isExpanded() const { return expanded_; }
  // Rule name -> index; for duplicate names the last index wins.
  const std::map<std::string, std::size_t>& nameIndex() const { return name_index_; }

  // Whether some rule may run Python code (an expression or a scripted condition). Named values
  // and Set variables are bound for such code only: in a grammar without it, loading turns the
  // rules' bindings off (Rule2D::setBindsValues), so that literal rules apply as they stand.
  bool containsScript() const;

  // Copies of the rules whose lhs is `symbol_id`, in order (not expanded, no name index).
  Grammar2D rulesFor(std::int32_t symbol_id) const;
  // True when no rule applies to `symbol_id`: the symbol is terminal.
  bool hasNoRuleFor(std::int32_t symbol_id) const;
  // Axis of the first rule for `symbol_id` whose axis is not NONE; NONE if there is none.
  Axis axisFor(std::int32_t symbol_id) const;
  std::set<std::int32_t> leftHandIds() const;
  // Symbols the rules produce, ordered by id.
  BasicShapeSet producedSymbols() const;
  // Symbols the rules produce that no rule rewrites, ordered by id.
  BasicShapeSet terminalSymbols() const;
  // Colour -> name of the terminal symbols; of two terminals sharing a colour the larger id wins.
  ClassMap classMap() const;
  // The classes of label images: the terminal symbols' names, each once, in id order.
  std::vector<std::string> classNames() const;
  // The numbering of label-index images: class name -> 1, 2, ... in classNames() order; 0, for
  // pixels of no class, is no name's.
  std::map<std::string, int> labelIndexes() const;

  // The image height, in pixels, the grammar's file says its sizes are written for (a comment
  // "lintra:height N"); 0 when it says none.
  int writtenForHeight() const { return written_for_height_; }

  // One line per rule: "index : name". Throws FileWriteError when the file cannot be written.
  void writeRuleNames(const std::string& path) const;
  std::string report() const;

 private:
  void rebuildNameIndex();
  void settleValueBindings();

  std::vector<Rule2D> rules_;
  bool expanded_ = false;
  int written_for_height_ = 0;
  std::map<std::string, std::size_t> name_index_;
};

}  // namespace lintra
