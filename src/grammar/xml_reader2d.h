#pragma once

// Reader of grammar files (XML, with includes).
//
// Every problem in a grammar is reported as one warning line (reportLoadProblem, so that the
// loader can refuse the grammar afterwards) and reading goes on with the next element. Only a
// file that cannot be opened or is not a regular file, content that is not XML, is too large or
// nests too deep (GrammarLimits), or a root element other than "Grammar" stop a read.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grammar/basic_shape2d.h"
#include "grammar/parameter2d.h"
#include "grammar/rule2d.h"

class QDomDocument;
class QDomElement;
class QIODevice;
class QString;

namespace lintra {

class Expression;

// Base of the XML readers: the DOM document being read and the ones suspended while an include is
// read.
class IXmlParser {
 public:
  IXmlParser();
  IXmlParser(const IXmlParser&) = delete;
  IXmlParser& operator=(const IXmlParser&) = delete;
  virtual ~IXmlParser();

  // Put in front of every include path.
  virtual void setIncludePrefix(const std::string& prefix) { include_prefix_ = prefix; }
  // Reads the document held by an opened device; closes the device.
  virtual bool read(QIODevice& device) = 0;

  const std::string& fileName() const { return file_name_; }
  const std::string& includePrefix() const { return include_prefix_; }

 protected:
  std::vector<std::unique_ptr<QDomDocument>> document_stack_;
  std::unique_ptr<QDomDocument> document_;
  std::string file_name_;
  std::string include_prefix_;
};

// Reads one grammar file and its includes into four tables (symbols, parameters, expressions,
// rules) from which Grammar2D takes the rule list.
class XmlReader2D : public IXmlParser {
 public:
  using SymbolTable = std::map<std::string, std::unique_ptr<BasicShape2D>>;
  using ParameterTable = std::map<std::string, Parameter2D>;
  using ExpressionTable = std::map<std::string, std::shared_ptr<Expression>>;

  XmlReader2D();
  ~XmlReader2D() override;

  // Resets the tables and reads `path` and its includes; logs the parser report last. False
  // when the file cannot be opened, is not XML or its root element is not "Grammar"; the tables
  // then hold whatever was read before the failure.
  bool readFile(const std::string& path);
  bool read(QIODevice& device) override;

  const std::vector<Rule2D>& rules() const { return rules_; }
  std::vector<Rule2D> takeRules() { return std::move(rules_); }
  const SymbolTable& symbols() const { return symbols_; }
  const ParameterTable& parameters() const { return parameters_; }
  const ExpressionTable& expressions() const { return expressions_; }
  // Never filled by this format; counted in the report only.
  std::size_t operatorCount() const { return 0; }

  // The parser report logged after every top-level read.
  std::string report() const;
  // Why the last top-level read failed ("cannot be opened", "is not XML: ...", ...); empty after
  // a successful read.
  const std::string& failure() const { return failure_; }
  // The image height, in pixels, the file says the grammar is written for, in a comment under
  // the document or its <Grammar> element holding "lintra:height N" (the last one wins); 0 when
  // it says none.
  int writtenForHeight() const { return written_for_height_; }

 private:
  void reset();
  // `path` is the file the device holds (for include cycles and relative includes).
  bool readDevice(QIODevice& device, const QString& path);
  bool readGrammar(const QDomElement& grammar);
  void readInclude(const QDomElement& include);
  void readRule(const QDomElement& rule);
  const BasicShape2D& readShape(const QDomElement& shape);
  // Null when the operator cannot be built (too few operands).
  std::unique_ptr<IStemShape2D> readOperator(const QDomElement& op);
  std::unique_ptr<IStemShape2D> readOperand(const QDomElement& operand);
  Parameter2D readNumericalParameter(const QDomElement& element);
  std::shared_ptr<Expression> readExpression(const QDomElement& element);

  std::vector<Rule2D> rules_;
  SymbolTable symbols_;
  ParameterTable parameters_;
  ExpressionTable expressions_;
  std::int32_t shape_counter_ = 0;
  // Canonical paths of the files being read, outermost first: an include of one of them is a
  // cycle.
  std::vector<std::string> open_files_;
  std::string failure_;
  int written_for_height_ = 0;
  std::size_t bytes_read_ = 0;  // by this top-level read, includes too
  int includes_read_ = 0;
};

// Code of an Expression element: carriage returns removed, empty lines dropped, the indentation
// of the first non-blank line removed from it and from every later line, each line ended by a
// line break.
std::string dedentExpressionCode(const QString& text);

}  // namespace lintra
