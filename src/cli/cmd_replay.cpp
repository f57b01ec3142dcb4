#include "cli/cmd_replay.h"

#include <QCommandLineParser>
#include <exception>
#include <iostream>
#include <stdexcept>

#include "app/kernel2d.h"
#include "cli/cli_common.h"
#include "cli/cmd_derive.h"

namespace lintra::cli {

int runReplay(const QStringList& args) {
  Subcommand cmd(
      "replay",
      "Derives the parse a replay file describes and writes it as 'derive' does. The file holds, "
      "separated by white space, the image path, the grammar path, 'height H' when the parse was "
      "made on the image resized to H rows (P.png and P_labels.png are then at the image's own "
      "size, the tree and leaves in pixels of the resized one) and the rule indexes.");
  QCommandLineParser& parser = cmd.parser();
  parser.addPositionalArgument("SEQFILE", "Replay file.");
  addScriptTimeoutOption(parser);
  addOutputOptions(parser);
  addLenientOption(parser);
  if (const auto status = cmd.parse(args, /*allow_positionals=*/true)) return *status;
  if (parser.positionalArguments().size() != 1) {
    return cmd.usage("expected one replay file SEQFILE (see --help)");
  }
  DerivationOutput output;
  if (const auto status = readOutputOptions(cmd, output)) return *status;

  Kernel2D kernel;
  try {
    scriptTimeoutOption(parser);
    // As Driver2D::replay, with the grammar kept in the kernel for the label image.
    const ReplayFile replay =
        Driver2D::readReplayFile(parser.positionalArguments().front().toStdString());
    loadGrammar(kernel, replay.grammar_path);
    kernel.setImage(replay.image_path, replay.height, Resample::kPicture);
    kernel.driver().derive(
        kernel.derivation(), replay.sequence, kernel.derivation(), kernel.grammar());
  } catch (const std::exception& error) {
    return cmd.fail(cmd.describe(error));
  }
  return writeDerivation(kernel, output, cmd);
}

}  // namespace lintra::cli
