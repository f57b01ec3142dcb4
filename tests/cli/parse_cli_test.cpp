// The learning run end to end through lintra-cli: synthetic façades with a known truth are
// parsed and compared pixel by pixel; bad inputs fail with one clear line.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

#include "run_cli.h"
#include "support/literal_grammar.h"

namespace lintra {
namespace {

using test::runCli;

// OpenCV, std::ofstream and gmock's HasSubstr work on std::string, so paths and JSON strings pass
// through here as UTF-8.
std::string str(const QString& s) { return s.toStdString(); }

// Compares channel value by channel value rather than pixel by pixel: a colour pixel with one
// wrong channel out of three still counts as two thirds equal. The result is 1.0 only when every
// value matches.
double agreement(const std::string& a, const std::string& b) {
  // IMREAD_UNCHANGED keeps the stored depth and channel count. The default flag would turn both
  // pictures into 8-bit colour and hide a difference in format from the type check below.
  const cv::Mat x = cv::imread(a, cv::IMREAD_UNCHANGED);
  const cv::Mat y = cv::imread(b, cv::IMREAD_UNCHANGED);
  // A missing file or a different size or format gives -1.0, below any threshold the tests use, so
  // it fails the expectation instead of making cv::compare throw.
  if (x.empty() || y.empty() || x.size() != y.size() || x.type() != y.type()) return -1.0;
  cv::Mat diff;
  cv::compare(x, y, diff, cv::CMP_EQ);
  // cv::compare writes 255 where values are equal, per channel. countNonZero takes one channel
  // only, hence reshape(1), and total() counts pixels, hence the factor channels(). Two colour
  // pixels with one differing value give 5 / 6.
  return cv::countNonZero(diff.reshape(1)) / double(diff.total() * diff.channels());
}

// Each test gets its own temporary folder, so the tests can all call their façade "f" without
// meeting each other's files. The folder goes away with the fixture.
class ParseCli : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes googletest skip the test body, so no command runs against a
  // folder that could not be created.
  void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
  QString path(const QString& name) const { return dir_.filePath(name); }
  // A synthetic façade at path(name) with its truth files.
  void synth(const QString& name, int seed, const QString& size = "320x240") {
    // --out is a prefix, not a file name: the tests go on to read f.png, f_examples.png and
    // f_truth_labels.png. An ASSERT in this helper leaves only the helper; the calling test is
    // marked failed but carries on.
    const auto r =
        runCli({"synth", "--size", size, "--seed", QString::number(seed), "--out", path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // `parse` of the façade from synth("f", ...) with the GMM learnt from its painted strokes.
  test::CliResult parseFacade(const QStringList& options, const QString& out) const {
    // Needs synth("f", ...) to have run first. The status is left for the caller to check, because
    // one test expects this command to fail.
    return runCli(QStringList{"parse",
                              "--image",
                              path("f.png"),
                              "--reward",
                              "gmm",
                              "--examples",
                              path("f_examples.png")} +
                  options + QStringList{"--out", out});
  }
  QTemporaryDir dir_;
};

// Adds an integer parameter, used as the façade's seed, to the fixture. Every TEST_P below runs
// once per seed listed in the instantiation.
class ParseSynthetic : public ParseCli, public ::testing::WithParamInterface<int> {};

// Parsing with the GMM learnt from the painted strokes, with every other setting left at its
// default, recovers the façade.
TEST_P(ParseSynthetic, RecoversTheTruth) {
  const int seed = GetParam();
  // 480 pixels is the height the default grammar is written for, as the warning text expected in
  // the --height test says, so no resizing is involved here.
  synth("f", seed, "640x480");
  const auto run = parseFacade({"--seed", "7"}, path("out/p"));
  ASSERT_EQ(run.status, 0) << run.err;
  // At 640x480 there are 307,200 pixels, so for a one-channel label picture up to 15,360 of them
  // may differ before this fails.
  EXPECT_GE(agreement(str(path("out/p_labels.png")), str(path("f_truth_labels.png"))), 0.95);
}

// The replay file rebuilds exactly the labels that were written, and every result file exists.
TEST_P(ParseSynthetic, WritesEveryFileAndReplaysExactly) {
  synth("f", GetParam());
  // Learners of their own, so that the winner's returns are one line per episode asked for.
  const auto run = parseFacade(
      {"--search", "learn", "--episodes", "60", "--seed", "7", "--independent-learners"},
      path("new/folder/p"));
  ASSERT_EQ(run.status, 0) << run.err;
  // The folder new/folder does not exist before the run, so these checks also require the command
  // to create the parents of its prefix. EXPECT rather than ASSERT lets one run report every
  // missing suffix.
  for (const char* suffix : {"_best.png",
                             "_best_symbols.png",
                             "_original.png",
                             "_classification.png",
                             "_probas_wall.png",
                             "_probas_window.png",
                             "_priorX.png",
                             "_priorY.png",
                             "_example.png",
                             "_segmentation.png",
                             "_tree.dot",
                             "_gmm.txt",
                             "_sequence.txt",
                             "_labels.png",
                             "_returns.csv",
                             "_returns.png",
                             "_summary.json"}) {
    EXPECT_TRUE(QFile::exists(path("new/folder/p") + suffix)) << suffix;
  }
  QFile json(path("new/folder/p_summary.json"));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonObject summary = QJsonDocument::fromJson(json.readAll()).object();
  EXPECT_EQ(summary["episodes_run"].toInt(), 60);
  EXPECT_EQ(summary["seed"].toInt(), 7);
  QFile csv(path("new/folder/p_returns.csv"));
  ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
  // Newline characters are counted, so the last line has to end in one as well: 1 + 60 = 61.
  EXPECT_EQ(csv.readAll().count('\n'), 61);  // header and one line per episode

  // The replay is given no image, grammar or seed, so the sequence file alone has to lead to the
  // same labels.
  const auto replay = runCli({"replay", path("new/folder/p_sequence.txt"), "--out", path("r")});
  ASSERT_EQ(replay.status, 0) << replay.err;
  // Comparing a double with 1.0 is exact here: when all values match, the ratio divides a count by
  // itself.
  EXPECT_EQ(agreement(str(path("r_labels.png")), str(path("new/folder/p_labels.png"))), 1.0);
}

// Three seeds times two TEST_P bodies make six tests, each with its own folder and its own façade.
INSTANTIATE_TEST_SUITE_P(Seeds, ParseSynthetic, ::testing::Values(3, 11, 42));

// The same seed gives the same learnt parse.
TEST_F(ParseCli, SameSeedSameParse) {
  synth("f", 5);
  // Both runs read the same façade and differ in nothing but the output prefix.
  for (const char* out : {"a", "b"}) {
    const auto r = parseFacade({"--search", "learn", "--episodes", "40", "--seed", "3"}, path(out));
    ASSERT_EQ(r.status, 0) << r.err;
  }
  QFile a(path("a_sequence.txt")), b(path("b_sequence.txt"));
  ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
  // The comparison is byte for byte, so the sequence file must hold nothing that changes from run
  // to run, such as the output prefix or a time.
  EXPECT_EQ(a.readAll(), b.readAll());
}

// The staged learners run from the command line and change stage inside the run: their value maps
// are saved at each stage boundary.
TEST_F(ParseCli, StagedAgentsChangeStageDuringTheRun) {
  synth("f", 2, "96x72");
  struct Case {
    QStringList options;
    const char* stages;  // recorded in the summary
  };
  // Each case comes to 40 episodes, either as 20 + 20 from the stages or directly from --episodes,
  // which is why one expected value for episodes_run serves all three.
  for (const Case& c :
       {Case{{"--agent", "combo", "--stages", "Qlearning:20,sarsa:20"}, "Qlearning:20,sarsa:20"},
        Case{{"--agent", "CoarseFine", "--episodes", "40"}, ""},
        Case{{"--agent", "Adaptive", "--stages", "20,20"}, "20,20"}}) {
    SCOPED_TRACE(str(c.options.join(' ')));
    // Without this, value maps left by the previous case would satisfy the checks below. On the
    // first pass the folder does not exist yet and the call has nothing to do.
    QDir(path("s")).removeRecursively();
    const auto r =
        parseFacade(c.options + QStringList{"--search", "learn", "--seed", "2"}, path("s/p"));
    ASSERT_EQ(r.status, 0) << r.err;
    // The part of the name after the fixed prefix is left open by the wildcard, so the test
    // requires at least one map on each side of the boundary, not a given number.
    const QStringList before = QDir(path("s")).entryList({"p_before_0_*"});
    const QStringList after = QDir(path("s")).entryList({"p_after_0_*"});
    EXPECT_FALSE(before.isEmpty());
    EXPECT_FALSE(after.isEmpty());
    QFile file(path("s/p_summary.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QJsonObject summary = QJsonDocument::fromJson(file.readAll()).object();
    EXPECT_EQ(summary["episodes_run"].toInt(), 40);
    QStringList stages;
    // A missing or non-array value becomes an empty array, which joins to "", the value expected
    // of CoarseFine, the case that passes no --stages.
    for (const auto& v : summary["settings"].toObject()["stages"].toArray()) {
      stages << v.toString();
    }
    EXPECT_EQ(stages.join(','), c.stages);
  }
}

// An unreadable file gives an empty object, whose lookups yield 0 or "". Callers assert the run's
// status first, so that a failed command is reported as such and not as a puzzling zero.
QJsonObject readSummary(const QString& prefix) {
  QFile file(prefix + "_summary.json");
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Subtree learners share the episodes asked for in rounds unless told to learn alone; the two
// ways exclude each other.
TEST_F(ParseCli, LearnersShareInRoundsUnlessToldToLearnAlone) {
  synth("f", 6, "160x120");
  // The stream is a temporary: it is destroyed, and so flushed and closed, at the end of this
  // statement, before the command line tool opens the grammar.
  std::ofstream(str(path("literal.xml"))) << test::kLiteralGrammar;
  const QStringList common = {"--grammar",
                              path("literal.xml"),
                              "--search",
                              "learn",
                              "--threads",
                              "3",
                              "--episodes",
                              "90",
                              "--seed",
                              "4"};
  struct Case {
    const char* name;
    QStringList options;
    // With sharing, the 90 episodes are split among the learners and their counts add up to 90.
    // Alone, each learner runs its own 90, and 270 = 3 x 90.
    int episodes_each_together;  // sum of the learners' episodes
    const char* message;
  };
  for (const Case& c : {Case{"shared", {}, 90, "(learning into one agent in rounds)"},
                        Case{"alone", {"--independent-learners"}, 270, "won:"}}) {
    SCOPED_TRACE(c.name);
    const auto r = parseFacade(common + c.options, path(c.name));
    ASSERT_EQ(r.status, 0) << r.err;
    const QJsonObject summary = readSummary(path(c.name));
    int together = 0;
    // Adding up the learners' own counts tells the two modes apart; episodes_run cannot, being 90
    // in both.
    for (const auto& learner : summary["learners"].toObject()["each"].toArray()) {
      together += learner.toObject()["episodes"].toInt();
    }
    EXPECT_EQ(together, c.episodes_each_together);
    // Against the 90 asked for: the pool ran them all, each learner alone all of its own.
    EXPECT_EQ(summary["episodes_run"].toInt(), 90);
    EXPECT_THAT(str(summary["message"].toString()), ::testing::HasSubstr(c.message));
  }
  // The conflict must be found before any result is written, hence the check below that no summary
  // exists.
  const auto both =
      parseFacade(common + QStringList{"--share-values", "--independent-learners"}, path("both"));
  EXPECT_NE(both.status, 0);
  EXPECT_THAT(both.err, ::testing::HasSubstr("exclude each other"));
  EXPECT_FALSE(QFile::exists(path("both_summary.json")));
}

// `auto` takes the exact optimum of a grammar that admits it (the `optimum` command's return, no
// episode run) and learns, saying why, on a grammar whose Set makes the optimum inexact.
TEST_F(ParseCli, AutoSearchTakesTheOptimumWhereItAppliesAndSaysWhyItLearnsElsewhere) {
  synth("f", 4, "160x120");
  // Takes the same image, examples and seed as the `auto` parse below, so its return can serve as
  // the reference value.
  const auto optimum = runCli({"optimum",
                               "--image",
                               path("f.png"),
                               "--reward",
                               "gmm",
                               "--examples",
                               path("f_examples.png"),
                               "--seed",
                               "1",
                               "--out",
                               path("o/x")});
  ASSERT_EQ(optimum.status, 0) << optimum.err;
  QFile file(path("o/x_optimum.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const double best = QJsonDocument::fromJson(file.readAll()).object()["best_return"].toDouble();

  // No --search is passed: the "auto" recorded as search_requested is the default.
  const auto exact = parseFacade({"--seed", "1"}, path("a/p"));
  ASSERT_EQ(exact.status, 0) << exact.err;
  const QJsonObject a = readSummary(path("a/p"));
  EXPECT_EQ(a["search_requested"].toString(), "auto");
  EXPECT_EQ(a["search"].toString(), "optimum");
  EXPECT_EQ(a["search_reason"].toString(), "");
  EXPECT_EQ(a["episodes_run"].toInt(), 0);
  // EXPECT_DOUBLE_EQ allows 4 units in the last place, so both commands must reach practically the
  // same number and write it to JSON with nearly full precision.
  EXPECT_DOUBLE_EQ(a["best_return"].toDouble(), best);
  EXPECT_TRUE(QFile::exists(path("a/p_labels.png")));

  const auto learnt = parseFacade(
      {"--grammar", "grammars/facade_rich.xml", "--episodes", "30", "--seed", "1"}, path("b/p"));
  ASSERT_EQ(learnt.status, 0) << learnt.err;
  const QJsonObject b = readSummary(path("b/p"));
  EXPECT_EQ(b["search"].toString(), "learn");
  // No --agent was given, so this pins the learner that `auto` falls back to.
  EXPECT_EQ(b["settings"].toObject()["agent"].toString(), "subtree");
  EXPECT_EQ(b["episodes_run"].toInt(), 30);
  EXPECT_THAT(b["search_reason"].toString().toStdString(), testing::HasSubstr("Set operator"));

  // A state budget the optimum cannot fit makes `auto` learn too.
  const auto budget =
      parseFacade({"--max-states", "10", "--episodes", "5", "--seed", "1"}, path("c/p"));
  ASSERT_EQ(budget.status, 0) << budget.err;
  const QJsonObject c = readSummary(path("c/p"));
  // The grammar is the one that took the optimum in the first run, so the budget of 10 states is
  // what turns the search to learning, and the reason has to quote it.
  EXPECT_EQ(c["search"].toString(), "learn");
  EXPECT_THAT(c["search_reason"].toString().toStdString(), testing::HasSubstr("10"));
}

// A picture of size x `factor`: photographs bilinear, label pictures nearest neighbour.
void enlarge(const QString& from, const QString& to, int factor, int interpolation) {
  // Reading unchanged keeps a label picture in its stored format, so that agreement() can later
  // compare the enlarged truth with written labels of the same type.
  const cv::Mat image = cv::imread(str(from), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(image.empty()) << str(from);
  cv::Mat big;
  // The target size is given outright, so the two zero scale factors are derived from it: 320x240
  // times 3 is 960x720. Nearest neighbour matters for labels and strokes, since blending would
  // create values that belong to no class.
  cv::resize(image, big, image.size() * factor, 0, 0, interpolation);
  ASSERT_TRUE(cv::imwrite(str(to), big)) << str(to);
}

// A picture that cannot be read has size 0x0, so a missing file fails the size comparison.
cv::Size sizeOf(const QString& picture) { return cv::imread(str(picture)).size(); }

// A photograph three times the grammar's scale, parsed with --height at that scale, recovers the
// façade: parse, optimum, replay and batch all write their pictures and labels at the
// photograph's size, and the summaries record both sizes.
TEST_F(ParseCli, HeightParsesAResizedCopyAndWritesEveryResultAtTheImageSize) {
  synth("f", 6, "320x240");
  // cv::imwrite does not create folders. Folder b later serves as the batch input, which is why
  // truth.png is written outside it.
  ASSERT_TRUE(QDir(path("b")).mkpath("."));
  enlarge(path("f.png"), path("b/big.png"), 3, cv::INTER_LINEAR);
  enlarge(path("f_examples.png"), path("b/big_examples.png"), 3, cv::INTER_NEAREST);
  enlarge(path("f_truth_labels.png"), path("truth.png"), 3, cv::INTER_NEAREST);
  const QStringList big{"--image", path("b/big.png"), "--examples", path("b/big_examples.png")};
  // Shared by parse and optimum, so that their results can be compared exactly further down.
  const QStringList gmm = QStringList{"--reward", "gmm", "--seed", "1"} + big;

  // 240 / 720 is one third, so the 960x720 photograph is parsed at 320x240, the size at which the
  // façade was made.
  const auto run = runCli(QStringList{"parse", "--height", "240", "--out", path("h/p")} + gmm);
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.out.find("Warning:"), std::string::npos) << run.out;  // 240: half of 480
  // The scaled copy is the one picture here expected at parsing size; those in the loop below are
  // back at 960x720.
  EXPECT_EQ(sizeOf(path("h/p_scaled.png")), cv::Size(320, 240));
  for (const char* suffix : {"_labels.png",
                             "_best.png",
                             "_segmentation.png",
                             "_classification.png",
                             "_probas_window.png",
                             "_example.png"}) {
    EXPECT_EQ(sizeOf(path("h/p") + suffix), cv::Size(960, 720)) << suffix;
  }
  // agreement() returns -1 for differing sizes, so this also proves that the labels were brought
  // back to the photograph's size.
  EXPECT_GE(agreement(str(path("h/p_labels.png")), str(path("truth.png"))), 0.95);
  const QJsonObject summary = readSummary(path("h/p"));
  EXPECT_EQ(summary["inputs"].toObject()["height"].toInt(), 240);
  const QJsonObject scale = summary["scale"].toObject();
  EXPECT_EQ(scale["original_width"].toInt(), 960);
  EXPECT_EQ(scale["original_height"].toInt(), 720);
  EXPECT_EQ(scale["parsed_width"].toInt(), 320);
  EXPECT_EQ(scale["parsed_height"].toInt(), 240);
  EXPECT_DOUBLE_EQ(scale["scale_y"].toDouble(), 1.0 / 3);

  // The replay file records the height: the same labels at the photograph's size.
  const auto replay = runCli({"replay", path("h/p_sequence.txt"), "--out", path("r")});
  ASSERT_EQ(replay.status, 0) << replay.err;
  EXPECT_EQ(agreement(str(path("r_labels.png")), str(path("h/p_labels.png"))), 1.0);

  const auto optimum =
      runCli(QStringList{"optimum", "--height", "240", "--out", path("o/x")} + gmm);
  ASSERT_EQ(optimum.status, 0) << optimum.err;
  // Exact equality can be asked for because parse, left on its default search, takes the optimum
  // for this grammar too.
  EXPECT_EQ(agreement(str(path("o/x_labels.png")), str(path("h/p_labels.png"))), 1.0);
  EXPECT_EQ(sizeOf(path("o/x_best.png")), cv::Size(960, 720));
  QFile file(path("o/x_optimum.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject exact = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(exact["scale"].toObject()["parsed_width"].toInt(), 320);
  EXPECT_DOUBLE_EQ(exact["best_return"].toDouble(), summary["best_return"].toDouble());

  // Images and examples come from the same folder, and results are named after the image: big.png
  // leads to batch/big_labels.png and batch/big_summary.json.
  const auto batch = runCli({"batch",
                             "--images",
                             path("b"),
                             "--reward",
                             "gmm",
                             "--examples",
                             path("b"),
                             "--seed",
                             "1",
                             "--height",
                             "240",
                             "--jobs",
                             "1",
                             "--out",
                             path("batch")});
  ASSERT_EQ(batch.status, 0) << batch.err;
  EXPECT_EQ(agreement(str(path("batch/big_labels.png")), str(path("h/p_labels.png"))), 1.0);
  EXPECT_EQ(readSummary(path("batch/big"))["inputs"].toObject()["height"].toInt(), 240);

  // Far from the grammar's height, parse and optimum say which height to parse at.
  for (const char* command : {"parse", "optimum"}) {
    // The warning goes to standard output and the run still succeeds, so a height far from the
    // grammar's is advice and not an error.
    const auto low = runCli(QStringList{command, "--height", "100", "--out", path("low/p")} + gmm);
    ASSERT_EQ(low.status, 0) << low.err;
    EXPECT_THAT(low.out,
                testing::HasSubstr("Warning: the image is parsed 100 pixels high, far from the "
                                   "480 the grammar grammars/four_color.xml is written for: "
                                   "parse it resized with --height 480"))
        << command;
  }
  // The value -3 starts with a dash yet has to be taken as the value of --height, not as an
  // option, for this message to appear.
  const auto wrong = runCli(QStringList{"optimum", "--height", "-3", "--out", path("w/p")} + gmm);
  EXPECT_EQ(wrong.status, 1);
  EXPECT_THAT(wrong.err, testing::HasSubstr("--height -3 is not a positive number of pixels"));
}

// One row of the table at the end. The name becomes part of the test's name, so it must be unique
// and made of letters, digits or underscores.
struct BadInput {
  const char* name;
  QStringList args;  // appended to the valid base arguments, or replacing --image
  int status;
  const char* message;  // expected in the one line on standard error
};

// googletest finds this by argument-dependent lookup, so it must stay in BadInput's namespace;
// otherwise parameters are printed as raw bytes. An empty argument shows as '', which keeps the
// MissingOut case readable as --out ''.
void PrintTo(const BadInput& c, std::ostream* os) {
  for (qsizetype i = 0; i < c.args.size(); ++i) {
    *os << (i ? " " : "") << (c.args[i].isEmpty() ? QString("''") : c.args[i]).toStdString();
  }
}

class ParseBadInput : public ParseCli, public ::testing::WithParamInterface<BadInput> {};

TEST_P(ParseBadInput, FailsWithOneClearLine) {
  // A complete valid façade is made for every case, so that the case's own arguments are the one
  // thing wrong with the command.
  synth("f", 1, "64x48");
  QFile garbage(path("garbage.png"));
  ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
  // The file exists but cannot be decoded, which separates this failure from that of a missing
  // image.
  garbage.write("not an image");
  garbage.close();
  QFile no_axiom(path("no_axiom.xml"));
  ASSERT_TRUE(no_axiom.open(QIODevice::WriteOnly));
  // Well-formed XML that defines a shape and its colour but no axiom, so the failure comes from
  // the grammar's content and not from its syntax.
  no_axiom.write("<Grammar><Shape name=\"wall\"><Color>@128 0 0</Color></Shape></Grammar>");
  // QFile buffers its writes; closing makes the text visible to the command before it runs.
  no_axiom.close();
  // The case's arguments are appended after these, so for a repeated option such as --episodes or
  // --out the later value has to win.
  QStringList args = {"parse", "--reward", "gmm", "--episodes", "3", "--out", path("o/p")};
  const BadInput& bad = GetParam();
  if (!bad.args.contains("--image")) args << "--image" << path("f.png");
  // A case that picks its own reward, model or examples gets no default examples, which might
  // otherwise hide the error it is after.
  if (!bad.args.contains("--model") && !bad.args.contains("--examples") &&
      !bad.args.contains("--reward")) {
    args << "--examples" << path("f_examples.png");
  }
  // The loop copies each argument because replace() edits in place and the parameter is const.
  // $DIR is a placeholder since the table is built before any fixture has a folder.
  for (QString a : bad.args) args << a.replace("$DIR", dir_.path());
  const auto r = runCli(args);
  EXPECT_EQ(r.status, bad.status) << r.err;
  EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
  // Exactly one newline: a second message or a usage text after the error would fail the case.
  EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
  EXPECT_FALSE(QFile::exists(path("o/p_best.png")));
}

// Status 1 goes with a rejected value or input, and 2 with the empty --out. Most messages quote
// the offending value. HeightOfPixelScores names a model that is never created, so the height must
// be refused before the model is looked for. StagesAgainstEpisodes relies on the base arguments:
// stages 1 + 1 = 2 against --episodes 3.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    ParseBadInput,
    ::testing::Values(
        BadInput{"MissingImage", {"--image", "$DIR/none.png"}, 1, "none.png"},
        BadInput{"UndecodableImage", {"--image", "$DIR/garbage.png"}, 1, "garbage.png"},
        BadInput{"MissingGrammar", {"--grammar", "$DIR/none.xml"}, 1, "none.xml"},
        BadInput{"GrammarWithoutAxiomRule", {"--grammar", "$DIR/no_axiom.xml"}, 1, "axiom"},
        BadInput{"MissingModel",
                 {"--reward", "gmm", "--model", "$DIR/none.txt"},
                 1,
                 "none.txt does not exist"},
        BadInput{"UnknownReward", {"--reward", "magic"}, 1, "magic"},
        BadInput{"UnknownAgent", {"--agent", "Wizard"}, 1, "Wizard"},
        BadInput{"UnknownPolicy", {"--policy", "lucky"}, 1, "lucky"},
        BadInput{"UnknownSearch", {"--search", "best"}, 1, "--search best"},
        BadInput{"NoStateBudget", {"--max-states", "0"}, 1, "--max-states 0"},
        BadInput{"OptimumOfAnInexactGrammar",
                 {"--search", "optimum", "--grammar", "grammars/facade_rich.xml"},
                 1,
                 "Set operator"},
        BadInput{"MalformedConstraint", {"--constraint", "window:1,2,3"}, 1, "window:1,2,3"},
        BadInput{"ConstraintOfUnknownClass", {"--constraint", "roof:1,2,3,4"}, 1, "roof"},
        BadInput{"MalformedCorners", {"--rectify", "1,2 3,4"}, 1, "1,2 3,4"},
        BadInput{"CollinearCorners", {"--rectify", "0,0 10,0 20,0 30,0"}, 1, "zero mean"},
        BadInput{"NoEpisodes", {"--episodes", "0"}, 1, "--episodes 0"},
        BadInput{"NoHeight", {"--height", "0"}, 1, "--height 0 is not a positive number of pixels"},
        BadInput{"HeightNotANumber", {"--height", "tall"}, 1, "--height tall"},
        BadInput{"HeightOfPixelScores",
                 {"--reward", "custom", "--model", "$DIR/scores", "--height", "100"},
                 1,
                 "do not fit the image resized to a height"},
        BadInput{"MissingOut", {"--out", ""}, 2, "--out"},
        BadInput{"ComboWithoutStages", {"--agent", "combo"}, 1, "stages"},
        BadInput{"MalformedStages", {"--agent", "combo", "--stages", "sarsa:x"}, 1, "sarsa:x"},
        BadInput{"StagesOfAPlainAgent", {"--stages", "2,1"}, 1, "takes no stages"},
        BadInput{"StagesAgainstEpisodes",
                 {"--agent", "CoarseFine", "--stages", "1,1"},
                 1,
                 "the stages run 2 episodes"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
