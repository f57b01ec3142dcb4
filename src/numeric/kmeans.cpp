#include "numeric/kmeans.h"

#include <limits>
#include <string>

#include "numeric/random.h"

namespace lintra {

KMeans::KMeans(std::vector<Array<double>> samples, int k)
    : samples_(std::move(samples)), k_(k), assignments_(static_cast<int>(samples_.size())) {
  if (k_ < 1)
    throw ClusteringError("KMeans: the number of clusters must be at least 1, got " +
                          std::to_string(k_));
  // Count distinct samples up to k: drawing k distinct centres from fewer never ends.
  std::vector<const Array<double>*> distinct;
  for (const Array<double>& s : samples_) {
    bool seen = false;
    for (const Array<double>* d : distinct)
      if (s.approxEquals(*d)) {
        seen = true;
        break;
      }
    if (!seen) distinct.push_back(&s);
    if (static_cast<int>(distinct.size()) >= k_) break;
  }
  if (static_cast<int>(distinct.size()) < k_)
    throw ClusteringError("KMeans: " + std::to_string(k_) + " clusters requested but only " +
                          std::to_string(distinct.size()) + " distinct samples among " +
                          std::to_string(samples_.size()));
}

void KMeans::run(LogLevel progress) {
  Log(progress).partial() << "KMeans Clustering...";
  const int n = numSamples();
  centres_.clear();
  while (static_cast<int>(centres_.size()) < k_) {
    const Array<double>& candidate = samples_[randomInt(n)];
    bool taken = false;
    for (const Array<double>& c : centres_)
      if (candidate.approxEquals(c)) {
        taken = true;
        break;
      }
    if (!taken) centres_.push_back(candidate);
  }
  assignments_.fill(0);
  std::vector<int> counts(k_);
  iterations_ = 0;
  bool changed = true;
  while (changed && iterations_ < kMaxIterations) {
    ++iterations_;
    changed = false;
    std::fill(counts.begin(), counts.end(), 0);
    for (int i = 0; i < n; ++i) {
      double best = std::numeric_limits<double>::max();
      unsigned int nearest = 0;
      for (int j = 0; j < k_; ++j) {
        const double d = samples_[i].squaredDistance(centres_[j]);
        if (d < best) {
          best = d;
          nearest = static_cast<unsigned int>(j);
        }
      }
      if (nearest != assignments_[i]) {
        assignments_[i] = nearest;
        changed = true;
      }
      ++counts[nearest];
    }
    for (Array<double>& c : centres_) c.fill(0.0);
    for (int i = 0; i < n; ++i) centres_[assignments_[i]] += samples_[i];
    for (int j = 0; j < k_; ++j)
      if (counts[j] > 0) centres_[j] /= static_cast<double>(counts[j]);
  }
  Log(progress) << "OK!";
}

}  // namespace lintra
