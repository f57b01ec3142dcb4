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
