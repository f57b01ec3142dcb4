#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <string>

#include "run_cli.h"

namespace lintra::test {
namespace {

TEST(LintraCli, HelpAndVersion) {
  CliResult help = runCli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: lintra-cli COMMAND"), std::string::npos);

  CliResult version = runCli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("lintra-cli ", 0), 0u);

  CliResult none = runCli({});
  EXPECT_EQ(none.status, 2);
  EXPECT_NE(none.err.find("Usage: lintra-cli COMMAND"), std::string::npos);
}

TEST(LintraCli, UnknownCommandIsAUsageError) {
  CliResult r = runCli({"no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown command 'no-such-command'"), std::string::npos);
}

struct Subcommand {
  const char* name;
  const char* option;  // one option its help must list
};

// Every subcommand shares the option handling: its own usage line, its options listed, and one
// line naming the command for an unknown option, a stray argument or nothing at all.
TEST(LintraCli, EverySubcommandHasHelpAndUsageErrors) {
  const Subcommand commands[] = {
      {"grammar", "FILE"},
      {"derive", "--canvas <WxH>"},
      {"replay", "--alpha <A>"},
      {"scores", "--model <F>"},
      {"train-gmm", "--stride <S>"},
      {"train-forest", "--trees <N>"},
      {"parse", "--constraint"},
      {"rectify", "--corners"},
      {"synth", "--size <WxH>"},
      {"evaluate", "--pred"},
      {"batch", "--shard <I/N>"},
      {"optimum", "--max-states"},
      {"measure", "--out <F>"},
      {"export", "--width-m <W>"},
  };
  for (const Subcommand& c : commands) {
    const QString name = c.name;
    const std::string prefix = "lintra-cli " + std::string(c.name) + ": ";
    const CliResult help = runCli({name, "--help"});
    EXPECT_EQ(help.status, 0) << c.name;
    EXPECT_EQ(help.out.rfind("Usage: lintra-cli " + std::string(c.name) + " [options]", 0), 0u)
        << help.out;
    EXPECT_NE(help.out.find(c.option), std::string::npos) << help.out;
    EXPECT_EQ(help.out.find("--help-all"), std::string::npos) << help.out;
    for (const QStringList& wrong :
         {QStringList{name, "--no-such-option"}, QStringList{name}, QStringList{name, "a", "b"}}) {
      const CliResult r = runCli(wrong);
      EXPECT_EQ(r.status, 2) << wrong.join(' ').toStdString() << ": " << r.err;
      EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << r.err;
      EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
  }
}

struct ExitCase {
  QStringList args;
  int status;           // 0 done, 1 bad value, bad input or failed run, 2 options unreadable
  const char* message;  // a part of the one line on standard error; empty for status 0
};

// One rule for every command: 2 only when the options cannot be read (unknown, missing,
// exclusive), 1 for a value or a file that is wrong, 0 when the work is done.
TEST(LintraCli, EveryCommandFollowsOneExitRule) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString out = dir.filePath("o");
  const QString grammar = "grammars/four_color.xml";
  const ExitCase cases[] = {
      {{"grammar", grammar}, 0, ""},
      {{"grammar", "/no/g.xml"}, 1, "/no/g.xml"},
      {{"derive", "--grammar", grammar, "--sequence", "0", "--canvas", "0x5", "--out", out},
       1,
       "--canvas 0x5"},
      {{"derive", "--grammar", grammar, "--sequence", "x", "--canvas", "9x9", "--out", out},
       1,
       "'x'"},
      {{"derive", "--grammar", grammar, "--sequence", "0", "--alpha", "2", "--out", out},
       2,
       "exactly one of --image"},
      {{"replay", "/no/seq.txt", "--out", out}, 1, "/no/seq.txt"},
      {{"scores", "--image", "x.png", "--reward", "magic", "--out", out}, 1, "--reward magic"},
      {{"scores", "--image", "x.png", "--out", out}, 2, "--reward"},
      {{"train-gmm", "--images", "a", "--labels", "b", "--out", out, "--stride", "x"}, 1, "x"},
      {{"train-forest", "--images", "a", "--labels", "b", "--out", out, "--trees", "0"}, 1, ""},
      {{"parse", "--image", "x.png", "--reward", "hue", "--episodes", "x", "--out", out},
       1,
       "--episodes x"},
      {{"parse", "--image", "x.png", "--reward", "hue", "--out", out}, 1, "x.png"},
      {{"parse",
        "--image",
        "x.png",
        "--reward",
        "gmm",
        "--model",
        "m",
        "--examples",
        "e",
        "--out",
        out},
       2,
       "at most one of --model and --examples"},
      {{"rectify", "x.png", "--corners", "1,2", "--out", out}, 1, "--corners"},
      {{"synth", "--size", "0x0", "--out", out}, 1, "--size 0x0"},
      {{"synth", "--size", "64x48", "--out", out}, 0, ""},
      {{"evaluate", "--truth", "/no/t.png", "--pred", "/no/p.png"}, 1, "/no/t.png"},
      {{"evaluate", "--truth", "/no/t.png"}, 2, "--pred"},
      {{"batch", "--images", dir.path(), "--reward", "hue", "--jobs", "0", "--out", out},
       1,
       "--jobs 0"},
      {{"batch", "--images", dir.path(), "--reward", "hue", "--timeout", "x", "--out", out},
       1,
       "--timeout x"},
      {{"batch", "--images", "/no/dir", "--reward", "hue", "--out", out}, 1, "/no/dir"},
      {{"batch",
        "--images",
        dir.path(),
        "--reward",
        "gmm",
        "--model",
        "m",
        "--examples",
        "e",
        "--out",
        out},
       2,
       "at most one of --model and --examples"},
      {{"optimum", "--image", "x.png", "--reward", "hue", "--max-states", "x", "--out", out},
       1,
       "--max-states x"},
      {{"optimum", "--image", "x.png", "--out", out}, 2, "--reward"},
  };
  for (const ExitCase& c : cases) {
    const std::string line = c.args.join(' ').toStdString();
    const CliResult r = runCli(c.args, 120000);
    EXPECT_EQ(r.status, c.status) << line << ": " << r.err;
    if (c.status == 0) continue;
    const std::string prefix = "lintra-cli " + c.args.front().toStdString() + ": ";
    EXPECT_EQ(r.err.rfind(prefix, 0), 0u) << line << ": " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << line << ": " << r.err;
  }
  // Every command is in the table with each of its failing statuses.
  for (const char* name : {"grammar",
                           "derive",
                           "replay",
                           "scores",
                           "train-gmm",
                           "train-forest",
                           "parse",
                           "rectify",
                           "synth",
                           "evaluate",
                           "batch",
                           "optimum"}) {
    const bool listed = std::any_of(std::begin(cases), std::end(cases), [&](const ExitCase& c) {
      return c.args.front() == name && c.status == 1;
    });
    EXPECT_TRUE(listed) << name;
  }
}

TEST(LintraCli, RectifyNamesTheBadCorner) {
  const CliResult r = runCli({"rectify", "x.png", "--corners", "1,2 3,4 5,x 7,8", "--out", "o"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("--corners \"1,2 3,4 5,x 7,8\": point 3 \"5,x\""), std::string::npos)
      << r.err;
}

// Started from another folder, an installed lintra-cli finds the default grammar in
// <prefix>/share/lintra beside its bin/; here the build folder of the program stands for the
// prefix.
TEST(LintraCli, DefaultGrammarIsFoundInTheInstalledData) {
  QTemporaryDir elsewhere;
  ASSERT_TRUE(elsewhere.isValid());
  const QString data = QFileInfo(QStringLiteral(LINTRA_CLI_PATH)).absolutePath() + "/../share";
  ASSERT_FALSE(QFileInfo::exists(data)) << "left over from an earlier run: " << data.toStdString();
  const QString grammars = data + "/lintra/grammars";
  const QStringList synth = {"synth", "--size", "64x48", "--out", elsewhere.filePath("f")};

  const CliResult missing = runCli(synth, 60000, elsewhere.path());
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("grammars/four_color.xml cannot be opened"), std::string::npos)
      << missing.err;

  ASSERT_TRUE(QDir().mkpath(grammars));
  ASSERT_TRUE(QFile::copy("grammars/four_color.xml", grammars + "/four_color.xml"));
  const CliResult found = runCli(synth, 60000, elsewhere.path());
  QDir(data).removeRecursively();
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(QFileInfo::exists(elsewhere.filePath("f_truth_labels.png")));
}

}  // namespace
}  // namespace lintra::test
