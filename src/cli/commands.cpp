#include "cli/commands.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <new>

#include "cli/cli_common.h"
#include "cli/cmd_batch.h"
#include "cli/cmd_derive.h"
#include "cli/cmd_evaluate.h"
#include "cli/cmd_export.h"
#include "cli/cmd_grammar.h"
#include "cli/cmd_measure.h"
#include "cli/cmd_optimum.h"
#include "cli/cmd_parse.h"
#include "cli/cmd_rectify.h"
#include "cli/cmd_replay.h"
#include "cli/cmd_scores.h"
#include "cli/cmd_synth.h"
#include "cli/cmd_train_forest.h"
#include "cli/cmd_train_gmm.h"
#include "cli/exit_status.h"
#include "numeric/image_file.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace {

// Set once by runCli before any command runs.
const NetworkCommands* g_network = nullptr;

int runTrainCnn(const QStringList& args) {
  if (g_network != nullptr && g_network->trainCnn != nullptr) return g_network->trainCnn(args);
  std::cerr << "lintra-cli train-cnn: " << kCnnNotBuiltMessage << "\n";
  return kExitFailure;
}

int runCalibrateCnn(const QStringList& args) {
  if (g_network != nullptr && g_network->calibrateCnn != nullptr) {
    return g_network->calibrateCnn(args);
  }
  std::cerr << "lintra-cli calibrate-cnn: " << kCnnNotBuiltMessage << "\n";
  return kExitFailure;
}

}  // namespace

bool needsNetwork(const QStringList& args) {
  if (args.size() > 1 && (args.at(1) == "train-cnn" || args.at(1) == "calibrate-cnn")) return true;
  for (int i = 1; i < args.size(); ++i) {
    if (args.at(i) == "--reward=cnn") return true;
    if (args.at(i) == "--reward" && i + 1 < args.size() && args.at(i + 1) == "cnn") return true;
  }
  return false;
}

void handOverToNetworkProgram(int argc, char** argv) {
  QStringList args;
  for (int i = 0; i < argc; ++i) args << QString::fromLocal8Bit(argv[i]);
  if (!needsNetwork(args)) return;
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return;
  const std::string program = (self.parent_path() / kNetworkProgram).string();
  if (::access(program.c_str(), X_OK) != 0) return;
  ::execv(program.c_str(), argv);
  std::fprintf(stderr, "lintra-cli: cannot start %s (%s)\n", program.c_str(), std::strerror(errno));
}

const std::vector<Command>& commands() {
  static const std::vector<Command> kCommands = {
      {"grammar", "Load and expand a grammar; print its reports, rules and classes", runGrammar},
      {"derive", "Derive a grammar from rule indexes on an image or a canvas", runDerive},
      {"replay", "Derive the parse a replay file describes", runReplay},
      {"scores", "Per-pixel class scores of a reward, as pictures", runScores},
      {"train-gmm", "Learn a colour model from label images", runTrainGmm},
      {"train-forest", "Grow a randomized forest from label images", runTrainForest},
      {"train-cnn", "Train the convolutional network the cnn reward reads", runTrainCnn},
      {"calibrate-cnn",
       "Fit a network's class offsets for the best mean IoU on labelled photos",
       runCalibrateCnn},
      {"parse", "Parse an image by reinforcement learning and write the best parse", runParse},
      {"rectify", "Rectify a facade photograph from its four corners", runRectify},
      {"synth", "Draw a synthetic facade with its truth labels and painted examples", runSynth},
      {"evaluate", "Compare label images with the truth: confusion, accuracy, IoU", runEvaluate},
      {"batch", "Parse a folder of images with parallel workers, resumable", runBatch},
      {"optimum", "Compute the exact best parse of a deterministic grammar", runOptimum},
      {"measure", "Measure a parse's facade from its elements file", runMeasure},
      {"export", "Export a parse's elements as a 3D model or a LabelMe annotation", runExport},
  };
  return kCommands;
}

namespace {

void printUsage(std::ostream& out) {
  out << "Usage: lintra-cli COMMAND [OPTIONS]\n"
         "Segments facade photographs by parsing them with a shape grammar.\n\n"
         "Commands:\n";
  for (const Command& c : commands()) {
    out << "  " << c.name << std::string(c.name.size() < 14 ? 14 - c.name.size() : 1, ' ')
        << c.summary << "\n";
  }
  out << "\nOptions:\n"
         "  -h, --help     Show this help\n"
         "  -v, --version  Show the version\n\n"
         "Run 'lintra-cli COMMAND --help' for the options of one command.\n";
}

}  // namespace

int runCommand(const Command& command, const QStringList& args) {
  // Whatever a command lets through still ends as one line naming the command.
  try {
    return command.run(args);
  } catch (const std::exception& e) {
    std::cerr << "lintra-cli " << command.name << ": " << errorText(e, command.name) << "\n";
  } catch (...) {
    std::cerr << "lintra-cli " << command.name << ": internal error in " << command.name
              << " (an exception that is no std::exception)\n";
  }
  return kExitFailure;
}

int runCli(int argc, char** argv, const NetworkCommands* network) {
  g_network = network;
  if (network != nullptr && network->registerRewardKinds != nullptr) network->registerRewardKinds();
  QCoreApplication app(argc, argv);
  QCoreApplication::setApplicationName("lintra-cli");
  QCoreApplication::setApplicationVersion(LINTRA_VERSION);
  const QStringList args = QCoreApplication::arguments();
  if (args.size() < 2) {
    printUsage(std::cerr);
    return kExitUsage;
  }
  const QString& first = args.at(1);
  if (first == "-h" || first == "--help" || first == "help") {
    printUsage(std::cout);
    return kExitOk;
  }
  if (first == "-v" || first == "--version") {
    std::cout << "lintra-cli " << LINTRA_VERSION << "\n";
    return kExitOk;
  }
  for (const Command& c : commands()) {
    if (first.toStdString() == c.name) {
      QStringList sub = args.mid(1);
      sub[0] = "lintra-cli " + first;
      return runCommand(c, sub);
    }
  }
  std::cerr << "lintra-cli: unknown command '" << first.toStdString() << "'\n";
  printUsage(std::cerr);
  return kExitUsage;
}

int runMain(int argc, char** argv, const NetworkCommands* network) {
  // A command's own failures are caught by runCommand; this is for the set-up around it.
  try {
    return runCli(argc, argv, network);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "lintra-cli: %s\n", kOutOfMemoryMessage);
  }
  return kExitFailure;
}

}  // namespace lintra::cli
