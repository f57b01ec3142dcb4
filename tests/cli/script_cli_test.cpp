// Grammar scripts that loop, wait for input, end the process, fail or keep a node: every command
// that derives stops them, fails with one line naming the cause, and never reports success.
#include <gtest/gtest.h>
#include <signal.h>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "run_cli.h"

namespace lintra {
namespace {

using test::runCli;

// The axiom is cut by a working expression, then the body by `code`: a script that fails cannot
// hide behind the result the first one left.
QByteArray grammarWith(const std::string& code) {
  return QByteArray(R"(<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Rule name="top"><Shape name="Axiom"/>
    <Split><Shape name="wall"/><Shape name="body"/><Shape name="wall"/>
      <NumericalParameter><Expression>result = 10</Expression><Unit>Absolute</Unit></NumericalParameter>
      <Axis>y</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="body"><Shape name="body"/>
    <Split><Shape name="window"/><Shape name="wall"/><Shape name="wall"/>
      <NumericalParameter><Expression>
)") + QByteArray::fromStdString(code) +
         R"(
      </Expression><Unit>Absolute</Unit></NumericalParameter>
      <Axis>x</Axis><Mode>first</Mode></Split></Rule>
</Grammar>
)";
}

enum class Command { kParse, kDerive, kReplay, kSynth, kOptimum, kBatch };

struct Probe {
  const char* name;
  Command command;
  const char* code;
  const char* timeout;   // --script-timeout, or null
  const char* expected;  // in standard error
};

void PrintTo(const Probe& p, std::ostream* os) { *os << p.name; }

// A scratch folder with an image (images/a.png) and the arguments of each command on it.
class ScriptFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    ASSERT_TRUE(QDir().mkpath(path("images")));
    const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(40, 90, 160));
    ASSERT_TRUE(cv::imwrite(path("images/a.png").toStdString(), image));
  }
  QString path(const QString& name) const { return dir_.filePath(name); }
  void write(const QString& name, const QByteArray& bytes) const {
    QFile f(path(name));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
  }
  QStringList arguments(Command command) const {
    const QString g = path("g.xml"), image = path("images/a.png"), out = path("out/p");
    // What parse and batch learn with.
    const QStringList learning{
        "--grammar", g, "--reward", "simple", "--search", "learn", "--episodes", "30"};
    switch (command) {
      case Command::kParse:
        return QStringList{"parse", "--image", image, "--seed", "1", "--out", out} + learning;
      case Command::kDerive:
        return {"derive", "--grammar", g, "--sequence", "0 1", "--image", image, "--out", out};
      case Command::kReplay:
        return {"replay", path("replay.txt"), "--out", out};
      case Command::kSynth:
        return {"synth", "--grammar", g, "--size", "64x48", "--seed", "1", "--out", out};
      case Command::kOptimum:
        return {"optimum", "--image", image, "--grammar", g, "--reward", "simple", "--out", out};
      case Command::kBatch:
        return QStringList{
                   "batch", "--images", path("images"), "--jobs", "1", "--out", path("out")} +
               learning;
    }
    return {};
  }
  QTemporaryDir dir_;
};

class ScriptProbe : public ScriptFiles, public ::testing::WithParamInterface<Probe> {};

TEST_P(ScriptProbe, FailsWithTheScriptsMessage) {
  const Probe& p = GetParam();
  write("g.xml", grammarWith(p.code));
  write("replay.txt", (path("images/a.png") + " " + path("g.xml") + " 0 1\n").toUtf8());
  QStringList args = arguments(p.command);
  if (p.timeout != nullptr) args << "--script-timeout" << p.timeout;
  QElapsedTimer clock;
  clock.start();
  const auto r = runCli(args, 120000);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_LT(clock.elapsed(), 60000);
  std::string told = r.err;
  if (p.command == Command::kBatch) {
    // Each image's failure is in its row of the summary.
    QFile csv(path("out/batch.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << r.err;
    told += csv.readAll().toStdString();
  }
  EXPECT_NE(told.find(p.expected), std::string::npos) << told;
}

constexpr const char* kLoop = "while True:\n    pass\nresult = 10";
constexpr const char* kLimit = "longer than the limit of 0.3 s";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ScriptProbe,
    ::testing::Values(
        Probe{"ParseLoopTimedOut", Command::kParse, kLoop, "0.3", kLimit},
        Probe{"DeriveLoopTimedOut", Command::kDerive, kLoop, "0.3", kLimit},
        Probe{"ReplayLoopTimedOut", Command::kReplay, kLoop, "0.3", kLimit},
        Probe{"SynthLoopTimedOut", Command::kSynth, kLoop, "0.3", kLimit},
        Probe{"OptimumLoopTimedOut", Command::kOptimum, kLoop, "0.3", kLimit},
        Probe{"BatchLoopTimedOut", Command::kBatch, kLoop, "0.3", kLimit},
        // An exception handler in the loop does not keep it alive.
        Probe{"ParseLoopCatchingExceptions",
              Command::kParse,
              "while True:\n    try:\n        x = 1\n    except Exception:\n        pass",
              "0.3",
              kLimit},
        Probe{"BadTimeout", Command::kParse, "result = 10", "-1", "--script-timeout -1"},
        Probe{"NanTimeout", Command::kDerive, "result = 10", "nan", "--script-timeout nan"},
        // Standard input is at its end for scripts, whatever the program's is.
        Probe{"Input", Command::kParse, "result = float(input())", nullptr, "EOFError"},
        Probe{"OsExit",
              Command::kParse,
              "import os\nos._exit(0)\nresult = 10",
              nullptr,
              "os._exit is not available"},
        Probe{"SysExit", Command::kDerive, "import sys\nsys.exit(0)", nullptr, "SystemExit"},
        // The first split's result = 10 must not be taken for this one's.
        Probe{"FailsBeforeResult", Command::kParse, "x = 1 / 0", nullptr, "ZeroDivisionError"},
        Probe{"NoResult", Command::kDerive, "x = 5", nullptr, "'result' is not defined"},
        // A node kept from an earlier episode is refused, not read from a freed tree.
        Probe{"KeptNode",
              Command::kParse,
              "kept = globals().get('kept') or lhsNode\nresult = 5 + kept.depth",
              nullptr,
              "earlier rule application"},
        Probe{"SyntaxErrorAtLoad",
              Command::kDerive,
              "result = = 1",
              nullptr,
              "Python code that does not compile at line 10"},
        // Code that raises whatever shape is bound fails the load, naming file, line and error.
        Probe{"ImportFailsAtLoad",
              Command::kParse,
              "import no_such_module_of_lintra\nresult = 10",
              nullptr,
              "g.xml has a problem: Python code at line 10 fails as the grammar loads: "
              "ModuleNotFoundError: No module named 'no_such_module_of_lintra'"},
        Probe{"RaiseAtLoad",
              Command::kSynth,
              "raise RuntimeError('not for this grammar')",
              nullptr,
              "RuntimeError: not for this grammar"}),
    [](const auto& info) { return std::string(info.param.name); });

// A script that fails only while the grammar loads (no shape bound yet) refuses the grammar; with
// --lenient the parse goes on and succeeds, the problem on standard output.
TEST_F(ScriptFiles, ALenientParseGoesOnPastAScriptThatFailsOnlyAtLoad) {
  write("g.xml",
        grammarWith("if lhs is None:\n    raise RuntimeError('no shape yet')\nresult = 10"));
  const QStringList args = arguments(Command::kParse);
  const auto strict = runCli(args);
  EXPECT_EQ(strict.status, 1) << strict.out;
  EXPECT_NE(strict.err.find("RuntimeError: no shape yet"), std::string::npos) << strict.err;
  EXPECT_FALSE(QFile::exists(path("out/p_summary.json")));
  const auto lenient = runCli(QStringList(args) << "--lenient");
  EXPECT_EQ(lenient.status, 0) << lenient.err;
  EXPECT_NE(lenient.out.find("RuntimeError: no shape yet"), std::string::npos) << lenient.out;
  EXPECT_TRUE(QFile::exists(path("out/p_labels.png")));
}

// Ctrl-C while a script loops stops it at once, and the run writes its best parse so far.
TEST(ScriptInterrupt, CtrlCInALoopingScriptStopsTheRunWithItsBest) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const cv::Mat image(30, 40, CV_8UC3, cv::Scalar(40, 90, 160));
  ASSERT_TRUE(cv::imwrite(dir.filePath("a.png").toStdString(), image));
  QFile grammar(dir.filePath("g.xml"));
  ASSERT_TRUE(grammar.open(QIODevice::WriteOnly));
  // Loops from its 40th run on: at load it runs once, then twice an episode.
  grammar.write(grammarWith(
      "calls = globals().get('calls', 0) + 1\nwhile calls > 40:\n    pass\nresult = 10"));
  grammar.close();
  QProcess p;
  p.start(QStringLiteral(LINTRA_CLI_PATH),
          {"parse",
           "--image",
           dir.filePath("a.png"),
           "--grammar",
           dir.filePath("g.xml"),
           "--reward",
           "simple",
           "--search",
           "learn",
           "--episodes",
           "100000",
           "--seed",
           "1",
           "--out",
           dir.filePath("p")});
  ASSERT_TRUE(p.waitForStarted());
  // The first best parse is drawn in the first episode; the loop starts some twenty later.
  QElapsedTimer clock;
  clock.start();
  while (!QFile::exists(dir.filePath("p_best.png")) && clock.elapsed() < 60000) {
    QThread::msleep(50);
  }
  QThread::msleep(1000);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGINT);
  ASSERT_TRUE(p.waitForFinished(15000)) << "still running after Ctrl-C";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  const std::string out = p.readAllStandardOutput().toStdString();
  EXPECT_NE(out.find("interrupted"), std::string::npos) << out;
  QFile summary(dir.filePath("p_summary.json"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly)) << p.readAllStandardError().toStdString();
  const QJsonObject s = QJsonDocument::fromJson(summary.readAll()).object();
  EXPECT_EQ(s.value("status").toString(), "stopped");
  EXPECT_GE(s.value("episodes_run").toInt(), 1);
  EXPECT_TRUE(QFile::exists(dir.filePath("p_best.png")));
  EXPECT_TRUE(QFile::exists(dir.filePath("p_labels.png")));
}

// A stop request while the grammar loads (a batch's time limit comes at any moment) stops the
// script there, and the run still leaves a summary that says it stopped.
TEST_F(ScriptFiles, AStopDuringTheSetUpLeavesASummaryThatSaysStopped) {
  const std::string marker = path("looping").toStdString();
  write("g.xml",
        grammarWith("open(r'" + marker + "', 'w').close()\nwhile True:\n    pass\nresult = 10"));
  QProcess p;
  p.start(QStringLiteral(LINTRA_CLI_PATH),
          {"parse",
           "--image",
           path("images/a.png"),
           "--grammar",
           path("g.xml"),
           "--reward",
           "simple",
           "--script-timeout",
           "300",
           "--seed",
           "1",
           "--out",
           path("p")});
  ASSERT_TRUE(p.waitForStarted());
  QElapsedTimer clock;
  clock.start();
  while (!QFile::exists(path("looping")) && clock.elapsed() < 60000) QThread::msleep(50);
  ASSERT_EQ(p.state(), QProcess::Running) << p.readAllStandardError().toStdString();
  ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
  ASSERT_TRUE(p.waitForFinished(15000)) << "still running after SIGTERM";
  EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(p.exitCode(), 1);
  const std::string err = p.readAllStandardError().toStdString();
  EXPECT_NE(err.find("stopped by SIGTERM while setting up the run"), std::string::npos) << err;
  QFile summary(path("p_summary.json"));
  ASSERT_TRUE(summary.open(QIODevice::ReadOnly)) << err;
  const QJsonObject s = QJsonDocument::fromJson(summary.readAll()).object();
  EXPECT_EQ(s.value("status").toString(), "stopped");
  EXPECT_EQ(s.value("episodes_run").toInt(), 0);
}

}  // namespace
}  // namespace lintra
