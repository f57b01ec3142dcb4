#pragma once

#include <map>
#include <vector>

#include "numeric/histogram.h"
#include "rl/state.h"

namespace lintra {

// Per-state action values (or visit counts), one entry per action of the state, in the
// order of the symbol's action list.
class ValueTable {
 public:
  // Values of `state` := `initial` when it has one entry per action, else zeros; an existing
  // entry is overwritten. The actions' positions are recorded for entry().
  void registerState(const State& state,
                     const std::vector<Action>& actions,
                     const Histogram& initial);
  void registerState(const State& state, const std::vector<Action>& actions);

  bool has(const State& state) const { return values_.contains(state); }
  // The state must be registered and the action must belong to it.
  double& entry(const State& state, const Action& action);
  double entry(const State& state, const Action& action) const;
  // The state must be registered.
  Histogram& values(const State& state);
  const Histogram& values(const State& state) const;
  const std::vector<Action>& actions(const State& state) const;

  // 0.0 for an unknown state; otherwise the largest value, never below -1.0.
  double maxValue(const State& state) const;
  // In state order.
  std::vector<State> states() const;
  std::map<State, Histogram> table() const { return values_.merged(); }
  void clear();
  // Records the position of every action of `lists` (by symbol) for entry(), as registering
  // their states would: once done, registering a state of these actions writes nothing shared
  // by the stripes, so threads may register states of different stripes at once.
  void indexActions(const std::map<int, std::vector<Action>>& lists);

 private:
  StripedStateMap<Histogram> values_;
  StripedStateMap<std::vector<Action>> actions_;
  // Position of each action in its state's list, indexed by rule (-1: not registered); a flat
  // list because every update looks one up. Rules below 0 (never made by agents) go to the map.
  std::vector<int> index_;
  std::map<int, int> negativeIndex_;

  int indexOf(const Action& action) const;
  // Records that `actions[i]` is entry i of its states.
  void indexAction(const Action& action, int i);
  // values_ of `state`; std::out_of_range when it has none.
  Histogram& at(const State& state) const;
};

}  // namespace lintra
