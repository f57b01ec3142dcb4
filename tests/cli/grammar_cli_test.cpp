#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "numeric/image_file.h"
#include "run_cli.h"
#include "support/default_facade.h"

namespace lintra {
namespace {

using test::CliResult;
using test::runCli;

QString defaultFacadeSequence() {
  QStringList indexes;
  for (int index : test::defaultFacadeSequence()) indexes << QString::number(index);
  return indexes.join(' ');
}

const char* const kOutputs[] = {".png", "_labels.png", "_tree.dot", "_tree.txt", "_leaves.txt"};

class GrammarCli : public ::testing::Test {
 protected:
  // Under LeakSanitizer the tool's statistics would follow the command's own stderr lines.
  void SetUp() override {
    QByteArray lsan = qgetenv("LSAN_OPTIONS");
    qputenv("LSAN_OPTIONS",
            lsan.isEmpty() ? "print_suppressions=0" : lsan + ":print_suppressions=0");
  }

  std::string prefix(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  QString qprefix(const std::string& name) const { return QString::fromStdString(prefix(name)); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(prefix(name)) << text;
    return prefix(name);
  }
  bool anyOutput(const std::string& p) const {
    for (const char* suffix : kOutputs) {
      if (QFileInfo::exists(QString::fromStdString(p + suffix))) return true;
    }
    return false;
  }
  static std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  QTemporaryDir dir_;
};

TEST_F(GrammarCli, PrintsReportsRulesAndClassesOfTheBundledGrammars) {
  struct Bundled {
    QString path;
    int rules;
    std::string sample;
    std::string classes;
  };
  const std::string labelme =
      "Terminal classes (4):\nwall 128:0:0\nwindow 0:0:128\ndoor 128:128:0\nsky 0:128:128\n";
  for (const Bundled& b :
       {Bundled{"grammars/four_color.xml", 272, "0 : 80 : ground floor\n", labelme},
        Bundled{"grammars/facade_rich.xml", 101, "\n23 : 0 : tall or low floor\n", labelme},
        Bundled{"grammars/haussmann.xml",
                318,
                "\n0 : 40 : ground floor\n",
                "Terminal classes (7):\nwall 255:255:0\nwindow 255:0:0\nbalcony 128:0:255\n"
                "door 255:128:0\nshop 0:255:0\nroof 0:0:255\nsky 128:255:255\n"}}) {
    SCOPED_TRACE(b.path.toStdString());
    const CliResult r = runCli({"grammar", b.path});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.rfind("\n=============== PARSER 2D REPORT ===============\n", 0), 0u);
    EXPECT_NE(r.out.find("GRAMMAR 2D REPORT"), std::string::npos);
    EXPECT_NE(r.out.find("Expanded rules (" + std::to_string(b.rules) + "):\n"), std::string::npos);
    EXPECT_NE(r.out.find(std::to_string(b.rules - 1) + " : "), std::string::npos);
    EXPECT_NE(r.out.find(b.sample), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(b.classes), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nWritten for images 480 pixels high\n"), std::string::npos) << r.out;
  }
}

// Grammar sizes are pixels: every bundled grammar says the image height it is written for, and
// `grammar` prints it.
TEST_F(GrammarCli, EveryBundledGrammarStatesTheHeightItIsWrittenFor) {
  const QStringList bundled = QDir("grammars").entryList({"*.xml"}, QDir::Files);
  ASSERT_GE(bundled.size(), 3) << "run from the repository root";
  for (const QString& name : bundled) {
    SCOPED_TRACE(name.toStdString());
    const CliResult r = runCli({"grammar", "grammars/" + name});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::size_t line = r.out.find("\nWritten for images ");
    ASSERT_NE(line, std::string::npos) << r.out;
    const std::string rest = r.out.substr(line + 20);
    EXPECT_GT(std::atoi(rest.c_str()), 0) << rest;
    EXPECT_NE(rest.find(" pixels high\n"), std::string::npos) << rest;
  }
  const CliResult none = runCli(
      {"grammar",
       QString::fromStdString(write(
           "plain.xml",
           "<Grammar><Shape name=\"wall\"><Color>@128 0 0</Color></Shape>"
           "<Rule name=\"a\"><Shape name=\"Axiom\"/><Shape name=\"wall\"/></Rule></Grammar>"))});
  ASSERT_EQ(none.status, 0) << none.err;
  EXPECT_NE(none.out.find("\nWritten for images of no stated height\n"), std::string::npos)
      << none.out;
}

TEST_F(GrammarCli, RefusesFilesThatAreNotGrammars) {
  struct Bad {
    std::string name;
    std::string text;  // empty: the file does not exist
    std::string reason;
  };
  for (const Bad& b : {Bad{"missing.xml", "", "cannot be opened"},
                       Bad{"text.xml", "just words", "is not XML"},
                       Bad{"root.xml", "<Rules/>", "has the root element <Rules>"}}) {
    SCOPED_TRACE(b.name);
    const std::string path = b.text.empty() ? prefix(b.name) : write(b.name, b.text);
    const CliResult r = runCli({"grammar", QString::fromStdString(path)});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("lintra-cli grammar: " + path + " " + b.reason, 0), 0u) << r.err;
    EXPECT_NE(r.out.find("PARSER 2D REPORT"), std::string::npos);  // as the program prints it
  }
  EXPECT_EQ(runCli({"grammar"}).status, 2);
  EXPECT_EQ(runCli({"grammar", "a.xml", "b.xml"}).status, 2);
  EXPECT_EQ(runCli({"grammar", "--no-such-option", "a.xml"}).status, 2);
}

TEST_F(GrammarCli, EveryCommandRefusesAGrammarWithAProblemUnlessLenient) {
  // Readable, with one element the format does not know: skipped, the grammar would still work.
  const std::string grammar = write("bogus.xml", R"(<Grammar>
<Bogus/>
<Shape name="wall"><Color>@128 0 0</Color></Shape>
<Shape name="window"><Color>@0 0 128</Color></Shape>
<Rule name="cut"><Shape name="Axiom"/><Split><Shape name="wall"/><Shape name="window"/>
<Shape name="wall"/><NumericalParameter>10a</NumericalParameter><Axis>x</Axis></Split></Rule>
</Grammar>)");
  QDir(dir_.path()).mkpath("images");
  const std::string image = prefix("images/facade.png");
  cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(0, 0, 128));        // wall
  picture(cv::Rect(10, 0, 30, 30)).setTo(cv::Scalar(128, 0, 0));  // window
  cv::imwrite(image, picture);
  const QString g = QString::fromStdString(grammar);
  const QString img = QString::fromStdString(image);
  const QString replay = QString::fromStdString(write("replay.txt", image + " " + grammar + " 0"));
  struct Case {
    std::string command;
    QStringList args;
  };
  const std::vector<Case> cases = {
      {"grammar", {g}},
      {"derive", {"--grammar", g, "--sequence", "0", "--canvas", "40x30", "--out", qprefix("d")}},
      {"replay", {replay, "--out", qprefix("r")}},
      {"synth", {"--grammar", g, "--size", "40x30", "--seed", "1", "--out", qprefix("s")}},
      {"parse",
       {"--image",
        img,
        "--grammar",
        g,
        "--reward",
        "simple",
        "--episodes",
        "2",
        "--seed",
        "1",
        "--out",
        qprefix("p")}},
      {"optimum", {"--image", img, "--grammar", g, "--reward", "simple", "--out", qprefix("o")}},
      {"scores", {"--image", img, "--grammar", g, "--reward", "simple", "--out", qprefix("c")}},
      {"train-gmm",
       {"--images",
        qprefix("images"),
        "--labels",
        qprefix("images"),
        "--grammar",
        g,
        "--out",
        qprefix("gmm.txt")}},
      {"evaluate", {"--grammar", g, "--truth", img, "--pred", img}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const CliResult strict = runCli(QStringList{QString::fromStdString(c.command)} + c.args);
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.err.rfind("lintra-cli " + c.command + ": ", 0), 0u) << strict.err;
    EXPECT_NE(strict.err.find("has a problem: Unexpected Tag Bogus at line 2"), std::string::npos)
        << strict.err;
    EXPECT_NE(strict.out.find("Unexpected Tag Bogus at line 2"), std::string::npos);

    const CliResult lenient =
        runCli(QStringList{QString::fromStdString(c.command), "--lenient"} + c.args);
    EXPECT_EQ(lenient.status, 0) << lenient.err;
    EXPECT_EQ(lenient.err.find("problem"), std::string::npos) << lenient.err;
    EXPECT_NE(lenient.out.find("Unexpected Tag Bogus at line 2"), std::string::npos);
  }
}

TEST_F(GrammarCli, ParseOfAGrammarThatNeverEndsFailsAtTheStepCapWithoutCrashing) {
  // Each derivation is a chain as deep as the step cap; copying it once crashed the command.
  const std::string image = prefix("wall.png");
  cv::imwrite(image, cv::Mat(30, 40, CV_8UC3, cv::Scalar(0, 0, 128)));
  const std::string wall = R"(<Shape name="wall"><Color>@128 0 0</Color></Shape>)";
  struct Case {
    std::string name;
    std::string rules;
  };
  for (const Case& c :
       {Case{"relabel", R"(<Rule name="s"><Shape name="Axiom"/><Shape name="a"/></Rule>
                           <Rule name="t"><Shape name="a"/><Shape name="a"/></Rule>)"},
        Case{"through", R"(<Rule name="s"><Shape name="Axiom"/><Shape name="a"/></Rule>
                           <Rule name="t"><Shape name="a"/><Shape name="b"/></Rule>
                           <Rule name="u"><Shape name="b"/><Shape name="a"/></Rule>)"},
        Case{"nothing", R"(<Rule name="s"><Shape name="Axiom"/><Split><Shape name="Axiom"/>
                           <Shape name="wall"/><Shape name="Axiom"/>
                           <NumericalParameter>0a</NumericalParameter></Split></Rule>)"}}) {
    SCOPED_TRACE(c.name);
    const std::string grammar = write(c.name + ".xml", "<Grammar>" + wall + c.rules + "</Grammar>");
    const CliResult r = runCli({"parse",
                                "--image",
                                QString::fromStdString(image),
                                "--grammar",
                                QString::fromStdString(grammar),
                                "--reward",
                                "simple",
                                "--search",
                                "learn",
                                "--episodes",
                                "1",
                                "--seed",
                                "1",
                                "--out",
                                qprefix(c.name + "/p")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err,
              "lintra-cli parse: no greedy episode completed a parse, so no parse was written\n");
    EXPECT_NE(r.out.find("no parse completed; 2 episodes reached the step cap of 100000"),
              std::string::npos)
        << r.out;
  }
}

TEST_F(GrammarCli, DeriveOnACanvasWritesTheFiveFiles) {
  const std::string p = prefix("new/folder/facade");
  const CliResult r = runCli({"derive",
                              "--grammar",
                              "grammars/four_color.xml",
                              "--sequence",
                              defaultFacadeSequence(),
                              "--canvas",
                              "480x360",
                              "--out",
                              QString::fromStdString(p),
                              "--alpha",
                              "1"});
  ASSERT_EQ(r.status, 0) << r.err;

  const cv::Mat picture = cv::imread(p + ".png");
  ASSERT_EQ(picture.cols, 480);
  ASSERT_EQ(picture.rows, 360);
  EXPECT_EQ(picture.at<cv::Vec3b>(5, 240), cv::Vec3b(128, 128, 0));  // sky, BGR
  const cv::Mat labels = cv::imread(p + "_labels.png", cv::IMREAD_UNCHANGED);
  ASSERT_EQ(labels.type(), CV_8UC1);
  EXPECT_EQ(labels.at<unsigned char>(5, 240), 4);    // sky
  EXPECT_EQ(labels.at<unsigned char>(330, 240), 3);  // door
  EXPECT_EQ(labels.at<unsigned char>(100, 60), 2);   // a window of the second floor

  const std::string leaves = readAll(p + "_leaves.txt");
  EXPECT_EQ(leaves.rfind("\n34\n\n", 0), 0u) << leaves;  // empty name, 34 leaves
  const std::string dot = readAll(p + "_tree.dot");
  EXPECT_EQ(dot.rfind("digraph G{\n", 0), 0u);
  EXPECT_NE(dot.find("[label = \"sky\" color=black, fontcolor=white, fillcolor=\"#008080\"];"),
            std::string::npos);
  const std::string tree = readAll(p + "_tree.txt");
  EXPECT_NE(tree.find("sky 0 310 480 50\n"), std::string::npos) << tree;
}

TEST_F(GrammarCli, DeriveAndReplayOnAnImage) {
  const std::string image = prefix("photo.png");
  cv::imwrite(image, cv::Mat(120, 200, CV_8UC3, cv::Scalar(200, 200, 200)));
  const std::string p = prefix("parse");
  // A ground floor of 80, all wall; the sky above it.
  const QString sequence = "0 64 75 23";
  const CliResult derive = runCli({"derive",
                                   "--grammar",
                                   "grammars/four_color.xml",
                                   "--sequence",
                                   sequence,
                                   "--image",
                                   QString::fromStdString(image),
                                   "--out",
                                   QString::fromStdString(p)});
  ASSERT_EQ(derive.status, 0) << derive.err;
  const std::string leaves = readAll(p + "_leaves.txt");
  EXPECT_EQ(leaves.rfind(image + "\n2\n\n", 0), 0u) << leaves;
  const cv::Mat over_image = cv::imread(p + ".png");
  ASSERT_EQ(over_image.cols, 200);
  ASSERT_EQ(over_image.rows, 120);

  const std::string seq = write(
      "best_sequence.txt", image + " grammars/four_color.xml\n" + sequence.toStdString() + "\n");
  const std::string q = prefix("replayed");
  const CliResult replay =
      runCli({"replay", QString::fromStdString(seq), "--out", QString::fromStdString(q)});
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(readAll(q + "_leaves.txt"), leaves);
  EXPECT_EQ(readAll(q + "_labels.png"), readAll(p + "_labels.png"));
}

TEST_F(GrammarCli, BadInputWritesNothing) {
  const std::string p = prefix("bad");
  const std::string not_image = write("not_image.png", "text");
  struct Case {
    std::string name;
    QStringList args;
    int status;
    std::string message;
  };
  const QStringList base = {
      "derive", "--grammar", "grammars/four_color.xml", "--out", qprefix("bad")};
  const std::vector<Case> cases = {
      {"Exhausted",
       base + QStringList{"--sequence", "1 64", "--canvas", "480x360"},
       1,
       "sequence exhausted at position 2"},
      {"OutsideTheList",
       base + QStringList{"--sequence", "1 272", "--canvas", "480x360"},
       1,
       "rule index 272 at position 1 is outside the rule list (272 rules)"},
      {"NotAnIndex",
       base + QStringList{"--sequence", "1 x", "--canvas", "480x360"},
       1,
       "--sequence holds 'x'"},
      {"BadCanvas",
       base + QStringList{"--sequence", "1", "--canvas", "480"},
       1,
       "--canvas 480 is not a size"},
      {"HugeCanvas",
       base + QStringList{"--sequence", "1", "--canvas", "100000x100000"},
       1,
       "--canvas 100000x100000 is over the limit of " + std::to_string(imagePixelLimit()) +
           " pixels"},
      {"NanAlpha",
       base + QStringList{"--sequence", "1", "--canvas", "480x360", "--alpha", "nan"},
       1,
       "--alpha nan is not a number between 0 and 1"},
      {"FolderAsImage",
       base + QStringList{"--sequence", "1", "--image", qprefix("")},
       1,
       prefix("") + ": a folder, not an image file"},
      {"NotAnImage",
       base + QStringList{"--sequence", "1", "--image", QString::fromStdString(not_image)},
       1,
       not_image},
      {"MissingImage",
       base + QStringList{"--sequence", "1", "--image", qprefix("none.png")},
       1,
       prefix("none.png")},
      {"ImageAndCanvas",
       base + QStringList{"--sequence", "1", "--image", "a.png", "--canvas", "4x4"},
       2,
       "exactly one of --image"},
      {"NoSequence", base + QStringList{"--canvas", "4x4"}, 2, "--sequence are required"},
      {"NoOut",
       QStringList{"derive", "--grammar", "g.xml", "--sequence", "1", "--canvas", "4x4"},
       2,
       "--out P is required"},
      {"ReplayMissingFile",
       QStringList{"replay", qprefix("none.txt"), "--out", qprefix("bad")},
       1,
       "none.txt cannot be opened"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CliResult r = runCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;  // one clear line
    EXPECT_FALSE(anyOutput(p));
  }
}

}  // namespace
}  // namespace lintra
