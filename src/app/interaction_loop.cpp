#include "app/interaction_loop.h"

#include <chrono>

#include "app/result_files.h"

namespace lintra {

namespace {

class Adapter : public ILearningCallback {
 public:
  Adapter(const LoopOptions& options, const std::atomic<bool>& stop, IRunObserver* observer)
      : options_(options), writer_(options.prefix), stop_(stop), observer_(observer) {}

  bool onEpisode(const EpisodeSummary& e, const Environment& env) override {
    RunProgress p;
    p.episode = e.episode;
    p.episodes = options_.episodes;
    p.learnReturn = e.learnReturn;
    p.greedyReturn = e.greedyReturn;
    p.bestReturn = e.bestReturn;
    p.improved = e.improved;
    // The environment still holds the parse the greedy episode completed.
    if (e.improved) p.bestPicture = writer_.writeBest(env.derivation());
    p.elapsedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
    const bool go_on = observer_ == nullptr || observer_->onProgress(p);
    return go_on && !stop_;
  }

 private:
  const LoopOptions& options_;
  ResultWriter writer_;
  const std::atomic<bool>& stop_;
  IRunObserver* observer_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

}  // namespace

bool LoopOptions::isValid(std::string* error) const {
  LearningOptions learning;
  learning.episodes = episodes;
  return learning.isValid(error);
}

InteractionLoop::InteractionLoop(const Agent& agent,
                                 const Environment& environment,
                                 LoopOptions options)
    : agent_(agent.clone()), environment_(environment), options_(std::move(options)) {
  if (options_.prefix.empty()) options_.prefix = agent_->prefix();
}

const LearningSummary& InteractionLoop::run(IRunObserver* observer) {
  stop_requested_ = false;
  LearningOptions learning;
  learning.episodes = options_.episodes;
  learning.seed = options_.seed;
  Adapter adapter(options_, stop_requested_, observer);
  summary_ = runLearning(*agent_, environment_, learning, &adapter);
  if (!ResultWriter(options_.prefix).writeBestSymbols(summary_.best)) {
    summary_.message += "; no greedy episode completed a parse, so there is no best parse to draw";
  }
  return summary_;
}

}  // namespace lintra
