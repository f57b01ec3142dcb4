// Stopping, bounding and resuming runs through lintra-cli: a stop request keeps the best so far
// and is no success, a batch passes it on to its workers, and a resumed batch redoes exactly
// the images that are not parsed as it asks now.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "run_cli.h"
#include "support/literal_grammar.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;
using testing::HasSubstr;

std::string str(const QString& s) { return s.toStdString(); }

std::string statusOf(const QString& summary) {
  QFile file(summary);
  if (!file.open(QIODevice::ReadOnly)) return "missing";
  return str(QJsonDocument::fromJson(file.readAll()).object().value("status").toString());
}

std::vector<std::string> lines(const QString& path) {
  std::ifstream in(str(path));
  std::vector<std::string> all;
  for (std::string line; std::getline(in, line);) all.push_back(line);
  return all;
}

// Polls `done` every 100 ms for up to `seconds`.
bool waitFor(const std::function<bool()>& done, int seconds) {
  QElapsedTimer clock;
  clock.start();
  while (!done()) {
    if (clock.elapsed() > seconds * 1000) return false;
    QThread::msleep(100);
  }
  return true;
}

// Processes whose command line names `text` (the workers of a batch writing under a folder).
int processesNaming(const std::string& text) {
  int count = 0;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream in(entry.path() / "cmdline", std::ios::binary);
    std::string cmdline((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (cmdline.find(text) != std::string::npos) ++count;
  }
  return count;
}

class RunControl : public ::testing::Test {
 public:
  QString path(const QString& name) const { return dir_.filePath(name); }

 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir().mkpath(path("img")));
  }
  void synth(const QString& name, int seed) {
    const auto r = runCli(
        {"synth", "--size", "160x120", "--seed", QString::number(seed), "--out", path(name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // lintra-cli started and left running; with `no_disk`, no byte can be written (a full disk).
  std::unique_ptr<QProcess> start(const QStringList& args, bool no_disk = false) const {
    auto p = std::make_unique<QProcess>();
    if (no_disk) {
      p->setChildProcessModifier([] {
        ::signal(SIGXFSZ, SIG_IGN);
        struct rlimit none {};
        ::setrlimit(RLIMIT_FSIZE, &none);
      });
    }
    p->start(QStringLiteral(LINTRA_CLI_PATH), args);
    EXPECT_TRUE(p->waitForStarted());
    return p;
  }
  // A learning batch over img/ long enough to be stopped, or bounded by `extra` options.
  QStringList learningBatch(const QStringList& extra = {}) const {
    return QStringList{"batch",
                       "--images",
                       path("img"),
                       "--reward",
                       "gmm",
                       "--examples",
                       path("img"),
                       "--search",
                       "learn",
                       "--seed",
                       "1",
                       "--out",
                       path("out")} +
           extra;
  }
  QTemporaryDir dir_;
};

struct StopCase {
  const char* name;
  int signal_number;
  const char* said;  // how the message names it
  int threads = 0;   // parse --threads, 0 for its default
};

class ParseStop : public RunControl, public ::testing::WithParamInterface<StopCase> {};

// Whatever asks a parse to stop, it writes its best so far, records that it stopped and does
// not exit 0.
TEST_P(ParseStop, KeepsTheBestSoFarAndFails) {
  synth("img/f", 3);
  QStringList threads;
  if (GetParam().threads > 0) {
    // Learners run side by side only on rules that leave the interpreter alone.
    std::ofstream(str(path("literal.xml"))) << test::kLiteralGrammar;
    threads = {"--threads", QString::number(GetParam().threads), "--grammar", path("literal.xml")};
  }
  auto p = start(QStringList{"parse",
                             "--image",
                             path("img/f.png"),
                             "--reward",
                             "gmm",
                             "--examples",
                             path("img/f_examples.png"),
                             "--search",
                             "learn",
                             "--episodes",
                             "10000000",
                             "--seed",
                             "2",
                             "--out",
                             path("o/p")} +
                 threads);
  ASSERT_TRUE(waitFor([&] { return QFile::exists(path("o/p_best.png")); }, 120));
  ::kill(static_cast<pid_t>(p->processId()), GetParam().signal_number);
  ASSERT_TRUE(p->waitForFinished(60000));
  EXPECT_EQ(p->exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p->exitCode(), 1);
  const std::string err = p->readAllStandardError().toStdString();
  EXPECT_THAT(err, HasSubstr(std::string("lintra-cli parse: stopped by ") + GetParam().said));
  EXPECT_THAT(err, HasSubstr("the best parse so far is written"));
  EXPECT_EQ(statusOf(path("o/p_summary.json")), "stopped");
  for (const char* suffix : {"_labels.png", "_sequence.txt", "_returns.csv"}) {
    EXPECT_TRUE(QFile::exists(path("o/p") + suffix)) << suffix;
  }
  // Every learner saw the one request; the summary names the winner among them.
  QFile file(path("o/p_summary.json"));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const QJsonObject summary = QJsonDocument::fromJson(file.readAll()).object();
  EXPECT_EQ(str(summary.value("stop_reason").toString()), "stop request");
  const QJsonObject learners = summary.value("learners").toObject();
  if (GetParam().threads > 0) {
    EXPECT_EQ(learners.value("ran").toInt(), GetParam().threads);
  }
  const QJsonArray each = learners.value("each").toArray();
  EXPECT_EQ(each.size(), learners.value("ran").toInt());
  for (const QJsonValue& learner : each) {
    EXPECT_EQ(str(learner.toObject().value("stop_reason").toString()), "stop request");
  }
  const int winner = learners.value("winner").toInt();
  ASSERT_LT(winner, each.size());
  EXPECT_EQ(each[winner].toObject().value("best_return").toDouble(),
            summary.value("best_return").toDouble());
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         ParseStop,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, "SIGINT"},
                                           StopCase{"Terminate", SIGTERM, "SIGTERM"},
                                           StopCase{"HangUp", SIGHUP, "SIGHUP"},
                                           StopCase{"InterruptFourLearners", SIGINT, "SIGINT", 4},
                                           StopCase{"InterruptOneLearner", SIGINT, "SIGINT", 1}),
                         [](const auto& info) { return std::string(info.param.name); });

class BatchStop : public RunControl, public ::testing::WithParamInterface<StopCase> {};

// A batch stopped by a signal, even one it cannot catch, leaves no worker behind and its images
// not done: the next run parses them again.
TEST_P(BatchStop, StopsItsWorkersAndTheImagesAreParsedAgain) {
  synth("img/f1", 1);
  synth("img/f2", 2);
  auto batch = start(learningBatch({"--episodes", "10000000", "--jobs", "2"}));
  ASSERT_TRUE(waitFor(
      [&] {
        return QFile::exists(path("out/f1_best.png")) && QFile::exists(path("out/f2_best.png"));
      },
      120));
  ::kill(static_cast<pid_t>(batch->processId()), GetParam().signal_number);
  ASSERT_TRUE(batch->waitForFinished(60000));
  const std::string out_dir = str(path("out"));
  ASSERT_TRUE(waitFor([&] { return processesNaming(out_dir) == 0; }, 60)) << "workers left";
  for (const char* image : {"f1", "f2"}) {
    EXPECT_EQ(statusOf(path("out/") + image + "_summary.json"), "stopped") << image;
  }
  if (GetParam().signal_number != SIGKILL) {
    EXPECT_EQ(batch->exitCode(), 1);
    const std::vector<std::string> table = lines(path("out/batch.csv"));
    ASSERT_EQ(table.size(), 3u);
    for (int i : {1, 2}) {
      EXPECT_THAT(table[i], HasSubstr(",stopped,"));
      EXPECT_THAT(table[i], HasSubstr(std::string("stopped by ") + GetParam().said));
    }
  } else {
    EXPECT_TRUE(QFile::exists(path("out/batch.csv")));  // written before the first parse
  }
  const auto resumed = runCli(learningBatch({"--episodes", "20", "--jobs", "2"}));
  EXPECT_EQ(resumed.status, 0) << resumed.err;
  const std::vector<std::string> table = lines(path("out/batch.csv"));
  ASSERT_EQ(table.size(), 3u);
  for (int i : {1, 2}) EXPECT_THAT(table[i], HasSubstr(",done,"));
  for (const auto& entry : fs::directory_iterator(out_dir)) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Signals,
                         BatchStop,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, "SIGINT"},
                                           StopCase{"Terminate", SIGTERM, "SIGTERM"},
                                           StopCase{"Kill", SIGKILL, ""}),
                         [](const auto& info) { return std::string(info.param.name); });

// A parse over its time limit is stopped, keeps its best and is not done; a resume that asks
// for other episodes parses again instead of taking the old files.
TEST_F(RunControl, BatchTimeLimitStopsAParseAndAResumeWithOtherInputsRedoesIt) {
  synth("img/f1", 1);
  const auto limited = runCli(learningBatch({"--episodes", "10000000", "--timeout", "5"}));
  EXPECT_EQ(limited.status, 1);
  EXPECT_THAT(limited.err, HasSubstr("1 of 1 images are not parsed to the end"));
  std::vector<std::string> table = lines(path("out/batch.csv"));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_THAT(table[1], HasSubstr("f1.png,timeout,"));
  EXPECT_THAT(table[1], HasSubstr("time limit of 5 s"));
  EXPECT_EQ(statusOf(path("out/f1_summary.json")), "stopped");

  const auto finished = runCli(learningBatch({"--episodes", "20"}));
  EXPECT_EQ(finished.status, 0) << finished.err;
  EXPECT_THAT(lines(path("out/batch.csv")).at(1), HasSubstr("f1.png,done,"));
  const auto same = runCli(learningBatch({"--episodes", "20"}));
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_THAT(lines(path("out/batch.csv")).at(1), HasSubstr("f1.png,skipped,"));
  const auto other = runCli(learningBatch({"--episodes", "21"}));
  EXPECT_EQ(other.status, 0) << other.err;
  EXPECT_THAT(other.out, HasSubstr("parsing f1 again: 20 episodes, not 21"));
  EXPECT_THAT(lines(path("out/batch.csv")).at(1), HasSubstr("f1.png,done,"));
}

// Two images of one stem keep their own files, and a batch writing into its image folder never
// takes its own pictures for images, however often it runs.
TEST_F(RunControl, BatchKeepsImagesApartAndSkipsItsOwnOutputs) {
  synth("img/a", 4);
  ASSERT_TRUE(cv::imwrite(str(path("img/a.jpg")), cv::imread(str(path("img/a.png")))));
  synth("img/b", 5);
  // What a writer killed mid-write left from an earlier batch.
  std::ofstream(str(path("img/a.png_labels.png.999999999-0.tmp"))) << "half";
  const QStringList args{
      "batch", "--images", path("img"), "--reward", "hue", "--seed", "1", "--out", path("img")};
  for (int run = 0; run < 2; ++run) {
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> table = lines(path("img/batch.csv"));
    ASSERT_EQ(table.size(), 4u) << "run " << run << ": " << r.out;
    EXPECT_THAT(table[1], HasSubstr("a.jpg," + std::string(run ? "skipped" : "done")));
    EXPECT_THAT(table[2], HasSubstr("a.png," + std::string(run ? "skipped" : "done")));
    EXPECT_THAT(table[3], HasSubstr("b.png," + std::string(run ? "skipped" : "done")));
  }
  for (const char* file : {"a.png_labels.png", "a.jpg_labels.png", "b_labels.png"}) {
    EXPECT_TRUE(QFile::exists(path("img/") + file)) << file;
  }
  // Nor does a batch into another folder take them for images.
  QStringList elsewhere = args;
  elsewhere.back() = path("out");
  const auto r = runCli(elsewhere);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(lines(path("out/batch.csv")).size(), 4u);
  EXPECT_FALSE(QFile::exists(path("img/a_labels.png")));
  EXPECT_FALSE(QFile::exists(path("img/a.png_labels.png.999999999-0.tmp")));
}

struct FullDiskCase {
  const char* name;
  std::function<QStringList(const RunControl&)> args;
  const char* file;  // the table that cannot be written
};

class FullDisk : public RunControl, public ::testing::WithParamInterface<FullDiskCase> {};

// On a full disk the tables are reported as not written, never left empty or half written.
TEST_P(FullDisk, TablesAreReportedAndNotLeftEmpty) {
  synth("img/f", 1);
  ASSERT_TRUE(QDir().mkpath(path("out")));
  auto p = start(GetParam().args(*this), /*no_disk=*/true);
  ASSERT_TRUE(p->waitForFinished(120000));
  EXPECT_EQ(p->exitCode(), 1);
  const std::string err = p->readAllStandardError().toStdString();
  EXPECT_THAT(err, HasSubstr(str(path(GetParam().file))));
  EXPECT_FALSE(QFile::exists(path(GetParam().file)));
  for (const auto& entry : fs::directory_iterator(str(path("out")))) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

INSTANTIATE_TEST_SUITE_P(Tables,
                         FullDisk,
                         ::testing::Values(FullDiskCase{"Evaluate",
                                                        [](const RunControl& t) {
                                                          return QStringList{
                                                              "evaluate",
                                                              "--truth",
                                                              t.path("img/f_truth_labels.png"),
                                                              "--pred",
                                                              t.path("img/f_truth_labels.png"),
                                                              "--out",
                                                              t.path("out/e")};
                                                        },
                                                        "out/e.csv"},
                                           FullDiskCase{"Batch",
                                                        [](const RunControl& t) {
                                                          return QStringList{"batch",
                                                                             "--images",
                                                                             t.path("img"),
                                                                             "--reward",
                                                                             "hue",
                                                                             "--out",
                                                                             t.path("out")};
                                                        },
                                                        "out/batch.csv"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
