#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "grammar/shape2d.h"
#include "rl/agent.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"

namespace lintra {

// One of the learners of a run: its own environment (with its own reward clone) and seed, and
// either its own agent, so that it shares nothing with the others while it learns, or the one
// agent of every learner of the pool, whose tables they then learn into together. The caller
// owns the agent and the environment, which the pool trains and steps in place.
struct Learner {
  Agent* agent = nullptr;
  Environment* environment = nullptr;
  unsigned seed = 0;
  LearningSummary summary;  // set when the pool has run
};

// What a pool's observer sees: after every episode with one learner, a few times a second with
// more (a learner that reported every episode would wait on the others).
struct PoolProgress {
  // Episodes done: with more than one learner of their own the mean over them, a learner that
  // has ended counting in full, so that it reaches the episode count when the last one ends;
  // with learners that share one agent, the sum (the episode count is theirs together).
  int episode = 0;
  double learnReturn = 0.0;  // the last returns of learner 0
  double greedyReturn = 0.0;
  double bestReturn = 0.0;        // the best greedy return of every learner so far
  bool improved = false;          // bestReturn rose since the previous report
  const Shape2D* best = nullptr;  // the parse of bestReturn when improved; valid in the call
  int running = 1;                // learners still learning
};

// Observer of a pool, called on the thread that runs it; to stop, set the pool's stop flag.
class IPoolObserver {
 public:
  virtual ~IPoolObserver() = default;
  virtual void onProgress(const PoolProgress& progress) = 0;
};

// How often the thread running a pool of several learners reports, in seconds.
inline constexpr double kPoolReportSeconds = 0.1;

// Episodes each learner runs per round when the learners of one agent learn in rounds
// (LearningRounds): fewer merge sooner what each found, more wait less for each other. Of 1, 2,
// 4 and 8 (bench/parse_parallel), 8 reached 0.99 of the optimum soonest but left a pool in three
// short of it; 4 came next, every pool reaching it.
inline constexpr int kRoundEpisodes = 4;

// Runs every learner through runLearning with `options` and its own seed (which seeds its
// thread's generator), learner 0 on the calling thread when it is the only one, each on a
// thread of its own otherwise. Every learner ends after the episode in progress once `stop` is
// set. Returns the index of the winner: the learner with the highest best return among those
// that kept a parse, the lowest index among equals, 0 when none kept one. Learners of their own
// agents depend on their seeds alone, never on their timing, and so does the outcome.
// Several learners that point to one agent learn into its tables, `options.episodes` and
// `options.patience` counting the episodes of them all (each runs about episodes / N). An agent
// that canLearnInRounds is learnt in rounds of `roundEpisodes` episodes per learner, each learner
// through a round learner of its own (LearningRounds), and such a pool repeats itself exactly for
// its seeds; otherwise the agent must canShareTables, and as the learners' episodes then
// interleave by timing, the pool does not repeat itself exactly for a seed. An exception on a
// learner stops the others and is rethrown here once all have ended.
int runLearners(std::vector<Learner>& learners,
                const LearningOptions& options,
                const std::atomic<bool>& stop,
                IPoolObserver* observer,
                int roundEpisodes = kRoundEpisodes);

}  // namespace lintra
