#pragma once

#include <QCommandLineParser>
#include <QStringList>
#include <csignal>
#include <exception>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "app/coordinate_lists.h"
#include "app/data_files.h"
#include "app/kernel2d.h"
#include "app/kernel_rl.h"
#include "app/parse_run.h"
#include "cli/exit_status.h"
#include "grammar/color.h"
#include "reward/class_priors.h"
#include "reward/label_image.h"

namespace lintra::cli {

// Bad input or a failed step of a subcommand; its text is the one line printed after
// "lintra-cli <command>: " before exiting with kExitFailure.
class CommandFailure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One subcommand's options (a QCommandLineParser with --help) and its messages on standard
// error, each one line starting "lintra-cli <name>: ".
class Subcommand {
 public:
  Subcommand(const std::string& name, const QString& description);

  QCommandLineParser& parser() { return parser_; }
  const QCommandLineParser& parser() const { return parser_; }
  const std::string& command() const { return command_; }  // "lintra-cli <name>"

  // Parses `args`. Returns the exit status when the command is over: kExitOk after printing the
  // help, kExitUsage after an unknown option or a missing value (or, without
  // `allow_positionals`, any positional argument); nothing when the command goes on.
  std::optional<int> parse(const QStringList& args, bool allow_positionals = false);

  // The first of `names` the user did not give, or an empty string. An empty --out counts as
  // not given: no command writes next to nothing.
  std::string missing(std::initializer_list<const char*> names) const;

  bool isSet(const char* name) const { return parser_.isSet(name); }
  std::string value(const char* name) const { return parser_.value(name).toStdString(); }

  int usage(const std::string& message) const;  // prints the line, returns kExitUsage
  int fail(const std::string& message) const;   // prints the line, returns kExitFailure
  // errorText(e, name) for this command.
  std::string describe(const std::exception& e) const;

 private:
  std::string command_;
  QCommandLineParser parser_;
};

// The message of an exception as the user reads it after "lintra-cli <command>: ". An exception
// without a message of its own (empty, or the generic "std::exception") is named by its type:
// "internal error in <command> (<type> without a message)". A ScriptError gives its first line:
// the log shows the script. Memory running out (std::bad_alloc, OpenCV's insufficient-memory
// error) reads kOutOfMemoryMessage.
std::string errorText(const std::exception& e, const std::string& command);

// --grammar G (default kDefaultGrammar, from the working directory or the installed data);
// `what` says what the grammar is for.
// Also adds --lenient.
void addGrammarOption(QCommandLineParser& parser, const QString& what = "Grammar file");
// --lenient: a grammar with problems is loaded without what they concern (Subcommand::parse
// sets grammarLimits().lenient from it) rather than refused.
void addLenientOption(QCommandLineParser& parser);
// --reward KIND, --model F and --priors equal|learnt as every reward command reads them, and
// with `examples` also --examples LABELIMG (painted strokes a GMM is learnt from).
void addRewardOptions(QCommandLineParser& parser, bool examples);
// --priors equal|learnt alone (default equal).
void addPriorsOption(QCommandLineParser& parser);
// The elements file P_elements.json of a parse as the one positional argument (measure, export).
void addElementsArgument(QCommandLineParser& parser);
// That file; empty unless exactly one positional argument is given.
std::string elementsArgument(const QCommandLineParser& parser);
// --out P, a prefix whose missing folder is created.
void addOutOption(QCommandLineParser& parser);

// --NAME as a positive integer; throws CommandFailure "--NAME V is not a positive number of
// <unit>" otherwise.
int positiveOption(const QCommandLineParser& parser, const char* name, const std::string& unit);
// The cores this process may run on (its CPU affinity), at least 1.
int availableCores();
// --threads N (learners at once on one image, default `default_threads`, described) and
// --patience K (default kDefaultPatience), as parse and batch read them.
void addLearnerOptions(QCommandLineParser& parser, const QString& default_threads);
// --threads as a positive number, `fallback` when not given; throws CommandFailure otherwise.
int threadsOption(const QCommandLineParser& parser, int fallback);
// kAll with --share-values, kNone with --independent-learners, else kReproducible; CommandFailure
// for both.
ValueSharing sharingOption(const QCommandLineParser& parser);
// --patience as a number of episodes >= 0, kDefaultPatience when not given; throws
// CommandFailure otherwise.
int patienceOption(const QCommandLineParser& parser);
// --height H: parse the image resized to H rows (see ImageScale).
void addHeightOption(QCommandLineParser& parser);
// --height as a positive number of pixels, 0 when not given; throws CommandFailure "--height V is
// not a positive number of pixels" otherwise.
int heightOption(const QCommandLineParser& parser);
// --script-timeout S: the time limit of one grammar script run.
void addScriptTimeoutOption(QCommandLineParser& parser);
// Sets the interpreter's script time limit from --script-timeout (0, no limit, when not given)
// and returns it; throws CommandFailure for a value that is not a number of seconds >= 0.
double scriptTimeoutOption(const QCommandLineParser& parser);
// --seed as an unsigned integer when given or defaulted, and then also the seed of the calling
// thread's generator, so that what a command draws before its learning loop (the k-means start
// of a GMM learnt from examples) repeats as well. Throws CommandFailure when it is not one.
std::optional<unsigned> seedOption(const QCommandLineParser& parser);

// The one-line problem with a --reward kind, or an empty string when it is a known kind.
std::string rewardKindProblem(const std::string& kind);
// The usage problem with --priors, or an empty string: a value other than equal and learnt,
// learnt with a --reward kind that has no priors, or learnt with --examples (stroke counts are
// no class frequencies).
std::string priorsProblem(const QCommandLineParser& parser);
// The --priors value; equal when it is not one (priorsProblem says so).
ClassPriors priorsOption(const QCommandLineParser& parser);
// The one-line problem with a --model given to a reward kind that reads none, or an empty string.
std::string unreadModelProblem(const QCommandLineParser& parser, const std::string& kind);
// The usage problem of the reward options of a command that takes --reward, --model and
// --priors: priorsProblem, then a --model the (known) --reward kind reads none of; or empty.
std::string rewardUsageProblem(const QCommandLineParser& parser);
// The --reward kind, lower-cased, after checking it with --model and --examples: throws
// CommandFailure for an unknown kind, examples with another kind than gmm, a model for a kind
// that reads none, or a kind without the file it reads.
std::string checkedRewardKind(const QCommandLineParser& parser);
// The reward of --reward KIND [--model F | --examples LABELIMG] [--priors P] for `image_file`, with
// the files it writes under `prefix`; examples (a picture or a LabelMe annotation) are painted
// for the classes and image of `kernel`. Throws CommandFailure for an unknown kind, examples with
// another kind than gmm, unreadable examples, or a kind without the file it reads.
RewardRequest rewardRequest(const QCommandLineParser& parser,
                            const Kernel2D& kernel,
                            const std::string& image_file,
                            const std::string& prefix);

// The corners of --NAME "x1,y1 x2,y2 x3,y3 x4,y4"; throws CommandFailure naming the option,
// its text and the bad point.
Corners cornersOption(const QCommandLineParser& parser, const char* name);
// Every --NAME CLASS:X,Y,W,H given, as parseConstraint reads it; throws CommandFailure
// "--NAME TEXT: ..." for one that is not well formed.
std::vector<ConstraintBox> constraintOptions(const QCommandLineParser& parser, const char* name);

// Loads and expands a grammar into the kernel (the reader's reports go to standard output).
// Throws CommandFailure "grammar G <why>".
void loadGrammar(Kernel2D& kernel, const std::string& path);
// The class map of a grammar file, loaded into `kernel` when one is given (for the grammar's
// other tables); throws CommandFailure when it cannot be loaded or has no terminal class with a
// colour.
ClassMap classMapOfGrammar(const std::string& path, Kernel2D* kernel = nullptr);

// True when both name the same existing folder or file.
bool sameFolder(const std::filesystem::path& a, const std::filesystem::path& b);
// The images of a folder to parse, sorted by name; the truth and example pictures a folder of
// synthetic façades also holds are left out, and so are the pictures a parse wrote beside its
// image (a batch whose --out was the image folder): those of a prefix with a summary or a parse
// log there, and with `outputs_here` (the command writes into the folder) every one.
std::vector<std::filesystem::path> listImages(const std::filesystem::path& dir, bool outputs_here);
// The output name of each image: its stem, or its whole file name where stems collide (a.png
// and a.jpg), so that no two images write the same files.
std::vector<std::string> prefixNames(const std::vector<std::filesystem::path>& images);

// --palette NAME|FILE and --map a=b,c=ignored: how the label files of a dataset are read;
// `what` names the label files they apply to.
void addPaletteOptions(QCommandLineParser& parser, const QString& what);
// The classes label files are read in: those of the grammar, or through --palette and --map.
// Prints the dataset classes ignored. Throws CommandFailure for an unknown palette, an
// unreadable palette file, --map without --palette or a mapping that does not fit.
EvaluationClasses labelClassesOption(const QCommandLineParser& parser,
                                     const EvaluationClasses& grammar);

// Creates the missing folder of an output prefix ("dir/p" -> dir; "dir/" -> dir). Throws
// CommandFailure "cannot create the folder F of --out P".
void makeOutputFolder(const std::string& prefix);

// "WxH" (blanks allowed around the numbers, x or X): a width and a height of at least one
// pixel, or nothing.
std::optional<std::pair<int, int>> parseSize(const QString& text);

// Minutes and seconds, "m:ss".
std::string clockText(double seconds);

// The one-line progress display of long work. On a terminal the line is redrawn in place on
// standard error and events are printed above it; elsewhere the caller prints plain lines.
class ProgressLine {
 public:
  ProgressLine();
  bool terminal() const { return terminal_; }
  // "[####......]": `done` of `total` over `width` characters.
  static std::string bar(int done, int total, int width);
  // Terminal only: prints `event` (when not empty) above the line, then redraws the line; the
  // last one ends it with a newline.
  void redraw(const std::string& line, const std::string& event = "", bool last = false) const;
  // Terminal only: ends the current line so that what follows starts on its own.
  void breakLine() const;

 private:
  bool terminal_;
};

// Stop requests to a long run: Ctrl-C (SIGINT), SIGTERM and SIGHUP. While a guard lives, the
// first of them raises `interrupted()` and stops a grammar script that is running
// (Interpreter::interrupt), so that the run can stop cleanly and write its best so far. A second
// one ends the program at once, unless the guard counts repeats (a batch, which must still stop
// its workers and write its table). The previous handlers are restored when the guard ends.
class InterruptGuard {
 public:
  enum class Repeat { kEndsProgram, kCounted };
  explicit InterruptGuard(Repeat repeat = Repeat::kEndsProgram);
  ~InterruptGuard();
  InterruptGuard(const InterruptGuard&) = delete;
  InterruptGuard& operator=(const InterruptGuard&) = delete;
  static bool interrupted();
  // Stop requests received (0, 1, 2, ...) and the number of the first; 0 without one.
  static int count();
  static int signalNumber();
  // "SIGINT (Ctrl-C)", "SIGTERM", "SIGHUP": the first request, for a message.
  static std::string signalName();

 private:
  struct sigaction previous_[3];
};

}  // namespace lintra::cli
