#include "numeric/random.h"

#include <gtest/gtest.h>

#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace lintra {
namespace {

// A mix of every kind of draw, so that a seed must fix them all.
std::vector<double> draws(int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) {
    out.push_back(randomInt(1000));
    out.push_back(randomUnit());
    out.push_back(randomUniform(-3.0, 5.0));
  }
  return out;
}

TEST(Random, SameSeedRepeatsTheDrawsAndAnotherSeedDoesNot) {
  setRandomSeed(7);
  const std::vector<double> first = draws(50);
  setRandomSeed(7);
  EXPECT_EQ(draws(50), first);
  setRandomSeed(8);
  EXPECT_NE(draws(50), first);
}

TEST(Random, StreamSeedsKeepStreamZeroAndDifferAcrossStreamsAndSeeds) {
  std::set<unsigned> seen;
  for (const unsigned seed : {0u, 1u, 2u, 12345u, 4294967295u}) {
    EXPECT_EQ(streamSeed(seed, 0), seed);
    for (int stream = 1; stream < 64; ++stream) seen.insert(streamSeed(seed, stream));
  }
  // Neighbouring seeds and streams must not share a learner's draws.
  EXPECT_EQ(seen.size(), 5u * 63u);
  for (int stream = 1; stream < 64; ++stream) {
    for (const unsigned seed : {0u, 1u, 2u, 12345u, 4294967295u}) {
      EXPECT_NE(streamSeed(seed, stream), seed) << seed << " stream " << stream;
    }
  }
}

class RandomIntRange : public testing::TestWithParam<int> {};

TEST_P(RandomIntRange, StaysBelowNAndReachesEveryValue) {
  const int n = GetParam();
  std::set<int> seen;
  for (int i = 0; i < 200 * n; ++i) {
    const int v = randomInt(n);
    ASSERT_GE(v, 0);
    ASSERT_LT(v, n);
    seen.insert(v);
  }
  EXPECT_EQ(static_cast<int>(seen.size()), n);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomIntRange, testing::Values(1, 2, 7, 360));

TEST(Random, RandomIntRefusesAnEmptyRange) {
  EXPECT_THROW(randomInt(0), std::invalid_argument);
  EXPECT_THROW(randomInt(-3), std::invalid_argument);
}

struct UniformCase {
  double lo, hi;
};

class RandomUniformRange : public testing::TestWithParam<UniformCase> {};

TEST_P(RandomUniformRange, StaysInsideAndFillsBothHalves) {
  const auto [lo, hi] = GetParam();
  int low_half = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    const double v = randomUniform(lo, hi);
    ASSERT_GE(v, lo);
    ASSERT_LT(v, hi);
    low_half += v < lo + (hi - lo) / 2;
  }
  EXPECT_GT(low_half, n * 45 / 100);
  EXPECT_LT(low_half, n * 55 / 100);
}

INSTANTIATE_TEST_SUITE_P(Ranges,
                         RandomUniformRange,
                         testing::Values(UniformCase{0.0, 1.0},
                                         UniformCase{0.0, 255.0},
                                         UniformCase{-1.0, 1.0},
                                         UniformCase{1e6, 1e6 + 1e-6}));

TEST(Random, UnitIsBelowOneAndAnEmptyRangeGivesItsBound) {
  for (int i = 0; i < 10000; ++i) {
    const double u = randomUnit();
    ASSERT_GE(u, 0.0);
    ASSERT_LT(u, 1.0);
  }
  EXPECT_EQ(randomUniform(2.5, 2.5), 2.5);
}

TEST(Random, ThreadsDrawFromGeneratorsOfTheirOwn) {
  setRandomSeed(21);
  const std::vector<double> alone = draws(20);

  setRandomSeed(21);
  std::vector<double> interleaved = draws(10);
  std::vector<double> other;
  // Seeding and drawing on another thread leaves this thread's sequence where it was.
  std::thread([&] {
    setRandomSeed(21);
    other = draws(10);
  }).join();
  const std::vector<double> rest = draws(10);
  interleaved.insert(interleaved.end(), rest.begin(), rest.end());
  EXPECT_EQ(interleaved, alone);
  EXPECT_EQ(other, std::vector<double>(alone.begin(), alone.begin() + 30));
}

TEST(Random, UnseededThreadsStartApart) {
  std::vector<double> a;
  std::vector<double> b;
  std::thread first([&] { a = draws(5); });
  std::thread second([&] { b = draws(5); });
  first.join();
  second.join();
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace lintra
