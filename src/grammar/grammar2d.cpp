#include "grammar/grammar2d.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "grammar/basic_shape2d.h"
#include "grammar/grammar_limits.h"
#include "grammar/python_wrap2d.h"
#include "grammar/xml_reader2d.h"
#include "numeric/atomic_file.h"
#include "numeric/load_problems.h"
#include "numeric/log.h"

namespace lintra {

Grammar2D::Grammar2D(const std::string& path) { load(path, true); }

void Grammar2D::load(const std::string& path, bool expand) {
  // Everything reported while reading and expanding: the reader's problems, rules over a bound
  // and the scripts' errors.
  const LoadProblems problems;
  XmlReader2D reader;
  const bool ok = reader.readFile(path);
  rules_ = reader.takeRules();
  written_for_height_ = reader.writtenForHeight();
  expanded_ = false;
  rebuildNameIndex();
  if (expand) expandInPlace();
  settleValueBindings();
  if (!ok) throw GrammarFileError(path, reader.failure());
  if (!problems.empty() && !grammarLimits().lenient) {
    throw GrammarFileError(path, "has " + problems.summary());
  }
}

void Grammar2D::expandInPlace() {
  // Variants are named after their parameter value (Parameter2D::nominalValue): an expression
  // that reads the shape being expanded fails here, is reported once and names its variant 0.
  // No shape is bound while loading, so no expression can reach a node of an earlier tree.
  unbindLeaf();
  // Counted first, and all before any is built: a rule whose variables multiply to millions
  // would exhaust memory, and a load that is to fail need not expand what it keeps.
  const std::size_t limit = grammarLimits().maxVariantsPerRule;
  const std::size_t total_limit = grammarLimits().maxExpandedRules;
  std::vector<bool> kept(rules_.size(), false);
  std::size_t total = 0;
  bool refused = false;
  for (std::size_t i = 0; i < rules_.size(); ++i) {
    const Rule2D& rule = rules_[i];
    const std::size_t count = rule.variantCount();
    if (count > limit) {
      reportLoadProblem("Rule " + rule.name() + " expands to " + std::to_string(count) +
                        " variants, more than the limit of " + std::to_string(limit) +
                        " : rule skipped");
    } else if (count > total_limit - total) {
      reportLoadProblem("Rule " + rule.name() + " expands to " + std::to_string(count) +
                        " variants, which would bring the grammar past the limit of " +
                        std::to_string(total_limit) + " rules : rule skipped");
    } else {
      kept[i] = true;
      total += count;
      continue;
    }
    refused = true;
  }
  std::vector<Rule2D> expanded;
  if (!refused || grammarLimits().lenient) {
    expanded.reserve(total);
    for (std::size_t i = 0; i < rules_.size(); ++i) {
      if (kept[i]) rules_[i].expand(expanded);
    }
  }
  rules_ = std::move(expanded);
  expanded_ = true;
  rebuildNameIndex();
  settleValueBindings();
  logInfo(report());
}

bool Grammar2D::containsScript() const {
  for (const Rule2D& rule : rules_) {
    if (rule.containsScript()) return true;
  }
  return false;
}

void Grammar2D::settleValueBindings() {
  const bool binds = containsScript();
  for (Rule2D& rule : rules_) rule.setBindsValues(binds);
}

void Grammar2D::rebuildNameIndex() {
  name_index_.clear();
  for (std::size_t i = 0; i < rules_.size(); ++i) name_index_[rules_[i].name()] = i;
}

Grammar2D Grammar2D::rulesFor(std::int32_t symbol_id) const {
  Grammar2D subset;
  for (const Rule2D& rule : rules_) {
    if (rule.lhs() == symbol_id) subset.rules_.push_back(rule);
  }
  return subset;
}

bool Grammar2D::hasNoRuleFor(std::int32_t symbol_id) const {
  for (const Rule2D& rule : rules_) {
    if (rule.lhs() == symbol_id) return false;
  }
  return true;
}

Axis Grammar2D::axisFor(std::int32_t symbol_id) const {
  for (const Rule2D& rule : rules_) {
    if (rule.lhs() == symbol_id && rule.axis() != Axis::NONE) return rule.axis();
  }
  return Axis::NONE;
}

std::set<std::int32_t> Grammar2D::leftHandIds() const {
  std::set<std::int32_t> ids;
  for (const Rule2D& rule : rules_) ids.insert(rule.lhs());
  return ids;
}

BasicShapeSet Grammar2D::producedSymbols() const {
  BasicShapeSet produced;
  for (const Rule2D& rule : rules_) rule.collectShapes(produced);
  return produced;
}

BasicShapeSet Grammar2D::terminalSymbols() const {
  const std::set<std::int32_t> lhs = leftHandIds();
  BasicShapeSet terminals;
  for (const BasicShape2D& symbol : producedSymbols()) {
    if (!lhs.contains(symbol.id)) terminals.insert(symbol);
  }
  return terminals;
}

ClassMap Grammar2D::classMap() const {
  ClassMap classes;
  // The set is ordered by id, so a later terminal with the same colour overwrites the earlier.
  for (const BasicShape2D& symbol : terminalSymbols()) classes[symbol.color] = symbol.name;
  return classes;
}

std::vector<std::string> Grammar2D::classNames() const {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const BasicShape2D& symbol : terminalSymbols()) {
    if (seen.insert(symbol.name).second) names.push_back(symbol.name);
  }
  return names;
}

std::map<std::string, int> Grammar2D::labelIndexes() const {
  std::map<std::string, int> indexes;
  for (const std::string& name : classNames()) {
    indexes.emplace(name, static_cast<int>(indexes.size()) + 1);
  }
  return indexes;
}

void Grammar2D::writeRuleNames(const std::string& path) const {
  try {
    writeFileAtomically(path, [&](std::ostream& out) {
      for (std::size_t i = 0; i < rules_.size(); ++i) {
        out << i << " : " << rules_[i].name() << "\n";
      }
    });
  } catch (const FileWriteError& e) {
    throw FileWriteError(std::string("cannot write the rule names: ") + e.what());
  }
}

std::string Grammar2D::report() const {
  std::ostringstream out;
  out << "\n=============== GRAMMAR 2D REPORT ==============\n"
      << "  Expanded : " << (expanded_ ? 1 : 0) << "\n"
      << "  " << rules_.size() << " rules\n"
      << "=============================================\n\n";
  return out.str();
}

}  // namespace lintra
