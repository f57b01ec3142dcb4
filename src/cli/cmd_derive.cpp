#include "cli/cmd_derive.h"

#include <QRegularExpression>
#include <exception>
#include <iostream>
#include <vector>

#include "app/kernel2d.h"
#include "cli/cli_common.h"
#include "numeric/image_file.h"

namespace lintra::cli {

namespace {

// "i j k", also with commas; false with the offending token otherwise.
bool parseSequence(const QString& text, std::vector<int>& sequence, QString& bad) {
  for (const QString& token : text.split(QRegularExpression("[\\s,]+"), Qt::SkipEmptyParts)) {
    bool ok = false;
    const int index = token.toInt(&ok);
    if (!ok) {
      bad = token;
      return false;
    }
    sequence.push_back(index);
  }
  return true;
}

}  // namespace

void addOutputOptions(QCommandLineParser& parser) {
  parser.addOption({"out",
                    "Output prefix P: writes P.png, P_labels.png, P_tree.dot, P_tree.txt, "
                    "P_leaves.txt (a missing folder is created).",
                    "P"});
  parser.addOption(
      {"alpha", "Weight of the segmentation over the image in P.png (default 0.5).", "A", "0.5"});
  parser.addOption({"no-outlines", "Do not outline the leaf shapes in P.png."});
}

std::optional<int> readOutputOptions(const Subcommand& cmd, DerivationOutput& output) {
  if (!cmd.missing({"out"}).empty()) return cmd.usage("--out P is required (see --help)");
  output.prefix = cmd.value("out");
  bool ok = false;
  output.alpha = cmd.parser().value("alpha").toDouble(&ok);
  if (!ok || !(output.alpha >= 0.0 && output.alpha <= 1.0)) {  // NaN compares false
    return cmd.fail("--alpha " + cmd.value("alpha") + " is not a number between 0 and 1");
  }
  output.outlines = !cmd.isSet("no-outlines");
  return std::nullopt;
}

int writeDerivation(Kernel2D& kernel, const DerivationOutput& output, const Subcommand& cmd) {
  const std::string& p = output.prefix;
  try {
    makeOutputFolder(p);
    kernel.saveShape(p + ".png", output.alpha, output.outlines);
    kernel.saveLabelIndexes(p + "_labels.png");
    kernel.saveShape(p + "_tree.dot");
    kernel.saveShape(p + "_tree.txt");
    kernel.derivation().writeLeaves(p + "_leaves.txt");
  } catch (const std::exception& error) {
    return cmd.fail(cmd.describe(error));
  }
  return kExitOk;
}

int runDerive(const QStringList& args) {
  Subcommand cmd(
      "derive",
      "Derives a grammar from a sequence of rule indexes (indexes into the expanded rule list that "
      "'lintra-cli grammar' prints), on an image or a blank canvas, and writes the parse.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"grammar", "Grammar file (XML); loaded and expanded.", "G"});
  addLenientOption(parser);
  parser.addOption({"sequence",
                    "Rule indexes, separated by blanks or commas: one per "
                    "non-terminal shape met, depth first.",
                    "\"i j k ...\""});
  parser.addOption({"image", "Image to parse (its whole box is the axiom).", "IMG"});
  parser.addOption({"canvas", "Blank white canvas of W x H pixels instead of an image.", "WxH"});
  addScriptTimeoutOption(parser);
  addOutputOptions(parser);
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"grammar", "sequence"}).empty()) {
    return cmd.usage("--grammar G and --sequence are required (see --help)");
  }
  if (parser.isSet("image") == parser.isSet("canvas")) {
    return cmd.usage("give exactly one of --image IMG and --canvas WxH");
  }
  DerivationOutput output;
  if (const auto status = readOutputOptions(cmd, output)) return *status;

  std::vector<int> sequence;
  QString bad;
  if (!parseSequence(parser.value("sequence"), sequence, bad)) {
    return cmd.fail("--sequence holds '" + bad.toStdString() + "', which is not a rule index");
  }
  const auto canvas = parseSize(parser.value("canvas"));
  if (parser.isSet("canvas")) {
    if (!canvas)
      return cmd.fail("--canvas " + cmd.value("canvas") + " is not a size WxH in pixels");
    // The same bound as for a picture read from a file (LINTRA_MAX_IMAGE_PIXELS).
    if (const std::string problem = pixelCountProblem(canvas->first, canvas->second);
        !problem.empty()) {
      return cmd.fail("--canvas " + problem);
    }
  }

  Kernel2D kernel;
  try {
    scriptTimeoutOption(parser);
    loadGrammar(kernel, cmd.value("grammar"));
  } catch (const CommandFailure& error) {
    return cmd.fail(error.what());
  }
  try {
    if (parser.isSet("image")) {
      kernel.driver().derive(
          kernel.derivation(), sequence, parser.value("image").toStdString(), kernel.grammar());
    } else {
      kernel.driver().derive(
          kernel.derivation(), sequence, canvas->first, canvas->second, kernel.grammar());
    }
  } catch (const std::exception& error) {
    return cmd.fail(cmd.describe(error));
  }
  return writeDerivation(kernel, output, cmd);
}

}  // namespace lintra::cli
