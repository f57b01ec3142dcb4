#include "cli/cmd_evaluate.h"

#include <QCommandLineParser>
#include <filesystem>
#include <iostream>
#include <opencv2/imgcodecs.hpp>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "cli/cli_common.h"
#include "numeric/atomic_file.h"
#include "numeric/image_file.h"

namespace lintra::cli {

namespace fs = std::filesystem;

namespace {

std::string measure(const std::optional<double>& v) {
  return v ? std::to_string(*v) : std::string("n/a");
}

}  // namespace

int runEvaluate(const QStringList& args) {
  Subcommand cmd(
      "evaluate",
      "Compares predicted label images with truth label images, pixel by pixel. Label images paint "
      "each pixel in its class colour (the grammar's classes) or hold class indexes (one channel, "
      "1 + the class's number, 0 for none: the P_labels.png a parse writes); truth label files "
      "may also be a dataset's own (--palette, --map), text matrices among them (one integer per "
      "pixel, -1 unlabelled). Truth pixels of no class are ignored and counted. With two folders, "
      "the truth files are the "
      "*_truth_labels.* files when there are any (else every image), and the prediction of "
      "truth K[_truth_labels].ext is the file of the same name, else K_labels.*, else K.*.");
  QCommandLineParser& parser = cmd.parser();
  addGrammarOption(parser, "Grammar whose terminal classes are compared");
  parser.addOption({"truth", "Truth label image, or a folder of them.", "FILE|DIR"});
  parser.addOption({"pred", "Predicted label image, or a folder of them.", "FILE|DIR"});
  parser.addOption({"out", "Output prefix P: P.csv, P.json, P_confusion.png.", "P"});
  addPaletteOptions(parser, "the truth label files");
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"truth", "pred"}).empty()) {
    return cmd.usage("--truth and --pred are required (see --help)");
  }
  const std::string truth = parser.value("truth").toStdString();
  const std::string pred = parser.value("pred").toStdString();
  for (const auto& [option, path] : {std::pair{"--truth", truth}, std::pair{"--pred", pred}}) {
    if (!fs::exists(path)) return cmd.fail(option + (" " + path) + ": no such file or folder");
  }
  const bool folders = fs::is_directory(truth);
  if (folders != fs::is_directory(pred)) {
    return cmd.fail("--truth " + truth + " and --pred " + pred +
                    " must be two files or two folders");
  }

  Kernel2D kernel;
  const std::string grammar = cmd.value("grammar");
  try {
    loadGrammar(kernel, grammar);
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  }
  const EvaluationClasses classes = EvaluationClasses::fromGrammar(kernel.grammar());
  if (classes.count() == 0) return cmd.fail("grammar " + grammar + " has no terminal class");
  EvaluationClasses truth_classes;
  try {
    truth_classes = labelClassesOption(parser, classes);
  } catch (const CommandFailure& e) {
    return cmd.fail(e.what());
  }

  EvaluationReport report;
  report.total = ConfusionMatrix(classes.names);
  std::vector<std::pair<std::string, std::string>> pairs;
  try {
    if (folders) {
      FilePairing pairing = pairFiles(truth, pred);
      pairs = std::move(pairing.pairs);
      for (const std::string& t : pairing.unmatched) {
        report.errors.push_back(t + ": no prediction in " + pred);
      }
    } else {
      pairs.emplace_back(truth, pred);
    }
  } catch (const EvaluationError& e) {
    return cmd.fail(e.what());
  }
  for (const auto& [t, p] : pairs) {
    try {
      PairEvaluation pair = evaluatePair(t, p, classes, &truth_classes);
      for (const std::string& w : pair.warnings) std::cout << "warning: " << w << "\n";
      if (folders) {
        std::cout << fs::path(t).filename().string() << " vs " << fs::path(p).filename().string()
                  << ": pixel accuracy " << measure(pair.matrix.pixelAccuracy()) << ", mean IoU "
                  << measure(pair.matrix.meanIoU()) << "\n";
      }
      report.total.add(pair.matrix);
      report.pairs.push_back(std::move(pair));
    } catch (const EvaluationError& e) {
      report.errors.push_back(e.what());
    } catch (const ImageReadError& e) {
      report.errors.push_back(e.what());
    }
  }
  for (const std::string& e : report.errors) cmd.fail(e);
  if (report.pairs.empty()) return cmd.fail("no pair of label images could be evaluated");
  std::cout << "\n"
            << report.pairs.size() << " image" << (report.pairs.size() == 1 ? "" : "s")
            << " evaluated\n"
            << formatEvaluation(report.total) << std::flush;

  if (parser.isSet("out")) {
    const std::string prefix = parser.value("out").toStdString();
    try {
      makeOutputFolder(prefix);
      writeEvaluationCsv(report.total, prefix + ".csv");
      writeEvaluationJson(report, prefix + ".json");
      writeImageAtomically(prefix + "_confusion.png", renderConfusion(report.total));
    } catch (const CommandFailure& e) {
      return cmd.fail(e.what());
    } catch (const std::exception& e) {
      return cmd.fail("--out " + prefix + ": " + cmd.describe(e));
    }
    std::cout << "Wrote " << prefix << ".csv, " << prefix << ".json and " << prefix
              << "_confusion.png\n";
  }
  return report.errors.empty() ? kExitOk : kExitFailure;
}

}  // namespace lintra::cli
