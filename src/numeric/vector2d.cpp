#include "numeric/vector2d.h"

#include <cmath>
#include <numbers>
#include <ostream>
#include <sstream>
#include <string>

namespace lintra {
namespace {

[[noreturn]] void throwIndex(int index) {
  throw Vector2DIndexOutOfRangeException("Vector2D: index " + std::to_string(index) +
                                         " is neither 0 (x) nor 1 (y)");
}

// Norms that underflow count as zero too, so the message prints the vector itself.
void requireDirection(const Vector2D& v, const char* operation) {
  if (v.norm() != 0.0) return;
  std::ostringstream text;
  text << "Vector2D::" << operation << ": (" << v.x() << ", " << v.y() << ") has no direction";
  throw ZeroVectorException(text.str());
}

}  // namespace

double& Vector2D::operator[](int index) {
  if (index == 0) return x_;
  if (index == 1) return y_;
  throwIndex(index);
}

double Vector2D::operator[](int index) const {
  if (index == 0) return x_;
  if (index == 1) return y_;
  throwIndex(index);
}

Vector2D& Vector2D::operator+=(const Vector2D& other) {
  x_ += other.x_;
  y_ += other.y_;
  return *this;
}

Vector2D& Vector2D::operator-=(const Vector2D& other) {
  x_ -= other.x_;
  y_ -= other.y_;
  return *this;
}

Vector2D& Vector2D::operator*=(double s) {
  x_ *= s;
  y_ *= s;
  return *this;
}

Vector2D Vector2D::operator+(const Vector2D& other) const { return {x_ + other.x_, y_ + other.y_}; }

Vector2D Vector2D::operator-(const Vector2D& other) const { return {x_ - other.x_, y_ - other.y_}; }

Vector2D Vector2D::operator-() const { return {-x_, -y_}; }

Vector2D Vector2D::operator*(double s) const { return {s * x_, s * y_}; }

Vector2D operator*(double s, const Vector2D& v) { return v * s; }

double Vector2D::dot(const Vector2D& other) const { return x_ * other.x_ + y_ * other.y_; }

double Vector2D::norm() const { return std::sqrt(x_ * x_ + y_ * y_); }

void Vector2D::normalize() {
  requireDirection(*this, "normalize");
  const double n = norm();
  x_ /= n;
  y_ /= n;
}

double Vector2D::angle() const {
  requireDirection(*this, "angle");
  Vector2D unit = *this;
  unit.normalize();
  constexpr double kPi = std::numbers::pi;
  if (std::fabs(unit.x_) < 1e-15) return unit.y_ > 0.0 ? kPi / 2.0 : 3.0 * kPi / 2.0;
  double a = std::atan(unit.y_ / unit.x_);
  if (unit.x_ < 0.0) a += kPi;
  if (a < 0.0) a += 2.0 * kPi;
  return a;
}

Vector2D Vector2D::perpendicular() const {
  requireDirection(*this, "perpendicular");
  Vector2D p(-y_, x_);
  p.normalize();
  return p;
}

std::ostream& operator<<(std::ostream& os, const Vector2D& v) {
  return os << v.x() << ' ' << v.y();
}

}  // namespace lintra
