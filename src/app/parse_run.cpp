/*
 * Takes one image from options to written results. setUp checks the options, prepares the
 * experiment and clones its agent and environment; run then fills learning_ with the best parse,
 * either from searchExactly or from a pool of learners; writeResults hands that parse back to the
 * experiment and writes the output files. The three are called in that order, and run throws when
 * no agent has been set up. Both ways of searching leave their outcome in learning_ and watch
 * stop_requested_, so the summary and the writers read one place whichever ran.
 */
#include "app/parse_run.h"

#include <algorithm>
#include <filesystem>
#include <iomanip>
#include <numeric>
#include <sstream>

#include "app/labelme.h"
#include "app/learner_pool.h"
#include "app/optimum.h"
#include "app/result_files.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/atomic_file.h"
#include "numeric/clock.h"
#include "numeric/image_file.h"
#include "numeric/log.h"
#include "numeric/random.h"
#include "reward/reward_factory.h"
#include "rl/agent_factory.h"

namespace lintra {

namespace {

// Reports a pool's progress as the run's, drawing improvements (no more often than
// kBestPictureSeconds).
class PoolReporter : public IPoolObserver {
 public:
  PoolReporter(const ResultWriter& writer, int episodes, int learners, IRunObserver* observer)
      : writer_(writer), episodes_(episodes), learners_(learners), observer_(observer) {}

  // An improvement is drawn only if none was drawn before or kBestPictureSeconds have passed since
  // the last drawing; otherwise undrawn_ stays set. A later report without an improvement does not
  // draw it: it waits for the next improvement or for finish.
  void onProgress(const PoolProgress& pool) override {
    RunProgress p;
    p.episode = pool.episode;
    p.episodes = episodes_;
    p.learnReturn = pool.learnReturn;
    p.greedyReturn = pool.greedyReturn;
    p.bestReturn = pool.bestReturn;
    p.improved = pool.improved;
    p.learners = learners_;
    p.learnersRunning = pool.running;
    if (pool.improved) {
      undrawn_ = true;
      if (!drawn_once_ || secondsSince(drawn_at_) >= kBestPictureSeconds) {
        p.bestPicture = draw(*pool.best);
      }
    }
    // Taken after the drawing, so the time spent on the picture is counted.
    p.elapsedSeconds = secondsSince(start_);
    if (observer_ != nullptr) observer_->onProgress(p);
  }

  // Draws `best`, the run's best parse, unless it is the one drawn last; tells the observer.
  // With several learners the last one drawn may be another learner's of the same return.
  void finish(const Shape2D& best) {
    // With one learner a cleared undrawn_ means the last drawing is already the best parse, or
    // that nothing ever improved.
    if (!undrawn_ && learners_ == 1) return;
    if (!best.hasTree()) return;
    const std::string file = draw(best);
    if (observer_ != nullptr) observer_->onBestPicture(file);
  }

 private:
  // The time is noted before the picture is written, so a slow write counts towards the wait for
  // the next one.
  std::string draw(const Shape2D& best) {
    undrawn_ = false;
    drawn_once_ = true;
    drawn_at_ = std::chrono::steady_clock::now();
    return writer_.writeBest(best);
  }

  // Held by reference: the writer must outlive the reporter and must not be replaced while the
  // pool runs.
  const ResultWriter& writer_;
  int episodes_;
  int learners_;
  IRunObserver* observer_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::steady_clock::time_point drawn_at_;
  bool drawn_once_ = false;
  bool undrawn_ = false;  // an improvement came after the last drawing
};

// The figures of a search that ended in `result` after `seconds`; `best_return` is the run's.
OptimumReport reportOf(const OptimumResult& result, double seconds, double best_return) {
  OptimumReport report;
  report.mode = result.mode;
  report.optimum = result.best_return;
  // A coarse-to-fine parse is no optimum to measure against.
  if (result.mode == "exact" && result.best_return > 0.0) {
    // A run that returned 0.9 against an optimum of 1.2 gets 0.75. For an optimum of zero or less
    // the ratio would mean nothing, so the field stays unset, which the log shows as n/a.
    report.returnOverOptimum = best_return / result.best_return;
  }
  report.sequenceLength = static_cast<int>(result.sequence.size());
  report.states = static_cast<double>(result.states);
  report.memoryBytes = static_cast<double>(result.memory_bytes);
  report.seconds = seconds;
  return report;
}

// Measures a finished run against the optimum. A search that throws must not cost the run its
// other results, so the exception becomes the report's error text instead of leaving the function.
OptimumReport computeOptimumReport(const Grammar2D& grammar,
                                   const Environment& environment,
                                   double best_return) {
  Log(LogLevel::kInfo).partial() << "Exact best parse ... ";
  const auto started = std::chrono::steady_clock::now();
  OptimumReport report;
  try {
    Shape2D start = environment.derivation();
    // The environment's derivation may have been expanded; the search has to start from the whole
    // image.
    start.resetToRoot();
    OptimumOptions options;
    // The same cost per rule as in learning, otherwise the two returns could not be divided by
    // each other.
    options.mdl_cost = environment.mdlCost();
    const OptimumResult result = computeOptimum(grammar, start, *environment.reward(), options);
    report = reportOf(result, secondsSince(started), best_return);
    Log(LogLevel::kInfo) << "OK!";
    Log(LogLevel::kInfo) << "Optimum " << result.best_return << "; best return / optimum "
                         << (report.returnOverOptimum ? std::to_string(*report.returnOverOptimum)
                                                      : std::string("n/a"));
  } catch (const std::exception& e) {
    // Ends the partial line begun above, so that the warning starts on a line of its own.
    Log(LogLevel::kInfo) << "";
    Log(LogLevel::kWarning) << "No optimum: " << e.what();
    // Starts afresh so that no figure stands beside an error.
    report = OptimumReport{};
    report.error = e.what();
  }
  return report;
}

}  // namespace

// The order must be that of SearchKind's values: searchKindFromName and toString convert by
// position in this list. The list is static, so the reference stays valid.
const std::vector<std::string>& searchKindNames() {
  static const std::vector<std::string> names = {"auto", "optimum", "learn"};
  return names;
}

// The match is exact, case included. "learn" is found at position 2 and becomes the enumerator of
// value 2; an unknown name gives nullopt.
std::optional<SearchKind> searchKindFromName(const std::string& name) {
  const auto& names = searchKindNames();
  const auto it = std::find(names.begin(), names.end(), name);
  if (it == names.end()) return std::nullopt;
  return static_cast<SearchKind>(it - names.begin());
}

// at() throws for a value outside the list rather than reading past its end.
std::string toString(SearchKind kind) {
  return searchKindNames().at(static_cast<std::size_t>(kind));
}

// Reports only the first problem met, and `error` is left untouched when there is none or when it
// is null. The order counts: the reward kind is known to be a listed one before the later branches
// ask what that kind supports.
bool ParseOptions::isValid(std::string* error) const {
  std::string message;
  const auto& kinds = rewardKindNames();
  const int staged_sum = std::accumulate(
      learner.stages.begin(), learner.stages.end(), 0, [](int sum, const AgentStage& s) {
        return sum + s.episodes;
      });
  if (prefix.empty()) {
    message = "no output prefix";
  } else if (std::find(kinds.begin(), kinds.end(), rewardKind) == kinds.end()) {
    message = "the reward kind '" + rewardKind + "' is not one of " + rewardKindList();
  } else if ((strokes || !examplesFile.empty()) && rewardKind != "gmm") {
    message = "painted examples need the gmm reward (the reward is " + rewardKind + ")";
  } else if (strokes && !examplesFile.empty()) {
    message = "give either painted strokes or an example file, not both";
  } else if (priors == ClassPriors::kLearnt && !rewardKindHasPriors(rewardKind)) {
    message = "the " + rewardKind + " reward has no class priors to learn (only gmm and rf)";
  } else if (priors == ClassPriors::kLearnt && (strokes || !examplesFile.empty())) {
    message =
        "learnt class priors need a model trained on label images: painted examples give "
        "stroke counts, not class frequencies";
  } else if (height < 0) {
    message = "the height to parse at must not be negative (got " + std::to_string(height) + ")";
  } else if (height > 0 && !rewardKindHeightProblem(rewardKind).empty()) {
    // Asked only for a positive height, so a height of 0 is accepted with every reward kind.
    message = rewardKindHeightProblem(rewardKind);
  } else if (maxStates == 0) {
    message = "the state budget of the exact search must be positive";
  } else if (learners < 1) {
    message = "the learner count must be positive (got " + std::to_string(learners) + ")";
  } else if (patience < 0) {
    message = "the patience must not be negative (got " + std::to_string(patience) + ")";
  } else if (episodes < 1) {
    message = "the episode count must be positive (got " + std::to_string(episodes) + ")";
  } else if (!learner.stages.empty() && staged_sum != episodes) {
    // Stages of 300 and 500 episodes need a run of exactly 800; without stages any positive count
    // will do.
    message = "the stages run " + std::to_string(staged_sum) + " episodes, the run " +
              std::to_string(episodes);
  } else {
    // The learner's settings are looked at last, and the verdict is read from the message: an
    // empty one means valid.
    learner.isValid(&message);
  }
  if (!message.empty() && error != nullptr) *error = message;
  return message.empty();
}

// The run owns its experiment here, and experiment_ points to it, so the rest of the code need not
// know who owns it. The prefix is read from options_ because the argument has been moved from.
ParseRun::ParseRun(ParseOptions options)
    : options_(std::move(options)),
      own_experiment_(std::make_unique<KernelRL>()),
      experiment_(own_experiment_.get()),
      writer_(options_.prefix) {}

// The experiment is borrowed: own_experiment_ stays null and the caller must keep the experiment
// alive as long as the run.
ParseRun::ParseRun(ParseOptions options, KernelRL& experiment)
    : options_(std::move(options)), experiment_(&experiment), writer_(options_.prefix) {}

ParseRun::~ParseRun() = default;

// Painted examples come from the strokes or from the file. isValid refuses both together, so the
// assignment from the file never replaces strokes in a run that was set up.
RewardRequest ParseRun::rewardRequest() const {
  RewardRequest request;
  request.imageFile = options_.image;
  request.kind = options_.rewardKind;
  request.modelFile = options_.modelFile;
  request.prefix = options_.prefix;
  request.priors = options_.priors;
  request.painted = options_.strokes;
  request.rectangles = options_.strokeBoxes;
  if (!options_.examplesFile.empty()) {
    try {
      // Needs the grammar's class map and the image's scale, which is why setUp asks for the
      // request only after loading the grammar and scaling the image.
      request.painted = loadPaintedExamples(options_.examplesFile,
                                            experiment_->grammar().classMap(),
                                            experiment_->imageScale().original());
    } catch (const std::exception& e) {
      throw SetupError("examples " + options_.examplesFile + ": " + e.what());
    }
  }
  return request;
}

// Problems it recognises are thrown as SetupError. The steps depend on each other: grammar and
// image first, then rectifying, scaling and constraint boxes, then agent and reward, and last the
// clones that run works on.
void ParseRun::setUp(IRunObserver* observer) {
  std::string error;
  if (!options_.isValid(&error)) throw SetupError(error);
  // The reward's own randomness (GMM clustering) follows the run's seed too.
  seedRandom(options_.seed);
  KernelRL& x = *experiment_;
  // An empty name keeps the grammar already loaded, and the same name does not load it again.
  if (!options_.grammar.empty() && options_.grammar != x.grammarFile()) {
    try {
      x.setGrammar(options_.grammar);
    } catch (const GrammarFileError& e) {
      throw SetupError("grammar " + std::string(e.what()));
    }
  }
  if (x.grammarFile().empty()) throw SetupError("no grammar is loaded");
  // Without a rule for the axiom no derivation could take even its first step.
  if (x.grammar().hasNoRuleFor(Shape2D::imageSymbol().id)) {
    throw SetupError("grammar " + x.grammarFile() + " has no rule for the axiom (the whole image)");
  }
  if (options_.search == SearchKind::kOptimum) {
    // Refused before the reward is built: a GMM takes a while to learn.
    const std::string problem = exactnessProblem(x.grammar());
    if (!problem.empty()) {
      throw SetupError("grammar " + x.grammarFile() +
                       ": the optimum cannot be computed exactly: " + problem);
    }
  }
  if (options_.image != x.openedImage()) x.openImage(options_.image);
  // A writer that knows only the prefix, enough to make the folder and name files. The member is
  // replaced below, once the source picture is final.
  const ResultWriter writer(options_.prefix);
  try {
    writer.makeFolder();
  } catch (const FileWriteError& e) {
    throw SetupError(e.what());
  }
  // From here on the prefix's files are this run's: an earlier run's summary must not vouch for
  // them (it is written again last), and what a killed writer left is cleared.
  removeStaleTemporaries(options_.prefix);
  std::error_code ignored;
  // A summary that does not exist is no error, hence the ignored code.
  std::filesystem::remove(writer.path("_summary.json"), ignored);
  // Done before scaling, so that the picture resized is the rectified one.
  if (options_.rectify) x.rectify(*options_.rectify, options_.prefix);
  try {
    x.scaleImageFor(options_.height, options_.prefix, options_.rewardKind);
  } catch (const FileWriteError& e) {
    throw SetupError(std::string("the resized image: ") + e.what());
  }
  try {
    // Constraint boxes are given in pixels of the original image, so they are added only when the
    // scale to the parsed one is settled.
    x.addConstraintBoxes(options_.constraints);
  } catch (const CoordinateListError& e) {
    throw SetupError(e.what());
  }
  parsed_image_ = x.derivation().name();
  scale_ = x.imageScale();
  writer_ = ResultWriter(options_.prefix, x.sourcePicture());

  if (observer != nullptr) observer->onStep("Build Agent");
  x.buildAgent(options_.learner, options_.prefix, options_.episodes);
  if (observer != nullptr) observer->onStep("Build Reward");
  // buildEnvironment returns false when it kept the reward it already had.
  reward_reused_ = !x.buildEnvironment(rewardRequest(), options_.learner);

  // The clones the worker trains: the experiment stays untouched by the run.
  agent_ = x.agent()->clone();
  environment_ = x.environment();
  // Cleared because a non-empty reason is what makes learnerCount return 1; one left from an
  // earlier setUp would hold this run to a single learner.
  learners_reason_.clear();
  const std::vector<Rule2D>& rules = environment_.rules().rules();
  if (options_.learners > 1 && std::any_of(rules.begin(), rules.end(), [](const Rule2D& r) {
        return r.takesInterpreterLock();
      })) {
    // With 8 learners asked and a single rule that takes the lock, the run uses 1 learner and the
    // summary carries this text.
    learners_reason_ = "1 learner of the " + std::to_string(options_.learners) +
                       " asked: applying this grammar's rules takes the interpreter's lock (they "
                       "run Python code or bind named values), so learners would only take "
                       "turns at it";
  }
}

// True means the run is over: a parse was found or the user stopped. False means learning should
// take over, and search_reason_ then says why. When the optimum was asked for explicitly, a failed
// search throws instead of giving way to learning.
bool ParseRun::searchExactly(IRunObserver* observer) {
  const bool must = options_.search == SearchKind::kOptimum;
  if (const std::string problem = exactnessProblem(environment_.rules()); !problem.empty()) {
    search_reason_ = "the grammar admits no exact search: " + problem;
    return false;
  }
  Shape2D start = environment_.derivation();
  start.resetToRoot();
  const IReward& reward = *environment_.reward();
  OptimumOptions o;
  o.mdl_cost = environment_.mdlCost();
  o.max_states = options_.maxStates;
  if (must) {
    // The best parse there is: coarse-to-fine only when the exact search cannot fit.
    o.mode = "auto";
  } else {
    // Decided before searching, so that `auto` never spends long on a search it must drop.
    const std::size_t estimate = estimateOptimumStates(environment_.rules(), start, reward);
    // With a budget of 1000 states an estimate of 1000 is still tried and one of 1001 is not. The
    // budget also goes to the search itself, since the estimate alone does not limit it.
    if (estimate > options_.maxStates) {
      search_reason_ = "the exact search could visit " + std::to_string(estimate) +
                       " states, more than the budget of " + std::to_string(options_.maxStates);
      return false;
    }
    // Running past this limit ends in an OptimumError, caught below, and the run goes on to learn.
    // The explicit optimum gets no such limit here.
    o.max_seconds = kAutoSearchSeconds;
  }
  // Returning false makes the search throw an OptimumError. It is called about every half second,
  // so a stop takes effect with that delay at most while the search keeps ticking.
  o.progress = [&](const OptimumProgress& p) {
    if (observer != nullptr) {
      std::ostringstream text;
      text << "Exact best parse: " << p.states << " states, " << std::fixed << std::setprecision(1)
           << p.seconds << " s";
      observer->onSearchProgress(text.str());
    }
    return !stop_requested_;
  };
  Log(LogLevel::kInfo).partial() << "Exact best parse ... ";
  if (observer != nullptr) observer->onSearchProgress("Exact best parse ...");
  const auto started = std::chrono::steady_clock::now();
  OptimumResult result;
  try {
    result = computeOptimum(environment_.rules(), start, reward, o);
  } catch (const OptimumError& e) {
    Log(LogLevel::kInfo) << "";
    // Tested before anything else because a stop arrives as the same exception as an exhausted
    // budget. Returning true keeps the run from starting to learn after the user asked it to end.
    if (stop_requested_) {
      recordStoppedWithoutParse("Stopped during the exact search: no best parse");
      return true;
    }
    if (must) throw;
    search_reason_ = std::string("the exact search gave up: ") + e.what();
    return false;
  }
  const double seconds = secondsSince(started);
  Log(LogLevel::kInfo) << "OK!";
  const bool exact = result.mode == "exact";
  // The result is stored as if it had been learnt, so that makeSummary and writeResults need no
  // second path. The lists of returns stay empty.
  learning_ = LearningSummary{};
  learning_.seed = options_.seed.value_or(0);
  learning_.bestReturn = result.best_return;
  learning_.best = result.derivation;
  learning_.bestSequence = result.sequence;
  learning_.message = std::string(exact ? "Exact optimum" : "Coarse-to-fine best parse") +
                      ": best return " + std::to_string(result.best_return) + " in " +
                      std::to_string(result.sequence.size()) + " rule applications (" +
                      std::to_string(result.states) + " states, " + std::to_string(seconds) + " s)";
  // The run's return is the search's own, so an exact result with a positive return has a ratio of
  // 1. Setting exact_ also spares writeResults a second search.
  exact_ = reportOf(result, seconds, result.best_return);
  RunProgress p;
  p.bestReturn = p.greedyReturn = result.best_return;
  p.improved = true;
  // Drawn before the observer is told, as the report carries the picture's file name.
  p.bestPicture = writer().writeBest(learning_.best);
  p.elapsedSeconds = seconds;
  if (observer != nullptr) observer->onProgress(p);
  writer().writeBestSymbols(learning_.best);
  return true;
}

// Clears what an earlier run left, tries the exact search unless only learning was asked for, and
// otherwise trains the learners and keeps the winner's summary. The reference returned is to
// learning_, which the next run overwrites.
const LearningSummary& ParseRun::run(IRunObserver* observer) {
  if (!agent_) throw SetupError("the run was not set up");
  search_reason_.clear();
  exact_.reset();
  learner_results_.clear();
  winner_ = 0;
  one_agent_ = false;
  if (options_.search != SearchKind::kLearn) {
    const auto started = std::chrono::steady_clock::now();
    if (searchExactly(observer)) {
      // Also set when the search was stopped without a parse, since no learning took place.
      search_ran_ = "optimum";
      learning_seconds_ = secondsSince(started);
      Log(LogLevel::kInfo) << learning_.message;
      return learning_;
    }
    Log(LogLevel::kInfo) << "Learning with " << options_.learner.agentType << ": "
                         << search_reason_;
  }
  search_ran_ = "learn";
  const unsigned seed = options_.seed.value_or(randomSeedFromTime());
  // Every learner starts from the untrained clones, the first on the clones themselves; an agent
  // that can share its tables is the one agent of every learner.
  std::vector<Learner> learners(static_cast<std::size_t>(learnerCount()));
  const ValueSharing mode = options_.sharing;
  // One agent serves every learner if it can learn in rounds, or, under kAll only, if it can share
  // its tables. A single learner never counts as sharing, whatever the mode.
  const bool sharing =
      learners.size() > 1 && mode != ValueSharing::kNone &&
      (agent_->canLearnInRounds() || (mode == ValueSharing::kAll && agent_->canShareTables()));
  // These own the clones that the learners point to, so they must live until the pool is done.
  // Growing a vector moves the pointers, not the objects, so the addresses handed out stay valid.
  std::vector<std::unique_ptr<Agent>> agents;
  std::vector<std::unique_ptr<Environment>> environments;
  for (std::size_t i = 0; i < learners.size(); ++i) {
    if (i == 0) {
      learners[i].agent = agent_.get();
      learners[i].environment = &environment_;
    } else {
      // When sharing, no clone is made; the environment below is copied for every further learner
      // all the same, as each one derives its own shapes.
      learners[i].agent = sharing ? agent_.get() : agents.emplace_back(agent_->clone()).get();
      learners[i].environment =
          environments.emplace_back(std::make_unique<Environment>(environment_)).get();
    }
    learners[i].seed = streamSeed(seed, static_cast<int>(i));
  }
  LearningOptions learning;
  learning.episodes = options_.episodes;
  learning.seed = seed;
  learning.patience = patienceApplied();
  // The threshold scales with the schedule's start: a start of 0.5 gives half the threshold of a
  // start of 1.
  learning.settledExploration = kSettledExploration * options_.learner.scheduleStart;
  PoolReporter reporter(writer(), options_.episodes, learnerCount(), observer);
  const auto started = std::chrono::steady_clock::now();
  const int winner = runLearners(learners, learning, stop_requested_, &reporter);
  learning_seconds_ = secondsSince(started);
  // Must come before the winner's summary is moved out below. A learner that completed no parse is
  // listed with a return of 0.
  for (const Learner& l : learners) {
    learner_results_.push_back({l.seed,
                                l.summary.episodes,
                                l.summary.best.hasTree() ? l.summary.bestReturn : 0.0,
                                stopReason(l.summary.status)});
  }
  winner_ = winner;
  one_agent_ = sharing;
  learning_ = std::move(learners[static_cast<std::size_t>(winner)].summary);
  if (learners.size() > 1) {
    // Learners are numbered from 0, so the text may read "3 learners, learner 0 won (sharing one
    // value table): ..." followed by the winner's own message.
    learning_.message = std::to_string(learners.size()) + " learners, learner " +
                        std::to_string(winner) + " won" +
                        (!sharing                     ? ""
                         : agent_->canLearnInRounds() ? " (learning into one agent in rounds)"
                                                      : " (sharing one value table)") +
                        ": " + learning_.message;
  }
  if (!learners_reason_.empty()) learning_.message += "; " + learners_reason_;
  // Brings the picture up to date with the winner, because writeResults reads it back from disk.
  reporter.finish(learning_.best);
  if (!writer().writeBestSymbols(learning_.best)) {
    learning_.message += "; no greedy episode completed a parse, so there is no best parse to draw";
  }
  Log(LogLevel::kInfo) << learning_.message;
  return learning_;
}

int ParseRun::learnerCount() const { return learners_reason_.empty() ? options_.learners : 1; }

// Gives 0 for staged agents whatever was asked. The summary calls it too, so it reports the
// patience used and not the one requested.
int ParseRun::patienceApplied() const {
  const ExperimentSettings& l = options_.learner;
  // A staged agent starts its exploration again at each stage: a quiet first stage says nothing
  // of the next.
  const bool staged =
      !l.stages.empty() || l.agentType == "combo" || isStaged2DAgentType(l.agentType);
  return staged ? 0 : options_.patience;
}

// Replaces the whole summary, so no parse or return of an earlier run can pass for this one's.
void ParseRun::recordStoppedWithoutParse(const std::string& message) {
  learning_ = LearningSummary{};
  learning_.seed = options_.seed.value_or(0);
  learning_.status = LearningStatus::kStopped;
  learning_.message = message;
}

void ParseRun::writeStoppedSummary(const std::string& message) {
  recordStoppedWithoutParse(message);
  summary_ = makeSummary();
  summary_.wallTimeSeconds = secondsSince(created_);
  writer().writeSummary(summary_);
}

// Gathers only what the run already holds. The wall time, views, measures and optimum are left for
// the callers to fill in.
RunSummary ParseRun::makeSummary() const {
  RunSummary s;
  s.image = options_.image;
  s.parsedImage = parsed_image_;
  s.grammar = experiment_->grammarFile();
  s.reward = options_.rewardKind;
  s.model = options_.modelFile;
  s.examples = options_.examplesFile;
  s.priors = toString(options_.priors);
  // There may be no reward yet, as when a run is stopped before its environment was built.
  if (environment_.reward() != nullptr) s.classPriors = environment_.reward()->classPriors();
  for (const ConstraintBox& box : options_.constraints) s.constraints.push_back(toString(box));
  if (options_.rectify) s.rectify = toString(*options_.rectify);
  s.height = options_.height;
  s.scale = scale_;
  const ExperimentSettings& l = options_.learner;
  s.agent = l.agentType;
  s.policy = l.policyKind;
  s.schedule = l.scheduleKind;
  s.scheduleStart = l.scheduleStart;
  s.scheduleEnd = l.scheduleEnd;
  s.policySigma = l.policySigma;
  s.gmmComponents = l.gmmComponents;
  for (const AgentStage& stage : l.stages) s.stages.push_back(toString(stage));
  s.seed = learning_.seed;
  s.episodesRequested = options_.episodes;
  s.episodesRun = learning_.episodes;
  s.stopped = learning_.status == LearningStatus::kStopped;
  s.stopReason = search_ran_ == "optimum" ? "exact search" : stopReason(learning_.status);
  s.patience = search_ran_ == "learn" ? patienceApplied() : 0;
  s.learnersRequested = options_.learners;
  s.winner = winner_;
  s.learnersReason = learners_reason_;
  s.learners = learner_results_;
  s.episodesAllLearners = learning_.episodes;
  // Learners that ran 500, 500 and 400 episodes give 1400 here, while episodesRun remains the
  // winner's own count unless they shared one agent. After an exact search the list is empty and
  // the count above stands.
  if (!learner_results_.empty()) {
    s.episodesAllLearners = 0;
    for (const LearnerResult& r : learner_results_) s.episodesAllLearners += r.episodes;
  }
  // Learners of one agent share the episodes asked for: the run ran all of theirs.
  if (one_agent_) s.episodesRun = s.episodesAllLearners;
  s.bestReturn = learning_.bestReturn;
  s.bestSequenceLength = static_cast<int>(learning_.bestSequence.size());
  s.learningSeconds = learning_seconds_;
  // A rate over all learners: 1400 episodes in 7 seconds are 200 per second. The test avoids
  // dividing by zero when nothing was timed.
  s.episodesPerSecond = learning_seconds_ > 0.0 ? s.episodesAllLearners / learning_seconds_ : 0.0;
  s.message = learning_.message;
  s.searchRequested = toString(options_.search);
  s.search = search_ran_;
  s.searchReason = search_reason_;
  return s;
}

// Returns the unmet boxes in the order given; with no best parse that is all of them.
std::vector<ConstraintBox> unmetConstraints(const std::vector<ConstraintBox>& boxes,
                                            const Shape2D* best,
                                            const ImageScale& scale) {
  std::vector<ConstraintBox> unmet;
  for (const ConstraintBox& box : boxes) {
    const cv::Rect2d drawn(box.x, box.y, box.width, box.height);
    // The box is taken from original to parsed pixels and then to a scope, so that it can be
    // compared with the leaves' own scopes.
    const Scope2D scope =
        scopeFromPixelRect(scale.parsedFromOriginal(drawn), scale.parsed().height);
    bool met = false;
    if (best != nullptr) {
      for (const ShapeNode& leaf : best->leaves()) {
        // One leaf must satisfy both conditions: a leaf of the right class elsewhere, or one of
        // another class in the right place, does not meet the box.
        met = met || (leaf.data().bs.name == box.className &&
                      IReward::meetsConstraintBox(scope, leaf.data().scope));
      }
    }
    if (!met) unmet.push_back(box);
  }
  return unmet;
}

// Each output is tried on its own, so that one failed write does not lose the others. The
// collected failures are thrown at the end, after the summary has been attempted.
const RunSummary& ParseRun::writeResults() {
  KernelRL& x = *experiment_;
  const ResultWriter& writer = this->writer();
  summary_ = makeSummary();
  // An image opened while the run went on is the one the experiment parses next: the best parse
  // of the old one does not replace it.
  const bool has_best = hasBest() && learning_.best.name() == x.derivation().name();
  for (const ConstraintBox& box : unmetConstraints(
           options_.constraints, has_best ? &learning_.best : nullptr, x.imageScale())) {
    Log(LogLevel::kWarning) << "constraint " << toString(box)
                            << " is met by no shape of the best parse";
  }
  if (has_best) {
    // The experiment must hold the best parse before the writers below, which are given the
    // experiment and not the parse.
    x.takeBest(learning_.best);
    // Set before writeViews, so that the segmentation is among the views written.
    x.setView("segmentation", readQImageFile(writer.path("_best.png")));
  }
  std::string failures;
  const auto attempt = [&](auto&& write) {
    try {
      write();
    } catch (const std::exception& e) {
      failures += (failures.empty() ? "" : "; ") + std::string(e.what());
    }
  };
  attempt([&] {
    for (const std::string& v : writer.writeViews(x.views())) summary_.views.push_back(v);
  });
  if (has_best) {
    attempt([&] { writer.writeTree(x); });
    attempt([&] { writer.writeLabels(x); });
    // If the elements cannot be written, the measures are simply left unset.
    attempt([&] { summary_.measures = measureFacade(writer.writeElements(x)).toJson(); });
    attempt([&] {
      writer.writeSequence(
          x.sourceImage(), x.grammarFile(), learning_.bestSequence, x.parsedHeight());
    });
  }
  attempt([&] { writer.writeReturns(learning_.learnReturns, learning_.greedyReturns); });
  // An exact search of the run has these figures already; only a run without them pays for a
  // search now, and only if the optimum was asked for.
  if (exact_) {
    summary_.optimum = exact_;
  } else if (options_.optimum) {
    summary_.optimum = computeOptimumReport(x.grammar(), environment_, learning_.bestReturn);
  }
  // Taken after the optimum search and the other writes, so it covers them but not the writing of
  // the summary itself.
  summary_.wallTimeSeconds = secondsSince(created_);
  attempt([&] { writer.writeSummary(summary_); });
  if (!failures.empty()) throw FileWriteError(failures);
  return summary_;
}

}  // namespace lintra
