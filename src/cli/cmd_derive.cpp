#include "cli/cmd_derive.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>
#include <iostream>
#include <vector>

#include "cli/commands.h"
#include "view/kernel2d.h"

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

bool parseCanvas(const QString& text, int& width, int& height) {
  const QRegularExpressionMatch m =
      QRegularExpression("^\\s*(\\d+)\\s*[xX]\\s*(\\d+)\\s*$").match(text);
  if (!m.hasMatch()) return false;
  width = m.captured(1).toInt();
  height = m.captured(2).toInt();
  return width > 0 && height > 0 && width <= 100000 && height <= 100000;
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

bool readOutputOptions(const QCommandLineParser& parser,
                       const char* command,
                       DerivationOutput& output,
                       int& status) {
  if (!parser.isSet("out") || parser.value("out").isEmpty()) {
    std::cerr << "lintra-cli " << command << ": --out P is required (see --help)\n";
    status = kExitUsage;
    return false;
  }
  output.prefix = parser.value("out").toStdString();
  bool ok = false;
  output.alpha = parser.value("alpha").toDouble(&ok);
  if (!ok || output.alpha < 0.0 || output.alpha > 1.0) {
    std::cerr << "lintra-cli " << command << ": --alpha " << parser.value("alpha").toStdString()
              << " is not a number between 0 and 1\n";
    status = kExitFailure;
    return false;
  }
  output.outlines = !parser.isSet("no-outlines");
  return true;
}

int writeDerivation(Kernel2D& kernel, const DerivationOutput& output, const char* command) {
  const std::string& p = output.prefix;
  const QString folder = QFileInfo(QString::fromStdString(p + ".png")).absolutePath();
  if (!QDir().mkpath(folder)) {
    std::cerr << "lintra-cli " << command << ": cannot create the folder " << folder.toStdString()
              << " of --out " << p << "\n";
    return kExitFailure;
  }
  try {
    const bool ok = kernel.saveShape(p + ".png", output.alpha, output.outlines) &&
                    kernel.saveLabelIndexes(p + "_labels.png") &&
                    kernel.saveShape(p + "_tree.dot") && kernel.saveShape(p + "_tree.txt");
    if (!ok) throw std::runtime_error("cannot write the files of --out " + p);
    kernel.derivation().writeLeaves(p + "_leaves.txt");
  } catch (const std::exception& error) {
    std::cerr << "lintra-cli " << command << ": " << error.what() << "\n";
    return kExitFailure;
  }
  return kExitOk;
}

int runDerive(const QStringList& args) {
  QCommandLineParser parser;
  parser.setApplicationDescription(
      "Derives a grammar from a sequence of rule indexes (indexes into the expanded rule list that "
      "'lintra-cli grammar' prints), on an image or a blank canvas, and writes the parse.");
  parser.addHelpOption();
  parser.addOption({"grammar", "Grammar file (XML); loaded and expanded.", "G"});
  parser.addOption({"sequence",
                    "Rule indexes, separated by blanks or commas: one per "
                    "non-terminal shape met, depth first.",
                    "\"i j k ...\""});
  parser.addOption({"image", "Image to parse (its whole box is the axiom).", "IMG"});
  parser.addOption({"canvas", "Blank white canvas of W x H pixels instead of an image.", "WxH"});
  addOutputOptions(parser);
  if (!parser.parse(args)) {
    std::cerr << "lintra-cli derive: " << parser.errorText().toStdString() << "\n";
    return kExitUsage;
  }
  if (parser.isSet("help")) {
    std::cout << parser.helpText().toStdString();
    return kExitOk;
  }
  if (!parser.positionalArguments().isEmpty()) {
    std::cerr << "lintra-cli derive: unexpected argument "
              << parser.positionalArguments().front().toStdString() << " (see --help)\n";
    return kExitUsage;
  }
  if (!parser.isSet("grammar") || !parser.isSet("sequence")) {
    std::cerr << "lintra-cli derive: --grammar G and --sequence are required (see --help)\n";
    return kExitUsage;
  }
  if (parser.isSet("image") == parser.isSet("canvas")) {
    std::cerr << "lintra-cli derive: give exactly one of --image IMG and --canvas WxH\n";
    return kExitUsage;
  }
  DerivationOutput output;
  int status = kExitOk;
  if (!readOutputOptions(parser, "derive", output, status)) return status;

  std::vector<int> sequence;
  QString bad;
  if (!parseSequence(parser.value("sequence"), sequence, bad)) {
    std::cerr << "lintra-cli derive: --sequence holds '" << bad.toStdString()
              << "', which is not a rule index\n";
    return kExitFailure;
  }
  int width = 0;
  int height = 0;
  if (parser.isSet("canvas") && !parseCanvas(parser.value("canvas"), width, height)) {
    std::cerr << "lintra-cli derive: --canvas " << parser.value("canvas").toStdString()
              << " is not a size WxH in pixels\n";
    return kExitFailure;
  }

  Kernel2D kernel;
  const std::string grammar_path = parser.value("grammar").toStdString();
  std::string failure;
  if (!kernel.setGrammar(grammar_path, &failure)) {
    std::cerr << "lintra-cli derive: grammar " << grammar_path << " " << failure << "\n";
    return kExitFailure;
  }
  try {
    if (parser.isSet("image")) {
      kernel.driver().derive(
          kernel.derivation(), sequence, parser.value("image").toStdString(), kernel.grammar());
    } else {
      kernel.driver().derive(kernel.derivation(), sequence, width, height, kernel.grammar());
    }
  } catch (const std::exception& error) {
    std::cerr << "lintra-cli derive: " << error.what() << "\n";
    return kExitFailure;
  }
  return writeDerivation(kernel, output, "derive");
}

}  // namespace lintra::cli
