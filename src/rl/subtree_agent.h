#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rl/agent.h"

namespace lintra {

// Credits each rule choice with the return of the subtree it creates rather than with the rest
// of the episode. A derivation is an AND-OR tree: the best a leaf can contribute depends on its
// symbol and its scope, not on the leaves beside it, so a state here is the leaf itself (symbol,
// tag and scope on the pixel grid, plus the values Set operators last bound) and its value is
// the best over its rules of (reward of the children + the children's values).
//
// Values are learnt from sampled episodes: after each learning episode the parse is backed up
// from the leaves to the root. Each rule of a state keeps two values: the return of the best
// subtree found under it (what greedy episodes follow), and an optimistic one, the same sum with
// every unexplored leaf valued at the most its pixels could score (the per-pixel best class
// score summed over its scope, from an integral image). Learning episodes follow the optimistic
// values, so they go where a better parse may still be and stop returning to subtrees whose
// bound has fallen to what they already achieve; when the bounds hold (each pixel scored once
// in a parse) the optimistic and achieved values of the root meet at the optimum. A rule whose
// outcome (the children and their reward) has always been the same takes its targets as they
// are; one seen to vary (a Variable drawn at random, a script reading what other rules left)
// keeps their mean.
class SubtreeAgent : public Agent {
 public:
  SubtreeAgent(const DiscreteFunc& learningRate,
               const Policy& policy,
               const Grammar2D& rules,
               const Array<double>& image);
  SubtreeAgent(const SubtreeAgent& other) = default;

  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "subtree"; }
  double learnEpisode(Environment& env) override;
  // Follows the best known rule of every state; a state never met takes its most promising cut.
  double greedyEpisode(Environment& env) override;
  // The greedy episode, shown step by step; counts visits.
  double demoEpisode(Environment& env, const FrameCallback& onFrame = {}) override;
  // One learning episode from the environment's current state, backed up when it ends.
  double runEpisode(Environment& env) override;
  // Rows by position along the symbol's axis: the best value of the leaves starting there.
  Array<double> valueMap(int symbol) const override;
  Histogram values(const State& state) const override;
  void updatePolicy(const State& state) override { policy_.update(state, values(state)); }

  // A round learner keeps its own copies of the entries it touches in a round (its episode's
  // working state is its own too) and records each backed-up visit; the merge applies them to
  // this agent's entries as a visit would, except that a subtree seen the same by two learners
  // keeps the better of their values and the lower of their bounds: a learner that saw a
  // subtree's children before another learner improved them must not undo the improvement.
  bool canLearnInRounds() const override { return true; }
  // Round learner k tries a leaf's untried choices from its k-th most promising on.
  std::unique_ptr<Agent> roundLearner(std::size_t learner) const override;
  void mergeRound(const std::vector<Agent*>& learners, std::size_t stripe) override;
  void startRound() override;

  // Leaves met so far.
  std::size_t stateCount() const;
  // Leaves in the fullest stripe: a round's merge shares the stripes out among the learners'
  // threads, so it takes at least as long as this one's.
  std::size_t largestStripe() const;
  // Best known return of the subtree of `leaf` under the current bindings; 0 when never met.
  double leafValue(const AtomicShape2D& leaf) const;

 private:
  struct Key {
    std::int32_t symbol, tag, x, y, w, h;
    std::uint64_t context;
    bool operator==(const Key&) const = default;
  };
  struct KeyHash {
    std::size_t operator()(const Key& k) const;
  };
  struct Choice {
    double value = 0.0;         // return of the best subtree found under this rule
    double upper = 0.0;         // optimistic return: unexplored leaves at their bound
    std::int32_t steps = 0;     // rule applications of that best subtree
    std::int32_t visits = 0;    // backed-up visits
    std::uint32_t outcome = 0;  // hash of the children and their reward at the first visit
    std::uint16_t pending = 0;  // times chosen in the episode under way, not yet backed up
    bool varies = false;        // a later visit gave another outcome
    bool keepsScope = false;    // a child has the leaf's scope (a relabelling)
    // Larger value first; of equal values, the smaller subtree (so relabelling cycles lose).
    bool beats(const Choice& other) const {
      return value > other.value || (value == other.value && steps < other.steps);
    }
  };
  struct Entry {
    std::vector<Choice> choices;  // one per action of the symbol
    double bound = 0.0;           // the most the leaf's pixels could score
    double upper = 0.0;      // optimistic value of the leaf: the best of its choices' upper values
    std::int32_t best = -1;  // index of the best tried choice; -1 before any
  };
  // One backed-up visit of a round learner: what the merge applies to its leaf's entry.
  struct Visit {
    Key key;
    std::int32_t choice;
    std::int32_t choices;  // the leaf's action count
    double bound;
    Choice seen;  // value, upper, steps, outcome and keepsScope of the visit
  };
  using Table = std::unordered_map<Key, Entry, KeyHash>;
  struct Step {
    Key key;
    int choice;
    double reward;
    const ShapeNode* node;
    Entry* entry;  // the leaf's entry in a learning episode; null otherwise
  };

  Key keyOf(const AtomicShape2D& leaf) const;
  static std::size_t stripeOf(const Key& key);
  Entry& entryOf(const Key& key, const AtomicShape2D& leaf);
  // The leaf's entry, a round learner's own copy first; null when never met.
  const Entry* findEntry(const Key& key) const;
  // One visit of a choice, seen as `seen`: taken as it is at the first visit and when the
  // outcome is the same (when `merging`, the better value and the lower bound of the two),
  // folded into the mean once the outcome varies.
  static void absorb(Choice& choice, const Choice& seen, bool merging);
  // The entry's best tried choice and optimistic value from its choices.
  static void settle(Entry& entry);
  // The choice of largest optimistic value; of equal ones the tried, then the strongest cut.
  int explore(Entry& entry, const State& state);
  int mostPromising(const State& state) const;
  double priorOf(const State& state, const Action& action) const;
  // Sum over the leaf's pixels of the best score of the classes its symbol can make (negative
  // scores count as 0, since a subtree need not score every pixel), plus the bonus of the
  // constraint boxes it holds.
  double boundOf(const AtomicShape2D& leaf) const;
  void buildBounds(const IReward& reward);
  // Records the bindings `rule` makes, so later leaves are told apart by them.
  void noteBindings(int rule, const Key& leaf);
  // The best known choice; a leaf met again in the episode takes its next best.
  int greedyChoice(const State& state, const Key& key, const ShapeNode& leaf);
  // Walks one episode choosing with `choose(state, key, leaf, entry&) -> choice index` (a
  // learning walk sets the leaf's entry) and calling
  // `after(steps so far)` after each step; fills steps_.
  template <typename Choose, typename After>
  double walk(Environment& env, Choose&& choose, After&& after);
  void backUp(const Environment& env);

  // Entries by stripe of their keys, so that a merge may fill stripes on several threads. A
  // round learner's holds its copies of the round.
  std::array<Table, kRoundStripes> table_;
  // Set on a round learner: the agent whose entries it reads, and its visits of the round by
  // stripe of their keys.
  const SubtreeAgent* shared_ = nullptr;
  std::array<std::vector<Visit>, kRoundStripes> visits_;
  std::size_t explorer_ = 0;                     // the round learner's index
  std::vector<std::pair<double, int>> untried_;  // scratch of explore: prior, choice
  std::vector<std::pair<double, int>> open_;     // scratch of explore: optimistic value, choice
  bool deviated_ = false;  // the round learner left the most optimistic choice in this episode
  // Per rule: the slots of the Set variables it binds (empty for most rules), and whether the
  // bound value is an expression (then it depends on the leaf too).
  std::vector<std::vector<int>> binds_;
  std::vector<bool> bindsByLeaf_;
  std::vector<std::uint64_t> boundBy_;  // per Set variable: what bound it last in this episode
  std::uint64_t context_ = 0;
  std::vector<Step> steps_;
  // Scratch of backUp, kept to reuse their memory.
  std::vector<std::size_t> span_;
  std::unordered_map<Key, int, KeyHash> repeats_;  // per leaf: times chosen in a greedy episode
  // Per left-hand symbol: the symbols (id, name) its rules produce.
  std::map<int, std::map<int, std::string>> produces_;
  // Integral images of the per-pixel best score over the classes a symbol can make, and which
  // one each symbol uses; empty before a run.
  std::vector<cv::Mat> boundMaps_;
  std::map<int, std::size_t> boundOfSymbol_;
  const IReward* boundsOf_ = nullptr;  // the reward the integral was built from
};

}  // namespace lintra
