/*
 * Checks schedules, closed-form functions, polynomials, basis sets and the linear model against
 * values worked out by hand. The pieces build on one another: a basis set evaluates its functions
 * at a point into an array of features, and the linear model weights those features to give its
 * value. The factories that take a kind name are run over the lists of names they publish and must
 * refuse other names with an exception whose text is checked in full.
 */
#include "numeric/function.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <string>

#include "numeric/schedule.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

TEST(Schedule, ExponentialHitsBothEnds) {
  const auto s = makeSchedule("exp", 1.0, 0.01, 100);
  EXPECT_NEAR(s->valueAt(0), 1.0, 1e-12);
  // The value falls by a constant factor per step, so halfway it is the geometric mean of the
  // ends: sqrt(1.0 * 0.01) = 0.1.
  EXPECT_NEAR(s->valueAt(50), 0.1, 1e-12);
  EXPECT_NEAR(s->valueAt(100), 0.01, 1e-12);
  EXPECT_NEAR(s->next(1.0), s->valueAt(1), 1e-12);
}

TEST(Schedule, AffineAndInverse) {
  const auto a = makeSchedule("affine", 1.0, 0.0, 4);
  for (int k = 0; k <= 4; ++k) EXPECT_NEAR(a->valueAt(k), 1.0 - 0.25 * k, 1e-12);
  // The schedule is not clamped at its final value: one step of -0.25 beyond 0 gives -0.25.
  EXPECT_NEAR(a->next(a->valueAt(4)), -0.25, 1e-12);
  // The values follow 1 / (1 + k): 1/10 at the last step, 1/2 at the first.
  const auto inv = makeSchedule("inverse", 1.0, 0.1, 9);
  EXPECT_NEAR(inv->valueAt(9), 0.1, 1e-12);
  EXPECT_NEAR(inv->valueAt(1), 0.5, 1e-12);
}

class ScheduleKind : public testing::TestWithParam<std::string> {};

// next() walks the same sequence as valueAt(), and clones behave like the original.
TEST_P(ScheduleKind, NextFollowsValueAt) {
  const auto s = makeSchedule(GetParam(), 2.0, 0.05, 30);
  const auto c = s->clone();
  double x = s->valueAt(0);
  // The walk goes ten steps past the end of the schedule. The affine kind drops 0.065 a step and
  // is negative by then (-0.6 at k = 40), hence the fabs in the tolerance.
  for (int k = 1; k <= 40; ++k) {
    x = c->next(x);
    EXPECT_NEAR(x, s->valueAt(k), 1e-9 * std::fabs(s->valueAt(k))) << k;
  }
  EXPECT_NEAR(s->valueAt(30), 0.05, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Kinds, ScheduleKind, testing::ValuesIn(scheduleKindNames()));

TEST(Schedule, UnknownKindIsRefusedNamingTheKnownOnes) {
  test::LogCapture logged;
  try {
    makeSchedule("linear", 1.0, 0.01, 2);
    ADD_FAILURE() << "built";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()),
              "unknown schedule kind 'linear' (one of exp, affine, inverse)");
  }
  // The exception is the only report; nothing may be logged as well.
  EXPECT_TRUE(logged.lines().empty());
  EXPECT_EQ(scheduleKindNames(), (std::vector<std::string>{"exp", "affine", "inverse"}));
}

TEST(Function, ClosedForms) {
  // The match has a small tolerance: 1e-10 away still counts as a hit, 0.001 away does not.
  EXPECT_EQ(Dirac(2.0).value(2.0 + 1e-10), 1.0);
  EXPECT_EQ(Dirac(2.0).value(2.001), 0.0);
  // The arguments are centre, width and amplitude: ((3 - 1) / 2)^2 / 2 = 0.5 in the exponent.
  EXPECT_NEAR(Gaussian(1.0, 2.0, 3.0).value(3.0), 3.0 * std::exp(-0.5), 1e-15);
  // The height 4 falls linearly to 0 at a distance of 2 from the centre: 4 * (1 - 1.5 / 2) = 1.
  // The support therefore ends at -1 and 3, both checked below.
  EXPECT_NEAR(TriangleFunction(1.0, 2.0, 4.0).value(2.5), 1.0, 1e-15);
  EXPECT_EQ(TriangleFunction(1.0, 2.0, 4.0).value(3.0), 0.0);
  EXPECT_EQ(TriangleFunction(1.0, 2.0, 4.0).value(-1.0), 0.0);
  // At its centre the curve is at half its amplitude of 2. The width 0.5 divides the distance, so
  // one unit further on the exponent is -2.
  EXPECT_NEAR(Logistic(1.0, 0.5, 2.0).value(1.0), 1.0, 1e-15);
  EXPECT_NEAR(Logistic(1.0, 0.5, 2.0).value(2.0), 2.0 / (1.0 + std::exp(-2.0)), 1e-15);
  EXPECT_NEAR(Cosine(2.0, 0.5, 3.0).value(1.0), 3.0 * std::cos(2.5), 1e-15);
  // The clone is taken from a temporary, so it must own everything it needs once that temporary is
  // gone.
  const auto clone = Gaussian(0.0, 1.0, 2.0).clone();
  EXPECT_NEAR(clone->value(0.0), 2.0, 1e-15);
  EXPECT_EQ(clone->amplitude(), 2.0);
}

TEST(Polynomial, Algebra) {
  Polynomial p(2);  // 1 + 2x + 3x^2
  p[0] = 1, p[1] = 2, p[2] = 3;
  EXPECT_EQ(p.value(2.0), 17.0);
  Polynomial q;
  q.makeMonomial(3);  // x^3
  EXPECT_EQ(q.degree(), 3);
  EXPECT_EQ(q.value(-2.0), -8.0);
  Polynomial d = p;
  // Subtracting a polynomial of higher degree has to extend the left side from degree 2 to 3.
  d -= q;  // 1 + 2x + 3x^2 - x^3
  EXPECT_EQ(d.degree(), 3);
  EXPECT_EQ(d.value(2.0), 17.0 - 8.0);
  EXPECT_EQ(p.value(2.0), 17.0);  // copy is independent
  Polynomial m = p;
  m *= d;
  EXPECT_EQ(m.degree(), 5);
  for (double x : {-1.5, 0.0, 0.7, 3.0}) EXPECT_NEAR(m.value(x), p.value(x) * d.value(x), 1e-9);
  // The argument is added to the degree (2 + 2 = 4). The new coefficients must be zero for the
  // value to stay 17.
  p.raiseDegree(2);
  EXPECT_EQ(p.degree(), 4);
  EXPECT_EQ(p.value(2.0), 17.0);
}

TEST(BasisSet, RbfCentresAndWidths) {
  // The braces hold lower bound, upper bound, count, normalise flag and constant flag. Six centres
  // over 0 to 10 lie 10 / 5 = 2 apart.
  const BasisSet rbf = makeBasisSet({0.0, 10.0, 6, false, false}, "rbf");
  ASSERT_EQ(rbf.size(), 6);
  for (int i = 0; i < 6; ++i) {
    const Array<double> f = rbf.features(2.0 * i);
    EXPECT_EQ(f.argmax(), i);
    EXPECT_NEAR(f[i], 1.0, 1e-15);
    if (i + 1 < 6) {
      EXPECT_NEAR(f[i + 1], std::exp(-0.5), 1e-12);  // width 2 = spacing
    }
  }
}

// The expected size is listed separately because it can differ from count: the constant adds one
// function, and the sine kind makes 2 * count - 1.
struct KindCase {
  const char* kind;
  int count;
  bool constant;
  int expected_size;
};

// GoogleTest finds this overload through the namespace of KindCase and uses it to describe a
// failing case instead of dumping its bytes.
void PrintTo(const KindCase& c, std::ostream* os) {
  *os << c.kind << " count=" << c.count << (c.constant ? " with constant" : "");
}

class BasisKinds : public testing::TestWithParam<KindCase> {};

TEST_P(BasisKinds, Sizes) {
  const KindCase c = GetParam();
  const BasisSet set = makeBasisSet({-1.0, 3.0, c.count, false, c.constant}, c.kind);
  EXPECT_EQ(set.size(), c.expected_size);
  // A zero or NaN width would show up here. With a single centre there is no spacing to derive a
  // width from, since count - 1 is 0.
  for (int i = 0; i < set.size(); ++i) EXPECT_TRUE(std::isfinite(set.function(i).value(0.3)));
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         BasisKinds,
                         testing::Values(KindCase{"dirac", 4, false, 4},
                                         KindCase{"triangle", 3, true, 4},
                                         KindCase{"logistic", 5, false, 5},
                                         KindCase{"polynomial", 3, false, 3},
                                         KindCase{"sine", 3, false, 5},
                                         KindCase{"rbf", 1, false, 1}));  // width 1, not NaN

TEST(BasisSet, EveryListedKindIsBuiltAndAnyOtherRefused) {
  for (const std::string& kind : basisKindNames()) {
    EXPECT_GT(makeBasisSet({0.0, 1.0, 2, false, false}, kind).size(), 0) << kind;
  }
  // Names are case-sensitive, so "RBF" is refused although "rbf" is known.
  for (const char* kind : {"wavelet", "RBF", ""}) {
    test::LogCapture logged_now;
    try {
      makeBasisSet({0.0, 1.0, 2, false, true}, kind);
      ADD_FAILURE() << kind << " built";
    } catch (const std::invalid_argument& e) {
      EXPECT_EQ(std::string(e.what()),
                std::string("unknown basis kind '") + kind +
                    "' (one of dirac, rbf, triangle, logistic, polynomial, sine)");
    }
    EXPECT_TRUE(logged_now.lines().empty());
  }
}

TEST(BasisSet, PolynomialSineAndDiracValues) {
  const BasisSet poly = makeBasisSet({0.0, 4.0, 3, false, false}, "polynomial");
  // Powers are taken about the middle of the range, (0 + 4) / 2 = 2, so x = 5 gives 1, 3 and 9.
  const Array<double> f = poly.features(5.0);  // (x - 2)^i
  EXPECT_EQ(f[0], 1.0);
  EXPECT_EQ(f[1], 3.0);
  EXPECT_EQ(f[2], 9.0);
  const BasisSet sine = makeBasisSet({0.0, 2.0, 2, false, false}, "sine");
  // One period spans the range of length 2, giving 2 pi / 2. The constant comes first, then the
  // cosine and sine pair.
  const Array<double> s = sine.features(0.25);  // frequency pi
  EXPECT_NEAR(s[0], 1.0, 1e-12);
  EXPECT_NEAR(s[1], std::cos(M_PI / 4), 1e-9);
  EXPECT_NEAR(s[2], std::sin(M_PI / 4), 1e-9);
  const BasisSet dirac = makeBasisSet({1.0, 2.0, 3, false, false}, "dirac");
  // The centres are 1, 1.5 and 2. A sum of 1 shows that only the middle function fired.
  EXPECT_EQ(dirac.features(1.5).argmax(), 1);
  EXPECT_EQ(dirac.features(1.5).sum(), 1.0);
}

TEST(BasisSet, NormalisedFeaturesAndVanishingSum) {
  const BasisSet tri = makeBasisSet({0.0, 2.0, 3, true, false}, "triangle");
  // The point lies midway between the centres 0 and 1, so these two functions share the normalised
  // sum equally.
  const Array<double> f = tri.features(0.5);
  EXPECT_NEAR(f.sum(), 1.0, 1e-15);
  EXPECT_NEAR(f[0], 0.5, 1e-15);
  // Dividing by the vanishing sum would give NaN; the features have to stay zero instead.
  const Array<double> outside = tri.features(10.0);  // every function is 0 there
  EXPECT_EQ(outside.size(), 3);
  EXPECT_EQ(outside.normL1(), 0.0);
  const BasisSet copy = tri;
  EXPECT_TRUE(copy.features(0.5).approxEquals(f));
  EXPECT_TRUE(copy.normalized());
}

TEST(LinearModel, UpdateWithUnitRateReachesTarget) {
  BasisSet one;
  one.add(Dirac(1.0));
  LinearModel model(one);
  model.update(1.0, 4.5, 1.0);
  EXPECT_DOUBLE_EQ(model.value(1.0), 4.5);
  EXPECT_EQ(model.value(2.0), 0.0);
  // Cloned before the second update, so it must keep the old weight and not share it.
  const auto clone = model.clone();
  model.update(1.0, 0.0, 1.0);
  EXPECT_DOUBLE_EQ(clone->value(1.0), 4.5);
}

TEST(LinearModel, FitRecoversPolynomialAndHandlesRankDeficiency) {
  // The range is centred on 0, so the basis is 1, x, x^2, x^3 and the weights are the coefficients
  // of the cubic below.
  const BasisSet cubic = makeBasisSet({-1.0, 1.0, 4, false, false}, "polynomial");
  LinearModel model(cubic);
  std::vector<double> xs, ts;
  for (int j = 0; j < 15; ++j) {
    const double x = -1.0 + j / 7.0;
    xs.push_back(x);
    ts.push_back(2.0 - x + 0.5 * x * x * x);
  }
  model.fit(xs, ts);
  EXPECT_NEAR(model.weights()[0], 2.0, 1e-10);
  EXPECT_NEAR(model.weights()[1], -1.0, 1e-10);
  EXPECT_NEAR(model.weights()[2], 0.0, 1e-10);
  EXPECT_NEAR(model.weights()[3], 0.5, 1e-10);

  // One sample for two identical functions: the minimum-norm answer splits the weight.
  BasisSet twice;
  twice.add(Gaussian(0.0, 1.0));
  twice.add(Gaussian(0.0, 1.0));
  LinearModel under(twice);
  under.fit({0.0}, {3.0});
  // Weights 3 and 0 would fit the sample too, but their squares sum to 9 against 4.5 for the even
  // split.
  EXPECT_NEAR(under.weights()[0], 1.5, 1e-10);
  EXPECT_NEAR(under.weights()[1], 1.5, 1e-10);
  // Two inputs with one target are refused, as are three weights for two functions.
  EXPECT_THROW(under.fit({0.0, 1.0}, {1.0}), std::invalid_argument);
  EXPECT_THROW(LinearModel(Array<double>(3), twice), std::invalid_argument);
}

}  // namespace
}  // namespace lintra
