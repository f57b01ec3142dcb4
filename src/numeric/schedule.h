#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lintra {

// A parameter as a function of a step number (exploration over episodes, learning rate over
// visits). Every kind built from (start a, end b, count n > 0) gives a at step 0 and b at n.
class DiscreteFunc {
 public:
  virtual ~DiscreteFunc() = default;
  virtual std::unique_ptr<DiscreteFunc> clone() const = 0;
  virtual double valueAt(int k) const = 0;
  // The value one step after x: next(valueAt(k)) == valueAt(k + 1).
  virtual double next(double x) const = 0;
};

// a * exp(-d k) with d = ln(a / b) / n; a and b of the same sign.
class DiscreteExp : public DiscreteFunc {
 public:
  DiscreteExp(double start, double end, int count);
  std::unique_ptr<DiscreteFunc> clone() const override;
  double valueAt(int k) const override;
  double next(double x) const override;

 private:
  double start_;
  double rate_;
  double factor_;
};

// a + s k with s = (b - a) / n.
class DiscreteAffine : public DiscreteFunc {
 public:
  DiscreteAffine(double start, double end, int count);
  std::unique_ptr<DiscreteFunc> clone() const override;
  double valueAt(int k) const override;
  double next(double x) const override;

 private:
  double step_;
  double start_;
};

// 1 / (1/a + s k) with s = (1/b - 1/a) / n; a and b non-zero.
class DiscreteInverse : public DiscreteFunc {
 public:
  DiscreteInverse(double start, double end, int count);
  std::unique_ptr<DiscreteFunc> clone() const override;
  double valueAt(int k) const override;
  double next(double x) const override;

 private:
  double inverse_start_;
  double slope_;
};

// "exp", "affine" or "inverse"; any other name throws std::invalid_argument naming it and the
// known kinds.
std::unique_ptr<DiscreteFunc> makeSchedule(const std::string& kind,
                                           double start,
                                           double end,
                                           int count);
// The kind names offered to the user, in order.
const std::vector<std::string>& scheduleKindNames();

}  // namespace lintra
