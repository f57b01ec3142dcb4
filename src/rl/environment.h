#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "reward/reward.h"
#include "rl/state.h"

namespace lintra {

// How the current episode stands.
enum class EpisodeStatus {
  kRunning,    // leaves with rules remain
  kFinished,   // every leaf is terminal: the derivation is complete
  kNoActions,  // the start shape has no rule, so there was nothing to choose
  kStepCap,    // cut short after maxSteps() steps (a grammar that may recurse forever)
};

// The parsing process as an episodic decision process over one derivation. Each step applies
// one expanded rule to the current leaf (taken depth-first, left to right) and returns the
// reward of the shapes it created minus mdlCost. Used by one thread at a time; the learning
// thread works on its own copy.
class Environment {
 public:
  // A generous cap on the steps of one episode: parses of real grammars take tens to hundreds.
  static constexpr int kDefaultMaxSteps = 100000;

  Environment();
  // Clones the reward; the sequence starts empty and the cursor is on the first leaf.
  Environment(const Environment& other);
  Environment& operator=(const Environment& other) { return assign(other); }
  virtual Environment& assign(const Environment& other);
  virtual ~Environment();
  // Starts a new episode on the whole-image shape.
  virtual void reset();

  void setRules(const Grammar2D& rules);
  // Stores a clone; the caller keeps its own.
  void setReward(const IReward& reward);
  void setDerivation(const Shape2D& derivation);
  void setRelativeStates(bool relative) { relativeStates_ = relative; }
  void setMdlCost(int cost) { mdlCost_ = cost; }
  // Steps after which an episode is ended (values below 1 mean 1).
  void setMaxSteps(int steps) { maxSteps_ = steps < 1 ? 1 : steps; }

  const Shape2D& derivation() const { return derivation_; }
  const std::vector<int>& sequence() const { return sequence_; }
  const State& currentState() const { return current_; }
  // The leaf the next step rewrites; null once the episode has ended.
  const ShapeNode* currentNode() const { return current_.isEnd ? nullptr : &*cursor_; }
  const Grammar2D& rules() const { return rules_; }
  const IReward* reward() const { return reward_.get(); }
  int mdlCost() const { return mdlCost_; }
  bool relativeStates() const { return relativeStates_; }
  int maxSteps() const { return maxSteps_; }
  EpisodeStatus status() const { return status_; }
  // Episodes cut short by the step cap since construction.
  int stepCapHits() const { return stepCapHits_; }

  // Applies the action's rule to the current leaf; returns the children's reward minus
  // mdlCost. The current state must not be the End and a reward must be set; a rule index
  // outside the list throws std::out_of_range.
  double step(const Action& action);

  // Ends the episode at once (the current state becomes the End), e.g. when the agent has
  // no action for the current state; `reason` is logged the first time.
  void abortEpisode(const std::string& reason);
  // Ends the episode as the step cap does (counted in stepCapHits(), status kStepCap); `reason`
  // is logged the first time a cap ends an episode.
  void endEpisodeAtCap(const std::string& reason);

  // Split axis of the rules of `symbol` (NONE when it has none or no rule).
  Axis axisOf(int symbol) const;
  bool hasRules(int symbol) const { return rulesOf(symbol) != kNoRules; }

 private:
  void updateState();
  // Puts the cursor at the end: the current state becomes the End.
  void endEpisode(EpisodeStatus status);
  void placeCursorOnFirstLeaf();
  void rebuildRuleIndex();
  // The axis of a left-hand symbol's rules as its Axis value, or kNoRules for a symbol that no
  // rule rewrites: every step asks it of each leaf it passes.
  std::int8_t rulesOf(int symbol) const;
  void indexRewardSymbols();

  std::unique_ptr<IReward> reward_;
  int mdlCost_ = 0;
  State current_;
  bool relativeStates_ = false;
  Shape2D derivation_;
  std::vector<int> sequence_;
  Grammar2D rules_;
  Shape2D::leaf_iterator cursor_;
  // Left-hand symbol -> first non-NONE axis of its rules (NONE if none).
  std::map<int, Axis> lhsAxis_;
  // lhsAxis_ flat, by symbol id + 1, for ids from -1 below kMaxFlatSymbol (all a grammar file
  // numbers); larger ids are looked up in the map.
  static constexpr int kMaxFlatSymbol = 1 << 16;
  static constexpr std::int8_t kNoRules = -1;
  std::vector<std::int8_t> symbolRules_;
  int maxSteps_ = kDefaultMaxSteps;
  EpisodeStatus status_ = EpisodeStatus::kFinished;
  int steps_ = 0;  // steps of the current episode
  int stepCapHits_ = 0;
  bool reportedCap_ = false;
  bool reportedNoActions_ = false;
  bool reportedAbort_ = false;
};

}  // namespace lintra
