#include "rl/policy.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

#include "grammar/color.h"
#include "grammar/operator2d.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/log.h"
#include "numeric/names.h"
#include "numeric/random.h"
#include "rl/agent_error.h"

namespace lintra {
namespace {

constexpr double kTiny = 1e-9;

int positiveModulo(long long i, int n) {
  const long long m = i % n;
  return static_cast<int>(m < 0 ? m + n : m);
}

// First position of the strict maximum, scanning from the lowest double; -1 when empty.
int argmaxFromLowest(const Histogram& h) {
  int best = -1;
  double bestValue = -std::numeric_limits<double>::max();
  const double* v = h.data();
  for (int i = 0; i < h.size(); ++i) {
    if (v[i] > bestValue) {
      bestValue = v[i];
      best = i;
    }
  }
  return best;
}

void normalizeIfPositive(Histogram& h) {
  const double s = h.sum();
  if (s > kTiny) {
    double* v = h.data();
    for (int i = 0; i < h.size(); ++i) v[i] /= s;
  }
}

// Smoothing of an edge profile; the first and last r entries keep their values.
Histogram smoothProfile(const Histogram& p, double sigma) {
  const int r = static_cast<int>(3.0 * sigma + 0.5);
  std::vector<double> kernel(2 * r + 1);
  double ksum = 0.0;
  for (int j = -r; j <= r; ++j) {
    kernel[j + r] = std::exp(-(j * j) / (2.0 * sigma * sigma));
    ksum += kernel[j + r];
  }
  if (ksum > kTiny) {
    for (double& k : kernel) k /= ksum;
  }
  Histogram out = p;
  for (int k = r; k < p.size() - r; ++k) {
    double acc = 0.0;
    for (int j = -r; j <= r; ++j) acc += kernel[j + r] * p[k + j];
    out[k] = acc;
  }
  return out;
}

// sampleIndex() given the distribution's sum `s`.
int sampleIndexWithSum(const Histogram& distribution, double s, double u) {
  const int n = distribution.size();
  if (n == 0) return -1;
  // The same divisions as normalising a copy, without the copy.
  const bool scale = s > kTiny;
  const double* d = distribution.data();
  double running = 0.0;
  // The last entry, then 0, 1, ..., n - 2.
  for (int step = 0, i = n - 1; step < n; ++step, i = step - 1) {
    running += scale ? d[i] / s : d[i];
    if (running > u) return i;
  }
  return n - 1;
}

}  // namespace

int sampleIndex(const Histogram& distribution, double u) {
  return sampleIndexWithSum(distribution, distribution.sum(), u);
}

Policy::Policy(const DiscreteFunc& schedule, int kind, double sigma)
    : profileX_(2),
      profileY_(2),
      sigma_(sigma),
      kind_(kind),
      exploration_(schedule.valueAt(0)),
      schedule_(schedule.clone()) {}

Policy::Policy(const Policy& other)
    : distributions_(other.distributions_),
      profileX_(other.profileX_),
      profileY_(other.profileY_),
      sigma_(other.sigma_),
      kind_(other.kind_),
      exploration_(other.exploration()),
      schedule_(other.schedule_->clone()) {}

Policy& Policy::operator=(const Policy& other) {
  if (this == &other) return *this;
  distributions_ = other.distributions_;
  profileX_ = other.profileX_;
  profileY_ = other.profileY_;
  sigma_ = other.sigma_;
  kind_ = other.kind_;
  exploration_ = other.exploration();
  schedule_ = other.schedule_->clone();
  return *this;
}

Policy::~Policy() = default;

void Policy::decay() {
  double e = exploration();
  while (!exploration_.compare_exchange_weak(e, schedule_->next(e), std::memory_order_relaxed)) {
  }
}

void Policy::resetExploration() { exploration_ = schedule_->valueAt(0); }

void Policy::initState(const State& state, const std::vector<Action>& actions) {
  // A known state keeps its distribution and its prior.
  if (knows(state)) return;
  const int n = static_cast<int>(actions.size());
  Histogram uniform(n);
  for (int i = 0; i < n; ++i) uniform[i] = 1.0 / n;
  Histogram prior(n);
  for (int i = 0; i < n; ++i) prior[i] = 1.0;
  if (state.axis == Axis::X || state.axis == Axis::Y) {
    const double extent =
        state.axis == Axis::X ? state.scope.dimension().x() : state.scope.dimension().y();
    for (int i = 0; i < n; ++i) prior[i] = cutPrior(state.axis, state.key(), extent, actions[i]);
  }
  distributions_.emplace(state, Distribution{std::move(uniform), std::move(prior)});
}

CutKind cutKindOf(const IStemShape2D& rhs) {
  if (const auto* split = dynamic_cast<const BSplit2D*>(&rhs)) {
    return split->first() ? CutKind::kFromStart : CutKind::kFromEnd;
  }
  if (dynamic_cast<const Repeat2D*>(&rhs) != nullptr) return CutKind::kTiles;
  return rhs.axis() == Axis::NONE ? CutKind::kNone : CutKind::kFromStart;
}

double Policy::profileAt(Axis axis, long long cut) const {
  if (axis == Axis::X) return profileX_[positiveModulo(cut, profileX_.size())];
  // Profile rows count from the top: a cut at grammar y is row H - y, H itself wrapping to 0.
  const int rows = static_cast<int>(profileY_.size());
  const double row = pixelRowFromGrammarY(static_cast<double>(cut), rows);
  return profileY_[positiveModulo(static_cast<long long>(row), rows)];
}

double Policy::cutPrior(Axis axis, long long start, double extent, const Action& action) const {
  const auto rounded = [](double x) { return static_cast<long long>(x + 0.5); };
  const double x = action.value;
  // A rule that cuts nothing is neither favoured nor held back: the mean of the profile.
  const double neutral = 1.0 / (axis == Axis::X ? profileX_.size() : profileY_.size());
  if (!(extent > 0.0)) {
    return action.cut == CutKind::kNone ? neutral : profileAt(axis, start + rounded(x));
  }
  switch (action.cut) {
    case CutKind::kNone:
      return neutral;
    case CutKind::kFromStart:
      return x < extent ? profileAt(axis, start + rounded(x)) : neutral;
    case CutKind::kFromEnd:
      // A split that sizes its second part cuts that far before the shape's end.
      return x < extent ? profileAt(axis, start + rounded(extent - x)) : neutral;
    case CutKind::kTiles: {
      // The tiles are stretched to fill the shape: the cuts lie every extent / k.
      if (!(x < extent)) return neutral;
      // As many tiles as the operator makes (none past its bound); of more than kMaxPriorCuts
      // cuts an even sample is read, so a tiny tile costs no more than a fine one.
      const int k = Repeat2D::tileCount(extent, x);
      if (k < 2) return neutral;
      const double w = extent / static_cast<double>(k);
      const int stride = std::max(1, (k - 1) / kMaxPriorCuts);
      double sum = 0.0;
      int count = 0;
      for (int i = 1; i < k; i += stride, ++count) sum += profileAt(axis, start + rounded(w * i));
      return sum / static_cast<double>(count);
    }
  }
  return neutral;
}

void Policy::update(const State& state, const Histogram& values) {
  Distribution& entry = distributionOf(state);
  Histogram& d = entry.d;
  if (kind_ == kEGreedy || kind_ == kEGreedyDataDriven) {
    const int n = values.size();
    const int best = argmaxFromLowest(values);
    if (n > 0 && best >= 0 && best < d.size()) {
      const double eps = exploration();
      // Made afresh from these alone (the prior of a state never changes).
      if (entry.best == best && entry.count == n && entry.exploration == eps &&
          entry.kind == kind_) {
        return;
      }
      double* p = d.data();
      for (int i = 0; i < d.size(); ++i) p[i] = eps / n;
      p[best] = 1.0 - eps + eps / n;
      if (isDataDriven()) {
        d *= entry.prior;
        normalizeIfPositive(d);
      }
      entry.best = best;
      entry.count = n;
      entry.exploration = eps;
      entry.kind = kind_;
      return;
    }
    entry.best = -1;  // left as it was: the prior below applies to it once more
  } else {
    entry.best = -1;
    d = values;
    normalizeIfPositive(d);
    const double temperature = exploration();
    for (int i = 0; i < d.size(); ++i) d[i] = std::max(std::exp(d[i] / temperature), 1e-12);
    normalizeIfPositive(d);
  }
  if (isDataDriven()) {
    d *= entry.prior;
    normalizeIfPositive(d);
  }
}

int Policy::greedyAction(const State& state) const {
  return argmaxFromLowest(distributionOf(state).d);
}

Policy::Distribution& Policy::distributionOf(const State& state) const {
  Distribution* d = distributions_.find(state);
  if (d == nullptr) {
    throw std::out_of_range("Policy: no distribution for the state of symbol " +
                            std::to_string(state.symbol) + " at " + std::to_string(state.key()));
  }
  return *d;
}

int Policy::sampleAction(const State& state) const {
  const Histogram& d = distributionOf(state).d;
  const double u = randomUnit();
  const double sum = d.sum();
  if (d.size() > 0 && !(sum > kTiny)) {
    if (!reportedZeroDistribution_.exchange(true)) {
      Log(LogLevel::kWarning) << "Policy: the action distribution of state " << state.name
                              << " (symbol " << state.symbol << ") is all zero; drawing uniformly";
    }
    Histogram uniform(d.size());
    uniform.fill(1.0);
    return sampleIndex(uniform, u);
  }
  return sampleIndexWithSum(d, sum, u);
}

void Policy::computeProfiles(const Array<double>& image) {
  const int w = image.dimension(0);
  const int h = image.dimension(1);
  constexpr double kImageSigma = 3.0;
  const Array<double> g = gradient(gaussianSmooth(image, kImageSigma));
  profileX_ = Histogram(w);
  profileY_ = Histogram(h);
  profileX_.fill(1.0);
  profileY_.fill(1.0);
  // The smoothing leaves a band of zeros along the border, and the step from that band into
  // the picture would be by far the strongest "edge" of every profile: the prior would then
  // favour cuts a few pixels inside the border over every real one. Only gradients whose
  // whole stencil lies on smoothed pixels count.
  const int band = static_cast<int>(3.0 * kImageSigma + 0.5) + 1;
  for (int y = band; y < h - band; ++y) {
    for (int x = band; x < w - band; ++x) {
      const double gx = g(x, y, 0);
      const double gy = g(x, y, 1);
      profileX_[x] += gx * gx;
      profileY_[y] += gy * gy;
    }
  }
  profileX_ = smoothProfile(profileX_, sigma_);
  profileY_ = smoothProfile(profileY_, sigma_);
  normalizeIfPositive(profileX_);
  normalizeIfPositive(profileY_);
}

Array<unsigned char> Policy::profilePicture(const Array<double>& image, Axis axis) const {
  const int w = image.dimension(0);
  const int h = image.dimension(1);
  Array<unsigned char> pic(w, h, 3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const auto grey = static_cast<unsigned char>(std::clamp(image(x, y), 0.0, 255.0));
      for (int c = 0; c < 3; ++c) pic(x, y, c) = grey;
    }
  }
  const bool alongX = axis == Axis::X;
  Histogram profile = alongX ? profileX_ : profileY_;
  normalizeIfPositive(profile);
  const double scale = 50.0 * h / 2.0;
  const Color color(alongX ? "red" : "orange", 1.0);
  auto paint = [&](int x, int y) {
    if (x < 0 || x >= w || y < 0 || y >= h) return;
    pic(x, y, 0) = color.r;
    pic(x, y, 1) = color.g;
    pic(x, y, 2) = color.b;
  };
  for (int i = 0; i < profile.size(); ++i) {
    const int length = static_cast<int>(profile[i] * scale);
    for (int t = -1; t <= 1; ++t) {  // bars are 3 pixels thick
      if (alongX) {
        for (int y = std::max(0, h - 1 - length); y <= h - 1; ++y) paint(i + t, y);
      } else {
        for (int x = std::max(0, w - 1 - length); x <= w - 1; ++x) paint(x, i + t);
      }
    }
  }
  return pic;
}

const std::vector<std::string>& policyKindNames() {
  static const std::vector<std::string> names = {"e-greedy", "softmax", "e-dd", "soft-dd"};
  return names;
}

int policyKindFromName(const std::string& name) {
  const auto& names = policyKindNames();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) {
    throw AgentError("unknown policy '" + name + "' (one of " + joinNames(names) + ")");
  }
  return static_cast<int>(it - names.begin());
}

Policy makePolicy(const std::string& kindName,
                  const std::string& scheduleKind,
                  double start,
                  double end,
                  int count,
                  double sigma) {
  const int kind = policyKindFromName(kindName);
  const std::unique_ptr<DiscreteFunc> schedule = makeSchedule(scheduleKind, start, end, count);
  return Policy(*schedule, kind, sigma);
}

}  // namespace lintra
