#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/coordinate_lists.h"
#include "app/kernel_rl.h"
#include "app/optimum.h"
#include "app/result_files.h"
#include "app/run_summary.h"
#include "grammar/shape2d.h"
#include "numeric/array.h"
#include "rl/agent.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"

namespace lintra {

// Episodes of a parse run unless told otherwise.
inline constexpr int kDefaultEpisodes = 10000;
// Episodes without a better greedy return, once the exploration has settled, after which a
// learner stops (ParseOptions::patience): chosen from the learning bench (bench/rl_patience).
inline constexpr int kDefaultPatience = 1000;
// The exploration has settled when it is down to this fraction of its start (epsilon 0.1 of
// 1.0 by default, reached half-way through the default exponential schedule).
inline constexpr double kSettledExploration = 0.1;

// How a run looks for the best parse: the exact optimum when the grammar admits it and it fits
// the budgets, else learning (auto); the exact optimum or nothing (optimum); learning (learn).
enum class SearchKind { kAuto, kOptimum, kLearn };

// "auto", "optimum", "learn", in the order of SearchKind.
const std::vector<std::string>& searchKindNames();
// The kind of a name of searchKindNames(); none for another name.
std::optional<SearchKind> searchKindFromName(const std::string& name);
std::string toString(SearchKind kind);

// What the learners of one parse share while they learn. kReproducible: learners of an agent that
// learns in rounds (Agent::canLearnInRounds, the subtree agent) learn into one agent, `episodes`
// and `patience` counting their episodes together; the others share nothing but the best parse.
// kAll: the same, and learners of an agent that shares its tables by locks (canShareTables:
// sarsa, Q-learning, DP) learn into one agent too, sooner to a given return, but their episodes
// interleave as the threads run, so a seed no longer fixes the result. kNone: every learner
// learns alone.
enum class ValueSharing { kReproducible, kAll, kNone };

// Time `auto` gives an exact search whose estimate fits before it learns instead: enough for
// the exact search of a 400 x 700 photograph under a six-class grammar (8 to 25 s), not minutes.
inline constexpr double kAutoSearchSeconds = 30.0;

// Everything one parse run is made from. The command line fills it from its options, the window
// from its fields.
struct ParseOptions {
  std::string image;         // the image file to parse
  std::string grammar;       // grammar file; empty: the one the experiment holds (the window's)
  std::string rewardKind;    // a name of rewardKindNames()
  std::string modelFile;     // model, forest, score-file prefix, depth map or example label image
  std::string examplesFile;  // a label image of painted strokes a GMM is learnt from
  // Class priors of a gmm or rf reward read from a model file; learnt needs one.
  ClassPriors priors = ClassPriors::kEqual;
  // Strokes painted over the image, (W, H, 3) RGB, a GMM is learnt from (the window's); with
  // the boxes drawn along with them, in pixels of the picture shown.
  std::optional<Array<unsigned char>> strokes;
  std::vector<PixelRectangle> strokeBoxes;
  ExperimentSettings learner;
  int episodes = kDefaultEpisodes;         // pairs of one learning and one greedy episode; with
                                           // learner.stages, their sum
  std::optional<unsigned> seed;            // without one, the time in seconds
  std::optional<Corners> rectify;          // rectify the image first (pixels of the image as shown)
  std::vector<ConstraintBox> constraints;  // boxes the parse must respect, in pixels of the
                                           // image (the rectified one with `rectify`; origin
                                           // top-left), whatever `height`
  int height = 0;      // parse the image resized to this many rows, aspect kept (after `rectify`),
                       // and write every result at its own size; 0: parse it as it is
  std::string prefix;  // output prefix: every file is prefix + suffix
  bool optimum = false;  // also compute the exact optimum and record the ratio to it
  SearchKind search = SearchKind::kLearn;
  std::size_t maxStates = OptimumOptions{}.max_states;  // budget of the exact search, in states
  // Learners run at once on the image, each on a thread of its own with a seed derived from
  // `seed` (the first has `seed` itself); the best of theirs is the run's. A seed and a count
  // give one result, unless `sharing` is kAll and the agent shares its tables by locks.
  // One for a grammar that runs Python code (learners would take turns at the interpreter's
  // lock). The exact search runs once, on one thread, whatever this says.
  int learners = 1;
  // Subtree learners in rounds reach a given share of the optimum in a fraction of the time
  // learners of their own take (see the bench parse_parallel), and still repeat themselves.
  ValueSharing sharing = ValueSharing::kReproducible;
  // A learner stops once its best greedy return has not improved for this many episodes after
  // its exploration settled (kSettledExploration), learners of one shared agent once theirs
  // together has not; 0: every episode runs. Staged agents run
  // every episode (their exploration starts again at each stage).
  int patience = kDefaultPatience;

  bool isValid(std::string* error) const;
};

// Drawing "_best.png" costs more than hundreds of episodes on a large image: a run that drew
// every improvement spent most of its time encoding pictures no one looked at.
inline constexpr double kBestPictureSeconds = 0.5;

// What an observer sees after every episode of a run.
struct RunProgress {
  int episode = 0;   // episodes done, 1 after the first
  int episodes = 0;  // episodes asked for
  double learnReturn = 0.0;
  double greedyReturn = 0.0;
  double bestReturn = 0.0;
  bool improved = false;  // this greedy return beat every earlier one
  // The "_best.png" just written, else empty: improvements are drawn at most once every
  // kBestPictureSeconds (the first at once), and the last one not drawn yet after the loop
  // (IRunObserver::onBestPicture).
  std::string bestPicture;
  double elapsedSeconds = 0.0;
  // With more than one learner, reports come a few times a second (kPoolReportSeconds): the
  // episodes are their mean over the learners (their sum when they share one agent), the returns
  // those of learner 0.
  int learners = 1;
  int learnersRunning = 1;
};

// Observer of a run. onStep is called on the thread that sets the run up, onProgress on the
// thread that runs it. To stop, call ParseRun::requestStop (from any thread).
class IRunObserver {
 public:
  virtual ~IRunObserver() = default;
  // A set-up step begins: "Build Agent", "Build Reward".
  virtual void onStep(const std::string& step) {}
  virtual void onProgress(const RunProgress& progress) = 0;
  // On the running thread, while the exact search works: one line on where it stands.
  virtual void onSearchProgress(const std::string& text) {}
  // On the running thread, after the last episode: the "_best.png" of the run's best parse,
  // when no episode's progress carried it (it came within kBestPictureSeconds of the drawing
  // before).
  virtual void onBestPicture(const std::string& file) {}
};

// One parse run, the same for every front end: set up on an experiment, run (on any thread),
// then write every end-of-run file. The command line, batch workers and the window all drive it.
class ParseRun {
 public:
  // A run on an experiment of its own.
  explicit ParseRun(ParseOptions options);
  // A run on `experiment` (the window's), which must outlive the run. The experiment keeps the
  // image, grammar, views, reward and hard constraints it holds; the run adds to them.
  ParseRun(ParseOptions options, KernelRL& experiment);
  ~ParseRun();
  ParseRun(const ParseRun&) = delete;
  ParseRun& operator=(const ParseRun&) = delete;

  // Loads the grammar and opens the image when the experiment holds other ones, creates the
  // output folder, removes the prefix's earlier summary and stale temporaries, rectifies, resizes
  // to the height asked for (and warns, on the log, when the image parsed is far from the
  // grammar's height), adds the constraints, builds the agent and the reward, and takes the
  // clones that run() trains. Throws SetupError (settings, grammar, constraints, reward),
  // ImageReadError (the image) or RectificationError; the run cannot start then.
  void setUp(IRunObserver* observer = nullptr);
  // True when setUp kept the reward the experiment held (same image, kind and model, no paint).
  bool rewardReused() const { return reward_reused_; }

  // The search on the clones. With `auto` or `optimum` the exact search runs first; when it
  // succeeds its parse is the run's best (no episode runs), when `auto` cannot use it the run
  // learns and the summary says why. Learning seeds the calling thread's generator, runs the
  // learning loop, draws "_best.png" as it improves (RunProgress::bestPicture) and, with
  // "_best_symbols.png", for the best parse at the end.
  // Touches nothing of the experiment, so the experiment's thread may go on while it runs.
  // With several learners (ParseOptions::learners) they run on threads of their own while the
  // calling thread reports; the summary is the winner's (learnerResults() has them all).
  // Exceptions propagate (the caller's thread boundary reports them); with `optimum`, an exact
  // search that fails throws OptimumError.
  const LearningSummary& run(IRunObserver* observer = nullptr);
  // Ends the run after the episode in progress; may be called from any thread, before or
  // during run(), and is never cleared.
  void requestStop() { stop_requested_ = true; }
  bool stopRequested() const { return stop_requested_; }

  // After run(), on the experiment's thread: the best parse becomes the experiment's derivation
  // and the view "segmentation", then every end-of-run file: P_<view>.png, and with a best parse
  // P_tree.dot, P_labels.png, P_sequence.txt; always P_returns.csv/.png and P_summary.json.
  // Pictures and labels are at the size of the image before resizing; the tree is in pixels of
  // the image parsed.
  // Throws FileWriteError naming what could not be written (after writing the rest it could).
  const RunSummary& writeResults();
  // When a stop request ended setUp (a script it ran was interrupted): P_summary.json alone,
  // saying stopped with `message`, so that whoever asked for the stop finds the run accounted for.
  // Throws FileWriteError when it cannot be written.
  void writeStoppedSummary(const std::string& message);

  bool hasBest() const { return learning_.best.hasTree(); }
  const Shape2D& best() const { return learning_.best; }
  const LearningSummary& learning() const { return learning_; }
  // After run(): what each learner did, in learner order, and the index of the one whose best
  // parse is the run's. Empty, and 0, after an exact search.
  const std::vector<LearnerResult>& learnerResults() const { return learner_results_; }
  int winner() const { return winner_; }
  const RunSummary& summary() const { return summary_; }
  const ParseOptions& options() const { return options_; }
  KernelRL& experiment() { return *experiment_; }

 private:
  RewardRequest rewardRequest() const;
  // The pictures' writer, drawing over the image before resizing: taken at set-up, as the
  // experiment may open another image while the run goes on.
  const ResultWriter& writer() const { return writer_; }
  RunSummary makeSummary() const;
  // The learning record of a run a stop request ended before any parse.
  void recordStoppedWithoutParse(const std::string& message);
  // The exact search; false, with searchReason_ set, when `auto` must learn instead.
  bool searchExactly(IRunObserver* observer);
  // Learners that run: ParseOptions::learners, or 1 with learners_reason_ set.
  int learnerCount() const;
  // ParseOptions::patience, or 0 for a staged agent.
  int patienceApplied() const;

  ParseOptions options_;
  std::unique_ptr<KernelRL> own_experiment_;
  KernelRL* experiment_;
  std::unique_ptr<Agent> agent_;  // the clone run() trains
  Environment environment_;       // the copy run() steps, with its own reward clone
  std::string parsed_image_;
  ImageScale scale_;
  ResultWriter writer_;
  bool reward_reused_ = false;
  std::atomic<bool> stop_requested_{false};
  LearningSummary learning_;
  RunSummary summary_;
  std::chrono::steady_clock::time_point created_ = std::chrono::steady_clock::now();
  double learning_seconds_ = 0.0;
  std::string search_ran_;              // "optimum" or "learn", once run
  std::string search_reason_;           // why `auto` learnt, empty otherwise
  std::optional<OptimumReport> exact_;  // the exact search's figures when it produced the parse
  std::string learners_reason_;         // why fewer learners run than asked, empty otherwise
  std::vector<LearnerResult> learner_results_;
  int winner_ = 0;
  bool one_agent_ = false;  // the learners learnt into one agent, the episodes counted together
};

// The constraints of `boxes` (pixels of the image; `scale` takes them to the image parsed) that
// no terminal shape of `best` of the constraint's class meets, in their order; all of them
// without a best parse. A run warns of each: it went on without them, though the user asked.
std::vector<ConstraintBox> unmetConstraints(const std::vector<ConstraintBox>& boxes,
                                            const Shape2D* best,
                                            const ImageScale& scale);

}  // namespace lintra
