#pragma once

#include <QStringList>
#include <string>

namespace lintra::test {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the lintra-cli binary built with the tests and waits for it; from `working_dir` when one is
// given, else from the tests' own working directory.
CliResult runCli(const QStringList& args, int timeout_ms = 300000, const QString& working_dir = {});

}  // namespace lintra::test
