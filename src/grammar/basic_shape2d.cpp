#include "grammar/basic_shape2d.h"

#include "grammar/atomic_shape2d.h"

namespace lintra {

bool BasicShapeIdLess::operator()(const BasicShape2D& a, const BasicShape2D& b) const {
  return a.id < b.id;
}

std::unique_ptr<IStemShape2D> BasicShape2D::clone() const {
  return std::make_unique<BasicShape2D>(*this);
}

void BasicShape2D::apply(const AtomicShape2D& shape, std::vector<AtomicShape2D>& out) const {
  out.emplace_back(*this, shape.scope, shape.tag, shape.refTag, shape.axis);
  if (color.isDefault()) out.back().bs.color = shape.bs.color;
}

}  // namespace lintra
