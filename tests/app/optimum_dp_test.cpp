/*
 * Tests the exact optimum search by setting its answers against other ways of reaching them:
 * stepping the learning environment through short rule sequences, searching without bounds,
 * applying rules one by one instead of laying states out, and learning by sampling. Small helpers
 * assemble grammar XML, the fixture writes it beside a label picture in a temporary folder, and
 * the loaded grammar, a start shape and a reward go to the search. The random generator and the
 * script interpreter are shared by the whole process, so the interpreter starts before a grammar
 * loads and seeds are set just before the draws they must fix.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>

#include "app/coordinate_lists.h"
#include "app/optimum.h"
#include "app/optimum_search.h"
#include "grammar/driver2d.h"
#include "grammar/pixel_coordinates.h"
#include "grammar/python_wrap2d.h"
#include "numeric/array.h"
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

// Colours are written red, green, blue here, while OpenCV pixels are blue, green, red. The wall's
// 128 0 0 is therefore painted as {0, 0, 128} in the pictures below.
constexpr const char* kClasses = R"(
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Shape name="door"><Color>@128 128 0</Color></Shape>
)";

// Declares a named size parameter that rules refer to by an empty element of the same name. The
// body goes in unescaped, so it must already be valid XML.
std::string param(const std::string& name, const std::string& body) {
  return "<NumericalParameter name=\"" + name + "\">" + body +
         "<Unit>Absolute</Unit></NumericalParameter>\n";
}

// Right-hand side that cuts a shape into three along one axis. The size argument is ready XML,
// either a reference to a parameter from param() or a complete inline parameter.
std::string split(const std::string& a,
                  const std::string& b,
                  const std::string& c,
                  const std::string& size,
                  const std::string& axis,
                  const std::string& mode) {
  return "<Split><Shape name=\"" + a + "\"/><Shape name=\"" + b + "\"/><Shape name=\"" + c +
         "\"/>" + size + "<Axis>" + axis + "</Axis><Mode>" + mode + "</Mode></Split>";
}

// Wraps a finished right-hand side. A bare shape() as the right-hand side makes the rule a plain
// relabelling.
std::string rule(const std::string& name, const std::string& lhs, const std::string& rhs) {
  return "<Rule name=\"" + name + "\"><Shape name=\"" + lhs + "\"/>" + rhs + "</Rule>\n";
}

std::string shape(const std::string& name) { return "<Shape name=\"" + name + "\"/>"; }

// The name doubles as the test's name suffix, so it may hold only letters, digits and underscores
// and must be unique within an instantiation.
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

// Gives each test its own picture and an empty folder. GoogleTest builds a new fixture object for
// each test, so the sequence count starts at zero every time.
class OptimumFixture : public testing::Test {
 protected:
  // Runs once for each suite derived from this fixture, so the interpreter start is requested
  // several times in one process.
  static void SetUpTestSuite() { startInterpreter(); }

  void SetUp() override {
    // The process id keeps test processes that run side by side out of each other's folder. Within
    // one process the tests share the path, which is why it is emptied first.
    dir_ = fs::temp_directory_path() / ("lintra_optimum_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // A 12 x 9 label picture of random class colours: parses differ in return.
    cv::Mat labels(9, 12, CV_8UC3);
    // In BGR order these are wall, window and door, the three classes of kClasses. Any other
    // colour would belong to no class of the test grammars.
    const cv::Vec3b colours[] = {{0, 0, 128}, {128, 0, 0}, {0, 128, 128}};
    for (int y = 0; y < labels.rows; ++y) {
      for (int x = 0; x < labels.cols; ++x) labels.at<cv::Vec3b>(y, x) = colours[randomInt(3)];
    }
    // The path is kept because the start shapes and the rewards are both built from the file, not
    // from the matrix.
    image_ = (dir_ / "labels.png").string();
    ASSERT_TRUE(cv::imwrite(image_, labels));
  }
  void TearDown() override {
    // The environments of a test bind their shapes, which die with them.
    Interpreter::run("lhsNode = None");
    fs::remove_all(dir_);
  }

  // A label picture of `w` x `h` painted by `paint`, in the fixture's folder.
  std::string picture(const std::string& name,
                      int w,
                      int h,
                      const std::function<void(cv::Mat&)>& paint) {
    // Pixels that the painter leaves alone stay wall, so a caller only paints the windows and
    // doors.
    cv::Mat labels(h, w, CV_8UC3, cv::Scalar(0, 0, 128));  // wall (BGR)
    paint(labels);
    const std::string path = (dir_ / name).string();
    // A non-fatal check, because the ASSERT macros return without a value and cannot be used in a
    // function that returns a string.
    EXPECT_TRUE(cv::imwrite(path, labels));
    return path;
  }

  // Writes the classes and the given body as one grammar file and reads it back. Each call
  // overwrites the same g.xml, which is fine because the earlier grammar has been read by then.
  Grammar2D load(const std::string& body) {
    const std::string path = (dir_ / "g.xml").string();
    // The stream is a temporary that is destroyed at the end of this statement. That flushes and
    // closes the file before the grammar reads it.
    std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Grammar>" << kClasses << body
                        << "</Grammar>\n";
    Grammar2D grammar;
    EXPECT_NO_THROW(grammar.load(path));
    return grammar;
  }

  // Best return over every rule sequence of at most `cap` steps that ends, found by running the
  // learning environment on each sequence prefix.
  double bruteForce(const Grammar2D& grammar, const IReward& reward, int cap, int mdl_cost = 0) {
    // One environment serves the whole enumeration. It is configured once here, and explore()
    // resets it for each prefix.
    Environment env;
    env.setMdlCost(mdl_cost);
    env.setRules(grammar);
    env.setReward(reward);
    env.setDerivation(Shape2D(image_));
    std::vector<int> prefix;
    // Stays at minus infinity if no sequence ends within the cap, so a comparison with a finite
    // optimum then fails instead of passing by accident.
    double best = -std::numeric_limits<double>::infinity();
    explore(env, grammar, prefix, cap, best);
    return best;
  }

  // Depth-first enumeration. Each call resets the shared environment and replays its whole prefix,
  // since there is no step back: a prefix of 4 rules costs 4 steps before its children are tried.
  void explore(
      Environment& env, const Grammar2D& grammar, std::vector<int>& prefix, int cap, double& best) {
    env.reset();
    double ret = 0.0;
    for (const int r : prefix) {
      Action a;
      a.rule = r;
      // Summing the rewards of the steps makes the result independent of how the search adds up
      // its scores.
      ret += env.step(a);
    }
    // Tested before the cap, so a sequence that ends on exactly its last permitted step still
    // counts.
    if (env.currentState().isEnd) {
      best = std::max(best, ret);
      ++sequences_;
      return;
    }
    // This is what stops grammars with cycles: in the relabelling case a and b could otherwise
    // replace each other without end.
    if (static_cast<int>(prefix.size()) >= cap) return;
    // Taken before the loop because the recursive calls move the shared environment on. Reading
    // the state inside the loop would give the symbol of some deeper prefix.
    const int symbol = env.currentState().symbol;
    for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
      if (grammar.rule(i).lhs() != symbol) continue;
      // The push and the pop bracket the recursion, so the one shared vector again holds this
      // call's prefix when the next rule is tried.
      prefix.push_back(static_cast<int>(i));
      explore(env, grammar, prefix, cap, best);
      prefix.pop_back();
    }
  }

  fs::path dir_;
  std::string image_;
  // Counts the sequences that ended, so a test can tell that the enumeration had real alternatives
  // to compare.
  int sequences_ = 0;
};

// Runs the search and the enumeration on the same grammar and picture. The grammars must be small
// enough that ten steps reach their best parse on 12 x 9 pixels.
class OptimumEqualsBruteForce : public OptimumFixture,
                                public testing::WithParamInterface<GrammarCase> {};

TEST_P(OptimumEqualsBruteForce, OnATinyCanvas) {
  const Grammar2D grammar = load(GetParam().body);
  ASSERT_EQ(exactnessProblem(grammar), "");
  const SimpleReward reward(image_, grammar.classMap());
  const Shape2D start(image_);
  const OptimumResult optimum = computeOptimum(grammar, start, reward);
  // Ten steps at most. The cap must be at least as long as the best sequence, or the enumeration
  // would report a lower return than the search.
  const double brute = bruteForce(grammar, reward, 10);
  // Guards the comparison below: with one possible parse, agreement would say nothing about how
  // the search chooses.
  EXPECT_GE(sequences_, 3);
  // The two sides add the same scores in different orders, so they may differ by rounding and are
  // compared with a tolerance.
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
    // A sequence with a rule left over after the derivation has ended fails here, before the
    // surplus rule is stepped.
    ASSERT_FALSE(env.currentState().isEnd);
    Action a;
    a.rule = r;
    replayed += env.step(a);
  }
  // Together with the check inside the loop, this shows that the sequence ends the derivation with
  // its last rule, neither sooner nor later.
  EXPECT_TRUE(env.currentState().isEnd);
  EXPECT_DOUBLE_EQ(replayed, optimum.best_return);
  EXPECT_EQ(env.derivation().leafCount(), optimum.derivation.leafCount());

  // Without the bounds the search follows every application and finds the same parse.
  OptimumOptions every;
  every.prune = false;
  const OptimumResult unpruned = computeOptimum(grammar, start, reward, every);
  // Compared without tolerance: skipping applications may save work but must not change a bit of
  // the return, nor which of several equal parses is kept.
  EXPECT_EQ(unpruned.best_return, optimum.best_return);
  EXPECT_EQ(unpruned.sequence, optimum.sequence);
  // Shows that the option really turned the bounds off. Otherwise the two searches would be the
  // same and their agreement worthless.
  EXPECT_EQ(unpruned.pruned, 0u);
}

INSTANTIATE_TEST_SUITE_P(Grammars,
                         OptimumEqualsBruteForce,
                         testing::Values(kSplitsAndTiles, kRelabelCycle, kLeafExpressions),
                         [](const auto& info) { return info.param.name; });

// Adds nothing to its base. Deriving gives the learner a suite name and an instantiation of its
// own while it shares the grammars and the helpers.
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
  // Width first, then height, to match the 12 x 9 picture. The constant fill gives the agent's
  // input image no structure to learn from.
  Array<double> grey(12, 9);
  grey.fill(128.0);
  // The same count goes to the agent's configuration, its policy and the learning loop, so keep
  // all three tied to this constant.
  const int episodes = 300;
  const AgentConfig config(
      grammar, "", grey, episodes, makePolicy("e-greedy", "exp", 1.0, 0.01, episodes, 1.0));
  const std::unique_ptr<Agent> agent = makeAgent(config, "subtree");
  LearningOptions options;
  options.episodes = episodes;
  // Set after the fixture has painted its picture, so this seed fixes draws made from here on and
  // not the picture.
  options.seed = seedRandom(3);
  const LearningSummary learnt = runLearning(*agent, env, options);
  // The best return met during learning is compared, not that of the last episode, which may still
  // have explored.
  EXPECT_NEAR(learnt.bestReturn, brute, 1e-9);
  // An episode cut off by the step cap has no finished parse, so none may be, even with the
  // relabelling cycle.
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
  // The picture has 12 x 9 = 108 pixels and a matching pixel pays 1, so a second application at
  // 1000 can never earn its cost back.
  costly.mdl_cost = 1000;  // every application costs more than the whole picture pays
  const OptimumResult result = computeOptimum(grammar, Shape2D(image_), reward, costly);
  // One application is the minimum, since the axiom itself has to be rewritten. Only the rule that
  // turns it straight into a door ends the derivation at once.
  ASSERT_EQ(result.sequence.size(), 1u);
  EXPECT_EQ(grammar.rule(result.sequence[0]).name(), "0 : all door");
  // The enumeration charges the same cost per step, which checks that search and environment agree
  // on how it is counted.
  EXPECT_NEAR(result.best_return, bruteForce(grammar, reward, 10, costly.mdl_cost), 1e-9);
}

TEST_F(OptimumFixture, EndlessDerivationsAndBudgetsAreReported) {
  // The reward borrows the class map of another grammar. That fits because load() puts the same
  // three classes into every grammar.
  const SimpleReward reward(image_, load(kSplitsAndTiles.body).classMap());
  // From the axiom the only way on is a, b, a, b and so on. No class is ever reached, so no return
  // exists to be maximised.
  const Grammar2D endless = load(rule("loop", "Axiom", shape("a")) + rule("a", "a", shape("b")) +
                                 rule("b", "b", shape("a")));
  // The inner handler looks at the message and the outer macro at the type. Each would miss what
  // the other checks.
  EXPECT_THROW(
      {
        try {
          computeOptimum(endless, Shape2D(image_), reward);
        } catch (const OptimumError& e) {
          EXPECT_THAT(e.what(), HasSubstr("no derivation of the image ends"));
          // Rethrown so that the surrounding EXPECT_THROW still sees the exception. Without this
          // line the test would fail even with the right message.
          throw;
        }
      },
      OptimumError);

  OptimumOptions tiny;
  // Two states are too few for this grammar, so the search has to give up part way instead of
  // returning the best parse found so far.
  tiny.max_states = 2;
  try {
    computeOptimum(load(kSplitsAndTiles.body), Shape2D(image_), reward, tiny);
    // Reached only if the search returns. The macro leaves the test function without throwing, so
    // the handler below does not mistake it for the expected error.
    FAIL() << "state budget";
  } catch (const OptimumError& e) {
    EXPECT_THAT(e.what(), HasSubstr("more than 2 states (the state budget)"));
  }
  OptimumOptions negative;
  negative.mdl_cost = -1;
  EXPECT_THROW(computeOptimum(load(kSplitsAndTiles.body), Shape2D(image_), reward, negative),
               OptimumError);
}

// A grammar whose result would depend on more than the shape being rewritten, with the reason that
// must be given for turning it down.
struct RefusalCase {
  std::string name;
  std::string body;
  std::string why;  // part of the message
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OptimumRefuses : public OptimumFixture, public testing::WithParamInterface<RefusalCase> {};

TEST_P(OptimumRefuses, GrammarsItCannotTreatExactly) {
  const Grammar2D grammar = load(GetParam().body);
  // The reason is checked twice, here from the query and below inside the exception, so that the
  // two cannot drift apart.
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

// Inline size computed by script. The code is placed in the XML unescaped, so an expression given
// here cannot contain a less-than sign or an ampersand.
std::string sizeExpression(const std::string& code) {
  return "<NumericalParameter><Expression>" + code +
         "</Expression><Unit>Absolute</Unit></NumericalParameter>";
}

// Each case carries one trait that breaks exactness: writing a variable, reading one, reading the
// derivation tree, and drawing at random through a script or through a tag.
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

// ---------------------------------------------------------------------------------------------

// Scores drawn uniformly in [low, high) for every class and pixel: rewards that may be negative.
class TableReward : public IReward {
 public:
  // Draws a score for each class at each pixel. The values come from the shared generator, so a
  // caller that needs the same table again must seed just before construction.
  TableReward(const std::string& image, const ClassMap& classes, double low, double high)
      : IReward(image, classes, "") {
    for (const auto& [name, label] : labels()) {
      Array<double>& map = scoreMap(name);
      for (int x = 0; x < width(); ++x) {
        for (int y = 0; y < height(); ++y) map(x, y) = randomUniform(low, high);
      }
    }
    // Must come after the loops: the integrals are sums over the score maps, and building them
    // earlier would leave the drawn scores out.
    buildIntegrals();
  }
  // Copies the drawn scores instead of drawing new ones, so a clone pays the same as its original.
  // It uses new directly because make_unique cannot reach the private copy constructor.
  std::unique_ptr<IReward> clone() const override {
    return std::unique_ptr<IReward>(new TableReward(*this));
  }
  std::string name() const override { return "table"; }

 private:
  TableReward(const TableReward&) = default;
};

// Cutting a box into pieces of one class sums the same scores in another order: the returns
// differ by rounding only, and the parse of fewest applications is the one kept.
TEST_F(OptimumFixture, ReturnsEqualButForRoundingKeepTheFewestApplications) {
  // Both rules lead to nothing but wall, so each parse covers the picture with the same scores and
  // only the number of cuts differs.
  const Grammar2D grammar = load(
      param("odp_piece", "<Variable step=\"1\">1 5</Variable>") +
      rule("whole", "Axiom", shape("wall")) +
      rule("piece",
           "Axiom",
           split(
               "wall", "Axiom", "wall", "<NumericalParameter name=\"odp_piece\"/>", "x", "first")));
  for (const unsigned seed : {1u, 2u, 3u, 4u, 5u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // Seeded right before the table is drawn, so the seed shown in a failure trace is enough to
    // get the same scores again.
    setRandomSeed(seed);
    const TableReward reward(image_, grammar.classMap(), 0.1, 1.0);
    const OptimumResult result = computeOptimum(grammar, Shape2D(image_), reward);
    // Comparing the raw sums would let a parse of many pieces win by a last-bit difference. A
    // length of one shows that such differences are treated as ties.
    ASSERT_EQ(result.sequence.size(), 1u);
    EXPECT_EQ(grammar.rule(result.sequence[0]).name(), "0 : whole");
  }
}

// Formats through a stream because it writes 2 as "2", where std::to_string on a double would give
// "2.000000".
std::string literal(double v) {
  std::ostringstream out;
  out << "<NumericalParameter><Literal>" << v
      << "</Literal><Unit>Absolute</Unit></NumericalParameter>";
  return out.str();
}

// Four non-terminals over the three classes, drawn from `seed`: each ends in a class and has
// up to three more rules, relabellings (cycles among them too), splits with discrete or literal
// sizes on either axis and mode, and tiles of literal sizes (fractional tiles among them).
GrammarCase randomGrammar(unsigned seed) {
  setRandomSeed(seed);
  const char* classes[] = {"wall", "window", "door"};
  // Half the draws give a class, which ends that branch, and half give one of n0 to n3, possibly
  // the symbol being defined, which is how cycles arise.
  const auto any = [&] {
    return randomInt(2) == 0 ? std::string(classes[randomInt(3)])
                             : "n" + std::to_string(randomInt(4));
  };
  // The axiom has this single rule, so each derivation passes through n0. The other non-terminals
  // may turn out to be unreachable.
  std::string body = rule("start", "Axiom", shape("n0"));
  for (int n = 0; n < 4; ++n) {
    const std::string lhs = "n" + std::to_string(n);
    // This rule guarantees that the non-terminal can finish in one application, so a grammar full
    // of cycles still has a parse that ends.
    body += rule(lhs + " end", lhs, shape(classes[randomInt(3)]));
    // The number of extra rules, 1 to 3, is drawn once in the loop header and not again on each
    // pass.
    for (int k = 0, extra = 1 + randomInt(3); k < extra; ++k) {
      const std::string name = lhs + " r" + std::to_string(k);
      const std::string axis = randomInt(2) == 0 ? "x" : "y";
      // Draws 2 and 3 both fall to the default branch, so splits come up about half the time and
      // relabellings and tiles a quarter each.
      switch (randomInt(4)) {
        case 0:
          body += rule(name, lhs, shape(any()));
          break;
        case 1:
          body += rule(name,
                       lhs,
                       "<Repeat>" + shape(any()) + literal(2 + randomInt(4)) + "<Axis>" + axis +
                           "</Axis></Repeat>");
          break;
        default: {
          // Seed, non-terminal and rule number together make the name unique, within one grammar
          // and across all the random ones.
          const std::string variable =
              "odp_r" + std::to_string(seed) + "_" + std::to_string(n) + "_" + std::to_string(k);
          // The range starts at the step and ends at 2 to 5 times it. With a step of 2 and a
          // second draw of 3 it is "2 10", giving sizes 2, 4, 6, 8 and 10.
          const int step = 1 + randomInt(3);
          // Put in front of the text gathered so far, so the parameters stand before the rules
          // that refer to them.
          body = param(variable,
                       "<Variable step=\"" + std::to_string(step) + "\">" + std::to_string(step) +
                           " " + std::to_string(step * (2 + randomInt(4))) + "</Variable>") +
                 body;
          body += rule(name,
                       lhs,
                       split(any(),
                             any(),
                             any(),
                             "<NumericalParameter name=\"" + variable + "\"/>",
                             axis,
                             randomInt(2) == 0 ? "first" : "second"));
        }
      }
    }
  }
  return {"random_" + std::to_string(seed), body};
}

// GoogleTest calls this while it registers the tests, before any fixture exists. It may therefore
// only build text; loading waits for the test body.
std::vector<GrammarCase> randomGrammars() {
  std::vector<GrammarCase> cases;
  for (unsigned seed = 1; seed <= 24; ++seed) cases.push_back(randomGrammar(seed));
  return cases;
}

// What a computation gave: the result, or the message of its OptimumError.
struct Outcome {
  std::optional<OptimumResult> result;
  std::string error;
};

// Turns only OptimumError into a value. Any other exception escapes and fails the test.
Outcome attempt(const Grammar2D& grammar,
                const Shape2D& start,
                const IReward& reward,
                const OptimumOptions& options) {
  try {
    return {computeOptimum(grammar, start, reward, options), {}};
  } catch (const OptimumError& e) {
    return {std::nullopt, e.what()};
  }
}

// Shared by three tests, which check the bounds, the layouts and the compiled rules on the same 24
// grammars.
class RandomGrammars : public OptimumFixture, public testing::WithParamInterface<GrammarCase> {};

TEST_P(RandomGrammars, BoundsNeverChangeTheBestParse) {
  const Grammar2D grammar = load(GetParam().body);
  ASSERT_EQ(exactnessProblem(grammar), "");
  const Shape2D start(image_);
  const SimpleReward simple(image_, grammar.classMap());
  // Half the scores are negative on average, so covering more pixels can lower the return. Bounds
  // that assume otherwise would show up here.
  const TableReward signed_scores(image_, grammar.classMap(), -1.0, 1.0);
  // The casts give both entries one type, which a braced list in a range-based loop needs to
  // deduce its element type.
  for (const IReward* reward :
       {static_cast<const IReward*>(&simple), static_cast<const IReward*>(&signed_scores)}) {
    for (const int mdl_cost : {0, 1}) {
      SCOPED_TRACE(reward->name() + " reward, MDL cost " + std::to_string(mdl_cost));
      OptimumOptions pruned;
      pruned.mdl_cost = mdl_cost;
      OptimumOptions every = pruned;
      every.prune = false;
      const Outcome a = attempt(grammar, start, *reward, pruned);
      const Outcome b = attempt(grammar, start, *reward, every);
      // Both searches must fail alike or succeed alike. If they failed with the same message there
      // is nothing more to compare, hence the skip that follows.
      ASSERT_EQ(a.error, b.error);
      if (!a.result) continue;
      EXPECT_EQ(a.result->best_return, b.result->best_return);
      EXPECT_EQ(a.result->sequence, b.result->sequence);
      // The estimate bounds the states of the search without bounds.
      EXPECT_GE(estimateOptimumStates(grammar, start, *reward), b.result->states);
    }
  }
}

// What one bounded search of `root` did, laying its states out from their extent or applying
// every rule to each.
struct SearchTrace {
  optimum::Search::Best best;
  bool bounds_invalid = false;
  std::size_t states = 0, applications = 0, pruned = 0;
  std::vector<optimum::Piece> parse;
};

// Runs one search straight on the internal classes, below computeOptimum, so that the layouts can
// be switched off and the counters read.
SearchTrace traceSearch(const Grammar2D& grammar,
                        const IReward& reward,
                        const AtomicShape2D& root,
                        bool layouts) {
  // Programs and budget are declared before the search that works with them, so they are destroyed
  // after it.
  optimum::Programs programs(grammar, root);
  const OptimumOptions options;
  optimum::Budget budget(options, "");
  optimum::Search search(programs, reward, budget, true, nullptr);
  // Has to be chosen before the search starts, so that all its states are treated in the same way.
  if (!layouts) search.applyEveryRule();
  SearchTrace trace;
  const optimum::Piece piece{root.bs.id, root.tag, root.refTag, root.scope};
  try {
    trace.best = search.best(piece);
    // Without a feasible best there is no parse to walk, and the list stays empty.
    if (trace.best.feasible()) trace.parse = search.parseStates(piece);
  } catch (const optimum::Search::BoundsInvalid&) {
    trace.bounds_invalid = true;
  }
  // Read after the handler on purpose: a search that was stopped still reports its counts, which
  // lets two stopped searches be compared.
  trace.states = search.states();
  trace.applications = search.applications();
  trace.pruned = search.pruned();
  return trace;
}

// Laid out from their extent, the states give what applying every rule to each gives: the
// same best to the last bit, the same parse, the same counts (a search the bounds do not hold
// for stopping at the same application), for a start inside the image and one reaching past
// it (whose states that do go the general way).
void expectLayoutsFollowEveryRule(const Grammar2D& grammar,
                                  const IReward& reward,
                                  const AtomicShape2D& image_root) {
  AtomicShape2D larger = image_root;
  // For the 12 x 9 picture this start is 19 x 13, so some of its pieces lie partly or wholly
  // outside the image.
  larger.scope = Scope2D(0, 0, reward.width() + 7, reward.height() + 4);
  for (const AtomicShape2D& root : {image_root, larger}) {
    SCOPED_TRACE("start " + std::to_string(root.scope.width()) + " x " +
                 std::to_string(root.scope.height()));
    const SearchTrace laid = traceSearch(grammar, reward, root, true);
    const SearchTrace every = traceSearch(grammar, reward, root, false);
    EXPECT_EQ(laid.bounds_invalid, every.bounds_invalid);
    // Exact equality is intended, as a layout that added the scores in another order could change
    // the last bit and with it the choice between close parses.
    EXPECT_EQ(laid.best.value, every.best.value);
    EXPECT_EQ(laid.best.steps, every.best.steps);
    EXPECT_EQ(laid.best.rule, every.best.rule);
    EXPECT_EQ(laid.states, every.states);
    EXPECT_EQ(laid.applications, every.applications);
    EXPECT_EQ(laid.pruned, every.pruned);
    // Fatal, because the loop below indexes both lists by the first one's length. It leaves this
    // helper only; the calling test carries on.
    ASSERT_EQ(laid.parse.size(), every.parse.size());
    for (std::size_t i = 0; i < laid.parse.size(); ++i) {
      EXPECT_EQ(laid.parse[i].symbol, every.parse[i].symbol);
      EXPECT_EQ(laid.parse[i].scope, every.parse[i].scope);
    }
  }
}

TEST_P(RandomGrammars, LayoutsGiveWhatEveryRuleGives) {
  const Grammar2D grammar = load(GetParam().body);
  Shape2D start(image_);
  // Reduces the shape to its root node, whose data is the piece that the searches start from.
  start.resetToRoot();
  const SimpleReward simple(image_, grammar.classMap());
  const TableReward signed_scores(image_, grammar.classMap(), -1.0, 1.0);
  for (const IReward* reward :
       {static_cast<const IReward*>(&simple), static_cast<const IReward*>(&signed_scores)}) {
    SCOPED_TRACE(reward->name() + " reward");
    expectLayoutsFollowEveryRule(grammar, *reward, start.root().data());
  }
}

// A list grows past its first storage keeping its pieces in order, and a cleared list is
// refilled from the start.
TEST(PieceList, KeepsOrderAcrossGrowthAndClear) {
  optimum::PieceList list;
  // Symbol, tag and reference tag get different values from one number, so fields that were
  // swapped or left over would not compare equal.
  const auto piece = [](int i) { return optimum::Piece{i, -i, 2 * i, Scope2D(i, 0, 1, 1)}; };
  // The long round forces growth and the short one reuses the storage. Values are offset by the
  // count, so slot 0 holds 200 and then 3, and stale content is noticed.
  for (const int count : {200, 3}) {
    list.clear();
    EXPECT_TRUE(list.empty());
    for (int i = 0; i < count; ++i) list.push(piece(i + count));
    ASSERT_EQ(list.size(), static_cast<std::size_t>(count));
    int i = 0;
    for (const optimum::Piece& p : list) {
      EXPECT_EQ(p.symbol, i + count);
      EXPECT_EQ(p.ref_tag, 2 * (i + count));
      EXPECT_EQ(p.scope, piece(i + count).scope);
      ++i;
    }
    // Confirms that iteration visits as many pieces as size() reports and does not stop early.
    EXPECT_EQ(i, count);
  }
}

// The largest magnitude agrees with minMaxLoc's extremes wherever it sits in a row (the two-lane
// body or the tail), for rows of any length, views into a larger matrix and other depths, and
// passes over NaN.
TEST(LargestMagnitude, IsWhatMinMaxLocGives) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    int rows, cols;
    int at_row, at_col;  // where the extreme goes
    double extreme;
    bool with_nan;
  };
  const Case cases[] = {
      {"negative in the body", 3, 9, 1, 2, -250.0, false},
      {"positive in the tail", 2, 7, 1, 6, 75.5, false},
      {"in a row shorter than the lanes", 4, 3, 3, 1, -9.25, false},
      {"after a NaN", 3, 10, 2, 9, 40.0, true},
      {"before a NaN", 3, 10, 0, 0, -40.0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The matrix is larger than the view taken from it, so the view's rows are not adjacent in
    // memory and a walk that ignores the row stride reads foreign values.
    cv::Mat big(c.rows + 2, c.cols + 3, CV_64F);
    for (int y = 0; y < big.rows; ++y) {
      // The background stays within 5 in magnitude, below the smallest planted extreme of 9.25, so
      // the planted value decides the result.
      for (int x = 0; x < big.cols; ++x) big.at<double>(y, x) = std::sin(7.0 * y + x) * 5.0;
    }
    // Large enough to win at once if anything outside the view were read.
    big.at<double>(0, 0) = 1e6;  // outside the view
    cv::Mat view = big(cv::Rect(2, 1, c.cols, c.rows));
    view.at<double>(c.at_row, c.at_col) = c.extreme;
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(view, &lo, &hi);
    const double expected = std::max(std::abs(lo), std::abs(hi));
    // Placed after minMaxLoc has run, so the expected value comes from numbers only. It goes to
    // the middle row at the far side: with the extreme at row 2, column 9, the NaN sits at row 1,
    // column 0.
    if (c.with_nan) view.at<double>(c.rows / 2, c.at_col == 0 ? c.cols - 1 : 0) = nan;
    EXPECT_EQ(optimum::largestMagnitude(view), expected);
    // The clone is contiguous, so the same values are also read without gaps between the rows.
    EXPECT_EQ(optimum::largestMagnitude(view.clone()), expected);
  }
  cv::Mat floats(2, 5, CV_32F, cv::Scalar(1.5f));
  // Negative and beyond the 1.5 fill, so both the sign handling and the single-precision path are
  // exercised.
  floats.at<float>(1, 3) = -6.0f;
  EXPECT_EQ(optimum::largestMagnitude(floats), 6.0);
  // An empty matrix has no element to take a magnitude of and must give zero rather than fail.
  EXPECT_EQ(optimum::largestMagnitude(cv::Mat()), 0.0);
}

// The compiled right-hand sides make the shapes the grammar's rules make, to the last bit.
TEST_P(RandomGrammars, CompiledRulesMakeWhatTheRulesMake) {
  const Grammar2D grammar = load(GetParam().body);
  Shape2D start(image_);
  start.resetToRoot();
  optimum::Programs programs(grammar, start.root().data());
  // Fixes the trial shapes, so a failure for one grammar comes back with the same scopes.
  setRandomSeed(7);
  int compared = 0;
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    const int index = static_cast<int>(i);
    const auto lhs = programs.symbols().find(grammar.rule(i).lhs());
    // Rules whose left side cannot be derived from the start have nothing to compare and are
    // passed over.
    if (!programs.compiled(index) || lhs == programs.symbols().end()) continue;  // unreachable
    for (int trial = 0; trial < 6; ++trial) {
      // Whole pixels and quarters, as splits and tiles leave them.
      const Scope2D scope(
          randomInt(24) / 4.0, randomInt(24) / 4.0, randomInt(48) / 4.0, randomInt(48) / 4.0);
      // The two tags are given different numbers so that mixing them up would show in the
      // children.
      const AtomicShape2D shape(lhs->second, scope, 2, 3);
      ShapeNode node(shape);
      // Works on a copy, which leaves the grammar const while the rule is applied to the node.
      Rule2D rule = grammar.rule(i);
      rule.apply(node);
      optimum::PieceList made;
      bool irregular = false;
      programs.apply(index, {shape.bs.id, shape.tag, shape.refTag, scope}, made, &irregular);
      std::size_t k = 0;
      for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling(), ++k) {
        // Guards the indexing below when the compiled rule makes fewer pieces than the grammar's
        // rule.
        ASSERT_LT(k, made.size());
        EXPECT_EQ(made[k].symbol, c->data().bs.id);
        EXPECT_EQ(made[k].scope, c->data().scope);
        EXPECT_EQ(made[k].tag, c->data().tag);
        EXPECT_EQ(made[k].ref_tag, c->data().refTag);
      }
      // The loop only visits the children of the node. This check catches surplus pieces from the
      // compiled rule.
      EXPECT_EQ(k, made.size());
      ++compared;
    }
  }
  // Keeps the test from passing without comparing anything if all the rules were skipped.
  EXPECT_GT(compared, 0);
}

INSTANTIATE_TEST_SUITE_P(Grammars,
                         RandomGrammars,
                         testing::ValuesIn(randomGrammars()),
                         [](const auto& info) { return info.param.name; });

// Columns of cells on a 5-pixel grid: a grammar whose parses cut a picture of blocks.
const GrammarCase kColumnsOfCells{
    "columns_of_cells",
    param("odp_cw", "<Variable step=\"5\">5 40</Variable>") +
        param("odp_ch", "<Variable step=\"5\">5 40</Variable>") +
        rule("column",
             "Axiom",
             split("col", "Axiom", "col", "<NumericalParameter name=\"odp_cw\"/>", "x", "first")) +
        rule("last column", "Axiom", shape("col")) +
        rule("cell",
             "col",
             split("cell", "col", "cell", "<NumericalParameter name=\"odp_ch\"/>", "y", "first")) +
        rule("last cell", "col", shape("cell")) + rule("wall", "cell", shape("wall")) +
        rule("window", "cell", shape("window")) + rule("door", "cell", shape("door"))};

// Adds a larger picture whose best parse is known in advance, because the grammar can reproduce
// its blocks exactly.
class OptimumOnBlocks : public OptimumFixture {
 protected:
  void SetUp() override {
    // Comes first because it creates the folder that picture() writes into. The small random
    // picture is made as well but not used by these tests.
    OptimumFixture::SetUp();
    // 80 x 60: columns 0-25, 25-45, 45-80 of cells whose edges lie on 5 pixels.
    blocks_ = picture("blocks.png", 80, 60, [](cv::Mat& m) {
      const cv::Scalar window(128, 0, 0), door(0, 128, 128);  // BGR
      // Column widths are 25, 20 and 35 and cell heights lie between 10 and 30, all multiples of 5
      // no larger than 40. The grammar's cuts can therefore hit each edge.
      m(cv::Rect(0, 0, 25, 15)).setTo(window);
      m(cv::Rect(0, 35, 25, 25)).setTo(door);
      m(cv::Rect(25, 10, 20, 30)).setTo(window);
      m(cv::Rect(45, 0, 35, 20)).setTo(door);
      m(cv::Rect(45, 45, 35, 15)).setTo(window);
    });
  }
  std::string blocks_;
};

TEST_F(OptimumOnBlocks, CoarseToFineFindsTheExactParseNearItsCoarseCuts) {
  const Grammar2D grammar = load(kColumnsOfCells.body);
  const SimpleReward reward(blocks_, grammar.classMap());
  const Shape2D start(blocks_);
  const OptimumResult exact = computeOptimum(grammar, start, reward);
  EXPECT_EQ(exact.mode, "exact");
  EXPECT_DOUBLE_EQ(exact.best_return, 80.0 * 60.0);  // every pixel in its class

  const std::size_t estimate = estimateOptimumStates(grammar, start, reward);
  // An estimate of zero would mean that none is available, and subtracting one from it below would
  // wrap to a huge budget.
  ASSERT_GT(estimate, 100u);
  for (const std::string mode : {"coarse-to-fine", "auto"}) {
    SCOPED_TRACE(mode);
    OptimumOptions options;
    options.mode = mode;
    options.max_states = estimate - 1;  // auto: the exact search would not fit
    const OptimumResult result = computeOptimum(grammar, start, reward, options);
    EXPECT_EQ(result.mode, "coarse-to-fine");
    // At least one coarse pass has to come before the final one. A single entry would mean that
    // the refinement never took place.
    ASSERT_GE(result.lattices.size(), 2u);
    EXPECT_GT(result.lattices.front(), 5);  // a coarser lattice than the grammar's grid...
    EXPECT_EQ(result.lattices.back(), 0);   // ...then the full resolution
    EXPECT_EQ(result.best_return, exact.best_return);
  }
}

// The setter changes a default set of options, and the message is the beginning of the error that
// must follow.
struct BudgetCase {
  std::string name;
  std::function<void(OptimumOptions&)> set;
  std::string message;
};

void PrintTo(const BudgetCase& c, std::ostream* os) { *os << c.name; }

class OptimumBudgets : public OptimumOnBlocks, public testing::WithParamInterface<BudgetCase> {};

TEST_P(OptimumBudgets, StopTheSearchWithTheirReason) {
  const Grammar2D grammar = load(kColumnsOfCells.body);
  const SimpleReward reward(blocks_, grammar.classMap());
  OptimumOptions options;
  GetParam().set(options);
  try {
    computeOptimum(grammar, Shape2D(blocks_), reward, options);
    FAIL() << "the search ended";
  } catch (const OptimumError& e) {
    // rfind with position 0 only matches at the very start, so this is a prefix test. The rest of
    // the message may change, and the full text is printed on a mismatch.
    EXPECT_EQ(std::string(e.what()).rfind(GetParam().message, 0), 0u) << e.what();
  }
}

// Besides exhausted budgets, the cases cover a callback that asks to stop and options that are
// invalid from the start.
INSTANTIATE_TEST_SUITE_P(
    Budgets,
    OptimumBudgets,
    testing::Values(
        BudgetCase{"states", [](OptimumOptions& o) { o.max_states = 20; }, "more than 20 states"},
        BudgetCase{"states_coarse",
                   [](OptimumOptions& o) {
                     o.max_states = 20;
                     o.mode = "coarse-to-fine";
                   },
                   "more than 20 states (the state budget): the image or grammar is too large "
                   "for the optimum, even coarse-to-fine"},
        BudgetCase{"seconds",
                   [](OptimumOptions& o) { o.max_seconds = 1e-6; },
                   "longer than 1e-06 s (the time budget): the image or grammar is too large for "
                   "the exact optimum"},
        BudgetCase{
            "callback_stops",
            [](OptimumOptions& o) { o.progress = [](const OptimumProgress&) { return false; }; },
            "stopped"},
        BudgetCase{"negative_seconds",
                   [](OptimumOptions& o) { o.max_seconds = -1.0; },
                   "the time budget must not be negative"},
        BudgetCase{"unknown_mode",
                   [](OptimumOptions& o) { o.mode = "greedy"; },
                   "unknown mode greedy (known: exact, coarse-to-fine, auto)"}),
    [](const auto& info) { return info.param.name; });

TEST_F(OptimumOnBlocks, ProgressReportsWhatTheSearchDid) {
  const Grammar2D grammar = load(kColumnsOfCells.body);
  const SimpleReward reward(blocks_, grammar.classMap());
  std::vector<OptimumProgress> reports;
  OptimumOptions options;
  // Returning true lets the search go on; false ends it with an error, as the callback_stops case
  // shows. The report is copied for inspection after the search.
  options.progress = [&reports](const OptimumProgress& p) {
    reports.push_back(p);
    return true;
  };
  const OptimumResult result = computeOptimum(grammar, Shape2D(blocks_), reward, options);
  ASSERT_FALSE(reports.empty());  // the first report comes at once
  for (const OptimumProgress& p : reports) {
    // The counters only grow during the search, so no report may exceed the final totals.
    EXPECT_LE(p.states, result.states);
    EXPECT_GE(p.applications, 256u);
    EXPECT_LE(p.applications, result.applications);
    EXPECT_GE(p.seconds, 0.0);
  }
}

struct ConstraintCase {
  std::string name;
  ConstraintBox box;  // pixels of the picture, origin top-left
  bool bounded;       // boxes within the matching tolerance of their size turn bounds off
};

void PrintTo(const ConstraintCase& c, std::ostream* os) { *os << c.name; }

class OptimumConstraints : public OptimumOnBlocks,
                           public testing::WithParamInterface<ConstraintCase> {};

// Compares the best parse with and without a door box laid over wall, then checks that bounds and
// layouts keep their promises while the constraint is active.
TEST_P(OptimumConstraints, TheBestParseHoldsTheBox) {
  const Grammar2D grammar = load(kColumnsOfCells.body);
  SimpleReward reward(blocks_, grammar.classMap());
  const Shape2D start(blocks_);
  // Captures the reward by reference, so it counts against whatever constraints are set when it is
  // called, not when it is defined.
  const auto matches = [&reward](const OptimumResult& r) {
    int n = 0;
    for (const ShapeNode& leaf : r.derivation.leaves())
      n += reward.matchesHardConstraint(leaf.data());
    return n;
  };
  // Has to run before the constraint is set, because the reward object is changed in place and
  // shared by the later searches.
  const OptimumResult free = computeOptimum(grammar, start, reward);
  const ConstraintBox& b = GetParam().box;
  const Color door(128, 128, 0);
  // The box is given in picture pixels and converted to a scope. The last argument is the height
  // of the 80 x 60 picture and must follow it if that changes.
  reward.setHardConstraints(
      {{door,
        scopeFromPixelRect({double(b.x), double(b.y), double(b.width), double(b.height)}, 60)}});
  // Evaluated after the constraint is in place: the unconstrained parse must miss the box, or the
  // next checks would prove nothing.
  ASSERT_EQ(matches(free), 0);

  const OptimumResult held = computeOptimum(grammar, start, reward);
  EXPECT_EQ(matches(held), 1);
  // Holding the box means labelling wall pixels as door. The return still rises, so the match pays
  // more than the wrong labels lose.
  EXPECT_GT(held.best_return, free.best_return);
  // The search may decide by itself to do without bounds. The result has to say so, and the answer
  // must be the same either way.
  EXPECT_EQ(held.bounded, GetParam().bounded);
  OptimumOptions every;
  every.prune = false;
  const OptimumResult unpruned = computeOptimum(grammar, start, reward, every);
  EXPECT_EQ(unpruned.best_return, held.best_return);
  EXPECT_EQ(unpruned.sequence, held.sequence);
  Shape2D root = start;
  root.resetToRoot();
  expectLayoutsFollowEveryRule(grammar, reward, root.root().data());
}

// Both boxes lie on wall: the large one covers x 25 to 45 and y 40 to 60, below the window of the
// middle column, and the small one sits between window and door on the left.
INSTANTIATE_TEST_SUITE_P(Boxes,
                         OptimumConstraints,
                         testing::Values(ConstraintCase{"large", {"door", 25, 40, 20, 20}, true},
                                         ConstraintCase{"small", {"door", 5, 20, 10, 10}, false}),
                         [](const auto& info) { return info.param.name; });

// Sizes computed by script depend on the shape at hand, so the states cannot be counted
// beforehand. Zero stands for no estimate, and the search then runs without bounds.
TEST_F(OptimumFixture, NoEstimateForScriptedSizes) {
  const Grammar2D grammar = load(kLeafExpressions.body);
  const SimpleReward reward(image_, grammar.classMap());
  EXPECT_EQ(estimateOptimumStates(grammar, Shape2D(image_), reward), 0u);
  EXPECT_FALSE(computeOptimum(grammar, Shape2D(image_), reward).bounded);
}

}  // namespace
}  // namespace lintra
