#include "cli/cmd_parse.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <iostream>

#include "app/coordinate_lists.h"
#include "app/kernel_rl.h"
#include "app/result_files.h"
#include "cli/cli_common.h"
#include "cli/cmd_optimum.h"
#include "cli/commands.h"
#include "numeric/array.h"
#include "numeric/image_file.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace {

constexpr int kDefaultEpisodes = 10000;

// A bar redrawn in place on a terminal, a plain line every few seconds otherwise.
class ProgressReporter : public IRunObserver {
 public:
  bool onProgress(const RunProgress& p) override {
    const double rate = p.elapsedSeconds > 0.0 ? p.episode / p.elapsedSeconds : 0.0;
    const double left = rate > 0.0 ? (p.episodes - p.episode) / rate : 0.0;
    char stats[160];
    std::snprintf(stats,
                  sizeof stats,
                  "%d/%d  best %.6g  %.1f ep/s  %s left",
                  p.episode,
                  p.episodes,
                  p.bestReturn,
                  rate,
                  clockText(left).c_str());
    const bool last = p.episode == p.episodes;
    if (line_.terminal()) {
      line_.redraw(ProgressLine::bar(p.episode, p.episodes, 30) + " " + stats, "", last);
    } else if (p.elapsedSeconds - last_line_ >= 5.0 || last) {
      last_line_ = p.elapsedSeconds;
      std::cout << "episode " << stats << std::endl;
    }
    const bool interrupted = InterruptGuard::interrupted();
    if (interrupted && !reported_) {
      reported_ = true;
      line_.breakLine();
      std::cout << "Interrupted: stopping after episode " << p.episode
                << "; writing the best parse so far" << std::endl;
    }
    return !interrupted;
  }

 private:
  ProgressLine line_;
  bool reported_ = false;
  double last_line_ = 0.0;
};

// "CLASS:X,Y,W,H" in pixels of the parsed image (origin top-left).
PixelRectangle constraintOption(const QString& text, const ClassMap& classes) {
  try {
    const ConstraintBox box = parseConstraint(text.toStdString());
    return {classColor(box.className, classes), box.x, box.y, box.lastX(), box.lastY()};
  } catch (const CoordinateListError& e) {
    throw CommandFailure("--constraint " + text.toStdString() + ": " + e.what());
  }
}

QJsonArray toJson(const QStringList& list) { return QJsonArray::fromStringList(list); }

}  // namespace

int runParse(const QStringList& args) {
  Subcommand cmd(
      "parse",
      "Parses an image with a shape grammar by reinforcement learning and writes the best parse: "
      "P_best.png, P_best_symbols.png, P_<view>.png, P_tree.dot, P_labels.png, P_sequence.txt "
      "(a replay file), P_returns.csv/.png, P_summary.json and, for examples, P_gmm.txt. "
      "Ctrl-C stops after the current episode and still writes the best parse so far.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"image", "Image to parse.", "IMG"});
  addGrammarOption(parser);
  addRewardOptions(parser, /*examples=*/true);
  parser.addOption({"episodes",
                    QString("Episodes (default %1).").arg(kDefaultEpisodes),
                    "N",
                    QString::number(kDefaultEpisodes)});
  parser.addOption({"seed", "Seed of the random generator (default: the time).", "S"});
  parser.addOption({"constraint",
                    "A box that must hold a shape of CLASS, in pixels of the parsed image "
                    "(origin top-left); repeatable.",
                    "CLASS:X,Y,W,H"});
  parser.addOption({"rectify",
                    "Rectify the image first; corners top-left, top-right, bottom-right, "
                    "bottom-left in pixels.",
                    "\"x1,y1 x2,y2 x3,y3 x4,y4\""});
  const ExperimentSettings defaults;
  parser.addOption({"agent",
                    QString("Agent type (default %1).").arg(defaults.agentType.c_str()),
                    "A",
                    QString::fromStdString(defaults.agentType)});
  parser.addOption(
      {"policy",
       QString("Action-selection policy (default %1).").arg(defaults.policyKind.c_str()),
       "P",
       QString::fromStdString(defaults.policyKind)});
  parser.addOption({"schedule",
                    QString("Exploration and learning-rate schedule (default %1).")
                        .arg(defaults.scheduleKind.c_str()),
                    "K",
                    QString::fromStdString(defaults.scheduleKind)});
  addOutOption(parser);
  parser.addOption({"optimum",
                    "Also compute the exact best parse (deterministic grammars only) and record "
                    "the ratio of the best return to it in P_summary.json."});
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"image", "reward", "out"}).empty()) {
    return cmd.usage("--image IMG, --reward KIND and --out P are required (see --help)");
  }
  if (parser.isSet("model") && parser.isSet("examples")) {
    return cmd.usage("give at most one of --model and --examples");
  }

  const auto started = std::chrono::steady_clock::now();
  const std::string image_path = parser.value("image").toStdString();
  const std::string grammar_path = parser.value("grammar").toStdString();
  const std::string prefix = parser.value("out").toStdString();
  const std::string kind = parser.value("reward").toLower().toStdString();
  ExperimentSettings settings;
  settings.agentType = parser.value("agent").toStdString();
  settings.policyKind = parser.value("policy").toStdString();
  settings.scheduleKind = parser.value("schedule").toStdString();
  LoopOptions loop_options;
  loop_options.prefix = prefix;
  KernelRL kernel;
  std::unique_ptr<InteractionLoop> loop;
  ResultWriter writer(prefix);
  try {
    std::string error;
    if (!settings.isValid(&error)) throw CommandFailure(error);
    loop_options.episodes = positiveOption(parser, "episodes", "episodes");
    if (const auto seed = seedOption(parser)) loop_options.seed = *seed;
    if (const std::string problem = rewardKindProblem(kind); !problem.empty()) {
      throw CommandFailure(problem);
    }
    loadGrammar(kernel, grammar_path);
    if (kernel.grammar().hasNoRuleFor(Shape2D::imageSymbol().id)) {
      throw CommandFailure("grammar " + grammar_path +
                           " has no rule for the axiom (the whole image)");
    }
    kernel.openImage(image_path);
    makeOutputFolder(prefix);
    if (parser.isSet("rectify")) {
      kernel.rectify(cornersOption(parser, "rectify"), prefix);
    }
    const int height = kernel.derivation().image().rows;
    for (const QString& c : parser.values("constraint")) {
      const auto [color, box] =
          KernelRL::constraintFromPixels(constraintOption(c, kernel.grammar().classMap()), height);
      kernel.addHardConstraint(color, box);
    }
    kernel.buildAgent(settings, prefix, loop_options.episodes);
    kernel.buildEnvironment(rewardRequest(parser, kernel.derivation().name(), prefix), settings);
    loop = kernel.makeLoop(loop_options);
  } catch (const ImageReadError& e) {
    return cmd.fail(std::string("--image: ") + e.what());
  } catch (const std::exception& e) {
    return cmd.fail(e.what());
  }

  ProgressReporter progress;
  const LearningSummary* summary = nullptr;
  const auto loop_started = std::chrono::steady_clock::now();
  try {
    InterruptGuard guard;
    summary = &loop->run(&progress);
  } catch (const std::exception& e) {
    return cmd.fail(std::string("the run failed: ") + e.what());
  }
  const double loop_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - loop_started).count();
  std::cout << summary->message << std::endl;

  const bool has_best = loop->best().hasTree();
  kernel.takeBest(loop->best());
  std::map<std::string, QImage> views = kernel.views();
  if (has_best) views["segmentation"] = readQImageFile(writer.path("_best.png"));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  QStringList written;
  try {
    for (const std::string& v : writer.writeViews(views)) written << QString::fromStdString(v);
    if (has_best) {
      if (!writer.writeTree(kernel) || !writer.writeLabels(kernel)) {
        throw std::runtime_error("cannot write the parse files of --out " + prefix);
      }
      writer.writeSequence(kernel.derivation().name(), grammar_path, summary->bestSequence);
    }
    writer.writeReturns(summary->learnReturns, summary->greedyReturns);
    QJsonObject inputs{{"image", QString::fromStdString(image_path)},
                       {"parsed_image", QString::fromStdString(kernel.derivation().name())},
                       {"grammar", QString::fromStdString(grammar_path)},
                       {"reward", QString::fromStdString(kind)},
                       {"model", parser.value("model")},
                       {"examples", parser.value("examples")},
                       {"constraints", toJson(parser.values("constraint"))},
                       {"rectify", parser.value("rectify")}};
    QJsonObject learning{{"agent", QString::fromStdString(settings.agentType)},
                         {"policy", QString::fromStdString(settings.policyKind)},
                         {"schedule", QString::fromStdString(settings.scheduleKind)},
                         {"schedule_start", settings.scheduleStart},
                         {"schedule_end", settings.scheduleEnd},
                         {"policy_sigma", settings.policySigma},
                         {"gmm_components", settings.gmmComponents}};
    QJsonObject summary_json{
        {"inputs", inputs},
        {"settings", learning},
        {"seed", static_cast<double>(summary->seed)},
        {"episodes_requested", loop_options.episodes},
        {"episodes_run", summary->episodes},
        {"status", summary->status == LearningStatus::kStopped ? "stopped" : "completed"},
        {"best_return", summary->bestReturn},
        {"best_sequence_length", static_cast<int>(summary->bestSequence.size())},
        {"wall_time_seconds", seconds},
        {"learning_seconds", loop_seconds},
        {"episodes_per_second", loop_seconds > 0.0 ? summary->episodes / loop_seconds : 0.0},
        {"message", QString::fromStdString(summary->message)},
        {"views", toJson(written)}};
    if (parser.isSet("optimum")) {
      summary_json["optimum"] =
          optimumForSummary(kernel.grammar(), kernel.environment(), summary->bestReturn);
    }
    writer.writeSummary(summary_json);
  } catch (const std::exception& e) {
    return cmd.fail(e.what());
  }
  if (!has_best) {
    return cmd.fail("no greedy episode completed a parse, so no parse was written");
  }
  std::cout << "Best parse written to " << writer.path("_best.png") << " (labels "
            << writer.path("_labels.png") << ", replay file " << writer.path("_sequence.txt")
            << ", summary " << writer.path("_summary.json") << ")" << std::endl;
  return kExitOk;
}

}  // namespace lintra::cli
