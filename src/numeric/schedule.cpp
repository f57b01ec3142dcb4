#include "numeric/schedule.h"

#include <cmath>
#include <stdexcept>
#include <string>

#include "numeric/names.h"

namespace lintra {

DiscreteExp::DiscreteExp(double start, double end, int count)
    : start_(start), rate_(std::log(start / end) / count), factor_(std::exp(-rate_)) {}
std::unique_ptr<DiscreteFunc> DiscreteExp::clone() const {
  return std::make_unique<DiscreteExp>(*this);
}
double DiscreteExp::valueAt(int k) const { return start_ * std::exp(-rate_ * k); }
double DiscreteExp::next(double x) const { return x * factor_; }

DiscreteAffine::DiscreteAffine(double start, double end, int count)
    : step_((end - start) / count), start_(start) {}
std::unique_ptr<DiscreteFunc> DiscreteAffine::clone() const {
  return std::make_unique<DiscreteAffine>(*this);
}
double DiscreteAffine::valueAt(int k) const { return start_ + step_ * k; }
double DiscreteAffine::next(double x) const { return x + step_; }

DiscreteInverse::DiscreteInverse(double start, double end, int count)
    : inverse_start_(1.0 / start), slope_((1.0 / end - 1.0 / start) / count) {}
std::unique_ptr<DiscreteFunc> DiscreteInverse::clone() const {
  return std::make_unique<DiscreteInverse>(*this);
}
double DiscreteInverse::valueAt(int k) const { return 1.0 / (inverse_start_ + slope_ * k); }
double DiscreteInverse::next(double x) const { return x / (slope_ * x + 1.0); }

std::unique_ptr<DiscreteFunc> makeSchedule(const std::string& kind,
                                           double start,
                                           double end,
                                           int count) {
  if (kind == "affine") return std::make_unique<DiscreteAffine>(start, end, count);
  if (kind == "inverse") return std::make_unique<DiscreteInverse>(start, end, count);
  if (kind == "exp") return std::make_unique<DiscreteExp>(start, end, count);
  throw std::invalid_argument("unknown schedule kind '" + kind + "' (one of " +
                              joinNames(scheduleKindNames()) + ")");
}

const std::vector<std::string>& scheduleKindNames() {
  static const std::vector<std::string> names = {"exp", "affine", "inverse"};
  return names;
}

}  // namespace lintra
