#include "rl/learning_loop.h"

#include <algorithm>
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
  if (patience < 0) {
    if (error != nullptr)
      *error = "the patience must not be negative (got " + std::to_string(patience) + ")";
    return false;
  }
  return true;
}

std::string stopReason(LearningStatus status) {
  switch (status) {
    case LearningStatus::kCompleted:
      return "episodes";
    case LearningStatus::kStopped:
      return "stop request";
    case LearningStatus::kNoImprovement:
      return "patience";
  }
  return "episodes";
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
  int settled_at = 0;  // the first episode of the current stretch of settled exploration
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
      summary.bestEpisode = i + 1;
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
    if (options.patience > 0) {
      // A policy still exploring finds improvements by chance: its quiet stretches say little.
      const bool settled = agent.policy().exploration() <= options.settledExploration;
      settled_at = !settled ? 0 : settled_at == 0 ? episode.episode : settled_at;
      const int quiet_since = std::max(settled_at, summary.bestEpisode);
      if (settled && episode.episode - quiet_since >= options.patience &&
          episode.episode < options.episodes) {
        summary.status = LearningStatus::kNoImprovement;
        break;
      }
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
  if (summary.status == LearningStatus::kNoImprovement) {
    summary.message += "; stopped early: no improvement in the last " +
                       std::to_string(options.patience) + " episodes (patience)";
  }
  if (summary.stepCapHits > 0) {
    summary.message += "; " + std::to_string(summary.stepCapHits) +
                       " episodes reached the step cap of " + std::to_string(env.maxSteps());
  }
  return summary;
}

}  // namespace lintra
