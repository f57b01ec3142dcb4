#pragma once

// Numeric values of operator parameters: literals, discrete variables and Python expressions.
// Named values are mirrored in the interpreter's main namespace so that expressions can read the
// other parameters of a grammar.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace lintra {

class CompiledCode;

// A parameter without a value was evaluated; the message says which operation read it.
class NoNumException : public std::logic_error {
 public:
  explicit NoNumException(const std::string& message) : std::logic_error(message) {}
};

// A numeric value with an optional name (empty when unnamed).
class INum {
 public:
  virtual ~INum() = default;

  // New copy; copies of named literals bind their name again.
  virtual std::shared_ptr<INum> clone() const = 0;
  // Evaluation may touch the interpreter (a variable binds the value it picks, an expression
  // runs its code).
  virtual double getDouble() const = 0;
  // getDouble cut toward zero; a value outside the int range (or NaN) throws std::out_of_range.
  virtual int getInt() const;
  virtual bool getBool() const = 0;
  // Text description for diagnostics.
  virtual std::string report(const std::string& indent) const = 0;
  virtual bool isVariable() const { return false; }
  virtual bool isExpression() const { return false; }
  virtual bool isLiteral() const { return false; }
  virtual bool reserved() const { return false; }

  const std::string& name() const { return name_; }

 protected:
  explicit INum(std::string name = {}) : name_(std::move(name)) {}
  INum(const INum&) = default;
  INum& operator=(const INum&) = default;

  std::string name_;
};

// Cuts a real toward zero; throws std::out_of_range when it does not fit an int.
int cutToInt(double value);

class Literal : public INum {
 public:
  bool isLiteral() const override { return true; }

 protected:
  using INum::INum;
};

class BoolLiteral : public Literal {
 public:
  // A non-empty name is bound to the value as a boolean.
  explicit BoolLiteral(bool value, std::string name = {});
  BoolLiteral(const BoolLiteral& other);

  std::shared_ptr<INum> clone() const override;
  double getDouble() const override { return value_ ? 1.0 : 0.0; }
  int getInt() const override { return value_ ? 1 : 0; }
  bool getBool() const override { return value_; }
  std::string report(const std::string& indent) const override;

  bool value() const { return value_; }

 private:
  bool value_;
};

class DoubleLiteral : public Literal {
 public:
  // A non-empty name is bound to the value as a real.
  explicit DoubleLiteral(double value, std::string name = {});
  DoubleLiteral(const DoubleLiteral& other);

  std::shared_ptr<INum> clone() const override;
  double getDouble() const override { return value_; }
  bool getBool() const override { return value_ != 0.0; }
  std::string report(const std::string& indent) const override;

  double value() const { return value_; }

 private:
  double value_;
};

// A discrete value: min, min + step, min + 2 step, ... (repeated addition) while below
// max + 1e-9. Each evaluation picks one with randomInt() and binds it under the name.
class Variable : public INum {
 public:
  // Most values one variable may have: a larger list is an input error, not a choice set.
  static constexpr std::size_t kMaxValues = 1'000'000;

  // Throws std::invalid_argument, with a message naming the variable, when step is not
  // positive, min is above max, a bound is not finite or the list would exceed kMaxValues.
  // A non-empty name binds "min_" + name and "max_" + name (starting the interpreter).
  Variable(double min, double max, double step = 0.1, std::string name = {});
  // Copies the values and binds nothing.
  Variable(const Variable& other) = default;

  std::shared_ptr<INum> clone() const override;
  double getDouble() const override;
  bool getBool() const override { return getDouble() != 0.0; }
  std::string report(const std::string& indent) const override;
  bool isVariable() const override { return true; }

  const std::vector<double>& values() const { return values_; }

 private:
  std::vector<double> values_;
};

// Python statements run in the main namespace; the value is the result variable afterwards. The
// code is compiled once and the code object is shared by all copies.
class Expression : public INum {
 public:
  // Compiles the code (starting the interpreter); a syntax error is logged now, kept in
  // compileError() and raised at every evaluation. `origin` says where the code is written
  // ("line 12"), for the problems tryGetDouble reports.
  Expression(std::string code,
             std::string result_variable = "result",
             bool freeze = true,
             std::string origin = {});
  Expression(const Expression& other) = default;
  ~Expression() override;

  std::shared_ptr<INum> clone() const override;
  // The result variable is removed before the code runs, so every value read is this run's. A
  // script error, or a missing or non-numeric result, is logged and thrown as ScriptError
  // (ScriptInterrupted and ScriptTimeout as they are).
  double getDouble() const override;
  // As getDouble, with the result's truth value.
  bool getBool() const override;
  // Runs the code and reads the result as a grammar is loaded (no shape bound); false when the
  // code failed or left no numeric result (the error is logged). An error that a missing
  // binding explains (ScriptError::missingValue) may go once a shape is bound; any other would
  // fail the code at its every use and is also a load problem (reportLoadProblem). An
  // interrupted script still raises ScriptInterrupted.
  bool tryGetDouble(double* value) const;
  // The interpreter's message when the code does not compile, else empty.
  const std::string& compileError() const { return compile_error_; }
  std::string report(const std::string& indent) const override;
  bool isExpression() const override { return true; }

  const std::string& code() const { return code_; }
  const std::string& resultVariable() const { return result_variable_; }
  // Whether freezing replaces the expression by its value (else it runs again at every use).
  bool freezes() const { return freeze_; }

 private:
  // Clears the result variable and runs the code under the caller's lock; throws ScriptError.
  void runCode() const;

  std::string code_;
  std::string result_variable_;
  bool freeze_;
  std::string origin_;
  mutable std::shared_ptr<const CompiledCode> compiled_;  // renewed after an interpreter restart
  std::string compile_error_;                             // set when the code does not compile
};

}  // namespace lintra
