#include "cli/cmd_batch.h"

#include <sys/prctl.h>
#include <unistd.h>

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "app/labelme.h"
#include "app/parse_run.h"
#include "app/result_files.h"
#include "app/run_summary.h"
#include "cli/cli_common.h"
#include "numeric/atomic_file.h"
#include "numeric/file_problem.h"
#include "numeric/image_file.h"
#include "numeric/names.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"

namespace lintra::cli {

namespace fs = std::filesystem;

namespace {

// Time a stopped parse has to write its best before it is ended.
constexpr int kStopGraceSeconds = 10;

// One image of the batch and what became of it.
struct Job {
  fs::path image;
  std::string stem;
  std::string prefix;              // DIR/<stem>, or DIR/<file name> when stems collide
  std::string status = "pending";  // done, skipped, failed, stopped, timeout
  std::string message;
  RunRequest request;  // what a summary must record for the image to count as parsed
  std::string examples;
  double best_return = 0.0;
  double episodes_per_second = 0.0;
  double wall_seconds = 0.0;
  std::optional<double> over_optimum;
  std::string search;  // what produced the parse: optimum or learn
  std::optional<double> pixel_accuracy;
  std::optional<double> mean_iou;
  bool timed_out = false;
  std::unique_ptr<QProcess> process;
  QElapsedTimer clock;
};

// The problem with --model that every parse would meet, found before any starts: the reward is
// built once, on the smallest image, for a model that does not depend on the image (a GMM or
// forest file, a network, a depth map). Empty when it builds, or when what fails is the image or
// the grammar: each parse reports those for itself.
std::string sharedModelProblem(const RunRequest& request, const std::vector<Job>& jobs) {
  if (request.model.empty() || jobs.empty()) return {};
  const std::string& kind = request.reward;
  // Score files and an example label image hold values per pixel of one image: of those, only
  // whether the label image can be read is shared.
  if (kind == "custom") return {};
  if (kind == "gmm" && hasImageExtension(request.model)) {
    const std::string problem = readableFileProblem(request.model, "a label image");
    return problem.empty() ? std::string() : "--model " + problem;
  }
  const auto smallest = std::min_element(jobs.begin(), jobs.end(), [](const Job& a, const Job& b) {
    std::error_code ea, eb;
    return fs::file_size(a.image, ea) < fs::file_size(b.image, eb);
  });
  ClassMap classes;
  try {
    classes = classMapOfGrammar(request.grammar);
  } catch (const std::exception&) {
    return {};
  }
  const QTemporaryDir scratch;  // the files some kinds write beside their scores
  const RewardSettings settings{smallest->image.string(),
                                request.model,
                                QDir(scratch.path()).filePath("check").toStdString(),
                                classPriorsFromName(request.priors).value_or(ClassPriors::kEqual)};
  try {
    makeReward(kind, settings, classes);
  } catch (const RewardError& e) {
    return "--model " + request.model + ": " + e.what();
  } catch (const std::exception&) {
    // The image (unreadable, too large): its own parse says so.
  }
  return {};
}

constexpr const char* kNoSummary = "no summary";

// Why the image's files are not a completed parse of what the batch asks now; empty when they
// are (a summary of the same inputs that says completed, and the label image).
std::string notParsed(const Job& job) {
  const auto summary = readRunSummary(job.prefix + "_summary.json");
  if (!summary) return kNoSummary;
  if (std::string why = summaryMismatch(*summary, job.request); !why.empty()) return why;
  if (!fs::exists(job.prefix + "_labels.png")) return "no label image";
  return {};
}

void readSummary(Job& job) {
  const auto summary = readRunSummary(job.prefix + "_summary.json");
  if (!summary) return;
  job.best_return = summary->bestReturn;
  job.episodes_per_second = summary->episodesPerSecond;
  job.search = summary->search;
  if (job.status == "skipped") job.wall_seconds = summary->wallTimeSeconds;
  if (summary->optimum && summary->optimum->returnOverOptimum) {
    job.over_optimum = *summary->optimum->returnOverOptimum;
  }
}

// The parse's own one-line error, from its log.
std::string failureOf(const std::string& log) {
  std::ifstream in(log);
  std::string line, last, error;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    last = line;
    if (line.rfind("lintra-cli parse:", 0) == 0) error = line;
  }
  return error.empty() ? last : error;
}

std::string csvField(const std::string& text) {
  if (text.find_first_of(",\"\n") == std::string::npos) return text;
  std::string quoted = "\"";
  for (const char c : text) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
  return quoted + "\"";
}

std::string number(const std::optional<double>& v) {
  if (!v) return {};
  std::ostringstream out;
  out << *v;
  return out.str();
}

// The table of the batch. With the truth: the mean of the per-image figures, and with `pooled`
// also the figures of all evaluated pixels together (those of batch_evaluation.csv).
void writeCsv(const std::string& path,
              const std::vector<Job>& jobs,
              bool truth,
              const std::optional<ConfusionMatrix>& pooled = std::nullopt) {
  std::ostringstream out;
  out << "image,status,best_return,episodes_per_second,wall_time_seconds,return_over_optimum,"
         "search";
  if (truth) out << ",pixel_accuracy,mean_iou";
  out << ",message\n";
  double sum_accuracy = 0.0, sum_iou = 0.0;
  int evaluated = 0, with_iou = 0;
  for (const Job& j : jobs) {
    const bool ran = j.status == "done" || j.status == "skipped";
    out << csvField(j.image.filename().string()) << "," << j.status << ","
        << (ran ? number(j.best_return) : "") << "," << (ran ? number(j.episodes_per_second) : "")
        << "," << number(j.wall_seconds) << "," << number(j.over_optimum) << ","
        << (ran ? j.search : "");
    if (truth) out << "," << number(j.pixel_accuracy) << "," << number(j.mean_iou);
    out << "," << csvField(j.message) << "\n";
    if (j.pixel_accuracy) sum_accuracy += *j.pixel_accuracy, ++evaluated;
    if (j.mean_iou) sum_iou += *j.mean_iou, ++with_iou;
  }
  if (truth) {
    out << "mean_per_image,,,,,,," << (evaluated ? number(sum_accuracy / evaluated) : "") << ","
        << (with_iou ? number(sum_iou / with_iou) : "") << "," << evaluated
        << " images evaluated: the mean of their own figures\n";
    if (pooled) {
      out << "pooled,,,,,,," << number(pooled->pixelAccuracy()) << "," << number(pooled->meanIoU())
          << ",all pixels of the " << evaluated
          << " images counted together (as batch_evaluation.csv)\n";
    }
  }
  try {
    writeFileAtomically(path, out.str());
  } catch (const FileWriteError& e) {
    throw std::runtime_error(std::string("cannot write ") + e.what());
  }
}

// "5/16 [#####.....] 1 failed, 2 skipped, 3 running, 0:12 elapsed, ~0:30 left".
class BatchProgress {
 public:
  explicit BatchProgress(int total) : total_(total) { clock_.start(); }
  void show(const std::vector<Job>& jobs, int running, const std::string& event) {
    int done = 0, failed = 0, skipped = 0, ran = 0;
    for (const Job& j : jobs) {
      const bool over = j.status == "failed" || j.status == "stopped" || j.status == "timeout";
      failed += over;
      skipped += j.status == "skipped";
      ran += j.status == "done" || over;
      done += j.status != "pending";
    }
    const double elapsed = clock_.elapsed() / 1000.0;
    const int left_jobs = total_ - done;
    const double left = ran > 0 ? elapsed / ran * left_jobs : 0.0;
    char line[256];
    std::snprintf(line,
                  sizeof line,
                  "%d/%d %s %d not done, %d skipped, %d running, %s elapsed, ~%s left",
                  done,
                  total_,
                  ProgressLine::bar(done, total_, 24).c_str(),
                  failed,
                  skipped,
                  running,
                  clockText(elapsed).c_str(),
                  clockText(left).c_str());
    if (line_.terminal()) {
      line_.redraw(line, event, done == total_);
    } else if (!event.empty()) {
      std::cout << event << "  (" << line << ")" << std::endl;
    }
  }

 private:
  int total_;
  ProgressLine line_;
  QElapsedTimer clock_;
};

// What a batch keeps of each finished parse.
enum class Keep { kAll, kResults, kMinimal };

std::optional<Keep> keepFromName(const std::string& name) {
  if (name == "all") return Keep::kAll;
  if (name == "results") return Keep::kResults;
  if (name == "minimal") return Keep::kMinimal;
  return std::nullopt;
}

// The files kept besides those every mode keeps: the label image and the summary (a resumed
// batch and the evaluation read them) and the replay file (`replay` draws everything else
// again from it).
std::vector<std::string> keptSuffixes(Keep keep) {
  std::vector<std::string> kept{"_labels.png", "_summary.json", "_sequence.txt"};
  if (keep == Keep::kResults) {
    for (const char* s : {"_elements.json", "_best.png", "_parse.log"}) kept.push_back(s);
  }
  return kept;
}

// Removes the files of a finished parse that `keep` does not keep. `prefix_names` are those of
// every image: "a_" also begins the files of an image named "a_b", which are left alone.
// Returns the bytes removed.
std::uintmax_t pruneOutputs(const Job& job,
                            const std::vector<std::string>& prefix_names,
                            Keep keep) {
  if (keep == Keep::kAll) return 0;
  const fs::path prefix(job.prefix);
  const std::string own = prefix.filename().string() + "_";
  const std::vector<std::string> kept = keptSuffixes(keep);
  std::uintmax_t removed = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(prefix.parent_path(), error)) {
    const std::string name = entry.path().filename().string();
    if (!entry.is_regular_file() || name.rfind(own, 0) != 0) continue;
    const bool other = std::any_of(prefix_names.begin(), prefix_names.end(), [&](const auto& n) {
      return n.size() + 1 > own.size() && name.rfind(n + "_", 0) == 0;
    });
    if (other) continue;
    if (std::find(kept.begin(), kept.end(), name.substr(own.size() - 1)) != kept.end()) continue;
    const std::uintmax_t size = entry.file_size(error);
    if (fs::remove(entry.path(), error)) removed += size;
  }
  return removed;
}

// The constraints of an image from --constraints DIR: <stem>_constraints.txt, else <stem>.txt,
// one CLASS:X,Y,W,H per line ('#' starts a comment); none without such a file. Throws
// CommandFailure naming the file and line of a constraint that is not well formed.
QStringList constraintsOf(const std::string& dir, const std::string& stem) {
  QStringList arguments;
  for (const std::string& name : {stem + "_constraints.txt", stem + ".txt"}) {
    const fs::path file = fs::path(dir) / name;
    if (!fs::is_regular_file(file)) continue;
    std::ifstream in(file);
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
      line = line.substr(0, line.find('#'));
      line.erase(0, line.find_first_not_of(" \t\r"));
      line.erase(line.find_last_not_of(" \t\r") + 1);
      if (line.empty()) continue;
      try {
        parseConstraint(line);
      } catch (const CoordinateListError& e) {
        throw CommandFailure(file.string() + ":" + std::to_string(number) + ": " + e.what());
      }
      arguments << "--constraint" << QString::fromStdString(line);
    }
    return arguments;
  }
  return arguments;
}

}  // namespace

int runBatch(const QStringList& args) {
  Subcommand cmd(
      "batch",
      "Runs 'lintra-cli parse' on every image of a folder (sorted by name; *_truth_labels.* and "
      "*_examples.* pictures are left out, and so are the pictures earlier parses wrote beside "
      "their images), J worker processes at a time. Each image's results go to DIR/<stem>_* and "
      "its output to DIR/<stem>_parse.log (<file name> instead of <stem> for images that share a "
      "stem). An image is skipped, unless --force, when its summary says its "
      "parse completed with the same image, grammar, reward, model, examples, episodes and "
      "search, so a stopped batch resumes where it was; an image that fails is reported and the "
      "others go on. Ctrl-C, SIGTERM or SIGHUP is passed on to the running parses, which write "
      "their best so far and count as stopped (a second one ends them at once); no new image "
      "starts. DIR/batch.csv has one row per image; with --truth DIR also the evaluation of "
      "every image, the mean of the images' figures and the figures of all pixels pooled, and "
      "DIR/batch_evaluation.* for all images together. --shard I/N takes every N-th image from "
      "the I-th (0-based), so that a cluster scheduler can spread a folder over many machines; "
      "the shard writes DIR/batch_shard<I>of<N>.csv, and a final run without --shard (which "
      "skips every parsed image) gathers batch.csv. The exit status is 0 only when every image "
      "is parsed.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"images", "Folder of images to parse.", "DIR"});
  addGrammarOption(parser);
  parser.addOption({"reward", "Reward kind (see parse --help).", "KIND"});
  parser.addOption({"model", "Model file shared by every image (see parse --help).", "F"});
  parser.addOption({"examples",
                    "Folder of painted examples for a GMM learnt per image: a picture "
                    "<stem>_examples.*, a LabelMe annotation <stem>_examples.json or <stem>.json, "
                    "or a picture <stem>.*.",
                    "DIR"});
  addPriorsOption(parser);
  parser.addOption({"episodes", "Episodes per image (default: parse's default).", "N"});
  parser.addOption({"seed", "Seed passed to every parse (default: the time).", "S"});
  parser.addOption({"jobs", "Worker processes at a time (default: the core count).", "J"});
  addLearnerOptions(parser, "1: the workers take the cores");
  parser.addOption({"shard", "Take every N-th image starting at I (0 <= I < N).", "I/N"});
  parser.addOption({"truth",
                    "Folder of truth label images: <stem>_truth_labels.*, <stem>_labels.* or "
                    "<stem>.*.",
                    "DIR"});
  addPaletteOptions(parser, "the truth label files");
  parser.addOption(
      {"search", "Search of every parse: auto, optimum or learn (see parse --help).", "S"});
  parser.addOption({"agent", "Agent of every parse that learns (see parse --help).", "A"});
  parser.addOption({"policy", "Action-selection policy of every parse (see parse --help).", "P"});
  parser.addOption({"schedule", "Schedule of every parse (see parse --help).", "K"});
  parser.addOption({"stages", "Stages of a staged agent (see parse --help).", "LIST"});
  parser.addOption({"constraints",
                    "Folder of constraint files: <stem>_constraints.txt (else <stem>.txt) holds "
                    "the --constraint boxes of the image <stem>, one CLASS:X,Y,W,H per line "
                    "('#' starts a comment); an image without a file has none.",
                    "DIR"});
  parser.addOption({"keep",
                    "What is kept of each parse: results (default: P_labels.png, "
                    "P_summary.json, P_sequence.txt, P_elements.json, P_best.png, P_parse.log), "
                    "minimal (P_labels.png, P_summary.json, P_sequence.txt: enough to resume, "
                    "evaluate and replay) or all (every file a parse writes).",
                    "all|results|minimal",
                    "results"});
  parser.addOption({"max-states", "State budget of the exact search (see parse --help).", "N"});
  parser.addOption({"height",
                    "Parse every image resized to H pixels high, its results written at its own "
                    "size (see parse --help).",
                    "H"});
  parser.addOption({"optimum", "Pass --optimum to every parse (best return / exact optimum)."});
  parser.addOption({"timeout",
                    "Time limit of one parse in seconds: it is then stopped, keeps its best so "
                    "far and counts as timed out (default: none).",
                    "SECONDS"});
  parser.addOption({"force", "Parse every image again, even those already parsed."});
  addScriptTimeoutOption(parser);
  parser.addOption({"out", "Output folder (created when missing).", "DIR"});
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"images", "reward", "out"}).empty()) {
    return cmd.usage("--images DIR, --reward KIND and --out DIR are required (see --help)");
  }
  if (parser.isSet("model") && parser.isSet("examples")) {
    return cmd.usage("give at most one of --model and --examples");
  }
  if (const std::string problem = rewardUsageProblem(parser); !problem.empty()) {
    return cmd.usage(problem);
  }

  const fs::path images_dir = parser.value("images").toStdString();
  const fs::path out_dir = parser.value("out").toStdString();
  int jobs_at_once = std::max(1, QThread::idealThreadCount());
  int shard = 0, shards = 1;
  int timeout_seconds = 0;
  int threads = 1;
  std::vector<Job> jobs;
  std::vector<std::string> names;  // the output name of every image, of all shards
  std::optional<EvaluationClasses> classes;
  std::optional<EvaluationClasses> truth_classes;
  const std::optional<Keep> keep = keepFromName(parser.value("keep").toStdString());
  if (!keep) {
    return cmd.usage("--keep " + parser.value("keep").toStdString() +
                     " is not one of all, results, minimal");
  }
  std::unique_ptr<Kernel2D> kernel;
  RunRequest request;
  request.grammar = cmd.value("grammar");
  request.reward = parser.value("reward").toLower().toStdString();
  request.model = cmd.value("model");
  request.episodes = kDefaultEpisodes;
  request.search = parser.isSet("search") ? cmd.value("search") : toString(SearchKind::kAuto);
  try {
    if (parser.isSet("jobs")) jobs_at_once = positiveOption(parser, "jobs", "processes");
    if (parser.isSet("timeout")) timeout_seconds = positiveOption(parser, "timeout", "seconds");
    threads = threadsOption(parser, 1);
    patienceOption(parser);  // checked here, applied by each parse
    if (parser.isSet("shard")) {
      const QRegularExpressionMatch m =
          QRegularExpression("^\\s*(\\d+)\\s*/\\s*(\\d+)\\s*$").match(parser.value("shard"));
      if (m.hasMatch()) {
        shard = m.captured(1).toInt();
        shards = m.captured(2).toInt();
      }
      if (!m.hasMatch() || shards < 1 || shard >= shards) {
        throw CommandFailure("--shard " + parser.value("shard").toStdString() +
                             " is not I/N with 0 <= I < N");
      }
    }
    if (parser.isSet("episodes")) {
      request.episodes = positiveOption(parser, "episodes", "episodes");
    }
    request.height = heightOption(parser);
    request.priors = parser.value("priors").toStdString();
    if (!searchKindFromName(request.search)) {
      throw CommandFailure("--search " + request.search + " is not one of " +
                           joinNames(searchKindNames()));
    }
    request.reward = checkedRewardKind(parser);
    seedOption(parser);
    scriptTimeoutOption(parser);  // checked here, applied by each parse
    if (!fs::is_directory(images_dir)) {
      throw CommandFailure("--images " + images_dir.string() + " is not a folder");
    }
    for (const char* option : {"examples", "truth", "constraints"}) {
      if (parser.isSet(option) && !fs::is_directory(parser.value(option).toStdString())) {
        throw CommandFailure(std::string("--") + option + " " + parser.value(option).toStdString() +
                             " is not a folder");
      }
    }
    const std::vector<fs::path> all = listImages(images_dir, sameFolder(images_dir, out_dir));
    if (all.empty()) throw CommandFailure("--images " + images_dir.string() + " holds no image");
    names = prefixNames(all);
    for (std::size_t i = static_cast<std::size_t>(shard); i < all.size();
         i += static_cast<std::size_t>(shards)) {
      Job job;
      job.image = all[i];
      job.stem = all[i].stem().string();
      job.prefix = (out_dir / names[i]).string();
      if (parser.isSet("examples")) {
        job.examples = findExamplesFile(cmd.value("examples"), job.stem);
      }
      job.request = request;
      job.request.image = job.image.string();
      job.request.examples = job.examples;
      jobs.push_back(std::move(job));
    }
    if (const std::string problem = sharedModelProblem(request, jobs); !problem.empty()) {
      throw CommandFailure(problem);
    }
    makeOutputFolder((out_dir / "").string());
    if (parser.isSet("truth")) {
      kernel = std::make_unique<Kernel2D>();
      loadGrammar(*kernel, request.grammar);
      classes = EvaluationClasses::fromGrammar(kernel->grammar());
      truth_classes = labelClassesOption(parser, *classes);
    } else if (parser.isSet("palette") || parser.isSet("map")) {
      throw CommandFailure("--palette and --map read the --truth label files: give --truth DIR");
    }
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  const std::string shard_suffix =
      shards == 1 ? "" : "_shard" + std::to_string(shard) + "of" + std::to_string(shards);
  const std::string csv_path = (out_dir / ("batch" + shard_suffix + ".csv")).string();
  const std::string evaluation_prefix = (out_dir / ("batch_evaluation" + shard_suffix)).string();
  // What killed writers of this batch's files left; another shard's files are not touched.
  for (const std::string& prefix : {csv_path, evaluation_prefix}) removeStaleTemporaries(prefix);
  for (const Job& job : jobs) removeStaleTemporaries(job.prefix + "_");
  // The table exists from the start, so that even a batch killed at once leaves one.
  try {
    writeCsv(csv_path, jobs, classes.has_value());
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }

  // Arguments every parse shares; each adds its image, examples and prefix.
  QStringList common{"parse",
                     "--grammar",
                     parser.value("grammar"),
                     "--reward",
                     parser.value("reward"),
                     "--priors",
                     parser.value("priors"),
                     "--threads",
                     QString::number(threads)};
  for (const char* option : {"model",
                             "episodes",
                             "seed",
                             "search",
                             "agent",
                             "policy",
                             "schedule",
                             "stages",
                             "max-states",
                             "height",
                             "script-timeout",
                             "patience"}) {
    if (parser.isSet(option)) common << QString("--") + option << parser.value(option);
  }
  if (parser.isSet("optimum")) common << "--optimum";
  if (parser.isSet("lenient")) common << "--lenient";
  const ValueSharing sharing = sharingOption(parser);
  if (sharing == ValueSharing::kAll) common << "--share-values";
  if (sharing == ValueSharing::kNone) common << "--independent-learners";

  std::size_t next = 0;
  int running = 0;
  std::uintmax_t removed_bytes = 0;
  const int total = static_cast<int>(jobs.size());
  BatchProgress progress(total);
  QEventLoop loop;
  InterruptGuard interrupt(InterruptGuard::Repeat::kCounted);
  int requests_passed_on = 0;
  const pid_t batch_pid = ::getpid();

  const auto signalRunning = [&](int signal_number) {
    for (Job& job : jobs) {
      if (job.process && job.process->state() != QProcess::NotRunning) {
        ::kill(static_cast<pid_t>(job.process->processId()), signal_number);
      }
    }
  };
  // Starts parses until J run or none is left; quits the loop when all are over.
  std::function<void()> fill = [&]() {
    while (running < jobs_at_once && next < jobs.size() && !InterruptGuard::interrupted()) {
      Job& job = jobs[next++];
      if (!parser.isSet("force")) {
        const std::string why = notParsed(job);
        if (why.empty()) {
          job.status = "skipped";
          readSummary(job);
          progress.show(jobs, running, "skipped " + job.stem + " (already parsed)");
          continue;
        }
        if (why != kNoSummary)
          progress.show(jobs, running, "parsing " + job.stem + " again: " + why);
      }
      QStringList arguments = common;
      arguments << "--image" << QString::fromStdString(job.image.string()) << "--out"
                << QString::fromStdString(job.prefix);
      if (parser.isSet("examples")) {
        if (job.examples.empty()) {
          job.status = "failed";
          job.message = "no examples " + job.stem + "_examples.*, " + job.stem + ".json or " +
                        job.stem + ".* in " + parser.value("examples").toStdString();
          progress.show(jobs, running, "failed " + job.stem + ": " + job.message);
          continue;
        }
        arguments << "--examples" << QString::fromStdString(job.examples);
      }
      if (parser.isSet("constraints")) {
        try {
          arguments << constraintsOf(cmd.value("constraints"), job.stem);
        } catch (const CommandFailure& e) {
          job.status = "failed";
          job.message = e.what();
          progress.show(jobs, running, "failed " + job.stem + ": " + job.message);
          continue;
        }
      }
      job.process = std::make_unique<QProcess>();
      job.process->setProcessChannelMode(QProcess::MergedChannels);
      job.process->setStandardOutputFile(QString::fromStdString(job.prefix + "_parse.log"));
      // A parse that waits for input gets none rather than hanging the batch.
      job.process->setStandardInputFile(QProcess::nullDevice());
      job.process->setChildProcessModifier([batch_pid] {
        // Stop requests reach a worker through the batch alone (once, not also from the
        // terminal), and a batch that dies without passing them on still stops its workers.
        ::setpgid(0, 0);
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != batch_pid) ::_exit(kExitFailure);
      });
      Job* j = &job;
      QObject::connect(
          job.process.get(),
          &QProcess::finished,
          &loop,
          [&, j](int code, QProcess::ExitStatus status) {
            --running;
            j->wall_seconds = j->clock.elapsed() / 1000.0;
            const std::string why = notParsed(*j);
            if (status == QProcess::NormalExit && code == 0 && why.empty()) {
              j->status = "done";
              readSummary(*j);
              removed_bytes += pruneOutputs(*j, names, *keep);
            } else {
              const auto summary = readRunSummary(j->prefix + "_summary.json");
              const std::string kept =
                  summary && summary->bestSequenceLength > 0 ? "; its best so far is kept" : "";
              if (j->timed_out) {
                j->status = "timeout";
                j->message =
                    "stopped at the time limit of " + std::to_string(timeout_seconds) + " s" + kept;
              } else if (InterruptGuard::interrupted() &&
                         (status == QProcess::CrashExit || (summary && summary->stopped))) {
                j->status = "stopped";
                j->message = "stopped by " + InterruptGuard::signalName() + kept;
              } else {
                j->status = "failed";
                j->message = status == QProcess::CrashExit ? "the parse crashed"
                             : code == 0 ? "the parse ended without its results (" + why + ")"
                                         : failureOf(j->prefix + "_parse.log");
              }
            }
            progress.show(
                jobs,
                running,
                j->status + " " + j->stem + (j->message.empty() ? "" : ": " + j->message));
            try {
              writeCsv(csv_path, jobs, classes.has_value());
            } catch (const std::exception&) {
              // Written again at the end, where a failure is reported.
            }
            QTimer::singleShot(0, &loop, fill);
          });
      QObject::connect(
          job.process.get(), &QProcess::errorOccurred, &loop, [&, j](QProcess::ProcessError e) {
            if (e != QProcess::FailedToStart) return;
            --running;
            j->status = "failed";
            j->message = "cannot start " + QCoreApplication::applicationFilePath().toStdString();
            progress.show(jobs, running, "failed " + j->stem + ": " + j->message);
            QTimer::singleShot(0, &loop, fill);
          });
      job.clock.start();
      ++running;
      job.process->start(QCoreApplication::applicationFilePath(), arguments);
      if (timeout_seconds > 0) {
        QTimer::singleShot(std::chrono::seconds(timeout_seconds), j->process.get(), [j] {
          if (j->process->state() == QProcess::NotRunning) return;
          j->timed_out = true;
          j->process->terminate();
          // A parse stuck where it cannot see the request (a blocking call) is ended.
          QTimer::singleShot(std::chrono::seconds(kStopGraceSeconds), j->process.get(), [j] {
            j->process->kill();
          });
        });
      }
    }
    if (running == 0 && (next >= jobs.size() || InterruptGuard::interrupted())) loop.quit();
  };
  // Stop requests are polled: a signal handler cannot touch the event loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
    const int requests = InterruptGuard::count();
    if (requests == requests_passed_on) return;
    if (requests_passed_on == 0) {
      std::cout << "\nStopped by " << InterruptGuard::signalName()
                << ": no new image is started; the running parses write their best so far"
                << std::endl;
      signalRunning(InterruptGuard::signalNumber());
    }
    // Two requests within one poll count as two.
    if (requests >= 2 && requests_passed_on < 2) {
      std::cout << "\nStopped again: the running parses are ended at once" << std::endl;
      signalRunning(SIGKILL);
    }
    requests_passed_on = requests;
    fill();
  });
  poll.start(200);
  progress.show(jobs, running, "");
  QTimer::singleShot(0, &loop, fill);
  loop.exec();
  poll.stop();

  // Evaluation against the truth, image by image and over all of them.
  int exit_status = kExitOk;
  std::optional<ConfusionMatrix> pooled;
  if (classes) {
    EvaluationReport report;
    report.total = ConfusionMatrix(classes->names);
    const fs::path truth_dir = parser.value("truth").toStdString();
    for (Job& job : jobs) {
      if (job.status != "done" && job.status != "skipped") continue;
      const std::string truth =
          findLabelFile(truth_dir.string(), job.stem, {"_truth_labels", "_labels", ""});
      if (truth.empty()) {
        report.errors.push_back(job.stem + ": no truth in " + truth_dir.string());
        job.message = "no truth label image";
        continue;
      }
      try {
        PairEvaluation pair =
            evaluatePair(truth, job.prefix + "_labels.png", *classes, &*truth_classes);
        job.pixel_accuracy = pair.matrix.pixelAccuracy();
        job.mean_iou = pair.matrix.meanIoU();
        report.total.add(pair.matrix);
        report.pairs.push_back(std::move(pair));
      } catch (const EvaluationError& e) {
        report.errors.push_back(e.what());
        job.message = e.what();
      } catch (const ImageReadError& e) {
        report.errors.push_back(e.what());
        job.message = e.what();
      }
    }
    for (const std::string& e : report.errors) cmd.fail(e);
    if (!report.pairs.empty()) {
      pooled = report.total;
      try {
        writeEvaluationCsv(report.total, evaluation_prefix + ".csv");
        writeEvaluationJson(report, evaluation_prefix + ".json");
        writeImageAtomically(evaluation_prefix + "_confusion.png", renderConfusion(report.total));
      } catch (const std::exception& e) {
        exit_status = cmd.fail(cmd.describe(e));
      }
      std::cout << "\nAll " << report.pairs.size() << " images, their pixels pooled:\n"
                << formatEvaluation(report.total);
    }
  }
  try {
    writeCsv(csv_path, jobs, classes.has_value(), pooled);
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  int failed = 0, stopped = 0, pending = 0;
  for (const Job& j : jobs) {
    failed += j.status == "failed";
    stopped += j.status == "stopped" || j.status == "timeout";
    pending += j.status == "pending";
  }
  std::cout << "Batch: " << total << " images, " << failed << " failed"
            << (stopped ? ", " + std::to_string(stopped) + " stopped before the end" : "")
            << (pending ? ", " + std::to_string(pending) + " not started (interrupted)" : "")
            << "; table " << csv_path << std::endl;
  if (removed_bytes > 0) {
    std::cout << "Kept the " << parser.value("keep").toStdString()
              << " of each parse: " << removed_bytes << " bytes of other files removed"
              << std::endl;
  }
  if (failed > 0) {
    exit_status = cmd.fail(std::to_string(failed) + " of " + std::to_string(total) +
                           " images failed (see batch.csv and their _parse.log)");
  }
  if (stopped + pending > 0) {
    exit_status = cmd.fail(std::to_string(stopped + pending) + " of " + std::to_string(total) +
                           " images are not parsed to the end; run the batch again to finish "
                           "them");
  }
  return exit_status;
}

}  // namespace lintra::cli
