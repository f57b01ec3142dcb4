#pragma once

#include <memory>
#include <string>
#include <vector>

#include "numeric/array.h"

namespace lintra {

// A function of one double, with an amplitude (1 unless a kind says otherwise).
class IFunction {
 public:
  explicit IFunction(double amplitude = 1.0) : amplitude_(amplitude) {}
  virtual ~IFunction() = default;
  virtual std::unique_ptr<IFunction> clone() const = 0;
  virtual double value(double x) const = 0;
  double amplitude() const { return amplitude_; }

 protected:
  double amplitude_;
};

// 1 within 1e-9 of the centre, else 0.
class Dirac : public IFunction {
 public:
  explicit Dirac(double centre) : centre_(centre) {}
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<Dirac>(*this); }
  double value(double x) const override;

 private:
  double centre_;
};

class Gaussian : public IFunction {
 public:
  Gaussian(double mean, double sigma, double amplitude = 1.0)
      : IFunction(amplitude), mean_(mean), sigma_(sigma) {}
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<Gaussian>(*this); }
  double value(double x) const override;

 private:
  double mean_;
  double sigma_;
};

// A (1 - |x - z| / w) on the open interval (z - w, z + w), else 0.
class TriangleFunction : public IFunction {
 public:
  TriangleFunction(double centre, double half_width, double amplitude = 1.0)
      : IFunction(amplitude), centre_(centre), half_width_(half_width) {}
  std::unique_ptr<IFunction> clone() const override {
    return std::make_unique<TriangleFunction>(*this);
  }
  double value(double x) const override;

 private:
  double centre_;
  double half_width_;
};

// A / (1 + exp(-(x - z) / s)).
class Logistic : public IFunction {
 public:
  Logistic(double centre, double scale, double amplitude = 1.0)
      : IFunction(amplitude), centre_(centre), scale_(scale) {}
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<Logistic>(*this); }
  double value(double x) const override;

 private:
  double centre_;
  double scale_;
};

// A cos(f x + phase).
class Cosine : public IFunction {
 public:
  Cosine(double frequency, double phase, double amplitude = 1.0)
      : IFunction(amplitude), frequency_(frequency), phase_(phase) {}
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<Cosine>(*this); }
  double value(double x) const override;

 private:
  double frequency_;
  double phase_;
};

// sum_i a_i x^i for i = 0 .. degree; a new polynomial has all coefficients 0.
class Polynomial : public IFunction {
 public:
  explicit Polynomial(int degree = 0) : coefficients_(degree + 1, 0.0) {}
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<Polynomial>(*this); }
  double value(double x) const override;

  int degree() const { return static_cast<int>(coefficients_.size()) - 1; }
  double& operator[](int i) { return coefficients_.at(i); }
  double operator[](int i) const { return coefficients_.at(i); }
  // Becomes x^i.
  Polynomial& makeMonomial(int i);
  // Adds k zero coefficients of higher degree.
  Polynomial& raiseDegree(int k);
  // The degree grows to the larger one.
  Polynomial& operator-=(const Polynomial& other);
  // Degree = sum of degrees, coefficients by convolution.
  Polynomial& operator*=(const Polynomial& other);

 private:
  std::vector<double> coefficients_;
};

// Ordered list of owned basis functions; features(x) is (f_0(x), ..., f_{n-1}(x)), divided by
// their sum when normalising.
class BasisSet {
 public:
  BasisSet() = default;
  BasisSet(const BasisSet& other);
  BasisSet& operator=(const BasisSet& other);
  BasisSet(BasisSet&&) noexcept = default;
  BasisSet& operator=(BasisSet&&) noexcept = default;

  // Stores a clone.
  void add(const IFunction& f);
  void addAll(const BasisSet& other);
  int size() const { return static_cast<int>(functions_.size()); }
  const IFunction& function(int i) const { return *functions_.at(i); }
  bool normalized() const { return normalize_; }
  void setNormalized(bool normalize) { normalize_ = normalize; }
  // Normalised features at a point where every function is 0 (sum 0) are all 0.
  Array<double> features(double x) const;

 private:
  std::vector<std::unique_ptr<IFunction>> functions_;
  bool normalize_ = false;
};

// Settings from which a basis is built.
struct BasisSpec {
  double lo = 0.0;         // lower end of the input range
  double hi = 1.0;         // upper end of the input range
  int count = 1;           // number of functions (the "sine" kind gives 2 count - 1)
  bool normalize = false;  // divide the features by their sum
  bool constant = false;   // append the constant 1
};

// The kinds makeBasisSet builds: "dirac", "rbf", "triangle", "logistic", "polynomial", "sine".
const std::vector<std::string>& basisKindNames();
// A basis of one of basisKindNames(); another name throws std::invalid_argument naming it and the
// known kinds. With count 1 or lo == hi the spacing is undefined: width 1 is used.
BasisSet makeBasisSet(const BasisSpec& settings, const std::string& kind);

// Linear combination of basis functions: value(x) = sum_i w_i features_i(x).
class LinearModel : public IFunction {
 public:
  LinearModel(Array<double> weights, BasisSet basis);
  explicit LinearModel(BasisSet basis);
  std::unique_ptr<IFunction> clone() const override { return std::make_unique<LinearModel>(*this); }
  double value(double x) const override;

  const Array<double>& weights() const { return weights_; }
  const BasisSet& basis() const { return basis_; }
  // Gradient step towards target at x with rate alpha.
  void update(double x, double target, double alpha);
  // Least-squares weights for the samples (x_j, t_j); a rank-deficient design gets the
  // minimum-norm solution. Different lengths throw std::invalid_argument.
  void fit(const std::vector<double>& inputs, const std::vector<double>& targets);

 private:
  BasisSet basis_;
  Array<double> weights_;
};

}  // namespace lintra
