#pragma once

#include <QStringList>
#include <functional>
#include <string>
#include <vector>

namespace lintra::cli {

// One subcommand of lintra-cli. `run` receives the subcommand's own arguments, with the
// program name and the subcommand name as the first element ("lintra-cli grammar").
struct Command {
  std::string name;
  std::string summary;
  std::function<int(const QStringList& args)> run;
};

// Every subcommand, in the order --help lists them.
const std::vector<Command>& commands();

// Entry of lintra-cli: dispatches argv to a subcommand.
int runCli(int argc, char** argv);

}  // namespace lintra::cli
