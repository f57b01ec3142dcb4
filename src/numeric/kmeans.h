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

// Lloyd's K-means on feature vectors of one size, stored one after the other. The start is
// k-means++: a first centre drawn uniformly among the samples, each next one drawn with a
// probability proportional to its squared distance to the nearest centre so far (randomInt,
// randomUnit), which spreads the centres over the clusters and never picks a sample twice.
// The iteration stops when no assignment changes.
class KMeans {
 public:
  // Copies the samples, which must all have the size of the first. Throws ClusteringError when
  // k < 1 or there are fewer than k distinct samples (approximately equal samples count once).
  KMeans(const std::vector<Array<double>>& samples, int k);
  // `values` holds the samples one after the other, `dimension` values each.
  KMeans(int dimension, std::vector<double> values, int k);

  // k-means++ start, then Lloyd's iteration. Logs "KMeans Clustering..." and "OK!" at
  // `progress`: a caller restarting the clustering shows its first run only at the default
  // level.
  void run(LogLevel progress = LogLevel::kInfo);
  // Lloyd's iteration from the given centres (numClusters() x dimension() values, centre after
  // centre): a start found elsewhere, on a sample of these samples for instance. No progress
  // line.
  void runFrom(std::vector<double> centres);

  int numClusters() const { return k_; }
  int numSamples() const { return static_cast<int>(values_.size()) / dimension_; }
  int dimension() const { return dimension_; }
  Array<double> centre(int j) const;
  // Every centre's values, centre after centre.
  const std::vector<double>& centres() const { return centres_; }
  unsigned int assignment(int i) const { return assignments_[i]; }
  const Array<unsigned int>& assignments() const { return assignments_; }
  // Number of iterations of the last run (each one a full assignment pass).
  int numIterations() const { return iterations_; }
  // Sum over the samples of the squared distance to their centre, after the last run.
  double distortion() const { return distortion_; }

  // Upper bound on the passes of one run; Lloyd's iteration cannot cycle, this only bounds
  // the time on pathological ties.
  static constexpr int kMaxIterations = 10000;

 private:
  void chooseStart();
  void iterate();

  int dimension_;
  std::vector<double> values_;
  int k_;
  std::vector<double> centres_;
  Array<unsigned int> assignments_;
  int iterations_ = 0;
  double distortion_ = 0.0;
};

}  // namespace lintra
