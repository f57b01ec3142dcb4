#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

namespace lintra {

// Thrown by Vector2D::operator[] for an index other than 0 or 1; the message names the index.
class Vector2DIndexOutOfRangeException : public std::out_of_range {
 public:
  explicit Vector2DIndexOutOfRangeException(const std::string& message)
      : std::out_of_range(message) {}
};

// Thrown by operations that need a direction (normalise, angle, perpendicular) on (0, 0); the
// message names the operation.
class ZeroVectorException : public std::domain_error {
 public:
  explicit ZeroVectorException(const std::string& message) : std::domain_error(message) {}
};

// A plain 2-D vector of doubles; default (0, 0).
class Vector2D {
 public:
  Vector2D() = default;
  Vector2D(double x, double y) : x_(x), y_(y) {}

  double x() const { return x_; }
  double y() const { return y_; }
  void setX(double x) { x_ = x; }
  void setY(double y) { y_ = y; }

  // 0 is x, 1 is y; anything else throws Vector2DIndexOutOfRangeException.
  double& operator[](int index);
  double operator[](int index) const;

  Vector2D& operator+=(const Vector2D& other);
  Vector2D& operator-=(const Vector2D& other);
  Vector2D& operator*=(double s);
  Vector2D operator+(const Vector2D& other) const;
  Vector2D operator-(const Vector2D& other) const;
  Vector2D operator-() const;
  Vector2D operator*(double s) const;
  bool operator==(const Vector2D& other) const = default;

  double dot(const Vector2D& other) const;
  double norm() const;
  // Divides by the norm; a zero vector throws ZeroVectorException and stays unchanged.
  void normalize();
  // Angle of the direction in [0, 2*pi); throws ZeroVectorException for (0, 0).
  double angle() const;
  // (-y, x) normalised; throws ZeroVectorException for (0, 0).
  Vector2D perpendicular() const;

 private:
  double x_ = 0.0;
  double y_ = 0.0;
};

Vector2D operator*(double s, const Vector2D& v);

// "x y" in the stream's current floating format.
std::ostream& operator<<(std::ostream& os, const Vector2D& v);

}  // namespace lintra
