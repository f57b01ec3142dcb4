#include "numeric/linear_model2d.h"

#include <Eigen/Dense>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace lintra {

LinearModel2D::LinearModel2D(const FunctionFamily2D& family)
    : family_(family.clone()), weights_(family_->size()) {}

LinearModel2D::LinearModel2D(const LinearModel2D& other)
    : family_(other.family_->clone()), weights_(other.weights_) {}

LinearModel2D& LinearModel2D::operator=(const LinearModel2D& other) {
  if (this == &other) return *this;
  family_ = other.family_->clone();
  weights_ = other.weights_;
  return *this;
}

double LinearModel2D::value(const Vector2D& p) const { return weights_.dot(family_->features(p)); }

double LinearModel2D::update(const Vector2D& p, double target, double alpha) {
  if (!std::isfinite(target) || !std::isfinite(alpha)) {
    std::ostringstream os;
    os << "LinearModel2D::update: target " << target << " with rate " << alpha << " at (" << p
       << ") is not finite";
    throw std::invalid_argument(os.str());
  }
  const Array<double> f = family_->features(p);
  const double y = weights_.dot(f);
  const double step = alpha * (target - y);
  for (int i = 0; i < weights_.size(); ++i) weights_[i] += step * f[i];
  return y;
}

Array<double> LinearModel2D::sample(const Box2D& domain) const {
  Array<double> samples(domain.columns(), domain.rows());
  for (int i = 0; i < domain.columns(); ++i)
    for (int j = 0; j < domain.rows(); ++j)
      samples(i, j) = value(Vector2D(domain.x0 + i, domain.y0 + j));
  return samples;
}

void LinearModel2D::fit(const Array<double>& samples, const Vector2D& offset, double ridge) {
  if (samples.numDimensions() != 2)
    throw std::invalid_argument("LinearModel2D::fit: the samples must be a 2-D grid");
  std::vector<Vector2D> points;
  std::vector<double> targets;
  for (int i = 0; i < samples.dimension(0); ++i) {
    for (int j = 0; j < samples.dimension(1); ++j) {
      const double t = samples(i, j);
      if (!std::isfinite(t)) {
        std::ostringstream os;
        os << "LinearModel2D::fit: sample (" << i << ", " << j << ") is " << t;
        throw std::invalid_argument(os.str());
      }
      if (std::fabs(t) <= 1e-9) continue;
      points.push_back(offset + Vector2D(i, j));
      targets.push_back(t);
    }
  }
  const int p = family_->size();
  const int m = static_cast<int>(points.size());
  if (m == 0 || p == 0) {
    weights_ = Array<double>(p);
    return;
  }
  Eigen::MatrixXd design(m, p);
  Eigen::VectorXd t(m);
  for (int r = 0; r < m; ++r) {
    const Array<double> f = family_->features(points[r]);
    for (int c = 0; c < p; ++c) design(r, c) = f[c];
    t(r) = targets[r];
  }
  Eigen::VectorXd w;
  if (ridge > 0.0) {
    Eigen::MatrixXd normal = design.transpose() * design;
    normal.diagonal().array() += ridge;
    w = normal.ldlt().solve(design.transpose() * t);
  } else {
    // Minimum-norm least squares: samples at a single point or coinciding basis functions
    // make the design rank-deficient, and a plain normal-equation solve would divide by zero.
    w = design.completeOrthogonalDecomposition().solve(t);
  }
  if (!w.allFinite()) {
    throw MatrixNotInvertibleException("LinearModel2D::fit: the least-squares system of " +
                                       std::to_string(m) + " samples and " + std::to_string(p) +
                                       " functions has no finite solution");
  }
  for (int c = 0; c < p; ++c) weights_[c] = w(c);
}

void LinearModel2D::setWeights(const Array<double>& weights) {
  if (weights.size() != family_->size())
    throw std::invalid_argument("LinearModel2D::setWeights: " + std::to_string(weights.size()) +
                                " weights for " + std::to_string(family_->size()) + " functions");
  weights_ = weights;
}

void LinearModel2D::resizeWeights(double fill) {
  Array<double> w(family_->size());
  for (int i = 0; i < w.size(); ++i) w[i] = i < weights_.size() ? weights_[i] : fill;
  weights_ = std::move(w);
}

}  // namespace lintra
