#pragma once

#include <QStringList>
#include <functional>
#include <string>

class QProcess;

namespace lintra::test {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the lintra-cli binary built with the tests and waits for it; from `working_dir` when one is
// given, else from the tests' own working directory.
CliResult runCli(const QStringList& args, int timeout_ms = 300000, const QString& working_dir = {});

// As runCli, the process set up by `prepare` before it starts (its environment, a child process
// modifier).
CliResult runCliPrepared(const std::function<void(QProcess&)>& prepare,
                         const QStringList& args,
                         int timeout_ms = 300000);

}  // namespace lintra::test
