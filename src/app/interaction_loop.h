#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "grammar/shape2d.h"
#include "rl/agent.h"
#include "rl/environment.h"
#include "rl/learning_loop.h"

namespace lintra {

// What an observer sees after every episode of a run.
struct RunProgress {
  int episode = 0;   // episodes done, 1 after the first
  int episodes = 0;  // episodes asked for
  double learnReturn = 0.0;
  double greedyReturn = 0.0;
  double bestReturn = 0.0;
  bool improved = false;    // this greedy return beat every earlier one
  std::string bestPicture;  // the "_best.png" just written when `improved`, else empty
  double elapsedSeconds = 0.0;
};

// Observer of a run, called on the thread that runs it.
class IRunObserver {
 public:
  virtual ~IRunObserver() = default;
  // Return false to stop after this episode.
  virtual bool onProgress(const RunProgress& progress) = 0;
};

// Settings of one run of the interaction loop.
struct LoopOptions {
  int episodes = 100;            // pairs of one learning and one greedy episode
  std::optional<unsigned> seed;  // without one, the time in seconds
  std::string prefix;            // result files prefix; empty: the agent's prefix

  bool isValid(std::string* error) const;
};

// The learning run on its own clone of the agent and copy of the environment (with its own
// reward clone): learning then greedy episode per step, the best greedy parse kept and drawn to
// "_best.png" at each improvement, "_best_symbols.png" at the end. Built on the window thread,
// run on one worker; requestStop() may be called from any thread.
class InteractionLoop {
 public:
  InteractionLoop(const Agent& agent, const Environment& environment, LoopOptions options);

  // Runs to the last episode, a stop request or an observer's refusal. The stop flag is cleared
  // at the start, so a request made before the run begins is ignored.
  const LearningSummary& run(IRunObserver* observer = nullptr);
  void requestStop() { stop_requested_ = true; }

  // The best parse so far; no tree until the first improvement. Read after run() returned.
  const Shape2D& best() const { return summary_.best; }
  const LearningSummary& summary() const { return summary_; }
  const Agent& agent() const { return *agent_; }
  const std::string& prefix() const { return options_.prefix; }

 private:
  std::unique_ptr<Agent> agent_;
  Environment environment_;
  LoopOptions options_;
  std::atomic<bool> stop_requested_{false};
  LearningSummary summary_;
};

}  // namespace lintra
