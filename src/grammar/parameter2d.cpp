/*
 * Holds the number an operator reads and turns it into literals: freeze() evaluates it to one,
 * expand() makes one for each value of a variable. The slot may be empty; copying and report()
 * accept that, while the other reads go through value(), which throws.
 */
#include "grammar/parameter2d.h"

#include <string>

namespace lintra {

Parameter2D::Parameter2D() : value_(std::make_shared<BoolLiteral>(false)) {}

Parameter2D::Parameter2D(std::shared_ptr<INum> value, Unit unit)
    : value_(std::move(value)), unit_(unit) {}

Parameter2D::Parameter2D(const Parameter2D& other)
    : value_(other.value_ ? other.value_->clone() : nullptr),
      unit_(other.unit_),
      nominal_(other.nominal_) {}

Parameter2D& Parameter2D::operator=(const Parameter2D& other) {
  if (this != &other) {
    value_ = other.value_ ? other.value_->clone() : nullptr;
    unit_ = other.unit_;
    nominal_ = other.nominal_;
  }
  return *this;
}

const INum& Parameter2D::value() const {
  if (!value_) {
    // Indexed by the numeric value of Unit, so the order must match the enum.
    static constexpr const char* kUnits[] = {"Number", "Absolute", "Relative"};
    throw NoNumException(std::string("a parameter of unit ") + kUnits[static_cast<int>(unit_)] +
                         " without a value was read");
  }
  return *value_;
}

double Parameter2D::nominalValue() const {
  const INum& v = value();
  // Only expressions are cached; other values are read afresh on each call.
  if (!v.isExpression()) return v.getDouble();
  if (!nominal_) {
    double x = 0.0;
    nominal_ = static_cast<const Expression&>(v).tryGetDouble(&x) ? x : 0.0;
  }
  return *nominal_;
}

Parameter2D Parameter2D::freeze() const {
  const INum& v = value();
  // Evaluated before freezes() is asked, so an expression that stays unfrozen is still run once
  // here.
  const double fixed = v.getDouble();
  if (v.isExpression() && !static_cast<const Expression&>(v).freezes()) {
    return *this;
  }
  // A value named w becomes a literal named frozen_w, always stored as a double, even if it was a
  // bool.
  const std::string name = v.name().empty() ? std::string() : "frozen_" + v.name();
  return Parameter2D(std::make_shared<DoubleLiteral>(fixed, name), unit_);
}

void Parameter2D::expand(std::vector<Parameter2D>& out) const {
  const INum& v = value();
  if (!v.isVariable()) {
    out.push_back(*this);
    return;
  }
  // The cast relies on the isVariable() check above. A variable with values 1 and 2 appends two
  // literals, both keeping this parameter's unit.
  for (double value : static_cast<const Variable&>(v).values()) {
    out.emplace_back(std::make_shared<DoubleLiteral>(value, v.name()), unit_);
  }
}

std::size_t Parameter2D::variantCount() const {
  const INum& v = value();
  return v.isVariable() ? static_cast<const Variable&>(v).values().size() : 1;
}

std::string Parameter2D::report(const std::string& indent) const {
  return value_ ? value_->report(indent) : indent + "no value\n";
}

}  // namespace lintra
