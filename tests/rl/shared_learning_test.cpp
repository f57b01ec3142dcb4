#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "numeric/random.h"
#include "rl/agent_error.h"
#include "rl/learning_loop.h"
#include "rl/learning_rounds.h"
#include "rl/subtree_agent.h"
#include "rl_fixture.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::ParseFixture;

// What SharedEpisodes is told after one episode, and what it must answer.
struct Report {
  int episode;
  std::optional<double> greedy;  // none: the episode derived no parse
  double exploration;
  bool ranOut;
};

struct PatienceCase {
  const char* name;
  int episodes;
  int patience;
  double settled;
  std::vector<Report> reports;
};

class SharedPatience : public testing::TestWithParam<PatienceCase> {};

TEST_P(SharedPatience, CountsTheEpisodesOfEveryLearnerInTheirNumbering) {
  const PatienceCase& c = GetParam();
  SharedEpisodes shared(c.episodes, c.patience, c.settled);
  for (const Report& r : c.reports) {
    EXPECT_EQ(shared.finish(r.episode, r.greedy, r.exploration), r.ranOut)
        << "after episode " << r.episode;
  }
  const bool ranOut = !c.reports.empty() && c.reports.back().ranOut;
  EXPECT_EQ(shared.patienceRanOut(), ranOut);
  // Once the patience has run out no episode is handed out.
  if (ranOut) {
    EXPECT_EQ(shared.claim(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SharedPatience,
    testing::Values(
        // Two quiet episodes after the best of episode 1.
        PatienceCase{"QuietAfterTheBest",
                     10,
                     2,
                     1.0,
                     {{1, 5.0, 0.5, false}, {2, 4.0, 0.5, false}, {3, 5.0, 0.5, true}}},
        // Episode 3 ends before episode 2, whose better return then counts from episode 2:
        // episode 4 is only the second quiet one after it.
        PatienceCase{"OutOfOrder",
                     10,
                     3,
                     1.0,
                     {{1, 5.0, 0.5, false},
                      {3, 4.0, 0.5, false},
                      {2, 6.0, 0.5, false},
                      {4, 1.0, 0.5, false},
                      {5, 1.0, 0.5, true}}},
        // A return without a parse is no improvement.
        PatienceCase{"NoParseNoImprovement",
                     10,
                     2,
                     1.0,
                     {{1, 5.0, 0.5, false}, {2, std::nullopt, 0.5, false}, {3, 1.0, 0.5, true}}},
        // Quiet while still exploring: the patience counts from the first settled episode.
        PatienceCase{"CountsOnceSettled",
                     10,
                     2,
                     0.1,
                     {{1, 5.0, 0.9, false},
                      {2, 4.0, 0.5, false},
                      {3, 4.0, 0.1, false},
                      {4, 4.0, 0.1, false},
                      {5, 4.0, 0.1, true}}},
        // The last episode of the budget ends the pool anyway: not the patience.
        PatienceCase{"LastEpisodeIsNoStop",
                     3,
                     2,
                     1.0,
                     {{1, 5.0, 0.5, false}, {2, 4.0, 0.5, false}, {3, 4.0, 0.5, false}}},
        PatienceCase{"NoPatience",
                     10,
                     0,
                     1.0,
                     {{1, 5.0, 0.5, false}, {2, 4.0, 0.5, false}, {9, 4.0, 0.5, false}}}),
    [](const testing::TestParamInfo<PatienceCase>& info) { return info.param.name; });

TEST(SharedEpisodes, HandsOutEachEpisodeOfTheBudgetOnceAcrossThreads) {
  constexpr int kEpisodes = 5000;
  SharedEpisodes shared(kEpisodes, 0, 0.0);
  std::vector<std::vector<int>> claimed(4);
  {
    std::vector<std::jthread> threads;
    for (std::vector<int>& mine : claimed) {
      threads.emplace_back([&shared, &mine] {
        while (const int e = shared.claim()) mine.push_back(e);
      });
    }
  }
  std::vector<int> seen(kEpisodes + 1, 0);
  for (const std::vector<int>& mine : claimed) {
    for (std::size_t i = 0; i < mine.size(); ++i) {
      ASSERT_GE(mine[i], 1);
      ASSERT_LE(mine[i], kEpisodes);
      ++seen[static_cast<std::size_t>(mine[i])];
      // Each thread sees the numbers rise.
      if (i > 0) {
        EXPECT_LT(mine[i - 1], mine[i]);
      }
    }
  }
  for (int e = 1; e <= kEpisodes; ++e) EXPECT_EQ(seen[static_cast<std::size_t>(e)], 1) << e;
}

class SharedAgent : public testing::TestWithParam<const char*> {};

// Learners on threads of their own learn into one agent: the budget is theirs together, the
// exploration advances once per episode of any of them, and what they learnt together parses
// the fixture best.
TEST_P(SharedAgent, LearnersOnThreadsLearnIntoOneAgent) {
  constexpr int kLearners = 4;
  constexpr int kEpisodes = 400;
  const ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent(GetParam(), kEpisodes);
  ASSERT_TRUE(agent->canShareTables());
  Policy alone = agent->policy();
  for (int i = 0; i < kEpisodes; ++i) alone.decay();

  SharedEpisodes shared(kEpisodes, 0, 0.0);
  LearningOptions options;
  options.episodes = kEpisodes;
  options.shared = &shared;
  std::vector<LearningSummary> summaries(kLearners);
  const test::LogCapture quiet;
  agent->shareTables(true);
  ASSERT_TRUE(agent->tablesShared());
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kLearners; ++i) {
      threads.emplace_back([&, i] {
        setRandomSeed(streamSeed(3u, i));
        Environment env(f.env);
        summaries[static_cast<std::size_t>(i)] = runLearning(*agent, env, options);
      });
    }
  }
  agent->shareTables(false);
  EXPECT_FALSE(agent->tablesShared());

  int episodes = 0;
  double best = 0.0;
  for (const LearningSummary& s : summaries) {
    EXPECT_EQ(s.status, LearningStatus::kCompleted);
    EXPECT_EQ(static_cast<int>(s.greedyReturns.size()), s.episodes);
    episodes += s.episodes;
    best = std::max(best, s.bestReturn);
  }
  EXPECT_EQ(episodes, kEpisodes);
  // No decay lost to a race, none twice.
  EXPECT_EQ(agent->exploration(), alone.exploration());
  EXPECT_EQ(best, ParseFixture::kOptimum);
  Environment env(f.env);
  EXPECT_EQ(agent->greedyEpisode(env), ParseFixture::kOptimum);
  // Every state learnt has its policy entry and its visit counts.
  for (const State& s : agent->valueTable().states()) {
    EXPECT_TRUE(agent->policy().knows(s));
    EXPECT_TRUE(agent->visitTable().has(s));
  }
}

INSTANTIATE_TEST_SUITE_P(Agents,
                         SharedAgent,
                         testing::Values("Qlearning", "sarsa", "DP"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Learners of a shared agent ask its learning rates at once, at visit counts none asked before:
// each gets the schedule's value, as an agent of its own would give it.
TEST(SharedAgent, LearnersAskTheLearningRatesAtOnce) {
  constexpr int kLearners = 4;
  constexpr int kLastCount = 100'000;  // past the rates filled in when sharing starts
  constexpr int kStride = 7;
  const ParseFixture f;
  const std::unique_ptr<Agent> own = f.agent("Qlearning", kLastCount);
  std::vector<double> expected;
  for (int k = 0; k <= kLastCount; k += kStride) expected.push_back(own->learningRate(k));
  // A schedule that changes over the whole range.
  ASSERT_NE(expected[expected.size() / 2], expected.back());

  const std::unique_ptr<Agent> agent = f.agent("Qlearning", kLastCount);
  agent->shareTables(true);
  std::vector<int> wrong(kLearners, 0);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < kLearners; ++i) {
      threads.emplace_back([&, i] {
        // Each from another end, so that they meet on counts none has asked yet.
        for (std::size_t j = 0; j < expected.size(); ++j) {
          const std::size_t at = i % 2 == 0 ? j : expected.size() - 1 - j;
          if (agent->learningRate(static_cast<double>(at) * kStride) != expected[at]) {
            ++wrong[static_cast<std::size_t>(i)];
          }
        }
      });
    }
  }
  agent->shareTables(false);
  for (int i = 0; i < kLearners; ++i) EXPECT_EQ(wrong[static_cast<std::size_t>(i)], 0) << i;
  // Unshared again, it goes on caching and answers the same.
  EXPECT_EQ(agent->learningRate(kLastCount + 1.0), own->learningRate(kLastCount + 1.0));
}

TEST(SharedAgent, AnAgentWhoseEpisodesKeepStateInItselfRefusesToShare) {
  const ParseFixture f;
  for (const char* type : {"subtree", "MC", "HSMQ"}) {
    std::unique_ptr<Agent> agent = f.agent(type, 10);
    EXPECT_FALSE(agent->canShareTables()) << type;
    EXPECT_THROW(agent->shareTables(true), AgentError) << type;
    EXPECT_FALSE(agent->tablesShared()) << type;
  }
}

// Stops its learner after `after` episodes (0: never).
class StopAfter : public ILearningCallback {
 public:
  explicit StopAfter(int after) : after_(after) {}
  bool onEpisode(const EpisodeSummary& e, const Environment&) override {
    return after_ == 0 || e.episode < after_;
  }

 private:
  int after_;
};

struct RoundRun {
  std::vector<LearningSummary> summaries;
  std::map<int, Array<double>> values;  // the agent's after the run
  double exploration = 0.0;
  double greedyReturn = 0.0;  // of the agent after the run
};

// `learners` round learners of one subtree agent, each on a thread of its own with a seed of its
// own; learner 1 stops after `stopAfter` episodes when that is not 0.
RoundRun learnInRounds(
    const ParseFixture& f, int learners, int perRound, int episodes, int stopAfter = 0) {
  std::unique_ptr<Agent> agent = f.agent("subtree", episodes);
  std::vector<std::unique_ptr<Agent>> own;
  std::vector<Agent*> round_learners;
  for (int i = 0; i < learners; ++i) {
    own.push_back(agent->roundLearner(static_cast<std::size_t>(i)));
    round_learners.push_back(own.back().get());
  }
  LearningRounds rounds(*agent, round_learners, perRound, episodes, 0, 0.0);
  RoundRun run;
  run.summaries.resize(static_cast<std::size_t>(learners));
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < learners; ++i) {
      threads.emplace_back([&, i] {
        setRandomSeed(streamSeed(7u, i));
        Environment env(f.env);
        LearningOptions options;
        options.episodes = episodes;
        options.rounds = &rounds;
        options.learner = static_cast<std::size_t>(i);
        StopAfter stop(i == 1 ? stopAfter : 0);
        run.summaries[static_cast<std::size_t>(i)] =
            runLearning(*own[static_cast<std::size_t>(i)], env, options, &stop);
      });
    }
  }
  rounds.mergeRemaining();
  run.values = agent->valueMaps();
  run.exploration = agent->exploration();
  Environment env(f.env);
  run.greedyReturn = agent->greedyEpisode(env);
  return run;
}

struct RoundCase {
  const char* name;
  int learners;
  int perRound;
  int episodes;
};

class RoundLearning : public testing::TestWithParam<RoundCase> {};

// However the threads run, the learners of a round pool learn the same: each runs the episodes
// its place in every round gives it, and what they learnt together parses the fixture best.
TEST_P(RoundLearning, RepeatsItselfForItsSeedsAndSharesOutTheBudget) {
  const RoundCase& c = GetParam();
  const ParseFixture f;
  const test::LogCapture quiet;
  const RoundRun first = learnInRounds(f, c.learners, c.perRound, c.episodes);
  const RoundRun again = learnInRounds(f, c.learners, c.perRound, c.episodes);
  int all = 0;
  const int per_pool_round = c.learners * c.perRound;
  for (int i = 0; i < c.learners; ++i) {
    const LearningSummary& s = first.summaries[static_cast<std::size_t>(i)];
    const LearningSummary& t = again.summaries[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.status, LearningStatus::kCompleted);
    // Full rounds, then what is left of the budget in the learners' order.
    const int left = c.episodes % per_pool_round;
    const int expected =
        c.episodes / per_pool_round * c.perRound + std::clamp(left - i * c.perRound, 0, c.perRound);
    EXPECT_EQ(s.episodes, expected) << "learner " << i;
    all += s.episodes;
    EXPECT_EQ(s.learnReturns, t.learnReturns) << "learner " << i;
    EXPECT_EQ(s.greedyReturns, t.greedyReturns) << "learner " << i;
    EXPECT_EQ(s.bestSequence, t.bestSequence) << "learner " << i;
    // One greedy episode per learner and round, after its last episode of the round: the
    // episodes before it carry the learner's last greedy return.
    for (int j = 0; j < s.episodes; ++j) {
      const bool last_of_round = (j + 1) % c.perRound == 0 || j + 1 == s.episodes;
      if (last_of_round) continue;
      const double before = j > 0 ? s.greedyReturns[static_cast<std::size_t>(j - 1)] : 0.0;
      EXPECT_EQ(s.greedyReturns[static_cast<std::size_t>(j)], before)
          << "learner " << i << " episode " << j + 1;
    }
  }
  EXPECT_EQ(all, c.episodes);
  ASSERT_EQ(first.values.size(), again.values.size());
  for (const auto& [symbol, map] : first.values) {
    const Array<double>& other = again.values.at(symbol);
    ASSERT_EQ(map.size(), other.size());
    for (int k = 0; k < map.size(); ++k) EXPECT_EQ(map[k], other[k]) << symbol << " at " << k;
  }
  // The exploration is that of a lone learner after the whole budget.
  Policy alone = f.agent("subtree", c.episodes)->policy();
  for (int i = 0; i < c.episodes; ++i) alone.decay();
  EXPECT_EQ(first.exploration, alone.exploration());
  EXPECT_EQ(first.greedyReturn, ParseFixture::kOptimum);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         RoundLearning,
                         testing::Values(RoundCase{"OneEpisodeRounds", 4, 1, 120},
                                         RoundCase{"LongRoundsAPartLast", 3, 8, 101},
                                         RoundCase{"TwoLearners", 2, 4, 60}),
                         [](const testing::TestParamInfo<RoundCase>& info) {
                           return info.param.name;
                         });

// A learner that stops within a round leaves the others to go on without it, and what it learnt
// before stopping is merged all the same.
TEST(RoundLearning, ALearnerThatStopsLetsTheOthersFinish) {
  const ParseFixture f;
  const test::LogCapture quiet;
  constexpr int kEpisodes = 90;
  const RoundRun run = learnInRounds(f, 3, 4, kEpisodes, 5);
  EXPECT_EQ(run.summaries[1].status, LearningStatus::kStopped);
  EXPECT_EQ(run.summaries[1].episodes, 5);
  EXPECT_EQ(run.summaries[0].status, LearningStatus::kCompleted);
  EXPECT_EQ(run.summaries[2].status, LearningStatus::kCompleted);
  // Its later places in the rounds are nobody's: the budget it left is not run.
  EXPECT_LT(run.summaries[0].episodes + run.summaries[1].episodes + run.summaries[2].episodes,
            kEpisodes);
  EXPECT_GT(run.summaries[0].episodes, 5);
  EXPECT_EQ(run.greedyReturn, ParseFixture::kOptimum);
}

TEST(RoundLearning, OnlyAnAgentThatLearnsInRoundsGivesRoundLearners) {
  const ParseFixture f;
  for (const char* type : {"Qlearning", "MC", "HSMQ"}) {
    const std::unique_ptr<Agent> agent = f.agent(type, 10);
    EXPECT_FALSE(agent->canLearnInRounds()) << type;
    EXPECT_THROW(agent->roundLearner(0), AgentError) << type;
  }
  EXPECT_TRUE(f.agent("subtree", 10)->canLearnInRounds());
}

}  // namespace
}  // namespace lintra
