#include "rl/learning_loop.h"

#include <algorithm>
#include <limits>

#include "numeric/random.h"
#include "rl/learning_rounds.h"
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

bool PatienceRule::after(int episode, std::optional<double> greedyReturn, double exploration) {
  if (greedyReturn && *greedyReturn > best_) {
    best_ = *greedyReturn;
    best_episode_ = episode;
  }
  if (patience_ <= 0) return false;
  // A policy still exploring finds improvements by chance: its quiet stretches say little.
  const bool settled = exploration <= settled_;
  settled_at_ = !settled ? 0 : settled_at_ == 0 ? episode : settled_at_;
  const int quiet_since = std::max(settled_at_, best_episode_);
  return settled && episode - quiet_since >= patience_ && episode < episodes_;
}

SharedEpisodes::SharedEpisodes(int episodes, int patience, double settledExploration)
    : episodes_(episodes), patience_(patience), settled_(settledExploration) {}

int SharedEpisodes::claim() {
  const std::lock_guard lock(mutex_);
  if (ran_out_ || started_ >= episodes_) return 0;
  return ++started_;
}

bool SharedEpisodes::finish(int episode, std::optional<double> greedyReturn, double exploration) {
  const std::lock_guard lock(mutex_);
  if (greedyReturn && *greedyReturn > best_) {
    best_ = *greedyReturn;
    best_episode_ = episode;
  }
  if (patience_ <= 0 || ran_out_) return ran_out_;
  // The loop's rule on the episodes of every learner. They end out of order: a stretch of
  // settled exploration starts at the first episode that reported it.
  const bool settled = exploration <= settled_;
  settled_at_ = !settled ? 0 : settled_at_ == 0 ? episode : std::min(settled_at_, episode);
  const int quiet_since = std::max(settled_at_, best_episode_);
  ran_out_ = settled && episode - quiet_since >= patience_ && episode < episodes_;
  return ran_out_;
}

bool SharedEpisodes::patienceRanOut() const {
  const std::lock_guard lock(mutex_);
  return ran_out_;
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
  SharedEpisodes* shared = options.shared;
  LearningRounds* rounds = options.rounds;
  const bool pooled = shared != nullptr || rounds != nullptr;
  if (!pooled) agent.onRunStart();
  // However the run ends (a stop, an exception), the learners of its round go on without it.
  struct LeaveRounds {
    LearningRounds* rounds;
    std::size_t learner;
    ~LeaveRounds() {
      if (rounds != nullptr) rounds->leave(learner);
    }
  } const leave{rounds, options.learner};
  std::string interruption;
  PatienceRule patience(options.episodes, options.patience, options.settledExploration);
  for (int i = 0; pooled || i < options.episodes; ++i) {
    // The episode's number in the pool.
    const int number = rounds != nullptr   ? rounds->claim(options.learner)
                       : shared != nullptr ? shared->claim()
                                           : i + 1;
    if (number == 0) break;
    if (rounds != nullptr) agent.setExploration(rounds->explorationBefore(number));
    // In rounds a learner's greedy episode follows its last episode of the round alone: the
    // tables it reads change only by the learner's own updates within a round, so a greedy
    // episode after each would mostly walk the same parse again. The episodes before it repeat
    // the learner's last greedy return.
    const bool greedy = rounds == nullptr || rounds->lastOfRound(options.learner);
    EpisodeSummary episode;
    try {
      episode.learnReturn = agent.learnEpisode(env);
      episode.greedyReturn = greedy                          ? agent.greedyEpisode(env)
                             : summary.greedyReturns.empty() ? 0.0
                                                             : summary.greedyReturns.back();
    } catch (const ScriptInterrupted&) {
      // Ctrl-C inside a grammar script: the episode is dropped, the best so far is kept.
      summary.status = LearningStatus::kStopped;
      interruption = " (a grammar script was interrupted in episode " + std::to_string(i + 1) + ")";
      break;
    }
    episode.episode = i + 1;
    // A greedy episode cut by a cap derived no parse: what it left is not one to keep.
    const bool derived = greedy && env.status() != EpisodeStatus::kStepCap;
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
    const std::optional<double> kept =
        derived ? std::optional<double>(episode.greedyReturn) : std::nullopt;
    if (rounds != nullptr) {
      rounds->finish(options.learner, number, kept, agent.exploration());
    } else if (shared != nullptr) {
      if (shared->finish(number, kept, agent.exploration())) break;
    } else if (patience.after(episode.episode, kept, agent.exploration())) {
      summary.status = LearningStatus::kNoImprovement;
      break;
    }
  }
  // Whichever learner saw the patience run out, the others stopped for it too.
  const bool pool_ran_out = (shared != nullptr && shared->patienceRanOut()) ||
                            (rounds != nullptr && rounds->patienceRanOut());
  if (pool_ran_out && summary.status == LearningStatus::kCompleted) {
    summary.status = LearningStatus::kNoImprovement;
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
