#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/num.h"
#include "grammar/parameter2d.h"
#include "grammar/python_wrap2d.h"
#include "script/interpreter.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

class ParamsTest : public ::testing::Test {
 protected:
  void SetUp() override { startInterpreter(); }
  static double read(const std::string& name) { return Interpreter::readDouble(name); }
};

struct LiteralCase {
  const char* name;
  std::shared_ptr<INum> value;
  double as_double;
  int as_int;
  bool as_bool;
};

void PrintTo(const LiteralCase& c, std::ostream* os) { *os << c.name; }

class LiteralValues : public ::testing::TestWithParam<LiteralCase> {};

TEST_P(LiteralValues, ConvertAsTheirTypeSays) {
  const LiteralCase& c = GetParam();
  EXPECT_DOUBLE_EQ(c.value->getDouble(), c.as_double);
  EXPECT_EQ(c.value->getInt(), c.as_int);
  EXPECT_EQ(c.value->getBool(), c.as_bool);
  EXPECT_TRUE(c.value->isLiteral());
  EXPECT_FALSE(c.value->isVariable() || c.value->isExpression() || c.value->reserved());
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    LiteralValues,
    ::testing::Values(LiteralCase{"Positive", std::make_shared<DoubleLiteral>(7.9), 7.9, 7, true},
                      LiteralCase{
                          "Negative", std::make_shared<DoubleLiteral>(-7.9), -7.9, -7, true},
                      LiteralCase{"Zero", std::make_shared<DoubleLiteral>(0.0), 0.0, 0, false},
                      LiteralCase{"True", std::make_shared<BoolLiteral>(true), 1.0, 1, true},
                      LiteralCase{"False", std::make_shared<BoolLiteral>(false), 0.0, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, NamedLiteralsAndTheirClonesBindTheirName) {
  DoubleLiteral size(2.5, "lit_size");
  BoolLiteral flag(true, "lit_flag");
  EXPECT_DOUBLE_EQ(read("lit_size"), 2.5);
  Interpreter::run("lit_is_bool = isinstance(lit_flag, bool) and lit_flag");
  EXPECT_TRUE(Interpreter::readBool("lit_is_bool"));
  Interpreter::bindDouble("lit_size", -1.0);
  const auto copy = size.clone();
  EXPECT_DOUBLE_EQ(read("lit_size"), 2.5);
  EXPECT_EQ(copy->name(), "lit_size");
}

TEST_F(ParamsTest, IntegerCutRejectsValuesOutsideTheIntRange) {
  EXPECT_EQ(cutToInt(-2.99), -2);
  EXPECT_THROW(DoubleLiteral(1e20).getInt(), std::out_of_range);
  EXPECT_THROW(DoubleLiteral(std::nan("")).getInt(), std::out_of_range);
}

TEST_F(ParamsTest, VariableListsItsValuesAndBindsItsBounds) {
  Variable w(10, 30, 10, "var_w");
  EXPECT_EQ(w.values(), (std::vector<double>{10, 20, 30}));
  EXPECT_DOUBLE_EQ(read("min_var_w"), 10.0);
  EXPECT_DOUBLE_EQ(read("max_var_w"), 30.0);
  EXPECT_TRUE(w.isVariable());

  const Variable tenths(0, 1, 0.1, "var_tenths");
  ASSERT_EQ(tenths.values().size(), 11u);
  EXPECT_EQ(tenths.values().back(), 0.9999999999999999);

  // A clone keeps the values and binds nothing.
  Interpreter::bindDouble("min_var_w", -5.0);
  const auto copy = w.clone();
  EXPECT_DOUBLE_EQ(read("min_var_w"), -5.0);
  EXPECT_EQ(static_cast<const Variable&>(*copy).values(), w.values());
}

TEST_F(ParamsTest, VariablePicksEveryValueAndBindsThePick) {
  const Variable w(10, 30, 10, "var_pick");
  std::set<double> seen;
  for (int i = 0; i < 200; ++i) {
    const double v = w.getDouble();
    EXPECT_DOUBLE_EQ(read("var_pick"), v);
    seen.insert(v);
  }
  EXPECT_EQ(seen, (std::set<double>{10, 20, 30}));
}

struct BadVariable {
  const char* name;
  double min, max, step;
  const char* message;
};

// Enough digits to tell 1e20 from 1e20 + 1e5.
void PrintTo(const BadVariable& c, std::ostream* os) {
  const std::streamsize precision = os->precision(16);
  *os << "min=" << c.min << " max=" << c.max << " step=" << c.step;
  os->precision(precision);
}

class VariableRejects : public ::testing::TestWithParam<BadVariable> {};

TEST_P(VariableRejects, WithAMessageNamingTheVariable) {
  const BadVariable& c = GetParam();
  try {
    Variable v(c.min, c.max, c.step, "bad_var");
    FAIL() << "accepted " << c.name;
  } catch (const std::invalid_argument& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find("bad_var"), std::string::npos) << what;
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    VariableRejects,
    ::testing::Values(BadVariable{"ZeroStep", 0, 1, 0, "step must be positive"},
                      BadVariable{"NegativeStep", 0, 1, -0.5, "step must be positive"},
                      BadVariable{"MinAboveMax", 5, 1, 1, "min is above max"},
                      BadVariable{"NotANumber", std::nan(""), 1, 1, "finite"},
                      BadVariable{
                          "Infinite", 0, std::numeric_limits<double>::infinity(), 1, "finite"},
                      BadVariable{"TooManyValues", 0, 1e7, 1, "more than"},
                      BadVariable{"StepLostInMin", 1e20, 1e20 + 1e5, 1, "too small"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, ExpressionRunsItsCodeAtEveryEvaluation) {
  Interpreter::bindDouble("expr_count", 0.0);
  const Expression counter("expr_count += 1\nresult = expr_count * 1.5\n");
  const auto copy = counter.clone();
  EXPECT_DOUBLE_EQ(counter.getDouble(), 1.5);
  EXPECT_DOUBLE_EQ(copy->getDouble(), 3.0);
  EXPECT_EQ(counter.getInt(), 4);  // 4.5 cut
  EXPECT_TRUE(counter.getBool());
  EXPECT_TRUE(counter.isExpression());
  EXPECT_TRUE(counter.name().empty());

  const Expression seven("result = 7.9");
  EXPECT_DOUBLE_EQ(seven.getDouble(), 7.9);
  EXPECT_EQ(seven.getInt(), 7);
  EXPECT_FALSE(Expression("result = []").getBool());
  EXPECT_DOUBLE_EQ(Expression("answer = 6 * 7", "answer").getDouble(), 42.0);
}

struct FailingExpression {
  const char* name;
  const char* code;
  const char* result;
  const char* message;  // in the exception and the log
  bool truth_fails;     // getBool raises too (a text result has a truth value)
};

void PrintTo(const FailingExpression& c, std::ostream* os) { *os << c.code; }

class ExpressionFailures : public ParamsTest,
                           public ::testing::WithParamInterface<FailingExpression> {};

// A failing expression raises with its code, whatever value the result variable held before:
// no evaluation passes off an earlier one's result as its own.
TEST_P(ExpressionFailures, RaiseWithTheCodeAndNoEarlierResult) {
  const FailingExpression& c = GetParam();
  const Expression e(c.code, c.result);
  std::string what;
  for (int read = 0; read < 3; ++read) {
    Interpreter::bindDouble(c.result, 5.0);  // what an earlier expression left
    test::LogCapture logged;
    try {
      if (read == 0) e.getDouble();
      if (read == 1) e.getInt();
      if (read == 2) e.getBool();
      ADD_FAILURE() << "read " << read << " of '" << c.code << "' did not raise";
    } catch (const ScriptError& error) {
      what = error.what();
      EXPECT_NE(what.find(c.message), std::string::npos) << what;
      EXPECT_NE(what.find(c.code), std::string::npos) << what;
      EXPECT_NE(logged.text().find(c.message), std::string::npos) << logged.text();
    }
    if (read == 1 && !c.truth_fails) break;
  }
  Interpreter::bindDouble(c.result, 5.0);
  test::LogCapture logged;
  double value = -1.0;
  EXPECT_FALSE(e.tryGetDouble(&value));
  EXPECT_DOUBLE_EQ(value, -1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ExpressionFailures,
    ::testing::Values(
        FailingExpression{
            "FailsBeforeResult", "x = 1 / 0\nresult = 99\n", "result", "ZeroDivisionError", true},
        FailingExpression{
            "NeverAssigned", "y = 1", "never_assigned_result", "never_assigned_result", true},
        FailingExpression{
            "NotANumber", "text_result = 'abc'", "text_result", "not a number", false},
        FailingExpression{"Syntax", "syntax_result = = 1", "syntax_result", "SyntaxError", true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParamsTest, SyntaxErrorIsKeptFromConstruction) {
  const test::LogCapture quiet;
  EXPECT_NE(Expression("result = = 1").compileError().find("SyntaxError"), std::string::npos);
  EXPECT_TRUE(Expression("result = 1").compileError().empty());
}

TEST_F(ParamsTest, ReportsFollowTheDiagnosticFormat) {
  EXPECT_EQ(Expression("result = 1\n").report("  "),
            "\n  Expression: \n  -Code: \n<\nresult = 1\n>\n  -Name: result\n");
  EXPECT_EQ(Variable(10, 30, 10).report("  "), "Variable :0 1 2 \n");
  EXPECT_EQ(DoubleLiteral(12.5).report(""), "12.5 (double)\n");
  EXPECT_EQ(BoolLiteral(true).report(""), "1 (bool)\n");
}

TEST_F(ParamsTest, DefaultAndEmptyParameters) {
  const Parameter2D p;
  EXPECT_DOUBLE_EQ(p.getDouble(), 0.0);
  EXPECT_FALSE(p.getBool());
  EXPECT_EQ(p.unit(), Unit::Absolute);
  const Parameter2D empty(nullptr);
  EXPECT_THROW(empty.getDouble(), NoNumException);
  EXPECT_THROW(empty.freeze(), NoNumException);
  const Parameter2D copy = empty;
  EXPECT_FALSE(copy.hasValue());
}

TEST_F(ParamsTest, CopiesNeverShareAValue) {
  const Parameter2D p(std::make_shared<Variable>(1, 3, 1), Unit::Relative);
  Parameter2D q;
  q = p;
  EXPECT_NE(&p.value(), &q.value());
  EXPECT_EQ(q.unit(), Unit::Relative);
  EXPECT_TRUE(q.value().isVariable());
}

TEST_F(ParamsTest, FreezingAVariableBindsTheFrozenNameAndTheVariable) {
  const Parameter2D p(std::make_shared<Variable>(10, 30, 10, "frz_w"), Unit::Relative);
  const Parameter2D frozen = p.freeze();
  ASSERT_TRUE(frozen.value().isLiteral());
  EXPECT_EQ(frozen.value().name(), "frozen_frz_w");
  EXPECT_EQ(frozen.unit(), Unit::Relative);
  const double v = frozen.getDouble();
  EXPECT_TRUE(v == 10 || v == 20 || v == 30) << v;
  EXPECT_DOUBLE_EQ(read("frozen_frz_w"), v);
  EXPECT_DOUBLE_EQ(read("frz_w"), v);
  EXPECT_TRUE(p.value().isVariable());  // the original stays a variable
}

TEST_F(ParamsTest, FreezingAnUnnamedLiteralBindsNothing) {
  Interpreter::run("for k in [k for k in globals() if k.startswith('frozen_')]: del globals()[k]");
  const Parameter2D frozen = Parameter2D(std::make_shared<DoubleLiteral>(12.5)).freeze();
  EXPECT_DOUBLE_EQ(frozen.getDouble(), 12.5);
  EXPECT_TRUE(frozen.value().name().empty());
  Interpreter::run("frozen_names = len([k for k in globals() if k.startswith('frozen_')])");
  EXPECT_DOUBLE_EQ(read("frozen_names"), 0.0);
}

TEST_F(ParamsTest, FreezingAnExpressionFollowsItsFreezeFlag) {
  Interpreter::bindDouble("frz_runs", 0.0);
  const std::string code = "frz_runs += 1\nresult = frz_runs\n";
  const Parameter2D fixed = Parameter2D(std::make_shared<Expression>(code)).freeze();
  EXPECT_TRUE(fixed.value().isLiteral());
  EXPECT_DOUBLE_EQ(fixed.getDouble(), 1.0);
  EXPECT_DOUBLE_EQ(fixed.getDouble(), 1.0);

  const Parameter2D live =
      Parameter2D(std::make_shared<Expression>(code, "result", false)).freeze();
  EXPECT_TRUE(live.value().isExpression());
  EXPECT_DOUBLE_EQ(read("frz_runs"), 2.0);  // evaluated once while freezing
  EXPECT_DOUBLE_EQ(live.getDouble(), 3.0);  // and again at every use
}

TEST_F(ParamsTest, ExpandingAVariableGivesOneNamedLiteralPerValue) {
  const Parameter2D p(std::make_shared<Variable>(10, 30, 10, "exp_w"), Unit::Number);
  std::vector<Parameter2D> out;
  p.expand(out);
  ASSERT_EQ(out.size(), 3u);
  for (std::size_t i = 0; i < out.size(); ++i) {
    EXPECT_TRUE(out[i].value().isLiteral());
    EXPECT_EQ(out[i].value().name(), "exp_w");
    EXPECT_DOUBLE_EQ(out[i].getDouble(), 10.0 * (i + 1));
    EXPECT_EQ(out[i].unit(), Unit::Number);
  }
  EXPECT_DOUBLE_EQ(read("exp_w"), 30.0);

  std::vector<Parameter2D> single;
  Parameter2D(std::make_shared<DoubleLiteral>(4.0)).expand(single);
  ASSERT_EQ(single.size(), 1u);
  EXPECT_DOUBLE_EQ(single[0].getDouble(), 4.0);
}

}  // namespace
}  // namespace lintra
