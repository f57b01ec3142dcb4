#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <opencv2/imgcodecs.hpp>

#include "app/optimum.h"
#include "grammar/driver2d.h"
#include "grammar/python_wrap2d.h"
#include "numeric/random.h"
#include "reward/reward.h"
#include "rl/agent_factory.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

constexpr const char* kClasses = R"(
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="door"><Color>@128 128 0</Color></Shape>
)";

std::string param(const std::string& name, const std::string& body) {
  return "<NumericalParameter name=\"" + name + "\">" + body +
         "<Unit>Absolute</Unit></NumericalParameter>\n";
}

std::string split(const std::string& a,
                  const std::string& b,
                  const std::string& c,
                  const std::string& size,
                  const std::string& axis,
                  const std::string& mode) {
  return "<Split><Shape name=\"" + a + "\"/><Shape name=\"" + b + "\"/><Shape name=\"" + c +
         "\"/>" + size + "<Axis>" + axis + "</Axis><Mode>" + mode + "</Mode></Split>";
}

std::string rule(const std::string& name, const std::string& lhs, const std::string& rhs) {
  return "<Rule name=\"" + name + "\"><Shape name=\"" + lhs + "\"/>" + rhs + "</Rule>\n";
}

std::string shape(const std::string& name) { return "<Shape name=\"" + name + "\"/>"; }

struct GrammarCase {
  std::string name;
  std::string body;  // parameters and rules
};

// The body is grammar XML: the case name stands for it.
void PrintTo(const GrammarCase& c, std::ostream* os) { *os << c.name; }

// Splits and tiles with discrete sizes in both modes and on both axes.
const GrammarCase kSplitsAndTiles{
    "splits_and_tiles",
    param("odp_cut", "<Variable step=\"2\">2 8</Variable>") +
        param("odp_tile", "<Variable step=\"2\">2 5</Variable>") +
        param("odp_band", "<Variable step=\"1\">1 3</Variable>") +
        rule("columns",
             "Axiom",
             split("wall", "bay", "wall", "<NumericalParameter name=\"odp_cut\"/>", "x", "first")) +
        rule("all door", "Axiom", shape("door")) +
        rule("tiles",
             "bay",
             "<Repeat>" + shape("tile") +
                 "<NumericalParameter name=\"odp_tile\"/><Axis>y</Axis></Repeat>") +
        rule("bay wall", "bay", shape("wall")) +
        rule("band",
             "tile",
             split("window",
                   "wall",
                   "door",
                   "<NumericalParameter name=\"odp_band\"/>",
                   "y",
                   "second")) +
        rule("tile window", "tile", shape("window"))};

// Relabellings that lead back to the shape being derived: a cycle that never pays.
const GrammarCase kRelabelCycle{
    "relabel_cycle",
    param("odp_cycut", "<Variable step=\"3\">3 9</Variable>") + rule("to a", "Axiom", shape("a")) +
        rule("a to b", "a", shape("b")) + rule("b to a", "b", shape("a")) +
        rule("b split",
             "b",
             split(
                 "window", "a", "door", "<NumericalParameter name=\"odp_cycut\"/>", "x", "first")) +
        rule("a wall", "a", shape("wall"))};

// Sizes computed from the leaf, a switch on the leaf and a tag: deterministic given the leaf.
const GrammarCase kLeafExpressions{
    "leaf_expressions",
    rule("halves",
         "Axiom",
         split("left",
               "right",
               "wall",
               "<NumericalParameter><Expression>result = lhs.scope.dimension.x * 0.5"
               "</Expression><Unit>Absolute</Unit></NumericalParameter>",
               "x",
               "first")) +
        rule("all window", "Axiom", shape("window")) +
        rule("wide or not",
             "left",
             "<Switch>" + shape("window") + shape("door") +
                 "<Condition>result = lhs.scope.dimension.x > 4</Condition></Switch>") +
        rule("left wall", "left", shape("wall")) +
        rule("tagged",
             "right",
             "<Tag>" + shape("slab") +
                 "<NumericalParameter><Literal>3</Literal><Unit>Number</Unit></NumericalParameter>"
                 "<Mode>first</Mode></Tag>") +
        rule("slab",
             "slab",
             split("door",
                   "window",
                   "wall",
                   "<NumericalParameter><Expression>result = 2 + lhs.tag</Expression>"
                   "<Unit>Absolute</Unit></NumericalParameter>",
                   "y",
                   "first"))};

class OptimumFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { startInterpreter(); }

  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lintra_optimum_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A 12 x 9 label picture of random class colours: parses differ in return.
    cv::Mat labels(9, 12, CV_8UC3);
    const cv::Vec3b colours[] = {{0, 0, 128}, {128, 0, 0}, {0, 128, 128}};
    for (int y = 0; y < labels.rows; ++y) {
      for (int x = 0; x < labels.cols; ++x) labels.at<cv::Vec3b>(y, x) = colours[randomInt(3)];
    }
    image_ = (dir_ / "labels.png").string();
    ASSERT_TRUE(cv::imwrite(image_, labels));
  }
  void TearDown() override {
    // The environments of a test bind their shapes, which die with them.
    Interpreter::run("lhsNode = None");
    fs::remove_all(dir_);
  }

  Grammar2D load(const std::string& body) {
    const std::string path = (dir_ / "g.xml").string();
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Grammar>" << kClasses << body
                        << "</Grammar>\n";
    Grammar2D grammar;
    EXPECT_NO_THROW(grammar.load(path));
    return grammar;
  }

  // Best return over every rule sequence of at most `cap` steps that ends, found by running the
  // learning environment on each sequence prefix.
  double bruteForce(const Grammar2D& grammar, const IReward& reward, int cap, int mdl_cost = 0) {
    Environment env;
    env.setMdlCost(mdl_cost);
    env.setRules(grammar);
    env.setReward(reward);
    env.setDerivation(Shape2D(image_));
    std::vector<int> prefix;
    double best = -std::numeric_limits<double>::infinity();
    explore(env, grammar, prefix, cap, best);
    return best;
  }

  void explore(
      Environment& env, const Grammar2D& grammar, std::vector<int>& prefix, int cap, double& best) {
    env.reset();
    double ret = 0.0;
    for (const int r : prefix) {
      Action a;
      a.rule = r;
      ret += env.step(a);
    }
    if (env.currentState().isEnd) {
      best = std::max(best, ret);
      ++sequences_;
      return;
    }
    if (static_cast<int>(prefix.size()) >= cap) return;
    const int symbol = env.currentState().symbol;
    for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
      if (grammar.rule(i).lhs() != symbol) continue;
      prefix.push_back(static_cast<int>(i));
      explore(env, grammar, prefix, cap, best);
      prefix.pop_back();
    }
  }

  fs::path dir_;
  std::string image_;
  int sequences_ = 0;
};

class OptimumEqualsBruteForce : public OptimumFixture,
                                public testing::WithParamInterface<GrammarCase> {};

TEST_P(OptimumEqualsBruteForce, OnATinyCanvas) {
  const Grammar2D grammar = load(GetParam().body);
  ASSERT_EQ(exactnessProblem(grammar), "");
  const SimpleReward reward(image_, grammar.classMap());
  const Shape2D start(image_);
  const OptimumResult optimum = computeOptimum(grammar, start, reward);
  const double brute = bruteForce(grammar, reward, 10);
  EXPECT_GE(sequences_, 3);
  EXPECT_NEAR(optimum.best_return, brute, 1e-9);
  EXPECT_GT(optimum.states, 0u);

  // The sequence rebuilds a parse whose return, as the environment sums it, is the optimum.
  Environment env;
  env.setRules(grammar);
  env.setReward(reward);
  env.setDerivation(start);
  env.reset();
  double replayed = 0.0;
  for (const int r : optimum.sequence) {
    ASSERT_FALSE(env.currentState().isEnd);
    Action a;
    a.rule = r;
    replayed += env.step(a);
  }
  EXPECT_TRUE(env.currentState().isEnd);
  EXPECT_DOUBLE_EQ(replayed, optimum.best_return);
  EXPECT_EQ(env.derivation().leafCount(), optimum.derivation.leafCount());
}

INSTANTIATE_TEST_SUITE_P(Grammars,
                         OptimumEqualsBruteForce,
                         testing::Values(kSplitsAndTiles, kRelabelCycle, kLeafExpressions),
                         [](const auto& info) { return info.param.name; });

class SubtreeAgentReachesBruteForce : public OptimumEqualsBruteForce {};

// The subtree learner finds the best parse of the same small grammars by sampling alone.
TEST_P(SubtreeAgentReachesBruteForce, OnATinyCanvas) {
  const Grammar2D grammar = load(GetParam().body);
  const SimpleReward reward(image_, grammar.classMap());
  const double brute = bruteForce(grammar, reward, 10);
  Environment env;
  env.setRules(grammar);
  env.setReward(reward);
  env.setDerivation(Shape2D(image_));
  Array<double> grey(12, 9);
  grey.fill(128.0);
  const int episodes = 300;
  const AgentConfig config(
      grammar, "", grey, episodes, makePolicy("e-greedy", "exp", 1.0, 0.01, episodes, 1.0));
  const std::unique_ptr<Agent> agent = makeAgent(config, "subtree");
  LearningOptions options;
  options.episodes = episodes;
  options.seed = seedRandom(3);
  const LearningSummary learnt = runLearning(*agent, env, options);
  EXPECT_NEAR(learnt.bestReturn, brute, 1e-9);
  EXPECT_EQ(learnt.stepCapHits, 0);
}

INSTANTIATE_TEST_SUITE_P(Grammars,
                         SubtreeAgentReachesBruteForce,
                         testing::Values(kSplitsAndTiles, kRelabelCycle, kLeafExpressions),
                         [](const auto& info) { return info.param.name; });

TEST_F(OptimumFixture, MdlCostPrefersFewerApplications) {
  const Grammar2D grammar = load(kSplitsAndTiles.body);
  const SimpleReward reward(image_, grammar.classMap());
  OptimumOptions costly;
  costly.mdl_cost = 1000;  // every application costs more than the whole picture pays
  const OptimumResult result = computeOptimum(grammar, Shape2D(image_), reward, costly);
  ASSERT_EQ(result.sequence.size(), 1u);
  EXPECT_EQ(grammar.rule(result.sequence[0]).name(), "0 : all door");
  EXPECT_NEAR(result.best_return, bruteForce(grammar, reward, 10, costly.mdl_cost), 1e-9);
}

TEST_F(OptimumFixture, EndlessDerivationsAndBudgetsAreReported) {
  const SimpleReward reward(image_, load(kSplitsAndTiles.body).classMap());
  const Grammar2D endless = load(rule("loop", "Axiom", shape("a")) + rule("a", "a", shape("b")) +
                                 rule("b", "b", shape("a")));
  EXPECT_THROW(
      {
        try {
          computeOptimum(endless, Shape2D(image_), reward);
        } catch (const OptimumError& e) {
          EXPECT_THAT(e.what(), HasSubstr("no derivation of the image ends"));
          throw;
        }
      },
      OptimumError);

  OptimumOptions tiny;
  tiny.max_states = 2;
  try {
    computeOptimum(load(kSplitsAndTiles.body), Shape2D(image_), reward, tiny);
    FAIL() << "state budget";
  } catch (const OptimumError& e) {
    EXPECT_THAT(e.what(), HasSubstr("more than 2 distinct"));
  }
  OptimumOptions negative;
  negative.mdl_cost = -1;
  EXPECT_THROW(computeOptimum(load(kSplitsAndTiles.body), Shape2D(image_), reward, negative),
               OptimumError);
}

struct RefusalCase {
  std::string name;
  std::string body;
  std::string why;  // part of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OptimumRefuses : public OptimumFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(OptimumRefuses, GrammarsItCannotTreatExactly) {
  const Grammar2D grammar = load(GetParam().body);
  EXPECT_THAT(exactnessProblem(grammar), HasSubstr(GetParam().why));
  const SimpleReward reward(image_, grammar.classMap());
  try {
    computeOptimum(grammar, Shape2D(image_), reward);
    FAIL() << "refused grammar accepted";
  } catch (const OptimumError& e) {
    EXPECT_THAT(e.what(), HasSubstr("cannot be computed exactly"));
    EXPECT_THAT(e.what(), HasSubstr(GetParam().why));
  }
}

std::string sizeExpression(const std::string& code) {
  return "<NumericalParameter><Expression>" + code +
         "</Expression><Unit>Absolute</Unit></NumericalParameter>";
}

INSTANTIATE_TEST_SUITE_P(
    Grammars,
    OptimumRefuses,
    testing::Values(
        RefusalCase{"set_operator",
                    rule("set",
                         "Axiom",
                         "<Set>" + shape("wall") +
                             "<NumericalParameter><Literal>2</Literal><Unit>Number</Unit>"
                             "</NumericalParameter><Name>odp_share</Name></Set>"),
                    "rule 0 (2 : set) has a Set operator (variable odp_share)"},
        RefusalCase{"reads_a_global",
                    param("odp_g", "<Literal>4</Literal>") +
                        rule("g",
                             "Axiom",
                             split("wall",
                                   "door",
                                   "wall",
                                   sizeExpression("result = odp_g + 1"),
                                   "x",
                                   "first")),
                    "split size expression that reads odp_g"},
        RefusalCase{"reads_the_tree",
                    rule("n",
                         "Axiom",
                         split("wall",
                               "door",
                               "wall",
                               sizeExpression("result = lhsNode.depth + 3"),
                               "x",
                               "first")),
                    "reads lhsNode"},
        RefusalCase{"random_module",
                    rule("r",
                         "Axiom",
                         split("wall",
                               "door",
                               "wall",
                               sizeExpression("import random\nresult = random.random()"),
                               "x",
                               "first")),
                    "imports random"},
        RefusalCase{"random_tag",
                    rule("t",
                         "Axiom",
                         "<Tag>" + shape("wall") +
                             "<NumericalParameter><Variable step=\"1\">0 3</Variable>"
                             "<Unit>Number</Unit></NumericalParameter><Mode>first</Mode></Tag>"),
                    "tag value that is a Variable, drawn at random"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace lintra
