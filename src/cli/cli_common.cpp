#include "cli/cli_common.h"

#include <cxxabi.h>
#include <sched.h>
#include <unistd.h>

#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <thread>
#include <typeinfo>

#include "app/coordinate_lists.h"
#include "app/labelme.h"
#include "app/parse_run.h"
#include "app/result_files.h"
#include "grammar/grammar_limits.h"
#include "numeric/array.h"
#include "numeric/atomic_file.h"
#include "numeric/image_file.h"
#include "numeric/names.h"
#include "numeric/random.h"
#include "reward/label_palette.h"
#include "reward/reward_factory.h"
#include "script/interpreter.h"

namespace lintra::cli {

Subcommand::Subcommand(const std::string& name, const QString& description)
    : command_("lintra-cli " + name) {
  parser_.setApplicationDescription(description);
  // Not addHelpOption(): its --help-all lists Qt's own options, which no subcommand reads.
  parser_.addOption({{"h", "help"}, "Show this help."});
}

std::optional<int> Subcommand::parse(const QStringList& args, bool allow_positionals) {
  if (!parser_.parse(args)) return usage(parser_.errorText().toStdString());
  if (parser_.isSet("help")) {
    // The usage line names the executable as it was started; name the subcommand instead.
    QString help = parser_.helpText();
    const qsizetype end = help.indexOf(" [options]");
    if (help.startsWith("Usage: ") && end > 0) {
      help.replace(7, end - 7, QString::fromStdString(command_));
    }
    std::cout << help.toStdString();
    return kExitOk;
  }
  if (!allow_positionals && !parser_.positionalArguments().isEmpty()) {
    return usage("unexpected argument " + parser_.positionalArguments().front().toStdString() +
                 " (see --help)");
  }
  // Found only where addLenientOption declared it (an undeclared option fails the parse).
  grammarLimits().lenient = parser_.optionNames().contains("lenient");
  return std::nullopt;
}

std::string Subcommand::missing(std::initializer_list<const char*> names) const {
  for (const char* name : names) {
    if (!parser_.isSet(name) || (std::string(name) == "out" && parser_.value(name).isEmpty())) {
      return name;
    }
  }
  return {};
}

int Subcommand::usage(const std::string& message) const {
  std::cerr << command_ << ": " << message << "\n";
  return kExitUsage;
}

int Subcommand::fail(const std::string& message) const {
  std::cerr << command_ << ": " << message << "\n";
  return kExitFailure;
}

std::string Subcommand::describe(const std::exception& e) const {
  return errorText(e, command_.substr(std::string("lintra-cli ").size()));
}

std::string errorText(const std::exception& e, const std::string& command) {
  // Memory running out, through new or through OpenCV's allocator, says so rather than
  // "std::bad_alloc" or an allocator's file and line.
  if (isOutOfMemory(e)) return kOutOfMemoryMessage;
  const std::string what = e.what();
  // A script's error carries its traceback and code, which the log has already shown.
  if (dynamic_cast<const ScriptError*>(&e) != nullptr) {
    return what.substr(0, what.find('\n')) + " (the script is printed above)";
  }
  if (!what.empty() && what != "std::exception") return what;
  const char* mangled = typeid(e).name();
  int status = -1;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  const std::string type = status == 0 && demangled ? demangled.get() : mangled;
  return "internal error in " + command + " (" + type + " without a message)";
}

void addGrammarOption(QCommandLineParser& parser, const QString& what) {
  parser.addOption({"grammar",
                    QString("%1 (default %2).").arg(what, kDefaultGrammar),
                    "G",
                    dataFile(kDefaultGrammar)});
  addLenientOption(parser);
}

void addLenientOption(QCommandLineParser& parser) {
  parser.addOption({"lenient",
                    "Load a grammar with problems (unknown elements, missing includes, refused "
                    "values, rules over a limit) by skipping what they concern, instead of "
                    "failing."});
}

void addRewardOptions(QCommandLineParser& parser, bool examples) {
  parser.addOption(
      {"reward", QString::fromStdString("Reward kind: " + rewardKindList() + "."), "KIND"});
  parser.addOption(
      {"model",
       "Model file of the reward: GMM model (.txt), example label image or LabelMe "
       "annotation (.json), forest, "
       "depth map, the prefix of the custom score files, or a network model (train-cnn).",
       "F"});
  if (examples) {
    parser.addOption({"examples",
                      "Label image of painted example strokes (class colours, same size as the "
                      "image), or a LabelMe annotation (.json) of the image whose labels are "
                      "classes of the grammar: a GMM is learnt from it and saved as P_gmm.txt.",
                      "LABELIMG"});
  }
  addPriorsOption(parser);
}

void addElementsArgument(QCommandLineParser& parser) {
  parser.addPositionalArgument("elements", "Elements file P_elements.json of a parse.");
}

std::string elementsArgument(const QCommandLineParser& parser) {
  const QStringList files = parser.positionalArguments();
  return files.size() == 1 ? files[0].toStdString() : std::string();
}

void addPriorsOption(QCommandLineParser& parser) {
  parser.addOption({"priors",
                    "Class priors of the gmm and rf posteriors: equal (every class alike, the "
                    "default) or learnt (the class frequencies of the training labels, stored in "
                    "the model by train-gmm and train-forest).",
                    "equal|learnt",
                    "equal"});
}

void addOutOption(QCommandLineParser& parser) {
  parser.addOption({"out", "Output prefix P (a missing folder is created).", "P"});
}

int positiveOption(const QCommandLineParser& parser, const char* name, const std::string& unit) {
  bool ok = false;
  const int value = parser.value(name).toInt(&ok);
  if (!ok || value < 1) {
    throw CommandFailure(std::string("--") + name + " " + parser.value(name).toStdString() +
                         " is not a positive number of " + unit);
  }
  return value;
}

int availableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // A process pinned to some cores (taskset, a cluster's allocation) must not start more.
  if (::sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1, static_cast<int>(std::thread::hardware_concurrency()));
}

void addLearnerOptions(QCommandLineParser& parser, const QString& default_threads) {
  parser.addOption({"threads",
                    "Learners at once on the image, each on a core of its own with a seed "
                    "derived from --seed; the best parse of them all is kept (default " +
                        default_threads +
                        "). Learners of the subtree agent (the default) learn into one agent in "
                        "rounds, --episodes and --patience counting their episodes together; "
                        "those of other agents learn alone (unless --share-values). Either way "
                        "the same seed and count give the same result. A grammar that runs "
                        "Python code gets one learner. The exact search (--search auto or "
                        "optimum) runs on one thread.",
                    "N"});
  parser.addOption({"share-values",
                    "With --threads above 1, learners of the sarsa, Qlearning and DP agents "
                    "learn into one value table at once too (sooner, but the same seed and count "
                    "need not give the same result: the learners' episodes interleave as the "
                    "threads run). MC, HSMQ, staged and approximate agents' learners learn "
                    "alone."});
  parser.addOption({"independent-learners",
                    "With --threads above 1, every learner learns alone on an agent of its own "
                    "and runs every episode; they share nothing but the best parse."});
  parser.addOption({"patience",
                    QString("A learner stops once its best greedy return has not improved for K "
                            "episodes after its exploration came down to a tenth of its start; "
                            "0 runs every episode (default %1). The summary's stop_reason says "
                            "why the run ended. Staged agents run every episode; the exact "
                            "search has no episodes.")
                        .arg(kDefaultPatience),
                    "K"});
}

ValueSharing sharingOption(const QCommandLineParser& parser) {
  if (parser.isSet("share-values") && parser.isSet("independent-learners")) {
    throw CommandFailure("--share-values and --independent-learners exclude each other");
  }
  if (parser.isSet("share-values")) return ValueSharing::kAll;
  return parser.isSet("independent-learners") ? ValueSharing::kNone : ValueSharing::kReproducible;
}

int threadsOption(const QCommandLineParser& parser, int fallback) {
  return parser.isSet("threads") ? positiveOption(parser, "threads", "learners") : fallback;
}

int patienceOption(const QCommandLineParser& parser) {
  if (!parser.isSet("patience")) return kDefaultPatience;
  bool ok = false;
  const int value = parser.value("patience").toInt(&ok);
  if (!ok || value < 0) {
    throw CommandFailure("--patience " + parser.value("patience").toStdString() +
                         " is not a number of episodes (0 or more)");
  }
  return value;
}

void addHeightOption(QCommandLineParser& parser) {
  parser.addOption({"height",
                    "Parse the image (after --rectify) resized to H pixels high, aspect kept, and "
                    "write every picture and label image at its own size: grammar sizes are "
                    "pixels, so parse at the height the grammar is written for (default: as it "
                    "is).",
                    "H"});
}

int heightOption(const QCommandLineParser& parser) {
  return parser.isSet("height") ? positiveOption(parser, "height", "pixels") : 0;
}

void addScriptTimeoutOption(QCommandLineParser& parser) {
  parser.addOption({"script-timeout",
                    "Stop a grammar script (an expression or condition) that runs longer than S "
                    "seconds; the run then fails with its message (default 0: no limit).",
                    "S"});
}

double scriptTimeoutOption(const QCommandLineParser& parser) {
  bool ok = !parser.isSet("script-timeout");
  if (ok) {
    Interpreter::setTimeLimit(0.0);
    return 0.0;
  }
  const double seconds = parser.value("script-timeout").toDouble(&ok);
  // NaN fails the comparison.
  if (!ok || !(seconds >= 0.0) || !std::isfinite(seconds)) {
    throw CommandFailure("--script-timeout " + parser.value("script-timeout").toStdString() +
                         " is not a number of seconds, 0 or more");
  }
  Interpreter::setTimeLimit(seconds);
  return seconds;
}

std::optional<unsigned> seedOption(const QCommandLineParser& parser) {
  // A command may give the option a default; it is then read as if given.
  if (!parser.isSet("seed") && parser.value("seed").isEmpty()) return std::nullopt;
  bool ok = false;
  const unsigned seed = parser.value("seed").toUInt(&ok);
  if (!ok) {
    throw CommandFailure("--seed " + parser.value("seed").toStdString() +
                         " is not a non-negative integer");
  }
  setRandomSeed(seed);
  return seed;
}

std::string rewardKindProblem(const std::string& kind) {
  const std::vector<std::string>& kinds = rewardKindNames();
  if (std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) return {};
  return "--reward " + kind + " is not a reward kind (" + rewardKindList() + ")";
}

std::string priorsProblem(const QCommandLineParser& parser) {
  const std::string value = parser.value("priors").toStdString();
  const std::optional<ClassPriors> priors = classPriorsFromName(value);
  if (!priors) {
    return "--priors " + value + " is not one of " + joinNames(classPriorsNames());
  }
  if (*priors == ClassPriors::kEqual) return {};
  const std::string kind = parser.value("reward").toLower().toStdString();
  // An unknown kind is the kind check's to report.
  if (!rewardKindHasPriors(kind) && rewardKindProblem(kind).empty()) {
    return "--priors learnt needs --reward gmm or rf (the " + kind + " reward has no class priors)";
  }
  // optionNames(), not isSet(): not every command defines --examples.
  if (parser.optionNames().contains("examples")) {
    return "--priors learnt needs --model F trained by train-gmm: the strokes of --examples "
           "give no class frequencies";
  }
  return {};
}

ClassPriors priorsOption(const QCommandLineParser& parser) {
  return classPriorsFromName(parser.value("priors").toStdString()).value_or(ClassPriors::kEqual);
}

std::string unreadModelProblem(const QCommandLineParser& parser, const std::string& kind) {
  // Silently ignored, a model the user meant to use would leave a run of another reward.
  if (!parser.isSet("model") || rewardKindReadsModel(kind)) return {};
  return "--model is not read by --reward " + kind + "; drop it or use a reward that reads one";
}

std::string rewardUsageProblem(const QCommandLineParser& parser) {
  if (std::string problem = priorsProblem(parser); !problem.empty()) return problem;
  const std::string kind = parser.value("reward").toLower().toStdString();
  if (!rewardKindProblem(kind).empty()) return {};  // the kind check's to report
  return unreadModelProblem(parser, kind);
}

std::string checkedRewardKind(const QCommandLineParser& parser) {
  const std::string kind = parser.value("reward").toLower().toStdString();
  if (const std::string problem = rewardKindProblem(kind); !problem.empty()) {
    throw CommandFailure(problem);
  }
  if (parser.isSet("examples") && kind != "gmm") {
    throw CommandFailure("--examples needs --reward gmm");
  }
  if (const std::string problem = unreadModelProblem(parser, kind); !problem.empty()) {
    throw CommandFailure(problem);
  }
  if (!parser.isSet("model") && !parser.isSet("examples") && rewardKindReadsModel(kind)) {
    throw CommandFailure("--reward " + kind + " needs --model F" +
                         (kind == "gmm" ? " or --examples LABELIMG" : ""));
  }
  return kind;
}

RewardRequest rewardRequest(const QCommandLineParser& parser,
                            const Kernel2D& kernel,
                            const std::string& image_file,
                            const std::string& prefix) {
  RewardRequest request;
  request.imageFile = image_file;
  request.kind = checkedRewardKind(parser);
  request.modelFile = parser.value("model").toStdString();
  request.prefix = prefix;
  request.priors = priorsOption(parser);
  if (parser.isSet("examples")) {
    const std::string examples = parser.value("examples").toStdString();
    try {
      request.painted = loadPaintedExamples(
          examples, kernel.grammar().classMap(), kernel.imageScale().original());
    } catch (const std::exception& e) {
      throw CommandFailure("--examples " + examples + ": " + errorText(e, "reading --examples"));
    }
  }
  return request;
}

Corners cornersOption(const QCommandLineParser& parser, const char* name) {
  const std::string text = parser.value(name).toStdString();
  try {
    return parseCorners(text);
  } catch (const CoordinateListError& e) {
    throw CommandFailure(std::string("--") + name + " \"" + text + "\": " + e.what());
  }
}

std::vector<ConstraintBox> constraintOptions(const QCommandLineParser& parser, const char* name) {
  std::vector<ConstraintBox> boxes;
  for (const QString& value : parser.values(name)) {
    const std::string text = value.toStdString();
    try {
      boxes.push_back(parseConstraint(text));
    } catch (const CoordinateListError& e) {
      throw CommandFailure(std::string("--") + name + " " + text + ": " + e.what());
    }
  }
  return boxes;
}

void loadGrammar(Kernel2D& kernel, const std::string& path) {
  try {
    kernel.setGrammar(path);
  } catch (const GrammarFileError& e) {
    throw CommandFailure("grammar " + std::string(e.what()));
  }
}

ClassMap classMapOfGrammar(const std::string& path, Kernel2D* kernel) {
  Kernel2D own;
  Kernel2D& loaded = kernel ? *kernel : own;
  loadGrammar(loaded, path);
  ClassMap classes = loaded.grammar().classMap();
  if (classes.empty()) {
    throw CommandFailure("grammar " + path + " has no terminal class with a colour");
  }
  return classes;
}

namespace {

bool endsWith(const std::string& s, const std::string& suffix) {
  return s.size() >= suffix.size() &&
         s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code error;
  return std::filesystem::equivalent(a, b, error);
}

std::vector<std::filesystem::path> listImages(const std::filesystem::path& dir, bool outputs_here) {
  namespace fs = std::filesystem;
  std::vector<fs::path> candidates;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string stem = entry.path().stem().string();
    if (!entry.is_regular_file() || !hasImageExtension(entry.path().string())) continue;
    if (endsWith(stem, "_truth_labels") || endsWith(stem, "_examples")) continue;
    candidates.push_back(entry.path());
  }
  std::sort(candidates.begin(), candidates.end());
  const auto ranHere = [&](const std::string& prefix_name) {
    return outputs_here || fs::exists(dir / (prefix_name + "_summary.json")) ||
           fs::exists(dir / (prefix_name + "_parse.log"));
  };
  const auto writtenBy = [&](const std::string& stem, const std::string& prefix_name) {
    return isResultPictureOf(stem, prefix_name) && ranHere(prefix_name);
  };
  std::vector<fs::path> images;
  for (const fs::path& c : candidates) {
    const std::string stem = c.stem().string();
    if (stem.rfind("batch_evaluation", 0) == 0 && (outputs_here || fs::exists(dir / "batch.csv"))) {
      continue;
    }
    const bool written = std::any_of(candidates.begin(), candidates.end(), [&](const fs::path& o) {
      return o != c &&
             (writtenBy(stem, o.stem().string()) || writtenBy(stem, o.filename().string()));
    });
    if (!written) images.push_back(c);
  }
  return images;
}

std::vector<std::string> prefixNames(const std::vector<std::filesystem::path>& images) {
  std::vector<std::string> names;
  for (const std::filesystem::path& image : images) names.push_back(image.stem().string());
  // File names differ within a folder, so each round settles at least one clash.
  for (bool changed = true; changed;) {
    changed = false;
    std::map<std::string, int> uses;
    for (const std::string& name : names) ++uses[name];
    for (std::size_t i = 0; i < names.size(); ++i) {
      const std::string file_name = images[i].filename().string();
      if (uses[names[i]] > 1 && names[i] != file_name) {
        names[i] = file_name;
        changed = true;
      }
    }
  }
  return names;
}

void addPaletteOptions(QCommandLineParser& parser, const QString& what) {
  QString names;
  for (const std::string& n : builtinPaletteNames()) {
    names += (names.isEmpty() ? "" : ", ") + QString::fromStdString(n);
  }
  parser.addOptions({
      {"palette",
       "How " + what + " are labelled: a dataset's palette (" + names +
           ") or a palette file (lines \"VALUE CLASS\", VALUE #rrggbb, r,g,b or an index). "
           "Default: the grammar's colours and label indexes.",
       "NAME|FILE"},
      {"map",
       "With --palette: dataset classes as grammar classes or ignored, \"door=wall,car=ignored\" "
       "(default: the grammar class of the same name, else ignored).",
       "A=B,..."},
  });
}

EvaluationClasses labelClassesOption(const QCommandLineParser& parser,
                                     const EvaluationClasses& grammar) {
  if (!parser.isSet("palette")) {
    if (parser.isSet("map")) throw CommandFailure("--map needs --palette");
    return grammar;
  }
  try {
    const LabelPalette palette = loadPalette(parser.value("palette").toStdString());
    const std::map<std::string, std::string> mapping =
        parser.isSet("map") ? parseClassMapping(parser.value("map").toStdString())
                            : std::map<std::string, std::string>{};
    std::vector<std::string> ignored;
    EvaluationClasses classes = applyPalette(grammar, palette, mapping, &ignored);
    std::cout << "Palette " << palette.name << ":";
    for (const std::string& name : palette.classNames()) {
      const auto it = mapping.find(name);
      std::cout << " " << name;
      if (it != mapping.end()) std::cout << "=" << it->second;
    }
    std::cout << "\n";
    if (!ignored.empty()) {
      std::cout << "Ignored (no class of the grammar):";
      for (const std::string& name : ignored) std::cout << " " << name;
      std::cout << "\n";
    }
    return classes;
  } catch (const EvaluationError& e) {
    throw CommandFailure(e.what());
  }
}

void makeOutputFolder(const std::string& prefix) {
  try {
    ResultWriter(prefix).makeFolder();
  } catch (const FileWriteError& e) {
    throw CommandFailure(std::string(e.what()) + " (--out)");
  }
}

std::optional<std::pair<int, int>> parseSize(const QString& text) {
  const QRegularExpressionMatch m =
      QRegularExpression("^\\s*(\\d+)\\s*[xX]\\s*(\\d+)\\s*$").match(text);
  if (!m.hasMatch()) return std::nullopt;
  bool width_ok = false;
  bool height_ok = false;
  const int width = m.captured(1).toInt(&width_ok);
  const int height = m.captured(2).toInt(&height_ok);
  if (!width_ok || !height_ok || width < 1 || height < 1) return std::nullopt;
  return std::pair{width, height};
}

std::string clockText(double seconds) {
  const int s = static_cast<int>(std::max(0.0, seconds) + 0.5);
  char text[32];
  std::snprintf(text, sizeof text, "%d:%02d", s / 60, s % 60);
  return text;
}

ProgressLine::ProgressLine() : terminal_(isatty(STDERR_FILENO) != 0) {}

std::string ProgressLine::bar(int done, int total, int width) {
  const int filled = total > 0 ? std::clamp(width * done / total, 0, width) : width;
  return "[" + std::string(filled, '#') + std::string(width - filled, '.') + "]";
}

void ProgressLine::redraw(const std::string& line, const std::string& event, bool last) const {
  if (!terminal_) return;
  if (!event.empty()) std::fprintf(stderr, "\r\033[K%s\n", event.c_str());
  std::fprintf(stderr, "\r\033[K%s", line.c_str());
  if (last) std::fprintf(stderr, "\n");
  std::fflush(stderr);
}

void ProgressLine::breakLine() const {
  if (terminal_) std::fprintf(stderr, "\n");
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> g_requests{0};
std::atomic<int> g_first_signal{0};
std::atomic<bool> g_repeat_ends{true};

extern "C" void onStopSignal(int number) {
  int none = 0;
  g_first_signal.compare_exchange_strong(none, number);
  Interpreter::interrupt();  // a grammar script stuck in a loop stops too
  if (g_requests.fetch_add(1) == 0 || !g_repeat_ends) return;
  // A second request ends the program at once, as the signal would have without a handler.
  std::signal(number, SIG_DFL);
  std::raise(number);
}

}  // namespace

InterruptGuard::InterruptGuard(Repeat repeat) {
  g_requests = 0;
  g_first_signal = 0;
  g_repeat_ends = repeat == Repeat::kEndsProgram;
  Interpreter::clearInterrupt();
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &action, &previous_[i]);
  }
}

InterruptGuard::~InterruptGuard() {
  for (std::size_t i = 0; i < std::size(kStopSignals); ++i) {
    sigaction(kStopSignals[i], &previous_[i], nullptr);
  }
  Interpreter::clearInterrupt();  // what comes after the run (writing its files) may run scripts
}

bool InterruptGuard::interrupted() { return g_requests > 0; }

int InterruptGuard::count() { return g_requests; }

int InterruptGuard::signalNumber() { return g_first_signal; }

std::string InterruptGuard::signalName() {
  switch (g_first_signal) {
    case SIGINT:
      return "SIGINT (Ctrl-C)";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "a stop request";
  }
}

}  // namespace lintra::cli
