#pragma once

#include <QStringList>
#include <string>

namespace lintra::test {

struct CliResult {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the lintra-cli binary built with the tests  and waits for it.
CliResult runCli(const QStringList& args, int timeout_ms = 300000);

}  // namespace lintra::test
