// Inputs built to exhaust the machine: each must be refused quickly with a message naming it.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QTemporaryDir>
#include <chrono>
#include <fstream>
#include <functional>
#include <sstream>

#include "fuzz/harness.h"
#include "grammar/driver2d.h"
#include "grammar/grammar2d.h"
#include "grammar/grammar_limits.h"
#include "support/log_capture.h"
#include "support/small_stack.h"

namespace lintra::fuzz {
namespace {

// A forest file whose single tree is a chain of `length` test nodes, far below its depth.
std::string chainForest(int length) {
  std::ostringstream out;
  out << "depth, nb of trees, size of the patches and nb of classes:\n3 1 1 0 255 2\n\n"
      << "Occurence of each label during training\n1 1 \n\n"
      << "Tree : depth 3, 2 labels, patch size 1 0 255\n"
      << length + 1 << " Nodes :\n";
  for (int i = 0; i < length; ++i) out << i << " S 3 0 255 0 0 10 0 \n";
  out << length << " L 1 1 \nEdges :\n";
  for (int i = 0; i < length; ++i) out << i << " " << i + 1 << " 1\n";
  return out.str();
}

TEST(ReaderLimits, ForestDeeperThanItsDepthIsRefusedWithoutRecursing) {
  Outcome outcome;
  test::onSmallStack([&] { outcome = forestFile(chainForest(30000)); });
  EXPECT_FALSE(outcome.accepted);
  EXPECT_NE(outcome.message.find("below the depth 3"), std::string::npos) << outcome.message;
}

class GrammarLimitsTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path) << text;
    return path;
  }
  // Loads leniently (skipping what a problem concerns) and returns what the loader logged.
  std::string load(Grammar2D& grammar, const std::string& path) {
    const ScopedGrammarLimits lenient(withLenient(true));
    const test::LogCapture logged;
    grammar.load(path);
    return logged.text();
  }
  // Loads as the program does by default and returns why the load failed ("" if it did not).
  static std::string strictFailure(const std::string& path) {
    const ScopedGrammarLimits strict(withLenient(false));
    try {
      Grammar2D().load(path);
    } catch (const GrammarFileError& e) {
      return e.what();
    }
    return {};
  }

  QTemporaryDir dir_;
};

TEST_F(GrammarLimitsTest, RuleMultiplyingToBillionsIsSkippedByNameAtOnce) {
  std::string text = "<Grammar>";
  for (const char* v : {"a", "b", "c"}) {
    text += std::string("<NumericalParameter name=\"") + v +
            "\"><Variable step=\"1\">1 1000</Variable><Unit>Absolute</Unit></NumericalParameter>";
  }
  const std::string split = R"(<Split><Shape name="x"/><Shape name="y"/><Shape name="y"/>
      <NumericalParameter name="%"/><Axis>x</Axis></Split>)";
  auto with = [&](const std::string& inner, const char* v) {
    std::string s = split;
    s.replace(s.find("<Shape name=\"x\"/>"), 15, inner);
    s.replace(s.find('%'), 1, v);
    return s;
  };
  text += "<Rule name=\"huge\"><Shape name=\"Axiom\"/>" +
          with(with(with("<Shape name=\"x\"/>", "a"), "b"), "c") + "</Rule>";
  text += "<Rule name=\"small\"><Shape name=\"Axiom\"/>" + with("<Shape name=\"x\"/>", "a") +
          "</Rule></Grammar>";
  Grammar2D grammar;
  const std::string path = write("huge.xml", text);
  EXPECT_NE(strictFailure(path).find("has a problem: Rule huge expands to 1000000000 variants"),
            std::string::npos);
  const auto start = std::chrono::steady_clock::now();
  const std::string out = load(grammar, path);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_NE(out.find("Rule huge expands to 1000000000 variants, more than the limit of 100000"),
            std::string::npos)
      << out;
  EXPECT_EQ(grammar.ruleCount(), 1000u) << "the rule within the limit is kept, expanded";
  std::cout << "refused a rule of 10^9 variants in " << seconds << " s" << std::endl;
}

TEST_F(GrammarLimitsTest, IncludesStopAtTheDepthLimitAndSkipDevices) {
  const int depth = grammarLimits().maxIncludeDepth;
  for (int i = 0; i <= depth + 2; ++i) {
    write("g" + std::to_string(i) + ".xml",
          "<Grammar><Include>g" + std::to_string(i + 1) + ".xml</Include><Rule name=\"r" +
              std::to_string(i) + "\"><Shape name=\"s" + std::to_string(i) +
              "\"/><Tag><Shape name=\"t\"/></Tag></Rule></Grammar>");
  }
  Grammar2D grammar;
  const std::string top = dir_.filePath("g0.xml").toStdString();
  EXPECT_NE(strictFailure(top).find("would be nested deeper than"), std::string::npos);
  const std::string out = load(grammar, top);
  EXPECT_NE(out.find("would be nested deeper than " + std::to_string(depth) + " includes"),
            std::string::npos)
      << out;
  EXPECT_EQ(grammar.ruleCount(), static_cast<std::size_t>(depth + 1));

  Grammar2D devices;
  const std::string device_out =
      load(devices,
           write("dev.xml", "<Grammar><Include>/dev/zero</Include><Include>.</Include></Grammar>"));
  EXPECT_NE(device_out.find("/dev/zero is a device, not a grammar file"), std::string::npos)
      << device_out;
}

// Grammar files built to exhaust the reader or to be read otherwise than they say. Each must be
// refused within seconds, on a small stack, with a message naming its fault; one that is only
// partly wrong loads leniently without what it concerns.
struct GrammarProbe {
  std::string name;
  // Writes the probe's files into `dir` and returns the path of the grammar to load.
  std::function<std::string(const QDir& dir)> make;
  std::string message;  // part of the failure and of the logged line
  bool fatal;           // refused even when loading leniently
  // Loaded leniently too; off where that means expanding 200,000 rules (seconds, minutes under
  // the sanitizers): GrammarLimits.LenientLoadKeepsTheRulesWithinTheTotal covers that path.
  bool lenient = true;
};

void PrintTo(const GrammarProbe& probe, std::ostream* os) { *os << probe.name; }

std::string writeIn(const QDir& dir, const std::string& name, const std::string& text) {
  const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
  std::ofstream(path) << text;
  return path;
}

std::string repeated(const std::string& text, int times) {
  std::string out;
  out.reserve(text.size() * static_cast<std::size_t>(times));
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

const std::string kRule =
    R"(<Rule name="ok"><Shape name="Axiom"/><Tag><Shape name="a"/></Tag></Rule>)";

std::string splitRule(const std::string& size) {
  return R"(<Rule name="cut"><Shape name="Axiom"/><Split><Shape name="a"/><Shape name="b"/>)"
         R"(<Shape name="c"/>)" +
         size + "<Axis>x</Axis></Split></Rule>";
}

// A probe of one file holding `body` in a Grammar element.
std::function<std::string(const QDir&)> oneFile(const std::string& name, const std::string& body) {
  return
      [name, body](const QDir& d) { return writeIn(d, name, "<Grammar>" + body + "</Grammar>"); };
}

std::string nestedTags(int levels) {
  return R"(<Grammar><Rule name="deep"><Shape name="Axiom"/>)" + repeated("<Tag>", levels) +
         R"(<Shape name="a"/>)" + repeated("</Tag>", levels) + "</Rule></Grammar>";
}

const GrammarProbe kGrammarProbes[] = {
    {"ThirtyThousandNestedTags",
     [](const QDir& d) { return writeIn(d, "tags.xml", nestedTags(30000)); },
     "nests elements deeper than 128 levels (line 1)",
     true},
    {"TwoHundredThousandNestedUnknownElements",
     [](const QDir& d) {
       return writeIn(
           d,
           "unknown.xml",
           "<Grammar>" + repeated("<x>", 200000) + repeated("</x>", 200000) + "</Grammar>");
     },
     "nests elements deeper than 128 levels",
     true},
    {"IncludesFanningOut",
     [](const QDir& d) {
       // Each file includes the next eight times, twelve levels deep: 8^12 reads uncapped.
       for (int i = 0; i < 12; ++i) {
         writeIn(d,
                 "f" + std::to_string(i) + ".xml",
                 "<Grammar>" +
                     repeated("<Include>f" + std::to_string(i + 1) + ".xml</Include>", 8) +
                     "</Grammar>");
       }
       writeIn(d, "f12.xml", "<Grammar>" + kRule + "</Grammar>");
       return d.filePath("f0.xml").toStdString();
     },
     "would pass the limit of 256 includes in all",
     false},
    {"FiveMegabytes",
     [](const QDir& d) {
       std::string text = "<Grammar>";
       for (int i = 0; i < 200000; ++i) text += "<Shape name=\"s" + std::to_string(i) + "\"/>";
       return writeIn(d, "big.xml", text + kRule + "</Grammar>");
     },
     "would bring the grammar past the limit of 4194304 bytes",
     true},
    {"ThirtyRulesOfNinetyNineThousandVariants",
     [](const QDir& d) {
       std::string text = "<Grammar>";
       for (int i = 0; i < 30; ++i) {
         text += splitRule(R"(<NumericalParameter name="v)" + std::to_string(i) +
                           R"("><Variable step="1">1 99990</Variable><Unit>Absolute</Unit>)"
                           "</NumericalParameter>");
       }
       return writeIn(d, "variants.xml", text + "</Grammar>");
     },
     "would bring the grammar past the limit of 200000 rules",
     false,
     false},
    {"MissingInclude",
     oneFile("missing.xml", "<Include>nowhere.xml</Include>" + kRule),
     "Unable to open file nowhere.xml",
     false},
    {"UnknownElement",
     oneFile("element.xml", "\n<Rulez/>" + kRule),
     "Unexpected Tag Rulez at line 2",
     false},
    {"RefusedVariable",
     oneFile("variable.xml",
             splitRule("<NumericalParameter name=\"w\"><Variable>5 1</Variable>"
                       "<Unit>Absolute</Unit></NumericalParameter>")),
     "Value 5 1 unexpected in Variable",
     false},
    {"NegativeSplitSize",
     oneFile("negative.xml", splitRule("<NumericalParameter>-5a</NumericalParameter>")),
     "size -5 is negative or not finite : operator skipped",
     false},
    {"MinusInfiniteSplitSize",
     oneFile("inf.xml", splitRule("<NumericalParameter>-infa</NumericalParameter>")),
     "size -inf is negative or not finite",
     false},
    {"SplitVariableReachingBelowZero",
     oneFile("below.xml",
             splitRule("<NumericalParameter><Variable step=\"5\">-10 10</Variable>"
                       "<Unit>Absolute</Unit></NumericalParameter>")),
     "size -10 is negative or not finite",
     false},
    {"NegativeTileSize",
     oneFile("tile.xml",
             R"(<Rule name="tiles"><Shape name="Axiom"/><Repeat><Shape name="a"/>)"
             R"(<NumericalParameter>-1a</NumericalParameter></Repeat></Rule>)"),
     "Repeat Operator Error line 1 : size -1 is negative or not finite",
     false},
    {"Fifo",
     [](const QDir& d) {
       const std::string path = d.filePath("fifo.xml").toStdString();
       EXPECT_EQ(mkfifo(path.c_str(), 0600), 0);
       return path;
     },
     "is a FIFO (named pipe), not a grammar file",
     true},
};

class GrammarProbeTest : public ::testing::TestWithParam<GrammarProbe> {
 protected:
  QTemporaryDir dir_;
};

TEST_P(GrammarProbeTest, IsRefusedQuicklyNamingItsFault) {
  const GrammarProbe& probe = GetParam();
  const std::string path = probe.make(QDir(dir_.path()));
  for (const bool lenient : {false, true}) {
    if (lenient && !probe.lenient) continue;
    SCOPED_TRACE(lenient ? "lenient" : "strict");
    const ScopedGrammarLimits limits(withLenient(lenient));
    std::string failure;
    std::string logged;
    std::size_t rules = 0;
    const auto start = std::chrono::steady_clock::now();
    test::onSmallStack([&] {
      const test::LogCapture log;
      Grammar2D grammar;
      try {
        grammar.load(path);
      } catch (const GrammarFileError& e) {
        failure = e.what();
      }
      logged = log.text();
      rules = grammar.ruleCount();
    });
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (lenient && !probe.fatal) {
      // What is within the limits is read (and expanded: two rules of 99,990 take seconds).
      EXPECT_NE(logged.find(probe.message), std::string::npos) << logged.substr(0, 2000);
      EXPECT_EQ(failure, "");
    } else {
      EXPECT_LT(seconds, 5.0);
      EXPECT_EQ(failure.rfind(path + " ", 0), 0u) << failure;
      EXPECT_NE(failure.find(probe.message), std::string::npos) << failure;
    }
    std::cout << probe.name << (lenient ? " lenient" : " strict") << ": " << seconds << " s, "
              << rules << " rules" << std::endl;
  }
}

INSTANTIATE_TEST_SUITE_P(Probes,
                         GrammarProbeTest,
                         ::testing::ValuesIn(kGrammarProbes),
                         [](const ::testing::TestParamInfo<GrammarProbe>& info) {
                           return info.param.name;
                         });

TEST(GrammarLimits, LenientLoadKeepsTheRulesWithinTheTotal) {
  QTemporaryDir dir;
  std::string body;
  for (int i = 0; i < 3; ++i) {
    body += splitRule(R"(<NumericalParameter name="v)" + std::to_string(i) +
                      R"("><Variable step="1">1 10</Variable><Unit>Absolute</Unit>)"
                      "</NumericalParameter>");
  }
  const std::string path = oneFile("three.xml", body)(QDir(dir.path()));
  GrammarLimits limits = withLenient(true);
  limits.maxExpandedRules = 25;
  const ScopedGrammarLimits scoped(limits);
  const test::LogCapture logged;
  Grammar2D grammar;
  grammar.load(path);
  EXPECT_EQ(grammar.ruleCount(), 20u) << "two rules of ten; the third would pass 25";
  EXPECT_NE(logged.text().find("Rule cut expands to 10 variants, which would bring the grammar "
                               "past the limit of 25 rules : rule skipped"),
            std::string::npos)
      << logged.text();
}

TEST(GrammarLimits, NestingJustBelowTheLimitLoadsAndDerives) {
  QTemporaryDir dir;
  const std::string path = writeIn(QDir(dir.path()), "deep.xml", nestedTags(120));
  test::onSmallStack([&] {
    Grammar2D grammar;
    grammar.load(path);
    ASSERT_EQ(grammar.ruleCount(), 1u);
    Shape2D derivation;
    Driver2D().derive(derivation, {0}, 100, 50, grammar);
    EXPECT_EQ(derivation.root().childCount(), 1);
    EXPECT_EQ(derivation.root().firstChild()->data().bs.name, "a");
  });
}

}  // namespace
}  // namespace lintra::fuzz
