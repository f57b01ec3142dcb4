/*
 * Tests for the reinforcement-learning agents that choose grammar rules to parse an image: the
 * value table they learn in, the factory that builds them by type name, and their learning,
 * training, saving and cloning. Small cases run one episode and recompute the expected table entry
 * by hand from the rules in the environment's sequence. Larger ones go through the learning loop,
 * which pairs learning with greedy episodes, and compare returns with the fixture's known optimum.
 * The last groups feed grammars that offer no action or never stop, and a combined agent whose
 * stages pass values on. Random draws drive the episodes, so exact expectations either follow the
 * rules actually drawn or fix the seed.
 */
#include "rl/agent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <tuple>

#include "numeric/schedule.h"
#include "rl/agent_factory.h"
#include "rl/learning_loop.h"
#include "rl/tabular_agents.h"
#include "rl_fixture.h"
#include "support/log_capture.h"
#include "support/small_stack.h"

namespace lintra {
namespace {

using test::ParseFixture;

// Puts the position on the given axis and 0 on the other, with a 1 by 1 scope. For example Axis::Y
// at 5 gives a scope at (0, 5). Axis::NONE is treated like X.
State stateOf(int symbol, Axis axis, double position) {
  State s;
  s.symbol = symbol;
  s.axis = axis;
  s.isEnd = false;
  s.scope = Scope2D(axis == Axis::Y ? 0 : position, axis == Axis::Y ? position : 0, 1, 1);
  return s;
}

// The learning rate expected after a number of visits, falling from 1 at no visit to 0.01 when the
// visits equal the episodes. One visit of 100 gives 0.01^0.01, about 0.955, which is the factor
// the single-episode tests below multiply their targets by.
double alphaAfter(int visits, int episodes) { return std::pow(0.01, double(visits) / episodes); }

// Greedy returns of `episodes` learning/greedy pairs on fresh copies, seeded.
LearningSummary learn(const ParseFixture& f,
                      const std::string& type,
                      int episodes,
                      unsigned seed,
                      const std::string& policy = "e-greedy") {
  // The same episode count goes to the agent here and to the loop's options below, so that
  // schedules built from it span exactly the run.
  std::unique_ptr<Agent> agent = f.agent(type, episodes, policy);
  EXPECT_NE(agent, nullptr) << type;
  Environment env(f.env);
  LearningOptions options;
  options.episodes = episodes;
  // Seeding inside the helper is what lets two calls with equal arguments repeat each other,
  // whatever random numbers earlier tests have used.
  options.seed = seedRandom(seed);
  const test::LogCapture quiet;
  return runLearning(*agent, env, options);
}

// Averages the half-open range [from, to). The range must not be empty, since the sum is divided
// by its length.
double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += v[i];
  return s / double(to - from);
}

TEST(ValueTable, MaxValueIsFlooredAtMinusOne) {
  ValueTable t;
  const State s = stateOf(3, Axis::X, 4);
  std::vector<Action> actions{Action{1, 3, 0, Axis::X, false}, Action{2, 3, 1, Axis::X, false}};
  t.registerState(s, actions, Histogram(std::vector<double>{-3, -2}));
  EXPECT_DOUBLE_EQ(t.maxValue(s), -1.0);
  EXPECT_DOUBLE_EQ(t.maxValue(stateOf(3, Axis::X, 40)), 0.0);  // unknown state
  // The entry is a reference into the table, so assigning to it changes what the next look-up
  // sees.
  t.entry(s, actions[1]) = 7.5;
  EXPECT_DOUBLE_EQ(t.maxValue(s), 7.5);
  // Initial values of the wrong length give zeros; re-registering does not grow the list.
  t.registerState(s, actions, Histogram(std::vector<double>{1, 2, 3}));
  EXPECT_DOUBLE_EQ(t.values(s)[0], 0.0);
  EXPECT_EQ(t.actions(s).size(), 2u);
}

// Look-ups that alternate between states, repeat one, or follow a clear, an assignment or a
// copy each read the table they are made on.
TEST(ValueTable, EveryLookUpReadsItsOwnStateAndTable) {
  // The two states get different values, 1 and 2 against 5 and 6, so an answer taken from the
  // wrong state shows up as a wrong number.
  const std::vector<Action> actions{Action{1, 3, 0, Axis::X, false},
                                    Action{2, 3, 1, Axis::X, false}};
  const State a = stateOf(3, Axis::X, 4);
  const State near_a = stateOf(3, Axis::X, 4.3);  // the same key
  const State b = stateOf(3, Axis::X, 9);
  ValueTable t;
  t.registerState(a, actions, Histogram(std::vector<double>{1, 2}));
  t.registerState(b, actions, Histogram(std::vector<double>{5, 6}));
  // The second round starts with state a just after a look-up of b, which the first round could
  // not cover for its opening line.
  for (int round = 0; round < 2; ++round) {
    EXPECT_DOUBLE_EQ(t.maxValue(a), 2.0);
    EXPECT_DOUBLE_EQ(t.entry(near_a, actions[0]), 1.0);
    EXPECT_DOUBLE_EQ(t.maxValue(b), 6.0);
    EXPECT_DOUBLE_EQ(t.entry(b, actions[0]), 5.0);
  }
  // Copied while the table has look-ups behind it. The write to the copy must reach the copy's own
  // entries: a remembered place in the original would turn the original's maximum into 20 as well.
  ValueTable copy = t;
  copy.entry(a, actions[1]) = 20.0;
  EXPECT_DOUBLE_EQ(t.maxValue(a), 2.0);
  EXPECT_DOUBLE_EQ(copy.maxValue(a), 20.0);
  t = copy;  // replaces the entries the last look-up found
  EXPECT_DOUBLE_EQ(t.maxValue(a), 20.0);
  t.clear();
  EXPECT_FALSE(t.has(a));
  EXPECT_THROW(t.values(a), std::out_of_range);
  EXPECT_DOUBLE_EQ(t.maxValue(a), 0.0);
  // Clearing one table leaves the other's entries alone, although the two were made equal by the
  // assignment above.
  EXPECT_TRUE(copy.has(a));
}

// Writes and reads that visit three states in changing orders (more than the look-ups
// remember) agree with a plain model of the table, and none survives a clear.
TEST(ValueTable, LookUpsInAnyOrderOfThreeStatesReadTheirOwnEntries) {
  const std::vector<Action> actions{Action{1, 3, 0, Axis::X, false},
                                    Action{2, 3, 1, Axis::X, false}};
  const std::vector<State> states{
      stateOf(3, Axis::X, 4), stateOf(3, Axis::X, 9), stateOf(5, Axis::X, 4)};
  ValueTable t;
  std::vector<double> model{1.0, 10.0, 100.0};  // first entry of each state
  for (std::size_t i = 0; i < states.size(); ++i) {
    // The second entry stays at -0.5 while the first starts at 1 or more and only grows, so the
    // maximum of a state always equals its first entry and one number per state is enough for the
    // model.
    t.registerState(states[i], actions, Histogram(std::vector<double>{model[i], -0.5}));
  }
  // The order has steps back, a direct repeat (2, 2) and returns after one or two other states, so
  // that remembered look-ups are both reused and replaced.
  const std::vector<int> order{0, 1, 2, 1, 0, 2, 2, 0, 1, 0};
  for (std::size_t k = 0; k < order.size(); ++k) {
    const auto i = static_cast<std::size_t>(order[k]);
    // Each step adds a different amount, so a write that lands in the wrong state cannot cancel
    // out. State 0 starts at 1, gains 1 at step 0 and 5 at step 4, and then stands at 7.
    t.entry(states[i], actions[0]) += double(k + 1);
    model[i] += double(k + 1);
    // Reads the state just written first and then the other two, so each step also checks that the
    // write left its neighbours unchanged.
    for (std::size_t j : {i, (i + 1) % 3, (i + 2) % 3}) {
      EXPECT_DOUBLE_EQ(t.maxValue(states[j]), model[j]) << "step " << k << " state " << j;
      EXPECT_DOUBLE_EQ(t.values(states[j])[0], model[j]) << "step " << k << " state " << j;
    }
  }
  t.clear();
  // Only the middle state is registered again, without initial values. It must read 0 and not the
  // sum it had before the clear, and the other two must stay unknown.
  t.registerState(states[1], actions);
  EXPECT_FALSE(t.has(states[0]));
  EXPECT_FALSE(t.has(states[2]));
  EXPECT_DOUBLE_EQ(t.values(states[1])[0], 0.0);
}

// The type string given to the factory and the name the agent reports can differ, as with
// "Qlearning" and "Q learning". The stage settings are there for the combo; one count for two
// names is enough to build it.
TEST(Agent, FactoryBuildsEveryTabularAgentByExactName) {
  ParseFixture f;
  AgentConfig config = f.config(10);
  config.comboNames = {"Qlearning", "sarsa"};
  config.stageCounts = {5};
  const std::vector<std::pair<std::string, std::string>> names = {{"sarsa", "sarsa"},
                                                                  {"Qlearning", "Q learning"},
                                                                  {"MC", "MC"},
                                                                  {"HSMQ", "HSMQ"},
                                                                  {"DP", "DP"},
                                                                  {"combo", "Combo"}};
  for (const auto& [type, name] : names) {
    const std::unique_ptr<Agent> agent = makeAgent(config, type);
    ASSERT_NE(agent, nullptr) << type;
    EXPECT_EQ(agent->name(), name);
    EXPECT_EQ(agent->prefix(), f.dir + "/run");
    // A clone is made through the base class, so the name shows that it kept the concrete agent
    // type.
    EXPECT_EQ(agent->clone()->name(), name);
  }
}

// Settings no agent can be built from are refused with the value at fault and the accepted ones,
// and nothing is printed.
struct RefusedAgent {
  // Becomes the suffix of the test's name, so it must be unique in the list and made of letters
  // and digits.
  const char* name;
  const char* type;
  // Edits a configuration that would otherwise build, so that each case has one thing wrong.
  std::function<void(AgentConfig&)> change;
  std::string message;
};

class AgentRefused : public testing::TestWithParam<RefusedAgent> {};

// The messages are compared as whole strings, so this list must hold the same types in the same
// order as the factory's error text. A new agent type has to be added here too.
const char kKnownAgents[] =
    "(one of sarsa, Qlearning, MC, HSMQ, DP, combo, ApproxQ, Approx2D, CoarseFine, Adaptive, Q2D, "
    "SmoothQ, subtree)";

TEST_P(AgentRefused, ThrowsAgentErrorNamingTheValue) {
  const RefusedAgent& c = GetParam();
  ParseFixture f;
  AgentConfig config = f.config(10);
  config.comboNames = {"Qlearning", "sarsa"};
  config.stageCounts = {5};
  c.change(config);
  // Capturing starts before the factory call and lasts until the check after the catch, so a line
  // logged on the way to the exception is seen as well.
  test::LogCapture logged_now;
  try {
    makeAgent(config, c.type);
    // Reached only when no exception came. Without it a configuration that is wrongly accepted
    // would pass, because the message check sits in the catch block.
    ADD_FAILURE() << "built";
  } catch (const AgentError& e) {
    EXPECT_EQ(std::string(e.what()), c.message);
  }
  EXPECT_TRUE(logged_now.lines().empty());
}

// For the cases where the type string itself is the fault and the configuration stays valid.
const auto kKeep = [](AgentConfig&) {};

INSTANTIATE_TEST_SUITE_P(
    Settings,
    AgentRefused,
    testing::Values(
        RefusedAgent{"LowerCase",
                     "qlearning",
                     kKeep,
                     std::string("unknown agent type 'qlearning' ") + kKnownAgents},
        RefusedAgent{"CapitalL",
                     "QLearning",
                     kKeep,
                     std::string("unknown agent type 'QLearning' ") + kKnownAgents},
        RefusedAgent{
            "CapitalS", "Sarsa", kKeep, std::string("unknown agent type 'Sarsa' ") + kKnownAgents},
        RefusedAgent{"LowerCaseA",
                     "approxQ",
                     kKeep,
                     std::string("unknown agent type 'approxQ' ") + kKnownAgents},
        RefusedAgent{"Empty", "", kKeep, std::string("unknown agent type '' ") + kKnownAgents},
        RefusedAgent{"ComboWithoutCounts",
                     "combo",
                     [](AgentConfig& c) { c.stageCounts.clear(); },
                     "Combo agent needs stage agent names and stage episode counts (2 names, 0 "
                     "counts given)"},
        RefusedAgent{"ComboWithoutNames",
                     "combo",
                     [](AgentConfig& c) { c.comboNames.clear(); },
                     "Combo agent needs stage agent names and stage episode counts (0 names, 1 "
                     "counts given)"},
        RefusedAgent{"ComboOfAnApproximatingStage",
                     "combo",
                     [](AgentConfig& c) {
                       // The single stage count from the test body stays in place, so the check
                       // for missing names or counts passes and the stage type is what gets
                       // refused.
                       c.comboNames = {"Qlearning", "ApproxQ"};
                     },
                     "Combo agent: stage 'ApproxQ' is not a tabular agent (one of sarsa, "
                     "Qlearning, MC, HSMQ, DP)"},
        RefusedAgent{"ApproxQOfAnUnknownBasis",
                     "ApproxQ",
                     [](AgentConfig& c) { c.basisKind = "wavelet"; },
                     "ApproxQ agent: unknown basis kind 'wavelet' (one of dirac, rbf, triangle, "
                     "logistic, polynomial, sine)"}),
    [](const testing::TestParamInfo<RefusedAgent>& info) { return info.param.name; });

// Lists are keyed by symbol, with -1 for the start symbol. The four root actions keep rule order
// and carry their cut position as value: rule 0 cuts at 4 and rule 3 at 16. Other tests rely on
// this to turn a rule number into a position.
TEST(Agent, ActionListsFollowTheRuleOrder) {
  ParseFixture f;
  const std::unique_ptr<Agent> agent = f.agent("Qlearning", 10);
  const auto& lists = agent->actionLists();
  ASSERT_EQ(lists.size(), 2u);
  const std::vector<Action>& root = lists.at(-1);
  ASSERT_EQ(root.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(root[i].rule, i);
    EXPECT_DOUBLE_EQ(root[i].value, 4.0 * (i + 1));
    EXPECT_EQ(root[i].axis, Axis::X);
  }
  const State start = f.env.currentState();
  // Compares addresses: the agent hands out the stored list itself and not a copy. A symbol
  // without rules gives an empty list and no error.
  EXPECT_EQ(&agent->actionsOf(start), &root);
  EXPECT_TRUE(agent->actionsOf(stateOf(99, Axis::NONE, 0)).empty());
}

// Builds one rule of each shape and checks the kind of cut its action records: a split with mode
// first cuts from the start, mode second from the end, a repeat makes tiles, and a plain
// relabelling has no cut. The actions come in rule order, so the index identifies the rule.
TEST(Agent, ActionsKnowWhereTheirRulesCut) {
  const std::string dir = test::makeTempDir("cuts");
  const Grammar2D g = test::loadGrammar(dir, "cuts", R"(<Grammar>
    <Shape name="wall"><Color>@128 0 0</Color></Shape>
    <NumericalParameter name="rlcut_size"><Literal>3</Literal><Unit>Absolute</Unit></NumericalParameter>
    <Rule name="low"><Shape name="Axiom"/>
      <Split><Shape name="wall"/><Shape name="wall"/><Shape name="wall"/>
        <NumericalParameter name="rlcut_size"/><Axis>y</Axis><Mode>first</Mode></Split></Rule>
    <Rule name="high"><Shape name="Axiom"/>
      <Split><Shape name="wall"/><Shape name="wall"/><Shape name="wall"/>
        <NumericalParameter name="rlcut_size"/><Axis>y</Axis><Mode>second</Mode></Split></Rule>
    <Rule name="tiles"><Shape name="Axiom"/>
      <Repeat><Shape name="wall"/><NumericalParameter name="rlcut_size"/><Axis>x</Axis></Repeat></Rule>
    <Rule name="all"><Shape name="Axiom"/><Shape name="wall"/></Rule>
  </Grammar>)");
  ASSERT_EQ(g.ruleCount(), 4u);
  ParseFixture f;
  const std::unique_ptr<Agent> agent =
      makeAgent(AgentConfig(g, "", f.grey, 10, f.config(10).policy), "Qlearning");
  ASSERT_NE(agent, nullptr);
  const std::vector<Action>& actions = agent->actionLists().at(-1);
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0].cut, CutKind::kFromStart);
  EXPECT_EQ(actions[1].cut, CutKind::kFromEnd);
  EXPECT_EQ(actions[2].cut, CutKind::kTiles);
  EXPECT_EQ(actions[3].cut, CutKind::kNone);
}

TEST(Agent, NewStateIsRegisteredAndDrawnUniformly) {
  ParseFixture f;
  std::vector<int> counts(4, 0);
  for (int i = 0; i < 2000; ++i) {
    // A new agent for each draw, because the choice itself registers the state. With one agent
    // only the first of the 2000 draws would meet an unknown state.
    std::unique_ptr<Agent> agent = f.agent("Qlearning", 10);
    const State start = f.env.currentState();
    ++counts[agent->chooseAction(start, /*greedy=*/false).rule];
    ASSERT_TRUE(agent->policy().knows(start));
    ASSERT_EQ(agent->values(start).sum(), 0.0);
  }
  // With 2000 draws the share of one rule has a standard deviation of about sqrt(0.25 * 0.75 /
  // 2000) = 0.0097, so the margin of 0.04 is roughly four of them.
  for (int c : counts) EXPECT_NEAR(c / 2000.0, 0.25, 0.04);
}

TEST(QLearningAgent, TargetsFloorNextValuesAndEndAtZero) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent("Qlearning", 100);
  Environment env(f.env);
  env.reset();
  const State start = env.currentState();
  // Blocks whose values are all below -1, wherever the first cut puts them: the target of the
  // root step is r - 1.
  ValueTable table;
  const std::vector<Action>& blockActions = agent->actionLists().at(f.blockId());
  // One state for each place the root can cut, since the drawn rule is not known in advance.
  for (int cut : {4, 8, 12, 16}) {
    table.registerState(stateOf(f.blockId(), Axis::X, cut),
                        blockActions,
                        Histogram(std::vector<double>{-5, -3, -5, -5}));
  }
  agent->setValueTable(table);
  // The order inside the episode matters: the root's update reads the block's prepared values
  // before the block's first choice replaces them with zeros. The other way round the target would
  // be r and not r - 1.
  const double g = agent->learnEpisode(env);
  ASSERT_EQ(env.sequence().size(), 2u);
  // Turns rules back into geometry: root rule 2 means a cut at 12. The block's rules start at 4,
  // so subtracting 4 gives the index in its own list.
  const int cut = 4 * (env.sequence()[0] + 1);
  const int size = env.sequence()[1] - 4;
  const double r0 = std::min(cut, 8) * 10.0;  // wall pixels left of the cut
  const double alpha = alphaAfter(1, 100);
  // The entry starts at 0, so one update leaves alpha times the target. A cut at 12 has a reward
  // of 80, a target of 79 and a value of about 0.955 * 79 = 75.4.
  EXPECT_NEAR(agent->values(start)[cut / 4 - 1], alpha * (r0 - 1.0), 1e-9);
  // The block step leads to the End, which ends the episode: its target is its own reward.
  // (Its first choice registered the block afresh, with zeros.)
  EXPECT_NEAR(agent->values(stateOf(f.blockId(), Axis::X, cut))[size], alpha * (g - r0), 1e-9);
}

TEST(QLearningAgent, SubtaskTransitionCollectsTheNestedReturn) {
  ParseFixture f(/*subtaskBlock=*/true);
  std::unique_ptr<Agent> agent = f.agent("Qlearning", 100);
  Environment env(f.env);
  const double g = agent->learnEpisode(env);
  ASSERT_EQ(env.sequence().size(), 2u);
  EXPECT_TRUE(env.currentState().isEnd);
  // The episode has left the environment at the End, so it is reset to read the start state for
  // the look-up.
  env.reset();
  const State start = env.currentState();
  // The root transition's next state is the End (after the subtask's subtree), so its target
  // is the whole return: window reward plus the nested door and wall rewards.
  const double alpha = alphaAfter(1, 100);
  const Histogram q = agent->values(start);
  // Only the drawn action has a value other than 0 after one episode, so the sum gives its value
  // without working out which rule it was.
  EXPECT_NEAR(q.sum(), alpha * g, 1e-9);
}

// Unlike the one-step learners, both visited states get the full return g with no learning rate:
// the block's value includes the reward that the root step earned before it.
TEST(MCAgent, FirstVisitsTakeTheEpisodeReturn) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent("MC", 100);
  Environment env(f.env);
  const double g = agent->learnEpisode(env);
  ASSERT_EQ(env.sequence().size(), 2u);
  const State start = State::end();  // equal to the start state
  EXPECT_NEAR(agent->values(start).sum(), g, 1e-9);
  const int cut = 4 * (env.sequence()[0] + 1);
  EXPECT_NEAR(agent->values(stateOf(f.blockId(), Axis::X, cut)).sum(), g, 1e-9);
}

TEST(HSMQAgent, SubtaskStepCountsOnlyTheNestedReturn) {
  ParseFixture f(/*subtaskBlock=*/true);
  // The top-level task and its first step are two draws at the root; the block runs under a
  // table of its own only when they differ, so episodes are drawn until they do.
  std::unique_ptr<Agent> agent;
  Environment env(f.env);
  double g = 0.0;
  // A fresh agent and a fresh environment for each attempt, so that no values or visits from a
  // rejected episode affect the one that is checked.
  for (int attempt = 0; attempt < 50; ++attempt) {
    agent = f.agent("HSMQ", 100);
    env = Environment(f.env);
    g = agent->learnEpisode(env);
    if (dynamic_cast<HSMQAgent&>(*agent).taskCount() >= 2) break;
  }
  // Tells a successful draw from a loop that merely ran out of its 50 attempts.
  ASSERT_GE(dynamic_cast<HSMQAgent&>(*agent).taskCount(), 2);
  // The block's window and doors count; the wall its step made beside the block does not: the
  // nested return replaces that step's reward.
  double nested = 0.0;
  int walls = 0;
  for (const ShapeNode& leaf : env.derivation().leaves()) {
    if (leaf.data().bs.name == "wall") {
      ++walls;
    } else {
      nested += f.reward->reward(leaf.data());
    }
  }
  // At least one wall leaf must exist; otherwise leaving walls out of the sum would make no
  // difference and the comparison would prove little.
  ASSERT_GT(walls, 0);
  EXPECT_DOUBLE_EQ(g, nested);
}

TEST(Agent, TrainReportsEveryHundredthEpisode) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent("Qlearning", 250);
  Environment env(f.env);
  const test::LogCapture logged;
  agent->train(env, 250);
  const std::string out = logged.text();
  std::istringstream lines(out);
  std::vector<std::string> episodes;
  for (std::string line; std::getline(lines, line);) {
    // Keeps lines that begin with the word and cuts them before the separator, so the returns
    // printed after it do not matter.
    if (line.rfind("Episode ", 0) == 0) episodes.push_back(line.substr(0, line.find(" : ")));
  }
  EXPECT_EQ(episodes, (std::vector<std::string>{"Episode 0", "Episode 100", "Episode 200"}));
}

// Each row is a position along the state's axis and each column an action, so the third action at
// position 3 is map(3, 2). The total of 36 also shows that rows without a registered state hold
// zeros.
TEST(Agent, ValueMapRowsAreStateKeys) {
  ParseFixture f;
  std::unique_ptr<Agent> agent = f.agent("Qlearning", 10);
  const int block = f.blockId();
  const std::vector<Action>& rows = agent->actionLists().at(block);  // axis X, 4 actions
  ValueTable table;
  table.registerState(stateOf(block, Axis::X, 3), rows, Histogram(std::vector<double>{1, 2, 3, 4}));
  table.registerState(stateOf(block, Axis::X, 5), rows, Histogram(std::vector<double>{5, 6, 7, 8}));
  table.registerState(
      stateOf(block, Axis::X, 40), rows, Histogram(std::vector<double>{9, 9, 9, 9}));
  agent->setValueTable(table);
  const Array<double> map = agent->valueMap(block);
  ASSERT_EQ(map.dimension(0), ParseFixture::kWidth);  // one row per image column
  ASSERT_EQ(map.dimension(1), 4);
  EXPECT_DOUBLE_EQ(map(3, 2), 3.0);
  EXPECT_DOUBLE_EQ(map(5, 0), 5.0);
  EXPECT_DOUBLE_EQ(map.sum(), 10.0 + 26.0);  // the key beyond the image has no row
}

TEST(Agent, ValueMapFilesRoundTrip) {
  ParseFixture f;
  std::unique_ptr<Agent> trained = f.agent("Qlearning", 50);
  Environment env(f.env);
  {
    const test::LogCapture quiet;
    trained->train(env, 50);
  }
  trained->save("Q");
  for (int id : {-1, f.blockId()}) {
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_Q_" + std::to_string(id) + ".png"));
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_Q_" + std::to_string(id) + ".txt"));
  }
  AgentConfig config = f.config(50);
  // Setting the prefix makes the factory load values while building. The loader adds the tag and
  // symbol itself, so "run" finds the files that save("Q") wrote as "run_Q_" and the symbol.
  config.valuePrefix = f.dir + "/run";
  const std::unique_ptr<Agent> loaded = makeAgent(config, "Qlearning");
  ASSERT_NE(loaded, nullptr);
  for (const auto& [id, map] : trained->valueMaps()) {
    const Array<double> back = loaded->valueMap(id);
    ASSERT_TRUE(back.sameShape(map));
    // The values pass through a text file, so they are compared with a tolerance that grows with
    // their size: a value of 80 may differ by about 0.008.
    for (int i = 0; i < map.size(); ++i)
      EXPECT_NEAR(back[i], map[i], 1e-4 * (1 + std::fabs(map[i])));
  }
  // Loading registers every row's state with the policy too.
  EXPECT_TRUE(loaded->policy().knows(f.env.currentState()));
  // A missing file is an error naming it.
  config.valuePrefix = f.dir + "/none";
  try {
    makeAgent(config, "Qlearning");
    ADD_FAILURE() << "no error for a missing value file";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("none_Q_"), std::string::npos) << e.what();
  }
}

TEST(Agent, CloneLearnsAloneAndCopiesWhatWasLearnt) {
  ParseFixture f;
  std::unique_ptr<Agent> original = f.agent("Qlearning", 50);
  std::unique_ptr<Agent> copy = original->clone();
  Environment env(f.env);
  {
    const test::LogCapture quiet;
    copy->train(env, 50);
  }
  // Training the copy must not write into the original, which shows that the two share no table.
  // The second clone, taken after training, does carry the values.
  EXPECT_TRUE(original->valueTable().states().empty());
  EXPECT_FALSE(copy->valueTable().states().empty());
  const std::unique_ptr<Agent> second = copy->clone();
  EXPECT_EQ(second->valueTable().states().size(), copy->valueTable().states().size());
  EXPECT_TRUE(second->visitTable().states().empty());  // visit counts start afresh
}

TEST(QLearningAgent, FindsTheOptimumWithEGreedy) {
  ParseFixture f;
  const LearningSummary s = learn(f, "Qlearning", 300, 12345);
  EXPECT_DOUBLE_EQ(s.bestReturn, ParseFixture::kOptimum);
  EXPECT_EQ(s.bestSequence, (std::vector<int>{f.cutRule(8), f.sizeRule(6)}));
  // The best return could come from one lucky episode; the last greedy return shows that the
  // learnt values themselves lead to the optimum.
  EXPECT_DOUBLE_EQ(s.greedyReturns.back(), ParseFixture::kOptimum);
}

struct LearnCase {
  std::string type;
  double floor;  // fraction of the optimum the late greedy returns reach
};

// GoogleTest finds this overload by its name and uses it to print the parameter in failure
// messages; otherwise it would dump the bytes of the struct.
void PrintTo(const LearnCase& c, std::ostream* os) { *os << c.type << " floor=" << c.floor; }

class EveryAgentLearns : public testing::TestWithParam<LearnCase> {};

TEST_P(EveryAgentLearns, GreedyReturnsImprove) {
  ParseFixture f;
  const int episodes = 400;
  const LearningSummary s = learn(f, GetParam().type, episodes, 777);
  ASSERT_EQ(s.greedyReturns.size(), std::size_t(episodes));
  // Averages ten episodes at each end, so a single lucky or poor episode does not decide the
  // comparison.
  const double early = mean(s.greedyReturns, 0, 10);
  const double late = mean(s.greedyReturns, episodes - 10, episodes);
  EXPECT_GT(late, early);
  EXPECT_GE(late, GetParam().floor * ParseFixture::kOptimum);
}

// HSMQ learns the block's choice per enclosing task and bootstraps past the end of an
// episode, so it converges more slowly than the flat learners.
INSTANTIATE_TEST_SUITE_P(Tabular,
                         EveryAgentLearns,
                         testing::Values(LearnCase{"Qlearning", 0.9},
                                         LearnCase{"sarsa", 0.9},
                                         LearnCase{"DP", 0.9},
                                         LearnCase{"MC", 0.9},
                                         LearnCase{"HSMQ", 0.75}),
                         [](const testing::TestParamInfo<LearnCase>& info) {
                           return info.param.type;
                         });

// Each call seeds the generator again and builds a new agent, so both runs of a policy must match
// in every return and not just in the result.
TEST(Agent, SameSeedSameRunOtherPolicies) {
  ParseFixture f;
  for (const std::string policy : {"e-greedy", "softmax", "e-dd", "soft-dd"}) {
    const LearningSummary a = learn(f, "Qlearning", 60, 99, policy);
    const LearningSummary b = learn(f, "Qlearning", 60, 99, policy);
    EXPECT_EQ(a.learnReturns, b.learnReturns) << policy;
    EXPECT_EQ(a.greedyReturns, b.greedyReturns) << policy;
    EXPECT_EQ(a.bestSequence, b.bestSequence) << policy;
    EXPECT_EQ(a.seed, 99u);
  }
}

TEST(Agent, DegenerateGrammarsEndEpisodes) {
  // The start shape has no rule: every agent's episodes end at once with return 0.
  const std::string dir = test::makeTempDir("degenerate");
  // The only rule rewrites "block", a shape the start shape can never lead to.
  const Grammar2D g = test::loadGrammar(dir, "orphan", R"(<Grammar>
    <Shape name="wall"><Color>@128 0 0</Color></Shape>
    <Rule name="orphan"><Shape name="block"/><Shape name="wall"/></Rule></Grammar>)");
  const std::string labels =
      test::writeLabelImage(dir + "/l.png", 4, 4, [](int, int) { return Color(); });
  Array<double> grey(4, 4);
  grey.fill(0.0);
  for (const std::string type : {"Qlearning", "sarsa", "DP", "MC", "HSMQ"}) {
    Environment env = test::makeEnvironment(g, labels);
    AgentConfig config(g, dir + "/run", grey, 5, makePolicy("e-dd", "exp", 1.0, 0.01, 5, 1.0));
    // Each agent gets a policy made for it in this round, so no exploration state carries over
    // from one type to the next.
    std::unique_ptr<Agent> agent = makeAgent(config, type);
    const test::LogCapture quiet;
    EXPECT_EQ(agent->learnEpisode(env), 0.0) << type;
    EXPECT_EQ(agent->greedyEpisode(env), 0.0) << type;
  }
  // The agent was built from another grammar than the environment's: no action for the
  // environment's symbols, so the episode ends instead of failing.
  ParseFixture f;
  Environment env = test::makeEnvironment(f.grammar, f.labelPath);
  AgentConfig foreign(g, dir + "/run", grey, 5, makePolicy("e-greedy", "exp", 1.0, 0.01, 5, 1.0));
  std::unique_ptr<Agent> agent = makeAgent(foreign, "Qlearning");
  test::LogCapture logged;
  EXPECT_EQ(agent->learnEpisode(env), 0.0);
  EXPECT_TRUE(env.currentState().isEnd);
  const std::vector<std::string> warnings = logged.texts(LogLevel::kWarning);
  // Exactly one warning is expected: the mismatch is reported, but not repeated within the
  // episode.
  ASSERT_EQ(warnings.size(), 1u) << logged.text();
  EXPECT_NE(warnings[0].find("no action for symbol"), std::string::npos) << warnings[0];
}

// Grammars whose derivations never end; each step leaves a chain one level deeper.
struct EndlessGrammar {
  std::string name;
  std::string rules;
};

const EndlessGrammar kEndlessGrammars[] = {
    {"RelabelsIntoItself",
     R"(<Rule name="start"><Shape name="Axiom"/><Shape name="a"/></Rule>
        <Rule name="again"><Shape name="a"/><Shape name="a"/></Rule>)"},
    {"RelabelsThroughAnother",
     R"(<Rule name="start"><Shape name="Axiom"/><Shape name="a"/></Rule>
        <Rule name="there"><Shape name="a"/><Shape name="b"/></Rule>
        <Rule name="back"><Shape name="b"/><Shape name="a"/></Rule>)"},
    {"SplitsNothingOffIntoTheAxiom",
     R"(<Rule name="cut"><Shape name="Axiom"/><Split><Shape name="Axiom"/><Shape name="wall"/>
        <Shape name="Axiom"/><NumericalParameter>0a</NumericalParameter><Axis>x</Axis></Split>
        </Rule>)"},
    {"SubtaskSplitIntoItself",
     R"(<Rule name="start"><Shape name="Axiom"/><Shape name="s" subtask="1"/></Rule>
        <Rule name="cut"><Shape name="s"/><Split><Shape name="s"/><Shape name="wall"/>
        <Shape name="s"/><NumericalParameter>0a</NumericalParameter><Axis>x</Axis></Split>
        </Rule>)"},
};

// Pairs an endless grammar with an agent type, so each learner meets each kind of endless chain.
class EndlessDerivation : public testing::TestWithParam<std::tuple<EndlessGrammar, std::string>> {};

TEST_P(EndlessDerivation, EndsAtTheCapWithoutRecursingPerLevel) {
  const auto& [grammar_case, type] = GetParam();
  const std::string dir = test::makeTempDir("endless");
  const Grammar2D g =
      test::loadGrammar(dir, "endless", "<Grammar>" + grammar_case.rules + "</Grammar>");
  const std::string labels =
      test::writeLabelImage(dir + "/l.png", 8, 8, [](int, int) { return Color(); });
  Array<double> grey(8, 8);
  grey.fill(0.0);
  AgentConfig config(g, dir + "/run", grey, 2, makePolicy("e-dd", "exp", 1.0, 0.01, 2, 1.0));
  std::unique_ptr<Agent> agent = makeAgent(config, type);
  // Everything that holds a deep tree lives and dies on a stack of one megabyte: per-level
  // recursion over 50,000 levels would need several.
  LearningStatus status = LearningStatus::kCompleted;
  int episodes = 0;
  // The results are copied into these variables because the summary and its tree are destroyed on
  // the small stack. Both counters start at 0, so the checks after the call also show that the
  // body ran.
  int capHits = 0;
  std::string message;
  const test::LogCapture quiet;
  test::onSmallStack(
      [&] {
        Environment env = test::makeEnvironment(g, labels);
        env.setMaxSteps(50000);
        LearningOptions options;
        options.episodes = 2;
        const LearningSummary summary = runLearning(*agent, env, options, nullptr);
        status = summary.status;
        episodes = summary.episodes;
        capHits = summary.stepCapHits;
        message = summary.message;
        // Holds for episodes stopped by the nesting bound as well: both limits end an episode with
        // the same status and count as cap hits.
        EXPECT_EQ(env.status(), EpisodeStatus::kStepCap);
        EXPECT_FALSE(summary.best.hasTree()) << "a cut episode is no parse to keep";
        EXPECT_TRUE(summary.bestSequence.empty());
        // Copied as the window's views and the parse's copies of the environment are.
        const Environment copy = env;
        // The tree must be there when copied; copying and destroying a trivial one would not test
        // the stack use.
        EXPECT_GT(copy.derivation().root().sizeOfSubtree(), 1);
      },
      std::size_t{1} << 20);
  EXPECT_EQ(status, LearningStatus::kCompleted);
  EXPECT_EQ(episodes, 2);
  // Two episodes, each with a learning and a greedy run, give the 4 hits.
  EXPECT_EQ(capHits, 4) << "both learning and greedy episodes are cut";
  EXPECT_NE(message.find("reached the step cap"), std::string::npos) << message;
  // Reported once, by whichever cap came first: learners that open a nested episode per subtask
  // reach the nesting bound long before the step cap.
  const std::string logged = quiet.text();
  const bool nested = logged.find("subtasks nested deeper than 256 levels") != std::string::npos;
  EXPECT_TRUE(nested || logged.find("cap of 50000 steps") != std::string::npos) << logged;
  // This learner opens a nested episode for each subtask, so with this grammar it must be the
  // nesting message and not the step cap.
  if (grammar_case.name == "SubtaskSplitIntoItself" && type == "HSMQ") {
    EXPECT_TRUE(nested);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Grammars,
    EndlessDerivation,
    testing::Combine(testing::ValuesIn(kEndlessGrammars),
                     testing::Values("Qlearning", "sarsa", "DP", "MC", "HSMQ", "subtree")),
    [](const auto& info) { return std::get<0>(info.param).name + "_" + std::get<1>(info.param); });

TEST(ComboAgent, StagesHandTheirValuesOn) {
  ParseFixture f;
  AgentConfig config = f.config(150);
  config.comboNames = {"Qlearning", "DP"};
  // The stages run 100 and then 50 episodes, which add up to the 150 passed to train.
  config.stageCounts = {100, 50};
  std::unique_ptr<Agent> combo = makeAgent(config, "combo");
  Environment env(f.env);
  test::LogCapture logged;
  combo->train(env, 150);
  const std::string out = logged.text();
  EXPECT_NE(out.find("Q learning\n"), std::string::npos);
  EXPECT_NE(out.find("DP\n"), std::string::npos);
  // Episode numbers run on across stages: the first stage covers 0 to 99, so this line can only
  // come from the second. Had the count restarted, no stage would reach 100.
  EXPECT_NE(out.find("Episode 100 : "), std::string::npos);
  EXPECT_EQ(out.find("Episode 150"), std::string::npos);
  for (const std::string tag : {"before_0", "after_0"}) {
    EXPECT_TRUE(std::filesystem::exists(f.dir + "/run_" + tag + "_-1.txt")) << tag;
    EXPECT_TRUE(
        std::filesystem::exists(f.dir + "/run_" + tag + "_" + std::to_string(f.blockId()) + ".png"))
        << tag;
  }
  std::ifstream before(f.dir + "/run_before_0_-1.txt"), after(f.dir + "/run_after_0_-1.txt");
  std::stringstream b, a;
  b << before.rdbuf();
  a << after.rdbuf();
  // The root's values saved on both sides of the handover must be the same text, which shows that
  // the second stage starts from what the first one learnt.
  EXPECT_EQ(b.str(), a.str());
  const auto& stages = dynamic_cast<ComboAgent&>(*combo).stages();
  // The second stage has visits of its own, so it did learn after taking the values over.
  EXPECT_EQ(stages[1]->visitTable().states().empty(), false);
  // The combo ends with the last stage's policy.
  EXPECT_DOUBLE_EQ(combo->policy().exploration(), stages[1]->policy().exploration());
}

}  // namespace
}  // namespace lintra
