/*
 * Checks Gaussian bumps, families of basis functions, networks of bumps laid over a box, and the
 * linear models fitted on them. A family or network turns a point into a feature vector, and a
 * model weights those features, learning by single updates or by a least-squares fit over a sample
 * grid. Networks add a support mask per bump, which decides where it counts. Several failing calls
 * are also checked for leaving earlier weights or bumps in place.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "numeric/function2d.h"
#include "numeric/linear_model2d.h"
#include "numeric/rbf_network2d.h"
#include "support/log_capture.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

// The network's own report lines are not under test here.
RBFNetwork2D quietNetwork(
    const Box2D& box, int count, double aspect, double angle, bool normalise) {
  // Has to live across the constructor call below, which is what writes the report; a temporary
  // would be gone before it.
  const test::LogCapture quiet;
  RBFNetwork2D net(box, count, aspect, angle, normalise);
  return net;
}

double smoothTarget(double x, double y) { return std::sin(x / 6.0) + 0.05 * y * y; }

TEST(Gaussian2D, ExponentHasNoHalfAndZeroWidthIsRejected) {
  const Gaussian2D g(Vector2D(1, 2), Matrix2D(4, 0, 0, 1), 3.0);
  EXPECT_DOUBLE_EQ(g.value(Vector2D(1, 2)), 3.0);
  // The matrix is a covariance, so 4 means a deviation of 2: (3 - 1)^2 / 4 = 1, and the value is 3
  // exp(-1) where the usual density would have exp(-0.5).
  EXPECT_NEAR(g.value(Vector2D(3, 2)), 3.0 * std::exp(-1.0), 1e-12);  // one s1 along x
  EXPECT_NEAR(g.value(Vector2D(1, 3)), 3.0 * std::exp(-1.0), 1e-12);  // one s2 along y
  EXPECT_THROW(Gaussian2D(Vector2D(0, 0), Matrix2D(0, 0, 0, 0)), MatrixNotInvertibleException);
}

TEST(FunctionFamily2D, NormalisedFeaturesSumToOneAndZerosStayZeros) {
  FunctionFamily2D family(/*normalise=*/true);
  family.add(Constant2D(2.0));
  family.add(Gaussian2D(Vector2D(0, 0), Matrix2D::identity()));
  // At the centre the raw values are 2 and 1, so dividing by their sum 3 gives 2/3 and 1/3.
  const Array<double> f = family.features(Vector2D(0, 0));
  EXPECT_DOUBLE_EQ(f[0], 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(f[1], 1.0 / 3.0);

  FunctionFamily2D far(/*normalise=*/true);
  far.add(Gaussian2D(Vector2D(0, 0), Matrix2D(0.01, 0, 0, 0.01)));
  // The exponent is -2 * 1000^2 / 0.01 = -2e8, which underflows to 0. The sum is then 0 too, and
  // dividing by it would give NaN.
  const Array<double> g = far.features(Vector2D(1000, 1000));
  EXPECT_EQ(g[0], 0.0);
  FunctionFamily2D copy(family);
  family.clear();
  EXPECT_EQ(family.size(), 0);
  EXPECT_EQ(copy.size(), 2);  // deep copy survives the original's clear
}

TEST(RBFNetwork2D, LayoutOfAWideDomain) {
  RBFNetwork2D net = quietNetwork({0, 0, 100, 10}, 20, 1.0, 0.0, false);
  EXPECT_NEAR(net.s1(), std::sqrt(10.0) * 11.5 / std::sqrt(20.0), 1e-9);
  EXPECT_NEAR(net.s2(), net.s1(), 1e-12);
  EXPECT_EQ(net.c1(), 14);
  EXPECT_EQ(net.c2(), 1);
  EXPECT_EQ(net.centre(), Vector2D(50, 5));
  // Every bump on the grid index, and each has a non-empty support on the 100 x 10 grid.
  EXPECT_EQ(static_cast<int>(net.gridIndex().size()), net.size());
  for (int k = 0; k < net.size(); ++k)
    EXPECT_EQ(net.support(k).dimensions(), (std::vector<int>{100, 10}));

  test::LogCapture logged;
  // Doubling the resolution halves the width and doubles both counts: 14 x 1 becomes 28 x 2.
  const int count = net.setResolution(2.0);
  EXPECT_EQ(logged.text(), std::to_string(count) + " basis functions\n");
  EXPECT_EQ(net.c1(), 28);
  EXPECT_EQ(net.c2(), 2);
  EXPECT_NEAR(net.s1(), std::sqrt(10.0) * 11.5 / std::sqrt(20.0) / 2.0, 1e-9);
  EXPECT_GT(count, 28);
}

TEST(RBFNetwork2D, FeaturesCountOnlyInsideSupportsAndFarBumpsAreNotAdded) {
  RBFNetwork2D net = quietNetwork({0, 0, 40, 6}, 8, 1.0, 0.0, false);
  const int before = net.size();
  const Matrix2D unit = Matrix2D::identity();
  // The nearest grid point has x = 0, at squared distance 100, so the support would be empty; such
  // a bump is refused and the size stays.
  EXPECT_FALSE(net.addGaussian(Vector2D(-10, 3), unit, 1.0));  // ten deviations out
  EXPECT_EQ(net.size(), before);
  EXPECT_TRUE(net.addGaussian(Vector2D(20, 3), unit, 1.0));
  const int k = net.size() - 1;
  EXPECT_TRUE(net.support(k)(20, 3));
  EXPECT_TRUE(net.support(k)(22, 3));   // Mahalanobis 4 < 9
  EXPECT_FALSE(net.support(k)(23, 3));  // 9 is not inside
  EXPECT_GT(net.features(Vector2D(22, 3))[k], 0.0);
  // exp(-25) is not 0; the exact 0 comes from the mask, which cuts the bump off at three
  // deviations.
  EXPECT_EQ(net.features(Vector2D(25, 3))[k], 0.0);
  // Outside the grid no bump counts.
  const Array<double> outside = net.features(Vector2D(-5, 3));
  EXPECT_EQ(outside.sum(), 0.0);
}

TEST(RBFNetwork2D, WeightsFromSamplesReadTheClampedCentre) {
  RBFNetwork2D net = quietNetwork({0, 0, 30, 5}, 8, 1.0, 0.0, false);
  Array<double> samples(30, 5);
  // With j below 100 the value 100 i + j is different for each cell, so equality shows which one
  // was read, and a swap of x and y would be seen.
  for (int i = 0; i < 30; ++i)
    for (int j = 0; j < 5; ++j) samples(i, j) = 100 * i + j;
  const Array<double> w = net.weightsFromSamples(samples);
  ASSERT_EQ(w.size(), net.size());
  for (int k = 0; k < net.size(); ++k) {
    const Vector2D& c = net.gaussian(k).centre();
    // A centre may lie off the grid: the coordinate is rounded and then clamped, so -2.3 reads
    // index 0 and 31.2 reads 29.
    const int i = std::clamp(static_cast<int>(c.x() + 0.5), 0, 29);
    const int j = std::clamp(static_cast<int>(c.y() + 0.5), 0, 4);
    EXPECT_EQ(w[k], samples(i, j));
  }
  // Same element count, swapped shape: the check is on dimensions and not on size.
  EXPECT_THROW(net.weightsFromSamples(Array<double>(5, 30)), std::invalid_argument);
}

// Each basis fits a smooth function of the grid to a stated tolerance.
struct FitCase {
  std::string name;
  double angle;
  bool normalise;
  double tolerance;  // largest absolute error on the grid
};

void PrintTo(const FitCase& c, std::ostream* os) { *os << c.name; }

class SmoothFit : public testing::TestWithParam<FitCase> {};

TEST_P(SmoothFit, LeastSquaresOnTheGrid) {
  const FitCase& c = GetParam();
  const Box2D box{0, 0, 60, 8};
  RBFNetwork2D net = quietNetwork(box, 40, 1.0, c.angle, c.normalise);
  // smoothTarget is never below -1, so with 2 added each sample is 1 or more; fit would take a 0
  // for a missing sample.
  Array<double> samples(60, 8);
  for (int i = 0; i < 60; ++i)
    for (int j = 0; j < 8; ++j) samples(i, j) = smoothTarget(i, j) + 2.0;  // kept away from 0
  LinearModel2D model(net);
  model.fit(samples, Vector2D(0, 0), 0.0);
  const Array<double> fitted = model.sample(box);
  double worst = 0.0;
  for (int i = 0; i < samples.size(); ++i)
    worst = std::max(worst, std::fabs(fitted[i] - samples[i]));
  EXPECT_LT(worst, c.tolerance) << c.name;
  // std::max(worst, NaN) keeps worst, so a NaN in the fitted values would slip through the bound
  // above; checking the weights catches it.
  for (double w : model.weights()) EXPECT_TRUE(std::isfinite(w));
}

INSTANTIATE_TEST_SUITE_P(Bases,
                         SmoothFit,
                         testing::Values(FitCase{"axis_aligned", 0.0, false, 0.05},
                                         FitCase{"normalised", 0.0, true, 0.05},
                                         FitCase{"rotated", 0.4, false, 0.05}),
                         [](const auto& info) { return info.param.name; });

TEST(LinearModel2D, UpdateReturnsThePriorValueAndMovesTowardTheTarget) {
  FunctionFamily2D one;
  one.add(Constant2D(1.0));
  LinearModel2D model(one);
  // An update adds rate * (target - value) and returns the value before it: 0 becomes 5, then 5 +
  // 0.5 * 5 = 7.5. The feature is constant, so the point does not matter.
  EXPECT_DOUBLE_EQ(model.update(Vector2D(3, 1), 10.0, 0.5), 0.0);
  EXPECT_DOUBLE_EQ(model.value(Vector2D(0, 0)), 5.0);
  EXPECT_DOUBLE_EQ(model.update(Vector2D(3, 1), 10.0, 0.5), 5.0);
  LinearModel2D copy(model);
  copy.update(Vector2D(0, 0), 0.0, 1.0);
  EXPECT_DOUBLE_EQ(model.value(Vector2D(0, 0)), 7.5);  // the copy is deep
  EXPECT_DOUBLE_EQ(copy.value(Vector2D(0, 0)), 0.0);
}

TEST(LinearModel2D, NonFiniteInputsAreRejectedWithoutTouchingTheWeights) {
  FunctionFamily2D one;
  one.add(Constant2D(1.0));
  LinearModel2D model(one);
  model.update(Vector2D(0, 0), 4.0, 1.0);
  for (double bad : {std::nan(""), double(INFINITY), -double(INFINITY)}) {
    try {
      model.update(Vector2D(1, 2), bad, 0.1);
      ADD_FAILURE() << "accepted " << bad;
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find("not finite"), std::string::npos);
    }
  }
  EXPECT_DOUBLE_EQ(model.weights()[0], 4.0);
  Array<double> samples(3, 3);
  samples.fill(1.0);
  samples(1, 2) = std::nan("");
  try {
    model.fit(samples, Vector2D(0, 0), 0.0);
    ADD_FAILURE() << "fit accepted a NaN sample";
  } catch (const std::invalid_argument& e) {
    EXPECT_NE(std::string(e.what()).find("(1, 2)"), std::string::npos) << e.what();
  }
  EXPECT_DOUBLE_EQ(model.weights()[0], 4.0);
}

TEST(LinearModel2D, DegenerateFitsGiveFiniteWeights) {
  // Two identical bumps and samples at a single grid point: rank-deficient in both ways.
  FunctionFamily2D twins;
  twins.add(Gaussian2D(Vector2D(2, 2), Matrix2D(4, 0, 0, 4)));
  twins.add(Gaussian2D(Vector2D(2, 2), Matrix2D(4, 0, 0, 4)));
  LinearModel2D model(twins);
  Array<double> samples(5, 5);
  samples(2, 2) = 3.0;
  model.fit(samples, Vector2D(0, 0), 0.0);
  EXPECT_NEAR(model.weights()[0], 1.5, 1e-9);  // minimum-norm split of the single sample
  EXPECT_NEAR(model.weights()[1], 1.5, 1e-9);
  EXPECT_NEAR(model.value(Vector2D(2, 2)), 3.0, 1e-9);
  // Negative samples count; zeros mean "no sample"; no sample at all gives zero weights.
  samples(0, 0) = -1.0;
  model.fit(samples, Vector2D(0, 0), 0.0);
  // The twins act as one bump, which at (0, 0) is exp(-2) = 0.135 of its peak. It cannot meet both
  // 3 and -1, so only the order of the two values is checked.
  EXPECT_LT(model.value(Vector2D(0, 0)), model.value(Vector2D(2, 2)));
  model.fit(Array<double>(5, 5), Vector2D(0, 0), 0.0);
  EXPECT_EQ(model.weights().normL1(), 0.0);
}

TEST(RBFNetwork2D, SplitReproducesTheBumpItReplaces) {
  const Box2D box{0, 0, 40, 12};
  RBFNetwork2D net = quietNetwork(box, 12, 1.0, 0.0, false);
  // The bump nearest the centre of the box.
  int k = 0;
  for (int i = 0; i < net.size(); ++i)
    if ((net.gaussian(i).centre() - net.centre()).norm() <
        (net.gaussian(k).centre() - net.centre()).norm())
      k = i;
  // A copy, since split overwrites bump k in place.
  const Gaussian2D original = net.gaussian(k);
  const int before = net.size();
  const int after = net.split(k);
  EXPECT_EQ(after, before + 8);
  double worst = 0.0;
  double squares = 0.0;
  for (int i = 0; i < 40; ++i) {
    for (int j = 0; j < 12; ++j) {
      const Vector2D p(i, j);
      // The ninth bump sits at k; the other eight were appended from index before to after - 1.
      double sum = net.gaussian(k).value(p);
      for (int n = before; n < after; ++n) sum += net.gaussian(n).value(p);
      const double e = sum - original.value(p);
      worst = std::max(worst, std::fabs(e));
      squares += e * e;
    }
  }
  // Nine bumps of half the width cannot do better than about 0.14 of the amplitude at the
  // peak (about 0.06 in RMS over the grid).
  EXPECT_LT(worst, 0.16);
  EXPECT_LT(std::sqrt(squares / (40 * 12)), 0.08);
  Matrix2D quarter = original.covariance();
  quarter.scale(0.25);
  EXPECT_EQ(net.gaussian(k).covariance(), quarter);
  EXPECT_EQ(net.gaussian(k).centre(), original.centre());
}

TEST(RBFNetwork2D, SplitLeavesATooNarrowBumpAlone) {
  RBFNetwork2D net = quietNetwork({0, 0, 10, 10}, 8, 1.0, 0.0, false);
  // Deviation about 0.11, so the support holds just the grid point (5, 5): the next one is at 1 /
  // 0.012 = 83, far over 9. A centre midway between grid points would leave it empty.
  ASSERT_TRUE(net.addGaussian(Vector2D(5, 5), Matrix2D(0.012, 0, 0, 0.012), 1.0));
  const int k = net.size() - 1;
  EXPECT_EQ(net.split(k), net.size());
  // split returns the bump count whether or not it acted, so this is what shows that nothing was
  // divided; a split would leave 0.003.
  EXPECT_EQ(net.gaussian(k).covariance(), Matrix2D(0.012, 0, 0, 0.012));
}

TEST(RBFNetwork2D, SavedFilesRoundTrip) {
  const Box2D box{0, 0, 30, 6};
  RBFNetwork2D net = quietNetwork(box, 10, 2.0, 0.3, true);
  net.split(0);
  const test::ScratchDir dir("approx2d");
  const std::string name = dir.file("round");
  net.save(name);

  std::ifstream means(name + "_means.txt");
  std::string first;
  std::getline(means, first);
  std::ostringstream expected;
  expected << net.gaussian(0).centre().x() << " " << net.gaussian(0).centre().y() << " ";
  EXPECT_EQ(first, expected.str());

  // Built with another count, aspect and angle, so agreement has to come from the files.
  RBFNetwork2D loaded = quietNetwork(box, 3, 1.0, 0.0, true);
  loaded.load(name);
  ASSERT_EQ(loaded.size(), net.size());
  for (int k = 0; k < net.size(); ++k) {
    // Six significant digits keep four decimals of a centre near 28, an error up to 5e-5 per
    // coordinate.
    EXPECT_NEAR((loaded.gaussian(k).centre() - net.gaussian(k).centre()).norm(), 0.0, 1e-4);
    EXPECT_NEAR(loaded.gaussian(k).amplitude(), net.gaussian(k).amplitude(), 1e-5);
  }
  for (const Vector2D p : {Vector2D(3, 2), Vector2D(15, 3), Vector2D(28, 5)}) {
    const Array<double> a = net.features(p);
    const Array<double> b = loaded.features(p);
    for (int k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-4);
  }

  // With the means file still present, load has to gather all its input before it replaces a bump.
  std::filesystem::remove(name + "_covariances.txt");
  try {
    loaded.load(name);
    ADD_FAILURE() << "loaded without covariances";
  } catch (const ArrayFileError& e) {
    EXPECT_NE(std::string(e.what()).find("_covariances.txt"), std::string::npos) << e.what();
  }
  EXPECT_EQ(loaded.size(), net.size());  // a failed load keeps the bumps
}

}  // namespace
}  // namespace lintra
