#pragma once

#include <memory>
#include <vector>

#include "numeric/array.h"
#include "numeric/matrix2d.h"
#include "numeric/vector2d.h"

namespace lintra {

// Axis-aligned box of the plane: position (x0, y0) and dimension (w, h). Its grid points are
// (x0 + i, y0 + j) for 0 <= i < columns(), 0 <= j < rows().
struct Box2D {
  double x0 = 0.0;
  double y0 = 0.0;
  double w = 0.0;
  double h = 0.0;

  int columns() const { return static_cast<int>(w + 0.5); }
  int rows() const { return static_cast<int>(h + 0.5); }
  Vector2D position() const { return {x0, y0}; }
};

// A real function of a point of the plane.
class IFunction2D {
 public:
  virtual ~IFunction2D() = default;
  virtual std::unique_ptr<IFunction2D> clone() const = 0;
  virtual double value(const Vector2D& p) const = 0;
};

class Constant2D : public IFunction2D {
 public:
  explicit Constant2D(double value = 1.0) : value_(value) {}
  std::unique_ptr<IFunction2D> clone() const override {
    return std::make_unique<Constant2D>(*this);
  }
  double value(const Vector2D&) const override { return value_; }

 private:
  double value_;
};

// A exp(-(p - c)^T M^-1 (p - c)), without the usual factor 1/2: with M = R diag(s1^2, s2^2) R^T
// the value s1 away from the centre along R's first column is A / e.
class Gaussian2D : public IFunction2D {
 public:
  // `covariance` must be invertible (Matrix2D::inverse): a zero-width bump throws
  // MatrixNotInvertibleException instead of producing infinite exponents.
  Gaussian2D(const Vector2D& centre, const Matrix2D& covariance, double amplitude = 1.0);
  std::unique_ptr<IFunction2D> clone() const override {
    return std::make_unique<Gaussian2D>(*this);
  }
  double value(const Vector2D& p) const override;
  // (p - c)^T M^-1 (p - c): 9 is three standard deviations.
  double mahalanobis2(const Vector2D& p) const;

  const Vector2D& centre() const { return centre_; }
  const Matrix2D& covariance() const { return covariance_; }
  double amplitude() const { return amplitude_; }
  void setAmplitude(double amplitude) { amplitude_ = amplitude; }

 private:
  Vector2D centre_;
  Matrix2D covariance_;
  Matrix2D inverse_;
  double amplitude_;
};

// Ordered list of owned basis functions. features(p) holds every function's value at p,
// divided by their sum when normalising (all zeros stay zeros).
class FunctionFamily2D {
 public:
  explicit FunctionFamily2D(bool normalise = false) : normalise_(normalise) {}
  FunctionFamily2D(const FunctionFamily2D& other);
  FunctionFamily2D& operator=(const FunctionFamily2D& other);
  virtual ~FunctionFamily2D() = default;

  virtual std::unique_ptr<FunctionFamily2D> clone() const {
    return std::make_unique<FunctionFamily2D>(*this);
  }
  virtual void clear() { functions_.clear(); }
  virtual Array<double> features(const Vector2D& p) const;

  // Stores a clone.
  void add(const IFunction2D& f) { functions_.push_back(f.clone()); }
  int size() const { return static_cast<int>(functions_.size()); }
  const IFunction2D& function(int i) const { return *functions_.at(i); }
  bool normalised() const { return normalise_; }

 protected:
  // Divides by the sum when normalising and the sum is not (nearly) zero.
  void normaliseFeatures(Array<double>& f) const;

  std::vector<std::unique_ptr<IFunction2D>> functions_;
  bool normalise_;
};

}  // namespace lintra
