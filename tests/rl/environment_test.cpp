/*
 * Checks how an environment turns a grammar derivation into an episode. reset() leaves the root
 * alone and makes it the current state; step() applies a rule to the current leaf, returns the
 * reward of the new children and moves on to the next leaf that has rules, until the state is an
 * end state. The derivation, the rule sequence and the status belong to the running episode, while
 * the count of capped episodes carries over from one to the next. State identity is tested first,
 * because agents look up what they learnt by it.
 */
#include "rl/environment.h"

#include <gtest/gtest.h>

#include <string>

#include "rl_fixture.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::ParseFixture;

// Takes symbol, value and axis from the rule itself, so the action fits a leaf only if the leaf
// carries the rule's left-hand symbol. The caller must pass a valid rule index.
Action actionFor(const Grammar2D& g, int rule) {
  Action a;
  a.rule = rule;
  a.symbol = g.rule(rule).lhs();
  a.value = g.rule(rule).parameterValue();
  a.axis = g.rule(rule).axis();
  return a;
}

// The scope size is the same for all states built here, so two of them differ by symbol, axis or
// position.
State onAxis(int symbol, Axis axis, double x, double y) {
  State s;
  s.symbol = symbol;
  s.axis = axis;
  s.isEnd = false;
  s.scope = Scope2D(x, y, 5, 5);
  return s;
}

struct IdentityCase {
  std::string name;
  State a;
  State b;
  bool equal;
};

// GoogleTest finds this function by argument-dependent lookup and shows the case name in failures
// instead of the raw bytes of the struct.
void PrintTo(const IdentityCase& c, std::ostream* os) { *os << c.name; }

class StateIdentity : public testing::TestWithParam<IdentityCase> {};

TEST_P(StateIdentity, SymbolAndRoundedPositionAlongTheAxis) {
  const IdentityCase& c = GetParam();
  EXPECT_EQ(c.a == c.b, c.equal);
  // Neither state ordering before the other must mean the same as equality. Otherwise an ordered
  // map keyed by state would merge different states or store one state twice.
  EXPECT_EQ(!(c.a < c.b) && !(c.b < c.a), c.equal);
}

// Positions are rounded: 10.4 and 9.6 both give 10, while 10.6 gives 11. The coordinate across the
// axis plays no part, and neither does the end flag, as the last case shows.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    StateIdentity,
    testing::Values(
        IdentityCase{
            "KeysTenAndEleven", onAxis(2, Axis::X, 10.4, 0), onAxis(2, Axis::X, 10.6, 0), false},
        IdentityCase{
            "BothRoundToTen", onAxis(2, Axis::X, 10.4, 0), onAxis(2, Axis::X, 9.6, 50), true},
        IdentityCase{"YAxisReadsY", onAxis(2, Axis::Y, 10, 3), onAxis(2, Axis::Y, 10, 4), false},
        IdentityCase{
            "NoAxisIsOneState", onAxis(2, Axis::NONE, 3, 3), onAxis(2, Axis::NONE, 90, 70), true},
        IdentityCase{"OtherSymbol", onAxis(2, Axis::X, 10, 0), onAxis(3, Axis::X, 10, 0), false},
        IdentityCase{"EndIsTheStartState", State::end(), onAxis(-1, Axis::Y, 0, 0), true}),
    [](const testing::TestParamInfo<IdentityCase>& info) { return info.param.name; });

TEST(State, KeyTruncatesTowardZero) {
  // The results fit adding 0.5 and dropping the fraction: -0.7 becomes -0.2 and then 0, and -1.7
  // becomes -1.2 and then -1. Rounding down instead would give -1 and -2.
  EXPECT_EQ(onAxis(1, Axis::X, -0.7, 0).key(), 0);
  EXPECT_EQ(onAxis(1, Axis::X, -1.7, 0).key(), -1);
  const State end = State::end();
  EXPECT_TRUE(end.isEnd);
  EXPECT_EQ(end.symbol, -1);
  EXPECT_EQ(end.name, "the End");
}

TEST(Environment, OneStepSumsTheChildrenAndSkipsTerminals) {
  // Axiom -> split at 3 into wall | window on a 7 x 1 label image painted 3 wall, 4 window.
  const std::string dir = test::makeTempDir("onestep");
  const Grammar2D g = test::loadGrammar(dir, "one", R"(<Grammar>
    <Shape name="wall"><Color>@128 0 0</Color></Shape>
    <Shape name="window"><Color>@0 0 128</Color></Shape>
    <NumericalParameter name="rlenv_fixed"><Literal>3</Literal><Unit>Absolute</Unit></NumericalParameter>
    <Rule name="cut"><Shape name="Axiom"/>
      <Split><Shape name="wall"/><Shape name="window"/><Shape name="wall"/>
        <NumericalParameter name="rlenv_fixed"/><Axis>x</Axis><Mode>first</Mode></Split>
    </Rule></Grammar>)");
  // Guards the index 0 used below.
  ASSERT_EQ(g.ruleCount(), 1u);
  const std::string labels = test::writeLabelImage(
      dir + "/l.png", 7, 1, [](int x, int) { return x < 3 ? Color(128, 0, 0) : Color(0, 0, 128); });
  Environment env = test::makeEnvironment(g, labels, /*mdlCost=*/2);
  env.reset();
  EXPECT_EQ(env.currentState().symbol, -1);
  EXPECT_EQ(env.currentState().depth, 0);
  EXPECT_FALSE(env.currentState().isEnd);
  EXPECT_EQ(env.currentState().axis, Axis::X);
  // Three wall pixels and four window pixels match, and the rule costs 2, which leaves 5.
  EXPECT_DOUBLE_EQ(env.step(actionFor(g, 0)), 3 + 4 - 2);
  // Both children are terminals, so no leaf is left to rewrite and the same step ends the episode.
  EXPECT_TRUE(env.currentState().isEnd);
  EXPECT_EQ(env.status(), EpisodeStatus::kFinished);
  EXPECT_EQ(env.sequence(), std::vector<int>{0});
  // The rule lists three children, but a single cut makes two parts, so the third child never
  // becomes a leaf.
  EXPECT_EQ(env.derivation().leafCount(), 2);
  // A new episode starts from the root alone.
  env.reset();
  EXPECT_EQ(env.derivation().leafCount(), 1);
  EXPECT_TRUE(env.derivation().root().isLeaf());
  EXPECT_TRUE(env.sequence().empty());
  EXPECT_FALSE(env.currentState().isEnd);
}

TEST(Environment, WalksLeavesDepthFirstAndRecordsTheSequence) {
  ParseFixture f;
  Environment& env = f.env;
  env.reset();
  EXPECT_DOUBLE_EQ(env.step(actionFor(f.grammar, f.cutRule(12))),
                   80.0);  // wall 0..11: 80 of 120 px
  // Taken by value, before the next step moves the environment on. The wall is a terminal and is
  // passed over, so the block is current; it starts at 12 and keeps 20 - 12 = 8 columns.
  const State block = env.currentState();
  EXPECT_EQ(block.name, "block");
  EXPECT_EQ(block.depth, 1);
  EXPECT_EQ(block.axis, Axis::X);
  EXPECT_EQ(block.key(), 12);
  EXPECT_DOUBLE_EQ(block.scope.width(), 8.0);
  // Window 12..15 (20 of 40 px) + door 16..19 (40 of 40 px).
  EXPECT_DOUBLE_EQ(env.step(actionFor(f.grammar, f.sizeRule(4))), 60.0);
  EXPECT_TRUE(env.currentState().isEnd);
  EXPECT_EQ(env.sequence(), (std::vector<int>{f.cutRule(12), f.sizeRule(4)}));
}

TEST(Environment, CopiesAreIndependentAndStartOnTheFirstLeaf) {
  ParseFixture f;
  f.env.reset();
  f.env.step(actionFor(f.grammar, f.cutRule(12)));
  Environment copy(f.env);
  // Copy construction keeps the derivation but drops the sequence and stands on the first leaf,
  // even a terminal one. A copy therefore needs reset() before an episode.
  EXPECT_TRUE(copy.sequence().empty());
  EXPECT_EQ(copy.currentState().name, "wall");  // first leaf of the copied derivation
  copy.reset();
  EXPECT_EQ(copy.derivation().leafCount(), 1);
  EXPECT_EQ(f.env.derivation().leafCount(), 2);  // the original is untouched
  Environment assigned;
  assigned = f.env;
  // Assignment, unlike copy construction, carries the rule sequence over.
  EXPECT_EQ(assigned.sequence(), std::vector<int>{f.cutRule(12)});
  assigned.reset();
  assigned.step(actionFor(f.grammar, f.cutRule(8)));
  // The block from column 8 spans 12 columns of 10 rows, and all its 120 pixels match when the
  // window is 6 wide.
  EXPECT_DOUBLE_EQ(assigned.step(actionFor(f.grammar, f.sizeRule(6))), 120.0);
}

TEST(Environment, StepRejectsRulesOutsideTheList) {
  ParseFixture f;
  f.env.reset();
  EXPECT_THROW(f.env.step(Action{0.0, -1, 99, Axis::X, false}), std::out_of_range);
  // A rule of another symbol is refused too.
  EXPECT_THROW(f.env.step(actionFor(f.grammar, f.sizeRule(2))), std::invalid_argument);
}

TEST(Environment, RelativeStatesMeasureFromTheReferenceAncestor) {
  // Root (id 5) at (100, 30); child P (id 6); grandchild L (id 7) at (120, 40).
  struct Case {
    int refTag;
    Vector2D expected;
  };
  // Tag 5 names the root, so (120, 40) becomes (20, 10). Tag -1 asks for no reference and keeps
  // the absolute position, and 42 matches no ancestor.
  for (const Case& c : {Case{5, {20, 10}}, Case{-1, {120, 40}}, Case{42, {20, 10}}}) {
    Shape2D d(AtomicShape2D(BasicShape2D(5, false, "G"), Scope2D(100, 30, 80, 50)));
    ShapeNode& p =
        d.root().appendChild(AtomicShape2D(BasicShape2D(6, false, "P"), Scope2D(100, 30, 80, 50)));
    p.appendChild(
        AtomicShape2D(BasicShape2D(7, false, "L"), Scope2D(120, 40, 10, 10), -1, c.refTag));
    Environment env;
    // Switched on before the derivation is set, as setDerivation() already determines the current
    // state and no reset() follows.
    env.setRelativeStates(true);
    env.setDerivation(d);
    EXPECT_EQ(env.currentState().name, "L");
    EXPECT_EQ(env.currentState().depth, 2);
    // A missing reference falls back to the root, here at (100, 30).
    EXPECT_EQ(env.currentState().scope.position(), c.expected) << "refTag " << c.refTag;
    // Only the position is made relative; the extent stays as it was.
    EXPECT_DOUBLE_EQ(env.currentState().scope.width(), 10.0);
  }
}

TEST(Environment, StepCapEndsAnEndlessDerivation) {
  // "again" rewrites itself for ever.
  const std::string dir = test::makeTempDir("cap");
  const Grammar2D g = test::loadGrammar(dir, "loop", R"(<Grammar>
    <Rule name="start"><Shape name="Axiom"/><Shape name="again"/></Rule>
    <Rule name="loop"><Shape name="again"/><Shape name="again"/></Rule></Grammar>)");
  ASSERT_EQ(g.ruleCount(), 2u);
  const std::string labels =
      test::writeLabelImage(dir + "/l.png", 4, 4, [](int, int) { return Color(); });
  Environment env = test::makeEnvironment(g, labels);
  env.setMaxSteps(50);
  test::LogCapture logged;
  int steps = 0;
  for (int episode = 0; episode < 2; ++episode) {
    env.reset();
    while (!env.currentState().isEnd) {
      // Rule 0 turns the start shape into "again" and rule 1 then rewrites it without end, so the
      // cap alone can stop the loop.
      env.step(actionFor(g, env.currentState().symbol == -1 ? 0 : 1));
      // Ends the test instead of hanging should the cap fail; two capped episodes need 100 steps,
      // well below this limit.
      ASSERT_LE(++steps, 200);
    }
    EXPECT_EQ(env.status(), EpisodeStatus::kStepCap);
  }
  const std::string out = logged.text();
  EXPECT_EQ(steps, 100);
  // The count survives reset(), so it covers both episodes.
  EXPECT_EQ(env.stepCapHits(), 2);
  EXPECT_NE(out.find("cap of 50 steps"), std::string::npos);
  EXPECT_EQ(out.find("cap of"), out.rfind("cap of"));  // reported once
}

TEST(Environment, StartShapeWithoutRulesEndsAtOnce) {
  const std::string dir = test::makeTempDir("norule");
  // The one rule rewrites "block", while the derivation starts from the Axiom, so reset() finds
  // nothing to apply.
  const Grammar2D g = test::loadGrammar(dir, "orphan", R"(<Grammar>
    <Shape name="wall"><Color>@128 0 0</Color></Shape>
    <Rule name="orphan"><Shape name="block"/><Shape name="wall"/></Rule></Grammar>)");
  const std::string labels =
      test::writeLabelImage(dir + "/l.png", 4, 4, [](int, int) { return Color(); });
  Environment env = test::makeEnvironment(g, labels);
  test::LogCapture logged;
  env.reset();
  // The second reset meets the same condition, which lets the log check below show that it is
  // reported once.
  env.reset();
  const std::string out = logged.text();
  EXPECT_TRUE(env.currentState().isEnd);
  EXPECT_EQ(env.status(), EpisodeStatus::kNoActions);
  EXPECT_NE(out.find("no rule applies to the start shape"), std::string::npos);
  EXPECT_EQ(out.find("no rule"), out.rfind("no rule"));
  // An episode that ended inside reset() has no leaf to rewrite, so stepping is refused.
  EXPECT_THROW(env.step(Action{0.0, 0, 0, Axis::NONE, false}), std::logic_error);
}

}  // namespace
}  // namespace lintra
