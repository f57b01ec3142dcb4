/*
 * Checks dense arrays and the code built on them: reductions, linear algebra, filters, the rainbow
 * map, text and image files, and conversion to OpenCV and Qt images. The filter tests compare
 * against references written straight from the definition, some within a tolerance and some
 * exactly, which also fixes the order in which terms are added. Reused outputs are pre-filled with
 * 99 or NaN, so an element left unwritten shows. For images the first index is the column and the
 * second the row, so shapes look transposed next to cv::Mat.
 */
#include "numeric/array.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

// Steps of 0.5 from -3 are exact in binary, so tests may compare elements with ==.
Array<double> iota2d(int d0, int d1) {
  Array<double> a(d0, d1);
  for (int i = 0; i < a.size(); ++i) a[i] = i * 0.5 - 3.0;
  return a;
}

// Reference 2-D correlation written straight from the definition.
Array<double> naiveCorrelate(const Array<double>& a, const Array<double>& k) {
  // Half widths of an odd kernel. Cells closer to an edge than these are skipped and keep the
  // constructor's 0; an array smaller than the kernel comes out all 0.
  const int h0 = k.dimension(0) / 2, h1 = k.dimension(1) / 2;
  Array<double> out(a.dimension(0), a.dimension(1));
  for (int x = h0; x < a.dimension(0) - h0; ++x)
    for (int y = h1; y < a.dimension(1) - h1; ++y) {
      double s = 0;
      // k(0, 0) meets the neighbour with the lowest indices: the kernel is not mirrored, which
      // makes this a correlation.
      for (int u = -h0; u <= h0; ++u)
        for (int v = -h1; v <= h1; ++v) s += k(u + h0, v + h1) * a(x + u, y + v);
      out(x, y) = s;
    }
  return out;
}

// All callers share one directory, so two tests that use the same name would meet in the same
// file.
std::string tempPath(const std::string& name) {
  // Kept until the process ends: callers hold only the path.
  static const test::ScratchDir dir("numeric");
  return dir.file(name);
}

TEST(Array, ShapeLayoutAndZeroFill) {
  Array<double> a(2, 3, 4);
  EXPECT_EQ(a.size(), 24);
  EXPECT_EQ(a.dimensions(), (std::vector<int>{2, 3, 4}));
  EXPECT_EQ(a.sum(), 0.0);
  a(1, 2, 3) = 5.0;
  // The last index varies fastest: (1 * 3 + 2) * 4 + 3 = 23, the last of 24 elements.
  EXPECT_EQ(a[(1 * 3 + 2) * 4 + 3], 5.0);
  Array<double> b(std::vector<int>{2, 2, 2, 2});
  b(1, 0, 1, 1) = 1.0;
  EXPECT_EQ(b[((1 * 2 + 0) * 2 + 1) * 2 + 1], 1.0);
  Array<bool> m(std::vector<int>{3, 2});
  EXPECT_EQ(m.size(), 6);
  for (bool v : m) EXPECT_FALSE(v);
  // Seen as a feature vector, the array is addressed by its flat index, whatever its dimensions.
  const IFeatureVector& fv = a;
  EXPECT_EQ(fv.value((1 * 3 + 2) * 4 + 3), 5.0);
  EXPECT_EQ(fv.size(), 24);
}

// Storage left unset for a caller that writes every element; the shape rules are resize's.
TEST(Array, ResizeForOverwriteTakesTheShape) {
  Array<double> a(2, 2);
  a.resizeForOverwrite({3, 5});
  EXPECT_EQ(a.dimensions(), (std::vector<int>{3, 5}));
  ASSERT_EQ(a.size(), 15);
  for (int i = 0; i < a.size(); ++i) a[i] = i;
  EXPECT_EQ(a(2, 4), 14.0);
  a.resizeForOverwrite({0, 4});
  EXPECT_TRUE(a.empty());
  EXPECT_THROW(a.resizeForOverwrite({2, -1}), ArrayOperationError);
}

TEST(Array, EmptyArrayReductions) {
  const Array<double> e;
  EXPECT_EQ(e.size(), 0);
  EXPECT_EQ(e.sum(), 0.0);
  // The scan's starting limits come back when there is nothing to scan. argmax gives 0, which is
  // no valid index here, so callers have to check the size first.
  EXPECT_EQ(e.min(), DBL_MAX);
  EXPECT_EQ(e.max(), -DBL_MAX);
  EXPECT_EQ(e.argmax(), 0);
}

TEST(Array, CopyIsDeepAndMoveEmptiesSource) {
  Array<double> a = iota2d(2, 2);
  Array<double> b = a;
  b[0] = 100.0;
  EXPECT_EQ(a[0], -3.0);
  a = b;
  EXPECT_EQ(a[0], 100.0);
  Array<double> c = std::move(a);
  EXPECT_EQ(c[0], 100.0);
  // A promise beyond the standard library's usual one: the moved-from array is empty, with no
  // dimensions left, rather than merely valid.
  EXPECT_EQ(a.size(), 0);
  EXPECT_TRUE(a.dimensions().empty());
}

TEST(Array, ElementConversions) {
  Array<bool> m(3);
  m[1] = true;
  const Array<double> d(m);
  EXPECT_EQ(d.sum(), 1.0);
  EXPECT_EQ(d[1], 1.0);
  Array<int> labels(2, 2);
  labels.fill(7);
  Array<unsigned int> u;
  // Assignment between element types takes over the shape as well; u starts empty.
  u = labels;
  EXPECT_EQ(u.dimensions(), labels.dimensions());
  EXPECT_EQ(u[3], 7u);
}

TEST(Array, ArithmeticAndReductions) {
  Array<double> a(4);
  const double v[] = {3, 7, 7, 1};
  for (int i = 0; i < 4; ++i) a[i] = v[i];
  // 7 occurs at 1 and 2; the first one wins.
  EXPECT_EQ(a.argmax(), 1);
  EXPECT_EQ(a.min(), 1.0);
  EXPECT_EQ(a.max(), 7.0);
  EXPECT_EQ(a.sum(), 18.0);
  EXPECT_EQ((-a).normL1(), 18.0);
  EXPECT_DOUBLE_EQ(a.normL2(), std::sqrt(9.0 + 49 + 49 + 1));
  // The mean is 4.5 and the squares are divided by n = 4, not n - 1.
  EXPECT_DOUBLE_EQ(a.standardDeviation(), std::sqrt((2.25 + 6.25 + 6.25 + 12.25) / 4));
  EXPECT_EQ(a.dot(a), 108.0);
  const Array<double> b = a * 2.0 + 1.0;
  EXPECT_EQ(b[3], 3.0);
  EXPECT_EQ((b - a)[1], 8.0);
  EXPECT_EQ((b / a)[3], 3.0);
  EXPECT_EQ((a * a)[2], 49.0);
  EXPECT_EQ(a.clampBelow(5.0).sum(), 5 + 7 + 7 + 5);
  EXPECT_NEAR(a.log()[1], std::log(7.0), 1e-15);
  const Array<bool> mask = a.equalMask(7.0);
  EXPECT_EQ(Array<double>(mask).sum(), 2.0);
  // Compound operators return the array itself, so the chain changes c: 7 * 2 / 4 = 3.5.
  Array<double> c = a;
  (c *= 2.0) /= 4.0;
  EXPECT_EQ(c[1], 3.5);
}

TEST(Array, ShapeMismatchThrowsAndLeavesReceiverUnchanged) {
  Array<double> a = iota2d(2, 3);
  const Array<double> before = a;
  // Six elements like a, so it takes a check of the dimensions to refuse it; a size check would
  // let it through.
  const Array<double> b(3, 2);
  EXPECT_THROW(a += b, ArrayOperationError);
  EXPECT_THROW(a.dot(b), ArrayOperationError);
  // A shape mismatch is an error and not an answer of false.
  EXPECT_THROW(a.approxEquals(Array<double>(6)), ArrayOperationError);
  EXPECT_THROW(a * b, ArrayOperationError);
  EXPECT_TRUE(a.approxEquals(before));
}

TEST(Array, ApproximateEqualityThreshold) {
  const Array<double> a = iota2d(3, 3);
  Array<double> b = a;
  b[4] += 1e-10;
  EXPECT_TRUE(a.approxEquals(b));
  // Adds to the earlier step, so the difference is now 1.01e-8 and over the threshold.
  b[4] += 1e-8;
  EXPECT_FALSE(a.approxEquals(b));
}

TEST(Array, ChannelSlice) {
  Array<double> img(2, 3, 3);
  for (int i = 0; i < img.size(); ++i) img[i] = i;
  const Array<double> green = img.channel(1);
  EXPECT_EQ(green.dimensions(), (std::vector<int>{2, 3}));
  // Flat index (1 * 3 + 2) * 3 + 1 = 16; channels are interleaved, so a slice takes every third
  // element.
  EXPECT_EQ(green(1, 2), img(1, 2, 1));
  EXPECT_THROW(img.channel(3), ArrayOperationError);
  EXPECT_THROW(green.channel(0), ArrayOperationError);
}

TEST(ArrayLinearAlgebra, DeterminantInverseProduct) {
  const double m[] = {2, 0, 1, 1, 3, 2, 1, 1, 2};
  const Array<double> a(3, 3, m);
  // Along the first row: 2 * (3 * 2 - 2 * 1) + 1 * (1 * 1 - 3 * 1) = 8 - 2.
  EXPECT_DOUBLE_EQ(determinant(a), 6.0);
  Array<double> id(3, 3);
  for (int i = 0; i < 3; ++i) id(i, i) = 1.0;
  EXPECT_TRUE(inverse(id).approxEquals(id));
  EXPECT_TRUE(matrixProduct(a, inverse(a)).approxEquals(id));
  EXPECT_TRUE(matrixProduct(inverse(a), a).approxEquals(id));
  EXPECT_THROW(inverse(Array<double>(2, 2)), ArrayOperationError);
  EXPECT_THROW(determinant(Array<double>(3, 3, 1)), ArrayOperationError);

  const double r[] = {1, 2, 3, 4, 5, 6};
  const Array<double> p = matrixProduct(Array<double>(2, 3, r), Array<double>(3, 2, r));
  EXPECT_EQ(p.dimensions(), (std::vector<int>{2, 2}));
  EXPECT_EQ(p(0, 0), 1 * 1 + 2 * 3 + 3 * 5);
  EXPECT_EQ(p(1, 1), 4 * 2 + 5 * 4 + 6 * 6);
  EXPECT_THROW(matrixProduct(Array<double>(2, 3), Array<double>(2, 3)), ArrayOperationError);
  EXPECT_THROW(matrixProduct(Array<double>(2), Array<double>(2, 2)), ArrayOperationError);

  Array<double> u(2), v(3);
  u[0] = 1, u[1] = 2, v[0] = 3, v[1] = 4, v[2] = 5;
  // Two vectors give the outer product, so their lengths may differ; a vector with a matrix was
  // refused above.
  const Array<double> outer = matrixProduct(u, v);
  EXPECT_EQ(outer.dimensions(), (std::vector<int>{2, 3}));
  EXPECT_EQ(outer(1, 2), 10.0);
}

TEST(ArrayFilter, OneDimensionalCorrelationLeavesBorderZero) {
  Array<double> a(5), k(3);
  for (int i = 0; i < 5; ++i) a[i] = i + 1;
  k[0] = 1, k[1] = 10, k[2] = 100;  // not mirrored: out[i] = in[i-1] + 10 in[i] + 100 in[i+1]
  const Array<double> out = convolve(a, k);
  // A mirrored kernel would give 100 + 20 + 3 = 123 in second place instead of 321.
  const double expected[] = {0, 1 + 20 + 300, 2 + 30 + 400, 3 + 40 + 500, 0};
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], expected[i]) << i;
}

TEST(ArrayFilter, TwoDimensionalMatchesDefinitionForGeneralAndSeparableKernels) {
  Array<double> a(9, 11);
  for (int i = 0; i < a.size(); ++i) a[i] = std::sin(i * 0.37) * 10;
  Array<double> general(3, 5);
  for (int i = 0; i < general.size(); ++i) general[i] = (i * 7 % 5) - 2.0;
  // A product of a column and a row, which a filter may run as two one-dimensional passes instead
  // of one with 15 taps.
  Array<double> separable(5, 3);
  const double col[] = {1, -2, 3, 0.5, 4}, row[] = {2, 1, -1};
  for (int u = 0; u < 5; ++u)
    for (int v = 0; v < 3; ++v) separable(u, v) = col[u] * row[v];
  for (const Array<double>* k : {&general, &separable}) {
    const Array<double> got = convolve(a, *k);
    const Array<double> want = naiveCorrelate(a, *k);
    EXPECT_LT((got - want).normL2(), 1e-10 * want.normL2());
    EXPECT_EQ(got(0, 5), 0.0);
    EXPECT_EQ(got(4, 0), 0.0);
    // The last cell where the kernel still fits, (7, 8) for the 3 x 5 one: the zero border must be
    // no wider than half the kernel.
    EXPECT_EQ(got(8 - k->dimension(0) / 2, 10 - k->dimension(1) / 2) != 0.0, true);
  }
}

// Reused output storage must not keep stale values, even where only the border is left alone.
TEST(ArrayFilter, OutputOverloadsReuseStorageAndAllowAliasing) {
  const Array<double> a = iota2d(12, 9);
  Array<double> general(3, 3);
  for (int i = 0; i < 9; ++i) general[i] = (i * 5 % 7) - 3.0;
  Array<double> out(12, 9);
  out.fill(99.0);
  convolve(a, general, out);
  EXPECT_TRUE(out.approxEquals(naiveCorrelate(a, general)));
  out.fill(99.0);
  gaussianSmooth(a, 1.0, out);
  EXPECT_TRUE(out.approxEquals(gaussianSmooth(a, 1.0)));
  EXPECT_EQ(out(0, 4), 0.0);
  EXPECT_EQ(out(5, 8), 0.0);
  Array<double> self = a;
  // Input and output are one array: the result must not depend on cells already overwritten.
  gaussianSmooth(self, 1.0, self);
  EXPECT_TRUE(self.approxEquals(gaussianSmooth(a, 1.0)));
}

TEST(ArrayFilter, RejectsUnsupportedShapes) {
  test::LogCapture logged;
  // Each message has to open with the name of the operation that was called, so a filter may not
  // pass on the name of a helper it uses.
  for (const auto& [operation, filter] : std::vector<std::pair<std::string, std::function<void()>>>{
           {"convolve", [] { convolve(Array<double>(3, 3, 3), Array<double>(3, 3)); }},
           {"gaussianSmooth", [] { gaussianSmooth(Array<double>(3, 3, 3), 1.0); }}}) {
    try {
      filter();
      ADD_FAILURE() << operation << " filtered a 3-D array";
    } catch (const ArrayOperationError& e) {
      EXPECT_EQ(std::string(e.what()),
                operation + ": only 1-D and 2-D arrays are supported, not (3, 3, 3)");
    }
  }
  EXPECT_TRUE(logged.lines().empty()) << "the message is the exception's";
  // An even kernel has no centre tap and would read outside the kernel.
  EXPECT_THROW(convolve(Array<double>(5, 5), Array<double>(2, 3)), ArrayOperationError);
  EXPECT_THROW(convolve(Array<double>(5, 5), Array<double>(3)), ArrayOperationError);
}

struct SmoothCase {
  double sigma;
  // The reach is 3 sigma + 0.5 cut to an integer: sigma 0.5 gives 2, and 0.1 gives 0.8, cut to 0.
  int radius;
};

void PrintTo(const SmoothCase& c, std::ostream* os) { *os << "sigma=" << c.sigma; }

class GaussianRadius : public testing::TestWithParam<SmoothCase> {};

// An impulse reveals the kernel: the response spans exactly 2r + 1 taps and sums to 1.
TEST_P(GaussianRadius, KernelWidthAndNormalisation) {
  const SmoothCase c = GetParam();
  Array<double> line(21);
  line[10] = 1.0;
  const Array<double> out = gaussianSmooth(line, c.sigma);
  EXPECT_NEAR(out.sum(), 1.0, 1e-12);
  // Both sides are bools, so this fails for a tap that is missing as well as for one too many.
  for (int i = 0; i < 21; ++i) EXPECT_EQ(out[i] > 0.0, std::abs(i - 10) <= c.radius) << i;
  Array<double> img(21, 21);
  img(10, 10) = 1.0;
  const Array<double> out2 = gaussianSmooth(img, c.sigma);
  EXPECT_NEAR(out2.sum(), 1.0, 1e-12);
  // The kernel is the product of a row and a column pass, so its support is a square and reaches
  // the diagonal corner.
  EXPECT_EQ(out2(10 - c.radius, 10 + c.radius) > 0.0, true);
  if (c.radius < 10) {
    EXPECT_EQ(out2(10 - c.radius - 1, 10), 0.0);
  }
  if (c.radius > 0) {
    const double s2 = 2 * c.sigma * c.sigma;
    // The ratio cancels the normalising factor; for sigma 1 the neighbour is exp(-0.5) = 0.607 of
    // the centre. With radius 0 there is no neighbour to compare.
    EXPECT_NEAR(out2(11, 10) / out2(10, 10), std::exp(-1.0 / s2), 1e-12);
    EXPECT_NEAR(out2(11, 11) / out2(10, 10), std::exp(-2.0 / s2), 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Sigmas,
                         GaussianRadius,
                         testing::Values(SmoothCase{1.0, 3},
                                         SmoothCase{0.5, 2},
                                         SmoothCase{0.1, 0}));

TEST(ArrayFilter, TinySigmaLeavesArrayUnchanged) {
  // Radius 0 leaves a single tap of 1 and no border, so even the edge cells keep their values.
  const Array<double> a = iota2d(5, 6);
  EXPECT_TRUE(gaussianSmooth(a, 0.1).approxEquals(a));
}

TEST(ArrayFilter, GradientOfLinearRamp) {
  Array<double> a(5, 4);
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 4; ++y) a(x, y) = 3.0 * x - 2.0 * y;
  const Array<double> g = gradient(a);
  EXPECT_EQ(g.dimensions(), (std::vector<int>{5, 4, 2}));
  EXPECT_DOUBLE_EQ(g(2, 1, 0), 3.0);
  EXPECT_DOUBLE_EQ(g(3, 2, 1), -2.0);
  EXPECT_EQ(g(0, 1, 0), 0.0);
  EXPECT_EQ(g(2, 3, 1), 0.0);
  EXPECT_THROW(gradient(Array<double>(4)), ArrayOperationError);
}

struct GradientShape {
  int d0, d1;
};

class GradientBorder : public testing::TestWithParam<GradientShape> {};

// Every element against central differences written from the definition, with 0 where a
// neighbour is missing. A block of NaNs of the output's size is freed just before, so an element
// the filter leaves unwritten in reused storage shows.
TEST_P(GradientBorder, MatchesCentralDifferencesEverywhere) {
  const auto [d0, d1] = GetParam();
  Array<double> a(d0, d1);
  for (int x = 0; x < d0; ++x)
    for (int y = 0; y < d1; ++y) a(x, y) = (x + 1) * (x + 2) - 0.25 * y * y * y + x * y;
  {
    Array<double> poison(d0, d1, 2);
    std::fill(poison.begin(), poison.end(), std::nan(""));
  }
  const Array<double> g = gradient(a);
  ASSERT_EQ(g.dimensions(), (std::vector<int>{d0, d1, 2}));
  for (int x = 0; x < d0; ++x)
    for (int y = 0; y < d1; ++y) {
      // Both directions must have room: at x = 0 the y difference could be formed, yet it is 0
      // too.
      const bool inside = x > 0 && x < d0 - 1 && y > 0 && y < d1 - 1;
      const double gx = inside ? -0.5 * a(x - 1, y) + 0.5 * a(x + 1, y) : 0.0;
      const double gy = inside ? -0.5 * a(x, y - 1) + 0.5 * a(x, y + 1) : 0.0;
      // NaN is unequal to any number, so leftover poison fails here instead of passing.
      EXPECT_EQ(g(x, y, 0), gx) << x << "," << y;
      EXPECT_EQ(g(x, y, 1), gy) << x << "," << y;
    }
}

// A side of 1 or 2 leaves no inner cell and the whole gradient is 0; 3 x 3 leaves one.
INSTANTIATE_TEST_SUITE_P(Shapes,
                         GradientBorder,
                         testing::Values(GradientShape{1, 1},
                                         GradientShape{1, 6},
                                         GradientShape{6, 1},
                                         GradientShape{2, 2},
                                         GradientShape{3, 3},
                                         GradientShape{5, 8}),
                         [](const testing::TestParamInfo<GradientShape>& info) {
                           return std::to_string(info.param.d0) + "x" +
                                  std::to_string(info.param.d1);
                         });

TEST(ArrayFilter, IntegralImageSumsRectangles) {
  const Array<double> a = iota2d(6, 5);
  const Array<double> s = integralImage(a);
  EXPECT_EQ(s.dimensions(), (std::vector<int>{7, 6}));
  double box = 0;
  for (int x = 1; x < 4; ++x)
    for (int y = 2; y < 5; ++y) box += a(x, y);
  // s(x, y) sums the elements before x and before y. The box covers x 1 to 3 and y 2 to 4; the
  // part taken off twice, s(1, 2), is added back.
  EXPECT_NEAR(s(4, 5) - s(1, 5) - s(4, 2) + s(1, 2), box, 1e-12);
  EXPECT_NEAR(s(6, 5), a.sum(), 1e-12);
  EXPECT_EQ(s(0, 3), 0.0);
  EXPECT_EQ(s(3, 0), 0.0);
}

// The filters' results do not depend on how their loops are blocked, stripped or vectorised:
// each element is the sum the definition gives, its terms added in one fixed order (row pass
// tap by tap, then column pass tap by tap; a general kernel row by row). The references below
// add them in that order, so the comparisons are exact.
Array<double> gaussianTapsOf(double sigma) {
  // Sigma 2.5 gives 8, hence 17 taps.
  const int r = static_cast<int>(3.0 * sigma + 0.5);
  Array<double> taps(2 * r + 1);
  double total = 0.0;
  for (int i = 0; i <= 2 * r; ++i) {
    taps[i] = std::exp(-double(i - r) * double(i - r) / (2.0 * sigma * sigma));
    total += taps[i];
  }
  // Divided after the sum is complete, tap by tap; scaling by 1 / total could round differently
  // and break the exact comparisons.
  for (int i = 0; i <= 2 * r; ++i) taps[i] /= total;
  return taps;
}

Array<double> naiveSmooth(const Array<double>& a, double sigma) {
  const Array<double> k = gaussianTapsOf(sigma);
  const int h = k.size() / 2, d0 = a.dimension(0), d1 = a.dimension(1);
  Array<double> rows(d0, d1), out(d0, d1);
  // This pass also filters the first and last h rows, since the column pass reads them as
  // neighbours.
  for (int x = 0; x < d0; ++x)
    for (int y = h; y < d1 - h; ++y) {
      double s = k[0] * a(x, y - h);
      for (int v = 1; v < k.size(); ++v) s += k[v] * a(x, y + v - h);
      rows(x, y) = s;
    }
  for (int x = h; x < d0 - h; ++x)
    for (int y = h; y < d1 - h; ++y) {
      double s = k[0] * rows(x - h, y);
      for (int u = 1; u < k.size(); ++u) s += k[u] * rows(x + u - h, y);
      out(x, y) = s;
    }
  return out;
}

// Every element compared exactly, NaN included (an element left unwritten shows as NaN).
void expectSameBits(const Array<double>& got, const Array<double>& want) {
  // Stops here on a shape mismatch, since the loop would index want by got's size.
  ASSERT_EQ(got.dimensions(), want.dimensions());
  int differing = 0;
  for (int i = 0; i < got.size(); ++i) {
    // Negated ==, so that NaN counts as a difference; 0 and -0 still pass as equal. All
    // differences are counted, the first three printed.
    if (!(got[i] == want[i]) && ++differing <= 3)
      ADD_FAILURE() << "element " << i << ": " << got[i] << " vs " << want[i];
  }
  EXPECT_EQ(differing, 0);
}

Array<double> wavy(int d0, int d1) {
  Array<double> a(d0, d1);
  // The sine's values fill the mantissa, so a different order of additions can show in the last
  // bits.
  for (int i = 0; i < a.size(); ++i) a[i] = std::sin(i * 0.731) * 100.0 + (i % 7);
  return a;
}

struct FilterShape {
  const char* name;
  int d0, d1;
};

void PrintTo(const FilterShape& s, std::ostream* os) { *os << s.name; }

class FilterExactness : public testing::TestWithParam<FilterShape> {};

// Shapes smaller than the kernels, rows not a multiple of the vector blocks, and rows longer
// than one strip of columns.
TEST_P(FilterExactness, SmoothingAndGeneralCorrelationEqualTheirDefinition) {
  const FilterShape shape = GetParam();
  const Array<double> a = wavy(shape.d0, shape.d1);
  Array<double> general(5, 5);
  for (int i = 0; i < 25; ++i) general[i] = ((i * 7) % 11 - 5) / 25.0;
  Array<double> reused(shape.d0, shape.d1);
  for (double sigma : {1.0, 2.5}) {
    SCOPED_TRACE(sigma);
    const Array<double> want = naiveSmooth(a, sigma);
    expectSameBits(gaussianSmooth(a, sigma), want);
    // Unlike the 0 a fresh array starts with, NaN exposes border cells the filter does not clear.
    reused.fill(std::nan(""));
    gaussianSmooth(a, sigma, reused);
    expectSameBits(reused, want);
  }
  const Array<double> want = naiveCorrelate(a, general);
  expectSameBits(convolve(a, general), want);
  reused.fill(std::nan(""));
  convolve(a, general, reused);
  expectSameBits(reused, want);
}

TEST_P(FilterExactness, IntegralImageEqualsRowByRowSums) {
  const FilterShape shape = GetParam();
  const Array<double> a = wavy(shape.d0, shape.d1);
  Array<double> want(shape.d0 + 1, shape.d1 + 1);
  for (int i = 0; i < shape.d0; ++i) {
    double run = 0.0;
    for (int j = 0; j < shape.d1; ++j) {
      run += a(i, j);
      // The sum of the block above plus this row so far; row 0 and column 0 stay 0, so the first
      // row needs no special case.
      want(i + 1, j + 1) = want(i, j + 1) + run;
    }
  }
  expectSameBits(integralImage(a), want);
}

// The first four shapes hold no full 5 x 5 neighbourhood and must come out all 0 from the filters.
// 17 x 17 has exactly one cell with room for the 17 taps of sigma 2.5.
INSTANTIATE_TEST_SUITE_P(Shapes,
                         FilterExactness,
                         testing::Values(FilterShape{"one_element", 1, 1},
                                         FilterShape{"one_row", 1, 40},
                                         FilterShape{"one_column", 40, 1},
                                         FilterShape{"below_the_kernel", 4, 16},
                                         FilterShape{"just_the_kernel", 17, 17},
                                         FilterShape{"odd", 23, 45},
                                         FilterShape{"two_strips", 21, 1100},
                                         FilterShape{"tall", 301, 70}),
                         [](const testing::TestParamInfo<FilterShape>& info) {
                           return std::string(info.param.name);
                         });

TEST(ArrayFilter, OneDimensionalOutputsAreWrittenWhole) {
  Array<double> k(5);
  for (int i = 0; i < 5; ++i) k[i] = i - 1.5;
  // 1 and 3 are shorter than the kernel and give all 0; 5 has a single inner element.
  for (int n : {1, 3, 5, 6, 50}) {
    SCOPED_TRACE(n);
    Array<double> line(n);
    for (int i = 0; i < n; ++i) line[i] = std::cos(i * 0.9) * 10.0;
    Array<double> want(n);
    for (int i = 2; i < n - 2; ++i) {
      double s = k[0] * line[i - 2];
      for (int u = 1; u < 5; ++u) s += k[u] * line[i + u - 2];
      want[i] = s;
    }
    Array<double> out(n);
    out.fill(std::nan(""));
    convolve(line, k, out);
    expectSameBits(out, want);
    expectSameBits(convolve(line, k), want);
  }
}

TEST(ArrayRainbow, ExtremesAndConstantArray) {
  Array<double> a(3, 1);
  // The scale is stretched between the smallest and largest element, so 0.5 sits halfway between
  // -2 and 3.
  a(0, 0) = -2, a(1, 0) = 0.5, a(2, 0) = 3;
  const Array<double> c = rainbow(a);
  EXPECT_EQ(c.dimensions(), (std::vector<int>{3, 1, 3}));
  auto rgb = [&](const Array<double>& m, int x) {
    return std::vector<double>{m(x, 0, 0), m(x, 0, 1), m(x, 0, 2)};
  };
  EXPECT_EQ(rgb(c, 2), (std::vector<double>{255, 15, 15}));  // largest: red
  EXPECT_EQ(rgb(c, 1), (std::vector<double>{15, 255, 15}));  // midpoint: green
  EXPECT_EQ(rgb(c, 0), (std::vector<double>{15, 15, 255}));  // smallest: blue
  // A constant array has a range of 0 to divide by; it comes out blue throughout, 8 cells of 15 +
  // 15 + 255.
  Array<int> flat(4, 2);
  flat.fill(9);
  const Array<double> f = rainbow(flat);
  for (int i = 0; i < f.size(); ++i) EXPECT_TRUE(std::isfinite(f[i]));
  for (int x = 0; x < 4; ++x) EXPECT_EQ(f(x, 1, 2), 255.0);
  EXPECT_EQ(f.sum(), 8 * (15 + 15 + 255));
  EXPECT_THROW(rainbow(Array<double>(3)), ArrayOperationError);
}

TEST(ArrayText, WriteFormatsAndRoundTrip) {
  const double v[] = {1.0, 2.5, 1.0 / 3.0, -4.0, 1e-7, 123456789.0};
  const Array<double> a(2, 3, v);
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "1 2.5 0.333333 \n-4 1e-07 1.23457e+08 \n");
  std::istringstream is(os.str());
  const Array<double> back = readText(is, "mem");
  EXPECT_EQ(back.dimensions(), (std::vector<int>{2, 3}));
  // The text keeps six digits, so what returns is 0.333333 and not 1/3.
  EXPECT_DOUBLE_EQ(back(0, 2), 0.333333);
  EXPECT_DOUBLE_EQ(back(1, 2), 1.23457e8);

  std::ostringstream one, three;
  // A 1-D array is one line without a newline, while a 3-D array ends each block of its first
  // index with a blank line.
  writeText(one, Array<double>(2));
  EXPECT_EQ(one.str(), "0 0 ");
  Array<double> c(2, 2, 1);
  c(1, 1, 0) = 5;
  writeText(three, c);
  EXPECT_EQ(three.str(), "0 \n0 \n\n0 \n5 \n\n");
}

struct BadText {
  const char* name;
  const char* text;
  const char* expected;  // substring of the message
};

void PrintTo(const BadText& c, std::ostream* os) { *os << c.name; }

class ArrayTextRejects : public testing::TestWithParam<BadText> {};

TEST_P(ArrayTextRejects, NamesSourceAndLine) {
  // No file is opened: the name passed to readText serves the messages alone.
  std::istringstream is(GetParam().text);
  try {
    readText(is, "scores.txt");
    FAIL() << "accepted";
  } catch (const ArrayFileError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().expected), std::string::npos) << e.what();
  }
}

// Lines count from 1 and the first row sets the expected width. A number must use up its whole
// token, and a blank line between rows is reported at its own line rather than skipped.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ArrayTextRejects,
    testing::Values(
        BadText{"ShortRow", "1 2 3 \n4 5 \n", "scores.txt:2: row has 2 values, expected 3"},
        BadText{"LongRow", "1 2 \n3 4 5 \n", "scores.txt:2: row has 3"},
        BadText{"Token", "1 2 \n3 x4 \n", "scores.txt:2: not a number 'x4'"},
        BadText{"TrailingJunk", "1 2.5e \n", "scores.txt:1: not a number '2.5e'"},
        BadText{"InnerBlank", "1 2 \n\n3 4 \n", "scores.txt:2: blank line"},
        BadText{"Empty", "", "scores.txt: no rows"},
        BadText{"OnlyBlanks", "  \n\n", "scores.txt: no rows"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ArrayText, ToleratesTrailingBlankLinesCrAndPlusSign) {
  // Windows line ends, a plus sign and a last line holding one blank are all accepted.
  std::istringstream is("1 +2\r\n3 4\n\n \n");
  const Array<double> a = readText(is, "m");
  EXPECT_EQ(a.dimensions(), (std::vector<int>{2, 2}));
  EXPECT_EQ(a(0, 1), 2.0);
  EXPECT_EQ(a(1, 0), 3.0);
}

TEST(ArrayText, CharacterMatrix) {
  // Blanks are skipped, so "ab c" is three characters and matches the width of xyz.
  std::istringstream is("ab c \nxyz \n");
  const Array<unsigned char> a = readTextChars(is, "m");
  EXPECT_EQ(a.dimensions(), (std::vector<int>{2, 3}));
  EXPECT_EQ(a(0, 2), 'c');
  EXPECT_EQ(a(1, 0), 'x');
  std::istringstream bad("ab \nxyz \n");
  EXPECT_THROW(readTextChars(bad, "m"), ArrayFileError);
}

TEST(ArrayFile, TextFileRoundTripAndErrors) {
  const std::string path = tempPath("matrix.txt");
  const Array<double> a = iota2d(3, 4);
  saveArray(a, path);
  EXPECT_TRUE(loadArray<double>(path).approxEquals(a));
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // loaded.
  std::ofstream(path) << "1 2 \n3 \n";
  try {
    loadArray<double>(path);
    FAIL();
  } catch (const ArrayFileError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ":2:"), std::string::npos) << e.what();
  }
  std::remove(path.c_str());
  EXPECT_THROW(loadArray<double>(path), ArrayFileError);
  // An image file is read by the image reader, and refused as an image.
  EXPECT_THROW(loadArray<double>(tempPath("missing.png")), ImageReadError);
  EXPECT_TRUE(isTextFileName("scorestxt"));
  EXPECT_FALSE(isTextFileName("a.png"));
}

TEST(ArrayFile, ColourImageRoundTripKeepsRgbOrder) {
  Array<double> img(4, 3, 3);
  for (int x = 0; x < 4; ++x)
    for (int y = 0; y < 3; ++y) {
      img(x, y, 0) = 200;  // red
      img(x, y, 1) = 10 * x;
      img(x, y, 2) = 50 + y;
    }
  const std::string path = tempPath("colour.png");
  saveArray(img, path);
  // Read without loadArray, since a saver and a loader that both swapped channels would agree with
  // each other.
  const cv::Mat raw = cv::imread(path, cv::IMREAD_COLOR);
  ASSERT_FALSE(raw.empty());
  EXPECT_EQ(raw.cols, 4);
  EXPECT_EQ(raw.rows, 3);
  // Row 2, column 3 is img(3, 2), where blue is 50 + 2 = 52.
  EXPECT_EQ(raw.at<cv::Vec3b>(2, 3)[2], 200);  // OpenCV holds BGR
  EXPECT_EQ(raw.at<cv::Vec3b>(2, 3)[0], 52);
  const Array<double> back = loadArray<double>(path);
  EXPECT_TRUE(back.approxEquals(img));
  const Array<unsigned char> bytes = loadArray<unsigned char>(path);
  EXPECT_EQ(bytes(3, 1, 1), 30);
  std::remove(path.c_str());

  // A grey image file still loads as three channels.
  Array<double> grey(2, 2);
  grey(1, 0) = 77;
  saveArray(grey, path);
  const Array<double> g3 = loadArray<double>(path);
  EXPECT_EQ(g3.dimensions(), (std::vector<int>{2, 2, 3}));
  EXPECT_EQ(g3(1, 0, 2), 77.0);
  std::remove(path.c_str());

  test::LogCapture logged;
  try {
    saveArray(Array<double>(5), path);
    ADD_FAILURE() << "a 1-D array was saved as an image";
  } catch (const ArrayOperationError& e) {
    EXPECT_EQ(std::string(e.what()),
              "matFromArray: a (5) array is not an image: it needs 2 dimensions at least");
  }
  EXPECT_TRUE(logged.lines().empty());
  // A missing directory has to surface as an exception, not as a file silently left out.
  EXPECT_THROW(saveArray(grey, tempPath("no_such_dir/x.png")), ArrayFileError);
}

TEST(ImageConvert, MatRoundTripAndChannelOrder) {
  cv::Mat bgr(2, 3, CV_8UC3, cv::Scalar(1, 2, 3));
  bgr.at<cv::Vec3b>(1, 2) = cv::Vec3b(10, 20, 30);
  const Array<double> a = arrayFromMat<double>(bgr);
  EXPECT_EQ(a.dimensions(), (std::vector<int>{3, 2, 3}));
  // Column 2, row 1; the first channel is red, which is last in the Mat.
  EXPECT_EQ(a(2, 1, 0), 30.0);
  EXPECT_EQ(a(2, 1, 2), 10.0);
  const cv::Mat back = matFromArray(a, CV_8U);
  EXPECT_EQ(cv::norm(back, bgr, cv::NORM_INF), 0.0);

  cv::Mat f(2, 2, CV_64F, cv::Scalar(-1.7));
  f.at<double>(0, 1) = 300.4;
  const Array<int> ints = arrayFromMat<int>(f);
  EXPECT_EQ(ints.dimensions(), (std::vector<int>{2, 2}));
  EXPECT_EQ(ints(1, 0), 300);  // column 1, row 0
  EXPECT_EQ(ints(0, 0), -1);   // truncation
  // Conversion to bytes clamps to 0..255, where the conversion to int above just drops the
  // fraction.
  const cv::Mat m8 = matFromArray(arrayFromMat<double>(f), CV_8U);
  EXPECT_EQ(m8.at<uchar>(0, 1), 255);  // saturated
  EXPECT_EQ(m8.at<uchar>(0, 0), 0);
  const cv::Mat m64 = matFromArray(arrayFromMat<double>(f), CV_64F);
  EXPECT_EQ(m64.at<double>(0, 1), 300.4);
}

TEST(ImageConvert, QImageRoundTrip) {
  Array<double> a(3, 2, 3);
  for (int i = 0; i < a.size(); ++i) a[i] = i * 9 + 0.7;
  a(0, 0, 0) = 257.9;  // truncated to 257, low byte 1
  const QImage image = qimageFromArray(a);
  EXPECT_EQ(image.width(), 3);
  EXPECT_EQ(image.height(), 2);
  // The low byte is what survives, 257 - 256 = 1, where matFromArray would clamp to 255.
  EXPECT_EQ(qRed(image.pixel(0, 0)), 1);
  EXPECT_EQ(qGreen(image.pixel(2, 1)), static_cast<int>(a(2, 1, 1)));
  const Array<unsigned char> back = arrayFromQImage(image);
  EXPECT_EQ(back.dimensions(), a.dimensions());
  EXPECT_EQ(back(1, 1, 2), static_cast<int>(a(1, 1, 2)));
  // A 2-D array is refused here, while matFromArray takes one as grey.
  EXPECT_THROW(qimageFromArray(Array<double>(2, 2)), ArrayOperationError);
}

}  // namespace
}  // namespace lintra
