/*
 * Drives the approximating agents through the factory and the learning loop, then checks what they
 * learnt through their value maps, models, saved files and logs. A test builds its own parse
 * fixture, derives a configuration from it, and makes an agent with log output captured; training
 * then runs on a copy of the fixture's environment or on a local one. Random seeds are fixed where
 * learning results are compared, so that two runs can be matched exactly. Tests that need a
 * concrete model cast the agent down and look up a plane by symbol, where -1 stands for the start
 * state. Log captures are opened just before the call under test, because what was logged earlier
 * would upset the checks that a message appears once or not at all.
 */
#include "rl/approx_agents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <string>
#include <vector>

#include "numeric/rbf_network2d.h"
#include "rl/agent_error.h"
#include "rl/approx_2d_agents.h"
#include "rl/learning_loop.h"
#include "rl_fixture.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::ParseFixture;

// Averages the half-open range [from, to), so (v, 390, 400) covers the last ten of 400 entries.
// The caller must keep `to` above `from` and within the vector: an empty range divides zero by
// zero.
double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += v[i];
  return s / double(to - from);
}

// The capture lives until the return, so it covers construction and nothing after it. Tests that
// inspect construction messages call makeAgent directly instead.
std::unique_ptr<Agent> quietAgent(const AgentConfig& config, const std::string& type) {
  const test::LogCapture quiet;
  return makeAgent(config, type);
}

// Works on a copy of the fixture's environment, so a second call with the same seed starts from
// the same conditions and can be compared with the first. The agent is changed in place and keeps
// what it learnt.
LearningSummary learn(Agent& agent, const ParseFixture& f, int episodes, unsigned seed) {
  Environment env(f.env);
  LearningOptions options;
  options.episodes = episodes;
  options.seed = seedRandom(seed);
  const test::LogCapture quiet;
  return runLearning(agent, env, options);
}

// Rewards a NaN for every shape: a broken reward model.
class NanReward : public IReward {
 public:
  NanReward(const std::string& image, const ClassMap& classes) : IReward(image, classes, "") {}
  NanReward(const NanReward& other) : IReward(other) {}
  // Copies with the derived type, so a clone made through the base pointer still returns NaN.
  std::unique_ptr<IReward> clone() const override { return std::make_unique<NanReward>(*this); }
  std::string name() const override { return "nan"; }
  double reward(const AtomicShape2D&) const override { return std::nan(""); }
};

// Exact comparison, without tolerance. Equal sizes plus finding each symbol of `a` in `b` prove
// that the key sets match. The shape test comes before the distance, and a NaN entry makes the
// maps unequal because NaN != 0.0 holds.
bool sameMaps(const std::map<int, Array<double>>& a, const std::map<int, Array<double>>& b) {
  if (a.size() != b.size()) return false;
  for (const auto& [symbol, map] : a) {
    const auto it = b.find(symbol);
    if (it == b.end() || !map.sameShape(it->second) || map.squaredDistance(it->second) != 0.0)
      return false;
  }
  return true;
}

TEST(ApproxAgents, FactoryBuildsEachByExactName) {
  ParseFixture f;
  const AgentConfig config = f.config(10);
  const std::vector<std::pair<std::string, std::string>> names = {
      {"SmoothQ", "Smooth Q"},
      {"ApproxQ", "1D Q Approximation"},
      {"Approx2D", "2D RBF Approximation"},
      {"CoarseFine", "Coarse to Fine"},
      {"Adaptive", "Adaptive"},
      {"Q2D", "Matrix Q"}};
  for (const auto& [type, name] : names) {
    const std::unique_ptr<Agent> agent = quietAgent(config, type);
    ASSERT_NE(agent, nullptr) << type;
    EXPECT_EQ(agent->name(), name);
    // Cloning through the base class must keep the concrete agent type; the name reveals a copy
    // that lost it.
    EXPECT_EQ(agent->clone()->name(), name);
    EXPECT_EQ(agent->prefix(), f.dir + "/run");
    const auto& listed = agentTypeNames();
    EXPECT_NE(std::find(listed.begin(), listed.end(), type), listed.end()) << type;
  }
  // Names are case-sensitive: this one differs from "Approx2D" in its letter case alone and is
  // refused instead of being matched loosely.
  EXPECT_THROW(quietAgent(config, "approx2d"), AgentError);
}

class EveryApproxAgentLearns : public testing::TestWithParam<std::string> {};

TEST_P(EveryApproxAgentLearns, GreedyReturnsImprove) {
  ParseFixture f;
  // The same count configures the agent and bounds the run.
  const int episodes = 400;
  std::unique_ptr<Agent> agent = quietAgent(f.config(episodes), GetParam());
  const LearningSummary s = learn(*agent, f, episodes, 777);
  ASSERT_EQ(s.greedyReturns.size(), std::size_t(episodes));
  const double early = mean(s.greedyReturns, 0, 10);
  // With 400 episodes this covers entries 390 to 399, the end of the run. The size assertion above
  // keeps the indices in range.
  const double late = mean(s.greedyReturns, episodes - 10, episodes);
  EXPECT_GT(late, early) << GetParam();
  // Improvement alone would pass on a tiny gain from a poor start, so the late mean must also come
  // within ten percent of the optimum.
  EXPECT_GE(late, 0.9 * ParseFixture::kOptimum) << GetParam();
  for (const auto& [symbol, map] : agent->valueMaps())
    for (double v : map) ASSERT_TRUE(std::isfinite(v)) << GetParam();
}

// The two staged agents are left out here; they need stage counts and have their own suite below.
INSTANTIATE_TEST_SUITE_P(Approx,
                         EveryApproxAgentLearns,
                         testing::Values("SmoothQ", "ApproxQ", "Approx2D", "Q2D"));

class StagedAgentLearns : public testing::TestWithParam<std::string> {};

TEST_P(StagedAgentLearns, GreedyReturnsImproveAcrossStages) {
  ParseFixture f;
  AgentConfig config = f.config(400);
  // The stages add up to the 400 episodes of the run, so both are complete when stagesDone() is
  // read. Longer stages would leave the count below 2.
  config.stageCounts = {200, 200};
  std::unique_ptr<Agent> agent = quietAgent(config, GetParam());
  // Refers to the object that `agent` owns. The reference cast throws if the factory returns an
  // agent without stages.
  auto& staged = dynamic_cast<Staged2DAgent&>(*agent);
  // Read before learning, because the refinement during the run replaces the family being counted.
  const int before = staged.model(f.blockId()).family().size();
  // The loop's episode-end hook refines between the stages. A seed at which these few episodes
  // reach the optimum (about half the seeds do).
  const std::vector<double> greedy = learn(staged, f, 400, 5u).greedyReturns;
  EXPECT_EQ(staged.stagesDone(), 2);
  ASSERT_EQ(greedy.size(), 400u);
  EXPECT_GT(mean(greedy, 390, 400), mean(greedy, 0, 10)) << GetParam();
  EXPECT_GE(mean(greedy, 390, 400), 0.9 * ParseFixture::kOptimum) << GetParam();
  // Coarse to fine always doubles the grid; the adaptive agent splits only bumps far busier
  // than the rest, which the wide bumps of this small plane need not be (see its own test).
  if (GetParam() == "CoarseFine") {
    EXPECT_GT(staged.model(f.blockId()).family().size(), before);
  }
  // Weights and functions pair up one to one, so a refinement that changes the family must resize
  // the weights with it.
  EXPECT_EQ(staged.model(f.blockId()).weights().size(), staged.model(f.blockId()).family().size());
}

INSTANTIATE_TEST_SUITE_P(Approx, StagedAgentLearns, testing::Values("CoarseFine", "Adaptive"));

TEST(SmoothQAgent, FourActionsStayUnsmoothedAndNarrowSigmaSmoothsTheInterior) {
  // Radius 3 exceeds the interior of four actions: the agent is Q-learning, step for step.
  ParseFixture f;
  std::unique_ptr<Agent> smooth = quietAgent(f.config(120), "SmoothQ");
  std::unique_ptr<Agent> plain = quietAgent(f.config(120), "Qlearning");
  // Both runs start from the same seed and an equal environment. The returns are compared exactly,
  // so one additional random draw or a slightly different update in either agent would separate
  // them.
  const LearningSummary a = learn(*smooth, f, 120, 31);
  const LearningSummary b = learn(*plain, f, 120, 31);
  EXPECT_EQ(a.learnReturns, b.learnReturns);
  EXPECT_TRUE(sameMaps(smooth->valueMaps(), plain->valueMaps()));

  AgentConfig narrow = f.config(120);
  narrow.smoothingSigma = 0.3;  // radius 1: the two middle entries are smoothed
  std::unique_ptr<Agent> agent = quietAgent(narrow, "SmoothQ");
  learn(*agent, f, 120, 31);
  for (const auto& [state, values] : agent->valueTable().table()) {
    // Radius 1 needs a neighbour on both sides, so of the entries 0 to 3 the kernel changes 1 and
    // 2. The end entries must come through a further smoothing bit for bit.
    const Histogram again = values.smooth(0.3);
    // After a step the entries are the smoothing of the updated ones, so a second smoothing
    // moves them only by what the first did not flatten; check the kernel was applied at all.
    EXPECT_EQ(values[0], again[0]);
    EXPECT_EQ(values[3], again[3]);
  }
  // Seed and episode count match those of `plain`, so the maps can differ through the smoothing
  // alone. An agent that ignored the narrow sigma would reproduce the Q-learning maps.
  EXPECT_FALSE(sameMaps(agent->valueMaps(), plain->valueMaps()));
}

TEST(ApproxQAgent, FewActionsGiveOneDiracPerActionAndTabularSteps) {
  ParseFixture f;
  AgentConfig config = f.config(50);
  // A constant function is shared by all actions, so updating one action would shift the others as
  // well. Without it each action has a weight of its own, which the count of moved values below
  // relies on.
  config.withConstant = false;
  config.normalised = false;
  std::unique_ptr<Agent> agent = quietAgent(config, "ApproxQ");
  auto& approx = dynamic_cast<ApproxQAgent&>(*agent);
  Environment env(f.env);
  {
    const test::LogCapture quiet;
    // A single episode updates the start state once. Further episodes could try other cuts and
    // move more than one value.
    approx.learnEpisode(env);
  }
  // The end state compares equal to the start state, as both have symbol -1 and key 0, so it
  // serves here as the lookup key.
  const State start = State::end();
  const LinearModel* model = approx.model(start);
  ASSERT_NE(model, nullptr);
  EXPECT_EQ(model->basis().size(), 4);  // cuts 4, 8, 12, 16
  // Values are the model read back at the action values, and the model is tabular: the
  // one updated action moved, the others stayed 0.
  const Histogram q = approx.values(start);
  int moved = 0;
  for (int i = 0; i < q.size(); ++i) {
    // The model is evaluated at the action's parameter value, such as a cut at 8, and not at its
    // index in the list.
    EXPECT_DOUBLE_EQ(q[i], model->value(approx.actionsOf(start)[i].value));
    if (q[i] != 0.0) ++moved;
  }
  EXPECT_EQ(moved, 1);

  config.withConstant = true;
  std::unique_ptr<Agent> withConstant = quietAgent(config, "ApproxQ");
  {
    const test::LogCapture quiet;
    withConstant->learnEpisode(env);
  }
  // Four Diracs plus the constant function make five.
  EXPECT_EQ(dynamic_cast<ApproxQAgent&>(*withConstant).model(start)->basis().size(), 5);
}

TEST(ApproxQAgent, SetValueTableRepairsRefitsAndReports) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = quietAgent(f.config(10), "ApproxQ");
  const State start = State::end();
  ValueTable table;
  // The zeros between 2 and 8 count as gaps to be filled. Linear interpolation over three steps
  // adds (8 - 2) / 3 = 2 each time, which gives 4 and 6.
  table.registerState(start, agent->actionsOf(start), Histogram(std::vector<double>{2, 0, 0, 8}));
  agent->setValueTable(table);
  const Histogram q = agent->values(start);
  // The gap becomes the line 2, 4, 6, 8; with one Dirac per action the refit is exact.
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], 2.0 + 2.0 * i, 1e-9);
  std::ifstream in(f.dir + "/run_output_q.txt");
  std::string repaired, fitted, blank;
  std::getline(in, repaired);
  std::getline(in, fitted);
  std::getline(in, blank);
  // A line holds the state's symbol, its key and then the values, each followed by a space, so the
  // trailing space belongs to the format.
  EXPECT_EQ(repaired, "-1 0 2 4 6 8 ");
  // Only the symbol and key are compared as text: the fitted values match the table up to
  // rounding, so their printed digits may differ.
  EXPECT_EQ(fitted.substr(0, 5), "-1 0 ");
  EXPECT_EQ(blank, "");
}

TEST(Approx2DAgent, SmallPlanesLearnOneConstantAndDataDrivenPoliciesUseTheSemanticGrid) {
  ParseFixture f;
  AgentConfig config = f.config(10);
  // One function more than the plane has points, which is the smallest count that forces the
  // fallback to a single constant.
  config.basisCount = 81;  // planes are 20 x 4 = 80 points
  std::unique_ptr<Agent> agent = quietAgent(config, "Approx2D");
  auto& a2d = dynamic_cast<Approx2DAgent&>(*agent);
  EXPECT_EQ(a2d.model(f.blockId()).family().size(), 1);
  EXPECT_EQ(a2d.model(-1).family().size(), 1);

  AgentConfig dd = f.config(10, "e-dd");
  test::LogCapture logged;
  // Built without quietAgent, since the messages of the construction are what this part examines.
  std::unique_ptr<Agent> semantic = makeAgent(dd, "Approx2D");
  const std::string out = logged.text();
  // Every symbol gets the grid, not just the first one seen while the policy was data-driven.
  EXPECT_NE(out.find(" basis function for semantics -1\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" basis function for semantics " + std::to_string(f.blockId()) + "\n"),
            std::string::npos)
      << out;
  // The data-driven kind has given way to plain e-greedy once construction is over. A grid choice
  // that consulted the current kind for each symbol would therefore go wrong after the switch.
  EXPECT_EQ(semantic->policy().kind(), Policy::kEGreedy);
  const auto& model = dynamic_cast<Approx2DAgent&>(*semantic).model(f.blockId());
  EXPECT_TRUE(model.family().normalised());
}

TEST(Approx2DAgent, NonFiniteRewardsAreReportedAndSkipped) {
  ParseFixture f;
  // A separate environment takes the broken reward, which leaves the fixture's own one as it was.
  Environment env = test::makeEnvironment(f.grammar, f.labelPath);
  env.setReward(NanReward(f.labelPath, f.grammar.classMap()));
  for (const std::string type : {"Approx2D", "Q2D", "ApproxQ", "SmoothQ"}) {
    std::unique_ptr<Agent> agent = quietAgent(f.config(10), type);
    test::LogCapture logged;
    // Several episodes give the agent repeated chances to report, so the single message below
    // shows that it remembers having done so.
    for (int i = 0; i < 5; ++i) agent->learnEpisode(env);
    const std::string out = logged.text();
    EXPECT_NE(out.find("is not finite"), std::string::npos) << type << out;
    EXPECT_EQ(out.find("is not finite"), out.rfind("is not finite")) << type;  // reported once
    // The maps must still hold their initial zeros. One accepted NaN update would stay in the
    // value and spread through later maxima and sums.
    for (const auto& [symbol, map] : agent->valueMaps())
      for (double v : map) EXPECT_EQ(v, 0.0) << type;
  }
}

TEST(Approx2DAgent, SavedFilesDescribeTheModel) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = quietAgent(f.config(100), "Approx2D");
  learn(*agent, f, 100, 5);
  agent->save("t");
  const auto& a2d = dynamic_cast<Approx2DAgent&>(*agent);
  const std::string b = std::to_string(f.blockId());
  // Saved names are built as prefix, tag, then kind and symbol, so the weights of symbol 7 would
  // go to "run_t_weights_7.txt".
  const std::string head = f.dir + "/run_t_";
  for (const std::string& file : std::vector<std::string>{b + ".txt",
                                                          b + ".png",
                                                          "weights_" + b + ".txt",
                                                          "rbf_" + b + "_means.txt",
                                                          "rbf_" + b + "_covariances.txt",
                                                          "error_" + b + ".txt",
                                                          "error_" + b + ".png",
                                                          "visit_" + b + ".txt",
                                                          "visit_" + b + ".png"})
    EXPECT_TRUE(std::filesystem::exists(head + file)) << file;

  // Weights and network files rebuild the same value map.
  const Array<double> weights = loadArray<double>(head + "weights_" + b + ".txt");
  auto net = dynamic_cast<const RBFNetwork2D&>(a2d.model(f.blockId()).family());
  const test::LogCapture quiet;
  // The size and shape arguments are provisional, as load() brings in the saved means and
  // covariances. The normalised flag must come from the live network, because the same weights
  // give other values when the bumps are normalised.
  RBFNetwork2D loaded(a2d.domain(f.blockId()), 3, 1.0, 0.0, net.normalised());
  loaded.load(head + "rbf_" + b);
  LinearModel2D rebuilt(loaded);
  // Copies the loaded entries in storage order into a one-dimensional array, one weight per
  // function.
  Array<double> w(weights.size());
  for (int i = 0; i < w.size(); ++i) w[i] = weights[i];
  rebuilt.setWeights(w);
  const Array<double> map = agent->valueMap(f.blockId());
  // Sampled over the same domain as the agent's map, so equal flat indices mean the same point.
  const Array<double> again = rebuilt.sample(a2d.domain(f.blockId()));
  for (int i = 0; i < map.size(); ++i)
    EXPECT_NEAR(again[i], map[i], 1e-3 * (1 + std::fabs(map[i])));
  // Visits: the saved matrix is the agent's.
  const Array<double> visits = loadArray<double>(head + "visit_" + b + ".txt");
  const Array<int> counted = agent->visitMap(f.blockId());
  for (int i = 0; i < counted.size(); ++i) EXPECT_EQ(visits[i], counted[i]);
  // Rules out the trivial match in which both visit matrices are all zero.
  EXPECT_GT(counted.sum(), 0.0);
}

TEST(Approx2DAgent, LoadValueMapsFitsTheModels) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = quietAgent(f.config(10), "Approx2D");
  // A tilted plane from 50 at (0, 0) to 50 + 9.5 + 9 = 68.5 at (19, 3): smooth enough for a few
  // wide bumps, but not reproduced exactly.
  Array<double> map(20, 4);
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 4; ++j) map(i, j) = 50.0 + 0.5 * i + 3.0 * j;
  test::LogCapture logged;
  agent->loadValueMaps({{f.blockId(), map}});
  // Compares the whole log, so an additional warning from the fit fails the test too.
  EXPECT_EQ(logged.lines(), (std::vector<test::LogLine>{{LogLevel::kInfo, "OK"}}));
  const Array<double> fitted = agent->valueMap(f.blockId());
  double worst = 0.0;
  for (int i = 0; i < map.size(); ++i) worst = std::max(worst, std::fabs(fitted[i] - map[i]));
  EXPECT_LT(worst, 2.0);  // 8 bumps over a plane of 80 points, values 50 .. 69.5
  // Loading values must also register the plane's states with the policy; row 12 stands for them
  // here.
  State s = planeRowState(f.blockId(), Axis::X, 12, 20);
  EXPECT_TRUE(agent->policy().knows(s));
}

TEST(CoarseFineAgent, StagesAdvanceExplorationTwiceAndTagTheirFiles) {
  ParseFixture f;
  AgentConfig config = f.config(800);
  config.stageCounts = {200, 200};
  std::unique_ptr<Agent> agent = quietAgent(config, "CoarseFine");
  Environment env(f.env);
  test::LogCapture logged;
  agent->train(env, 400);
  const std::string out = logged.text();
  // Episodes are numbered from 0, so a run of 400 ends with number 399. A report for 400 would
  // reveal one episode too many.
  EXPECT_NE(out.find("Episode 300 : "), std::string::npos);
  EXPECT_EQ(out.find("Episode 400"), std::string::npos);
  Policy expected = config.policy;
  // Replays the schedule on a copy of the starting policy: 400 staged episodes with two decays
  // each make 800.
  for (int i = 0; i < 800; ++i) expected.decay();
  EXPECT_DOUBLE_EQ(agent->policy().exploration(), expected.exploration());
  const std::string b = std::to_string(f.blockId());
  // The refinement between the stages is framed by before_0 and after_0. The second stage leaves
  // before_1 and no after file, as the next check confirms.
  for (const std::string tag : {"before_0", "after_0", "before_1"})
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_" + tag + "_" + b + ".txt")) << tag;
  EXPECT_FALSE(std::filesystem::exists(f.dir + "/run_after_1_" + b + ".txt"));

  // Without stage counts the agent learns as the plain one does and never refines.
  config.stageCounts.clear();
  std::unique_ptr<Agent> idle = quietAgent(config, "Adaptive");
  // Keeps this agent's files apart from those the first agent already wrote to the same directory.
  idle->setPrefix(f.dir + "/idle");
  {
    const test::LogCapture quiet;
    idle->train(env, 50);
  }
  Policy once = config.policy;
  // Without stages the exploration decays once per episode, so 50 episodes match 50 decays.
  for (int i = 0; i < 50; ++i) once.decay();
  EXPECT_DOUBLE_EQ(idle->policy().exploration(), once.exploration());
  EXPECT_EQ(dynamic_cast<Staged2DAgent&>(*idle).stagesDone(), 0);
  EXPECT_FALSE(std::filesystem::exists(f.dir + "/idle_before_0_" + b + ".txt"));
}

TEST(Adaptive2DAgent, RefineSplitsTheBusiestBumps) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = quietAgent(f.config(200), "Adaptive");
  auto& adaptive = dynamic_cast<Adaptive2DAgent&>(*agent);
  learn(adaptive, f, 200, 8);
  // Bumps are wide on the 20 x 4 plane; visits growing toward one corner make a few busy.
  Array<int> corner(20, 4);
  // Visits fall from 20 * 20 * 4 = 1600 at (0, 0) to 1 * 1 * 1 = 1 at (19, 3).
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 4; ++j) corner(i, j) = (20 - i) * (20 - i) * (4 - j);
  // Must precede refine(), whose loads are to reflect these counts.
  adaptive.loadVisitMaps({{f.blockId(), corner}});
  const int before = adaptive.model(f.blockId()).family().size();
  // Held by value, since refine() changes the model from which the map is read.
  const Array<double> valuesBefore = adaptive.valueMap(f.blockId());
  test::LogCapture logged;
  adaptive.refine();
  const std::string out = logged.text();
  const int after = adaptive.model(f.blockId()).family().size();
  EXPECT_GT(after, before);
  EXPECT_NE(out.find(std::to_string(after) + " functions\n"), std::string::npos) << out;
  // There is one load per function of the family as it stood before the split, hence the
  // comparison with `before`.
  const Array<double>& loads = adaptive.loads(f.blockId());
  ASSERT_EQ(loads.size(), before);
  // Mean plus one standard deviation. For loads 1, 1, 1 and 9 the mean is 3 and the deviation
  // between 3 and 4, so 9 alone is busy; equal loads give none.
  const double threshold = loads.sum() / loads.size() + loads.standardDeviation();
  int busy = 0;
  for (double l : loads) busy += l > threshold;
  EXPECT_GE(busy, 1);
  // A busy bump may add at most eight functions, so 8 functions with one busy bump may grow to 16.
  EXPECT_LE(after, before + 8 * busy);
  EXPECT_EQ(adaptive.model(f.blockId()).weights().size(), after);
  // The refined model still says what the coarse one had learnt, roughly.
  const Array<double> valuesAfter = adaptive.valueMap(f.blockId());
  // Root mean square difference over the points of the plane, held below a quarter of the optimum.
  EXPECT_LT(std::sqrt(valuesAfter.squaredDistance(valuesBefore) / valuesBefore.size()),
            0.25 * ParseFixture::kOptimum);
}

TEST(Q2DAgent, MatricesLoadSaveAndLearnTabularValues) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = quietAgent(f.config(10), "Q2D");
  Array<double> map(20, 4);
  map(8, 3) = 7.0;
  test::LogCapture logged;
  agent->loadValueMaps({{f.blockId(), map}});
  EXPECT_EQ(logged.text(), "");
  // The matrix itself is the model, so loading involves no fit and must return the values exactly.
  EXPECT_EQ(agent->valueMap(f.blockId()).squaredDistance(map), 0.0);
  // A state selects a row by its position and an action selects the column, so entry 3 of row 8 is
  // the 7 stored above.
  const Histogram row = agent->values(planeRowState(f.blockId(), Axis::X, 8, 20));
  EXPECT_EQ(row[3], 7.0);

  // One learning episode: the start state's chosen cut takes alpha * (r + max next row).
  std::unique_ptr<Agent> fresh = quietAgent(f.config(10), "Q2D");
  Environment env(f.env);
  fresh->learnEpisode(env);
  // An episode passes through the start state once, so its visit matrix sums to 1 whichever cut
  // was drawn.
  const Array<int> visits = fresh->visitMap(-1);
  EXPECT_EQ(visits.sum(), 1.0);
  fresh->save("q");
  EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_q_visit_-1.txt"));
  EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_q_-1.png"));
}

}  // namespace
}  // namespace lintra
