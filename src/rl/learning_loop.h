#pragma once

#include <cstddef>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "grammar/shape2d.h"
#include "rl/agent.h"
#include "rl/environment.h"

namespace lintra {

class SharedEpisodes;
class LearningRounds;

// Settings of one learning run.
struct LearningOptions {
  int episodes = 100;  // pairs of one learning and one greedy episode
  unsigned seed = 0;   // the seed the caller gave the thread's generator, for the summary
  // Ends the run once the best greedy return has not improved for this many episodes while the
  // policy's exploration is at most `settledExploration` (counted from the later of the last
  // improvement and the episode the exploration got there); 0: every episode runs.
  int patience = 0;
  double settledExploration = 0.0;  // epsilon or temperature, the policy's own units
  // Set for each of the learners that share one agent: `episodes` and `patience` then count the
  // episodes of them all, which `shared` hands out.
  SharedEpisodes* shared = nullptr;
  // Set for each of the learners that learn in rounds into one agent: the same counts, handed
  // out by `rounds` to learner `learner`, whose agent is its round learner (LearningRounds).
  LearningRounds* rounds = nullptr;
  std::size_t learner = 0;

  bool isValid(std::string* error) const;
};

// What the callback sees after every episode.
struct EpisodeSummary {
  int episode = 0;  // episodes done, 1 after the first
  double learnReturn = 0.0;
  double greedyReturn = 0.0;
  double bestReturn = 0.0;
  bool improved = false;  // the greedy return beat every earlier one
};

// kCompleted: every episode ran; kStopped: a stop request or an interrupted script ended it;
// kNoImprovement: the patience ran out.
enum class LearningStatus { kCompleted, kStopped, kNoImprovement };
// Why a run ended, as the summaries record it: "episodes", "stop request", "patience".
std::string stopReason(LearningStatus status);

// Outcome of a run.
struct LearningSummary {
  LearningStatus status = LearningStatus::kCompleted;
  unsigned seed = 0;  // LearningOptions::seed
  int episodes = 0;   // episodes run
  double bestReturn = 0.0;
  Shape2D best;  // best greedy parse; no tree when no greedy episode ended within the step cap
  std::vector<int> bestSequence;  // rule indexes that rebuild `best`
  std::vector<double> learnReturns;
  std::vector<double> greedyReturns;
  int stepCapHits = 0;  // episodes cut short by the environment's step cap
  int bestEpisode = 0;  // the episode that found `best`, 0 without one
  std::string message;  // one line for the user
};

// Observer of a run, called on the learning thread after every episode.
class ILearningCallback {
 public:
  virtual ~ILearningCallback() = default;
  // `env` holds the parse the greedy episode just completed. Return false to stop the run
  // after this episode.
  virtual bool onEpisode(const EpisodeSummary& summary, const Environment& env) = 0;
};

// The patience rule over the episodes of a run in their order: the run ends once the best greedy
// return has not improved for `patience` episodes while the exploration is at most `settled`,
// counted from the later of the last improvement and the episode the exploration got there.
class PatienceRule {
 public:
  PatienceRule(int episodes, int patience, double settled)
      : episodes_(episodes), patience_(patience), settled_(settled) {}
  // After episode `episode`: its greedy return when it derived a parse, and the exploration
  // then. True when the patience has run out (never with a patience of 0).
  bool after(int episode, std::optional<double> greedyReturn, double exploration);

 private:
  int episodes_;
  int patience_;
  double settled_;
  double best_ = -std::numeric_limits<double>::max();
  int best_episode_ = 0;
  int settled_at_ = 0;  // the first episode of the current stretch of settled exploration
};

// The episodes of learners on several threads that learn into one agent (Agent::shareTables):
// one budget, numbered in the order the episodes start, and one patience over the greedy returns
// of them all. As the agent's exploration advances with every learning episode of any learner,
// episode e of the pool explores as episode e of a learner alone would.
class SharedEpisodes {
 public:
  SharedEpisodes(int episodes, int patience, double settledExploration);
  // The number of the next episode (1 for the first); 0 once the budget is spent or the patience
  // has run out.
  int claim();
  // After episode `episode`: its greedy return when it derived a parse, and the exploration then.
  // True when the patience has run out, which ends the pool.
  bool finish(int episode, std::optional<double> greedyReturn, double exploration);
  bool patienceRanOut() const;

 private:
  mutable std::mutex mutex_;
  int episodes_;
  int patience_;
  double settled_;
  int started_ = 0;
  bool ran_out_ = false;
  double best_ = -std::numeric_limits<double>::max();
  int best_episode_ = 0;
  int settled_at_ = 0;  // as in runLearning
};

// Seeds the calling thread's generator with `seed`, or with the time; returns the seed used.
unsigned seedRandom(std::optional<unsigned> seed);

// The learning loop, the only one: agent.onRunStart, then per episode agent.learnEpisode,
// agent.greedyEpisode (keeping the first strictly best greedy parse of those that ended before the
// step cap), agent.onEpisodeEnd, the callback and the patience check. Trains `agent` and runs on
// `env` in place; pass clones to keep the originals untouched. Seeds nothing: the caller seeds the
// thread's generator. An interrupted grammar script (ScriptInterrupted, Ctrl-C) stops the run as
// the callback would, without its episode; other script errors propagate.
LearningSummary runLearning(Agent& agent,
                            Environment& env,
                            const LearningOptions& options,
                            ILearningCallback* callback = nullptr);

}  // namespace lintra
