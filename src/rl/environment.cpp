/*
 * Plays out a derivation as an episode. A cursor walks the leaves of the tree; each step rewrites
 * the leaf under it, sums the reward of the new children and moves on to the next leaf whose
 * symbol has rules, from which the state shown to the agent is rebuilt. Stepping needs rules, a
 * reward and a derivation, and reset() to begin an episode. The cursor, the current state and the
 * status change together, so that a finished or cut episode reads as the End everywhere.
 */
#include "rl/environment.h"

#include <stdexcept>

#include "numeric/log.h"

namespace lintra {

Environment::Environment() = default;

// A copy does not resume the other's episode: the cursor walks this object's own tree, so it is
// placed anew, and the status keeps its default until reset().
Environment::Environment(const Environment& other)
    : reward_(other.reward_ ? other.reward_->clone() : nullptr),
      mdlCost_(other.mdlCost_),
      current_(other.current_),
      relativeStates_(other.relativeStates_),
      derivation_(other.derivation_),
      rules_(other.rules_),
      lhsAxis_(other.lhsAxis_),
      symbolRules_(other.symbolRules_),
      maxSteps_(other.maxSteps_) {
  placeCursorOnFirstLeaf();
  updateState();
}

Environment& Environment::assign(const Environment& other) {
  if (this == &other) return *this;
  reward_ = other.reward_ ? other.reward_->clone() : nullptr;
  current_ = other.current_;
  derivation_ = other.derivation_;
  sequence_ = other.sequence_;
  rules_ = other.rules_;
  lhsAxis_ = other.lhsAxis_;
  symbolRules_ = other.symbolRules_;
  relativeStates_ = other.relativeStates_;
  mdlCost_ = other.mdlCost_;
  maxSteps_ = other.maxSteps_;
  // The step count starts afresh with the cursor, while the cap counter and the logged-once flags
  // stay those of the target.
  steps_ = 0;
  placeCursorOnFirstLeaf();
  updateState();
  return *this;
}

Environment::~Environment() = default;

void Environment::setRules(const Grammar2D& rules) {
  rules_ = rules;
  rebuildRuleIndex();
  // Both this and setReward() index the symbols, so rules and reward may be set in either order.
  indexRewardSymbols();
}

void Environment::setReward(const IReward& reward) {
  reward_ = reward.clone();
  indexRewardSymbols();
}

void Environment::indexRewardSymbols() {
  // Every step asks the reward of each child: their classes are resolved here, once.
  if (reward_) reward_->indexSymbols(rules_.producedSymbols());
}

void Environment::setDerivation(const Shape2D& derivation) {
  derivation_ = derivation;
  placeCursorOnFirstLeaf();
  updateState();
}

void Environment::rebuildRuleIndex() {
  lhsAxis_.clear();
  for (std::size_t i = 0; i < rules_.ruleCount(); ++i) {
    const Rule2D& rule = rules_.rule(i);
    auto [it, inserted] = lhsAxis_.emplace(rule.lhs(), Axis::NONE);
    // The first axis other than NONE wins: rules with the axes NONE, A, B leave A.
    if (it->second == Axis::NONE) it->second = rule.axis();
  }
  symbolRules_.clear();
  for (const auto& [symbol, axis] : lhsAxis_) {
    if (symbol < -1 || symbol >= kMaxFlatSymbol) continue;  // left to the map
    // Symbol -1 takes slot 0 and symbol 5 slot 6; slots skipped by the resize hold kNoRules. No
    // Axis value may be -1, or its symbol would read as having no rules.
    const auto at = static_cast<std::size_t>(symbol + 1);
    if (at >= symbolRules_.size()) symbolRules_.resize(at + 1, kNoRules);
    symbolRules_[at] = static_cast<std::int8_t>(axis);
  }
}

std::int8_t Environment::rulesOf(int symbol) const {
  // Widened before adding 1, so the largest int does not overflow. A symbol below -1 turns into a
  // huge index, fails the size check and goes to the map.
  const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(symbol) + 1);
  if (at < symbolRules_.size()) return symbolRules_[at];
  // The table ends at the largest flat left-hand symbol. If that is 7, symbol 20 lies past the end
  // and has no rule, which needs no map search.
  if (symbol >= -1 && symbol < kMaxFlatSymbol) return kNoRules;
  const auto it = lhsAxis_.find(symbol);
  return it == lhsAxis_.end() ? kNoRules : static_cast<std::int8_t>(it->second);
}

Axis Environment::axisOf(int symbol) const {
  const std::int8_t axis = rulesOf(symbol);
  return axis == kNoRules ? Axis::NONE : static_cast<Axis>(axis);
}

void Environment::placeCursorOnFirstLeaf() { cursor_ = derivation_.leafBegin(); }

void Environment::reset() {
  if (!derivation_.hasTree()) {
    throw std::logic_error("Environment::reset: no derivation has been set");
  }
  // The tree is cut back before the cursor is placed on it, and the status is set to running
  // before updateState(), which can turn only a running episode into a finished one.
  derivation_.resetToRoot();
  sequence_.clear();
  steps_ = 0;
  placeCursorOnFirstLeaf();
  status_ = EpisodeStatus::kRunning;
  updateState();
  if (!hasRules(current_.symbol)) {
    // Nothing can be chosen for the whole image: the episode is over before it starts.
    if (!reportedNoActions_) {
      Log(LogLevel::kWarning) << "Environment: no rule applies to the start shape " << current_.name
                              << " (id " << current_.symbol << "); every episode ends at once";
      reportedNoActions_ = true;
    }
    endEpisode(EpisodeStatus::kNoActions);
  }
}

void Environment::abortEpisode(const std::string& reason) {
  if (!reportedAbort_) {
    logWarning(reason);
    reportedAbort_ = true;
  }
  endEpisode(EpisodeStatus::kNoActions);
}

// Takes the status from the caller instead of going through updateState(), which would record a
// running episode as finished. The tree and the sequence stay as far as they got.
void Environment::endEpisode(EpisodeStatus status) {
  cursor_ = derivation_.leafEnd();
  current_ = State::end();
  status_ = status;
}

// The checks come before any change, so a call they refuse leaves the tree, the sequence and the
// cursor as they were.
double Environment::step(const Action& action) {
  if (current_.isEnd || cursor_ == derivation_.leafEnd()) {
    throw std::logic_error("Environment::step: the episode has ended");
  }
  if (!reward_) throw std::logic_error("Environment::step: no reward has been set");
  if (action.rule < 0 || static_cast<std::size_t>(action.rule) >= rules_.ruleCount()) {
    throw std::out_of_range("Environment::step: rule " + std::to_string(action.rule) +
                            " is not in the rule list of " + std::to_string(rules_.ruleCount()) +
                            " rules");
  }
  ShapeNode& node = *cursor_;
  Rule2D& rule = rules_.rule(action.rule);
  if (rule.lhs() != node.data().bs.id) {
    throw std::invalid_argument("Environment::step: rule " + std::to_string(action.rule) +
                                " does not rewrite symbol " + node.data().bs.name);
  }
  sequence_.push_back(action.rule);
  // The environment's rules are a private copy and applying a rule changes only its frozen
  // instance, so the rule is applied in place rather than copied first.
  applyToLeaf(rule, node);
  double r = 0.0;
  for (const ShapeNode* child = node.firstChild(); child != nullptr; child = child->nextSibling()) {
    r += reward_->reward(child->data());
  }
  // Advances only after the rewrite, so that the new children are among the leaves still ahead;
  // leaves without rules are passed over and cost no step.
  ++cursor_;
  while (cursor_ != derivation_.leafEnd() && !hasRules(cursor_->data().bs.id)) ++cursor_;
  ++steps_;
  updateState();
  // Tested after updateState(), so a derivation completed exactly on the last allowed step counts
  // as finished and not as capped.
  if (!current_.isEnd && steps_ >= maxSteps_) {
    endEpisodeAtCap("Environment: an episode reached the cap of " + std::to_string(maxSteps_) +
                    " steps and was ended; the grammar may recurse without end");
  }
  // Children worth 4 and -1 with an mdlCost of 2 give 1.
  return r - mdlCost_;
}

void Environment::endEpisodeAtCap(const std::string& reason) {
  ++stepCapHits_;
  if (!reportedCap_) {
    logWarning(reason);
    reportedCap_ = true;
  }
  endEpisode(EpisodeStatus::kStepCap);
}

void Environment::updateState() {
  if (!derivation_.hasTree() || cursor_ == derivation_.leafEnd()) {
    current_ = State::end();
    // An ending already recorded, such as the step cap, is kept.
    if (status_ == EpisodeStatus::kRunning) status_ = EpisodeStatus::kFinished;
    return;
  }
  const ShapeNode& n = *cursor_;
  const AtomicShape2D& s = n.data();
  current_.symbol = s.bs.id;
  current_.depth = n.depth();
  current_.scope = s.scope;
  if (relativeStates_ && s.refTag >= 0) {
    // Nearest ancestor carrying the reference symbol, else the root.
    const ShapeNode* ref = n.parent();
    while (ref != nullptr && ref->data().bs.id != s.refTag) ref = ref->parent();
    if (ref == nullptr) ref = &derivation_.root();
    // Only the position becomes relative: a shape at (30, 12) under a reference at (20, 10) is
    // seen at (10, 2), its size unchanged.
    current_.scope.setPosition(s.scope.position() - ref->data().scope.position());
  }
  current_.axis = axisOf(current_.symbol);
  current_.name = s.bs.name;
  current_.subtask = s.bs.subtask;
  current_.isEnd = false;
}

}  // namespace lintra
