// Filters of array.h: correlation, Gaussian smoothing, gradient, summed-area table, rainbow map.
#include <algorithm>
#include <cmath>
#include <string>

#include "numeric/array.h"
#include "numeric/image_convert.h"

namespace lintra {
namespace {

[[noreturn]] void rejectRank(const char* operation, const Array<double>& a) {
  throw ArrayOperationError(std::string(operation) +
                            ": only 1-D and 2-D arrays are supported, not " +
                            shapeText(a.dimensions()));
}

void require2D(const char* operation, const std::vector<int>& dimensions) {
  if (dimensions.size() != 2) {
    throw ArrayOperationError(std::string(operation) + ": needs a 2-D array, not " +
                              shapeText(dimensions));
  }
}

// Hot loops get an AVX2 clone chosen at load time; the baseline build only has SSE2.
// Not under ThreadSanitizer: the clones' resolvers run during relocation, before its runtime
// is up, and crash every binary at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define LINTRA_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LINTRA_VECTOR_CLONES
#endif

// dst[i] (+)= w * src[i] for begin <= i < end; overwrites unless `accumulate`.
LINTRA_VECTOR_CLONES void scaleAdd(double* __restrict dst,
                                   const double* __restrict src,
                                   double w,
                                   int begin,
                                   int end,
                                   bool accumulate) {
  if (accumulate) {
    for (int i = begin; i < end; ++i) dst[i] += w * src[i];
  } else {
    for (int i = begin; i < end; ++i) dst[i] = w * src[i];
  }
}

// out[i] (+)= sum_u kernel[u] * in[i + u - h] for h <= i < n - h, over `n` contiguous values.
void correlateLine(
    const double* in, double* out, int n, const double* kernel, int taps, bool accumulate) {
  const int h = taps / 2;
  for (int u = 0; u < taps; ++u)
    scaleAdd(out, in + u - h, kernel[u], h, n - h, accumulate || u > 0);
}

// Zeroes what the correlation does not write: the h0 first and last rows and the h1 first and
// last columns of the others.
void zeroBorder(Array<double>& out, int h0, int h1) {
  const int d0 = out.dimension(0);
  const int d1 = out.dimension(1);
  double* p = out.data();
  for (int x = 0; x < d0; ++x) {
    double* row = p + x * d1;
    if (x < h0 || x >= d0 - h0) {
      std::fill(row, row + d1, 0.0);
    } else {
      std::fill(row, row + std::min(h1, d1), 0.0);
      std::fill(row + std::max(d1 - h1, 0), row + d1, 0.0);
    }
  }
}

// Gives `out` the shape of `a`, keeping its storage when the shape already matches.
void prepareOutput(const Array<double>& a, Array<double>& out) {
  if (!out.sameShape(a)) out.resize(a.dimensions());
}

// Kernel k0 x k1 equal to the outer product col * row (within rounding): the 2-D correlation
// then splits into two 1-D passes. False for a kernel of higher rank.
bool splitRankOne(const Array<double>& kernel, std::vector<double>& col, std::vector<double>& row) {
  const int k0 = kernel.dimension(0);
  const int k1 = kernel.dimension(1);
  const double* k = kernel.data();
  int pivot = 0;
  for (int i = 1; i < kernel.size(); ++i)
    if (std::fabs(k[i]) > std::fabs(k[pivot])) pivot = i;
  const double scale = std::fabs(k[pivot]);
  if (!(scale > 0.0) || !std::isfinite(scale)) return false;
  const int p = pivot / k1;
  const int q = pivot % k1;
  col.assign(k0, 0.0);
  row.assign(k1, 0.0);
  for (int a = 0; a < k0; ++a) col[a] = k[a * k1 + q];
  for (int b = 0; b < k1; ++b) row[b] = k[p * k1 + b] / k[pivot];
  for (int a = 0; a < k0; ++a)
    for (int b = 0; b < k1; ++b)
      if (std::fabs(k[a * k1 + b] - col[a] * row[b]) > 1e-12 * scale) return false;
  return true;
}

// Separable 2-D correlation: rows (contiguous dimension 1) with `row`, then dimension 0 with `col`.
void correlateSeparable(const Array<double>& a,
                        const std::vector<double>& col,
                        const std::vector<double>& row,
                        Array<double>& out) {
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int k0 = static_cast<int>(col.size());
  const int h0 = k0 / 2;
  const int h1 = static_cast<int>(row.size()) / 2;
  prepareOutput(a, out);
  zeroBorder(out, h0, h1);
  if (d0 < 2 * h0 + 1 || d1 < 2 * h1 + 1) return;
  // Row pass into a per-thread scratch that keeps its pages between calls; only its columns
  // h1 .. d1 - h1 are written and read.
  thread_local std::vector<double> scratch;
  if (scratch.size() < static_cast<size_t>(a.size())) scratch.resize(a.size());
  double* tmp = scratch.data();
  for (int x = 0; x < d0; ++x)
    correlateLine(
        a.data() + x * d1, tmp + x * d1, d1, row.data(), static_cast<int>(row.size()), false);
  for (int x = h0; x < d0 - h0; ++x) {
    double* dst = out.data() + x * d1;
    for (int u = 0; u < k0; ++u) scaleAdd(dst, tmp + (x + u - h0) * d1, col[u], h1, d1 - h1, u > 0);
  }
}

void correlateDirect(const Array<double>& a, const Array<double>& kernel, Array<double>& out) {
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int k0 = kernel.dimension(0);
  const int k1 = kernel.dimension(1);
  const int h0 = k0 / 2;
  prepareOutput(a, out);
  zeroBorder(out, h0, k1 / 2);
  for (int x = h0; x < d0 - h0; ++x)
    for (int u = 0; u < k0; ++u)
      correlateLine(
          a.data() + (x + u - h0) * d1, out.data() + x * d1, d1, kernel.data() + u * k1, k1, u > 0);
}

std::vector<double> gaussianTaps(double sigma) {
  const int r = static_cast<int>(3.0 * sigma + 0.5);
  std::vector<double> taps(2 * r + 1);
  double total = 0.0;
  for (int i = 0; i <= 2 * r; ++i) {
    taps[i] = std::exp(-double(i - r) * double(i - r) / (2.0 * sigma * sigma));
    total += taps[i];
  }
  for (double& t : taps) t /= total;
  return taps;
}

template <typename T>
Array<double> rainbowOf(const Array<T>& a) {
  require2D("rainbow", a.dimensions());
  const double mn = a.min();
  const double range = a.max() - mn;
  Array<double> out(a.dimension(0), a.dimension(1), 3);
  double* dst = out.data();
  for (int i = 0; i < a.size(); ++i, dst += 3) {
    // A constant array has no range: every element gets the colour of the minimum (blue).
    const double t = range > 0.0 ? 1.0 - (a.value(i) - mn) / range : 1.0;
    const auto rgb = rainbowRgb(t);
    for (int c = 0; c < 3; ++c) dst[c] = rgb[c];
  }
  return out;
}

}  // namespace

void convolve(const Array<double>& a, const Array<double>& kernel, Array<double>& out) {
  if (&out == &a) {
    out = convolve(a, kernel);
    return;
  }
  if (a.numDimensions() > 2) rejectRank("convolve", a);
  if (a.numDimensions() == 0) {
    out = Array<double>();
    return;
  }
  if (kernel.numDimensions() != a.numDimensions()) {
    throw ArrayOperationError("convolve: a " + shapeText(kernel.dimensions()) + " kernel on a " +
                              shapeText(a.dimensions()) +
                              " array: the numbers of dimensions differ");
  }
  for (int d : kernel.dimensions()) {
    // A centred window needs an odd size.
    if (d % 2 == 0) {
      throw ArrayOperationError("convolve: the kernel " + shapeText(kernel.dimensions()) +
                                " has an even size");
    }
  }
  if (a.numDimensions() == 1) {
    prepareOutput(a, out);
    out.fill(0.0);
    correlateLine(a.data(), out.data(), a.size(), kernel.data(), kernel.size(), true);
    return;
  }
  std::vector<double> col, row;
  if (splitRankOne(kernel, col, row))
    correlateSeparable(a, col, row, out);
  else
    correlateDirect(a, kernel, out);
}

Array<double> convolve(const Array<double>& a, const Array<double>& kernel) {
  Array<double> out;
  convolve(a, kernel, out);
  return out;
}

void gaussianSmooth(const Array<double>& a, double sigma, Array<double>& out) {
  if (&out == &a) {
    out = gaussianSmooth(a, sigma);
    return;
  }
  if (a.numDimensions() > 2) rejectRank("gaussianSmooth", a);
  if (a.numDimensions() == 0) {
    out = Array<double>();
    return;
  }
  const std::vector<double> taps = gaussianTaps(sigma);
  if (a.numDimensions() == 1) {
    prepareOutput(a, out);
    out.fill(0.0);
    correlateLine(a.data(), out.data(), a.size(), taps.data(), static_cast<int>(taps.size()), true);
    return;
  }
  correlateSeparable(a, taps, taps, out);
}

Array<double> gaussianSmooth(const Array<double>& a, double sigma) {
  Array<double> out;
  gaussianSmooth(a, sigma, out);
  return out;
}

Array<double> gradient(const Array<double>& a) {
  require2D("gradient", a.dimensions());
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  Array<double> out(d0, d1, 2);
  const double* in = a.data();
  for (int x = 1; x < d0 - 1; ++x) {
    for (int y = 1; y < d1 - 1; ++y) {
      double* g = out.data() + (x * d1 + y) * 2;
      g[0] = -0.5 * in[(x - 1) * d1 + y] + 0.5 * in[(x + 1) * d1 + y];
      g[1] = -0.5 * in[x * d1 + y - 1] + 0.5 * in[x * d1 + y + 1];
    }
  }
  return out;
}

Array<double> integralImage(const Array<double>& a) {
  require2D("integralImage", a.dimensions());
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int w = d1 + 1;
  Array<double> out(d0 + 1, w);
  for (int i = 0; i < d0; ++i) {
    const double* src = a.data() + i * d1;
    const double* above = out.data() + i * w;
    double* dst = out.data() + (i + 1) * w;
    double run = 0.0;
    for (int j = 0; j < d1; ++j) {
      run += src[j];
      dst[j + 1] = above[j + 1] + run;
    }
  }
  return out;
}

Array<double> rainbow(const Array<double>& a) { return rainbowOf(a); }
Array<double> rainbow(const Array<int>& a) { return rainbowOf(a); }

}  // namespace lintra
