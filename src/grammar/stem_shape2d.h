#pragma once

#include <memory>
#include <set>
#include <vector>

#include "grammar/axis.h"

namespace lintra {

class AtomicShape2D;
class BasicShape2D;

// Orders symbols by id: a grammar's symbol sets hold one entry per id.
struct BasicShapeIdLess {
  bool operator()(const BasicShape2D& a, const BasicShape2D& b) const;
};
using BasicShapeSet = std::set<BasicShape2D, BasicShapeIdLess>;

// Anything that can stand on the right-hand side of a rule: a grammar symbol or an operator
// whose leaves are symbols.
class IStemShape2D {
 public:
  virtual ~IStemShape2D() = default;

  // New deep copy.
  virtual std::unique_ptr<IStemShape2D> clone() const = 0;
  // Appends to `out` the shapes that replace `shape`. Operators apply their operands to
  // intermediate shapes exactly as to the shape of a tree node. Leaves this object as it is, so
  // a right-hand side whose parameters are fixed applies without being copied.
  virtual void apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const = 0;
  // Copy whose parameters hold fixed values.
  virtual std::unique_ptr<IStemShape2D> freeze() const { return clone(); }
  // Appends one copy per combination of discrete parameter values.
  virtual void expand(std::vector<std::unique_ptr<IStemShape2D>>& variants) const {
    variants.push_back(clone());
  }
  // How many variants expand() would append, without building them; saturates at SIZE_MAX.
  virtual std::size_t variantCount() const { return 1; }
  // Axis along which this right-hand side splits.
  virtual Axis axis() const { return Axis::NONE; }
  // Value of the operator's own parameter (names expanded variants).
  virtual double parameterValue() const { return 0.0; }
  virtual bool containsSubtask() const = 0;
  // Every symbol this right-hand side can produce.
  virtual void collectShapes(BasicShapeSet& shapes) const = 0;
  virtual void collectIds(std::set<int>& ids) const = 0;

 protected:
  IStemShape2D() = default;
  IStemShape2D(const IStemShape2D&) = default;
  IStemShape2D& operator=(const IStemShape2D&) = default;
};

}  // namespace lintra
