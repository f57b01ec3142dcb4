#pragma once

#include <optional>
#include <string>
#include <vector>

#include "grammar/shape2d.h"
#include "rl/agent.h"
#include "rl/environment.h"

namespace lintra {

// Settings of one learning run.
struct LearningOptions {
  int episodes = 100;  // pairs of one learning and one greedy episode
  unsigned seed = 0;   // the seed the caller gave the thread's generator, for the summary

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

enum class LearningStatus { kCompleted, kStopped };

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

// Seeds the calling thread's generator with `seed`, or with the time; returns the seed used.
unsigned seedRandom(std::optional<unsigned> seed);

// The learning loop, the only one: agent.onRunStart, then per episode agent.learnEpisode,
// agent.greedyEpisode (keeping the first strictly best greedy parse of those that ended before the
// step cap), agent.onEpisodeEnd and
// the callback. Trains `agent` and runs on `env` in place; pass clones to keep the originals
// untouched. Seeds nothing: the caller seeds the thread's generator. An interrupted grammar
// script (ScriptInterrupted, Ctrl-C) stops the run as the callback would, without its episode;
// other script errors propagate.
LearningSummary runLearning(Agent& agent,
                            Environment& env,
                            const LearningOptions& options,
                            ILearningCallback* callback = nullptr);

}  // namespace lintra
