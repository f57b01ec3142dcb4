#include "grammar/xml_reader2d.h"

#include <QDir>
#include <QDomDocument>
#include <QDomElement>
#include <QDomNodeList>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <sstream>

#include "grammar/grammar_limits.h"
#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "numeric/file_problem.h"
#include "numeric/load_problems.h"
#include "numeric/log.h"

namespace lintra {

namespace {

// Every diagnostic is one whole warning line (flushed by the default sink), so that it keeps its
// place among the lines the interpreter prints. A problem is something read otherwise than the
// file says (skipped, defaulted or refused): the load fails on it unless it is lenient.
void say(const std::string& line) { reportLoadProblem(line); }
// About the unit only, which no operator reads: worth a line, not a failed load.
void note(const std::string& line) { logWarning(line); }

std::string str(const QString& text) { return text.toStdString(); }

std::string lineOf(const QDomElement& element) { return std::to_string(element.lineNumber()); }

void unexpectedTag(const QDomElement& element) {
  say("Unexpected Tag " + str(element.tagName()) + " at line " + lineOf(element));
}

void unexpectedValue(const QDomElement& element, const QString& text) {
  say("Value " + str(text) + " unexpected in " + str(element.tagName()) + " at line " +
      lineOf(element));
}

// Used for the unit only (see note).
void tagMissing(const QString& child, const QDomElement& element) {
  note("Tag " + str(child) + " missing in " + str(element.tagName()) + " at line " +
       lineOf(element));
}

// The first element named `tag` anywhere below `element`, in document order.
QDomElement descendant(const QDomElement& element, const QString& tag) {
  return element.elementsByTagName(tag).item(0).toElement();
}

// Text of the text nodes directly under `element` (not of its child elements).
QString ownText(const QDomElement& element) {
  QString text;
  for (QDomNode n = element.firstChild(); !n.isNull(); n = n.nextSibling()) {
    if (n.isText() || n.isCDATASection()) text += n.toCharacterData().data();
  }
  return text;
}

double toDoubleOrZero(const QString& text) {
  bool ok = false;
  const double value = text.trimmed().toDouble(&ok);
  return ok ? value : 0.0;
}

bool isOperatorTag(const QString& tag) {
  return tag == "Split" || tag == "Repeat" || tag == "Tag" || tag == "Switch" || tag == "Set";
}

bool isOperandTag(const QString& tag) { return tag == "Shape" || isOperatorTag(tag); }

Axis readAxis(const QDomElement& element) {
  const QString text = element.text().trimmed().toLower();
  if (text == "x") return Axis::X;
  if (text == "y") return Axis::Y;
  unexpectedValue(element, element.text());
  return Axis::X;
}

// True for "first" (a split's size goes to its first part, a tag sets `tag`).
bool readMode(const QDomElement& element) {
  const QString text = element.text().trimmed().toLower();
  if (text == "first" || text == "info") return true;
  if (text == "second" || text == "ref") return false;
  unexpectedValue(element, element.text());
  return true;
}

Unit readUnit(const QDomElement& element) {
  const QString text = element.text().trimmed();
  if (text == "Absolute") return Unit::Absolute;
  if (text == "Relative") return Unit::Relative;
  if (text == "Number") return Unit::Number;
  note("Value " + str(element.text()) + " unexpected in " + str(element.tagName()) + " at line " +
       lineOf(element));
  return Unit::Absolute;
}

Color readColor(const QDomElement& element) {
  bool ok = false;
  double alpha = element.attribute("alpha").toDouble(&ok);
  if (!ok) alpha = 1.0;
  const QString text = element.text().trimmed();
  if (text.startsWith('!')) return Color::fromValue(toDoubleOrZero(text.mid(1)), alpha);
  if (text.startsWith('@')) {
    const QStringList parts = text.mid(1).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
    int rgb[3] = {0, 0, 0};
    for (int i = 0; i < 3 && i < parts.size(); ++i) rgb[i] = std::clamp(parts[i].toInt(), 0, 255);
    return Color(static_cast<std::uint8_t>(rgb[0]),
                 static_cast<std::uint8_t>(rgb[1]),
                 static_cast<std::uint8_t>(rgb[2]),
                 alpha);
  }
  if (text == "random") return Color::random(alpha);
  return Color(str(text), alpha);
}

std::string canonicalPath(const QString& path) { return str(QFileInfo(path).canonicalFilePath()); }

// The statement "lintra:height N" in a comment (a punctuation mark may end it); 0 when the
// comment makes none. A statement with another value is reported and ignored.
int statedHeight(const QDomComment& comment) {
  static const QRegularExpression statement("lintra:height\\s+(\\S*?)[:.,;)]?(?:\\s|$)");
  const QRegularExpressionMatch m = statement.match(comment.data());
  if (!m.hasMatch()) return 0;
  bool ok = false;
  const int height = m.captured(1).toInt(&ok);
  if (!ok || height < 1) {
    say("lintra:height at line " + std::to_string(comment.lineNumber()) + " : '" +
        str(m.captured(1)) + "' is not a positive number of pixels, statement ignored");
    return 0;
  }
  return height;
}

// The line of the first element nested deeper than `limit`, or 0. Read with a streaming reader,
// so that deep nesting is refused before a DOM (slow on it) is built and read recursively.
// Malformed content is left to the DOM parser, which names the fault.
qint64 lineNestedDeeperThan(const QByteArray& bytes, int limit) {
  QXmlStreamReader xml(bytes);
  int depth = 0;
  while (!xml.atEnd()) {
    const QXmlStreamReader::TokenType token = xml.readNext();
    if (token == QXmlStreamReader::StartElement) {
      if (++depth > limit) return xml.lineNumber();
    } else if (token == QXmlStreamReader::EndElement) {
      --depth;
    }
  }
  return 0;
}

// The first value of a literal or variable split or tile size that would give parts of negative
// or endless size; nothing for expressions, whose values are known only as they run.
std::optional<double> invalidSize(const Parameter2D& parameter) {
  if (!parameter.hasValue()) return std::nullopt;
  const INum& value = parameter.value();
  std::vector<double> values;
  if (value.isLiteral()) {
    values.push_back(value.getDouble());
  } else if (const auto* variable = dynamic_cast<const Variable*>(&value)) {
    values = variable->values();
  }
  for (const double v : values) {
    if (!(v >= 0.0) || !std::isfinite(v)) return v;
  }
  return std::nullopt;
}

}  // namespace

std::string dedentExpressionCode(const QString& text) {
  QString cleaned = text;
  cleaned.remove('\r');
  const QStringList lines = cleaned.split('\n', Qt::SkipEmptyParts);
  std::string code;
  qsizetype indent = -1;  // measured on the first line holding a non-blank character
  for (const QString& line : lines) {
    QString kept;
    if (indent < 0) {
      const qsizetype first =
          std::find_if(line.begin(), line.end(), [](QChar c) { return c != ' ' && c != '\t'; }) -
          line.begin();
      if (first == line.size()) continue;  // a line of blanks before it loses everything
      indent = first;
    }
    kept = line.mid(indent);
    if (kept.isEmpty()) continue;
    code += str(kept) + "\n";
  }
  return code;
}

IXmlParser::IXmlParser() = default;

IXmlParser::~IXmlParser() = default;

XmlReader2D::XmlReader2D() { reset(); }

XmlReader2D::~XmlReader2D() = default;

void XmlReader2D::reset() {
  rules_.clear();
  symbols_.clear();
  parameters_.clear();
  expressions_.clear();
  symbols_["Axiom"] = std::make_unique<BasicShape2D>(-1, false, "Axiom", Color("blue", 1.0));
  shape_counter_ = 0;
  document_.reset();
  document_stack_.clear();
  open_files_.clear();
  failure_.clear();
  written_for_height_ = 0;
  bytes_read_ = 0;
  includes_read_ = 0;
}

bool XmlReader2D::readFile(const std::string& path) {
  reset();
  document_ = std::make_unique<QDomDocument>();
  file_name_ = path;
  QFile file(QString::fromStdString(path));
  bool ok = false;
  if (const std::string kind = nonRegularFileKind(path); !kind.empty()) {
    // Opening a FIFO blocks until a writer comes; a folder or device has no grammar to read.
    say("Unable to open file " + path + " : parsing aborted");
    failure_ = "is " + kind + ", not a grammar file";
  } else if (!file.open(QIODevice::ReadOnly)) {
    say("Unable to open file " + path + " : parsing aborted");
    failure_ = "cannot be opened: " + str(file.errorString());
  } else {
    ok = readDevice(file, file.fileName()) && failure_.empty();
  }
  // The report ends in a blank line; the sink adds the final line break.
  const std::string text = report();
  logInfo(std::string_view(text).substr(0, text.size() - 1));
  return ok;
}

bool XmlReader2D::read(QIODevice& device) {
  const auto* file = qobject_cast<const QFile*>(&device);
  return readDevice(device, file ? file->fileName() : QString());
}

bool XmlReader2D::readDevice(QIODevice& device, const QString& path) {
  if (!document_) document_ = std::make_unique<QDomDocument>();
  const bool top_level = document_stack_.empty();
  const auto refuse = [&](const std::string& why) {
    if (top_level) {
      say("The content of the xml file as not be set" + str(device.objectName()) +
          " : parsing aborted");
      failure_ = why;
    } else {
      say("Include " + str(path) + " " + why + " : include skipped");
    }
    device.close();
    return false;
  };
  const std::size_t limit = grammarLimits().maxBytes;
  const std::size_t left = limit > bytes_read_ ? limit - bytes_read_ : 0;
  const QByteArray bytes = device.read(static_cast<qint64>(left) + 1);
  if (static_cast<std::size_t>(bytes.size()) > left) {
    return refuse("would bring the grammar past the limit of " + std::to_string(limit) + " bytes");
  }
  bytes_read_ += static_cast<std::size_t>(bytes.size());
  if (const qint64 line = lineNestedDeeperThan(bytes, grammarLimits().maxElementDepth)) {
    return refuse("nests elements deeper than " + std::to_string(grammarLimits().maxElementDepth) +
                  " levels (line " + std::to_string(line) + ")");
  }
  QString error;
  int error_line = 0;
  int error_column = 0;
  if (!document_->setContent(bytes, false, &error, &error_line, &error_column)) {
    say("The content of the xml file as not be set" + str(device.objectName()) +
        " : parsing aborted");
    if (document_stack_.empty()) {
      failure_ = "is not XML (line " + std::to_string(error_line) + ", column " +
                 std::to_string(error_column) + ": " + str(error) + ")";
    }
    device.close();
    return false;
  }
  device.close();
  open_files_.push_back(canonicalPath(path));
  const bool ok = readGrammar(document_->documentElement());
  open_files_.pop_back();
  return ok;
}

bool XmlReader2D::readGrammar(const QDomElement& grammar) {
  if (grammar.tagName() != "Grammar") {
    unexpectedTag(grammar);
    if (document_stack_.empty()) {
      failure_ = "has the root element <" + str(grammar.tagName()) + ">, not <Grammar>";
    }
    return false;
  }
  // The file loaded states the height; an included part does not speak for the grammar.
  if (document_stack_.empty()) {
    for (const QDomNode& parent : {QDomNode(*document_), QDomNode(grammar)}) {
      for (QDomNode n = parent.firstChild(); !n.isNull(); n = n.nextSibling()) {
        if (!n.isComment()) continue;
        if (const int height = statedHeight(n.toComment()); height > 0) {
          written_for_height_ = height;
        }
      }
    }
  }
  for (QDomElement child = grammar.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString tag = child.tagName();
    if (tag == "Include") {
      readInclude(child);
    } else if (tag == "Rule") {
      readRule(child);
    } else if (tag == "Shape") {
      readShape(child);
    } else if (tag == "NumericalParameter") {
      readNumericalParameter(child);
    } else if (tag == "Split" || tag == "Repeat" || tag == "Tag") {
      readOperator(child);  // checked for its messages, then dropped
    } else {
      unexpectedTag(child);
    }
  }
  return true;
}

void XmlReader2D::readInclude(const QDomElement& include) {
  QString path = QString::fromStdString(include_prefix_) + include.text().trimmed();
  // A relative include that does not resolve from the working directory is looked up beside the
  // file that includes it, so that a grammar folder can be loaded from anywhere.
  if (!QFileInfo::exists(path) && QFileInfo(path).isRelative() && !open_files_.empty() &&
      !open_files_.back().empty()) {
    const QString beside =
        QFileInfo(QString::fromStdString(open_files_.back())).dir().filePath(path);
    if (QFileInfo::exists(beside)) path = beside;
  }
  const std::string canonical = canonicalPath(path);
  if (!canonical.empty() &&
      std::find(open_files_.begin(), open_files_.end(), canonical) != open_files_.end()) {
    say("Include cycle at line " + lineOf(include) + " : " + str(path) +
        " is already being read, include skipped");
    return;
  }
  if (includes_read_ >= grammarLimits().maxIncludes) {
    say("Include at line " + lineOf(include) + " : " + str(path) + " would pass the limit of " +
        std::to_string(grammarLimits().maxIncludes) + " includes in all, include skipped");
    return;
  }
  if (static_cast<int>(document_stack_.size()) >= grammarLimits().maxIncludeDepth) {
    say("Include at line " + lineOf(include) + " : " + str(path) + " would be nested deeper than " +
        std::to_string(grammarLimits().maxIncludeDepth) + " includes, include skipped");
    return;
  }
  // A device or folder named as an include would be read without end.
  if (const std::string kind = nonRegularFileKind(str(path)); !kind.empty()) {
    say("Include at line " + lineOf(include) + " : " + str(path) + " is " + kind +
        ", not a grammar file, include skipped");
    return;
  }
  ++includes_read_;
  document_stack_.push_back(std::move(document_));
  document_ = std::make_unique<QDomDocument>();
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    say("Unable to open file " + str(path) + " : parsing aborted");
  } else {
    readDevice(file, path);
  }
  document_ = std::move(document_stack_.back());
  document_stack_.pop_back();
}

void XmlReader2D::readRule(const QDomElement& rule) {
  const std::string name = str(rule.attribute("name"));
  std::int32_t lhs = 0;
  bool has_lhs = false;
  std::unique_ptr<IStemShape2D> rhs;
  for (QDomElement child = rule.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString tag = child.tagName();
    if (tag == "Shape" && !has_lhs) {
      lhs = readShape(child).id;
      has_lhs = true;
    } else if (isOperandTag(tag)) {
      if (auto operand = readOperand(child)) rhs = std::move(operand);
    } else {
      unexpectedTag(child);
    }
  }
  if (!rhs) {
    say("Rule " + name + " at line " + lineOf(rule) + " has no right-hand side : rule skipped");
    return;
  }
  rules_.emplace_back(lhs, std::move(rhs), name);
}

const BasicShape2D& XmlReader2D::readShape(const QDomElement& shape) {
  const QString name = shape.attribute("name");
  if (name.isEmpty()) {
    say("Attribute missing at line " + lineOf(shape) + " in " + str(shape.tagName()) + " : name");
  }
  auto found = symbols_.find(str(name));
  if (found != symbols_.end()) return *found->second;

  bool ok = false;
  const bool subtask = shape.attribute("subtask").trimmed().toInt(&ok) != 0 && ok;
  const QDomElement color = descendant(shape, "Color");
  auto symbol = std::make_unique<BasicShape2D>(
      shape_counter_++, subtask, str(name), color.isNull() ? Color() : readColor(color));
  const BasicShape2D& stored = *symbol;
  symbols_[str(name)] = std::move(symbol);
  return stored;
}

std::unique_ptr<IStemShape2D> XmlReader2D::readOperand(const QDomElement& operand) {
  if (operand.tagName() == "Shape") return readShape(operand).clone();
  return readOperator(operand);
}

std::unique_ptr<IStemShape2D> XmlReader2D::readOperator(const QDomElement& op) {
  const QString tag = op.tagName();
  std::vector<std::unique_ptr<IStemShape2D>> operands;
  Parameter2D parameter;  // the default parameter
  Axis axis = Axis::X;
  bool mode = true;
  std::string variable_name;

  // Repeat, Tag and Set take one operand; Split and Switch read all of theirs.
  const bool single_operand = tag == "Repeat" || tag == "Tag" || tag == "Set";
  for (QDomElement child = op.firstChildElement(); !child.isNull();
       child = child.nextSiblingElement()) {
    const QString child_tag = child.tagName();
    if (isOperandTag(child_tag)) {
      if (single_operand && !operands.empty()) {
        if (tag == "Repeat") {
          say("Repeat Operator Error line " + lineOf(op) +
              " should have only one shape! Skipping other shape definitions");
        }
        continue;
      }
      if (auto operand = readOperand(child)) operands.push_back(std::move(operand));
    } else if (child_tag == "NumericalParameter" && tag != "Switch") {
      parameter = readNumericalParameter(child);
    } else if (child_tag == "Condition" && tag == "Switch") {
      parameter = Parameter2D(readExpression(child)->clone(), Unit::Absolute);
    } else if (child_tag == "Axis" && (tag == "Split" || tag == "Repeat")) {
      axis = readAxis(child);
    } else if (child_tag == "Mode" && (tag == "Split" || tag == "Tag")) {
      mode = readMode(child);
    } else if (child_tag == "Name" && tag == "Set") {
      variable_name = str(child.text().trimmed());
    } else {
      unexpectedTag(child);
    }
  }

  if (tag == "Split" || tag == "Repeat") {
    if (const std::optional<double> size = invalidSize(parameter)) {
      say(str(tag) + " Operator Error line " + lineOf(op) + " : size " +
          str(QString::number(*size)) + " is negative or not finite : operator skipped");
      return nullptr;
    }
  }
  // The operands are moved in, never copied: each level of a deep nest would copy all below.
  if (tag == "Split") {
    if (operands.size() != 3) {
      say("Split Operator Error line " + lineOf(op) + " should have 3 shapes : A.B + C");
      if (operands.size() < 3) return nullptr;
    }
    return std::make_unique<BSplit2D>(std::move(operands[0]),
                                      std::move(operands[1]),
                                      std::move(operands[2]),
                                      parameter,
                                      axis,
                                      mode);
  }
  if (tag == "Switch") {
    if (operands.size() != 2) {
      say("Switch Operator Error line " + lineOf(op) + " should have 2 shapes : A+B");
      if (operands.size() < 2) return nullptr;
    }
    return std::make_unique<Switch2D>(std::move(operands[0]), std::move(operands[1]), parameter);
  }
  if (operands.empty()) {
    say(str(tag) + " Operator Error line " + lineOf(op) + " has no shape : operator skipped");
    return nullptr;
  }
  if (tag == "Repeat") return std::make_unique<Repeat2D>(std::move(operands[0]), parameter, axis);
  if (tag == "Tag") return std::make_unique<Tag2D>(std::move(operands[0]), mode, parameter);
  return std::make_unique<Set2D>(std::move(operands[0]), parameter, variable_name);
}

Parameter2D XmlReader2D::readNumericalParameter(const QDomElement& element) {
  std::string name = str(element.attribute("name"));
  if (auto found = parameters_.find(name); !name.empty() && found != parameters_.end()) {
    return found->second;
  }

  const QDomElement expression = descendant(element, "Expression");
  const QDomElement literal = descendant(element, "Literal");
  const QDomElement variable = descendant(element, "Variable");
  Parameter2D parameter;
  try {
    if (!expression.isNull() || !literal.isNull() || !variable.isNull()) {
      const QDomElement unit_element = descendant(element, "Unit");
      Unit unit = Unit::Absolute;  // no operator reads the unit
      if (unit_element.isNull()) {
        tagMissing("Unit", element);
      } else {
        unit = readUnit(unit_element);
      }
      if (!expression.isNull()) {
        parameter = Parameter2D(readExpression(expression)->clone(), unit);
      } else if (!literal.isNull()) {
        parameter = Parameter2D(
            std::make_shared<DoubleLiteral>(toDoubleOrZero(literal.text()), name), unit);
      } else {
        const QStringList bounds =
            variable.text().split(QRegularExpression("\\s+"), Qt::SkipEmptyParts);
        const double min = bounds.size() > 0 ? toDoubleOrZero(bounds[0]) : 0.0;
        const double max = bounds.size() > 1 ? toDoubleOrZero(bounds[1]) : 0.0;
        bool ok = false;
        double step = variable.attribute("step").toDouble(&ok);
        if (!ok) step = 0.1;
        parameter = Parameter2D(std::make_shared<Variable>(min, max, step, name), unit);
      }
    } else {
      // Bare text such as "30r": the last character is the unit letter.
      const QString text = ownText(element).trimmed();
      const QChar letter = text.isEmpty() ? QChar() : text.back();
      Unit unit = Unit::Absolute;
      if (letter == 'a') {
        unit = Unit::Absolute;
      } else if (letter == 'r') {
        unit = Unit::Relative;
      } else if (letter == 'n') {
        unit = Unit::Number;
      } else {
        say("Unknow literal unit line " + lineOf(element) + " using ABSOLUTE");
      }
      parameter = Parameter2D(
          std::make_shared<DoubleLiteral>(toDoubleOrZero(text.left(text.size() - 1)), name), unit);
    }
  } catch (const std::exception& error) {
    // A value the parameter classes refuse (a variable that would never end, one without values).
    say("Value " + str(variable.text().trimmed()) + " unexpected in " +
        str(variable.isNull() ? element.tagName() : variable.tagName()) + " at line " +
        lineOf(variable.isNull() ? element : variable) + " : " + error.what());
    parameter = Parameter2D();
  }

  if (name.empty()) name = "anonymous_param_" + std::to_string(parameters_.size());
  parameters_[name] = parameter;
  return parameter;
}

std::shared_ptr<Expression> XmlReader2D::readExpression(const QDomElement& element) {
  std::string name = str(element.attribute("name"));
  if (auto found = expressions_.find(name); !name.empty() && found != expressions_.end()) {
    return found->second;
  }
  auto expression = std::make_shared<Expression>(
      dedentExpressionCode(element.text()), "result", true, "line " + lineOf(element));
  // Code that does not compile would fail at its every use: the grammar is refused.
  if (const std::string& error = expression->compileError(); !error.empty() && failure_.empty()) {
    failure_ = "has Python code that does not compile at line " + lineOf(element) + ": " +
               error.substr(0, error.find('\n'));
  }
  if (name.empty()) name = "anonymous_expression_" + std::to_string(expressions_.size());
  expressions_[name] = expression;
  return expression;
}

std::string XmlReader2D::report() const {
  std::ostringstream out;
  out << "\n=============== PARSER 2D REPORT ===============\n"
      << "  file: " << file_name_ << "\n"
      << "  " << rules_.size() << " rules\n"
      << "  " << symbols_.size() << " basic shapes\n"
      << "  " << operatorCount() << " operators\n"
      << "  " << parameters_.size() << " parameters\n"
      << "=============================================\n\n";
  return out.str();
}

}  // namespace lintra
