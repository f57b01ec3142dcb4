#include "rl/learning_loop.h"

#include <limits>

#include "numeric/random.h"
#include "script/script_error.h"

namespace lintra {

bool LearningOptions::isValid(std::string* error) const {
  if (episodes < 0) {
    if (error != nullptr)
      *error = "episodes must not be negative (got " + std::to_string(episodes) + ")";
    return false;
  }
  return true;
}

unsigned seedRandom(std::optional<unsigned> seed) {
  const unsigned used = seed.value_or(randomSeedFromTime());
  setRandomSeed(used);
  return used;
}

LearningSummary runLearning(Agent& agent,
                            Environment& env,
                            const LearningOptions& options,
                            ILearningCallback* callback) {
  LearningSummary summary;
  summary.seed = options.seed;
  summary.bestReturn = -std::numeric_limits<double>::max();
  const int capHitsBefore = env.stepCapHits();
  agent.onRunStart();
  std::string interruption;
  for (int i = 0; i < options.episodes; ++i) {
    EpisodeSummary episode;
    try {
      episode.learnReturn = agent.learnEpisode(env);
      episode.greedyReturn = agent.greedyEpisode(env);
    } catch (const ScriptInterrupted&) {
      // Ctrl-C inside a grammar script: the episode is dropped, the best so far is kept.
      summary.status = LearningStatus::kStopped;
      interruption = " (a grammar script was interrupted in episode " + std::to_string(i + 1) + ")";
      break;
    }
    episode.episode = i + 1;
    // A greedy episode cut by a cap derived no parse: what it left is not one to keep.
    const bool derived = env.status() != EpisodeStatus::kStepCap;
    if (derived && episode.greedyReturn > summary.bestReturn) {
      summary.bestReturn = episode.greedyReturn;
      summary.best = env.derivation();
      summary.bestSequence = env.sequence();
      episode.improved = true;
    }
    episode.bestReturn = summary.bestReturn;
    summary.learnReturns.push_back(episode.learnReturn);
    summary.greedyReturns.push_back(episode.greedyReturn);
    summary.episodes = i + 1;
    agent.onEpisodeEnd(env, episode.episode, episode.greedyReturn);
    if (callback != nullptr && !callback->onEpisode(episode, env)) {
      summary.status = LearningStatus::kStopped;
      break;
    }
  }
  summary.stepCapHits = env.stepCapHits() - capHitsBefore;
  // Without a kept parse there is no best return: the starting value would print as -1.8e308.
  const bool kept = summary.best.hasTree();
  if (!kept) summary.bestReturn = 0.0;
  summary.message = (summary.status == LearningStatus::kStopped ? "Stopped after " : "Ran ") +
                    std::to_string(summary.episodes) + " episodes (seed " +
                    std::to_string(summary.seed) + "), " +
                    (kept ? "best return " + std::to_string(summary.bestReturn)
                          : std::string("no parse completed")) +
                    interruption;
  if (summary.stepCapHits > 0) {
    summary.message += "; " + std::to_string(summary.stepCapHits) +
                       " episodes reached the step cap of " + std::to_string(env.maxSteps());
  }
  return summary;
}

}  // namespace lintra
