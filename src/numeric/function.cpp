/*
 * Evaluates functions of one variable and the weighted sums built from them. makeBasisSet turns a
 * BasisSpec and a kind name into a BasisSet, which owns clones of its functions; features(x)
 * evaluates them in order and normalises if asked. LinearModel pairs that vector with one weight
 * per function: value takes the dot product, update nudges the weights from a single sample, and
 * fit replaces them from a batch.
 */
#include "numeric/function.h"

#include <Eigen/Dense>
#include <cmath>
#include <stdexcept>
#include <string>

#include "numeric/names.h"

namespace lintra {

double Dirac::value(double x) const { return std::fabs(x - centre_) < 1e-9 ? 1.0 : 0.0; }

double Gaussian::value(double x) const {
  const double d = x - mean_;
  return amplitude_ * std::exp(-d * d / (2.0 * sigma_ * sigma_));
}

double TriangleFunction::value(double x) const {
  // The bounds test comes first: with a half width of 0 it holds for every finite x, so the
  // division below is not reached.
  if (x <= centre_ - half_width_ || x >= centre_ + half_width_) return 0.0;
  return amplitude_ * (1.0 - std::fabs(x - centre_) / half_width_);
}

double Logistic::value(double x) const {
  return amplitude_ / (1.0 + std::exp(-(x - centre_) / scale_));
}

double Cosine::value(double x) const { return amplitude_ * std::cos(frequency_ * x + phase_); }

double Polynomial::value(double x) const {
  double y = 0.0;  // Horner
  for (auto it = coefficients_.rbegin(); it != coefficients_.rend(); ++it) y = y * x + *it;
  return y;
}

Polynomial& Polynomial::makeMonomial(int i) {
  coefficients_.assign(i + 1, 0.0);
  coefficients_[i] = 1.0;
  return *this;
}

Polynomial& Polynomial::raiseDegree(int k) {
  coefficients_.resize(coefficients_.size() + k, 0.0);
  return *this;
}

Polynomial& Polynomial::operator-=(const Polynomial& other) {
  if (other.coefficients_.size() > coefficients_.size())
    coefficients_.resize(other.coefficients_.size(), 0.0);
  for (size_t i = 0; i < other.coefficients_.size(); ++i)
    coefficients_[i] -= other.coefficients_[i];
  return *this;
}

Polynomial& Polynomial::operator*=(const Polynomial& other) {
  // Built apart because both operands are read until the last term, which also lets a polynomial
  // multiply itself. (1 + x) squared: size 2 + 2 - 1 = 3, coefficients 1, 2, 1.
  std::vector<double> product(coefficients_.size() + other.coefficients_.size() - 1, 0.0);
  for (size_t i = 0; i < coefficients_.size(); ++i)
    for (size_t j = 0; j < other.coefficients_.size(); ++j)
      product[i + j] += coefficients_[i] * other.coefficients_[j];
  coefficients_ = std::move(product);
  return *this;
}

BasisSet::BasisSet(const BasisSet& other) : normalize_(other.normalize_) { addAll(other); }

BasisSet& BasisSet::operator=(const BasisSet& other) {
  if (this != &other) {
    // Cloning into a temporary first leaves this set unchanged if a clone throws; the rvalue then
    // selects the defaulted move assignment, so there is no recursion.
    BasisSet copy(other);
    *this = std::move(copy);
  }
  return *this;
}

void BasisSet::add(const IFunction& f) { functions_.push_back(f.clone()); }

void BasisSet::addAll(const BasisSet& other) {
  for (const auto& f : other.functions_) add(*f);
}

Array<double> BasisSet::features(double x) const {
  Array<double> out(size());
  for (int i = 0; i < size(); ++i) out[i] = functions_[i]->value(x);
  if (normalize_) {
    const double total = out.sum();
    // A zero sum can also come from values that cancel, so the features are then cleared rather
    // than divided.
    if (total != 0.0)
      out /= total;
    else
      out.fill(0.0);
  }
  return out;
}

const std::vector<std::string>& basisKindNames() {
  static const std::vector<std::string> names = {
      "dirac", "rbf", "triangle", "logistic", "polynomial", "sine"};
  return names;
}

BasisSet makeBasisSet(const BasisSpec& settings, const std::string& kind) {
  BasisSet set;
  const int n = settings.count;
  const double lo = settings.lo;
  const double range = settings.hi - settings.lo;
  // The spacing doubles as the width: lo 0, hi 10 and count 5 give 2.5, with centres 0, 2.5, 5,
  // 7.5 and 10.
  const double delta = n > 1 && range != 0.0 ? range / (n - 1) : 1.0;
  if (kind == "dirac") {
    // Positions come from range, not delta: when lo == hi, delta falls back to 1 and would spread
    // the spikes, while this keeps them all on lo.
    for (int i = 0; i < n; ++i) set.add(Dirac(n == 1 ? lo : lo + range * i / (n - 1)));
  } else if (kind == "rbf") {
    for (int i = 0; i < n; ++i) set.add(Gaussian(lo + i * delta, delta, 1.0));
  } else if (kind == "triangle") {
    for (int i = 0; i < n; ++i) set.add(TriangleFunction(lo + i * delta, delta, 1.0));
  } else if (kind == "logistic") {
    for (int i = 0; i < n; ++i) set.add(Logistic(lo + i * delta, delta, 1.0));
  } else if (kind == "polynomial") {
    Polynomial shifted(1);  // x - m
    shifted[0] = -(settings.lo + settings.hi) / 2.0;
    shifted[1] = 1.0;
    Polynomial power(0);
    power[0] = 1.0;
    for (int i = 0; i < n; ++i) {
      // add clones, so power can go on changing; adding before multiplying makes the first
      // function the constant 1.
      set.add(power);
      power *= shifted;
    }
  } else if (kind == "sine") {
    constexpr double kTwoPi = 6.283185307;
    constexpr double kHalfPi = 1.57079632675;
    set.add(Cosine(0.0, 0.0, 1.0));
    for (int k = 1; k < n; ++k) {
      // k whole periods fit in the range; the phase of minus a quarter turn makes the second
      // function of each pair a sine.
      const double f = k * kTwoPi / range;
      set.add(Cosine(f, 0.0, 1.0));
      set.add(Cosine(f, -kHalfPi, 1.0));
    }
  } else {
    throw std::invalid_argument("unknown basis kind '" + kind + "' (one of " +
                                joinNames(basisKindNames()) + ")");
  }
  // The sum is taken later, in features(), so this constant counts in it when normalising.
  if (settings.constant) {
    Polynomial one(0);
    one[0] = 1.0;
    set.add(one);
  }
  set.setNormalized(settings.normalize);
  return set;
}

LinearModel::LinearModel(Array<double> weights, BasisSet basis)
    : basis_(std::move(basis)), weights_(std::move(weights)) {
  if (weights_.size() != basis_.size())
    throw std::invalid_argument("LinearModel: " + std::to_string(weights_.size()) +
                                " weights for " + std::to_string(basis_.size()) +
                                " basis functions");
}

// basis_ is declared before weights_, so its size is ready here; the parameter has already been
// moved from.
LinearModel::LinearModel(BasisSet basis) : basis_(std::move(basis)), weights_(basis_.size()) {}

double LinearModel::value(double x) const { return weights_.dot(basis_.features(x)); }

void LinearModel::update(double x, double target, double alpha) {
  const Array<double> f = basis_.features(x);
  // One error serves all weights and is taken before any of them changes. Features (0.5, 0.5),
  // zero weights, target 1 and alpha 0.1 give step 0.1 and raise each weight by 0.05.
  const double step = alpha * (target - weights_.dot(f));
  for (int i = 0; i < weights_.size(); ++i) weights_[i] += step * f[i];
}

void LinearModel::fit(const std::vector<double>& inputs, const std::vector<double>& targets) {
  if (inputs.size() != targets.size())
    throw std::invalid_argument("LinearModel::fit: " + std::to_string(inputs.size()) +
                                " inputs but " + std::to_string(targets.size()) + " targets");
  const int m = static_cast<int>(inputs.size());
  const int p = basis_.size();
  Eigen::MatrixXd design(m, p);
  Eigen::VectorXd t(m);
  for (int j = 0; j < m; ++j) {
    const Array<double> f = basis_.features(inputs[j]);
    for (int i = 0; i < p; ++i) design(j, i) = f[i];
    t(j) = targets[j];
  }
  // Complete orthogonal decomposition: least squares with the minimum-norm answer when the
  // design is rank-deficient (fewer samples than functions, or duplicate inputs).
  const Eigen::VectorXd w = design.completeOrthogonalDecomposition().solve(t);
  for (int i = 0; i < p; ++i) weights_[i] = w(i);
}

}  // namespace lintra
