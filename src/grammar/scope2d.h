#pragma once

#include <array>
#include <iosfwd>

#include "grammar/axis.h"
#include "numeric/vector2d.h"

namespace lintra {

// Axis-aligned box in image pixels, grammar coordinates: origin at the bottom-left corner of the
// image, y up. `position` is the corner with the smallest coordinates.
class Scope2D {
 public:
  Scope2D() = default;
  Scope2D(double px, double py, double width, double height)
      : position_(px, py), dimension_(width, height) {}
  Scope2D(const Vector2D& position, const Vector2D& dimension)
      : position_(position), dimension_(dimension) {}

  double x() const { return position_.x(); }
  double y() const { return position_.y(); }
  double width() const { return dimension_.x(); }
  double height() const { return dimension_.y(); }
  double area() const { return width() * height(); }

  const Vector2D& position() const { return position_; }
  const Vector2D& dimension() const { return dimension_; }
  void setPosition(const Vector2D& position) { position_ = position; }
  void setDimension(const Vector2D& dimension) { dimension_ = dimension; }

  // Reads along NONE or XY yield 0; writes along NONE or XY act on y (splits along those axes
  // see a length of 0 and never write, so only y-splits reach the y branch in practice).
  // Inline: the exact search applies rules through them millions of times.
  double positionAlong(Axis axis) const {
    if (axis == Axis::X) return x();
    if (axis == Axis::Y) return y();
    return 0.0;
  }
  double dimensionAlong(Axis axis) const {
    if (axis == Axis::X) return width();
    if (axis == Axis::Y) return height();
    return 0.0;
  }
  void setDimensionAlong(Axis axis, double value) {
    if (axis == Axis::X) {
      dimension_.setX(value);
    } else {
      dimension_.setY(value);
    }
  }
  void translateAlong(Axis axis, double offset) {
    if (axis == Axis::X) {
      position_.setX(position_.x() + offset);
    } else {
      position_.setY(position_.y() + offset);
    }
  }

  // position, position + (0, height), position + dimension, position + (width, 0).
  std::array<Vector2D, 4> corners() const;

  bool operator==(const Scope2D& other) const = default;

 private:
  Vector2D position_;
  Vector2D dimension_;
};

// "x y width height" in the stream's current floating format.
std::ostream& operator<<(std::ostream& os, const Scope2D& scope);

}  // namespace lintra
