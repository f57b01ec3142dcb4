#include "numeric/matrix2d.h"

#include <cmath>
#include <ostream>
#include <sstream>

namespace lintra {

Matrix2D& Matrix2D::scale(double s) {
  for (double& e : m_) e *= s;
  return *this;
}

Vector2D Matrix2D::operator*(const Vector2D& w) const {
  return {m_[0] * w.x() + m_[1] * w.y(), m_[2] * w.x() + m_[3] * w.y()};
}

Matrix2D Matrix2D::operator*(const Matrix2D& b) const {
  return {m_[0] * b.m_[0] + m_[1] * b.m_[2],
          m_[0] * b.m_[1] + m_[1] * b.m_[3],
          m_[2] * b.m_[0] + m_[3] * b.m_[2],
          m_[2] * b.m_[1] + m_[3] * b.m_[3]};
}

Matrix2D Matrix2D::transpose() const { return {m_[0], m_[2], m_[1], m_[3]}; }

Matrix2D Matrix2D::inverse() const {
  const double det = determinant();
  if (det * det < 1e-8) {
    std::ostringstream text;
    text << "matrix " << matrixText(*this) << " is not invertible (determinant " << det << ")";
    throw MatrixNotInvertibleException(text.str());
  }
  return {m_[3] / det, -m_[1] / det, -m_[2] / det, m_[0] / det};
}

int Matrix2D::eigenvalues(double& l1, double& l2) const {
  const double t = m_[0] + m_[3];
  const double disc = t * t - 4.0 * determinant();
  if (disc > 1e-12) {
    const double root = std::sqrt(disc);
    l1 = (t + root) / 2.0;
    l2 = (t - root) / 2.0;
    return 2;
  }
  if (disc > -1e-12) {
    l1 = l2 = t / 2.0;
    return 1;
  }
  return 0;
}

Vector2D Matrix2D::eigenvector(double lambda, const Vector2D& fallback) const {
  Vector2D v = fallback;
  if (std::fabs(m_[0] - lambda) > 1e-9)
    v = {m_[1] / (lambda - m_[0]), 1.0};
  else if (std::fabs(m_[1]) > 1e-9)
    v = {1.0, (lambda - m_[0]) / m_[1]};
  else if (std::fabs(m_[2]) > 1e-9)
    v = {(lambda - m_[3]) / m_[2], 1.0};
  else if (std::fabs(m_[3] - lambda) > 1e-9)
    v = {1.0, m_[2] / (lambda - m_[3])};
  v.normalize();
  return v;
}

int Matrix2D::eigenvectors(Vector2D& v1, Vector2D& v2) const {
  double l1 = 0.0, l2 = 0.0;
  const int count = eigenvalues(l1, l2);
  if (count == 0) return 0;
  v1 = eigenvector(l1, {1.0, 0.0});
  if (count == 2) v2 = eigenvector(l2, {0.0, 1.0});
  return count;
}

std::ostream& operator<<(std::ostream& os, const Matrix2D& m) {
  return os << m.m00() << ' ' << m.m01() << ' ' << m.m10() << ' ' << m.m11() << ' ';
}

std::string matrixText(const Matrix2D& m) {
  std::ostringstream text;
  text << "[[" << m.m00() << ' ' << m.m01() << "] [" << m.m10() << ' ' << m.m11() << "]]";
  return text.str();
}

}  // namespace lintra
