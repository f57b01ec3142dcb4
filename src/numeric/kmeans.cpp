#include "numeric/kmeans.h"

#include <algorithm>
#include <limits>
#include <string>

#include "numeric/random.h"

namespace lintra {
namespace {

double squaredDistance(const double* a, const double* b, int dimension) {
  double s = 0.0;
  for (int d = 0; d < dimension; ++d) {
    const double e = a[d] - b[d];
    s += e * e;
  }
  return s;
}

// Approximately equal as Array::approxEquals has it: an L2 distance below 1e-9.
bool approxEqual(const double* a, const double* b, int dimension) {
  return squaredDistance(a, b, dimension) < 1e-18;
}

std::vector<double> flatten(const std::vector<Array<double>>& samples) {
  std::vector<double> values;
  if (samples.empty()) return values;
  const int dimension = samples.front().size();
  values.reserve(samples.size() * static_cast<std::size_t>(dimension));
  for (const Array<double>& s : samples) {
    if (s.size() != dimension) {
      throw ClusteringError("KMeans: a sample of " + std::to_string(s.size()) +
                            " values among samples of " + std::to_string(dimension));
    }
    values.insert(values.end(), s.begin(), s.end());
  }
  return values;
}

}  // namespace

KMeans::KMeans(const std::vector<Array<double>>& samples, int k)
    : KMeans(samples.empty() ? 1 : std::max(samples.front().size(), 1), flatten(samples), k) {}

KMeans::KMeans(int dimension, std::vector<double> values, int k)
    : dimension_(std::max(dimension, 1)),
      values_(std::move(values)),
      k_(k),
      assignments_(numSamples()) {
  if (k_ < 1)
    throw ClusteringError("KMeans: the number of clusters must be at least 1, got " +
                          std::to_string(k_));
  // Count distinct samples up to k: drawing k distinct centres from fewer never ends.
  std::vector<const double*> distinct;
  const int n = numSamples();
  for (int i = 0; i < n && static_cast<int>(distinct.size()) < k_; ++i) {
    const double* s = values_.data() + static_cast<std::size_t>(i) * dimension_;
    const bool seen = std::any_of(distinct.begin(), distinct.end(), [&](const double* d) {
      return approxEqual(s, d, dimension_);
    });
    if (!seen) distinct.push_back(s);
  }
  if (static_cast<int>(distinct.size()) < k_)
    throw ClusteringError("KMeans: " + std::to_string(k_) + " clusters requested but only " +
                          std::to_string(distinct.size()) + " distinct samples among " +
                          std::to_string(n));
}

Array<double> KMeans::centre(int j) const {
  if (j < 0 || j >= static_cast<int>(centres_.size()) / dimension_)
    throw std::out_of_range("KMeans: no centre " + std::to_string(j));
  Array<double> c(dimension_);
  std::copy_n(centres_.data() + static_cast<std::size_t>(j) * dimension_, dimension_, c.data());
  return c;
}

void KMeans::run(LogLevel progress) {
  Log(progress).partial() << "KMeans Clustering...";
  chooseStart();
  iterate();
  Log(progress) << "OK!";
}

void KMeans::runFrom(std::vector<double> centres) {
  if (centres.size() != static_cast<std::size_t>(k_) * dimension_) {
    throw ClusteringError("KMeans: a start of " + std::to_string(centres.size()) + " values for " +
                          std::to_string(k_) + " centres of " + std::to_string(dimension_));
  }
  centres_ = std::move(centres);
  iterate();
}

void KMeans::chooseStart() {
  const int n = numSamples();
  const double* x = values_.data();
  centres_.clear();
  auto add = [&](int i) {
    centres_.insert(centres_.end(),
                    x + static_cast<std::size_t>(i) * dimension_,
                    x + static_cast<std::size_t>(i + 1) * dimension_);
  };
  add(randomInt(n));
  // nearest[i]: squared distance of sample i to the nearest centre so far.
  std::vector<double> nearest(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i)
    nearest[i] =
        squaredDistance(x + static_cast<std::size_t>(i) * dimension_, centres_.data(), dimension_);
  while (static_cast<int>(centres_.size()) < k_ * dimension_) {
    double total = 0.0;
    for (double d : nearest) total += d;
    // A sample at distance 0 (a centre already) is never drawn: the first sample whose running
    // sum exceeds u has a positive distance. The constructor saw k distinct samples, so the
    // total is positive until k centres are in.
    const double u = randomUnit() * total;
    int chosen = -1;
    double running = 0.0;
    for (int i = 0; i < n; ++i) {
      running += nearest[i];
      if (nearest[i] > 0.0) chosen = i;
      if (running > u && chosen == i) break;
    }
    add(chosen);
    const double* c = centres_.data() + centres_.size() - dimension_;
    for (int i = 0; i < n; ++i)
      nearest[i] = std::min(
          nearest[i], squaredDistance(x + static_cast<std::size_t>(i) * dimension_, c, dimension_));
  }
}

void KMeans::iterate() {
  const int n = numSamples();
  const double* x = values_.data();
  std::vector<int> counts(k_);
  std::vector<double> sums(centres_.size());
  assignments_.fill(0);
  iterations_ = 0;
  bool changed = true;
  while (changed && iterations_ < kMaxIterations) {
    ++iterations_;
    changed = false;
    std::fill(counts.begin(), counts.end(), 0);
    std::fill(sums.begin(), sums.end(), 0.0);
    distortion_ = 0.0;
    for (int i = 0; i < n; ++i) {
      const double* s = x + static_cast<std::size_t>(i) * dimension_;
      double best = std::numeric_limits<double>::max();
      unsigned int nearest = 0;
      for (int j = 0; j < k_; ++j) {
        const double d = squaredDistance(
            s, centres_.data() + static_cast<std::size_t>(j) * dimension_, dimension_);
        if (d < best) {
          best = d;
          nearest = static_cast<unsigned int>(j);
        }
      }
      if (nearest != assignments_[i]) {
        assignments_[i] = nearest;
        changed = true;
      }
      distortion_ += best;
      ++counts[nearest];
      double* sum = sums.data() + static_cast<std::size_t>(nearest) * dimension_;
      for (int d = 0; d < dimension_; ++d) sum[d] += s[d];
    }
    // A centre with no samples goes to zero, as Lloyd's update of an empty sum gives.
    for (int j = 0; j < k_; ++j) {
      for (int d = 0; d < dimension_; ++d) {
        const std::size_t e = static_cast<std::size_t>(j) * dimension_ + d;
        centres_[e] = counts[j] > 0 ? sums[e] / counts[j] : 0.0;
      }
    }
  }
}

}  // namespace lintra
