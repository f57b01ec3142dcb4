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

// Runs one subcommand on its arguments. An exception it lets through ends as one line on standard
// error, "lintra-cli <name>: " and errorText() of it, and
// gives kExitFailure.
int runCommand(const Command& command, const QStringList& args);

// Entry of lintra-cli: dispatches argv to a subcommand.
int runCli(int argc, char** argv);

}  // namespace lintra::cli
