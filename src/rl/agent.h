#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "grammar/grammar2d.h"
#include "numeric/array.h"
#include "numeric/histogram.h"
#include "numeric/schedule.h"
#include "rl/environment.h"
#include "rl/policy.h"
#include "rl/state.h"
#include "rl/value_table.h"

namespace lintra {

// Rows of a symbol's value or visit plane: state keys along the split axis (image width for
// X, height for Y), a single row otherwise.
int planeRows(Axis axis, const Array<double>& image);
// The state standing for row `row` of a plane of `rows` rows along `axis`.
State planeRowState(int symbol, Axis axis, int row, int rows);

// Learns action values over the states of an Environment and acts through its Policy.
// Concrete agents supply runEpisode() and name(). An agent is used by one thread at a time
// (the learning thread trains a clone()), unless its tables are shared (shareTables).
class Agent {
 public:
  // Copies the policy and the image, clones the schedule and builds the action list of every
  // left-hand symbol of `rules` (parameter values are evaluated here, once).
  Agent(const DiscreteFunc& learningRate,
        const Policy& policy,
        const Grammar2D& rules,
        const Array<double>& image);
  // Copies policy, values, action lists, image and prefix; the visit counts start empty and
  // the copy's tables are its own.
  Agent(const Agent& other);
  Agent& operator=(const Agent&) = delete;

  virtual std::unique_ptr<Agent> clone() const = 0;
  virtual ~Agent();
  // Runs `episodes` pairs of learning and greedy episodes through runLearning, logging every
  // 100th greedy return ("Episode i : g").
  void train(Environment& env, int episodes);
  // Called by the learning loop before its first episode.
  virtual void onRunStart() {}
  // Called by the learning loop after every pair of episodes; `episode` counts the pairs done
  // (1 after the first). Staged agents change stage here.
  virtual void onEpisodeEnd(Environment& env, int episode, double greedyReturn) {}
  // reset, advance the exploration schedule, runEpisode.
  virtual double learnEpisode(Environment& env);
  // One episode that always takes the most probable action; learns nothing.
  virtual double greedyEpisode(Environment& env);
  // Called after step k (from 1) of a demonstration episode with the derivation so far; the
  // caller draws it (the run's frames are prefix + "_t" + k + ".png").
  using FrameCallback = std::function<void(const Shape2D& derivation, int step)>;
  // One sampled episode that counts visits, showing every step to `onFrame` when given.
  virtual double demoEpisode(Environment& env, const FrameCallback& onFrame = {});
  virtual std::map<int, Array<double>> valueMaps() const;
  // Rows are state keys along the symbol's axis (image width for X, height for Y, else 1),
  // columns the symbol's actions.
  virtual Array<double> valueMap(int symbol) const;
  // An agent that overrides values() overrides updatePolicy() too.
  virtual Histogram values(const State& state) const;
  // Replaces the values by the rows of the maps (see valueMap()).
  virtual void loadValueMaps(const std::map<int, Array<double>>& maps);
  virtual void setValueTable(const ValueTable& table);
  virtual Array<int> visitMap(int symbol) const;
  virtual Histogram visits(const State& state) const;
  // The states must already be known (loadValueMaps first).
  virtual void loadVisitMaps(const std::map<int, Array<int>>& maps);
  virtual void clearVisits();
  // Adds one visit to (state, action) and returns the count.
  virtual double& countVisit(const State& state, const Action& action);
  // Writes every value map as prefix_tag_symbol.png (rainbow) and .txt (text matrix).
  virtual void save(const std::string& tag) const;
  virtual std::string name() const = 0;
  virtual void initState(const State& state, const std::vector<Action>& actions);
  // One learning episode from the environment's current state; returns its return.
  virtual double runEpisode(Environment& env) = 0;
  // Recomputes the state's distribution from its values. Reads q_'s entry in place: a learning
  // step does it twice, and a copy of values() costs an allocation each time.
  virtual void updatePolicy(const State& state);

  Action chooseAction(const State& state, bool greedy);
  // The action list of the state's symbol (empty for a symbol without rules).
  const std::vector<Action>& actionsOf(const State& state) const;
  std::map<int, Array<int>> visitMaps() const;
  void resetExploration() { policy_.resetExploration(); }
  const std::string& prefix() const { return prefix_; }
  void setPrefix(const std::string& prefix) { prefix_ = prefix; }

  // True for an agent whose episodes keep their working state on their own stack, so that
  // learners on several threads, each with an environment of its own, may learn into its one
  // set of tables (values, visits, policy and exploration) at once.
  virtual bool canShareTables() const { return false; }
  // While shared, every read or write of a state's entries holds the lock of the state's stripe
  // (kStateStripes), so that learners wait for each other only on states of one stripe. Only
  // while no episode runs; an agent that cannot share (canShareTables) throws AgentError.
  void shareTables(bool shared);
  bool tablesShared() const { return stripes_ != nullptr; }
  double exploration() const { return policy_.exploration(); }
  void setExploration(double exploration) { policy_.setExploration(exploration); }

  // Learning in rounds (LearningRounds), for an agent that canLearnInRounds: each learner learns
  // through a roundLearner() of this agent, which reads this agent's tables as they were when
  // the round started, plus its own updates of the round, and records its updates instead of
  // writing them here. Between rounds mergeRound applies them, so that what the learners learn
  // together depends on their seeds and their number alone, not on how their threads ran.
  static constexpr std::size_t kRoundStripes = 64;
  virtual bool canLearnInRounds() const { return false; }
  // Learner `learner` (from 0) of this agent's tables; it must not outlive this agent. Learners
  // of one round start from the same tables: each explores in an order of its own. Throws
  // AgentError for an agent that cannot learn in rounds.
  virtual std::unique_ptr<Agent> roundLearner(std::size_t learner) const;
  // Applies the updates `learners` (round learners of this agent) recorded for the states of
  // stripe `stripe` (of kRoundStripes), learner by learner in order, each one's in the order it
  // made them. Stripes are disjoint: threads may merge different stripes at once.
  virtual void mergeRound(const std::vector<Agent*>& learners, std::size_t stripe);
  // On a round learner once its updates are merged: forgets them and its view of the round.
  virtual void startRound() {}

  const Policy& policy() const { return policy_; }
  void setPolicy(const Policy& policy) { policy_ = policy; }
  const ValueTable& valueTable() const { return q_; }
  const ValueTable& visitTable() const { return n_; }
  const std::map<int, std::vector<Action>>& actionLists() const { return actionLists_; }
  // Step size after `visits` visits of a pair.
  double learningRate(double visits) const;

 protected:
  // True when the state has actions; otherwise ends the environment's episode (reported
  // once) so that no loop waits for a choice that cannot be made.
  bool canAct(Environment& env, const State& state);

  // Reward and next state of one step; a next state that is a subtask first runs its nested
  // episode (runEpisode), whose return is added and after which the next state is read.
  struct Transition {
    double reward;
    State next;
  };
  Transition stepNested(Environment& env, const Action& action);

  // The lock of one stripe of states, a cache line of its own. It is held for a few table reads
  // and writes, and the states near the root of every parse are wanted by every learner at
  // once: waiting by spinning (yielding now and then) costs less than a mutex's sleep and wake-up.
  class alignas(64) StripeLock {
   public:
    void lock() {
      int spins = 0;
      while (taken_.exchange(true, std::memory_order_acquire)) {
        while (taken_.load(std::memory_order_relaxed)) {
          if (++spins % 64 == 0) std::this_thread::yield();
        }
      }
    }
    void unlock() { taken_.store(false, std::memory_order_release); }

   private:
    std::atomic<bool> taken_{false};
  };

  // Holds the lock of the stripe of `state` of a shared agent for as long as it lives (nothing
  // when the agent is not shared or this thread holds that lock already). A thread holds one
  // stripe's lock at a time: the entries of one state are read and written under it, never
  // those of another state with it.
  class StateLock {
   public:
    StateLock(const Agent& agent, const State& state);
    StateLock(const StateLock&) = delete;
    StateLock& operator=(const StateLock&) = delete;
    ~StateLock();

   private:
    StripeLock* lock_;
  };
  // Called by shareTables(true): readies the agent's tables for registering states from
  // several threads (ValueTable::indexActions).
  virtual void prepareSharing();

  // Most subtask episodes open within one another. Each level is a native stack frame, and a
  // subtask shape that rewrites into itself would otherwise nest until the step cap.
  static constexpr int kMaxSubtaskNesting = 256;
  // One open subtask episode for as long as it lives. When the limit is passed the
  // environment's episode is ended at its cap (reported once) and entered() is false.
  class SubtaskScope {
   public:
    explicit SubtaskScope(Environment& env);
    SubtaskScope(const SubtaskScope&) = delete;
    SubtaskScope& operator=(const SubtaskScope&) = delete;
    ~SubtaskScope();
    bool entered() const { return entered_; }

   private:
    bool entered_;
  };

  // The episode of the one-step learners: from the current state, choose with exploration,
  // step (nested subtasks included), call update(s, a, r, next, done), refresh the
  // distribution of s. `done` marks a step that leaves the subtree the episode started in,
  // which ends a nested episode. Returns the sum of the rewards.
  template <typename Update>
  double runOneStepEpisode(Environment& env, Update&& update);
  // Walks from the current state to the End taking choose(s), calling observe(s, a, r) after
  // each step; subtasks are not entered separately. Returns the sum of the rewards.
  template <typename Choose, typename Observe>
  double followEpisode(Environment& env, Choose&& choose, Observe&& observe);
  // Best value of `next` in q_ (registering it), or 0 when the step was the last of the
  // episode: the Q-learning target without the reward.
  double nextMaxValue(const State& next, bool done);
  // value += alpha * (target - value), alpha from the pair's visit count after this visit.
  void learnToward(double& value, const State& state, const Action& action, double target);
  // Calls fn(state, actions, map, row) for every row of every map whose symbol has rules.
  template <typename Map, typename Fn>
  void forEachMapRow(const std::map<int, Map>& maps, Fn&& fn) const;

  // A value map built from `table`, each entry converted by `convert`.
  template <typename T, typename Convert>
  Array<T> tableMap(const ValueTable& table, int symbol, Convert convert) const;

  Policy policy_;
  ValueTable q_;
  ValueTable n_;
  std::map<int, std::vector<Action>> actionLists_;
  Array<double> image_;
  std::string prefix_;
  std::unique_ptr<DiscreteFunc> learningRate_;
  // learningRate_'s values by visit count as far as asked: every update asks one, and the
  // schedules compute theirs with exp() or a division. Grown only while the tables are not
  // shared; shareTables(true) fills it up to kSharedRates first, and learners that share the
  // agent only read it (computing counts beyond it each time).
  mutable std::vector<double> rates_;
  static constexpr int kSharedRates = 1 << 16;

 private:
  // actionLists_ by symbol id + 1 for the ids from -1 to kMaxFlatSymbol (those of grammar files),
  // null for a symbol without rules: every step asks for the actions of its state. Built with
  // the agent and read-only afterwards, so learners that share the agent may read it at once.
  static constexpr int kMaxFlatSymbol = 1 << 16;
  std::vector<const std::vector<Action>*> actionsBySymbol_;
  void indexActionLists();
  // One lock per stripe of states, set while the tables are shared.
  std::unique_ptr<std::array<StripeLock, kStateStripes>> stripes_;
};

template <typename Update>
double Agent::runOneStepEpisode(Environment& env, Update&& update) {
  const State s0 = env.currentState();
  State s = s0;
  double g = 0.0;
  while (!s.isEnd) {
    if (!canAct(env, s)) break;
    const Action a = chooseAction(s, /*greedy=*/false);
    const Transition t = stepNested(env, a);
    g += t.reward;
    const bool done = t.next.depth <= s0.depth;
    update(s, a, t.reward, t.next, done);
    updatePolicy(s);
    s = t.next;
    if (done) break;
  }
  return g;
}

template <typename Choose, typename Observe>
double Agent::followEpisode(Environment& env, Choose&& choose, Observe&& observe) {
  double g = 0.0;
  State s = env.currentState();
  while (!s.isEnd) {
    if (!canAct(env, s)) break;
    const Action a = choose(s);
    const double r = env.step(a);
    g += r;
    observe(s, a, r);
    s = env.currentState();
  }
  return g;
}

template <typename Map, typename Fn>
void Agent::forEachMapRow(const std::map<int, Map>& maps, Fn&& fn) const {
  for (const auto& [symbol, map] : maps) {
    const auto it = actionLists_.find(symbol);
    if (it == actionLists_.end()) continue;  // a map for a symbol this grammar does not have
    const std::vector<Action>& actions = it->second;
    const Axis axis = actions.empty() ? Axis::NONE : actions.front().axis;
    const int rows = map.dimension(0);
    for (int i = 0; i < rows; ++i) fn(planeRowState(symbol, axis, i, rows), actions, map, i);
  }
}

}  // namespace lintra
