/*
 * Checks histogram arithmetic, sampling, smoothing and text output, then k-means clustering,
 * against results worked out by hand. Sampling tests compare observed frequencies with the
 * weights, while sampleAt() takes its random number as an argument and can be checked exactly. The
 * clustering tests build groups whose means are known, run the iteration and compare centres and
 * assignments. Randomness comes from a shared generator, which the tests that loop over seeds set
 * before building each KMeans. Log lines are captured, either to be checked or to keep them out of
 * the test output.
 */
#include "numeric/histogram.h"

#include <gtest/gtest.h>

#include <sstream>

#include "numeric/kmeans.h"
#include "numeric/random.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

void expectBins(const Histogram& h, const std::vector<double>& want) {
  // A size mismatch must stop here, before want is read past its end. ASSERT returns only from
  // this helper, so the calling test carries on.
  ASSERT_EQ(h.size(), static_cast<int>(want.size()));
  for (int i = 0; i < h.size(); ++i) EXPECT_NEAR(h[i], want[i], 1e-12) << "bin " << i;
}

TEST(Histogram, WrappingIndexAndBasics) {
  Histogram h(std::vector<double>{1, 2, 3, 4});
  // Indices wrap modulo the size in both directions: -5 + 2 * 4 = 3, the last bin.
  EXPECT_EQ(h[-1], 4.0);
  EXPECT_EQ(h[4], 1.0);
  EXPECT_EQ(h[-5], 4.0);
  // total() is not the sum of the bins: it stays at 1 until normalize() records the sum it divided
  // by.
  EXPECT_EQ(h.total(), 1.0);
  EXPECT_EQ(h.sum(), 10.0);
  EXPECT_EQ(h.argmax(), 3);
  Histogram e;
  EXPECT_EQ(e.argmax(), -1);
  EXPECT_EQ(e.max(), -1.0);
  // Value profiles can be entirely negative: max is the true largest bin.
  const Histogram neg(std::vector<double>{-5, -3, -3});
  EXPECT_EQ(neg.max(), -3.0);
  // Of equal largest bins the first one wins.
  EXPECT_EQ(neg.argmax(), 1);
}

TEST(Histogram, NormalizeRecordsTotal) {
  Histogram h(std::vector<double>{1, 3});
  h.normalize();
  expectBins(h, {0.25, 0.75});
  EXPECT_EQ(h.total(), 4.0);
  // With nothing to divide by, the bins stay zero and the recorded total is 0.
  Histogram z(3);
  z.normalize();
  expectBins(z, {0, 0, 0});
  EXPECT_EQ(z.total(), 0.0);
}

TEST(Histogram, BinWiseOperations) {
  Histogram a(std::vector<double>{1, 2, 3});
  const Histogram b(std::vector<double>{2, 0, 4});
  a += b;
  expectBins(a, {3, 2, 7});
  a /= b;  // bin 1 of b is 0: left alone
  expectBins(a, {1.5, 2, 1.75});
  // Bin 1 survived the division as 2 and only now becomes 0, so this does not simply undo the step
  // before.
  a *= b;
  expectBins(a, {3, 0, 7});
  a *= 2.0;
  a /= 4.0;
  expectBins(a, {1.5, 0, 3.5});
  // The sizes must be checked before any bin is written: a refused operation leaves the left side
  // as it was.
  const Histogram before = a;
  EXPECT_THROW(a += Histogram(2), HistogramOperationError);
  EXPECT_THROW(a *= Histogram(4), HistogramOperationError);
  EXPECT_THROW(a /= Histogram(2), HistogramOperationError);
  expectBins(a, before.bins());
}

struct SampleCase {
  std::vector<double> bins;
  double u;
  int expected;
};

void PrintTo(const SampleCase& c, std::ostream* os) {
  *os << "bins {";
  for (std::size_t i = 0; i < c.bins.size(); ++i) *os << (i ? ", " : "") << c.bins[i];
  *os << "} u=" << c.u;
}

class HistogramSampleAt : public testing::TestWithParam<SampleCase> {};

// The cumulative walk starts with the last bin and goes on from bin 0. For {1, 1, 2} the mass is
// 4: u = 0.4 gives 1.6, inside the 2 of the last bin; 0.6 gives 2.4, in bin 0; 0.8 gives 3.2, in
// bin 1.
TEST_P(HistogramSampleAt, LastBinComesFirst) {
  const SampleCase c = GetParam();
  EXPECT_EQ(Histogram(c.bins).sampleAt(c.u), c.expected);
}

// With u = 0 the empty last bin of {3, 0, 0} must be passed over. With no mass at all the choice
// is uniform and in plain order: 0.6 * 4 = 2.4 gives bin 2.
INSTANTIATE_TEST_SUITE_P(Cases,
                         HistogramSampleAt,
                         testing::Values(SampleCase{{0.5, 0.5}, 0.3, 1},
                                         SampleCase{{0.5, 0.5}, 0.7, 0},
                                         SampleCase{{1, 1, 2}, 0.4, 2},
                                         SampleCase{{1, 1, 2}, 0.6, 0},
                                         SampleCase{{1, 1, 2}, 0.8, 1},
                                         SampleCase{{1, 1, 2}, 1.0, 2},  // whole mass: clamped
                                         SampleCase{{3, 0, 0}, 0.0, 0},
                                         SampleCase{{1e-12, 0}, 0.5, 0},  // tiny but positive mass
                                         SampleCase{{0, 0, 0, 0}, 0.6, 2}));

TEST(Histogram, SamplingFrequenciesFollowWeights) {
  const Histogram h(std::vector<double>{1, 0, 3});
  std::vector<int> counts(3);
  for (int i = 0; i < 20000; ++i) ++counts[h.sample()];
  EXPECT_EQ(counts[1], 0);
  // No seed is set here, so the tolerance is wide: one standard deviation of this frequency is
  // about 0.003.
  EXPECT_NEAR(counts[0] / 20000.0, 0.25, 0.02);
  // All-zero weights: every bin is drawn, roughly equally.
  const Histogram zero(4);
  std::vector<int> zc(4);
  for (int i = 0; i < 8000; ++i) ++zc[zero.sample()];
  for (int c : zc) EXPECT_NEAR(c / 8000.0, 0.25, 0.03);
  EXPECT_THROW(Histogram().sample(), HistogramOperationError);
}

TEST(Histogram, EpsilonMixAndSoftmax) {
  Histogram h(4);
  // Each of the four bins gets 0.1 / 4 = 0.025, and bin 2 the remaining 0.9 on top. Unlike
  // operator[], the index does not wrap, as the next call shows.
  h.epsilonMix(0.1, 2);
  expectBins(h, {0.025, 0.025, 0.925, 0.025});
  h.epsilonMix(0.5, 4);  // outside: unchanged
  expectBins(h, {0.025, 0.025, 0.925, 0.025});

  Histogram z(2);
  z.softmax(0.3);
  expectBins(z, {0.5, 0.5});
  Histogram s(std::vector<double>{1, 3});
  s.softmax(0.5);  // normalised (0.25, 0.75), then exp(2 b)
  const double e0 = std::exp(0.5), e1 = std::exp(1.5);
  expectBins(s, {e0 / (e0 + e1), e1 / (e0 + e1)});
  // The largest normalised bin is 3/7, and 3/7 / 1e-4 is about 4286, far above the 709 or so at
  // which exp overflows a double.
  Histogram cold(std::vector<double>{1, 3, 3});
  cold.softmax(1e-4);  // exp would overflow without the shift
  expectBins(cold, {1e-12 / (2 + 1e-12), 1 / (2 + 1e-12), 1 / (2 + 1e-12)});
  Histogram hard(std::vector<double>{1, 3, 3});
  // Temperature zero is the limit case: the largest bins share all the mass equally, with no
  // division by the temperature.
  hard.softmax(0.0);
  expectBins(hard, {0, 0.5, 0.5});
}

TEST(Histogram, GradientFillGapsSmooth) {
  const Histogram h(std::vector<double>{1, 4, 9, 16});
  // Inner bins use central differences, (9 - 1) / 2 = 4 and (16 - 4) / 2 = 6; the two ends use
  // one-sided ones, 4 - 1 and 16 - 9.
  expectBins(h.gradient(), {3, 4, 6, 7});
  Histogram gaps(std::vector<double>{2, 0, 0, 5});
  expectBins(gaps.fillGaps(), {2, 3, 4, 5});
  // A leading gap is filled as if a zero stood just before bin 0, so it climbs 1, 2 towards the 3.
  // The inner gap is the midpoint of 1 and 2.
  Histogram lead(std::vector<double>{0, 0, 3, 1, 0, 2});
  expectBins(lead.fillGaps(), {1, 2, 3, 1, 1.5, 2});
  Histogram edge(std::vector<double>{1e-12, 1e-12, 0, 4});  // exactly at the threshold: must end
  edge.fillGaps();
  EXPECT_NEAR(edge[2], 2.0, 1e-9);

  // A unit spike in the middle spreads into the normalised 7-tap kernel; the 3 bins at each end
  // keep their values even where the neighbours would change them.
  Histogram spike(13);
  spike[6] = 1.0;
  spike[0] = spike[1] = 7.0;
  spike[12] = 3.0;
  const Histogram sm = spike.smooth(1.0);
  const double norm = 1 + 2 * (std::exp(-0.5) + std::exp(-2.0) + std::exp(-4.5));
  EXPECT_NEAR(sm[6], 1.0 / norm, 1e-12);
  EXPECT_NEAR(sm[8], std::exp(-2.0) / norm, 1e-12);
  // Bin 3 is the first one smoothed. It sees the spike at distance 3 and the sevens in bins 1 and
  // 0 at distances 2 and 3.
  EXPECT_NEAR(sm[3], (std::exp(-4.5) + 7 * std::exp(-2.0) + 7 * std::exp(-4.5)) / norm, 1e-12);
  expectBins(Histogram(std::vector<double>{sm[0], sm[1], sm[2], sm[10], sm[11], sm[12]}),
             {7, 7, 0, 0, 0, 3});
}

TEST(Histogram, TextRoundTrip) {
  const Histogram h(std::vector<double>{0.5, 1.0 / 3.0, 2});
  std::ostringstream os;
  os << h;
  // The default stream precision keeps six digits, so the round trip returns 0.333333 and not 1/3.
  // A space follows each bin, the last included.
  EXPECT_EQ(os.str(), "0.5 0.333333 2 ");
  Histogram back(3);
  std::istringstream is(os.str());
  back.read(is);
  expectBins(back, {0.5, 0.333333, 2});
}

Array<double> point(double x, double y) {
  Array<double> p(2);
  p[0] = x;
  p[1] = y;
  return p;
}

TEST(KMeans, SeparatesTwoGroupsFromAnyStart) {
  std::vector<Array<double>> samples;
  for (int i = 0; i < 20; ++i) {
    // The groups alternate, so even samples are near 0 and odd ones near 50. i / 5 is an integer
    // division giving rows 0 to 3, which puts the mean at (0.2, 0.15).
    samples.push_back(point(i % 5 * 0.1, i / 5 * 0.1));
    samples.push_back(point(50 + i % 4 * 0.1, 50 + i / 4 * 0.1));
  }
  for (unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    setRandomSeed(seed);
    KMeans km(samples, 2);
    test::LogCapture logged;
    km.run();
    EXPECT_EQ(logged.lines(),
              (std::vector<test::LogLine>{{LogLevel::kInfo, "KMeans Clustering...OK!"}}));
    // Which cluster gets which number depends on the seed, so the labels are read from one sample
    // of each group.
    const unsigned a = km.assignment(0), b = km.assignment(1);
    EXPECT_NE(a, b);
    for (int i = 0; i < km.numSamples(); ++i) EXPECT_EQ(km.assignment(i), i % 2 ? b : a);
    EXPECT_NEAR(km.centre(a)[0], 0.2, 1e-12);
    EXPECT_NEAR(km.centre(a)[1], 0.15, 1e-12);
    EXPECT_NEAR(km.centre(b)[0], 50.15, 1e-12);
  }
}

TEST(KMeans, ProgressLineGoesAtTheLevelTheCallerGives) {
  std::vector<Array<double>> samples;
  for (int i = 0; i < 6; ++i) samples.push_back(point(i, i % 2));
  KMeans km(samples, 2);
  test::LogCapture logged;
  km.run(LogLevel::kDebug);
  // The default threshold drops debug lines, so the first run leaves no trace. The scoped level
  // below lets them through until the test ends.
  EXPECT_TRUE(logged.lines().empty()) << logged.text();
  const ScopedLogLevel verbose(LogLevel::kDebug);
  km.run(LogLevel::kDebug);
  km.run(LogLevel::kWarning);
  EXPECT_EQ(logged.lines(),
            (std::vector<test::LogLine>{{LogLevel::kDebug, "KMeans Clustering...OK!"},
                                        {LogLevel::kWarning, "KMeans Clustering...OK!"}}));
}

TEST(KMeans, RejectsTooFewDistinctSamples) {
  std::vector<Array<double>> samples(6, point(1, 1));
  samples.push_back(point(2, 2));
  samples.push_back(point(2, 2 + 1e-12));  // approximately equal: not distinct
  try {
    KMeans km(samples, 3);
    FAIL() << "accepted";
  } catch (const ClusteringError& e) {
    // Six copies of (1, 1) count once, and so do the two points near (2, 2): 2 distinct among 8.
    EXPECT_STREQ(e.what(), "KMeans: 3 clusters requested but only 2 distinct samples among 8");
  }
  EXPECT_THROW(KMeans({}, 1), ClusteringError);
  EXPECT_THROW(KMeans(samples, 0), ClusteringError);
  KMeans two(samples, 2);  // exactly enough
  const test::LogCapture quiet;
  two.run();
  EXPECT_NE(two.assignment(0), two.assignment(7));
}

// Five tight groups far apart: random centres often put two in one group, k-means++ spreads
// them. Every group must get a centre of its own, for every seed.
TEST(KMeans, KMeansPlusPlusStartGivesEveryGroupItsCentre) {
  const double corners[5][3] = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}, {100, 100, 100}};
  std::vector<double> values;
  // Samples lie one after another, three values each. The offset reaches at most 6 * 0.1 * 3 =
  // 1.8, tiny beside the 100 between corners.
  for (int i = 0; i < 500; ++i)
    for (int d = 0; d < 3; ++d) values.push_back(corners[i % 5][d] + (i / 5 % 7) * 0.1 * (d + 1));
  for (unsigned seed = 1; seed <= 10; ++seed) {
    SCOPED_TRACE(seed);
    setRandomSeed(seed);
    KMeans km(3, values, 5);
    const test::LogCapture quiet;
    km.run();
    ASSERT_EQ(km.numSamples(), 500);
    std::vector<int> groupOfCluster(5, -1);
    for (int i = 0; i < 500; ++i) {
      // The first sample seen in a cluster claims it for its group, and later ones must agree.
      // With five groups and five clusters, no sharing also means that no group is split.
      int& g = groupOfCluster[km.assignment(i)];
      if (g == -1) g = i % 5;
      EXPECT_EQ(g, i % 5) << "sample " << i << " shares a cluster with another group";
    }
    double distortion = 0.0;
    for (int i = 0; i < 500; ++i) {
      const Array<double> c = km.centre(static_cast<int>(km.assignment(i)));
      for (int d = 0; d < 3; ++d)
        distortion += (values[i * 3 + d] - c[d]) * (values[i * 3 + d] - c[d]);
    }
    // Distortion is the sum of squared distances to the assigned centres, recomputed here; the
    // tolerance is relative to its size.
    EXPECT_NEAR(km.distortion(), distortion, 1e-9 * distortion);
  }
}

// A start given from outside (a sample's clustering) is iterated to the same fixed point.
TEST(KMeans, RunFromGivenCentresConvergesAndChecksTheirCount) {
  std::vector<double> values;
  for (int i = 0; i < 40; ++i) {
    values.push_back(i % 2 ? 10.0 + i * 0.01 : i * 0.01);
    values.push_back(0.0);
  }
  KMeans km(2, values, 2);
  // The centres are given flat, two values each. The boundary between 4 and 6 is at 5, so the
  // first pass already separates the groups, and the cluster numbers follow the order given.
  km.runFrom({4.0, 0.0, 6.0, 0.0});
  // Even i from 0 to 38 average 19, odd ones from 1 to 39 average 20, hence 0.19 and 10 + 0.2.
  EXPECT_NEAR(km.centre(0)[0], 0.19, 1e-12);
  EXPECT_NEAR(km.centre(1)[0], 10.2, 1e-12);
  EXPECT_GE(km.numIterations(), 2);
  for (int i = 0; i < 40; ++i) EXPECT_EQ(km.assignment(i), static_cast<unsigned>(i % 2));
  // Two values make only one centre where two are needed. The line below mixes samples of two and
  // three dimensions, which the constructor refuses.
  EXPECT_THROW(km.runFrom({1.0, 2.0}), ClusteringError);
  EXPECT_THROW(KMeans({point(1, 2), Array<double>(3)}, 1), ClusteringError);
}

}  // namespace
}  // namespace lintra
