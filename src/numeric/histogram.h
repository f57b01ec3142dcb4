#pragma once

#include <iosfwd>
#include <stdexcept>
#include <string>
#include <vector>

namespace lintra {

// Raised when two histograms of different bin counts are combined or an empty one is sampled; the
// message names the operation and the bin counts.
class HistogramOperationError : public std::runtime_error {
 public:
  explicit HistogramOperationError(const std::string& message) : std::runtime_error(message) {}
};

// Discrete distribution / value profile over a fixed number of bins. Bin indices wrap around:
// bin(-1) is the last bin.
class Histogram {
 public:
  explicit Histogram(int n = 0);
  explicit Histogram(std::vector<double> values);
  virtual ~Histogram() = default;
  Histogram(const Histogram&) = default;
  Histogram& operator=(const Histogram&) = default;
  Histogram(Histogram&&) noexcept = default;
  Histogram& operator=(Histogram&&) noexcept = default;

  int size() const { return static_cast<int>(bins_.size()); }
  // The sum found by the last normalize(); 1.0 after construction.
  double total() const { return total_; }
  const std::vector<double>& bins() const { return bins_; }
  // The bins in order, for loops that visit each once: operator[] wraps every index it is given.
  double* data() { return bins_.data(); }
  const double* data() const { return bins_.data(); }

  // Bin (i mod n) for any integer i; the histogram must not be empty.
  double& operator[](int i) { return bins_[wrap(i)]; }
  double operator[](int i) const { return bins_[wrap(i)]; }

  Histogram& fill(double x);
  double sum() const;
  // total := sum; divides every bin by it when it exceeds 1e-9, else leaves the bins alone.
  Histogram& normalize();
  // Largest bin value; -1 for an empty histogram.
  double max() const;
  // Index of the first largest bin; -1 for an empty histogram.
  int argmax() const;

  // Bin-wise; the counts must match (HistogramOperationError, receiver unchanged).
  Histogram& operator+=(const Histogram& other);
  Histogram& operator*=(const Histogram& other);
  // Divides only by bins of `other` above 1e-10.
  Histogram& operator/=(const Histogram& other);
  Histogram& operator*=(double x);
  Histogram& operator/=(double x);

  // Random bin drawn with probability proportional to its value, from randomUnit(). A histogram
  // whose bins sum to 0 or less is sampled uniformly; an empty one throws
  // HistogramOperationError.
  int sample() const;
  // Same draw for a given u in [0, 1] (exposed so the bin order can be checked).
  int sampleAt(double u) const;
  // Every bin := eps / n, then bin i := 1 - eps + eps / n; nothing when i is outside the bins.
  Histogram& epsilonMix(double eps, int i);
  // normalize, bins := exp(bin / tau) (at least 1e-12), normalize again. tau == 0 gives the
  // hard maximum: the largest bins share the mass equally.
  Histogram& softmax(double tau);
  // Central differences inside, one-sided at both ends.
  Histogram gradient() const;
  // Interpolates linearly across runs of empty (<= 1e-12) bins.
  Histogram& fillGaps();
  // Gaussian smoothing of radius trunc(3 sigma + 0.5); the r bins at each end keep their values.
  Histogram smooth(double sigma) const;

  // Each bin followed by one space.
  void write(std::ostream& os) const;
  // size() white-space separated values into the bins.
  void read(std::istream& is);

 private:
  int wrap(int i) const {
    const int n = size();
    const int r = i % n;
    return r < 0 ? r + n : r;
  }
  void checkSize(const Histogram& other, const char* operation) const;

  std::vector<double> bins_;
  double total_ = 1.0;
};

std::ostream& operator<<(std::ostream& os, const Histogram& h);

}  // namespace lintra
