#pragma once

#include <stdexcept>
#include <vector>

#include "numeric/array.h"
#include "numeric/log.h"

namespace lintra {

// Raised when clustering cannot start: no samples, K < 1, or fewer than K distinct samples.
class ClusteringError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Lloyd's K-means on feature vectors of one shape. Initial centres are distinct samples drawn
// with randomInt(); the iteration stops when no assignment changes.
class KMeans {
 public:
  // Copies the samples. Throws ClusteringError when k < 1 or there are fewer than k distinct
  // samples (approximately equal samples count once), so that choosing the centres ends.
  KMeans(std::vector<Array<double>> samples, int k);

  // Logs "KMeans Clustering..." and "OK!" at `progress`: a caller restarting the clustering
  // shows its first run only at the default level.
  void run(LogLevel progress = LogLevel::kInfo);

  int numClusters() const { return k_; }
  int numSamples() const { return static_cast<int>(samples_.size()); }
  const Array<double>& centre(int j) const { return centres_.at(j); }
  unsigned int assignment(int i) const { return assignments_[i]; }
  const Array<unsigned int>& assignments() const { return assignments_; }
  // Number of iterations of the last run (each one a full assignment pass).
  int numIterations() const { return iterations_; }

  // Upper bound on the passes of one run; Lloyd's iteration cannot cycle, this only bounds
  // the time on pathological ties.
  static constexpr int kMaxIterations = 10000;

 private:
  std::vector<Array<double>> samples_;
  int k_;
  std::vector<Array<double>> centres_;
  Array<unsigned int> assignments_;
  int iterations_ = 0;
};

}  // namespace lintra
