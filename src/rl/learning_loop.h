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
  // Seed of the C random generator; without one the current time in seconds is used. The
  // same seed on the same input gives the same returns and the same best parse.
  std::optional<unsigned> seed;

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
  unsigned seed = 0;  // the seed actually used
  int episodes = 0;   // episodes run
  double bestReturn = 0.0;
  Shape2D best;                   // best greedy parse; no tree when no episode ran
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

// Seeds the C generator with `seed`, or with the time; returns the seed used.
unsigned seedRandom(std::optional<unsigned> seed);

// The interaction loop: seeds the generator, then per episode agent.learnEpisode and
// agent.greedyEpisode, keeping the first strictly best greedy parse. Trains `agent` and runs
// on `env` in place; pass clones to keep the originals untouched.
LearningSummary runLearning(Agent& agent,
                            Environment& env,
                            const LearningOptions& options,
                            ILearningCallback* callback = nullptr);

}  // namespace lintra
