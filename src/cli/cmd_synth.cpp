#include "cli/cmd_synth.h"

#include <QCommandLineParser>
#include <exception>
#include <iostream>
#include <tuple>

#include "app/kernel2d.h"
#include "app/synthetic_facade.h"
#include "cli/cli_common.h"

namespace lintra::cli {

int runSynth(const QStringList& args) {
  Subcommand cmd(
      "synth",
      "Derives a grammar with random choices and draws a photograph-like facade of it, with its "
      "truth: P.png, P_truth_labels.png, P_truth_sequence.txt (a replay file) and P_examples.png "
      "(a few painted strokes per class).");
  QCommandLineParser& parser = cmd.parser();
  addGrammarOption(parser);
  parser.addOption({"size", "Picture size in pixels (default 640x480).", "WxH", "640x480"});
  parser.addOption({"seed", "Seed of the random choices (default 1).", "S", "1"});
  addScriptTimeoutOption(parser);
  addOutOption(parser);
  if (const auto status = cmd.parse(args, /*allow_positionals=*/true)) return *status;
  if (!parser.positionalArguments().isEmpty() || !cmd.missing({"out"}).empty()) {
    return cmd.usage("expected --out P and no other argument (see --help)");
  }
  SyntheticFacadeOptions options;
  const auto size = parseSize(parser.value("size"));
  if (size) std::tie(options.width, options.height) = *size;
  std::string error;
  if (!size) {
    return cmd.fail("--size " + cmd.value("size") +
                    " is not a size WxH between 16x16 and 20000x20000 pixels");
  }
  if (!options.isValid(&error)) return cmd.fail("--" + error);
  const std::string grammar_path = cmd.value("grammar");
  const std::string prefix = cmd.value("out");
  Kernel2D kernel;
  try {
    options.seed = *seedOption(parser);
    scriptTimeoutOption(parser);
    loadGrammar(kernel, grammar_path);
    const SyntheticFacade facade = synthesizeFacade(kernel.grammar(), options);
    writeSyntheticFacade(kernel, facade, grammar_path, prefix);
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  std::cout << "Synthetic facade written to " << prefix << ".png\n";
  return kExitOk;
}

}  // namespace lintra::cli
