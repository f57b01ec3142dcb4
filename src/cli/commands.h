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

// What only the program built with the network library provides. Loading libtorch costs about
// 0.7 s of processor time at every start and exit, so lintra-cli itself goes without it and hands
// the commands that need it to lintra-cli-cnn (handOverToNetworkProgram).
struct NetworkCommands {
  void (*registerRewardKinds)() = nullptr;
  int (*trainCnn)(const QStringList& args) = nullptr;
  int (*calibrateCnn)(const QStringList& args) = nullptr;
};

// The name of the program with the network, beside lintra-cli.
inline constexpr const char* kNetworkProgram = "lintra-cli-cnn";

// Whether a command line needs the network: train-cnn, calibrate-cnn, or a --reward cnn.
bool needsNetwork(const QStringList& args);

// Replaces this process by lintra-cli-cnn from the same folder, with the same arguments, when
// the command line needs the network and that program is there; returns otherwise (a build
// without the network then says how to enable it).
void handOverToNetworkProgram(int argc, char** argv);

// Entry of lintra-cli: dispatches argv to a subcommand. `network` is null in the program without
// the network library.
int runCli(int argc, char** argv, const NetworkCommands* network = nullptr);

// main() of both programs: runCli, with running out of memory in the set-up as one line.
int runMain(int argc, char** argv, const NetworkCommands* network);

}  // namespace lintra::cli
