#include "cli/cmd_replay.h"

#include <QCommandLineParser>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "cli/cmd_derive.h"
#include "cli/commands.h"
#include "view/kernel2d.h"

namespace lintra::cli {

int runReplay(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Derives the parse a replay file describes and writes it as 'derive' does. The file holds, "
      "separated by white space, the image path, the grammar path and the rule indexes.");
  parser.addHelpOption();
  parser.addPositionalArgument("SEQFILE", "Replay file.");
  addOutputOptions(parser);
  if (!parser.parse(args)) {
    std::cerr << "lintra-cli replay: " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  if (parser.positionalArguments().size() != 1) {
    std::cerr << "lintra-cli replay: expected one replay file SEQFILE (see --help)\n";
    return kExitUsage;
  }
  DerivationOutput output;
  int status = kExitOk;
  if (!readOutputOptions(parser, "replay", output, status)) return status;

  Kernel2D kernel;
  try {
    // As Driver2D::replay, with the grammar kept in the kernel for the label image.
    const ReplayFile replay =
        Driver2D::readReplayFile(parser.positionalArguments().front().toStdString());
    std::string failure;
    if (!kernel.setGrammar(replay.grammar_path, &failure)) {
      throw std::runtime_error("grammar " + replay.grammar_path + " " + failure);
    }
    kernel.driver().derive(
        kernel.derivation(), replay.sequence, replay.image_path, kernel.grammar());
  } catch (const std::exception& error) {
    std::cerr << "lintra-cli replay: " << error.what() << "\n";
    return kExitFailure;
  }
  return writeDerivation(kernel, output, "replay");
}

}  // namespace lintra::cli
