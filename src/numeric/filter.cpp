// Filters of array.h: correlation, Gaussian smoothing, gradient, summed-area table, rainbow map.
#include <algorithm>
#include <cmath>
#include <cstring>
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

// Hot loops get AVX-512 and AVX2 clones chosen at load time; the baseline build only has SSE2.
// The file is compiled without contraction into fused multiply-adds (CMakeLists.txt), so every
// clone gives the bits of the baseline. Not under ThreadSanitizer: the clones' resolvers run during
// relocation, before its runtime is up, and crash every binary at start.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define LINTRA_VECTOR_CLONES __attribute__((target_clones("avx512f", "avx2", "default")))
#else
#define LINTRA_VECTOR_CLONES
#endif

// Four doubles: one AVX register, two SSE2 ones. Eight of them per step keep enough independent
// sums in flight to hide the latency of the additions. Wider vectors gain nothing here and GCC
// lowers them poorly where the clone's target lacks them. Loaded and stored with memcpy, which
// compiles to unaligned moves (a cast pointer could be assumed aligned, and a helper returning
// a vector would change its ABI between clones).
using Pack = double __attribute__((vector_size(32)));
constexpr int kLanes = 4;
constexpr int kPacks = 8;
constexpr int kBlock = kPacks * kLanes;

// out[i] = sum_t w[t] * src[t][i + shift[t]] for begin <= i < end, the terms added in the order
// of t (the order of one multiply-add pass per term, bit for bit). `out` overlaps no source.
LINTRA_VECTOR_CLONES void weightedSum(double* __restrict out,
                                      const double* const* src,
                                      const int* shift,
                                      const double* w,
                                      int terms,
                                      int begin,
                                      int end) {
  int i = begin;
  for (; i + kBlock <= end; i += kBlock) {
    Pack a[kPacks];
    Pack v;
    const double* s = src[0] + shift[0] + i;
    for (int p = 0; p < kPacks; ++p) {
      std::memcpy(&v, s + p * kLanes, sizeof v);
      a[p] = w[0] * v;
    }
    for (int t = 1; t < terms; ++t) {
      s = src[t] + shift[t] + i;
      const double wt = w[t];
      for (int p = 0; p < kPacks; ++p) {
        std::memcpy(&v, s + p * kLanes, sizeof v);
        a[p] += wt * v;
      }
    }
    for (int p = 0; p < kPacks; ++p) {
      v = a[p];
      std::memcpy(out + i + p * kLanes, &v, sizeof v);
    }
  }
  for (; i + kLanes <= end; i += kLanes) {
    Pack v;
    std::memcpy(&v, src[0] + shift[0] + i, sizeof v);
    Pack a = w[0] * v;
    for (int t = 1; t < terms; ++t) {
      std::memcpy(&v, src[t] + shift[t] + i, sizeof v);
      a += w[t] * v;
    }
    std::memcpy(out + i, &a, sizeof a);
  }
  for (; i < end; ++i) {
    double a = w[0] * src[0][shift[0] + i];
    for (int t = 1; t < terms; ++t) a += w[t] * src[t][shift[t] + i];
    out[i] = a;
  }
}

// Gives `out` the shape of `a`, keeping its storage when the shape already matches; new storage
// is not zeroed, every element being written next.
void prepareOutput(const Array<double>& a, Array<double>& out) {
  if (!out.sameShape(a)) out.resizeForOverwrite(a.dimensions());
}

// out[i] = sum_u kernel[u] * in[i + u - h] for h <= i < n - h, 0 nearer the ends.
void correlateLine(const double* in, double* out, int n, const double* kernel, int taps) {
  const int h = taps / 2;
  const int inner = std::min(h, n);
  std::fill(out, out + inner, 0.0);
  std::fill(out + std::max(n - h, inner), out + n, 0.0);
  if (n <= 2 * h) return;
  const std::vector<const double*> src(taps, in);
  std::vector<int> shift(taps);
  for (int u = 0; u < taps; ++u) shift[u] = u - h;
  weightedSum(out, src.data(), shift.data(), kernel, taps, h, n - h);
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

// Columns of dimension 1 filtered together: a strip's ring of row-pass results stays in the
// core's cache (17 taps: 17 x 1024 doubles, 136 kB).
constexpr int kStripColumns = 1024;

// Separable 2-D correlation: rows (contiguous dimension 1) with `row`, then dimension 0 with
// `col`. Strip by strip of columns, each row pass result goes into a ring of the k0 latest rows
// and every output row is written once, from the ring, as soon as its k0 rows are in.
void correlateSeparable(const Array<double>& a,
                        const std::vector<double>& col,
                        const std::vector<double>& row,
                        Array<double>& out) {
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int k0 = static_cast<int>(col.size());
  const int k1 = static_cast<int>(row.size());
  const int h0 = k0 / 2;
  const int h1 = k1 / 2;
  prepareOutput(a, out);
  zeroBorder(out, h0, h1);
  if (d0 < 2 * h0 + 1 || d1 < 2 * h1 + 1) return;
  thread_local std::vector<double> ring;
  const int width = std::min(kStripColumns, d1 - 2 * h1);
  if (ring.size() < static_cast<size_t>(k0) * width) ring.resize(static_cast<size_t>(k0) * width);
  const double* in = a.data();
  std::vector<const double*> src(std::max(k0, k1));
  std::vector<int> shift(std::max(k0, k1), 0);
  std::vector<int> no_shift(k0, 0);
  for (int y0 = h1; y0 < d1 - h1; y0 += width) {
    const int n = std::min(width, d1 - h1 - y0);
    // Ring slot of row-pass row x; its column c holds output column y0 + c.
    auto slot = [&](int x) { return ring.data() + static_cast<size_t>(x % k0) * width; };
    auto rowPass = [&](int x) {
      for (int v = 0; v < k1; ++v) {
        src[v] = in + static_cast<size_t>(x) * d1 + y0 + v - h1;
        shift[v] = 0;
      }
      weightedSum(slot(x), src.data(), shift.data(), row.data(), k1, 0, n);
    };
    for (int x = 0; x < k0 - 1; ++x) rowPass(x);
    for (int x = h0; x < d0 - h0; ++x) {
      rowPass(x + h0);
      for (int u = 0; u < k0; ++u) src[u] = slot(x - h0 + u);
      weightedSum(out.data() + static_cast<size_t>(x) * d1 + y0,
                  src.data(),
                  no_shift.data(),
                  col.data(),
                  k0,
                  0,
                  n);
    }
  }
}

// General 2-D correlation, one output row at a time from the k0 input rows it reads; the terms
// are added kernel row by kernel row, as k0 x k1 single-tap passes would.
void correlateDirect(const Array<double>& a, const Array<double>& kernel, Array<double>& out) {
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int k0 = kernel.dimension(0);
  const int k1 = kernel.dimension(1);
  const int h0 = k0 / 2;
  const int h1 = k1 / 2;
  prepareOutput(a, out);
  zeroBorder(out, h0, h1);
  if (d0 < 2 * h0 + 1 || d1 < 2 * h1 + 1) return;
  std::vector<const double*> src(kernel.size());
  std::vector<int> shift(kernel.size());
  for (int u = 0; u < k0; ++u)
    for (int v = 0; v < k1; ++v) shift[u * k1 + v] = v - h1;
  for (int x = h0; x < d0 - h0; ++x) {
    for (int u = 0; u < k0; ++u)
      for (int v = 0; v < k1; ++v)
        src[u * k1 + v] = a.data() + static_cast<size_t>(x + u - h0) * d1;
    weightedSum(out.data() + static_cast<size_t>(x) * d1,
                src.data(),
                shift.data(),
                kernel.data(),
                kernel.size(),
                h1,
                d1 - h1);
  }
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

// Rows i of the table below its zero row and column: out(i + 1, j + 1) = out(i, j + 1) + the
// running sum of row i of `in`. The running sums are serial; four rows at a time keep four
// independent chains in flight, each element computed as the row-by-row loop computes it.
void summedRows(const double* in, double* out, int d0, int d1) {
  const int w = d1 + 1;
  int i = 0;
  for (; i + 4 <= d0; i += 4) {
    const double* s0 = in + static_cast<size_t>(i) * d1;
    const double* s1 = s0 + d1;
    const double* s2 = s1 + d1;
    const double* s3 = s2 + d1;
    const double* above = out + static_cast<size_t>(i) * w + 1;
    double* t0 = out + static_cast<size_t>(i + 1) * w + 1;
    double* t1 = t0 + w;
    double* t2 = t1 + w;
    double* t3 = t2 + w;
    double r0 = 0.0, r1 = 0.0, r2 = 0.0, r3 = 0.0;
    for (int j = 0; j < d1; ++j) {
      r0 += s0[j];
      r1 += s1[j];
      r2 += s2[j];
      r3 += s3[j];
      const double v0 = above[j] + r0;
      const double v1 = v0 + r1;
      const double v2 = v1 + r2;
      t0[j] = v0;
      t1[j] = v1;
      t2[j] = v2;
      t3[j] = v2 + r3;
    }
  }
  for (; i < d0; ++i) {
    const double* s = in + static_cast<size_t>(i) * d1;
    const double* above = out + static_cast<size_t>(i) * w + 1;
    double* t = out + static_cast<size_t>(i + 1) * w + 1;
    double r = 0.0;
    for (int j = 0; j < d1; ++j) {
      r += s[j];
      t[j] = above[j] + r;
    }
  }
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
    correlateLine(a.data(), out.data(), a.size(), kernel.data(), kernel.size());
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
    correlateLine(a.data(), out.data(), a.size(), taps.data(), static_cast<int>(taps.size()));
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
  Array<double> out;
  out.resizeForOverwrite({d0, d1, 2});
  const double* in = a.data();
  double* p = out.data();
  // Central differences inside, 0 on the one-element border where a neighbour is missing.
  for (int x = 0; x < d0; ++x) {
    double* row = p + x * d1 * 2;
    if (x == 0 || x == d0 - 1) {
      std::fill(row, row + d1 * 2, 0.0);
      continue;
    }
    row[0] = row[1] = 0.0;
    const double* above = in + (x - 1) * d1;
    const double* here = in + x * d1;
    const double* below = in + (x + 1) * d1;
    for (int y = 1; y < d1 - 1; ++y) {
      row[y * 2] = -0.5 * above[y] + 0.5 * below[y];
      row[y * 2 + 1] = -0.5 * here[y - 1] + 0.5 * here[y + 1];
    }
    if (d1 > 1) row[(d1 - 1) * 2] = row[(d1 - 1) * 2 + 1] = 0.0;
  }
  return out;
}

Array<double> integralImage(const Array<double>& a) {
  require2D("integralImage", a.dimensions());
  const int d0 = a.dimension(0);
  const int d1 = a.dimension(1);
  const int w = d1 + 1;
  Array<double> out;
  out.resizeForOverwrite({d0 + 1, w});
  std::fill(out.data(), out.data() + w, 0.0);
  for (int i = 0; i < d0; ++i) out[(i + 1) * w] = 0.0;
  summedRows(a.data(), out.data(), d0, d1);
  return out;
}

Array<double> rainbow(const Array<double>& a) { return rainbowOf(a); }
Array<double> rainbow(const Array<int>& a) { return rainbowOf(a); }

}  // namespace lintra
