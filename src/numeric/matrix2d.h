#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>

#include "numeric/vector2d.h"

namespace lintra {

// A failed matrix operation; the message names the matrix.
class MatrixException : public std::runtime_error {
 public:
  explicit MatrixException(const std::string& message) : std::runtime_error(message) {}
};
// Raised by Matrix2D::inverse when det^2 < 1e-8, and by solvers whose system is singular.
class MatrixNotInvertibleException : public MatrixException {
 public:
  explicit MatrixNotInvertibleException(const std::string& message) : MatrixException(message) {}
};

// 2x2 matrix of doubles in row order (m00, m01, m10, m11).
class Matrix2D {
 public:
  Matrix2D() = default;
  Matrix2D(double m00, double m01, double m10, double m11) : m_{m00, m01, m10, m11} {}
  static Matrix2D identity() { return {1.0, 0.0, 0.0, 1.0}; }
  // u is the first column, v the second.
  static Matrix2D fromColumns(const Vector2D& u, const Vector2D& v) {
    return {u.x(), v.x(), u.y(), v.y()};
  }

  double m00() const { return m_[0]; }
  double m01() const { return m_[1]; }
  double m10() const { return m_[2]; }
  double m11() const { return m_[3]; }
  double operator()(int row, int col) const { return m_[row * 2 + col]; }
  bool operator==(const Matrix2D&) const = default;

  Matrix2D& scale(double s);
  Vector2D operator*(const Vector2D& w) const;
  Matrix2D operator*(const Matrix2D& b) const;
  Matrix2D transpose() const;
  double determinant() const { return m_[0] * m_[3] - m_[2] * m_[1]; }
  // Throws MatrixNotInvertibleException when det^2 < 1e-8.
  Matrix2D inverse() const;
  // Real eigenvalues: returns the count (2 distinct, 1 double, 0 complex) and writes l1 >= l2
  // (both, for count 1); nothing is written for count 0.
  int eigenvalues(double& l1, double& l2) const;
  // Unit eigenvectors for l1 into v1 and l2 into v2; v2 is written only for count 2, neither
  // for count 0. Returns the eigenvalue count.
  int eigenvectors(Vector2D& v1, Vector2D& v2) const;

 private:
  Vector2D eigenvector(double lambda, const Vector2D& fallback) const;

  double m_[4] = {0.0, 0.0, 0.0, 0.0};
};

// The four elements in row order, each followed by one space.
std::ostream& operator<<(std::ostream& os, const Matrix2D& m);
// "[[m00 m01] [m10 m11]]", as error messages print a matrix.
std::string matrixText(const Matrix2D& m);

}  // namespace lintra
