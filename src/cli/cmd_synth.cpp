#include "cli/cmd_synth.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <exception>
#include <iostream>

#include "app/synthetic_facade.h"
#include "cli/commands.h"
#include "view/kernel2d.h"

namespace lintra::cli {

int runSynth(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Derives a grammar with random choices and draws a photograph-like facade of it, with its "
      "truth: P.png, P_truth_labels.png, P_truth_sequence.txt (a replay file) and P_examples.png "
      "(a few painted strokes per class).");
  parser.addHelpOption();
  parser.addOption({"grammar",
                    "Grammar file (default grammars/four_color.xml).",
                    "G",
                    "grammars/four_color.xml"});
  parser.addOption({"size", "Picture size in pixels (default 640x480).", "WxH", "640x480"});
  parser.addOption({"seed", "Seed of the random choices (default 1).", "S", "1"});
  parser.addOption({"out", "Output prefix P (a missing folder is created).", "P"});
  if (!parser.parse(args)) {
    std::cerr << "lintra-cli synth: " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  if (!parser.positionalArguments().isEmpty() || parser.value("out").isEmpty()) {
    std::cerr << "lintra-cli synth: expected --out P and no other argument (see --help)\n";
    return kExitUsage;
  }
  SyntheticFacadeOptions options;
  const QRegularExpressionMatch size =
      QRegularExpression("^(\\d+)[xX](\\d+)$").match(parser.value("size").trimmed());
  bool seed_ok = false;
  options.seed = parser.value("seed").toUInt(&seed_ok);
  if (size.hasMatch()) {
    options.width = size.captured(1).toInt();
    options.height = size.captured(2).toInt();
  }
  std::string error;
  if (!size.hasMatch() || !options.isValid(&error)) {
    std::cerr << "lintra-cli synth: --size " << parser.value("size").toStdString()
              << " is not a size WxH between 16x16 and 20000x20000 pixels\n";
    return kExitFailure;
  }
  if (!seed_ok) {
    std::cerr << "lintra-cli synth: --seed " << parser.value("seed").toStdString()
              << " is not a non-negative integer\n";
    return kExitFailure;
  }
  const std::string grammar_path = parser.value("grammar").toStdString();
  const std::string prefix = parser.value("out").toStdString();
  Kernel2D kernel;
  std::string failure;
  if (!kernel.setGrammar(grammar_path, &failure)) {
    std::cerr << "lintra-cli synth: grammar " << grammar_path << " " << failure << "\n";
    return kExitFailure;
  }
  try {
    const SyntheticFacade facade = synthesizeFacade(kernel.grammar(), options);
    writeSyntheticFacade(kernel, facade, grammar_path, prefix);
  } catch (const std::exception& e) {
    std::cerr << "lintra-cli synth: " << e.what() << "\n";
    return kExitFailure;
  }
  std::cout << "Synthetic facade written to " << prefix << ".png\n";
  return kExitOk;
}

}  // namespace lintra::cli
