/*
 * Keeps a row of bins that serves as a distribution or a value profile, with arithmetic, random
 * draws, softmax, gap filling and smoothing. Arithmetic, softmax and fillGaps change the receiver
 * and return it for chaining, while gradient and smooth return a new histogram. Among these
 * methods only normalize and softmax set total_, so it does not follow later edits of the bins.
 */
#include "numeric/histogram.h"

#include <algorithm>
#include <cmath>
#include <istream>
#include <ostream>
#include <string>

#include "numeric/random.h"

namespace lintra {

// A negative count becomes 0; converted to the vector's unsigned size it would be huge.
Histogram::Histogram(int n) : bins_(std::max(n, 0), 0.0) {}

Histogram::Histogram(std::vector<double> values) : bins_(std::move(values)) {}

Histogram& Histogram::fill(double x) {
  std::fill(bins_.begin(), bins_.end(), x);
  return *this;
}

double Histogram::sum() const {
  double s = 0.0;
  for (double b : bins_) s += b;
  return s;
}

Histogram& Histogram::normalize() {
  total_ = sum();
  if (total_ > 1e-9)
    for (double& b : bins_) b /= total_;
  return *this;
}

double Histogram::max() const {
  if (bins_.empty()) return -1.0;
  return *std::max_element(bins_.begin(), bins_.end());
}

int Histogram::argmax() const {
  if (bins_.empty()) return -1;
  return static_cast<int>(std::max_element(bins_.begin(), bins_.end()) - bins_.begin());
}

void Histogram::checkSize(const Histogram& other, const char* operation) const {
  if (other.size() != size()) {
    throw HistogramOperationError(std::string("Histogram ") + operation + ": bin counts " +
                                  std::to_string(size()) + " and " + std::to_string(other.size()) +
                                  " differ");
  }
}

Histogram& Histogram::operator+=(const Histogram& other) {
  checkSize(other, "+=");
  for (int i = 0; i < size(); ++i) bins_[i] += other.bins_[i];
  return *this;
}

Histogram& Histogram::operator*=(const Histogram& other) {
  checkSize(other, "*=");
  for (int i = 0; i < size(); ++i) bins_[i] *= other.bins_[i];
  return *this;
}

Histogram& Histogram::operator/=(const Histogram& other) {
  checkSize(other, "/=");
  for (int i = 0; i < size(); ++i)
    if (other.bins_[i] > 1e-10) bins_[i] /= other.bins_[i];
  return *this;
}

Histogram& Histogram::operator*=(double x) {
  for (double& b : bins_) b *= x;
  return *this;
}

Histogram& Histogram::operator/=(double x) { return *this *= 1.0 / x; }

int Histogram::sample() const {
  if (bins_.empty())
    throw HistogramOperationError("Histogram: cannot sample a histogram of 0 bins");
  // Written as a negation so that a NaN sum takes the uniform draw as well.
  if (!(sum() > 0.0)) return randomInt(size());
  return sampleAt(randomUnit());
}

int Histogram::sampleAt(double u) const {
  const int n = size();
  if (n == 0) throw HistogramOperationError("Histogram: cannot sample a histogram of 0 bins");
  const double s = sum();
  // Without positive mass the accumulation below would never pass u.
  if (!(s > 0.0)) return std::clamp(static_cast<int>(u * n), 0, n - 1);
  // Normalised by any positive sum: a sum below 1e-9 would otherwise take ~u/sum rounds.
  const double scale = 1.0 / s;
  // The last bin comes first, then 0, 1, ...; a sum that rounds just below u continues round.
  double acc = bins_[n - 1] * scale;
  // Bins 1, 1, 2 scale to 0.25, 0.25, 0.5: u below 0.5 gives bin 2, u = 0.6 gives bin 0 and u =
  // 0.8 gives bin 1.
  if (acc > u) return n - 1;
  for (int k = 0; k < 4 * n + 4; ++k) {
    acc += bins_[k % n] * scale;
    if (acc > u) return std::min(k, n - 1);
  }
  return n - 1;  // u at (or above) the whole mass
}

Histogram& Histogram::epsilonMix(double eps, int i) {
  const int n = size();
  if (n == 0 || i < 0 || i >= n) return *this;
  // With eps 0.1 and 4 bins: 0.025 everywhere, then 0.925 in bin i, which sums to 1.
  fill(eps / n);
  bins_[i] = 1.0 - eps + eps / n;
  return *this;
}

Histogram& Histogram::softmax(double tau) {
  normalize();
  if (bins_.empty()) return *this;
  if (tau == 0.0) {
    const double top = max();
    for (double& b : bins_) b = b == top ? 1.0 : 0.0;
  } else {
    // Shift by the largest exponent only when exp would overflow: the shift cancels in the
    // normalisation but would otherwise change which bins reach the 1e-12 floor.
    double shift = 0.0;
    for (double b : bins_) shift = std::max(shift, b / tau);
    // exp overflows a double a little above 709. After the shift the largest exponent is 0.
    if (shift < 700.0) shift = 0.0;
    for (double& b : bins_) b = std::max(std::exp(b / tau - shift), 1e-12);
  }
  // total_ now holds the sum of the exponentials, or the number of top bins when tau is 0, not the
  // sum that normalize() found above.
  total_ = sum();
  if (total_ > 1e-9)
    for (double& b : bins_) b /= total_;
  return *this;
}

Histogram Histogram::gradient() const {
  const int n = size();
  Histogram g(n);
  if (n < 2) return g;
  for (int i = 1; i < n - 1; ++i) g.bins_[i] = (bins_[i + 1] - bins_[i - 1]) / 2.0;
  g.bins_[0] = bins_[1] - bins_[0];
  g.bins_[n - 1] = bins_[n - 1] - bins_[n - 2];
  return g;
}

Histogram& Histogram::fillGaps() {
  const int n = size();
  int i = 0;
  while (i < n - 1) {
    int j = i;
    while (j < n && bins_[j] > 1e-12) ++j;
    if (j >= n) break;
    // The filled bin before the gap, or 0 when the gap starts at bin 0.
    const double c = j == 0 ? 0.0 : bins_[j - 1];
    i = j;
    while (i < n - 1 && bins_[i] < 1e-12) ++i;
    const double a = bins_[i];
    // Bins 2, 0, 0, 8: j = 1, i = 3, f = (8 - 2) / 3 = 2, so the gap becomes 4 and 6. A gap that
    // reaches the end runs towards the last bin's own value, which is kept.
    const double f = (a - c) / (i - j + 1);
    for (int k = j; k < i; ++k) bins_[k] = a - f * (i - k);
    // A bin of exactly 1e-12 is neither empty nor filled: step past it so the scan advances.
    if (i == j) ++i;
  }
  return *this;
}

Histogram Histogram::smooth(double sigma) const {
  const int r = static_cast<int>(3.0 * sigma + 0.5);
  std::vector<double> kernel(2 * r + 1);
  double total = 0.0;
  for (int m = -r; m <= r; ++m) {
    kernel[m + r] = std::exp(-double(m) * m / (2.0 * sigma * sigma));
    total += kernel[m + r];
  }
  if (total > 1e-9)
    for (double& k : kernel) k /= total;
  Histogram out(*this);
  // Reads bins_ and writes out, so smoothed bins do not feed into their neighbours. With 2r bins
  // or fewer the loop does not run and the copy is returned as it is.
  for (int k = r; k < size() - r; ++k) {
    double s = 0.0;
    for (int m = -r; m <= r; ++m) s += kernel[m + r] * bins_[k + m];
    out.bins_[k] = s;
  }
  return out;
}

void Histogram::write(std::ostream& os) const {
  for (double b : bins_) os << b << ' ';
}

void Histogram::read(std::istream& is) {
  // write() does not store the count, so the receiver must already have the right number of bins.
  for (double& b : bins_) is >> b;
}

std::ostream& operator<<(std::ostream& os, const Histogram& h) {
  h.write(os);
  return os;
}

}  // namespace lintra
