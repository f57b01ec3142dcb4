#pragma once

// Operators of a rule's right-hand side: trees whose leaves are grammar symbols.

#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "grammar/atomic_shape2d.h"
#include "grammar/parameter2d.h"
#include "grammar/stem_shape2d.h"

namespace lintra {

// An operator owning an ordered list of operands.
class Operator2D : public IStemShape2D {
 public:
  using Operands = std::vector<std::unique_ptr<IStemShape2D>>;

  // Clones every operand.
  Operator2D(const Operator2D& other);
  Operator2D& operator=(const Operator2D&) = delete;

  // Operands frozen first, then the operator's own parameter (Switch2D and Tag2D have none to
  // freeze: their condition and value are evaluated anew at every application).
  std::unique_ptr<IStemShape2D> freeze() const override;
  // Cartesian product of the operands' variants (first operand varying fastest), each combined
  // with every value of the own parameter (inner loop).
  void expand(std::vector<std::unique_ptr<IStemShape2D>>& variants) const override;
  std::size_t variantCount() const override;
  // First operand axis that is not NONE, else NONE.
  Axis axis() const override;
  bool containsSubtask() const override;
  void collectShapes(BasicShapeSet& shapes) const override;
  void collectIds(std::set<int>& ids) const override;
  // Whether applying (or freezing) may run Python code: an expression parameter or condition
  // here or in an operand. Operands that are neither operators nor symbols count as scripted.
  bool containsScript() const;
  // Whether freezing or applying may use the interpreter at all: scripts, variables (they bind
  // the value they pick) or named values (copies bind their name).
  bool touchesInterpreter() const;
  // Whether every parameter an application reads is a literal and nothing binds a variable:
  // freezing then changes nothing but the interpreter's copies of named values, so applying the
  // operator as it stands gives the shapes a frozen copy gives.
  virtual bool isPlain() const;

  const Operands& operands() const { return operands_; }

 protected:
  explicit Operator2D(Operands operands) : operands_(std::move(operands)) {}
  // Clones each operand.
  explicit Operator2D(std::initializer_list<const IStemShape2D*> operands);
  // Takes the operands as they are: a reader building nested operators bottom-up would
  // otherwise copy every subtree once per level above it.
  template <typename... Owned>
  static Operands own(Owned... operands) {
    Operands list;
    (list.push_back(std::move(operands)), ...);
    return list;
  }

  // A copy of this operator's own fields holding `operands` instead of clones of its own.
  virtual std::unique_ptr<Operator2D> withOperands(Operands operands) const = 0;
  // The parameter that freezing and expansion replace; null when there is none.
  virtual Parameter2D* ownParameter() { return nullptr; }
  // The parameter an application evaluates (own parameter, condition or tag value).
  virtual const Parameter2D* evaluatedParameter() const = 0;

  // Shape handed to an operand: the node's symbol and tags in `scope`, with the axes combined.
  AtomicShape2D intermediate(const AtomicShape2D& shape, const Scope2D& scope) const;
  // True when `test` holds for a value some application evaluates, here or in an operand, or
  // when an operand is neither an operator nor a symbol.
  bool anyValue(const std::function<bool(const INum&)>& test) const;

  Operands operands_;
};

// Splits a shape in two along an axis. Operands: A (first part), B (second part), C (the whole
// shape, used when the size is not below the shape's length).
class BSplit2D : public Operator2D {
 public:
  // `first` true: A has the given size; false: B has it.
  BSplit2D(const IStemShape2D& a,
           const IStemShape2D& b,
           const IStemShape2D& c,
           const Parameter2D& size,
           Axis axis,
           bool first = true);
  BSplit2D(std::unique_ptr<IStemShape2D> a,
           std::unique_ptr<IStemShape2D> b,
           std::unique_ptr<IStemShape2D> c,
           const Parameter2D& size,
           Axis axis,
           bool first = true);
  BSplit2D(const BSplit2D&) = default;

  // Whether a size `x` cuts a shape of `length` in two; otherwise the whole shape goes to C.
  // A negative or non-finite size never cuts: its parts would have negative widths.
  static bool cuts(double x, double length) { return x >= 0.0 && x < length; }

  std::unique_ptr<IStemShape2D> clone() const override;
  // A negative or non-finite size (from an expression: the reader refuses such literals and
  // variables) is reported once and applies C.
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;
  Axis axis() const override { return axis_; }
  double parameterValue() const override { return size_.nominalValue(); }

  const Parameter2D& size() const { return size_; }
  bool first() const { return first_; }

 protected:
  std::unique_ptr<Operator2D> withOperands(Operands operands) const override;
  Parameter2D* ownParameter() override { return &size_; }
  const Parameter2D* evaluatedParameter() const override { return &size_; }

 private:
  BSplit2D(Operands operands, const BSplit2D& fields);

  Parameter2D size_;
  Axis axis_;
  bool first_;
};

// Tiles a shape along an axis with tiles of about the given size. Operand: A (each tile, or the
// whole shape when the size is not below its length).
class Repeat2D : public Operator2D {
 public:
  // Most tiles one application may produce; more is reported and gives none.
  static constexpr double kMaxTiles = 1e6;
  // Tiles of size `tile` an application makes of a shape of `length` when tile < length: 0 for
  // a size of 0, a negative or non-finite one, or more than kMaxTiles tiles. The one count for
  // the operator, the exact search and the policy's prior alike.
  static int tileCount(double length, double tile);

  Repeat2D(const IStemShape2D& a, const Parameter2D& tile_size, Axis axis);
  Repeat2D(std::unique_ptr<IStemShape2D> a, const Parameter2D& tile_size, Axis axis);
  Repeat2D(const Repeat2D&) = default;

  std::unique_ptr<IStemShape2D> clone() const override;
  // A tile size of 0 gives no tiles; a negative one is reported and gives none.
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;
  Axis axis() const override { return axis_; }
  double parameterValue() const override { return tile_size_.nominalValue(); }

  const Parameter2D& tileSize() const { return tile_size_; }

 protected:
  std::unique_ptr<Operator2D> withOperands(Operands operands) const override;
  Parameter2D* ownParameter() override { return &tile_size_; }
  const Parameter2D* evaluatedParameter() const override { return &tile_size_; }

 private:
  Repeat2D(Operands operands, const Repeat2D& fields);

  Parameter2D tile_size_;
  Axis axis_;
};

// Applies A when the condition holds, else B. The condition is evaluated at every application.
class Switch2D : public Operator2D {
 public:
  Switch2D(const IStemShape2D& a, const IStemShape2D& b, const Parameter2D& condition);
  Switch2D(std::unique_ptr<IStemShape2D> a,
           std::unique_ptr<IStemShape2D> b,
           const Parameter2D& condition);
  Switch2D(const Switch2D&) = default;

  std::unique_ptr<IStemShape2D> clone() const override;
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;

  const Parameter2D& condition() const { return condition_; }

 protected:
  std::unique_ptr<Operator2D> withOperands(Operands operands) const override;
  const Parameter2D* evaluatedParameter() const override { return &condition_; }

 private:
  Switch2D(Operands operands, const Switch2D& fields);

  Parameter2D condition_;
};

// Sets the tag (mode first) or the reference tag of the shape, then applies A to it. The value is
// evaluated at every application.
class Tag2D : public Operator2D {
 public:
  Tag2D(const IStemShape2D& a, bool set_tag, const Parameter2D& value);
  Tag2D(std::unique_ptr<IStemShape2D> a, bool set_tag, const Parameter2D& value);
  Tag2D(const Tag2D&) = default;

  std::unique_ptr<IStemShape2D> clone() const override;
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;

  bool setsTag() const { return set_tag_; }
  const Parameter2D& value() const { return value_; }

 protected:
  std::unique_ptr<Operator2D> withOperands(Operands operands) const override;
  const Parameter2D* evaluatedParameter() const override { return &value_; }

 private:
  Tag2D(Operands operands, const Tag2D& fields);

  bool set_tag_;
  Parameter2D value_;
};

// Binds an interpreter variable to the value as a real, then applies A to the shape.
class Set2D : public Operator2D {
 public:
  Set2D(const IStemShape2D& a, const Parameter2D& value, std::string variable);
  Set2D(std::unique_ptr<IStemShape2D> a, const Parameter2D& value, std::string variable);
  Set2D(const Set2D&) = default;

  std::unique_ptr<IStemShape2D> clone() const override;
  void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const override;
  double parameterValue() const override { return value_.nominalValue(); }
  // Never: an application binds the variable.
  bool isPlain() const override { return false; }

  const Parameter2D& value() const { return value_; }
  const std::string& variable() const { return variable_; }

 protected:
  std::unique_ptr<Operator2D> withOperands(Operands operands) const override;
  Parameter2D* ownParameter() override { return &value_; }
  const Parameter2D* evaluatedParameter() const override { return &value_; }

 private:
  Set2D(Operands operands, const Set2D& fields);

  Parameter2D value_;
  std::string variable_;
};

}  // namespace lintra
