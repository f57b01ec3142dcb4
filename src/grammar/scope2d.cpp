#include "grammar/scope2d.h"

#include <ostream>

namespace lintra {

double Scope2D::positionAlong(Axis axis) const {
  if (axis == Axis::X) return x();
  if (axis == Axis::Y) return y();
  return 0.0;
}

double Scope2D::dimensionAlong(Axis axis) const {
  if (axis == Axis::X) return width();
  if (axis == Axis::Y) return height();
  return 0.0;
}

void Scope2D::setDimensionAlong(Axis axis, double value) {
  if (axis == Axis::X) {
    dimension_.setX(value);
  } else {
    dimension_.setY(value);
  }
}

void Scope2D::translateAlong(Axis axis, double offset) {
  if (axis == Axis::X) {
    position_.setX(position_.x() + offset);
  } else {
    position_.setY(position_.y() + offset);
  }
}

std::array<Vector2D, 4> Scope2D::corners() const {
  return {position_,
          position_ + Vector2D(0, height()),
          position_ + dimension_,
          position_ + Vector2D(width(), 0)};
}

std::ostream& operator<<(std::ostream& os, const Scope2D& scope) {
  return os << scope.position() << ' ' << scope.dimension();
}

}  // namespace lintra
