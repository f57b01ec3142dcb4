#include "cli/cmd_parse.h"

#include <unistd.h>

#include <QCommandLineParser>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <iostream>

#include "app/coordinate_lists.h"
#include "app/parse_run.h"
#include "app/result_files.h"
#include "cli/cli_common.h"
#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "numeric/names.h"

namespace lintra::cli {

namespace {

// Learns where the exact search does not apply: it credits each rule with its subtree's return.
constexpr const char* kCommandLineAgent = "subtree";

// A bar redrawn in place on a terminal, a plain line every few seconds otherwise.
class ProgressReporter : public IRunObserver {
 public:
  explicit ProgressReporter(ParseRun& run) : run_(run) {}
  void onProgress(const RunProgress& p) override {
    if (p.episodes == 0) return;  // the exact search: its own lines say how it went
    const double rate = p.elapsedSeconds > 0.0 ? p.episode / p.elapsedSeconds : 0.0;
    const double left = rate > 0.0 ? (p.episodes - p.episode) / rate : 0.0;
    char stats[200];
    std::snprintf(stats,
                  sizeof stats,
                  "%d/%d  best %.6g  %.1f ep/s  %s left",
                  p.episode,
                  p.episodes,
                  p.bestReturn,
                  rate,
                  clockText(left).c_str());
    std::string text = stats;
    if (p.learners > 1) {
      // The episodes and their rate are each learner's.
      text += "  (" + std::to_string(p.learnersRunning) + " of " + std::to_string(p.learners) +
              " learners running)";
    }
    // Kept for end(): a run out of patience reports no last episode.
    bar_ = ProgressLine::bar(p.episode, p.episodes, 30) + " " + text;
    plain_ = "episode " + text;
    const bool due = p.elapsedSeconds - last_line_ >= 5.0;
    if (due) last_line_ = p.elapsedSeconds;
    show(p.episode == p.episodes, due);
    if (InterruptGuard::interrupted() && !reported_) {
      reported_ = true;
      line_.breakLine();
      std::cout << "Stopped by " << InterruptGuard::signalName() << " after episode " << p.episode
                << "; writing the best parse so far" << std::endl;
      run_.requestStop();
    }
  }
  // After the run: ends the progress line that the last episode did not end.
  void end() {
    if (!ended_ && !plain_.empty()) show(true, true);
  }
  void onSearchProgress(const std::string& text) override {
    const double t = secondsSince(started_);
    if (line_.terminal()) {
      line_.redraw(text, "", false);
    } else if (t - last_line_ >= 5.0) {
      last_line_ = t;
      std::cout << text << std::endl;
    }
    if (InterruptGuard::interrupted() && !reported_) {
      reported_ = true;
      line_.breakLine();
      std::cout << "Stopped by " << InterruptGuard::signalName()
                << " during the exact search; there is no parse to write" << std::endl;
      run_.requestStop();
    }
  }

 private:
  // The bar on a terminal, else the plain line when `due` or `last`.
  void show(bool last, bool due) {
    if (line_.terminal()) {
      line_.redraw(bar_, "", last);
    } else if (due || last) {
      std::cout << plain_ << std::endl;
    }
    ended_ = last;
  }

  ParseRun& run_;
  ProgressLine line_;
  bool ended_ = false;
  std::string bar_;    // the last progress as a bar
  std::string plain_;  // ... and as a plain line

  bool reported_ = false;
  double last_line_ = 0.0;
  std::chrono::steady_clock::time_point started_ = std::chrono::steady_clock::now();
};

}  // namespace

int runParse(const QStringList& args) {
  Subcommand cmd(
      "parse",
      "Parses an image with a shape grammar by reinforcement learning and writes the best parse: "
      "P_best.png, P_best_symbols.png, P_<view>.png, P_tree.dot, P_labels.png, P_sequence.txt "
      "(a replay file), P_returns.csv/.png, P_summary.json and, for examples, P_gmm.txt. "
      "Ctrl-C, SIGTERM or SIGHUP stops after the current episode and still writes the best parse "
      "so far; the exit status is then 1 and the summary's status says stopped.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"image", "Image to parse.", "IMG"});
  addGrammarOption(parser);
  addRewardOptions(parser, /*examples=*/true);
  parser.addOption(
      {"episodes",
       QString("Episodes (default %1; with --stages, their sum).").arg(kDefaultEpisodes),
       "N"});
  parser.addOption({"seed", "Seed of the random generator (default: the time).", "S"});
  parser.addOption({"constraint",
                    "A box that must hold a shape of CLASS, in pixels of the image (the rectified "
                    "one with --rectify; origin top-left), also with --height; repeatable.",
                    "CLASS:X,Y,W,H"});
  parser.addOption({"rectify",
                    "Rectify the image first; corners top-left, top-right, bottom-right, "
                    "bottom-left in pixels.",
                    "\"x1,y1 x2,y2 x3,y3 x4,y4\""});
  addHeightOption(parser);
  const ExperimentSettings defaults;
  addLearnerOptions(parser, "every core this process may use");
  parser.addOption(
      {"search",
       "How to find the best parse: auto (the exact optimum when the grammar admits "
       "it and it fits --max-states and 30 s, else learning with --agent), "
       "optimum (the exact optimum, coarse-to-fine for an image too large for it, or nothing), "
       "learn (default auto).",
       "auto|optimum|learn",
       "auto"});
  parser.addOption({"max-states",
                    QString("States the exact search may solve (default %1).")
                        .arg(static_cast<qulonglong>(OptimumOptions{}.max_states)),
                    "N",
                    QString::number(static_cast<qulonglong>(OptimumOptions{}.max_states))});
  parser.addOption({"agent",
                    QString("Agent type when learning (default %1).").arg(kCommandLineAgent),
                    "A",
                    kCommandLineAgent});
  parser.addOption({"stages",
                    "Stages of a staged agent: NAME:EPISODES,... for --agent combo (each stage "
                    "starts from the values of the one before), EPISODES,... for CoarseFine and "
                    "Adaptive (the basis is refined between stages; default: two halves).",
                    "LIST"});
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
  addScriptTimeoutOption(parser);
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
  if (const std::string problem = rewardUsageProblem(parser); !problem.empty()) {
    return cmd.usage(problem);
  }

  ParseOptions options;
  options.image = cmd.value("image");
  options.grammar = cmd.value("grammar");
  options.prefix = cmd.value("out");
  options.modelFile = cmd.value("model");
  options.examplesFile = cmd.value("examples");
  options.priors = priorsOption(parser);
  options.learner.agentType = cmd.value("agent");
  options.learner.policyKind = cmd.value("policy");
  options.learner.scheduleKind = cmd.value("schedule");
  options.optimum = parser.isSet("optimum");
  std::unique_ptr<ParseRun> run;
  // Held from before the set-up until the files are written: a stop request while the reward is
  // built (a batch's time limit comes at any moment) still ends in a summary that says stopped,
  // and one while writing must not cut the run short.
  InterruptGuard guard;
  try {
    const auto search = searchKindFromName(cmd.value("search"));
    if (!search) {
      throw CommandFailure("--search " + cmd.value("search") + " is not one of " +
                           joinNames(searchKindNames()));
    }
    options.search = *search;
    bool ok = false;
    options.maxStates = parser.value("max-states").toULongLong(&ok);
    if (!ok || options.maxStates == 0) {
      throw CommandFailure("--max-states " + cmd.value("max-states") + " is not a positive number");
    }
    options.rewardKind = checkedRewardKind(parser);
    if (parser.isSet("stages")) {
      try {
        options.learner.stages = parseStages(cmd.value("stages"));
      } catch (const SetupError& e) {
        throw CommandFailure("--stages " + cmd.value("stages") + ": " + e.what());
      }
    }
    if (parser.isSet("episodes")) {
      options.episodes = positiveOption(parser, "episodes", "episodes");
    } else if (!options.learner.stages.empty()) {
      options.episodes = 0;
      for (const AgentStage& stage : options.learner.stages) options.episodes += stage.episodes;
    }
    options.seed = seedOption(parser);
    options.learners = threadsOption(parser, availableCores());
    options.sharing = sharingOption(parser);
    options.patience = patienceOption(parser);
    options.height = heightOption(parser);
    scriptTimeoutOption(parser);
    if (parser.isSet("rectify")) options.rectify = cornersOption(parser, "rectify");
    for (const QString& c : parser.values("constraint")) {
      try {
        options.constraints.push_back(parseConstraint(c.toStdString()));
      } catch (const CoordinateListError& e) {
        throw CommandFailure("--constraint " + c.toStdString() + ": " + e.what());
      }
    }
    run = std::make_unique<ParseRun>(std::move(options));
    run->setUp();
  } catch (const ImageReadError& e) {
    return cmd.fail(std::string("--image: ") + e.what());
  } catch (const std::exception& e) {
    if (InterruptGuard::interrupted() && run) {
      const std::string stopped = "stopped by " + InterruptGuard::signalName() +
                                  " while setting up the run (" + cmd.describe(e) + ")";
      try {
        run->writeStoppedSummary(stopped);
      } catch (const std::exception& w) {
        return cmd.fail(stopped + "; " + w.what());
      }
      return cmd.fail(stopped);
    }
    return cmd.fail(cmd.describe(e));
  }

  ProgressReporter progress(*run);
  if (InterruptGuard::interrupted()) run->requestStop();  // the request came during the set-up
  try {
    run->run(&progress);
    progress.end();
  } catch (const std::exception& e) {
    return cmd.fail("the run failed: " + cmd.describe(e));
  }
  try {
    run->writeResults();
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  const ResultWriter writer(run->options().prefix);
  if (!run->hasBest()) {
    return cmd.fail(run->summary().stopped
                        ? "stopped by " + InterruptGuard::signalName() + " before any parse"
                        : std::string("no greedy episode completed a parse, so no parse was "
                                      "written"));
  }
  for (const char* suffix : {"_labels.png", "_elements.json", "_sequence.txt", "_summary.json"}) {
    if (!std::filesystem::is_regular_file(writer.path(suffix))) {
      return cmd.fail("the run ended without writing " + writer.path(suffix));
    }
  }
  std::cout << "Best parse written to " << writer.path("_best.png") << " (labels "
            << writer.path("_labels.png") << ", elements " << writer.path("_elements.json")
            << ", replay file " << writer.path("_sequence.txt") << ", summary "
            << writer.path("_summary.json") << ")" << std::endl;
  if (run->summary().stopped) {
    // The best so far is kept, but the run is not what was asked for.
    return cmd.fail("stopped by " + InterruptGuard::signalName() + " after " +
                    std::to_string(run->summary().episodesRun) + " of " +
                    std::to_string(run->summary().episodesRequested) +
                    " episodes; the best parse so far is written");
  }
  return kExitOk;
}

}  // namespace lintra::cli
