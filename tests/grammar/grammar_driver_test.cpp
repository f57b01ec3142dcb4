#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "grammar/driver2d.h"
#include "grammar/grammar2d.h"
#include "grammar/grammar_limits.h"
#include "grammar/num.h"
#include "grammar/python_wrap2d.h"
#include "grammar/shape2d.h"
#include "grammar_test_util.h"
#include "script/interpreter.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::grammarXml;
using test::occurrences;

class GrammarTest : public ::testing::Test {
 protected:
  void SetUp() override { startInterpreter(); }

  // Loads (and expands) grammar text; `output` receives what was logged.
  Grammar2D load(const std::string& body, std::string* output = nullptr) {
    const std::string path = files_.write("g.xml", grammarXml(body));
    const test::LogCapture logged;
    Grammar2D grammar;
    grammar.load(path, true);
    if (output != nullptr) *output = logged.text();
    return grammar;
  }

  std::vector<std::string> leafNames(const Shape2D& derivation) const {
    std::vector<std::string> names;
    for (const auto& leaf : derivation.leaves()) names.push_back(leaf.data().bs.name);
    return names;
  }

  test::TempFiles files_;
};

// Axiom -> Split(A, B, C) along x at 30, and rules for nothing else.
const char kSplitOnly[] = R"(
  <Rule name="abc">
    <Shape name="Axiom"/>
    <Split><Shape name="A"/><Shape name="B"/><Shape name="C"/>
      <NumericalParameter>30a</NumericalParameter><Axis>x</Axis></Split>
  </Rule>)";

// A facade that splits in two, then tiles its lower part with a variable width.
const char kTwoLevels[] = R"(
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Rule name="split">
    <Shape name="Axiom"/>
    <Split><Shape name="low"/><Shape name="window"/><Shape name="low"/>
      <NumericalParameter>20a</NumericalParameter><Axis>y</Axis></Split>
  </Rule>
  <Rule name="tiles">
    <Shape name="low"/>
    <Repeat><Shape name="wall"/>
      <NumericalParameter name="tile"><Variable step="10">10 30</Variable><Unit>Absolute</Unit></NumericalParameter>
      <Axis>x</Axis></Repeat>
  </Rule>)";

TEST_F(GrammarTest, ExpansionNamesEveryVariantAfterItsParameterValue) {
  std::string output;
  Grammar2D grammar = load(kTwoLevels, &output);
  EXPECT_TRUE(grammar.isExpanded());
  ASSERT_EQ(grammar.ruleCount(), 4u);
  EXPECT_EQ(grammar.rule(0).name(), "20 : split");
  EXPECT_EQ(grammar.rule(1).name(), "10 : tiles");
  EXPECT_EQ(grammar.rule(3).name(), "30 : tiles");
  EXPECT_EQ(grammar.nameIndex().at("20 : tiles"), 2u);
  EXPECT_NE(output.find("\n=============== GRAMMAR 2D REPORT ==============\n"
                        "  Expanded : 1\n"
                        "  4 rules\n"
                        "=============================================\n\n\n"),
            std::string::npos)
      << output;

  const std::string names = files_.path("names.txt");
  grammar.writeRuleNames(names);
  std::ifstream in(names);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(), "0 : 20 : split\n1 : 10 : tiles\n2 : 20 : tiles\n3 : 30 : tiles\n");
}

TEST_F(GrammarTest, RulesWithoutVariablesKeepTheirCountAndTakeThePrefixZero) {
  Grammar2D grammar = load(R"(
    <Rule name="relabel"><Shape name="Axiom"/><Shape name="A"/></Rule>
    <Rule name="choose"><Shape name="A"/>
      <Switch><Shape name="B"/><Shape name="C"/><Condition>result = True</Condition></Switch></Rule>)");
  ASSERT_EQ(grammar.ruleCount(), 2u);
  EXPECT_EQ(grammar.rule(0).name(), "0 : relabel");
  EXPECT_EQ(grammar.rule(1).name(), "0 : choose");
  EXPECT_TRUE(grammar.isExpanded());
  EXPECT_NE(grammar.report().find("  Expanded : 1\n  2 rules\n"), std::string::npos);
}

TEST_F(GrammarTest, LoadingWithoutExpansionKeepsTheFileRules) {
  const std::string path = files_.write("g.xml", grammarXml(kTwoLevels));
  const test::LogCapture quiet;
  Grammar2D grammar;
  EXPECT_NO_THROW(grammar.load(path, false));
  EXPECT_FALSE(grammar.isExpanded());
  ASSERT_EQ(grammar.ruleCount(), 2u);
  EXPECT_EQ(grammar.nameIndex().at("tiles"), 1u);
  EXPECT_NE(grammar.report().find("  Expanded : 0\n"), std::string::npos);
}

TEST_F(GrammarTest, LhsExpressionFailsOnceAtLoadTimeAndIsNamedZero) {
  std::string output;
  Grammar2D grammar = load(R"(
    <Rule name="half">
      <Shape name="Axiom"/>
      <Split><Shape name="A"/><Shape name="B"/><Shape name="A"/>
        <NumericalParameter><Expression>result = lhs.scope.dimension.x / 2</Expression><Unit>Absolute</Unit></NumericalParameter>
        <Axis>x</Axis></Split>
    </Rule>
    <Rule name="after"><Shape name="A"/><Split><Shape name="B"/><Shape name="C"/><Shape name="B"/>
        <NumericalParameter name="v"><Variable step="1">1 3</Variable><Unit>Absolute</Unit></NumericalParameter>
      </Split></Rule>)",
                           &output);
  ASSERT_EQ(grammar.ruleCount(), 4u);
  EXPECT_EQ(grammar.rule(0).name(), "0 : half");
  EXPECT_EQ(grammar.rule(3).name(), "3 : after");
  // The interpreter's error is printed once for the rule; loading goes on.
  EXPECT_EQ(occurrences(output, "AttributeError"), 1) << output;

  // At derivation time the leaf is bound and the expression works.
  Shape2D derivation;
  Driver2D().derive(derivation, {0, 1}, 100, 40, grammar);
  std::vector<double> widths;
  for (const auto& leaf : derivation.leaves()) widths.push_back(leaf.data().scope.width());
  EXPECT_EQ(widths, (std::vector<double>{1, 49, 50}));
}

TEST_F(GrammarTest, LoadingSeesNoNodeOfAnEarlierDerivation) {
  const char* kDepthRule = R"(
    <Rule name="deep">
      <Shape name="Axiom"/>
      <Split><Shape name="A"/><Shape name="B"/><Shape name="A"/>
        <NumericalParameter><Expression>result = 10 * (lhsNode.depth + 1)</Expression><Unit>Absolute</Unit></NumericalParameter>
        <Axis>x</Axis></Split>
    </Rule>)";
  std::string output;
  Grammar2D grammar = load(kDepthRule, &output);
  {
    // Deriving binds "lhsNode" to a node of this tree, which then goes away.
    Shape2D derivation;
    Driver2D().derive(derivation, {0}, 100, 40, grammar);
  }
  // Reloading runs the expression again for its name: it must find no shape, not the dead node.
  output.clear();
  Grammar2D reloaded = load(kDepthRule, &output);
  ASSERT_EQ(reloaded.ruleCount(), 1u);
  EXPECT_EQ(reloaded.rule(0).name(), "0 : deep");
  EXPECT_NE(output.find("AttributeError"), std::string::npos) << output;
}

// An expression runs once as its grammar loads, for its variant's name, with no shape bound. A
// failure that a binding made while deriving explains (the shape, its node, a frozen value, a
// result set only beside a shape) waits for the derivation; any other would fail at every use,
// so it refuses the grammar with the Python error and the line; a lenient load logs it and goes
// on.
struct ScriptAtLoadCase {
  const char* name;
  const char* code;
  const char* refusal;  // in the reason of the refusal; nullptr when the grammar loads
};

void PrintTo(const ScriptAtLoadCase& c, std::ostream* os) { *os << c.name; }

class ScriptAtLoad : public GrammarTest, public ::testing::WithParamInterface<ScriptAtLoadCase> {};

TEST_P(ScriptAtLoad, RefusesTheGrammarUnlessABindingExplainsTheFailure) {
  const ScriptAtLoadCase& c = GetParam();
  // The Expression element is on line 7.
  const std::string path = files_.write("g.xml", grammarXml(std::string(R"(
    <Rule name="r">
      <Shape name="Axiom"/>
      <Split><Shape name="A"/><Shape name="B"/><Shape name="A"/><NumericalParameter>
        <Expression>
)") + c.code + R"(
        </Expression><Unit>Absolute</Unit></NumericalParameter><Axis>x</Axis></Split>
    </Rule>)"));
  {
    const test::LogCapture quiet;
    Grammar2D grammar;
    if (c.refusal == nullptr) {
      EXPECT_NO_THROW(grammar.load(path));
      EXPECT_EQ(grammar.ruleCount(), 1u);
    } else {
      try {
        grammar.load(path);
        ADD_FAILURE() << "loaded";
      } catch (const GrammarFileError& e) {
        EXPECT_EQ(e.path(), path);
        EXPECT_NE(e.reason().find("Python code at line 7 fails as the grammar loads: "),
                  std::string::npos)
            << e.reason();
        EXPECT_NE(e.reason().find(c.refusal), std::string::npos) << e.reason();
        // One line: the traceback and the code are in the log.
        EXPECT_EQ(e.reason().find('\n'), std::string::npos) << e.reason();
      }
    }
  }
  const ScopedGrammarLimits lenient(withLenient(true));
  const test::LogCapture logged;
  Grammar2D grammar;
  EXPECT_NO_THROW(grammar.load(path));
  EXPECT_EQ(grammar.ruleCount(), 1u);
  if (c.refusal != nullptr) EXPECT_NE(logged.text().find(c.refusal), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ScriptAtLoad,
    ::testing::Values(
        ScriptAtLoadCase{"Import",
                         "import no_such_module_of_lintra\nresult = 1",
                         "ModuleNotFoundError: No module named 'no_such_module_of_lintra'"},
        ScriptAtLoadCase{"Raise", "raise ValueError('not at load')", "ValueError: not at load"},
        ScriptAtLoadCase{"Division", "result = 1 / 0", "ZeroDivisionError"},
        ScriptAtLoadCase{"ResultNotANumber", "result = 'wide'", "'result' is not a number"},
        ScriptAtLoadCase{"ReadsTheShape", "result = lhs.scope.dimension.x / 2", nullptr},
        ScriptAtLoadCase{"ReadsTheNode", "result = 10 * (lhsNode.depth + 1)", nullptr},
        ScriptAtLoadCase{"ReadsAFrozenValue", "result = frozen_not_bound_yet + 1", nullptr},
        ScriptAtLoadCase{"ResultBesideAShape", "if lhs is not None:\n    result = 5", nullptr},
        ScriptAtLoadCase{"ResultIsTheShape", "result = lhs", nullptr}),
    [](const ::testing::TestParamInfo<ScriptAtLoadCase>& info) { return info.param.name; });

TEST_F(GrammarTest, TerminalSymbolsAndClassMap) {
  Grammar2D grammar = load(R"(
    <Shape name="first"><Color>@10 20 30</Color></Shape>
    <Shape name="second"><Color>@10 20 30</Color></Shape>
    <Shape name="third"><Color>@1 1 1</Color></Shape>
    <Rule name="r"><Shape name="Axiom"/>
      <Split><Shape name="second"/><Shape name="first"/><Shape name="mid"/>
        <NumericalParameter>5a</NumericalParameter><Axis>y</Axis></Split></Rule>
    <Rule name="m"><Shape name="mid"/><Shape name="third"/></Rule>)");
  std::vector<std::string> terminals;
  for (const BasicShape2D& s : grammar.terminalSymbols()) terminals.push_back(s.name);
  EXPECT_EQ(terminals, (std::vector<std::string>{"first", "second", "third"}));
  const ClassMap classes = grammar.classMap();
  ASSERT_EQ(classes.size(), 2u);
  EXPECT_EQ(classes.at(Color(10, 20, 30)), "second");  // same colour: the larger id wins
  EXPECT_EQ(classes.at(Color(1, 1, 1)), "third");
  // Label images number every terminal class, shared colour or not, from 1 in id order.
  EXPECT_EQ(grammar.classNames(), terminals);
  EXPECT_EQ(grammar.labelIndexes(),
            (std::map<std::string, int>{{"first", 1}, {"second", 2}, {"third", 3}}));

  EXPECT_EQ(grammar.leftHandIds(), (std::set<std::int32_t>{-1, 3}));
  EXPECT_TRUE(grammar.hasNoRuleFor(0));
  EXPECT_FALSE(grammar.hasNoRuleFor(3));
  EXPECT_EQ(grammar.axisFor(-1), Axis::Y);
  EXPECT_EQ(grammar.axisFor(3), Axis::NONE);
  const Grammar2D mid = grammar.rulesFor(3);
  ASSERT_EQ(mid.ruleCount(), 1u);
  EXPECT_EQ(mid.rule(0).name(), "0 : m");
  EXPECT_FALSE(mid.isExpanded());
}

// A file that cannot be read as a grammar at all throws; its problem is the reader's, word for
// word, after the path.
struct UnreadableGrammar {
  const char* name;
  const char* content;  // nullptr: no file
  const char* reason;   // start of GrammarFileError::reason()
};

class GrammarUnreadable : public ::testing::TestWithParam<UnreadableGrammar> {
 protected:
  void SetUp() override { startInterpreter(); }
  test::TempFiles files_;
};

TEST_P(GrammarUnreadable, ThrowsGrammarFileErrorWithPathAndReason) {
  const UnreadableGrammar& c = GetParam();
  const std::string path =
      c.content != nullptr ? files_.write("g.xml", c.content) : files_.path("missing.xml");
  test::LogCapture logged_now;
  Grammar2D grammar;
  try {
    grammar.load(path);
    ADD_FAILURE() << "loaded";
  } catch (const GrammarFileError& e) {
    EXPECT_EQ(e.path(), path);
    EXPECT_EQ(e.reason().rfind(c.reason, 0), 0u) << e.reason();
    EXPECT_EQ(std::string(e.what()), path + " " + e.reason());
  }
  EXPECT_EQ(grammar.ruleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Files,
    GrammarUnreadable,
    ::testing::Values(UnreadableGrammar{"Missing", nullptr, "cannot be opened: "},
                      UnreadableGrammar{"NotXml", "just words", "is not XML (line "},
                      UnreadableGrammar{"WrongRoot", "<Rules/>", "has the root element <Rules>"}),
    [](const ::testing::TestParamInfo<UnreadableGrammar>& info) { return info.param.name; });

TEST_F(GrammarTest, BundledGrammarsLoadWithoutReaderMessages) {
  struct Bundled {
    std::string path;
    std::size_t rules;
    ClassMap classes;
  };
  const ClassMap labelme{{Color(128, 0, 0), "wall"},
                         {Color(0, 0, 128), "window"},
                         {Color(128, 128, 0), "door"},
                         {Color(0, 128, 128), "sky"}};
  const ClassMap paris{{Color(255, 255, 0), "wall"},
                       {Color(255, 0, 0), "window"},
                       {Color(128, 0, 255), "balcony"},
                       {Color(255, 128, 0), "door"},
                       {Color(0, 255, 0), "shop"},
                       {Color(0, 0, 255), "roof"},
                       {Color(128, 255, 255), "sky"}};
  for (const Bundled& b : {Bundled{"grammars/four_color.xml", 272, labelme},
                           Bundled{"grammars/facade_rich.xml", 101, labelme},
                           Bundled{"grammars/haussmann.xml", 318, paris}}) {
    SCOPED_TRACE(b.path);
    test::LogCapture logged;
    Grammar2D grammar;
    EXPECT_NO_THROW(grammar.load(b.path));
    const std::string output = logged.text();
    EXPECT_TRUE(logged.texts(LogLevel::kWarning).empty()) << output;
    EXPECT_EQ(output.rfind("\n=============== PARSER 2D REPORT", 0), 0u) << output;
    EXPECT_EQ(occurrences(output, "\n"), 16) << output;  // the two reports and nothing else
    EXPECT_EQ(grammar.ruleCount(), b.rules);
    EXPECT_EQ(grammar.classMap(), b.classes);
  }
}

// Axiom -> Split(A, B, C) along x at a width "w" of 10, 20 or 30: rules 0, 1 and 2.
const char kNamedWidth[] = R"(
  <Rule name="cut">
    <Shape name="Axiom"/>
    <Split><Shape name="A"/><Shape name="B"/><Shape name="C"/>
      <NumericalParameter name="w"><Variable step="10">10 30</Variable></NumericalParameter>
      <Axis>x</Axis></Split>
  </Rule>)";
// The same, with rule 3 splitting B along y at the width frozen by the rule applied before.
const std::string kReadsWidth = std::string(kNamedWidth) + R"(
  <Rule name="read">
    <Shape name="B"/>
    <Split><Shape name="D"/><Shape name="E"/><Shape name="E"/>
      <NumericalParameter><Expression>result = frozen_w</Expression></NumericalParameter>
      <Axis>y</Axis></Split>
  </Rule>)";

// Whether each rule applies as it stands and whether applying a rule named after the variable
// "w" leaves "frozen_w" bound: a grammar binds values for its scripts only.
struct BindingCase {
  const char* name;
  const char* body;
  bool scripted;
};

class GrammarBindings : public GrammarTest, public ::testing::WithParamInterface<BindingCase> {};

TEST_P(GrammarBindings, ValuesAreBoundOnlyForTheGrammarsScripts) {
  const BindingCase& c = GetParam();
  const Grammar2D grammar = load(c.body);
  ASSERT_EQ(grammar.containsScript(), c.scripted);
  for (std::size_t i = 0; i < grammar.ruleCount(); ++i) {
    const Rule2D& rule = grammar.rule(i);
    SCOPED_TRACE(rule.name());
    EXPECT_EQ(rule.bindsValues(), c.scripted);
    EXPECT_EQ(rule.appliesAsIs(), !c.scripted && !rule.containsScript());
  }
  // The widths 10, 20 and 30 are the first three rules; the 20 one is applied.
  Interpreter::bindDouble("frozen_w", -1.0);
  Shape2D derivation;
  Driver2D().derive(derivation, {1, 3}, 100, 50, grammar);
  EXPECT_EQ(derivation.root().firstChild()->data().scope.width(), 20.0);
  EXPECT_EQ(Interpreter::readDouble("frozen_w"), c.scripted ? 20.0 : -1.0);
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         GrammarBindings,
                         ::testing::Values(BindingCase{"Literal", kNamedWidth, false},
                                           BindingCase{"WithAScript", kReadsWidth.c_str(), true}),
                         [](const auto& info) { return std::string(info.param.name); });

class DriverTest : public GrammarTest {};

// A script reads the value a literal rule applied before it froze: the binding of a grammar with
// scripts is kept for them.
TEST_F(DriverTest, ScriptsReadTheValuesOfLiteralRulesAppliedBeforeThem) {
  const Grammar2D grammar = load(kReadsWidth);
  for (const int width : {0, 2}) {
    Shape2D derivation;
    Driver2D().derive(derivation, {width, 3}, 100, 50, grammar);
    const ShapeNode& b = *derivation.root().lastChild();
    ASSERT_EQ(b.data().bs.name, "B");
    EXPECT_EQ(b.firstChild()->data().scope.height(), 10.0 * (width + 1));
  }
}

TEST_F(DriverTest, DerivesOnACanvasAndIgnoresSurplusIndexes) {
  Grammar2D grammar = load(kSplitOnly);
  for (const std::vector<int>& sequence : {std::vector<int>{0}, std::vector<int>{0, 5}}) {
    Shape2D derivation;
    Driver2D().derive(derivation, sequence, 100, 50, grammar);
    EXPECT_EQ(leafNames(derivation), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(derivation.root().data().bs.id, -1);
    EXPECT_EQ(derivation.root().data().bs.name, "");
    EXPECT_EQ(derivation.image().cols, 100);
    EXPECT_EQ(derivation.image().rows, 50);
    const auto& b = derivation.root().lastChild()->data();
    EXPECT_EQ(b.scope, Scope2D(30, 0, 70, 50));
  }
}

TEST_F(DriverTest, DerivesDepthFirstIntoTheChildrenJustMade) {
  Grammar2D grammar = load(kTwoLevels);
  Shape2D derivation;
  // split, then the low part (the first leaf) with tiles of 30 -> 3 tiles of 33.3 in 100.
  Driver2D().derive(derivation, {0, 3}, 100, 60, grammar);
  EXPECT_EQ(leafNames(derivation), (std::vector<std::string>{"wall", "wall", "wall", "window"}));
}

TEST_F(DriverTest, LeafIsBoundForScriptsBeforeItsRuleIsChosen) {
  Grammar2D grammar = load(R"(
    <Rule name="wide or narrow"><Shape name="Axiom"/>
      <Switch><Shape name="wide"/><Shape name="narrow"/>
        <Condition>result = lhs.scope.dimension.x > 60 and lhsNode.depth == 0 and lhsNode.parent is None</Condition>
      </Switch></Rule>)");
  Shape2D wide;
  Driver2D().derive(wide, {0}, 100, 10, grammar);
  EXPECT_EQ(leafNames(wide), std::vector<std::string>{"wide"});
  Shape2D narrow;
  Driver2D().derive(narrow, {0}, 50, 10, grammar);
  EXPECT_EQ(leafNames(narrow), std::vector<std::string>{"narrow"});
}

struct BadSequence {
  std::string name;
  std::vector<int> sequence;
  std::string message;
};

void PrintTo(const BadSequence& c, std::ostream* os) {
  *os << "sequence {";
  for (std::size_t i = 0; i < c.sequence.size(); ++i) *os << (i ? ", " : "") << c.sequence[i];
  *os << "}";
}

class DriverBadSequences : public DriverTest, public ::testing::WithParamInterface<BadSequence> {};

TEST_P(DriverBadSequences, StopWithAMessageAndLeaveTheOutputUntouched) {
  Grammar2D grammar = load(kTwoLevels);
  Shape2D derivation;
  Driver2D().derive(derivation, {}, 10, 10, Grammar2D());  // a finished blank parse
  try {
    Driver2D().derive(derivation, GetParam().sequence, 100, 60, grammar);
    FAIL() << "no error";
  } catch (const SequenceError& error) {
    EXPECT_EQ(std::string(error.what()), GetParam().message);
  }
  EXPECT_EQ(derivation.image().cols, 10);
  EXPECT_EQ(derivation.leafCount(), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Table,
    DriverBadSequences,
    ::testing::Values(
        BadSequence{
            "Empty", {}, "sequence exhausted at position 0: shape  still needs a rule index"},
        BadSequence{"Exhausted",
                    {0},
                    "sequence exhausted at position 1: shape low still needs a rule index"},
        BadSequence{"IndexTooLarge",
                    {0, 4},
                    "rule index 4 at position 1 is outside the rule list (4 rules)"},
        BadSequence{"NegativeIndex",
                    {-1},
                    "rule index -1 at position 0 is outside the rule list (4 rules)"},
        BadSequence{"RuleForAnotherSymbol",
                    {1},
                    "rule index 1 at position 0 rewrites symbol id 2, not shape  (id -1)"}),
    [](const ::testing::TestParamInfo<BadSequence>& info) { return info.param.name; });

TEST_F(DriverTest, ReplaysAFileOfImageGrammarAndIndexes) {
  const std::string grammar = files_.write("g.xml", grammarXml(kTwoLevels));
  cv::imwrite(files_.path("facade.png"), cv::Mat(60, 100, CV_8UC3, cv::Scalar(10, 20, 30)));
  // Paths relative to the replay file's folder.
  const std::string replay = files_.write("best.txt", "facade.png g.xml\n0\n2\n");
  Shape2D derivation;
  const test::LogCapture quiet;
  Driver2D().replay(derivation, replay);
  EXPECT_EQ(derivation.name(), files_.path("facade.png"));
  EXPECT_EQ(derivation.root().data().bs.name, "image");
  EXPECT_EQ(leafNames(derivation),
            (std::vector<std::string>{"wall", "wall", "wall", "wall", "wall", "window"}));
  EXPECT_EQ(derivation.image().at<cv::Vec3b>(0, 0), cv::Vec3b(10, 20, 30));

  EXPECT_THROW(Driver2D::readReplayFile(files_.path("none.txt")), SequenceError);
  try {
    Driver2D::readReplayFile(files_.write("bad.txt", "facade.png g.xml 0 two 2"));
    FAIL() << "no error";
  } catch (const SequenceError& error) {
    EXPECT_NE(std::string(error.what()).find("'two' at position 1 is not a rule index"),
              std::string::npos);
  }
  const ReplayFile missing = Driver2D::readReplayFile(files_.write("m.txt", "nothing.png g.xml 0"));
  EXPECT_THROW(Driver2D().derive(derivation, missing.sequence, missing.image_path, Grammar2D()),
               ImageReadError);
  EXPECT_EQ(derivation.name(), files_.path("facade.png"));  // kept

  // A parse made on the image resized: the derivation is on the resized image.
  const std::string scaled = files_.write("scaled.txt", "facade.png g.xml\nheight 30\n0\n2\n");
  EXPECT_EQ(Driver2D::readReplayFile(scaled).height, 30);
  EXPECT_EQ(Driver2D::readReplayFile(replay).height, 0);
  Driver2D().replay(derivation, scaled);
  EXPECT_EQ(derivation.image().size(), cv::Size(50, 30));
  EXPECT_EQ(derivation.root().data().scope.width(), 50);
  EXPECT_EQ(derivation.name(), files_.path("facade.png"));
  for (const char* bad : {"height 0", "height -4", "height ten", "height"}) {
    SCOPED_TRACE(bad);
    try {
      Driver2D::readReplayFile(files_.write("bh.txt", std::string("facade.png g.xml ") + bad));
      ADD_FAILURE() << "no error";
    } catch (const SequenceError& error) {
      EXPECT_NE(std::string(error.what()).find("is not a positive number of pixels"),
                std::string::npos)
          << error.what();
    }
  }
  // Only right after the paths: elsewhere the word is no rule index.
  EXPECT_THROW(Driver2D::readReplayFile(files_.write("late.txt", "facade.png g.xml 0 height 3")),
               SequenceError);

  const std::string no_grammar = files_.write("ng.txt", "facade.png none.xml 0");
  test::LogCapture logged_now;
  try {
    Driver2D().replay(derivation, no_grammar);
    ADD_FAILURE() << "replayed without a grammar";
  } catch (const SequenceError& error) {
    // A name found neither from here nor beside the replay file stays as written.
    EXPECT_EQ(std::string(error.what())
                  .rfind("replay file " + no_grammar + ": grammar none.xml cannot be opened", 0),
              0u)
        << error.what();
  }
  EXPECT_EQ(derivation.name(), files_.path("facade.png"));
}

}  // namespace
}  // namespace lintra
