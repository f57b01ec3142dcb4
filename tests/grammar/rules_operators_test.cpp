#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "grammar/atomic_shape2d.h"
#include "grammar/basic_shape2d.h"
#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "grammar/parameter2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "grammar/tree_node.h"
#include "numeric/random.h"
#include "script/interpreter.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

Parameter2D literal(double v) { return Parameter2D(std::make_shared<DoubleLiteral>(v)); }
Parameter2D variable(double min, double max, double step, const std::string& name = {}) {
  return Parameter2D(std::make_shared<Variable>(min, max, step, name));
}
Parameter2D expression(const std::string& code, bool freeze = true) {
  return Parameter2D(std::make_shared<Expression>(code, "result", freeze));
}

class RulesTest : public ::testing::Test {
 protected:
  void SetUp() override { startInterpreter(); }

  // The shape being replaced: 100 x 50 at (10, 20), tagged, never split.
  AtomicShape2D shape() const {
    return AtomicShape2D(
        BasicShape2D(7, false, "facade", Color("red")), Scope2D(10, 20, 100, 50), 4, 5, Axis::NONE);
  }

  std::vector<AtomicShape2D> apply(IStemShape2D& rhs) const {
    std::vector<AtomicShape2D> out;
    rhs.apply(shape(), out);
    return out;
  }

  const BasicShape2D a_{0, false, "a"};
  const BasicShape2D b_{1, false, "b"};
  const BasicShape2D c_{2, false, "c"};
  const BasicShape2D s_{3, true, "s"};
};

struct Box {
  int id;
  double x, y, w, h;
};

struct SplitCase {
  const char* name;
  Axis axis;
  double size;
  bool first;
  std::vector<Box> expected;
};

void PrintTo(const SplitCase& c, std::ostream* os) {
  *os << "axis " << c.axis << " size=" << c.size << (c.first ? " first" : " second");
}

class SplitCases : public RulesTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(SplitCases, ProduceTheExpectedBoxes) {
  const SplitCase& c = GetParam();
  BSplit2D split(a_, b_, c_, literal(c.size), c.axis, c.first);
  const std::vector<AtomicShape2D> out = apply(split);
  ASSERT_EQ(out.size(), c.expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Box& e = c.expected[i];
    EXPECT_EQ(out[i].bs.id, e.id);
    EXPECT_EQ(out[i].scope, Scope2D(e.x, e.y, e.w, e.h)) << "shape " << i;
    EXPECT_EQ(out[i].tag, 4);
    EXPECT_EQ(out[i].refTag, 5);
    // Split parts carry the split axis; the whole shape (operand C) keeps its own.
    EXPECT_EQ(out[i].axis, e.id == 2 ? Axis::NONE : c.axis);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    SplitCases,
    ::testing::Values(
        SplitCase{"XFirst", Axis::X, 30, true, {{0, 10, 20, 30, 50}, {1, 40, 20, 70, 50}}},
        SplitCase{"XSecond", Axis::X, 30, false, {{0, 10, 20, 70, 50}, {1, 80, 20, 30, 50}}},
        SplitCase{"XWhole", Axis::X, 100, true, {{2, 10, 20, 100, 50}}},
        SplitCase{"XOver", Axis::X, 130, true, {{2, 10, 20, 100, 50}}},
        SplitCase{"YFirst", Axis::Y, 20, true, {{0, 10, 20, 100, 20}, {1, 10, 40, 100, 30}}},
        SplitCase{"NoneIsLengthZero", Axis::NONE, 0, true, {{2, 10, 20, 100, 50}}},
        SplitCase{"XYIsLengthZero", Axis::XY, 5, true, {{2, 10, 20, 100, 50}}},
        SplitCase{"XZero", Axis::X, 0, true, {{0, 10, 20, 0, 50}, {1, 10, 20, 100, 50}}},
        // Sizes that would give a part of negative or endless width keep the whole shape.
        SplitCase{"XNegative", Axis::X, -30, true, {{2, 10, 20, 100, 50}}},
        SplitCase{"XNegativeSecond", Axis::X, -30, false, {{2, 10, 20, 100, 50}}},
        SplitCase{"XMinusInfinity",
                  Axis::X,
                  -std::numeric_limits<double>::infinity(),
                  true,
                  {{2, 10, 20, 100, 50}}},
        SplitCase{"XNotANumber",
                  Axis::X,
                  std::numeric_limits<double>::quiet_NaN(),
                  false,
                  {{2, 10, 20, 100, 50}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RepeatCase {
  const char* name;
  double tile;
  std::vector<Box> expected;
};

void PrintTo(const RepeatCase& c, std::ostream* os) { *os << "tile=" << c.tile; }

class RepeatCases : public RulesTest, public ::testing::WithParamInterface<RepeatCase> {};

TEST_P(RepeatCases, ProduceTheExpectedTiles) {
  const RepeatCase& c = GetParam();
  Repeat2D repeat(a_, literal(c.tile), Axis::X);
  test::LogCapture logged;
  const std::vector<AtomicShape2D> out = apply(repeat);
  const std::string printed = logged.text();
  ASSERT_EQ(out.size(), c.expected.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    const Box& e = c.expected[i];
    EXPECT_NEAR(out[i].scope.x(), e.x, 1e-9);
    EXPECT_NEAR(out[i].scope.width(), e.w, 1e-9);
    EXPECT_EQ(out[i].scope.y(), e.y);
    EXPECT_EQ(out[i].scope.height(), e.h);
  }
  // Only an impossible tile count is reported.
  EXPECT_EQ(printed.find("no tiles") != std::string::npos, c.tile < 0 || c.tile == 1e-9) << printed;
  EXPECT_EQ(logged.texts(LogLevel::kWarning).size(), printed.empty() ? 0u : 1u) << printed;
}

constexpr double kThird = 100.0 / 3;

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RepeatCases,
    ::testing::Values(RepeatCase{"Thirty",
                                 30,
                                 {{0, 10, 20, kThird, 50},
                                  {0, 10 + kThird, 20, kThird, 50},
                                  {0, 10 + 2 * kThird, 20, kThird, 50}}},
                      RepeatCase{"Whole", 100, {{0, 10, 20, 100, 50}}},
                      RepeatCase{"Zero", 0, {}},
                      RepeatCase{"Negative", -30, {}},
                      RepeatCase{"CountTooLarge", 1e-9, {}},
                      RepeatCase{"MinusInfinity", -std::numeric_limits<double>::infinity(), {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Repeat2D, TileCountIsBoundedAndZeroForSizesThatMakeNoTiles) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    double length, tile;
    int tiles;
  };
  for (const Case& c : {Case{100, 30, 3},
                        Case{100, 99.9, 1},
                        Case{100, 1e-4, 1000000},  // exactly the bound
                        Case{100, 9.9e-5, 0},      // past it
                        Case{100, 1e-9, 0},
                        Case{100, 0, 0},
                        Case{100, -1, 0},
                        Case{100, -kInf, 0},
                        Case{100, std::numeric_limits<double>::quiet_NaN(), 0},
                        Case{kInf, 1, 0}}) {
    EXPECT_EQ(Repeat2D::tileCount(c.length, c.tile), c.tiles)
        << "length " << c.length << ", tile " << c.tile;
  }
}

TEST_F(RulesTest, SwitchTagAndSetApplyTheirOperand) {
  Switch2D yes(a_, b_, Parameter2D(std::make_shared<BoolLiteral>(true)));
  Switch2D no(a_, b_, Parameter2D(std::make_shared<BoolLiteral>(false)));
  EXPECT_EQ(apply(yes).at(0).bs.id, 0);
  EXPECT_EQ(apply(no).at(0).bs.id, 1);

  Tag2D tag(a_, true, literal(9.7));
  Tag2D ref_tag(a_, false, literal(9.7));
  const AtomicShape2D tagged = apply(tag).at(0);
  EXPECT_EQ(tagged.tag, 9);
  EXPECT_EQ(tagged.refTag, 5);
  const AtomicShape2D ref_tagged = apply(ref_tag).at(0);
  EXPECT_EQ(ref_tagged.tag, 4);
  EXPECT_EQ(ref_tagged.refTag, 9);

  Set2D set(a_, literal(3.5), "set_target");
  const std::vector<AtomicShape2D> out = apply(set);
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("set_target"), 3.5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].scope, shape().scope);
}

TEST_F(RulesTest, AxesParameterValuesAndSymbolsOfOperators) {
  const BSplit2D split(a_, b_, c_, literal(12.5), Axis::Y);
  const Set2D set(split, literal(4), "v");
  const Switch2D choice(a_, set, Parameter2D());
  EXPECT_EQ(split.axis(), Axis::Y);
  EXPECT_EQ(set.axis(), Axis::Y);     // first operand axis that is not NONE
  EXPECT_EQ(choice.axis(), Axis::Y);  // a_ has NONE, the second operand Y
  EXPECT_DOUBLE_EQ(split.parameterValue(), 12.5);
  EXPECT_DOUBLE_EQ(set.parameterValue(), 4.0);
  EXPECT_DOUBLE_EQ(choice.parameterValue(), 0.0);
  EXPECT_FALSE(choice.containsSubtask());
  EXPECT_TRUE(Switch2D(a_, s_, Parameter2D()).containsSubtask());
  std::set<int> ids;
  choice.collectIds(ids);
  EXPECT_EQ(ids, (std::set<int>{0, 1, 2}));
  BasicShapeSet shapes;
  choice.collectShapes(shapes);
  EXPECT_EQ(shapes.size(), 3u);
}

TEST_F(RulesTest, SymbolWithoutColourTakesTheReplacedShapesColourButTheRuleKeepsIts) {
  Rule2D rule(7, a_, "relabel");
  ShapeTree tree(shape());
  rule.apply(tree.root());
  ASSERT_EQ(tree.root().childCount(), 1);
  EXPECT_EQ(tree.root().firstChild()->data().bs.color, Color("red"));
  EXPECT_TRUE(static_cast<const BasicShape2D&>(rule.rhs()).color.isDefault());
}

// A right-hand side, and whether all it reads are literals (and it binds no variable).
struct AsIsCase {
  const char* name;
  std::unique_ptr<IStemShape2D> (*rhs)();
  bool plain;
};

class RulesAsIs : public RulesTest, public ::testing::WithParamInterface<AsIsCase> {};

// The children of a node, as the values that tell them apart.
std::vector<std::tuple<int, Scope2D, int, int, Axis, Color>> childrenOf(const ShapeNode& node) {
  std::vector<std::tuple<int, Scope2D, int, int, Axis, Color>> out;
  for (const ShapeNode* c = node.firstChild(); c != nullptr; c = c->nextSibling()) {
    const AtomicShape2D& d = c->data();
    out.emplace_back(d.bs.id, d.scope, d.tag, d.refTag, d.axis, d.bs.color);
  }
  return out;
}

TEST_P(RulesAsIs, ApplyWhatAFrozenCopyGivesWithoutOne) {
  const AsIsCase& c = GetParam();
  Rule2D frozen(7, c.rhs(), "r");
  Rule2D as_is = frozen;
  as_is.setBindsValues(false);
  EXPECT_FALSE(frozen.appliesAsIs());
  ASSERT_EQ(as_is.appliesAsIs(), c.plain);
  // Two parents of different colours: a colourless symbol takes each one's in turn.
  for (const char* colour : {"red", "blue", "red"}) {
    AtomicShape2D parent = shape();
    parent.bs.color = Color(colour);
    ShapeTree by_copy(parent);
    ShapeTree by_rhs(parent);
    setRandomSeed(5);
    frozen.apply(by_copy.root());
    setRandomSeed(5);
    as_is.apply(by_rhs.root());
    EXPECT_EQ(childrenOf(by_rhs.root()), childrenOf(by_copy.root())) << colour;
    EXPECT_FALSE(childrenOf(by_rhs.root()).empty());
  }
  EXPECT_EQ(as_is.instance() == nullptr, c.plain);
  EXPECT_NE(frozen.instance(), nullptr);
  // The const form, with the caller's scratch storage, on a rule list that stays unchanged.
  std::vector<AtomicShape2D> scratch;
  ShapeTree tree(shape());
  ShapeTree reference(shape());
  frozen.apply(reference.root());
  if (c.plain) {
    const Rule2D& unchanged = as_is;
    unchanged.applyAsIs(tree.root(), scratch);
    EXPECT_EQ(childrenOf(tree.root()), childrenOf(reference.root()));
  } else {
    EXPECT_THROW(as_is.applyAsIs(tree.root(), scratch), std::logic_error);
  }
}

const BasicShape2D kPlainA(0, false, "a");
const BasicShape2D kPlainB(1, false, "b", Color("green"));
const BasicShape2D kPlainS(3, true, "s");

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RulesAsIs,
    ::testing::Values(
        AsIsCase{"Relabel", [] { return kPlainA.clone(); }, true},
        AsIsCase{"Split",
                 [] { return BSplit2D(kPlainA, kPlainB, kPlainA, literal(30), Axis::X).clone(); },
                 true},
        AsIsCase{"SplitTooWide",
                 [] { return BSplit2D(kPlainA, kPlainB, kPlainS, literal(300), Axis::X).clone(); },
                 true},
        AsIsCase{"NestedTilesWithSubtasks",
                 [] {
                   const Repeat2D tiles(kPlainS, literal(12), Axis::Y);
                   return BSplit2D(tiles, kPlainB, kPlainA, literal(40), Axis::X, false).clone();
                 },
                 true},
        AsIsCase{"SwitchAndTag",
                 [] {
                   const Tag2D tag(kPlainB, false, literal(3));
                   return Switch2D(kPlainA,
                                   tag,
                                   Parameter2D(std::make_shared<BoolLiteral>(false, "as_is_flag")))
                       .clone();
                 },
                 true},
        AsIsCase{"NamedLiteral",
                 [] {
                   return BSplit2D(kPlainA,
                                   kPlainB,
                                   kPlainA,
                                   Parameter2D(std::make_shared<DoubleLiteral>(20, "as_is_w")),
                                   Axis::Y)
                       .clone();
                 },
                 true},
        AsIsCase{
            "Variable",
            [] {
              return BSplit2D(kPlainA, kPlainB, kPlainA, variable(10, 40, 10), Axis::X).clone();
            },
            false},
        AsIsCase{"Set", [] { return Set2D(kPlainA, literal(2), "as_is_set").clone(); }, false}),
    [](const auto& info) { return std::string(info.param.name); });

std::vector<std::string> names(const std::vector<Rule2D>& rules) {
  std::vector<std::string> out;
  for (const Rule2D& r : rules) out.push_back(r.name());
  return out;
}

TEST_F(RulesTest, ExpansionNamesVariantsByTheirRoundedValue) {
  const BSplit2D split(a_, b_, c_, variable(10, 30, 10, "exp_split"), Axis::X);
  std::vector<Rule2D> rules;
  Rule2D(7, split, "r").expand(rules);
  EXPECT_EQ(names(rules), (std::vector<std::string>{"10 : r", "20 : r", "30 : r"}));
  for (const Rule2D& rule : rules) EXPECT_EQ(rule.lhs(), 7);

  struct Case {
    double value;
    const char* name;
  };
  for (const Case& c :
       {Case{12.5, "13 : r"}, Case{12.4, "12 : r"}, Case{-0.3, "0 : r"}, Case{-10, "-9 : r"}}) {
    std::vector<Rule2D> one;
    Rule2D(0, Repeat2D(a_, literal(c.value), Axis::X), "r").expand(one);
    EXPECT_EQ(names(one), std::vector<std::string>{c.name});
  }

  // Symbols, switches and tags have no parameter value of their own.
  std::vector<Rule2D> plain;
  Rule2D(0, a_, "s").expand(plain);
  Rule2D(0, Tag2D(a_, true, variable(1, 3, 1)), "t").expand(plain);
  EXPECT_EQ(names(plain), (std::vector<std::string>{"0 : s", "0 : t"}));
}

TEST_F(RulesTest, SwitchOfTwoVariableSplitsExpandsIntoTheirProduct) {
  const BSplit2D first(a_, b_, c_, variable(10, 30, 10), Axis::X);
  const BSplit2D second(a_, b_, c_, variable(1, 3, 1), Axis::Y);
  std::vector<Rule2D> rules;
  Rule2D(7, Switch2D(first, second, Parameter2D()), "r").expand(rules);
  ASSERT_EQ(rules.size(), 9u);
  for (std::size_t k = 0; k < rules.size(); ++k) {
    EXPECT_EQ(rules[k].name(), "0 : r");
    const auto& sw = static_cast<const Operator2D&>(rules[k].rhs());
    // The first operand varies fastest.
    EXPECT_DOUBLE_EQ(sw.operands()[0]->parameterValue(), 10.0 * (k % 3 + 1)) << k;
    EXPECT_DOUBLE_EQ(sw.operands()[1]->parameterValue(), 1.0 * (k / 3 + 1)) << k;
  }
}

TEST_F(RulesTest, OwnValuesVaryInsideEachOperandCombination) {
  const Repeat2D inner(a_, variable(1, 3, 1), Axis::X);
  const BSplit2D outer(inner, b_, c_, variable(10, 20, 10), Axis::Y);
  std::vector<std::unique_ptr<IStemShape2D>> variants;
  outer.expand(variants);
  ASSERT_EQ(variants.size(), 6u);
  for (std::size_t k = 0; k < variants.size(); ++k) {
    const auto& v = static_cast<const Operator2D&>(*variants[k]);
    EXPECT_DOUBLE_EQ(v.parameterValue(), 10.0 * (k % 2 + 1)) << k;
    EXPECT_DOUBLE_EQ(v.operands()[0]->parameterValue(), 1.0 * (k / 2 + 1)) << k;
  }
  std::vector<Rule2D> tenths;
  Rule2D(0, Repeat2D(a_, variable(0, 1, 0.1), Axis::X), "t").expand(tenths);
  EXPECT_EQ(tenths.size(), 11u);
}

TEST_F(RulesTest, ExpansionNamesAnExpressionAfterOneRun) {
  Interpreter::bindDouble("exp_runs", 0.0);
  std::vector<Rule2D> rules;
  Rule2D(0, BSplit2D(a_, b_, c_, expression("exp_runs += 1\nresult = 40"), Axis::X), "e")
      .expand(rules);
  EXPECT_EQ(names(rules), std::vector<std::string>{"40 : e"});
  // The value is kept with the rule and its copies: learners reading it do not run it again.
  const Rule2D copy = rules[0];
  EXPECT_DOUBLE_EQ(copy.rhs().parameterValue(), 40.0);
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("exp_runs"), 1.0);
}

struct OrderCase {
  const char* name;
  bool first_is_subtask;
  bool second_is_subtask;
  std::vector<int> expected_ids;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
  *os << "subtask first=" << c.first_is_subtask << " second=" << c.second_is_subtask;
}

class SubtaskOrder : public RulesTest, public ::testing::WithParamInterface<OrderCase> {};

TEST_P(SubtaskOrder, SubtaskChildrenComeFirst) {
  const OrderCase& c = GetParam();
  const BasicShape2D first(10, c.first_is_subtask, "first");
  const BasicShape2D second(11, c.second_is_subtask, "second");
  // Four shapes: first, second, first, second along X.
  const BSplit2D half(first, second, c_, literal(25), Axis::X);
  Rule2D rule(7, BSplit2D(half, half, c_, literal(50), Axis::X), "r");
  ShapeTree tree(shape());
  rule.apply(tree.root());
  std::vector<int> ids;
  std::vector<double> xs;
  for (const ShapeNode* n = tree.root().firstChild(); n != nullptr; n = n->nextSibling()) {
    ids.push_back(n->data().bs.id);
    xs.push_back(n->data().scope.x());
  }
  EXPECT_EQ(ids, c.expected_ids);
  if (c.first_is_subtask && !c.second_is_subtask) {
    EXPECT_EQ(xs, (std::vector<double>{60, 10, 35, 85}));  // subtasks in reverse order
  }
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         SubtaskOrder,
                         ::testing::Values(OrderCase{"None", false, false, {10, 11, 10, 11}},
                                           OrderCase{"First", true, false, {10, 10, 11, 11}},
                                           OrderCase{"Second", false, true, {11, 11, 10, 10}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RulesTest, ApplyingFreezesACopyAndLeavesTheRuleAsItWas) {
  Rule2D rule(7, BSplit2D(a_, b_, c_, variable(10, 30, 10, "app_w"), Axis::X), "r");
  EXPECT_EQ(rule.instance(), nullptr);
  for (int i = 0; i < 20; ++i) {
    ShapeTree tree(shape());
    rule.apply(tree.root());
    ASSERT_NE(rule.instance(), nullptr);
    const auto& frozen = static_cast<const BSplit2D&>(rule.instance()->rhs());
    ASSERT_TRUE(frozen.size().value().isLiteral());
    const double w = Interpreter::readDouble("frozen_app_w");
    EXPECT_DOUBLE_EQ(frozen.size().getDouble(), w);
    EXPECT_DOUBLE_EQ(tree.root().firstChild()->data().scope.width(), w);
    EXPECT_TRUE(static_cast<const BSplit2D&>(rule.rhs()).size().value().isVariable());
  }
  const Rule2D copy = rule;
  ASSERT_NE(copy.instance(), nullptr);
  EXPECT_NE(copy.instance(), rule.instance());
  EXPECT_EQ(copy.name(), "r");
}

TEST_F(RulesTest, SwitchConditionIsEvaluatedAtEveryApplication) {
  Rule2D rule(7, Switch2D(a_, b_, expression("result = sw_flag > 0")), "r");
  for (double flag : {1.0, 0.0, 1.0}) {
    Interpreter::bindDouble("sw_flag", flag);
    ShapeTree tree(shape());
    rule.apply(tree.root());
    EXPECT_EQ(tree.root().firstChild()->data().bs.id, flag > 0 ? 0 : 1);
  }
}

TEST_F(RulesTest, EvaluationFailuresReachTheCaller) {
  ShapeTree tree(shape());
  Rule2D no_value(7, Repeat2D(a_, Parameter2D(nullptr), Axis::X), "r");
  EXPECT_THROW(no_value.apply(tree.root()), NoNumException);
  const test::LogCapture quiet;
  Rule2D broken(7, BSplit2D(a_, b_, c_, expression("br_size = 1", true), Axis::X), "r");
  Interpreter::run("globals().pop('result', None)");
  EXPECT_THROW(broken.apply(tree.root()), ScriptError);
  EXPECT_EQ(tree.root().childCount(), 0);
}

}  // namespace
}  // namespace lintra
