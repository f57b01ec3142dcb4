#pragma once

#include <memory>

#include "numeric/array.h"
#include "numeric/function2d.h"

namespace lintra {

// Linear combination of a family's features: value(p) = sum_i w_i features_i(p).
class LinearModel2D : public IFunction2D {
 public:
  // Clones the family; every weight 0.
  explicit LinearModel2D(const FunctionFamily2D& family);
  LinearModel2D(const LinearModel2D& other);
  LinearModel2D& operator=(const LinearModel2D& other);
  LinearModel2D(LinearModel2D&&) noexcept = default;
  LinearModel2D& operator=(LinearModel2D&&) noexcept = default;
  ~LinearModel2D() override = default;

  std::unique_ptr<IFunction2D> clone() const override {
    return std::make_unique<LinearModel2D>(*this);
  }
  double value(const Vector2D& p) const override;

  // Least-mean-squares step towards `target` at p with rate alpha; returns the value before the
  // step. A non-finite target or rate throws std::invalid_argument and changes nothing.
  double update(const Vector2D& p, double target, double alpha);
  // (columns, rows) array of the values at the box's grid points.
  Array<double> sample(const Box2D& domain) const;
  // Least-squares weights for the entries of a 2-D `samples` array whose magnitude exceeds
  // 1e-9 (zeros mean "no sample"), entry (i, j) standing for the point offset + (i, j).
  // `ridge` > 0 adds ridge * |w|^2 to the squared error (a well-posed fit even with fewer
  // samples than functions); 0 gives the plain fit, minimum-norm when rank-deficient. No
  // sample at all sets every weight to 0. A non-finite sample throws std::invalid_argument
  // naming it; a solution that is not finite throws MatrixNotInvertibleException.
  void fit(const Array<double>& samples, const Vector2D& offset, double ridge);

  const FunctionFamily2D& family() const { return *family_; }
  // For owners that refine the basis: they must call resizeWeights() afterwards.
  FunctionFamily2D& family() { return *family_; }
  const Array<double>& weights() const { return weights_; }
  // A weight vector of another length than the family throws std::invalid_argument.
  void setWeights(const Array<double>& weights);
  // Keeps the first weights, gives new ones `fill`, to match the family's size.
  void resizeWeights(double fill = 0.0);

 private:
  std::unique_ptr<FunctionFamily2D> family_;
  Array<double> weights_;
};

}  // namespace lintra
