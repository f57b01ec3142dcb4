/*
 * Lets several learners train side by side and merges what they learnt into one agent after every
 * round. Each learner claims its episode numbers, reports each result and, once its share is used
 * up, meets the others at a barrier inside claim(). There they merge the tables stripe by stripe,
 * meet again, and start the next round together. The round's bookkeeping changes between these
 * meetings, which is why episodes need no lock.
 */
#include "rl/learning_rounds.h"

#include <algorithm>
#include <utility>

namespace lintra {

LearningRounds::LearningRounds(Agent& agent,
                               std::vector<Agent*> learners,
                               int perRound,
                               int episodes,
                               int patience,
                               double settledExploration)
    : agent_(agent),
      learners_(std::move(learners)),
      per_round_(std::max(1, perRound)),
      episodes_(std::max(0, episodes)),
      patience_(episodes_, patience, settledExploration),
      quota_(learners_.size(), 0),
      taken_(learners_.size(), 0),
      done_(learners_.size(), 0),
      left_(learners_.size()),
      merged_(learners_.size(), 1),
      reports_(learners_.size()),
      barrier_(static_cast<int>(learners_.size())) {
  // The schedule stepped as a lone learner steps it, so that each episode explores to the bit
  // as that learner's episode of the same number.
  Policy policy = agent.policy();
  // Entry k is the exploration after k decays; the extra last entry is the value once all episodes
  // have run.
  explorations_.reserve(static_cast<std::size_t>(episodes_) + 1);
  for (int e = 0; e <= episodes_; ++e) {
    explorations_.push_back(policy.exploration());
    policy.decay();
  }
  for (std::atomic<bool>& left : left_) left = false;
  over_ = episodes_ == 0;
  setQuotas();
}

// With 2 learners, 5 per round and 12 episodes, round 0 gives them 1-5 and 6-10; round 1 gives the
// first 11-12 and the second none.
void LearningRounds::setQuotas() {
  const int base = round_ * static_cast<int>(learners_.size()) * per_round_;
  for (std::size_t i = 0; i < learners_.size(); ++i) {
    const int first = base + static_cast<int>(i) * per_round_;
    quota_[i] = std::clamp(episodes_ - first, 0, per_round_);
    taken_[i] = 0;
  }
}

double LearningRounds::explorationBefore(int episode) const {
  const auto at = static_cast<std::size_t>(std::clamp(episode - 1, 0, episodes_));
  return explorations_[at];
}

// An episode must be reported through finish() before the next claim, since the claim may close
// the round.
int LearningRounds::claim(std::size_t learner) {
  while (!done_[learner]) {
    if (!over_ && taken_[learner] < quota_[learner]) {
      const int base = round_ * static_cast<int>(learners_.size()) * per_round_;
      return base + static_cast<int>(learner) * per_round_ + ++taken_[learner];
    }
    // Every learner's episodes of the round are done.
    barrier_.arrive(false, [this] { phaseEnded(); });
    // The shared counter gives each stripe to one learner, whichever is free.
    for (std::size_t s = next_stripe_++; s < Agent::kRoundStripes; s = next_stripe_++) {
      mergeStripe(s);
    }
    // Every stripe is merged; the next round is set.
    barrier_.arrive(false, [this] { phaseEnded(); });
    // Waits for the second meeting because merging reads every learner's tables, not just the
    // caller's.
    learners_[learner]->startRound();
    if (over_) done_[learner] = 1;
  }
  return 0;
}

void LearningRounds::finish(std::size_t learner,
                            int episode,
                            std::optional<double> greedyReturn,
                            double exploration) {
  reports_[learner].push_back({episode, greedyReturn, exploration});
}

void LearningRounds::leave(std::size_t learner) {
  if (done_[learner]) return;
  done_[learner] = 1;
  // Set before arriving, so that the end of this round sees it and keeps the learner out of later
  // merges.
  left_[learner] = true;
  barrier_.arrive(true, [this] { phaseEnded(); });
}

void LearningRounds::mergeStripe(std::size_t stripe) {
  std::vector<Agent*> merged;
  for (std::size_t i = 0; i < learners_.size(); ++i) {
    if (merged_[i]) merged.push_back(learners_[i]);
  }
  agent_.mergeRound(merged, stripe);
}

void LearningRounds::phaseEnded() {
  // Phases alternate between learning and merging, so this must run once per meeting.
  merging_ = !merging_;
  if (merging_) {
    next_stripe_ = 0;
  } else {
    roundEnded();
  }
}

void LearningRounds::roundEnded() {
  // A learner that left had its last updates in this merge.
  for (std::size_t i = 0; i < learners_.size(); ++i) {
    if (left_[i]) merged_[i] = 0;
  }
  std::vector<Report> round;
  for (std::vector<Report>& mine : reports_) {
    round.insert(round.end(), mine.begin(), mine.end());
    mine.clear();
  }
  // The patience rule expects episodes in order, but the reports are grouped by learner.
  std::sort(round.begin(), round.end(), [](const Report& a, const Report& b) {
    return a.episode < b.episode;
  });
  for (const Report& r : round) {
    if (patience_.after(r.episode, r.greedyReturn, r.exploration)) {
      ran_out_ = true;
      break;
    }
  }
  ++round_;
  const int next = round_ * static_cast<int>(learners_.size()) * per_round_;
  // In the example above the agent gets the exploration of episode 11 after round 0, and the final
  // entry after round 1.
  agent_.setExploration(explorationBefore(std::min(next, episodes_) + 1));
  over_ = ran_out_ || next >= episodes_;
  setQuotas();
}

// Uses no barrier, so no learner may still be running. Clearing the flags keeps a second call from
// merging the same updates again.
void LearningRounds::mergeRemaining() {
  for (std::size_t s = 0; s < Agent::kRoundStripes; ++s) mergeStripe(s);
  for (Agent* learner : learners_) learner->startRound();
  std::fill(merged_.begin(), merged_.end(), 0);
}

}  // namespace lintra
