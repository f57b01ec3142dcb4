#include "cli/cmd_batch.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <sstream>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "app/parse_run.h"
#include "app/run_summary.h"
#include "cli/cli_common.h"
#include "numeric/atomic_file.h"
#include "numeric/image_file.h"
#include "numeric/names.h"

namespace lintra::cli {

namespace fs = std::filesystem;

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// The images of a folder to parse, sorted by name; the truth and example pictures a folder of
// synthetic façades also holds are left out.
std::vector<fs::path> listImages(const fs::path& dir) {
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string stem = entry.path().stem().string();
    if (!entry.is_regular_file() || !hasImageExtension(entry.path().string())) continue;
    if (endsWith(stem, "_truth_labels") || endsWith(stem, "_examples")) continue;
    images.push_back(entry.path());
  }
  std::sort(images.begin(), images.end());
  return images;
}

// One image of the batch and what became of it.
struct Job {
  fs::path image;
  std::string stem;
  std::string prefix;              // DIR/<stem>
  std::string status = "pending";  // done, skipped, failed
  std::string message;
  double best_return = 0.0;
  double episodes_per_second = 0.0;
  double wall_seconds = 0.0;
  std::optional<double> over_optimum;
  std::string search;  // what produced the parse: optimum or learn
  std::optional<double> pixel_accuracy;
  std::optional<double> mean_iou;
  std::unique_ptr<QProcess> process;
  QElapsedTimer clock;
};

// A parse is complete when it left a run summary and its label image.
bool finished(const Job& job) {
  return readRunSummary(job.prefix + "_summary.json") && fs::exists(job.prefix + "_labels.png");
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

void writeCsv(const std::string& path, const std::vector<Job>& jobs, bool truth) {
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
    out << "mean,,,,,,," << (evaluated ? number(sum_accuracy / evaluated) : "") << ","
        << (with_iou ? number(sum_iou / with_iou) : "") << "," << evaluated
        << " images evaluated\n";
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
      failed += j.status == "failed";
      skipped += j.status == "skipped";
      ran += j.status == "done" || j.status == "failed";
      done += j.status != "pending";
    }
    const double elapsed = clock_.elapsed() / 1000.0;
    const int left_jobs = total_ - done;
    const double left = ran > 0 ? elapsed / ran * left_jobs : 0.0;
    char line[256];
    std::snprintf(line,
                  sizeof line,
                  "%d/%d %s %d failed, %d skipped, %d running, %s elapsed, ~%s left",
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

}  // namespace

int runBatch(const QStringList& args) {
  Subcommand cmd(
      "batch",
      "Runs 'lintra-cli parse' on every image of a folder (sorted by name; *_truth_labels.* and "
      "*_examples.* pictures are left out), J worker processes at a time. Each image's results "
      "go to DIR/<stem>_* and its output to DIR/<stem>_parse.log. An image whose summary and "
      "labels exist is skipped unless --force, so a stopped batch resumes where it was; an image "
      "that fails is reported and the others go on. DIR/batch.csv has one row per image; with "
      "--truth DIR also the evaluation of every image and the mean, and DIR/batch_evaluation.* "
      "for all images together. --shard I/N takes every N-th image from the I-th (0-based), so "
      "that a cluster scheduler can spread a folder over many machines; the shard writes "
      "DIR/batch_shard<I>of<N>.csv, and a final run without --shard (which skips every parsed "
      "image) gathers batch.csv.");
  QCommandLineParser& parser = cmd.parser();
  parser.addOption({"images", "Folder of images to parse.", "DIR"});
  addGrammarOption(parser);
  parser.addOption({"reward", "Reward kind (see parse --help).", "KIND"});
  parser.addOption({"model", "Model file shared by every image (see parse --help).", "F"});
  parser.addOption({"examples",
                    "Folder of painted examples for a GMM learnt per image: <stem>_examples.* "
                    "or <stem>.*.",
                    "DIR"});
  parser.addOption({"episodes", "Episodes per image (default: parse's default).", "N"});
  parser.addOption({"seed", "Seed passed to every parse (default: the time).", "S"});
  parser.addOption({"jobs", "Worker processes at a time (default: the core count).", "J"});
  parser.addOption({"shard", "Take every N-th image starting at I (0 <= I < N).", "I/N"});
  parser.addOption({"truth",
                    "Folder of truth label images: <stem>_truth_labels.*, <stem>_labels.* or "
                    "<stem>.*.",
                    "DIR"});
  parser.addOption(
      {"search", "Search of every parse: auto, optimum or learn (see parse --help).", "S"});
  parser.addOption({"agent", "Agent of every parse that learns (see parse --help).", "A"});
  parser.addOption({"max-states", "State budget of the exact search (see parse --help).", "N"});
  parser.addOption({"optimum", "Pass --optimum to every parse (best return / exact optimum)."});
  parser.addOption({"force", "Parse every image again, even those already parsed."});
  parser.addOption({"out", "Output folder (created when missing).", "DIR"});
  if (const auto status = cmd.parse(args)) return *status;
  if (!cmd.missing({"images", "reward", "out"}).empty()) {
    return cmd.usage("--images DIR, --reward KIND and --out DIR are required (see --help)");
  }
  if (parser.isSet("model") && parser.isSet("examples")) {
    return cmd.usage("give at most one of --model and --examples");
  }

  const fs::path images_dir = parser.value("images").toStdString();
  const fs::path out_dir = parser.value("out").toStdString();
  int jobs_at_once = std::max(1, QThread::idealThreadCount());
  int shard = 0, shards = 1;
  std::vector<Job> jobs;
  std::optional<EvaluationClasses> classes;
  std::unique_ptr<Kernel2D> kernel;
  try {
    if (parser.isSet("jobs")) jobs_at_once = positiveOption(parser, "jobs", "processes");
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
    if (parser.isSet("episodes")) positiveOption(parser, "episodes", "episodes");
    if (parser.isSet("search") && !searchKindFromName(parser.value("search").toStdString())) {
      throw CommandFailure("--search " + parser.value("search").toStdString() + " is not one of " +
                           joinNames(searchKindNames()));
    }
    seedOption(parser);
    if (!fs::is_directory(images_dir)) {
      throw CommandFailure("--images " + images_dir.string() + " is not a folder");
    }
    for (const char* option : {"examples", "truth"}) {
      if (parser.isSet(option) && !fs::is_directory(parser.value(option).toStdString())) {
        throw CommandFailure(std::string("--") + option + " " + parser.value(option).toStdString() +
                             " is not a folder");
      }
    }
    const std::vector<fs::path> all = listImages(images_dir);
    if (all.empty()) throw CommandFailure("--images " + images_dir.string() + " holds no image");
    for (std::size_t i = static_cast<std::size_t>(shard); i < all.size();
         i += static_cast<std::size_t>(shards)) {
      Job job;
      job.image = all[i];
      job.stem = all[i].stem().string();
      job.prefix = (out_dir / job.stem).string();
      jobs.push_back(std::move(job));
    }
    makeOutputFolder((out_dir / "").string());
    if (parser.isSet("truth")) {
      kernel = std::make_unique<Kernel2D>();
      loadGrammar(*kernel, parser.value("grammar").toStdString());
      classes = EvaluationClasses::fromGrammar(kernel->grammar());
    }
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  const std::string csv_path =
      (out_dir / (shards == 1 ? "batch.csv"
                              : "batch_shard" + std::to_string(shard) + "of" +
                                    std::to_string(shards) + ".csv"))
          .string();

  // Arguments every parse shares; each adds its image, examples and prefix.
  QStringList common{
      "parse", "--grammar", parser.value("grammar"), "--reward", parser.value("reward")};
  for (const char* option : {"model", "episodes", "seed", "search", "agent", "max-states"}) {
    if (parser.isSet(option)) common << QString("--") + option << parser.value(option);
  }
  if (parser.isSet("optimum")) common << "--optimum";
  if (parser.isSet("lenient")) common << "--lenient";

  std::size_t next = 0;
  int running = 0;
  const int total = static_cast<int>(jobs.size());
  BatchProgress progress(total);
  QEventLoop loop;
  InterruptGuard interrupt;
  bool reported_stop = false;

  // Starts parses until J run or none is left; quits the loop when all are over.
  std::function<void()> fill = [&]() {
    if (InterruptGuard::interrupted() && !reported_stop) {
      reported_stop = true;
      std::cout << "\nInterrupted: no new image is started; the running parses write their "
                   "best so far"
                << std::endl;
    }
    while (running < jobs_at_once && next < jobs.size() && !InterruptGuard::interrupted()) {
      Job& job = jobs[next++];
      if (!parser.isSet("force") && finished(job)) {
        job.status = "skipped";
        readSummary(job);
        progress.show(jobs, running, "skipped " + job.stem + " (already parsed)");
        continue;
      }
      QStringList arguments = common;
      arguments << "--image" << QString::fromStdString(job.image.string()) << "--out"
                << QString::fromStdString(job.prefix);
      if (parser.isSet("examples")) {
        const std::string examples =
            findImage(parser.value("examples").toStdString(), job.stem, {"_examples", ""});
        if (examples.empty()) {
          job.status = "failed";
          job.message = "no examples " + job.stem + "_examples.* or " + job.stem + ".* in " +
                        parser.value("examples").toStdString();
          progress.show(jobs, running, "failed " + job.stem + ": " + job.message);
          continue;
        }
        arguments << "--examples" << QString::fromStdString(examples);
      }
      job.process = std::make_unique<QProcess>();
      job.process->setProcessChannelMode(QProcess::MergedChannels);
      job.process->setStandardOutputFile(QString::fromStdString(job.prefix + "_parse.log"));
      Job* j = &job;
      QObject::connect(job.process.get(),
                       &QProcess::finished,
                       &loop,
                       [&, j](int code, QProcess::ExitStatus status) {
                         --running;
                         j->wall_seconds = j->clock.elapsed() / 1000.0;
                         if (status == QProcess::NormalExit && code == 0 && finished(*j)) {
                           j->status = "done";
                           readSummary(*j);
                         } else {
                           j->status = "failed";
                           j->message = status == QProcess::CrashExit
                                            ? "the parse crashed"
                                            : failureOf(j->prefix + "_parse.log");
                         }
                         progress.show(jobs,
                                       running,
                                       j->status + " " + j->stem +
                                           (j->message.empty() ? "" : ": " + j->message));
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
    }
    if (running == 0 && (next >= jobs.size() || InterruptGuard::interrupted())) loop.quit();
  };
  // The interrupt flag is polled: a signal handler cannot touch the event loop.
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&]() {
    if (InterruptGuard::interrupted()) fill();
  });
  poll.start(200);
  progress.show(jobs, running, "");
  QTimer::singleShot(0, &loop, fill);
  loop.exec();
  poll.stop();

  // Evaluation against the truth, image by image and over all of them.
  int exit_status = kExitOk;
  if (classes) {
    EvaluationReport report;
    report.total = ConfusionMatrix(classes->names);
    const fs::path truth_dir = parser.value("truth").toStdString();
    for (Job& job : jobs) {
      if (job.status != "done" && job.status != "skipped") continue;
      const std::string truth =
          findImage(truth_dir.string(), job.stem, {"_truth_labels", "_labels", ""});
      if (truth.empty()) {
        report.errors.push_back(job.stem + ": no truth in " + truth_dir.string());
        job.message = "no truth label image";
        continue;
      }
      try {
        PairEvaluation pair = evaluatePair(truth, job.prefix + "_labels.png", *classes);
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
      const std::string prefix =
          (out_dir / (shards == 1 ? "batch_evaluation"
                                  : "batch_evaluation_shard" + std::to_string(shard) + "of" +
                                        std::to_string(shards)))
              .string();
      try {
        writeEvaluationCsv(report.total, prefix + ".csv");
        writeEvaluationJson(report, prefix + ".json");
        writeImageAtomically(prefix + "_confusion.png", renderConfusion(report.total));
      } catch (const std::exception& e) {
        exit_status = cmd.fail(cmd.describe(e));
      }
      std::cout << "\nAll " << report.pairs.size() << " images together:\n"
                << formatEvaluation(report.total);
    }
  }
  try {
    writeCsv(csv_path, jobs, classes.has_value());
  } catch (const std::exception& e) {
    return cmd.fail(cmd.describe(e));
  }
  int failed = 0, pending = 0;
  for (const Job& j : jobs) {
    failed += j.status == "failed";
    pending += j.status == "pending";
  }
  std::cout << "Batch: " << total << " images, " << failed << " failed"
            << (pending ? ", " + std::to_string(pending) + " not started (interrupted)" : "")
            << "; table " << csv_path << std::endl;
  if (failed > 0) {
    exit_status = cmd.fail(std::to_string(failed) + " of " + std::to_string(total) +
                           " images failed (see batch.csv and their _parse.log)");
  }
  return pending > 0 ? kExitFailure : exit_status;
}

}  // namespace lintra::cli
