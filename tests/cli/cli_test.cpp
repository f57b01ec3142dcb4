#include <gtest/gtest.h>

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
}

TEST(LintraCli, UnknownCommandIsAUsageError) {
  CliResult r = runCli({"no-such-command"});
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("unknown command 'no-such-command'"), std::string::npos);
}

}  // namespace
}  // namespace lintra::test
