#include "grammar/num.h"

#include <cmath>
#include <limits>
#include <sstream>
#include <stdexcept>
#include <unordered_map>

#include "grammar/python_wrap2d.h"
#include "numeric/load_problems.h"
#include "numeric/log.h"
#include "numeric/random.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

// Interned name objects for the binds of named values: making the key from the C string took
// more than the rest of a bind, and a derivation binds at every step. Kept per interpreter
// start; the holder is never destroyed, as the objects must not be released after the
// interpreter has ended.
class NameKeys {
 public:
  // The caller holds a ScriptLock.
  PyObject* key(const std::string& name) {
    if (!epoch_ || !Interpreter::isCurrent(*epoch_)) {
      keys_.clear();  // those objects ended with their interpreter
      epoch_ = Interpreter::compile("");
    }
    const auto it = keys_.find(name);
    if (it != keys_.end()) return it->second;
    PyObject* key = PyUnicode_InternFromString(name.c_str());
    if (key == nullptr) throw pybind11::error_already_set();
    keys_.emplace(name, key);
    return key;
  }

 private:
  std::shared_ptr<const CompiledCode> epoch_;  // tells an interpreter restart
  std::unordered_map<std::string, PyObject*> keys_;
};

// Interpreter::bindDouble with a kept key.
void bindReal(const std::string& name, double value) {
  Interpreter::start();
  const ScriptLock lock;
  static NameKeys* const keys = new NameKeys;
  PyObject* key = keys->key(name);
  PyObject* object = PyFloat_FromDouble(value);
  if (object == nullptr) throw pybind11::error_already_set();
  const int failed = PyDict_SetItem(Interpreter::mainNamespace().ptr(), key, object);
  Py_DECREF(object);
  if (failed != 0) throw pybind11::error_already_set();
}

}  // namespace

int cutToInt(double value) {
  const double cut = std::trunc(value);
  // NaN fails both comparisons.
  if (!(cut >= std::numeric_limits<int>::min() && cut <= std::numeric_limits<int>::max())) {
    std::ostringstream message;
    message << "value " << value << " does not fit an integer";
    throw std::out_of_range(message.str());
  }
  return static_cast<int>(cut);
}

int INum::getInt() const { return cutToInt(getDouble()); }

// ---------------------------------------------------------------------------------------------

BoolLiteral::BoolLiteral(bool value, std::string name) : Literal(std::move(name)), value_(value) {
  if (!name_.empty()) Interpreter::bindBool(name_, value_);
}

BoolLiteral::BoolLiteral(const BoolLiteral& other) : Literal(other), value_(other.value_) {
  if (!name_.empty()) Interpreter::bindBool(name_, value_);
}

std::shared_ptr<INum> BoolLiteral::clone() const { return std::make_shared<BoolLiteral>(*this); }

std::string BoolLiteral::report(const std::string& /*indent*/) const {
  return std::string(value_ ? "1" : "0") + " (bool)\n";
}

DoubleLiteral::DoubleLiteral(double value, std::string name)
    : Literal(std::move(name)), value_(value) {
  if (!name_.empty()) bindReal(name_, value_);
}

DoubleLiteral::DoubleLiteral(const DoubleLiteral& other) : Literal(other), value_(other.value_) {
  if (!name_.empty()) bindReal(name_, value_);
}

std::shared_ptr<INum> DoubleLiteral::clone() const {
  return std::make_shared<DoubleLiteral>(*this);
}

std::string DoubleLiteral::report(const std::string& /*indent*/) const {
  std::ostringstream out;
  out << value_ << " (double)\n";
  return out.str();
}

// ---------------------------------------------------------------------------------------------

namespace {

std::string describeVariable(const std::string& name, double min, double max, double step) {
  std::ostringstream out;
  out << "Variable";
  if (!name.empty()) out << " '" << name << "'";
  out << " (min " << min << ", max " << max << ", step " << step << ")";
  return out.str();
}

}  // namespace

Variable::Variable(double min, double max, double step, std::string name) : INum(std::move(name)) {
  const std::string what = describeVariable(name_, min, max, step);
  if (!std::isfinite(min) || !std::isfinite(max) || !std::isfinite(step)) {
    throw std::invalid_argument(what + ": bounds and step must be finite numbers");
  }
  // A step of zero or less would never reach max.
  if (step <= 0.0) throw std::invalid_argument(what + ": the step must be positive");
  if (min > max + 1e-9) throw std::invalid_argument(what + ": min is above max, no values");
  if ((max - min) / step >= static_cast<double>(kMaxValues)) {
    throw std::invalid_argument(what + ": more than " + std::to_string(kMaxValues) + " values");
  }
  // Repeated addition, as grammar authors count on (0 .. 1 by 0.1 ends on 0.9999999999999999).
  for (double v = min; v < max + 1e-9; v += step) {
    if (v + step == v) throw std::invalid_argument(what + ": the step is too small to count");
    values_.push_back(v);
  }
  if (!name_.empty()) {
    startInterpreter();
    Interpreter::bindDouble("min_" + name_, min);
    Interpreter::bindDouble("max_" + name_, max);
  }
}

std::shared_ptr<INum> Variable::clone() const { return std::make_shared<Variable>(*this); }

double Variable::getDouble() const {
  const double value =
      values_[static_cast<std::size_t>(randomInt(static_cast<int>(values_.size())))];
  if (!name_.empty()) bindReal(name_, value);
  return value;
}

std::string Variable::report(const std::string& /*indent*/) const {
  std::ostringstream out;
  out << "Variable :";
  for (std::size_t i = 0; i < values_.size(); ++i) out << i << ' ';
  out << '\n';
  return out.str();
}

// ---------------------------------------------------------------------------------------------

Expression::Expression(std::string code,
                       std::string result_variable,
                       bool freeze,
                       std::string origin)
    : code_(std::move(code)),
      result_variable_(std::move(result_variable)),
      freeze_(freeze),
      origin_(std::move(origin)) {
  startInterpreter();
  try {
    compiled_ = Interpreter::compile(code_);
  } catch (const ScriptError& error) {
    compile_error_ = error.what();  // already logged
  }
}

Expression::~Expression() = default;

std::shared_ptr<INum> Expression::clone() const { return std::make_shared<Expression>(*this); }

void Expression::runCode() const {
  if (!compile_error_.empty()) {
    logWarning(compile_error_);
    throw ScriptError(compile_error_);
  }
  if (!Interpreter::isCurrent(*compiled_)) compiled_ = Interpreter::compile(code_);
  // A script that fails before assigning the result must not pass off an earlier one.
  Interpreter::erase(result_variable_);
  Interpreter::run(*compiled_);  // logs its errors
}

namespace {

// The read of a result that is missing or of the wrong kind, logged and thrown with the code.
template <typename Read>
auto readResult(Read&& read, const std::string& code) {
  try {
    return read();
  } catch (const ScriptError& error) {
    const std::string message =
        std::string(error.what()) + "\nCode:\n" + Interpreter::quoteCode(code);
    logWarning(message);
    throw ScriptError(message, error.missingValue());
  }
}

}  // namespace

bool Expression::tryGetDouble(double* value) const {
  startInterpreter();
  ScriptLock lock;
  try {
    runCode();
    *value = readResult([&] { return Interpreter::readDouble(result_variable_); }, code_);
    return true;
  } catch (const ScriptInterrupted&) {
    throw;
  } catch (const ScriptError& error) {
    // Logged. Code that does not compile is the reader's to report.
    if (!error.missingValue() && compile_error_.empty()) {
      std::string what = error.what();
      what = what.substr(0, what.find('\n'));
      if (const std::string prefix = "Python error: "; what.rfind(prefix, 0) == 0) {
        what.erase(0, prefix.size());
      }
      reportLoadProblem("Python code" + (origin_.empty() ? "" : " at " + origin_) +
                        " fails as the grammar loads: " + what);
    }
    return false;
  }
}

double Expression::getDouble() const {
  startInterpreter();
  ScriptLock lock;  // the run and the read of the result form one step
  runCode();
  return readResult([&] { return Interpreter::readDouble(result_variable_); }, code_);
}

bool Expression::getBool() const {
  startInterpreter();
  ScriptLock lock;
  runCode();
  return readResult([&] { return Interpreter::readBool(result_variable_); }, code_);
}

std::string Expression::report(const std::string& indent) const {
  std::string out = "\n" + indent + "Expression: \n" + indent + "-Code: \n<\n" + code_;
  if (code_.empty() || code_.back() != '\n') out += '\n';
  out += ">\n" + indent + "-Name: " + result_variable_ + "\n";
  return out;
}

}  // namespace lintra
