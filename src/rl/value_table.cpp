/*
 * Stores one row of values per state and finds an action's slot through an index by rule that all
 * states share. Registering a state writes its row, its action list and the index; entry then
 * combines the row lookup with the index. Because the index is shared, a rule must have the same
 * position in every list that contains it, or the latest registration redirects the lookups of
 * earlier states.
 */
#include "rl/value_table.h"

#include <stdexcept>
#include <string>

namespace lintra {

void ValueTable::registerState(const State& state,
                               const std::vector<Action>& actions,
                               const Histogram& initial) {
  const int n = static_cast<int>(actions.size());
  values_[state] = initial.size() == n ? initial : Histogram(n);
  for (int i = 0; i < n; ++i) indexAction(actions[i], i);
  // Replaced rather than appended: re-registering a state must not grow its list.
  actions_[state] = actions;
}

void ValueTable::indexAction(const Action& action, int i) {
  const int rule = action.rule;
  if (rule < 0) {
    negativeIndex_[rule] = i;
    return;
  }
  // Gaps are filled with -1: growing from 3 slots for rule 5 leaves 3 and 4 unregistered. Growing
  // can move the storage, so it must not happen while other threads read.
  if (static_cast<std::size_t>(rule) >= index_.size()) index_.resize(rule + 1, -1);
  // Read by other stripes' threads: written only when it changes.
  if (index_[rule] != i) index_[rule] = i;
}

void ValueTable::indexActions(const std::map<int, std::vector<Action>>& lists) {
  for (const auto& [symbol, actions] : lists) {
    for (std::size_t i = 0; i < actions.size(); ++i) indexAction(actions[i], static_cast<int>(i));
  }
}

void ValueTable::registerState(const State& state, const std::vector<Action>& actions) {
  registerState(state, actions, Histogram(static_cast<int>(actions.size())));
}

// Knows nothing of the state: an action from another symbol's list yields its position there, not
// an error.
int ValueTable::indexOf(const Action& action) const {
  if (action.rule < 0) return negativeIndex_.at(action.rule);
  if (static_cast<std::size_t>(action.rule) >= index_.size() || index_[action.rule] < 0) {
    throw std::out_of_range("ValueTable: rule " + std::to_string(action.rule) + " has no entry");
  }
  return index_[action.rule];
}

// Const but returns a mutable row, so that both overloads of entry and values share one lookup and
// one error.
Histogram& ValueTable::at(const State& state) const {
  Histogram* values = values_.find(state);
  if (values == nullptr) {
    throw std::out_of_range("ValueTable: state of symbol " + std::to_string(state.symbol) + " at " +
                            std::to_string(state.key()) + " is not registered");
  }
  return *values;
}

double& ValueTable::entry(const State& state, const Action& action) {
  return at(state)[indexOf(action)];
}

double ValueTable::entry(const State& state, const Action& action) const {
  return at(state)[indexOf(action)];
}

Histogram& ValueTable::values(const State& state) { return at(state); }

const Histogram& ValueTable::values(const State& state) const { return at(state); }

const std::vector<Action>& ValueTable::actions(const State& state) const {
  const std::vector<Action>* actions = actions_.find(state);
  if (actions == nullptr) throw std::out_of_range("ValueTable: no actions for the state");
  return *actions;
}

double ValueTable::maxValue(const State& state) const {
  const Histogram* values = values_.find(state);
  if (values == nullptr) return 0.0;
  // Values -3 and -2 therefore give -1, while -0.5 and -2 give -0.5.
  double best = -1.0;
  const double* v = values->data();
  for (int i = 0; i < values->size(); ++i) {
    if (v[i] > best) best = v[i];
  }
  return best;
}

// The result is a copy, so the caller may register states while walking through it.
std::vector<State> ValueTable::states() const {
  std::vector<State> out;
  out.reserve(values_.size());
  for (const auto& [s, v] : values_.merged()) out.push_back(s);
  return out;
}

void ValueTable::clear() {
  values_.clear();
  actions_.clear();
  // The positions go too, so indexActions has to run again before threads share the table.
  index_.clear();
  negativeIndex_.clear();
}

}  // namespace lintra
