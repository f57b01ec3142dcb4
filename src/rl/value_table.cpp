#include "rl/value_table.h"

#include <stdexcept>

namespace lintra {

void ValueTable::registerState(const State& state,
                               const std::vector<Action>& actions,
                               const Histogram& initial) {
  const int n = static_cast<int>(actions.size());
  values_[state] = initial.size() == n ? initial : Histogram(n);
  for (int i = 0; i < n; ++i) index_[actions[i]] = i;
  // Replaced rather than appended: re-registering a state must not grow its list.
  actions_[state] = actions;
}

void ValueTable::registerState(const State& state, const std::vector<Action>& actions) {
  registerState(state, actions, Histogram(static_cast<int>(actions.size())));
}

double& ValueTable::entry(const State& state, const Action& action) {
  return values_.at(state)[index_.at(action)];
}

double ValueTable::entry(const State& state, const Action& action) const {
  return values_.at(state)[index_.at(action)];
}

Histogram& ValueTable::values(const State& state) { return values_.at(state); }

const Histogram& ValueTable::values(const State& state) const { return values_.at(state); }

const std::vector<Action>& ValueTable::actions(const State& state) const {
  return actions_.at(state);
}

double ValueTable::maxValue(const State& state) const {
  const auto it = values_.find(state);
  if (it == values_.end()) return 0.0;
  double best = -1.0;
  for (int i = 0; i < it->second.size(); ++i) {
    if (it->second[i] > best) best = it->second[i];
  }
  return best;
}

std::vector<State> ValueTable::states() const {
  std::vector<State> out;
  out.reserve(values_.size());
  for (const auto& [s, v] : values_) out.push_back(s);
  return out;
}

void ValueTable::clear() {
  values_.clear();
  actions_.clear();
  index_.clear();
}

}  // namespace lintra
