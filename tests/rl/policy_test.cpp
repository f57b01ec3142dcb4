#include "rl/policy.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "numeric/schedule.h"
#include "rl/agent_error.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

// A policy whose exploration stays at `exploration` (an affine schedule that starts there).
Policy fixedPolicy(int kind, double exploration) {
  const std::unique_ptr<DiscreteFunc> schedule = makeSchedule("affine", exploration, 0.0, 10);
  return Policy(*schedule, kind, 1.0);
}

std::vector<Action> actionsWithValues(const std::vector<double>& values, Axis axis) {
  std::vector<Action> actions;
  for (std::size_t i = 0; i < values.size(); ++i) {
    Action a;
    a.value = values[i];
    a.rule = static_cast<int>(i);
    a.axis = axis;
    actions.push_back(a);
  }
  return actions;
}

// A state `extent` long along both axes: long enough for every cut of these tests by default.
State stateOn(Axis axis, double position = 0.0, double extent = 1000.0) {
  State s;
  s.symbol = 3;
  s.axis = axis;
  s.isEnd = false;
  s.scope = Scope2D(position, position, extent, extent);
  return s;
}

Action actionOf(double value, CutKind cut, int rule) {
  Action a;
  a.value = value;
  a.rule = rule;
  a.cut = cut;
  return a;
}

// A vertical edge at column 100 of a 200 x 120 image; no horizontal edge.
Array<double> verticalEdgeImage() {
  Array<double> image(200, 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 200; ++x) image(x, y) = x < 100 ? 0.0 : 255.0;
  }
  return image;
}

std::vector<double> entries(const Histogram& h) {
  std::vector<double> out;
  for (int i = 0; i < h.size(); ++i) out.push_back(h[i]);
  return out;
}

void expectNear(const std::vector<double>& actual, const std::vector<double>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) EXPECT_NEAR(actual[i], expected[i], 1e-4) << i;
}

struct UpdateCase {
  std::string name;
  int kind;
  double exploration;
  std::vector<double> values;
  std::vector<double> expected;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class PolicyUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(PolicyUpdate, DistributionFromValues) {
  const UpdateCase& c = GetParam();
  Policy policy = fixedPolicy(c.kind, c.exploration);
  const State s = stateOn(Axis::NONE);
  policy.initState(s, actionsWithValues(std::vector<double>(c.values.size(), 0.0), Axis::NONE));
  policy.update(s, Histogram(c.values));
  expectNear(entries(policy.distribution(s)), c.expected);
}

const double e1 = std::exp(0.5), e3 = std::exp(1.5);
const double n1 = std::exp(-2.0), n2 = std::exp(-4.0);

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    PolicyUpdate,
    testing::Values(
        // The first of tied maxima takes the greedy share.
        UpdateCase{
            "EGreedyTiesGoFirst", Policy::kEGreedy, 0.2, {1, 3, 3}, {0.0667, 0.8667, 0.0667}},
        UpdateCase{"EGreedyNoExploration", Policy::kEGreedy, 0.0, {4, 1}, {1, 0}},
        // Values are divided by their sum before the exponentials.
        UpdateCase{"SoftmaxEqualValues", Policy::kSoftmax, 1.0, {1, 1}, {0.5, 0.5}},
        UpdateCase{"SoftmaxTemperatureHalf",
                   Policy::kSoftmax,
                   0.5,
                   {1, 3},
                   {e1 / (e1 + e3), e3 / (e1 + e3)}},
        // A negative sum is not divided by: exp(-1 / 0.5) and exp(-2 / 0.5).
        UpdateCase{"SoftmaxNegativeSum",
                   Policy::kSoftmax,
                   0.5,
                   {-1, -2},
                   {n1 / (n1 + n2), n2 / (n1 + n2)}},
        // Axis NONE: the prior is all ones, so e-dd is plain e-greedy.
        UpdateCase{"EddWithoutAxis",
                   Policy::kEGreedyDataDriven,
                   0.2,
                   {1, 3, 3},
                   {0.0667, 0.8667, 0.0667}}),
    [](const testing::TestParamInfo<UpdateCase>& info) { return info.param.name; });

TEST(Policy, SampleIndexAddsFromTheLastEntry) {
  const Histogram d(std::vector<double>{0.2, 0.3, 0.5});
  EXPECT_EQ(sampleIndex(d, 0.4), 2);  // 0.5 after the last entry exceeds 0.4
  EXPECT_EQ(sampleIndex(d, 0.6), 0);  // 0.5, then 0.7 after entry 0
  EXPECT_EQ(sampleIndex(d, 0.75), 1);
  EXPECT_EQ(sampleIndex(d, 1.0), 2);  // rounding never yields a position past the end
  // Unnormalised distributions are normalised first.
  EXPECT_EQ(sampleIndex(Histogram(std::vector<double>{2, 3, 5}), 0.6), 0);
}

TEST(Policy, SampledFrequenciesFollowTheDistribution) {
  Policy policy = fixedPolicy(Policy::kEGreedy, 0.3);
  const State s = stateOn(Axis::NONE);
  policy.initState(s, actionsWithValues({0, 0, 0}, Axis::NONE));
  policy.update(s, Histogram(std::vector<double>{0, 5, 0}));  // (0.1, 0.8, 0.1)
  std::vector<int> counts(3, 0);
  const int draws = 20000;
  for (int i = 0; i < draws; ++i) ++counts[policy.sampleAction(s)];
  EXPECT_NEAR(counts[1] / double(draws), 0.8, 0.02);
  EXPECT_NEAR(counts[0] / double(draws), 0.1, 0.02);
  EXPECT_EQ(policy.greedyAction(s), 1);
}

TEST(Policy, AllZeroDistributionIsDrawnUniformlyAndReportedOnce) {
  // Before computeProfiles the profiles are zeros, so a data-driven prior zeroes everything.
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.1);
  const State s = stateOn(Axis::X);
  policy.initState(s, actionsWithValues({1, 2}, Axis::X));
  policy.update(s, Histogram(std::vector<double>{1, 0}));
  ASSERT_EQ(policy.distribution(s).sum(), 0.0);
  test::LogCapture logged;
  std::vector<int> counts(2, 0);
  for (int i = 0; i < 4000; ++i) {
    const int a = policy.sampleAction(s);
    ASSERT_TRUE(a == 0 || a == 1);
    ++counts[a];
  }
  const std::string out = logged.text();
  EXPECT_NEAR(counts[0] / 4000.0, 0.5, 0.05);
  EXPECT_NE(out.find("all zero"), std::string::npos);
  EXPECT_EQ(out.find("all zero"), out.rfind("all zero"));  // reported once
}

TEST(Policy, ExplorationFollowsTheScheduleOncePerDecay) {
  Policy policy = makePolicy("e-dd", "exp", 1.0, 0.01, 100, 1.0);
  EXPECT_EQ(policy.kind(), Policy::kEGreedyDataDriven);
  EXPECT_DOUBLE_EQ(policy.exploration(), 1.0);
  for (int k = 1; k <= 50; ++k) policy.decay();
  EXPECT_NEAR(policy.exploration(), 0.1, 1e-9);  // 0.01^(50/100)
  for (int k = 51; k <= 100; ++k) policy.decay();
  EXPECT_NEAR(policy.exploration(), 0.01, 1e-9);
  policy.resetExploration();
  EXPECT_DOUBLE_EQ(policy.exploration(), 1.0);
}

TEST(Policy, KindNames) {
  EXPECT_EQ(policyKindNames(),
            (std::vector<std::string>{"e-greedy", "softmax", "e-dd", "soft-dd"}));
  EXPECT_EQ(makePolicy("soft-dd", "exp", 1.0, 0.01, 10, 1.0).kind(), Policy::kSoftmaxDataDriven);
  EXPECT_EQ(makePolicy("softmax", "exp", 1.0, 0.01, 10, 1.0).kind(), Policy::kSoftmax);
  EXPECT_EQ(makePolicy("e-greedy", "exp", 1.0, 0.01, 10, 1.0).kind(), Policy::kEGreedy);
}

// An unknown policy or schedule name is refused, never replaced by another kind.
struct UnknownPolicyName {
  const char* name;
  const char* policy;
  const char* schedule;
  std::string message;
};

class PolicyRefused : public testing::TestWithParam<UnknownPolicyName> {};

TEST_P(PolicyRefused, ThrowsNamingTheNameAndTheKnownOnes) {
  const UnknownPolicyName& c = GetParam();
  try {
    makePolicy(c.policy, c.schedule, 1.0, 0.01, 10, 1.0);
    ADD_FAILURE() << "built";
  } catch (const std::invalid_argument& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    PolicyRefused,
    testing::Values(
        UnknownPolicyName{"Policy",
                          "greedy",
                          "exp",
                          "unknown policy 'greedy' (one of e-greedy, softmax, e-dd, soft-dd)"},
        UnknownPolicyName{"PolicyCase",
                          "E-DD",
                          "exp",
                          "unknown policy 'E-DD' (one of e-greedy, softmax, e-dd, soft-dd)"},
        UnknownPolicyName{"Schedule",
                          "e-dd",
                          "linear",
                          "unknown schedule kind 'linear' (one of exp, affine, inverse)"}),
    [](const testing::TestParamInfo<UnknownPolicyName>& info) { return info.param.name; });

TEST(Policy, AnUnknownKindIsAnAgentError) {
  EXPECT_THROW(makePolicy("greedy", "exp", 1.0, 0.01, 10, 1.0), AgentError);
  EXPECT_THROW(policyKindFromName(""), AgentError);
}

TEST(Policy, DataDrivenPriorFavoursCutsOnEdges) {
  const Array<double> image = verticalEdgeImage();
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.0);
  policy.computeProfiles(image);
  ASSERT_EQ(policy.profileX().size(), 200);
  ASSERT_EQ(policy.profileY().size(), 120);
  EXPECT_NEAR(policy.profileX().sum(), 1.0, 1e-9);
  EXPECT_NEAR(policy.profileY().sum(), 1.0, 1e-9);
  // Cuts at 50, 100 and 150 from a state at x = 0: the one on the edge gets the largest prior.
  const State sx = stateOn(Axis::X, 0.0);
  policy.initState(sx, actionsWithValues({50, 100, 150}, Axis::X));
  const Histogram& prior = policy.prior(sx);
  EXPECT_GT(prior[1], 5 * prior[0]);
  EXPECT_GT(prior[1], 5 * prior[2]);
  // The same cut measured from a state at x = 40 (offset 60) lands on the edge too.
  const State shifted = stateOn(Axis::X, 40.0);
  policy.initState(shifted, actionsWithValues({10, 60, 110}, Axis::X));
  EXPECT_EQ(policy.prior(shifted)[1], prior[1]);
  // Rows: no edge, every cut equally likely.
  State sy = stateOn(Axis::Y, 0.0);
  sy.symbol = 4;  // another symbol: (3, key 0) is already known
  policy.initState(sy, actionsWithValues({40, 60}, Axis::Y));
  EXPECT_NEAR(policy.prior(sy)[0], policy.prior(sy)[1], 1e-12);
  // With no exploration the prior cannot move the greedy choice off the best value...
  policy.update(sx, Histogram(std::vector<double>{0, 0, 5}));
  EXPECT_EQ(policy.greedyAction(sx), 2);
  // ...but it orders equal values by edge strength under softmax.
  Policy soft = fixedPolicy(Policy::kSoftmaxDataDriven, 1.0);
  soft.computeProfiles(image);
  soft.initState(sx, actionsWithValues({50, 100, 150}, Axis::X));
  soft.update(sx, Histogram(std::vector<double>{1, 1, 1}));
  EXPECT_EQ(soft.greedyAction(sx), 1);
}

TEST(Policy, ProfilesHaveNoEdgesAtTheImageBorder) {
  // A flat picture has no edge anywhere, not even where the smoothing runs out of pixels.
  Array<double> image(60, 40);
  image.fill(200.0);
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.0);
  policy.computeProfiles(image);
  for (int x = 0; x < 60; ++x) EXPECT_NEAR(policy.profileX()[x], 1.0 / 60, 1e-12) << x;
  for (int y = 0; y < 40; ++y) EXPECT_NEAR(policy.profileY()[y], 1.0 / 40, 1e-12) << y;
}

TEST(Policy, PriorLooksWhereEachRuleCuts) {
  // Columns: an edge at x = 100 of a 200 x 120 picture. Rows: an edge at row 30 from the top,
  // grammar y = 90.
  Array<double> image(200, 120);
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 200; ++x) image(x, y) = (x < 100 ? 0.0 : 120.0) + (y < 30 ? 100.0 : 0.0);
  }
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.0);
  policy.computeProfiles(image);
  const Histogram& px = policy.profileX();
  const Histogram& py = policy.profileY();
  ASSERT_GT(px[100], 20 * px[60]);
  ASSERT_GT(py[30], 20 * py[90]);

  // A shape 160 wide at x = 0.
  const State s = stateOn(Axis::X, 0.0, 160.0);
  policy.initState(s,
                   {actionOf(100, CutKind::kFromStart, 0),    // cuts at 100
                    actionOf(60, CutKind::kFromEnd, 1),       // second part 60 wide: cuts at 100
                    actionOf(100, CutKind::kFromEnd, 2),      // cuts at 60
                    actionOf(0, CutKind::kNone, 3),           // relabelling: no cut
                    actionOf(170, CutKind::kFromStart, 4)});  // longer than the shape: no cut
  expectNear(entries(policy.prior(s)), {px[100], px[100], px[60], 1.0 / 200, 1.0 / 200});

  // Tiles are stretched to fill the shape: 45 in 200 gives 4 tiles of 50, cuts at 50, 100, 150.
  State tiles = stateOn(Axis::X, 0.0, 200.0);
  tiles.symbol = 4;
  policy.initState(tiles,
                   {actionOf(45, CutKind::kTiles, 0),
                    actionOf(120, CutKind::kTiles, 1),  // one tile: no cut
                    actionOf(0, CutKind::kTiles, 2)});  // no tiles at all
  expectNear(entries(policy.prior(tiles)), {(px[50] + px[100] + px[150]) / 3, 0.005, 0.005});
  EXPECT_GT(policy.prior(tiles)[0], 5 * px[50]);

  // Along y the second part is the upper one: a 30 high top part of a 120 high shape at y = 0
  // is cut at y = 90, which is row 30.
  State rows = stateOn(Axis::Y, 0.0, 120.0);
  rows.symbol = 5;
  policy.initState(rows,
                   {actionOf(30, CutKind::kFromEnd, 0), actionOf(30, CutKind::kFromStart, 1)});
  expectNear(entries(policy.prior(rows)), {py[30], py[90]});
}

TEST(Policy, PriorOfATilingReadsABoundedNumberOfCuts) {
  const Array<double> image = verticalEdgeImage();
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.0);
  policy.computeProfiles(image);
  const Histogram& px = policy.profileX();
  // The mean profile over every cut of tiles of about `tile` in 200, as the operator makes them.
  const auto everyCut = [&](double tile) {
    const int k = static_cast<int>(200 / tile);
    const double w = 200.0 / k;
    double sum = 0.0;
    for (int i = 1; i < k; ++i) sum += px[static_cast<int>(w * i + 0.5) % 200];
    return sum / (k - 1);
  };
  const State s = stateOn(Axis::X, 0.0, 200.0);
  const auto start = std::chrono::steady_clock::now();
  policy.initState(s,
                   {actionOf(1e-9, CutKind::kTiles, 0),   // 2e11 tiles: the operator makes none
                    actionOf(1e-4, CutKind::kTiles, 1),   // 2e6, past its bound: none either
                    actionOf(0.01, CutKind::kTiles, 2),   // 20,000: a sample of the cuts is read
                    actionOf(0.5, CutKind::kTiles, 3)});  // 400: every cut is read
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(seconds, 1.0);
  const std::vector<double> prior = entries(policy.prior(s));
  EXPECT_NEAR(prior[0], 1.0 / 200, 1e-12);
  EXPECT_NEAR(prior[1], 1.0 / 200, 1e-12);
  EXPECT_NEAR(prior[2], everyCut(0.01), 0.1 * everyCut(0.01));
  EXPECT_NEAR(prior[3], everyCut(0.5), 1e-12);
}

TEST(Policy, EddMultipliesByThePrior) {
  // e-dd with no exploration: (0, 1) x prior (2, 1) -> (0, 1).
  Array<double> image(10, 10);
  image.fill(0.0);
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.0);
  policy.computeProfiles(image);
  const State s = stateOn(Axis::X, 0.0);
  policy.initState(s, actionsWithValues({2, 4}, Axis::X));
  policy.update(s, Histogram(std::vector<double>{0, 5}));
  expectNear(entries(policy.distribution(s)), {0, 1});
}

// However often a state is updated, its distribution is the one a single update of a fresh
// policy gives for the same values, exploration and kind: the prior applies once.
TEST(Policy, EveryUpdateGivesWhatOneUpdateOfAFreshPolicyGives) {
  const Array<double> image = verticalEdgeImage();
  const State s = stateOn(Axis::X, 40.0, 120.0);
  const std::vector<Action> actions = actionsWithValues({20, 60, 90}, Axis::X);
  const auto once = [&](int kind, int decays, const std::vector<double>& values) {
    Policy fresh = fixedPolicy(kind, 0.5);
    fresh.computeProfiles(image);
    for (int i = 0; i < decays; ++i) fresh.decay();
    fresh.initState(s, actions);
    fresh.update(s, Histogram(values));
    return entries(fresh.distribution(s));
  };
  Policy policy = fixedPolicy(Policy::kEGreedyDataDriven, 0.5);
  policy.computeProfiles(image);
  policy.initState(s, actions);
  for (int i = 0; i < 3; ++i) policy.update(s, Histogram(std::vector<double>{0, 2, 1}));
  const std::vector<double> first = entries(policy.distribution(s));
  EXPECT_EQ(first, once(Policy::kEGreedyDataDriven, 0, {0, 2, 1}));
  policy.update(s, Histogram(std::vector<double>{3, 2, 1}));  // another best action
  EXPECT_EQ(entries(policy.distribution(s)), once(Policy::kEGreedyDataDriven, 0, {3, 2, 1}));
  policy.decay();  // another exploration
  policy.update(s, Histogram(std::vector<double>{3, 2, 1}));
  policy.update(s, Histogram(std::vector<double>{3, 2, 1}));
  EXPECT_EQ(entries(policy.distribution(s)), once(Policy::kEGreedyDataDriven, 1, {3, 2, 1}));
  policy.setKind(Policy::kEGreedy);  // another kind: no prior
  policy.update(s, Histogram(std::vector<double>{3, 2, 1}));
  EXPECT_EQ(entries(policy.distribution(s)), once(Policy::kEGreedy, 1, {3, 2, 1}));
  EXPECT_NE(first, entries(policy.distribution(s)));
}

TEST(Policy, AssignmentReplacesTheDistributionsLookedUpLast) {
  Policy a = fixedPolicy(Policy::kEGreedy, 0.5);
  const State s = stateOn(Axis::NONE);
  a.initState(s, actionsWithValues({0, 0}, Axis::NONE));
  Policy b = a;
  b.update(s, Histogram(std::vector<double>{0, 1}));
  EXPECT_EQ(a.greedyAction(s), 0);  // looked up in a
  a = b;
  EXPECT_EQ(a.greedyAction(s), 1);
  expectNear(entries(a.distribution(s)), {0.25, 0.75});
  const State other = stateOn(Axis::X, 50.0);
  EXPECT_FALSE(a.knows(other));
  EXPECT_THROW(a.distribution(other), std::out_of_range);
}

TEST(Policy, CopiesAreIndependent) {
  Policy a = fixedPolicy(Policy::kEGreedy, 0.5);
  const State s = stateOn(Axis::NONE);
  a.initState(s, actionsWithValues({0, 0}, Axis::NONE));
  Policy b = a;
  b.update(s, Histogram(std::vector<double>{0, 1}));
  b.decay();
  expectNear(entries(a.distribution(s)), {0.5, 0.5});
  EXPECT_DOUBLE_EQ(a.exploration(), 0.5);
  EXPECT_LT(b.exploration(), 0.5);
}

}  // namespace
}  // namespace lintra
