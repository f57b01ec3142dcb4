#include "rl/agent.h"

#include <cstdint>
#include <iostream>

#include "numeric/log.h"
#include "rl/agent_error.h"
#include "rl/learning_loop.h"

namespace lintra {
namespace {

// The stripe lock the calling thread holds, if any. Learners that share an agent each nest
// their own subtasks: the nesting count is the thread's too.
thread_local const void* heldStripe = nullptr;
thread_local int openSubtasks = 0;

const std::vector<Action>& noActions() {
  static const std::vector<Action> empty;
  return empty;
}

}  // namespace

int planeRows(Axis axis, const Array<double>& image) {
  if (axis == Axis::X) return image.dimension(0);
  if (axis == Axis::Y) return image.dimension(1);
  return 1;
}

State planeRowState(int symbol, Axis axis, int row, int rows) {
  State s;
  s.symbol = symbol;
  s.axis = axis;
  s.isEnd = false;
  if (axis == Axis::X) {
    s.scope = Scope2D(row, 0, rows - row, 0);
  } else if (axis == Axis::Y) {
    s.scope = Scope2D(0, row, 0, rows - row);
  }
  return s;
}

Agent::Agent(const DiscreteFunc& learningRate,
             const Policy& policy,
             const Grammar2D& rules,
             const Array<double>& image)
    : policy_(policy), image_(image), learningRate_(learningRate.clone()) {
  for (std::size_t i = 0; i < rules.ruleCount(); ++i) {
    const Rule2D& rule = rules.rule(i);
    Action a;
    a.value = rule.parameterValue();
    a.symbol = rule.lhs();
    a.rule = static_cast<int>(i);
    a.axis = rule.axis();
    a.subtask = rule.containsSubtask();
    a.cut = cutKindOf(rule.rhs());
    actionLists_[a.symbol].push_back(a);
  }
  indexActionLists();
}

Agent::Agent(const Agent& other)
    : policy_(other.policy_),
      q_(other.q_),
      actionLists_(other.actionLists_),
      image_(other.image_),
      prefix_(other.prefix_),
      learningRate_(other.learningRate_->clone()),
      rates_(other.rates_) {
  indexActionLists();
}

void Agent::indexActionLists() {
  actionsBySymbol_.clear();
  for (const auto& [symbol, actions] : actionLists_) {
    if (symbol < -1 || symbol >= kMaxFlatSymbol) continue;  // left to the map
    const auto at = static_cast<std::size_t>(symbol + 1);
    if (at >= actionsBySymbol_.size()) actionsBySymbol_.resize(at + 1, nullptr);
    actionsBySymbol_[at] = &actions;
  }
}

Agent::~Agent() = default;

void Agent::train(Environment& env, int episodes) {
  class EveryHundred : public ILearningCallback {
   public:
    bool onEpisode(const EpisodeSummary& e, const Environment&) override {
      if ((e.episode - 1) % 100 == 0) {
        Log(LogLevel::kInfo) << "Episode " << e.episode - 1 << " : " << e.greedyReturn;
      }
      return true;
    }
  } every_hundred;
  LearningOptions options;
  options.episodes = episodes;
  runLearning(*this, env, options, &every_hundred);
}

double Agent::learnEpisode(Environment& env) {
  env.reset();
  policy_.decay();
  return runEpisode(env);
}

double Agent::greedyEpisode(Environment& env) {
  env.reset();
  return followEpisode(
      env,
      [this](const State& s) { return chooseAction(s, /*greedy=*/true); },
      [](const State&, const Action&, double) {});
}

double Agent::demoEpisode(Environment& env, const FrameCallback& onFrame) {
  env.reset();
  int k = 0;
  const auto sample = [this](const State& s) {
    if (!policy_.knows(s)) initState(s, actionsOf(s));
    return actionsOf(s)[policy_.sampleAction(s)];
  };
  const auto observe = [&](const State& s, const Action& a, double) {
    countVisit(s, a);
    if (onFrame) onFrame(env.derivation(), ++k);
  };
  return followEpisode(env, sample, observe);
}

template <typename T, typename Convert>
Array<T> Agent::tableMap(const ValueTable& table, int symbol, Convert convert) const {
  const std::vector<Action>& actions = actionLists_.at(symbol);
  const Axis axis = actions.empty() ? Axis::NONE : actions.front().axis;
  const int rows = planeRows(axis, image_);
  const int cols = static_cast<int>(actions.size());
  Array<T> map(rows, cols);
  map.fill(T(0));
  for (const auto& [s, v] : table.table()) {
    if (s.symbol != symbol) continue;
    const int row = s.key();
    // Keys outside the image (relative states, shapes beyond the border) have no row.
    if (row < 0 || row >= rows) continue;
    for (int j = 0; j < cols && j < v.size(); ++j) map(row, j) = convert(v[j]);
  }
  return map;
}

void Agent::shareTables(bool shared) {
  if (shared && !canShareTables()) {
    throw AgentError("Agent " + name() + ": its episodes cannot share their tables");
  }
  if (shared && !stripes_) {
    prepareSharing();
    learningRate(kSharedRates - 1);  // fills the cache the learners will only read
    stripes_ = std::make_unique<std::array<StripeLock, kStateStripes>>();
  }
  if (!shared) stripes_.reset();
}

std::unique_ptr<Agent> Agent::roundLearner(std::size_t) const {
  throw AgentError("Agent " + name() + ": its learners cannot learn in rounds");
}

void Agent::mergeRound(const std::vector<Agent*>&, std::size_t) {}

void Agent::prepareSharing() {
  q_.indexActions(actionLists_);
  n_.indexActions(actionLists_);
}

Agent::StateLock::StateLock(const Agent& agent, const State& state)
    : lock_(agent.stripes_ ? &(*agent.stripes_)[stripeOf(state)] : nullptr) {
  if (lock_ == nullptr || heldStripe == lock_) {
    lock_ = nullptr;
    return;
  }
  lock_->lock();
  heldStripe = lock_;
}

Agent::StateLock::~StateLock() {
  if (lock_ == nullptr) return;
  heldStripe = nullptr;
  lock_->unlock();
}

Agent::SubtaskScope::SubtaskScope(Environment& env) : entered_(openSubtasks < kMaxSubtaskNesting) {
  if (entered_) {
    ++openSubtasks;
  } else {
    env.endEpisodeAtCap("Agent: subtasks nested deeper than " + std::to_string(kMaxSubtaskNesting) +
                        " levels; the episode was ended (a subtask shape may rewrite into itself)");
  }
}

Agent::SubtaskScope::~SubtaskScope() {
  if (entered_) --openSubtasks;
}

Agent::Transition Agent::stepNested(Environment& env, const Action& action) {
  Transition t{env.step(action), env.currentState()};
  if (t.next.subtask) {
    const SubtaskScope scope(env);
    if (scope.entered()) t.reward += runEpisode(env);
    t.next = env.currentState();
  }
  return t;
}

std::map<int, Array<double>> Agent::valueMaps() const {
  std::map<int, Array<double>> maps;
  for (const auto& [symbol, actions] : actionLists_) maps.emplace(symbol, valueMap(symbol));
  return maps;
}

Array<double> Agent::valueMap(int symbol) const {
  return tableMap<double>(q_, symbol, [](double v) { return v; });
}

Histogram Agent::values(const State& state) const { return q_.values(state); }

void Agent::loadValueMaps(const std::map<int, Array<double>>& maps) {
  q_.clear();
  forEachMapRow(
      maps,
      [this](const State& s, const std::vector<Action>& actions, const Array<double>& map, int i) {
        const int cols = map.dimension(1);
        Histogram v(cols);
        for (int j = 0; j < cols; ++j) v[j] = map(i, j);
        q_.registerState(s, actions, v);
        policy_.initState(s, actions);
        policy_.update(s, q_.values(s));
        n_.registerState(s, actions);
      });
}

void Agent::setValueTable(const ValueTable& table) { q_ = table; }

Array<int> Agent::visitMap(int symbol) const {
  return tableMap<int>(n_, symbol, [](double v) { return static_cast<int>(v + 0.5); });
}

Histogram Agent::visits(const State& state) const { return n_.values(state); }

void Agent::loadVisitMaps(const std::map<int, Array<int>>& maps) {
  forEachMapRow(
      maps,
      [this](const State& s, const std::vector<Action>& actions, const Array<int>& map, int i) {
        if (!n_.has(s)) n_.registerState(s, actions);
        Histogram& v = n_.values(s);
        for (int j = 0; j < map.dimension(1) && j < v.size(); ++j) v[j] = map(i, j);
      });
}

void Agent::clearVisits() { n_.clear(); }

double& Agent::countVisit(const State& state, const Action& action) {
  const StateLock lock(*this, state);
  if (!n_.has(state)) n_.registerState(state, actionsOf(state));
  double& count = n_.entry(state, action);
  count += 1.0;
  return count;
}

void Agent::save(const std::string& tag) const {
  for (const auto& [symbol, map] : valueMaps()) {
    const std::string base = prefix_ + "_" + tag + "_" + std::to_string(symbol);
    saveArray(rainbow(map), base + ".png");
    saveArray(map, base + ".txt");
  }
}

void Agent::initState(const State& state, const std::vector<Action>& actions) {
  policy_.initState(state, actions);
  q_.registerState(state, actions);
  n_.registerState(state, actions);
}

void Agent::updatePolicy(const State& state) {
  const StateLock lock(*this, state);
  policy_.update(state, q_.values(state));
}

Action Agent::chooseAction(const State& state, bool greedy) {
  const StateLock lock(*this, state);
  int i = 0;
  if (!policy_.knows(state)) {
    initState(state, actionsOf(state));
    i = greedy ? policy_.greedyAction(state) : policy_.sampleAction(state);
  } else if (greedy) {
    i = policy_.greedyAction(state);
  } else {
    updatePolicy(state);
    i = policy_.sampleAction(state);
  }
  return actionsOf(state)[i];
}

const std::vector<Action>& Agent::actionsOf(const State& state) const {
  const auto at = static_cast<std::size_t>(static_cast<std::int64_t>(state.symbol) + 1);
  if (at < actionsBySymbol_.size()) {
    const std::vector<Action>* actions = actionsBySymbol_[at];
    return actions != nullptr ? *actions : noActions();
  }
  if (state.symbol >= -1 && state.symbol < kMaxFlatSymbol) return noActions();
  const auto it = actionLists_.find(state.symbol);
  return it == actionLists_.end() ? noActions() : it->second;
}

std::map<int, Array<int>> Agent::visitMaps() const {
  std::map<int, Array<int>> maps;
  for (const auto& [symbol, actions] : actionLists_) maps.emplace(symbol, visitMap(symbol));
  return maps;
}

double Agent::nextMaxValue(const State& next, bool done) {
  const StateLock lock(*this, next);
  if (!q_.has(next)) initState(next, actionsOf(next));
  return done ? 0.0 : q_.maxValue(next);
}

void Agent::learnToward(double& value, const State& state, const Action& action, double target) {
  const double alpha = learningRate(countVisit(state, action));
  value += alpha * (target - value);
}

double Agent::learningRate(double visits) const {
  const int k = static_cast<int>(visits);
  // Counts past the cap (runs far longer than the episodes of the schedule) are computed.
  constexpr int kMaxCachedRates = 1 << 20;
  if (k < 0 || k >= kMaxCachedRates) return learningRate_->valueAt(k);
  const auto at = static_cast<std::size_t>(k);
  if (at < rates_.size()) return rates_[at];
  // Shared learners must not grow it at once (a reallocation under another's read).
  if (tablesShared()) return learningRate_->valueAt(k);
  while (rates_.size() <= at)
    rates_.push_back(learningRate_->valueAt(static_cast<int>(rates_.size())));
  return rates_[at];
}

bool Agent::canAct(Environment& env, const State& state) {
  if (state.isEnd || !actionsOf(state).empty()) return true;
  env.abortEpisode("Agent " + name() + ": no action for symbol " + state.name + " (id " +
                   std::to_string(state.symbol) + "); the episode ends there");
  return false;
}

}  // namespace lintra
