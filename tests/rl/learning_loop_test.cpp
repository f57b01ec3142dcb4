#include "rl/learning_loop.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>

#include "rl_fixture.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::ParseFixture;

struct PatienceCase {
  const char* name;
  int episodes;
  int patience;
  double settled;  // LearningOptions::settledExploration
  bool stopsEarly;
};

class LearningPatience : public testing::TestWithParam<PatienceCase> {};

// The first episode from which the exploration stays at most `settled`, found by replaying the
// schedule on a fresh agent; 0 when it never gets there.
int settledEpisode(const ParseFixture& f, int episodes, double settled) {
  std::unique_ptr<Agent> agent = f.agent("Qlearning", episodes);
  Environment env(f.env);
  agent->onRunStart();
  for (int i = 1; i <= episodes; ++i) {
    agent->learnEpisode(env);
    if (agent->policy().exploration() <= settled) return i;
  }
  return 0;
}

TEST_P(LearningPatience, StopsOnlyWhenNothingImprovedForThatLongAfterTheExplorationSettled) {
  const PatienceCase& c = GetParam();
  const ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent("Qlearning", c.episodes);
  Environment env(f.env);
  LearningOptions options;
  options.episodes = c.episodes;
  options.patience = c.patience;
  options.settledExploration = c.settled;
  options.seed = seedRandom(11u);
  const test::LogCapture quiet;
  const LearningSummary s = runLearning(*agent, env, options);

  ASSERT_EQ(static_cast<int>(s.greedyReturns.size()), s.episodes);
  // The best is the first greedy return of the highest value, found where the summary says.
  ASSERT_GT(s.bestEpisode, 0);
  const auto top = std::max_element(s.greedyReturns.begin(), s.greedyReturns.end());
  EXPECT_EQ(s.bestEpisode, static_cast<int>(top - s.greedyReturns.begin()) + 1);
  EXPECT_EQ(s.bestReturn, *top);
  if (!c.stopsEarly) {
    EXPECT_EQ(s.status, LearningStatus::kCompleted);
    EXPECT_EQ(s.episodes, c.episodes);
    EXPECT_EQ(stopReason(s.status), "episodes");
    return;
  }
  EXPECT_EQ(s.status, LearningStatus::kNoImprovement);
  EXPECT_EQ(stopReason(s.status), "patience");
  EXPECT_LT(s.episodes, c.episodes);
  // Exactly `patience` quiet episodes after the later of the settling and the last improvement.
  const int settled_at = settledEpisode(f, c.episodes, c.settled);
  ASSERT_GT(settled_at, 0);
  EXPECT_EQ(s.episodes, std::max(settled_at, s.bestEpisode) + c.patience);
  EXPECT_NE(s.message.find("no improvement in the last " + std::to_string(c.patience)),
            std::string::npos)
      << s.message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    LearningPatience,
    testing::Values(
        // Settled from the first episode: the patience counts from the last improvement.
        PatienceCase{"AlwaysSettled", 400, 30, std::numeric_limits<double>::max(), true},
        // Settled half-way through the exponential schedule (1 to 0.01).
        PatienceCase{"SettlesHalfWay", 400, 30, 0.1, true},
        PatienceCase{"NoPatience", 400, 0, std::numeric_limits<double>::max(), false},
        // An exploration that never gets that low never lets the patience count.
        PatienceCase{"NeverSettled", 400, 1, 0.0, false},
        PatienceCase{"PatienceBeyondTheRun", 200, 1000, 0.1, false}),
    [](const testing::TestParamInfo<PatienceCase>& info) { return info.param.name; });

TEST(LearningOptions, RefusesANegativePatience) {
  LearningOptions options;
  options.patience = -1;
  std::string error;
  EXPECT_FALSE(options.isValid(&error));
  EXPECT_NE(error.find("patience"), std::string::npos) << error;
  options.patience = 0;
  EXPECT_TRUE(options.isValid(&error));
}

}  // namespace
}  // namespace lintra
