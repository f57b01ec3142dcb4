#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <thread>
#include <vector>

#include "rl/agent.h"
#include "rl/learning_loop.h"

namespace lintra {

// The episodes of learners on several threads that learn in rounds into one agent
// (Agent::canLearnInRounds), each through a round learner of its own. In each round every learner
// runs `perRound` episodes, numbered in the pool's order (round r, learner i, its j-th: episode
// r * N * perRound + i * perRound + j + 1), on the agent's tables as they were when the round
// began; at its end the learners wait for each other, merge the updates they recorded (the
// threads share out the stripes of states, each merged learner by learner in order) and go on.
// The budget, the exploration (episode e explores as episode e of a lone learner) and the
// patience follow the pool's numbering, the patience being judged at each round's end over the
// round's episodes in order. So a seed and a learner count give one result, however the threads
// run.
class LearningRounds {
 public:
  // `learners[i]` is the round learner of `agent` that learner i learns through.
  LearningRounds(Agent& agent,
                 std::vector<Agent*> learners,
                 int perRound,
                 int episodes,
                 int patience,
                 double settledExploration);
  LearningRounds(const LearningRounds&) = delete;
  LearningRounds& operator=(const LearningRounds&) = delete;

  // The number of learner i's next episode, after the round's merge when its episodes of the
  // round are done; 0 once the budget is spent or the patience has run out.
  int claim(std::size_t learner);
  // Whether the episode learner i claimed last is its last of the round.
  bool lastOfRound(std::size_t learner) const { return taken_[learner] >= quota_[learner]; }
  // The exploration a lone learner has before its episode `episode` (from 1) decays it.
  double explorationBefore(int episode) const;
  // After learner i's episode `episode`: its greedy return when it derived a parse, and the
  // exploration then.
  void finish(std::size_t learner,
              int episode,
              std::optional<double> greedyReturn,
              double exploration);
  // Learner i learns no more (its run ended for any reason); the others stop waiting for it.
  void leave(std::size_t learner);
  bool patienceRanOut() const { return ran_out_.load(std::memory_order_relaxed); }
  // Once every learner has left: merges the updates of learners that stopped within a round.
  void mergeRemaining();
  int perRound() const { return per_round_; }

 private:
  struct Report {
    int episode;
    std::optional<double> greedyReturn;
    double exploration;
  };
  // Learners wait at a round's end for a few microseconds at most on idle cores: they spin
  // (yielding now and then), as a sleep and a wake-up cost a round more than its merge does.
  class SpinBarrier {
   public:
    explicit SpinBarrier(int participants)
        : participants_(participants), remaining_(participants) {}
    // The last arrival runs `completion` before the others go on. With `drop`, the caller takes
    // part in no later phase and does not wait.
    template <typename Completion>
    void arrive(bool drop, Completion&& completion);

   private:
    std::atomic<int> participants_;
    std::atomic<int> remaining_;
    std::atomic<unsigned> phase_{0};
  };

  void phaseEnded();
  void roundEnded();
  void setQuotas();
  void mergeStripe(std::size_t stripe);

  Agent& agent_;
  std::vector<Agent*> learners_;
  int per_round_;
  int episodes_;
  std::vector<double> explorations_;
  PatienceRule patience_;
  int round_ = 0;
  bool merging_ = false;  // the phase under way is a merge (else a round's episodes)
  bool over_ = false;
  std::atomic<bool> ran_out_{false};
  std::atomic<std::size_t> next_stripe_{0};
  // Per learner. taken_ and done_ are its thread's; the others change at phase ends.
  std::vector<int> quota_;
  std::vector<int> taken_;
  std::vector<char> done_;
  std::vector<std::atomic<bool>> left_;
  std::vector<char> merged_;  // its updates still go into merges
  std::vector<std::vector<Report>> reports_;
  SpinBarrier barrier_;
};

template <typename Completion>
void LearningRounds::SpinBarrier::arrive(bool drop, Completion&& completion) {
  // A learner leaves only while the others run episodes, never while a phase completes.
  if (drop) participants_.fetch_sub(1, std::memory_order_relaxed);
  const unsigned phase = phase_.load(std::memory_order_acquire);
  if (remaining_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
    remaining_.store(participants_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    completion();
    phase_.store(phase + 1, std::memory_order_release);
    return;
  }
  if (drop) return;
  for (int spins = 1; phase_.load(std::memory_order_acquire) == phase; ++spins) {
    if (spins % 64 == 0) std::this_thread::yield();
  }
}

}  // namespace lintra
