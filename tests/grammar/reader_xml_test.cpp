#include <gtest/gtest.h>

#include <QBuffer>
#include <string>
#include <vector>

#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/xml_reader2d.h"
#include "grammar_test_util.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::grammarXml;
using test::messagesBeforeReport;

// A name of the interpreter's main namespace, read through an expression.
double scriptValue(const std::string& name) {
  return Expression("result = " + name + "\n").getDouble();
}

class ReaderTest : public ::testing::Test {
 protected:
  void SetUp() override { startInterpreter(); }

  // Reads `xml` from a temporary file; `output` receives what was logged.
  bool read(const std::string& xml, std::string& output) {
    const std::string path = files_.write("g.xml", xml);
    const test::LogCapture logged;
    const bool ok = reader_.readFile(path);
    output = logged.text();
    logged_ = logged.lines();
    return ok;
  }
  std::vector<std::string> readMessages(const std::string& xml) {
    std::string output;
    read(xml, output);
    return messagesBeforeReport(output);
  }

  test::TempFiles files_;
  XmlReader2D reader_;
  std::vector<test::LogLine> logged_;  // what the last read() logged
};

// One grammar fixture and the exact lines the reader prints for it.
struct MessageCase {
  std::string name;
  std::string body;  // Grammar children; the first body line is line 3 of the file
  std::vector<std::string> messages;
  std::size_t rules = 0;
};

// The body is multi-line XML: the case name stands for it.
void PrintTo(const MessageCase& c, std::ostream* os) { *os << c.name; }

class ReaderMessages : public ReaderTest, public ::testing::WithParamInterface<MessageCase> {};

TEST_P(ReaderMessages, PrintsTheMessageTableTexts) {
  const MessageCase& c = GetParam();
  std::string output;
  EXPECT_TRUE(read(grammarXml(c.body), output));
  EXPECT_EQ(messagesBeforeReport(output), c.messages) << output;
  EXPECT_EQ(reader_.rules().size(), c.rules);
  // The messages are warnings; the report that closes the reading is not.
  ASSERT_FALSE(logged_.empty());
  std::vector<std::string> warnings;
  for (const test::LogLine& line : logged_) {
    if (line.level == LogLevel::kWarning) warnings.push_back(line.text);
  }
  EXPECT_EQ(warnings, c.messages);
  EXPECT_EQ(logged_.back().level, LogLevel::kInfo);
  EXPECT_EQ(logged_.back().text.rfind("\n=============== PARSER 2D REPORT", 0), 0u);
}

const char kAB[] = "<Shape name=\"A\"/><Shape name=\"B\"/>";

INSTANTIATE_TEST_SUITE_P(
    Table,
    ReaderMessages,
    ::testing::Values(
        MessageCase{"SwitchAtTopLevel", "<Switch/>", {"Unexpected Tag Switch at line 3"}},
        MessageCase{"SetAtTopLevel", "\n<Set/>", {"Unexpected Tag Set at line 4"}},
        MessageCase{
            "ShapeWithoutName", "<Shape/>", {"Attribute missing at line 3 in Shape : name"}},
        MessageCase{"LiteralWithoutUnit",
                    "<NumericalParameter name=\"p\"><Literal>3</Literal></NumericalParameter>",
                    {"Tag Unit missing in NumericalParameter at line 3"}},
        MessageCase{"LowerCaseUnit",
                    "<NumericalParameter name=\"p\"><Literal>3</Literal>\n"
                    "<Unit>absolute</Unit></NumericalParameter>",
                    {"Value absolute unexpected in Unit at line 4"}},
        MessageCase{"BareNumberWithoutUnitLetter",
                    "<NumericalParameter name=\"p\">30</NumericalParameter>",
                    {"Unknow literal unit line 3 using ABSOLUTE"}},
        MessageCase{"UpperCaseAxisAccepted",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/><Repeat><Shape name=\"A\"/>"
                    "<Axis>X</Axis></Repeat></Rule>",
                    {},
                    1},
        MessageCase{"UnknownAxis",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/>\n<Repeat><Shape name=\"A\"/>\n"
                    "<Axis>z</Axis></Repeat></Rule>",
                    {"Value z unexpected in Axis at line 5"},
                    1},
        MessageCase{"UnknownMode",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/><Tag><Shape name=\"A\"/>"
                    "<Mode>third</Mode></Tag></Rule>",
                    {"Value third unexpected in Mode at line 3"},
                    1},
        MessageCase{"ModeInsideRepeat",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/><Repeat><Shape name=\"A\"/>\n"
                    "<Mode>first</Mode></Repeat></Rule>",
                    {"Unexpected Tag Mode at line 4"},
                    1},
        MessageCase{
            "UnknownElementInRule",
            "<Rule name=\"r\"><Shape name=\"Axiom\"/><Axis>x</Axis><Shape name=\"A\"/></Rule>",
            {"Unexpected Tag Axis at line 3"},
            1},
        MessageCase{"SplitWithFourOperands",
                    std::string("<Rule name=\"r\"><Shape name=\"Axiom\"/>\n<Split>") + kAB +
                        "<Shape name=\"C\"/><Shape name=\"D\"/></Split></Rule>",
                    {"Split Operator Error line 4 should have 3 shapes : A.B + C"},
                    1},
        MessageCase{"SplitWithTwoOperandsIsSkipped",
                    std::string("<Rule name=\"r\"><Shape name=\"Axiom\"/><Split>") + kAB +
                        "</Split></Rule>",
                    {"Split Operator Error line 3 should have 3 shapes : A.B + C",
                     "Rule r at line 3 has no right-hand side : rule skipped"}},
        MessageCase{"SwitchWithThreeOperands",
                    std::string("<Rule name=\"r\"><Shape name=\"Axiom\"/><Switch>") + kAB +
                        "<Shape name=\"C\"/></Switch></Rule>",
                    {"Switch Operator Error line 3 should have 2 shapes : A+B"},
                    1},
        MessageCase{"RepeatWithTwoExtraOperands",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/><Repeat><Shape name=\"A\"/>"
                    "<Shape name=\"B\"/><Split/></Repeat></Rule>",
                    {"Repeat Operator Error line 3 should have only one shape! Skipping other "
                     "shape definitions",
                     "Repeat Operator Error line 3 should have only one shape! Skipping other "
                     "shape definitions"},
                    1},
        // Extra operands of Tag and Set are neither read nor reported: the broken Split inside
        // would otherwise print its own message.
        MessageCase{"TagIgnoresExtraOperands",
                    "<Rule name=\"r\"><Shape name=\"Axiom\"/><Tag><Shape name=\"A\"/><Split/>"
                    "</Tag></Rule>",
                    {},
                    1},
        MessageCase{"TopLevelSplitIsCheckedAndDropped",
                    std::string("<Split>") + kAB + "</Split>",
                    {"Split Operator Error line 3 should have 3 shapes : A.B + C"}},
        MessageCase{"RuleWithoutRightHandSide",
                    "<Rule name=\"lonely\"><Shape name=\"Axiom\"/></Rule>",
                    {"Rule lonely at line 3 has no right-hand side : rule skipped"}},
        MessageCase{"MissingInclude",
                    "<Include>no/such/file.xml</Include>",
                    {"Unable to open file no/such/file.xml : parsing aborted"}}),
    [](const ::testing::TestParamInfo<MessageCase>& info) { return info.param.name; });

TEST_F(ReaderTest, StopsOnFilesThatAreNotGrammars) {
  std::string output;
  const std::string missing = files_.path("missing.xml");
  {
    const test::LogCapture logged;
    EXPECT_FALSE(reader_.readFile(missing));
    output = logged.text();
  }
  EXPECT_EQ(messagesBeforeReport(output),
            std::vector<std::string>{"Unable to open file " + missing + " : parsing aborted"});
  EXPECT_NE(reader_.failure().find("cannot be opened"), std::string::npos);

  EXPECT_FALSE(read("<Grammar><Shape name=\"a\"></Grammar>", output));
  EXPECT_EQ(
      messagesBeforeReport(output),
      std::vector<std::string>{"The content of the xml file as not be set : parsing aborted"});
  EXPECT_NE(reader_.failure().find("is not XML"), std::string::npos);
  EXPECT_NE(output.find("PARSER 2D REPORT"), std::string::npos);  // the report is still printed

  EXPECT_FALSE(read("<?xml version=\"1.0\"?>\n<Grammars><Shape name=\"a\"/></Grammars>", output));
  EXPECT_EQ(messagesBeforeReport(output),
            std::vector<std::string>{"Unexpected Tag Grammars at line 2"});
  EXPECT_NE(reader_.failure().find("<Grammars>"), std::string::npos);
  EXPECT_EQ(reader_.symbols().size(), 1u);  // only the Axiom
}

TEST_F(ReaderTest, ReportOfAGrammarWithoutShapesCountsTheAxiom) {
  std::string output;
  const std::string path = files_.write("empty.xml", grammarXml(""));
  test::LogCapture logged;
  EXPECT_TRUE(reader_.readFile(path));
  output = logged.text();
  EXPECT_EQ(output,
            "\n=============== PARSER 2D REPORT ===============\n"
            "  file: " +
                path +
                "\n"
                "  0 rules\n"
                "  1 basic shapes\n"
                "  0 operators\n"
                "  0 parameters\n"
                "=============================================\n\n");
  const BasicShape2D& axiom = *reader_.symbols().at("Axiom");
  EXPECT_EQ(axiom.id, -1);
  EXPECT_EQ(axiom.color, Color("blue"));
}

TEST_F(ReaderTest, SymbolsAreNumberedOnFirstAppearanceAndTheFirstColourWins) {
  EXPECT_TRUE(readMessages(grammarXml(R"(
    <Rule name="r"><Shape name="Axiom"/><Shape name="wall"/></Rule>
    <Shape name="wall"><Color>@1 2 3</Color></Shape>
    <Shape name="window" subtask="1"><Color alpha="0.5">@0 0 128</Color></Shape>
    <Shape name="window"><Color>@9 9 9</Color></Shape>
    <Shape name="sky"><Color>red</Color></Shape>
    <Shape name="roof" subtask="yes"><Color>!0.5</Color></Shape>)"))
                  .empty());
  const auto& symbols = reader_.symbols();
  ASSERT_EQ(symbols.size(), 5u);
  // "wall" first appears as an operand, without colour: that occurrence decides.
  EXPECT_EQ(symbols.at("wall")->id, 0);
  EXPECT_TRUE(symbols.at("wall")->color.isDefault());
  EXPECT_EQ(symbols.at("window")->id, 1);
  EXPECT_TRUE(symbols.at("window")->subtask);
  EXPECT_EQ(symbols.at("window")->color, Color(0, 0, 128, 0.5));
  EXPECT_EQ(symbols.at("sky")->color, Color("red"));
  EXPECT_FALSE(symbols.at("roof")->subtask);
  EXPECT_EQ(symbols.at("roof")->color, Color::fromValue(0.5));
  ASSERT_EQ(reader_.rules().size(), 1u);
  EXPECT_EQ(reader_.rules()[0].lhs(), -1);
}

TEST_F(ReaderTest, ParametersAreStoredByNameOrAsAnonymousEntries) {
  EXPECT_EQ(readMessages(grammarXml(R"(
    <NumericalParameter>12a</NumericalParameter>
    <NumericalParameter>0.5r</NumericalParameter>
    <NumericalParameter name="w"><Variable step="10">10 30</Variable><Unit>Absolute</Unit></NumericalParameter>
    <NumericalParameter name="w"><Literal>99</Literal><Unit>Absolute</Unit></NumericalParameter>
    <NumericalParameter name="bare">30</NumericalParameter>
    <NumericalParameter name="e"><Expression>result = 4</Expression><Unit>Number</Unit></NumericalParameter>)")),
            std::vector<std::string>{"Unknow literal unit line 8 using ABSOLUTE"});
  const auto& parameters = reader_.parameters();
  ASSERT_EQ(parameters.size(), 5u);
  EXPECT_DOUBLE_EQ(parameters.at("anonymous_param_0").getDouble(), 12.0);
  EXPECT_EQ(parameters.at("anonymous_param_0").unit(), Unit::Absolute);
  EXPECT_DOUBLE_EQ(parameters.at("anonymous_param_1").getDouble(), 0.5);
  EXPECT_EQ(parameters.at("anonymous_param_1").unit(), Unit::Relative);
  // The second "w" reuses the first definition.
  ASSERT_TRUE(parameters.at("w").value().isVariable());
  EXPECT_EQ(dynamic_cast<const Variable&>(parameters.at("w").value()).values(),
            (std::vector<double>{10, 20, 30}));
  EXPECT_DOUBLE_EQ(scriptValue("min_w"), 10.0);
  // "30": the last character is the unit letter, so the value is 3.
  EXPECT_DOUBLE_EQ(parameters.at("bare").getDouble(), 3.0);
  EXPECT_EQ(parameters.at("bare").unit(), Unit::Absolute);
  EXPECT_DOUBLE_EQ(scriptValue("bare"), 3.0);  // named literals are bound at once
  EXPECT_TRUE(parameters.at("e").value().isExpression());
  EXPECT_DOUBLE_EQ(parameters.at("e").getDouble(), 4.0);
  EXPECT_EQ(reader_.expressions().count("anonymous_expression_0"), 1u);
}

TEST_F(ReaderTest, RefusedVariableIsReportedAndReadingGoesOn) {
  const auto messages = readMessages(grammarXml(R"(
    <NumericalParameter name="v"><Variable step="0">1 5</Variable><Unit>Absolute</Unit></NumericalParameter>
    <Shape name="after"/>)"));
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].rfind("Value 1 5 unexpected in Variable at line 4 : ", 0), 0u)
      << messages[0];
  EXPECT_EQ(reader_.symbols().count("after"), 1u);
  EXPECT_FALSE(reader_.parameters().at("v").getBool());  // the default parameter
}

TEST_F(ReaderTest, BuildsOperatorsWithTheirOperandsAndSettings) {
  EXPECT_EQ(readMessages(grammarXml(R"(
    <Rule name="split">
      <Shape name="Axiom"/>
      <Split>
        <Shape name="A"/><Shape name="B"/><Shape name="C"/><Shape name="D"/>
        <NumericalParameter>30a</NumericalParameter><Axis>Y</Axis><Mode>ref</Mode>
      </Split>
    </Rule>
    <Rule name="set">
      <Shape name="A"/>
      <Set>
        <Tag><Shape name="B"/><NumericalParameter>7n</NumericalParameter><Mode>ref</Mode></Tag>
        <NumericalParameter>2.5a</NumericalParameter><Name>ratio</Name>
      </Set>
    </Rule>
    <Rule name="switch">
      <Shape name="B"/>
      <Shape name="replaced"/>
      <Switch><Shape name="C"/><Shape name="D"/><Condition>result = True</Condition></Switch>
    </Rule>
    <Rule><Shape name="X"/></Rule>)")),
            (std::vector<std::string>{"Split Operator Error line 6 should have 3 shapes : A.B + C",
                                      "Rule  at line 23 has no right-hand side : rule skipped"}));
  const auto& rules = reader_.rules();
  ASSERT_EQ(rules.size(), 3u);

  const auto* split = dynamic_cast<const BSplit2D*>(&rules[0].rhs());
  ASSERT_NE(split, nullptr);
  ASSERT_EQ(split->operands().size(), 3u);
  EXPECT_EQ(dynamic_cast<const BasicShape2D&>(*split->operands()[2]).name, "C");
  EXPECT_EQ(split->axis(), Axis::Y);
  EXPECT_FALSE(split->first());
  EXPECT_DOUBLE_EQ(split->size().getDouble(), 30.0);

  EXPECT_EQ(rules[1].lhs(), reader_.symbols().at("A")->id);
  const auto* set = dynamic_cast<const Set2D*>(&rules[1].rhs());
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->variable(), "ratio");
  EXPECT_DOUBLE_EQ(set->value().getDouble(), 2.5);
  const auto* tag = dynamic_cast<const Tag2D*>(set->operands()[0].get());
  ASSERT_NE(tag, nullptr);
  EXPECT_FALSE(tag->setsTag());
  EXPECT_EQ(tag->value().getInt(), 7);

  // A later operand replaces the right-hand side read before it.
  const auto* choice = dynamic_cast<const Switch2D*>(&rules[2].rhs());
  ASSERT_NE(choice, nullptr);
  EXPECT_TRUE(choice->condition().getBool());
  EXPECT_EQ(reader_.symbols().count("replaced"), 1u);  // symbols are never discarded
}

TEST_F(ReaderTest, ExpressionsAreDeIndented) {
  EXPECT_EQ(dedentExpressionCode("\n    a = 1\r\n\n    result = a + 1\n  "),
            "a = 1\nresult = a + 1\n");
  // A line indented by less than the first loses non-blank characters as well.
  EXPECT_EQ(dedentExpressionCode("    a = 1\n  bcd = 2\n"), "a = 1\nd = 2\n");
  // Blank lines before the first code line are dropped; nested blocks keep their extra indent.
  EXPECT_EQ(dedentExpressionCode("   \n  if x:\n      y = 1\n"), "if x:\n    y = 1\n");
  EXPECT_EQ(dedentExpressionCode("result = 2"), "result = 2\n");

  readMessages(grammarXml(R"(
    <NumericalParameter name="p"><Expression name="twice">
        x = 21
        result = x * 2
    </Expression><Unit>Absolute</Unit></NumericalParameter>)"));
  EXPECT_EQ(reader_.expressions().at("twice")->code(), "x = 21\nresult = x * 2\n");
  EXPECT_DOUBLE_EQ(reader_.parameters().at("p").getDouble(), 42.0);
}

TEST_F(ReaderTest, ReadsAnOpenedDeviceWithItsObjectName) {
  QByteArray bytes("<Grammar><Shape name=\"s\"/></Grammar>");
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::ReadOnly);
  test::LogCapture logged;
  EXPECT_TRUE(reader_.read(buffer));
  EXPECT_EQ(logged.text(), "");
  EXPECT_FALSE(buffer.isOpen());
  EXPECT_EQ(reader_.symbols().count("s"), 1u);

  QByteArray broken("not xml");
  QBuffer named(&broken);
  named.setObjectName("memory");
  named.open(QIODevice::ReadOnly);
  logged.clear();
  EXPECT_FALSE(reader_.read(named));
  EXPECT_EQ(logged.text(), "The content of the xml file as not be setmemory : parsing aborted\n");
}

TEST_F(ReaderTest, IncludesFillTheSameTablesAndResolveBesideTheIncludingFile) {
  files_.write("parts_colours.xml",
               grammarXml("<Shape name=\"wall\"><Color>@128 0 0</Color></Shape>"));
  files_.write("parts_params.xml",
               grammarXml("<Include>parts_colours.xml</Include>"
                          "<NumericalParameter name=\"h\">20a</NumericalParameter>"));
  const auto messages = readMessages(grammarXml(R"(
    <Include>parts_params.xml</Include>
    <Rule name="r"><Shape name="Axiom"/>
      <Repeat><Shape name="wall"/><NumericalParameter name="h"/></Repeat></Rule>)"));
  EXPECT_TRUE(messages.empty()) << messages.front();
  EXPECT_EQ(reader_.symbols().at("wall")->color, Color(128, 0, 0));
  EXPECT_EQ(reader_.parameters().count("h"), 1u);
  ASSERT_EQ(reader_.rules().size(), 1u);
  EXPECT_DOUBLE_EQ(dynamic_cast<const Repeat2D&>(reader_.rules()[0].rhs()).tileSize().getDouble(),
                   20.0);
}

TEST_F(ReaderTest, IncludeWithPrefix) {
  // In a folder of its own: neither the working directory nor the including file's folder has it.
  files_.write("inc/sub_colours.xml", grammarXml("<Shape name=\"sky\"/>"));
  reader_.setIncludePrefix(files_.path("inc") + "/");
  EXPECT_TRUE(readMessages(grammarXml("<Include>sub_colours.xml</Include>")).empty());
  EXPECT_EQ(reader_.symbols().count("sky"), 1u);
}

// The height a grammar is written for: stated in a comment of the file loaded, before or inside
// its <Grammar>; an included part does not speak for the grammar, a bad value is reported.
TEST_F(ReaderTest, TheHeightAGrammarIsWrittenForIsReadFromItsComment) {
  files_.write("part.xml", grammarXml("<!-- lintra:height 999 -->"));
  struct Case {
    const char* name;
    std::string xml;
    int height;
    std::vector<std::string> messages;
  };
  const std::string shape = "<Shape name=\"wall\"/>";
  const Case cases[] = {
      {"none", grammarXml(shape), 0, {}},
      {"before the root",
       "<?xml version=\"1.0\"?>\n<!-- A facade.\n  lintra:height 480: about 480 pixels high. "
       "-->\n<Grammar>" +
           shape + "</Grammar>\n",
       480,
       {}},
      {"inside the root", grammarXml("<!-- lintra:height 360 -->" + shape), 360, {}},
      {"in an include only", grammarXml("<Include>part.xml</Include>" + shape), 0, {}},
      {"not a number",
       grammarXml("<!-- lintra:height tall -->" + shape),
       0,
       {"lintra:height at line 3 : 'tall' is not a positive number of pixels, statement "
        "ignored"}},
      {"zero",
       grammarXml("<!-- lintra:height 0 -->" + shape),
       0,
       {"lintra:height at line 3 : '0' is not a positive number of pixels, statement ignored"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(readMessages(c.xml), c.messages);
    EXPECT_EQ(reader_.writtenForHeight(), c.height);
    EXPECT_EQ(reader_.symbols().count("wall"), 1u);  // the grammar itself reads as before
  }
}

// Reads a fixture of tests/grammar/fixtures and returns its messages.
std::vector<std::string> readFixture(XmlReader2D& reader, const std::string& name, bool& ok) {
  const test::LogCapture logged;
  ok = reader.readFile(std::string(LINTRA_SOURCE_DIR) + "/tests/grammar/fixtures/" + name);
  return messagesBeforeReport(logged.text());
}

TEST_F(ReaderTest, IncludeCyclesAreSkippedWithAMessageNamingTheFile) {
  bool ok = false;
  auto messages = readFixture(reader_, "self_include.xml", ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("Include cycle at line 5 : "), std::string::npos) << messages[0];
  EXPECT_NE(messages[0].find("self_include.xml is already being read, include skipped"),
            std::string::npos);
  EXPECT_EQ(reader_.symbols().count("after"), 1u);  // reading went on

  messages = readFixture(reader_, "cycle_a.xml", ok);
  EXPECT_TRUE(ok);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_NE(messages[0].find("cycle_a.xml is already being read"), std::string::npos);
  ASSERT_EQ(reader_.rules().size(), 2u);
  EXPECT_EQ(reader_.rules()[0].name(), "b to a");
  EXPECT_EQ(reader_.rules()[1].name(), "a to b");
}

TEST_F(ReaderTest, AFileIncludedTwiceOutsideItselfIsNoCycle) {
  bool ok = false;
  EXPECT_TRUE(readFixture(reader_, "diamond_top.xml", ok).empty());
  EXPECT_TRUE(ok);
  EXPECT_EQ(reader_.rules().size(), 2u);
  EXPECT_EQ(reader_.symbols().size(), 2u);
}

}  // namespace
}  // namespace lintra
