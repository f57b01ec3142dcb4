#include "rl/subtree_agent.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "numeric/random.h"
#include "rl/agent_factory.h"
#include "rl/learning_loop.h"
#include "rl_fixture.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::ParseFixture;

const Color kWall(128, 0, 0);
const Color kWindow(0, 0, 128);

constexpr const char* kClasses = R"(<?xml version="1.0" encoding="UTF-8"?>
<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
)";

// Learns `episodes` episodes of `grammar` on a 10 x 10 label image whose left half is wall and
// right half window (or painted by `label(x, y)`).
struct HalvesCanvas {
  explicit HalvesCanvas(
      const std::string& body, const std::function<Color(int, int)>& label = [](int x, int) {
        return x < 5 ? kWall : kWindow;
      }) {
    const std::string dir = test::makeTempDir("subtree");
    grammar = test::loadGrammar(dir, "g", std::string(kClasses) + body + "</Grammar>\n");
    const std::string labels = test::writeLabelImage(dir + "/labels.png", 10, 10, label);
    env = test::makeEnvironment(grammar, labels);
    grey = Array<double>(10, 10);
    grey.fill(128.0);
  }

  LearningSummary learn(SubtreeAgent& agent, int episodes, unsigned seed = 1) {
    LearningOptions options;
    options.episodes = episodes;
    options.seed = seedRandom(seed);
    const test::LogCapture quiet;
    return runLearning(agent, env, options);
  }

  std::unique_ptr<SubtreeAgent> agent(int episodes) const {
    const AgentConfig config(
        grammar, "", grey, episodes, makePolicy("e-greedy", "exp", 1, 0.01, episodes, 1.0));
    std::unique_ptr<Agent> made = makeAgent(config, "subtree");
    return std::unique_ptr<SubtreeAgent>(dynamic_cast<SubtreeAgent*>(made.release()));
  }

  Grammar2D grammar;
  Environment env;
  Array<double> grey;
};

// "all wall" pays 50 at once; "halves" pays only 50 at once too (its wall half, the rest is no
// class) but its subtree pays 100: the rule is credited with its subtree, not its first step.
TEST(SubtreeAgent, CreditsARuleWithTheReturnOfTheSubtreeItCreates) {
  HalvesCanvas canvas(R"(
  <Rule name="all wall"><Shape name="Axiom"/><Shape name="wall"/></Rule>
  <Rule name="halves">
    <Shape name="Axiom"/>
    <Split>
      <Shape name="wall"/><Shape name="rest"/><Shape name="wall"/>
      <NumericalParameter><Literal>5</Literal><Unit>Absolute</Unit></NumericalParameter>
      <Axis>x</Axis><Mode>first</Mode>
    </Split>
  </Rule>
  <Rule name="rest wall"><Shape name="rest"/><Shape name="wall"/></Rule>
  <Rule name="rest window"><Shape name="rest"/><Shape name="window"/></Rule>
)");
  std::unique_ptr<SubtreeAgent> agent = canvas.agent(20);
  ASSERT_NE(agent, nullptr);
  const LearningSummary s = canvas.learn(*agent, 20);
  Environment env(canvas.env);
  env.reset();
  const Histogram root = agent->values(env.currentState());
  ASSERT_EQ(root.size(), 2);
  EXPECT_DOUBLE_EQ(root[0], 50.0);   // all wall
  EXPECT_DOUBLE_EQ(root[1], 100.0);  // halves: 50 now, 50 from the rest's best rule
  EXPECT_DOUBLE_EQ(agent->leafValue(env.derivation().root().data()), 100.0);
  EXPECT_DOUBLE_EQ(s.bestReturn, 100.0);
  EXPECT_DOUBLE_EQ(agent->greedyEpisode(env), 100.0);
}

// A relabelling cycle neither traps an episode nor wins a tie: the greedy parse takes the
// shorter of two equal derivations and every episode ends by itself.
TEST(SubtreeAgent, RelabellingCyclesEndAndLoseTies) {
  HalvesCanvas canvas(R"(
  <Rule name="to a"><Shape name="Axiom"/><Shape name="a"/></Rule>
  <Rule name="a to b"><Shape name="a"/><Shape name="b"/></Rule>
  <Rule name="a wall"><Shape name="a"/><Shape name="wall"/></Rule>
  <Rule name="b to a"><Shape name="b"/><Shape name="a"/></Rule>
)");
  std::unique_ptr<SubtreeAgent> agent = canvas.agent(50);
  const LearningSummary s = canvas.learn(*agent, 50);
  EXPECT_EQ(s.stepCapHits, 0);
  EXPECT_DOUBLE_EQ(s.bestReturn, 50.0);
  Environment env(canvas.env);
  EXPECT_DOUBLE_EQ(agent->greedyEpisode(env), 50.0);
  EXPECT_EQ(env.sequence().size(), 2u);  // to a, a wall
}

TEST(SubtreeAgent, FindsTheFixtureOptimumAndRepeatsItselfForASeed) {
  ParseFixture f;
  for (const std::string policy : {"e-greedy", "e-dd"}) {
    LearningSummary runs[2];
    for (LearningSummary& run : runs) {
      std::unique_ptr<Agent> agent = f.agent("subtree", 200, policy);
      Environment env(f.env);
      LearningOptions options;
      options.episodes = 200;
      options.seed = seedRandom(5);
      const test::LogCapture quiet;
      run = runLearning(*agent, env, options);
    }
    EXPECT_DOUBLE_EQ(runs[0].bestReturn, ParseFixture::kOptimum) << policy;
    EXPECT_EQ(runs[0].bestSequence, (std::vector<int>{f.cutRule(8), f.sizeRule(6)})) << policy;
    EXPECT_EQ(runs[0].learnReturns, runs[1].learnReturns) << policy;
    EXPECT_EQ(runs[0].greedyReturns, runs[1].greedyReturns) << policy;
  }
}

// Splits at every literal size: a few hundred leaves that differ in a coordinate or two.
std::string everySplitGrammar() {
  const auto split = [](const std::string& from,
                        const std::string& first,
                        const std::string& second,
                        int size,
                        const char* axis) {
    return "<Rule name=\"" + from + " " + axis + std::to_string(size) + "\"><Shape name=\"" + from +
           "\"/><Split><Shape name=\"" + first + "\"/><Shape name=\"" + second +
           "\"/><Shape name=\"" + first + "\"/><NumericalParameter><Literal>" +
           std::to_string(size) + "</Literal><Unit>Absolute</Unit></NumericalParameter><Axis>" +
           axis + "</Axis><Mode>first</Mode></Split></Rule>\n";
  };
  std::string rules;
  for (int size = 1; size < 10; ++size) {
    rules += split("Axiom", "left", "right", size, "x");
    rules += split("left", "cell", "cell", size, "y");
    rules += split("right", "cell", "cell", size, "y");
  }
  for (const char* from : {"left", "right", "cell"}) {
    for (const char* to : {"wall", "window"}) {
      rules += "<Rule name=\"" + std::string(from) + " " + to + "\"><Shape name=\"" + from +
               "\"/><Shape name=\"" + to + "\"/></Rule>\n";
    }
  }
  return rules;
}

// Leaves of one façade differ in a few coordinates only: they must still spread over the
// stripes, or a round's merge runs on one thread while the others wait.
TEST(SubtreeAgent, SpreadsTheLeavesOfARunOverTheStripes) {
  // A diagonal no split fits: the search goes on trying sizes.
  HalvesCanvas canvas(everySplitGrammar(), [](int x, int y) { return x > y ? kWindow : kWall; });
  std::unique_ptr<SubtreeAgent> agent = canvas.agent(2000);
  canvas.learn(*agent, 2000);
  const std::size_t leaves = agent->stateCount();
  ASSERT_GE(leaves, 4 * Agent::kRoundStripes);
  EXPECT_LE(agent->largestStripe(), 4 * leaves / Agent::kRoundStripes);
}

}  // namespace
}  // namespace lintra
