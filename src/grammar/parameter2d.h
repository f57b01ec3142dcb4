#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "grammar/num.h"

namespace lintra {

// Unit recorded from the grammar file; no computation uses it.
enum class Unit { Number = 0, Absolute = 1, Relative = 2 };

// The parameter slot of an operator. Copies clone the value, so two parameters never share one.
class Parameter2D {
 public:
  // BoolLiteral false without a name, unit Absolute.
  Parameter2D();
  explicit Parameter2D(std::shared_ptr<INum> value, Unit unit = Unit::Absolute);
  Parameter2D(const Parameter2D& other);
  Parameter2D& operator=(const Parameter2D& other);
  Parameter2D(Parameter2D&&) noexcept = default;
  Parameter2D& operator=(Parameter2D&&) noexcept = default;

  // The value; NoNumException when there is none.
  const INum& value() const;
  bool hasValue() const { return value_ != nullptr; }
  Unit unit() const { return unit_; }

  double getDouble() const { return value().getDouble(); }
  int getInt() const { return value().getInt(); }
  bool getBool() const { return value().getBool(); }

  // The value as rule names and learner actions show it. An expression is run once, with
  // whatever shape is bound (none at load time); when it fails - typically because it reads
  // "lhs" before any shape exists - its error is logged and it counts as 0. The outcome is kept
  // (and copied with the parameter), so the error is logged once per rule, not at every use.
  double nominalValue() const;

  // Evaluates the value once and returns a parameter holding the result as a literal (named
  // "frozen_" + the value's name when it has one). An expression that does not freeze stays.
  Parameter2D freeze() const;
  // One parameter per value of a variable, each holding a literal named after the variable (so
  // the name ends up bound to the last value); a copy of this parameter otherwise.
  void expand(std::vector<Parameter2D>& out) const;
  // The number of parameters expand() appends.
  std::size_t variantCount() const;

  std::string report(const std::string& indent) const;

 private:
  std::shared_ptr<INum> value_;
  Unit unit_ = Unit::Absolute;
  mutable std::optional<double> nominal_;  // cached outcome of nominalValue for an expression
};

}  // namespace lintra
