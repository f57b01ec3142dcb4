#include "cli/cmd_optimum.h"

#include <QCommandLineParser>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <chrono>
#include <fstream>
#include <iostream>

#include "app/kernel_rl.h"
#include "app/optimum.h"
#include "app/result_files.h"
#include "app/run_summary.h"
#include "cli/cli_common.h"
#include "numeric/atomic_file.h"
#include "numeric/clock.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace {

// Peak resident memory of this process in KiB (0 where /proc is not available).
double peakResidentKiB() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib;
    }
    status.ignore(1 << 20, '\n');
  }
  return 0.0;
}

}  // namespace

int runOptimum(const QStringList& args) {
  Subcommand cmd(
      "optimum",
      "Computes the best parse of an image: the rule sequence with the largest return under "
      "the reward, by dynamic programming over (symbol, shape) states, exactly or, for images "
      "too large for that, coarse-to-fine (--mode). Works for grammars whose expanded rules are "
      "deterministic given the leaf (literal sizes, expressions that read only lhs, no Set "
      "operator); others are refused with the reason. Writes P_sequence.txt (a replay file), "
      "P_labels.png, P_best.png and P_optimum.json (return, mode, states, time, memory, sizes).");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"image", "Image to parse.", "IMG"});
  addGrammarOption(parser);
  addRewardOptions(parser, /*examples=*/true);
  parser.addOption({"seed", "Seed of the random generator (a GMM learnt from examples).", "S"});
  parser.addOption({"constraint",
                    "A box that must hold a shape of CLASS, in pixels of the image (origin "
                    "top-left), also with --height; repeatable. A shape matching it is rewarded "
                    "twice its area.",
                    "CLASS:X,Y,W,H"});
  addHeightOption(parser);
  parser.addOption({"mdl-cost", "Cost subtracted per rule application (default 0).", "C", "0"});
  parser.addOption({"max-states",
                    "Distinct (symbol, shape) states one pass holds before giving up (default "
                    "20000000; 30 to 60 bytes each).",
                    "N",
                    "20000000"});
  parser.addOption({"max-seconds", "Time before giving up (default 0: none).", "S", "0"});
  parser.addOption({"mode",
                    "exact (the best parse, or an error beyond the budgets), coarse-to-fine (a "
                    "pass on a coarse lattice, then finer passes near its parse: fits large "
                    "images, not always the best) or auto (exact when the estimated states fit "
                    "--max-states, else coarse-to-fine; the default).",
                    "M",
                    "auto"});
  parser.addOption({"no-pruning",
                    "Follow every rule application, also those that bounds show cannot win (the "
                    "result is the same, found more slowly)."});
  addScriptTimeoutOption(parser);
  addOutOption(parser);
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"image", "reward", "out"}).empty()) {
    return cmd.usage("--image IMG, --reward KIND and --out P are required (see --help)");
  }
  if (parser.isSet("model") && parser.isSet("examples")) {
    return cmd.usage("give at most one of --model and --examples");
  }
  if (const std::string problem = rewardUsageProblem(parser); !problem.empty()) {
    return cmd.usage(problem);
  }
  const std::string image_path = parser.value("image").toStdString();
  const std::string grammar_path = parser.value("grammar").toStdString();
  const std::string prefix = parser.value("out").toStdString();
  const std::string kind = parser.value("reward").toLower().toStdString();
  KernelRL kernel;
  OptimumOptions options;
  int height = 0;
  try {
    bool ok = false;
    options.mdl_cost = parser.value("mdl-cost").toInt(&ok);
    if (!ok || options.mdl_cost < 0) {
      throw CommandFailure("--mdl-cost " + parser.value("mdl-cost").toStdString() +
                           " is not a non-negative integer");
    }
    options.max_states = parser.value("max-states").toULongLong(&ok);
    if (!ok || options.max_states == 0) {
      throw CommandFailure("--max-states " + parser.value("max-states").toStdString() +
                           " is not a positive number");
    }
    options.max_seconds = parser.value("max-seconds").toDouble(&ok);
    if (!ok || !(options.max_seconds >= 0.0)) {
      throw CommandFailure("--max-seconds " + parser.value("max-seconds").toStdString() +
                           " is not a non-negative number of seconds");
    }
    options.mode = cmd.value("mode");
    options.prune = !parser.isSet("no-pruning");
    if (std::string why; !options.isValid(&why)) throw CommandFailure("--mode: " + why);
    seedOption(parser);  // seeds the draws of the reward's learning
    height = heightOption(parser);
    scriptTimeoutOption(parser);
    if (const std::string problem = rewardKindProblem(kind); !problem.empty()) {
      throw CommandFailure(problem);
    }
    if (const std::string why = rewardKindHeightProblem(kind); height > 0 && !why.empty()) {
      throw CommandFailure("--height: " + why);
    }
    loadGrammar(kernel, grammar_path);
    // Refuse before the reward is built: a GMM takes a while to learn.
    const std::string problem = exactnessProblem(kernel.grammar());
    if (!problem.empty()) {
      throw CommandFailure("grammar " + grammar_path +
                           ": the optimum cannot be computed exactly: " + problem);
    }
    const std::vector<ConstraintBox> constraints = constraintOptions(parser, "constraint");
    kernel.openImage(image_path);
    makeOutputFolder(prefix);
    kernel.scaleImageFor(height, prefix, kind);
    kernel.addConstraintBoxes(constraints);
    kernel.buildEnvironment(rewardRequest(parser, kernel, image_path, prefix));
  } catch (const ImageReadError& e) {
    return cmd.fail(std::string("--image: ") + e.what());
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }

  OptimumResult result;
  std::size_t estimate = 0;
  double estimate_seconds = 0.0;
  auto started = std::chrono::steady_clock::now();
  try {
    Shape2D start = kernel.environment().derivation();
    start.resetToRoot();
    const IReward& reward = *kernel.environment().reward();
    estimate = estimateOptimumStates(kernel.grammar(), start, reward);
    estimate_seconds = secondsSince(started);
    std::cout << "Best parse (at most " << estimate << " states exactly) ... " << std::flush;
    started = std::chrono::steady_clock::now();
    result = computeOptimum(kernel.grammar(), start, reward, options);
  } catch (const std::exception& e) {
    std::cout << std::endl;
    return cmd.fail(cmd.describe(e));
  }
  const double seconds = secondsSince(started);
  std::cout << "OK!" << std::endl;
  std::cout << "Best return " << result.best_return << " in " << result.sequence.size()
            << " rule applications (" << result.mode << "; " << result.states << " states, "
            << result.applications << " applications tried, " << result.pruned << " cut by bounds, "
            << seconds << " s)" << std::endl;
  const ResultWriter writer(prefix, kernel.sourcePicture());
  try {
    kernel.takeBest(result.derivation);
    writer.writeSequence(image_path, grammar_path, result.sequence, kernel.parsedHeight());
    writer.writeBest(kernel.derivation());
    writer.writeLabels(kernel);
    const FacadeMeasures measures = measureFacade(writer.writeElements(kernel));
    QJsonArray sequence;
    for (const int r : result.sequence) sequence.append(r);
    QJsonArray lattices;
    for (const int l : result.lattices) lattices.append(l);
    const QJsonObject summary{{"image", QString::fromStdString(image_path)},
                              {"grammar", QString::fromStdString(grammar_path)},
                              {"reward", QString::fromStdString(kind)},
                              {"model", parser.value("model")},
                              {"examples", parser.value("examples")},
                              {"priors", parser.value("priors")},
                              {"mdl_cost", options.mdl_cost},
                              {"best_return", result.best_return},
                              {"sequence", sequence},
                              {"mode", QString::fromStdString(result.mode)},
                              {"lattices", lattices},
                              {"bounded", result.bounded},
                              {"states", static_cast<double>(result.states)},
                              {"estimated_states", static_cast<double>(estimate)},
                              {"estimate_seconds", estimate_seconds},
                              {"applications_tried", static_cast<double>(result.applications)},
                              {"applications_cut", static_cast<double>(result.pruned)},
                              {"memo_bytes", static_cast<double>(result.memory_bytes)},
                              {"seconds", seconds},
                              {"peak_memory_kib", peakResidentKiB()},
                              {"height", height},
                              {"scale", scaleJson(kernel.imageScale())},
                              {"measures", measures.toJson()}};
    const std::string file = writer.path("_optimum.json");
    const QByteArray bytes = QJsonDocument(summary).toJson();
    try {
      writeFileAtomically(
          file, std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
    } catch (const FileWriteError& e) {
      throw std::runtime_error(std::string("cannot write ") + e.what());
    }
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  std::cout << "Best parse written to " << writer.path("_best.png") << " (labels "
            << writer.path("_labels.png") << ", replay file " << writer.path("_sequence.txt")
            << ", " << writer.path("_optimum.json") << ")" << std::endl;
  return kExitOk;
}

}  // namespace lintra::cli
