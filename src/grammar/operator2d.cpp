/*
 * Rewrites shapes by walking a tree of operators: apply() reads a node's parameter, derives new
 * scopes or tags, and passes the resulting shapes to its operands, which receive the same `out`
 * list. Trees are also copied with their parameters replaced: freeze() and expand() prepare new
 * operands, hand them to withOperands(), then overwrite the copy's parameter through
 * ownParameter(). The base class holds the operands and the queries that recurse over them, while
 * derived classes hold the parameters and other fields. Each node owns its operands, so
 * duplicating a tree means cloning them.
 */
#include "grammar/operator2d.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "numeric/log.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

Operator2D::Operands cloneAll(const Operator2D::Operands& operands) {
  Operator2D::Operands copies;
  copies.reserve(operands.size());
  for (const auto& operand : operands) copies.push_back(operand->clone());
  return copies;
}

}  // namespace

// The pointers are borrowed for the call and must not be null. They are raw because an
// initializer_list exposes const elements, out of which a unique_ptr could not be moved.
Operator2D::Operator2D(std::initializer_list<const IStemShape2D*> operands) {
  operands_.reserve(operands.size());
  for (const IStemShape2D* operand : operands) operands_.push_back(operand->clone());
}

// A vector of unique_ptr cannot be copied, so the defaulted copy constructors of the derived
// classes, and through them clone(), depend on this one for the deep copy.
Operator2D::Operator2D(const Operator2D& other)
    : IStemShape2D(other), operands_(cloneAll(other.operands_)) {}

std::unique_ptr<IStemShape2D> Operator2D::freeze() const {
  Operands frozen;
  frozen.reserve(operands_.size());
  for (const auto& operand : operands_) frozen.push_back(operand->freeze());
  // The copy still carries the unfrozen parameter, which the next step replaces there, so this
  // operator can be frozen again later with fresh values.
  std::unique_ptr<Operator2D> copy = withOperands(std::move(frozen));
  if (Parameter2D* parameter = copy->ownParameter()) *parameter = parameter->freeze();
  return copy;
}

void Operator2D::expand(std::vector<std::unique_ptr<IStemShape2D>>& variants) const {
  std::vector<std::vector<std::unique_ptr<IStemShape2D>>> choices(operands_.size());
  // With operands of 2 and 3 variants the total is 6. One operand without variants makes it 0 and
  // nothing is appended; without operands it stays 1.
  std::size_t total = 1;
  for (std::size_t i = 0; i < operands_.size(); ++i) {
    operands_[i]->expand(choices[i]);
    total *= choices[i].size();
  }
  // The own parameter's values, taken from a copy so that this operator stays untouched.
  std::vector<Parameter2D> values;
  if (total > 0) {
    // Only the probe's parameter is used, so it gets an empty operand list and no subtree is
    // cloned for it.
    std::unique_ptr<Operator2D> probe = withOperands({});
    if (Parameter2D* parameter = probe->ownParameter()) parameter->expand(values);
  }
  for (std::size_t k = 0; k < total; ++k) {
    // Mixed-radix digits of k; the first operand varies fastest.
    std::vector<std::size_t> pick(operands_.size());
    // For sizes 2 and 3, k = 5 gives 5 % 2 = 1, then r = 2 and 2 % 3 = 2, so the picks are 1 and
    // 2. The modulus cannot be by zero, since an empty choice list would have made the total 0.
    std::size_t r = k;
    for (std::size_t i = 0; i < operands_.size(); ++i) {
      pick[i] = r % choices[i].size();
      r /= choices[i].size();
    }
    // Builds the operator for the current picks. The choices are cloned, not moved, because each
    // may be needed again for another k or another parameter value.
    auto variant = [&] {
      Operands operands;
      operands.reserve(operands_.size());
      for (std::size_t i = 0; i < operands_.size(); ++i) {
        operands.push_back(choices[i][pick[i]]->clone());
      }
      return withOperands(std::move(operands));
    };
    if (values.empty()) {
      variants.push_back(variant());
      continue;
    }
    for (const Parameter2D& value : values) {
      // Every value needs its own operator. ownParameter() is not null here, because `values` is
      // filled only through it.
      std::unique_ptr<Operator2D> v = variant();
      *v->ownParameter() = value;
      variants.push_back(std::move(v));
    }
  }
}

std::size_t Operator2D::variantCount() const {
  std::size_t total = 1;
  // Multiplies but stops at the largest size_t. With a 64-bit size_t, total = 2^63 and n = 4 would
  // wrap to 0; the test sees that 2^63 exceeds max / 4 and saturates. The n != 0 check comes first
  // to avoid dividing by zero, and a zero factor still brings a saturated total down to 0.
  const auto times = [&total](std::size_t n) {
    total = n != 0 && total > std::numeric_limits<std::size_t>::max() / n
                ? std::numeric_limits<std::size_t>::max()
                : total * n;
  };
  for (const auto& operand : operands_) times(operand->variantCount());
  // ownParameter() is not const, so it is reached through a temporary copy without operands.
  std::unique_ptr<Operator2D> probe = withOperands({});
  if (const Parameter2D* parameter = probe->ownParameter()) times(parameter->variantCount());
  return total;
}

// Serves the operators that have no axis of their own, such as Switch2D and Tag2D; the split and
// the repeat override it.
Axis Operator2D::axis() const {
  for (const auto& operand : operands_) {
    const Axis a = operand->axis();
    if (a != Axis::NONE) return a;
  }
  return Axis::NONE;
}

bool Operator2D::containsSubtask() const {
  for (const auto& operand : operands_) {
    if (operand->containsSubtask()) return true;
  }
  return false;
}

// Stops at the first hit, testing this node's parameter before descending. A parameter without a
// value is skipped, as reading it would throw. Symbols carry no parameter to test, and an operand
// of another kind counts as a hit because its values cannot be inspected from here.
bool Operator2D::anyValue(const std::function<bool(const INum&)>& test) const {
  const Parameter2D* parameter = evaluatedParameter();
  if (parameter != nullptr && parameter->hasValue() && test(parameter->value())) return true;
  for (const auto& operand : operands_) {
    if (const auto* op = dynamic_cast<const Operator2D*>(operand.get())) {
      if (op->anyValue(test)) return true;
    } else if (dynamic_cast<const BasicShape2D*>(operand.get()) == nullptr) {
      return true;
    }
  }
  return false;
}

bool Operator2D::containsScript() const {
  return anyValue([](const INum& v) { return v.isExpression(); });
}

bool Operator2D::touchesInterpreter() const {
  return anyValue(
      [](const INum& v) { return v.isExpression() || v.isVariable() || !v.name().empty(); });
}

// Errs towards false: a missing value or an operand of unknown kind is not plain. The recursive
// call is virtual, so a Set2D anywhere below makes the whole tree not plain.
bool Operator2D::isPlain() const {
  const Parameter2D* parameter = evaluatedParameter();
  if (parameter != nullptr && !(parameter->hasValue() && parameter->value().isLiteral())) {
    return false;
  }
  for (const auto& operand : operands_) {
    if (const auto* op = dynamic_cast<const Operator2D*>(operand.get())) {
      if (!op->isPlain()) return false;
    } else if (dynamic_cast<const BasicShape2D*>(operand.get()) == nullptr) {
      return false;
    }
  }
  return true;
}

void Operator2D::collectShapes(BasicShapeSet& shapes) const {
  for (const auto& operand : operands_) operand->collectShapes(shapes);
}

void Operator2D::collectIds(std::set<int>& ids) const {
  for (const auto& operand : operands_) operand->collectIds(ids);
}

// axis() is virtual, so a split or repeat contributes its own axis here, not that of an operand.
AtomicShape2D Operator2D::intermediate(const AtomicShape2D& shape, const Scope2D& scope) const {
  return AtomicShape2D(shape.bs, scope, shape.tag, shape.refTag, combine(shape.axis, axis()));
}

// ---------------------------------------------------------------------------------------------

BSplit2D::BSplit2D(const IStemShape2D& a,
                   const IStemShape2D& b,
                   const IStemShape2D& c,
                   const Parameter2D& size,
                   Axis axis,
                   bool first)
    : Operator2D({&a, &b, &c}), size_(size), axis_(axis), first_(first) {}

// Moves the subtrees in without cloning them; the three arguments must not be null, since later
// calls dereference the operands.
BSplit2D::BSplit2D(std::unique_ptr<IStemShape2D> a,
                   std::unique_ptr<IStemShape2D> b,
                   std::unique_ptr<IStemShape2D> c,
                   const Parameter2D& size,
                   Axis axis,
                   bool first)
    : Operator2D(own(std::move(a), std::move(b), std::move(c))),
      size_(size),
      axis_(axis),
      first_(first) {}

// Copies the fields but not the operands of `fields`, which spares withOperands() from cloning
// subtrees it is about to replace.
BSplit2D::BSplit2D(Operands operands, const BSplit2D& fields)
    : Operator2D(std::move(operands)),
      size_(fields.size_),
      axis_(fields.axis_),
      first_(fields.first_) {}

std::unique_ptr<IStemShape2D> BSplit2D::clone() const { return std::make_unique<BSplit2D>(*this); }

std::unique_ptr<Operator2D> BSplit2D::withOperands(Operands operands) const {
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<Operator2D>(new BSplit2D(std::move(operands), *this));
}

void BSplit2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  const Scope2D& s = shape.scope;
  const double length = s.dimensionAlong(axis_);
  // The size is read once and reused for the test and both parts, since an expression would
  // otherwise run again and might give another result.
  const double x = size_.getDouble();
  if (!cuts(x, length)) {
    // An expression may compute a negative size at every application: one line is enough.
    static std::atomic<bool> reported{false};
    // The flag is shared by all splits in the process. exchange() returns its previous state, so
    // of several threads arriving together just one logs. A size that is merely too large fails
    // the first condition and leaves the flag unset.
    if ((x < 0.0 || std::isinf(x)) && !reported.exchange(true)) {
      Log(LogLevel::kWarning) << "BSplit2D: split size " << x << " along " << axis_
                              << " is negative or not finite; the whole shape is kept";
    }
    // C receives the shape unchanged, without this operator's axis combined into it.
    operands_[2]->apply(shape, out);
    return;
  }
  // s1 is the length of A in both modes. For length 10 and size 3, A gets 3 and B gets 7 when
  // first_ is true; otherwise A gets 7 and B gets 3. B starts at offset s1, so the parts meet
  // without gap or overlap.
  const double s1 = first_ ? x : length - x;
  Scope2D a = s;
  a.setDimensionAlong(axis_, s1);
  Scope2D b = s;
  b.setDimensionAlong(axis_, length - s1);
  b.translateAlong(axis_, s1);
  operands_[0]->apply(intermediate(shape, a), out);
  operands_[1]->apply(intermediate(shape, b), out);
}

// ---------------------------------------------------------------------------------------------

Repeat2D::Repeat2D(const IStemShape2D& a, const Parameter2D& tile_size, Axis axis)
    : Operator2D({&a}), tile_size_(tile_size), axis_(axis) {}

Repeat2D::Repeat2D(std::unique_ptr<IStemShape2D> a, const Parameter2D& tile_size, Axis axis)
    : Operator2D(own(std::move(a))), tile_size_(tile_size), axis_(axis) {}

Repeat2D::Repeat2D(Operands operands, const Repeat2D& fields)
    : Operator2D(std::move(operands)), tile_size_(fields.tile_size_), axis_(fields.axis_) {}

// The comparisons are negated so that NaN fails them and yields 0. The limit is checked before the
// cast because converting a double outside the int range is undefined. The quotient is truncated:
// length 10 and tile 3 give 3.
int Repeat2D::tileCount(double length, double tile) {
  if (!(tile > 0.0) || !std::isfinite(length) || !(length / tile <= kMaxTiles)) return 0;
  return static_cast<int>(length / tile);
}

std::unique_ptr<IStemShape2D> Repeat2D::clone() const { return std::make_unique<Repeat2D>(*this); }

std::unique_ptr<Operator2D> Repeat2D::withOperands(Operands operands) const {
  return std::unique_ptr<Operator2D>(new Repeat2D(std::move(operands), *this));
}

void Repeat2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  const Scope2D& s = shape.scope;
  const double length = s.dimensionAlong(axis_);
  const double t = tile_size_.getDouble();
  // Also taken when the size equals the length or is NaN; A then gets the original shape, with no
  // axis combined.
  if (!(t < length)) {
    operands_[0]->apply(shape, out);
    return;
  }
  const int k = tileCount(length, t);
  // Past this check k is at least 1, so the division below is valid. A zero size ends quietly,
  // while a negative size or too many tiles is logged.
  if (k == 0) {
    if (t != 0.0) {
      Log(LogLevel::kWarning) << "Repeat2D: tile size " << t << " along " << axis_
                              << " of a shape of length " << length
                              << " gives no valid tile count; no tiles produced";
    }
    return;
  }
  // Tiles are stretched to fill the shape: length 10 and size 3 give 3 tiles of about 3.33,
  // leaving no remainder.
  const double w = length / k;
  for (int i = 0; i < k; ++i) {
    Scope2D tile = s;
    tile.setDimensionAlong(axis_, w);
    // Each offset is computed from the original scope, so rounding errors do not add up from tile
    // to tile.
    tile.translateAlong(axis_, w * i);
    operands_[0]->apply(intermediate(shape, tile), out);
  }
}

// ---------------------------------------------------------------------------------------------

Switch2D::Switch2D(const IStemShape2D& a, const IStemShape2D& b, const Parameter2D& condition)
    : Operator2D({&a, &b}), condition_(condition) {}

Switch2D::Switch2D(std::unique_ptr<IStemShape2D> a,
                   std::unique_ptr<IStemShape2D> b,
                   const Parameter2D& condition)
    : Operator2D(own(std::move(a), std::move(b))), condition_(condition) {}

// The condition is copied as it stands. Having no ownParameter(), a frozen or expanded switch
// still decides at each application.
Switch2D::Switch2D(Operands operands, const Switch2D& fields)
    : Operator2D(std::move(operands)), condition_(fields.condition_) {}

std::unique_ptr<IStemShape2D> Switch2D::clone() const { return std::make_unique<Switch2D>(*this); }

std::unique_ptr<Operator2D> Switch2D::withOperands(Operands operands) const {
  return std::unique_ptr<Operator2D>(new Switch2D(std::move(operands), *this));
}

void Switch2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  // Only the chosen operand is applied, so scripts and variable bindings in the other one do not
  // run.
  operands_[condition_.getBool() ? 0 : 1]->apply(shape, out);
}

// ---------------------------------------------------------------------------------------------

Tag2D::Tag2D(const IStemShape2D& a, bool set_tag, const Parameter2D& value)
    : Operator2D({&a}), set_tag_(set_tag), value_(value) {}

Tag2D::Tag2D(std::unique_ptr<IStemShape2D> a, bool set_tag, const Parameter2D& value)
    : Operator2D(own(std::move(a))), set_tag_(set_tag), value_(value) {}

Tag2D::Tag2D(Operands operands, const Tag2D& fields)
    : Operator2D(std::move(operands)), set_tag_(fields.set_tag_), value_(fields.value_) {}

std::unique_ptr<IStemShape2D> Tag2D::clone() const { return std::make_unique<Tag2D>(*this); }

std::unique_ptr<Operator2D> Tag2D::withOperands(Operands operands) const {
  return std::unique_ptr<Operator2D>(new Tag2D(std::move(operands), *this));
}

void Tag2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  // The incoming shape is const, so the tag is changed on a copy; the other tag and the scope pass
  // through as they were.
  AtomicShape2D tagged = shape;
  (set_tag_ ? tagged.tag : tagged.refTag) = value_.getInt();
  operands_[0]->apply(tagged, out);
}

// ---------------------------------------------------------------------------------------------

Set2D::Set2D(const IStemShape2D& a, const Parameter2D& value, std::string variable)
    : Operator2D({&a}), value_(value), variable_(std::move(variable)) {}

Set2D::Set2D(std::unique_ptr<IStemShape2D> a, const Parameter2D& value, std::string variable)
    : Operator2D(own(std::move(a))), value_(value), variable_(std::move(variable)) {}

Set2D::Set2D(Operands operands, const Set2D& fields)
    : Operator2D(std::move(operands)), value_(fields.value_), variable_(fields.variable_) {}

std::unique_ptr<IStemShape2D> Set2D::clone() const { return std::make_unique<Set2D>(*this); }

std::unique_ptr<Operator2D> Set2D::withOperands(Operands operands) const {
  return std::unique_ptr<Operator2D>(new Set2D(std::move(operands), *this));
}

void Set2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  // The value is evaluated before the binding, so an expression that reads the same variable sees
  // its earlier value. Binding must precede the operand, whose parameters may read the variable.
  // Nothing here restores the old binding afterwards, so the order of applications matters.
  Interpreter::bindDouble(variable_, value_.getDouble());
  operands_[0]->apply(shape, out);
}

}  // namespace lintra
