/*
 * Evaluates Gaussian bumps over the plane and collects function values into feature vectors. A
 * FunctionFamily2D owns clones of its functions; features() evaluates them in order and hands the
 * array to normaliseFeatures, which scales it in place when asked.
 */
#include "numeric/function2d.h"

#include <cmath>

namespace lintra {

Gaussian2D::Gaussian2D(const Vector2D& centre, const Matrix2D& covariance, double amplitude)
    : centre_(centre),
      covariance_(covariance),
      inverse_(covariance.inverse()),
      amplitude_(amplitude) {}

double Gaussian2D::mahalanobis2(const Vector2D& p) const {
  const Vector2D d = p - centre_;
  // With M = diag(4, 1) and d = (2, 0) this is 1, so value() gives amplitude / e.
  return d.dot(inverse_ * d);
}

double Gaussian2D::value(const Vector2D& p) const {
  return amplitude_ * std::exp(-mahalanobis2(p));
}

FunctionFamily2D::FunctionFamily2D(const FunctionFamily2D& other) : normalise_(other.normalise_) {
  functions_.reserve(other.functions_.size());
  for (const auto& f : other.functions_) functions_.push_back(f->clone());
}

FunctionFamily2D& FunctionFamily2D::operator=(const FunctionFamily2D& other) {
  if (this == &other) return *this;
  // Cloned before the swap, so a throwing clone leaves this family as it was.
  FunctionFamily2D copy(other);
  functions_.swap(copy.functions_);
  normalise_ = other.normalise_;
  return *this;
}

Array<double> FunctionFamily2D::features(const Vector2D& p) const {
  Array<double> f(size());
  for (int i = 0; i < size(); ++i) f[i] = functions_[i]->value(p);
  normaliseFeatures(f);
  return f;
}

void FunctionFamily2D::normaliseFeatures(Array<double>& f) const {
  if (!normalise_) return;
  const double total = f.sum();
  // Far from every bump the sum underflows; dividing would turn zeros into NaN.
  if (std::fabs(total) > 1e-300) f /= total;
}

}  // namespace lintra
