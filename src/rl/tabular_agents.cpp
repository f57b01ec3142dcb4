/*
 * Implements several tabular learners that differ in how they turn an episode into value updates,
 * and a chain that trains such agents in turn. Q-learning and DP pass a per-transition update to a
 * common episode loop, SARSA and the task-based agent step the environment in loops of their own,
 * and Monte Carlo updates values only after the episode has ended. In those own loops a walk is
 * over once the depth falls back to that of its start state. The chain forwards episodes to its
 * current stage and passes value and visit maps on in its episode-end hook.
 */
#include "rl/tabular_agents.h"

#include <algorithm>
#include <iostream>
#include <set>
#include <stdexcept>
#include <utility>

#include "numeric/log.h"
#include "rl/agent_error.h"

namespace lintra {
namespace {

// Index of the first largest value (0 for no values).
int firstBest(const Histogram& values) { return std::max(0, values.argmax()); }

}  // namespace

std::unique_ptr<Agent> QLearningAgent::clone() const {
  return std::make_unique<QLearningAgent>(*this);
}

double QLearningAgent::runEpisode(Environment& env) {
  return runOneStepEpisode(
      env, [this](const State& s, const Action& a, double r, const State& next, bool done) {
        // Fetched before s is locked, so the lookup on the successor does not run under this lock.
        const double m = nextMaxValue(next, done);
        const StateLock lock(*this, s);
        learnToward(q_.entry(s, a), s, a, r + m);
      });
}

std::unique_ptr<Agent> SarsaAgent::clone() const { return std::make_unique<SarsaAgent>(*this); }

double SarsaAgent::runEpisode(Environment& env) {
  const State s0 = env.currentState();
  State s = s0;
  double g = 0.0;
  if (s.isEnd || !canAct(env, s)) return 0.0;
  Action a = chooseAction(s, /*greedy=*/false);
  while (!s.isEnd) {
    auto [r, next] = stepNested(env, a);
    g += r;
    // At the End this resolves to the start state: a' is drawn among the axiom's actions.
    if (!canAct(env, next)) next = env.currentState();
    // Chosen before q changes and carried over as the next a: the action whose value enters the
    // target is the one the next pass executes.
    const Action nextAction = chooseAction(next, /*greedy=*/false);
    // Back at the start's depth, nothing after this step counts. From a start at depth 2, a
    // successor at depth 3 goes on and one at depth 2 ends the episode.
    const bool done = next.depth <= s0.depth;
    double qNext = 0.0;
    if (!done) {
      const StateLock lock(*this, next);
      // A successor without a row counts as 0; entry would throw for it.
      if (q_.has(next)) qNext = q_.entry(next, nextAction);
    }
    {
      const StateLock lock(*this, s);
      const double alpha = learningRate(countVisit(s, a));
      double& q = q_.entry(s, a);
      // With q = 2, alpha = 0.5, r = 1 and qNext = 3 the target is 4 and q becomes 3.
      q += alpha * (r + qNext - q);
    }
    updatePolicy(s);
    s = next;
    a = nextAction;
    if (done || s.isEnd) break;
  }
  return g;
}

std::unique_ptr<Agent> DPAgent::clone() const { return std::make_unique<DPAgent>(*this); }

void DPAgent::initState(const State& state, const std::vector<Action>& actions) {
  Agent::initState(state, actions);
  // The reward row uses the same action list as the values, so an action has the same slot in
  // both.
  r_.registerState(state, actions);
}

void DPAgent::prepareSharing() {
  Agent::prepareSharing();
  // The reward table has a rule index of its own. Unless it is filled beforehand, a registration
  // in one thread could resize it while another reads.
  r_.indexActions(actionLists());
}

double DPAgent::runEpisode(Environment& env) {
  return runOneStepEpisode(
      env, [this](const State& s, const Action& a, double r, const State& next, bool done) {
        double m = 0.0;
        if (!done) {
          // Released before s is locked below: holding both could deadlock with a thread that
          // takes the two states in the opposite order.
          const StateLock lock(*this, next);
          m = q_.maxValue(next);
        }
        const StateLock lock(*this, s);
        const double n = countVisit(s, a);
        // entry throws for an unregistered state, so a state without a reward row gets a zero one
        // first.
        if (!r_.has(s)) r_.registerState(s, actionsOf(s));
        double& mean = r_.entry(s, a);
        // Running mean, with n including this visit: rewards 4 and then 2 give 4, then 4 + (2 - 4)
        // / 2 = 3.
        mean += (r - mean) / n;
        // Assigned without a learning rate, because the averaging is already done in the mean.
        q_.entry(s, a) = mean + m;
      });
}

std::unique_ptr<Agent> MCAgent::clone() const { return std::make_unique<MCAgent>(*this); }

double MCAgent::learnEpisode(Environment& env) {
  env.reset();
  // Without the decay the exploration would stay at its start value, where an epsilon-greedy
  // distribution is uniform and greedy episodes could never show what was learnt.
  policy_.decay();
  // The return is known only at the end, so the pairs are kept until then and no value changes
  // during the episode.
  std::vector<std::pair<State, Action>> visited;
  const double g = followEpisode(
      env,
      [this](const State& s) { return chooseAction(s, /*greedy=*/false); },
      [&visited](const State& s, const Action& a, double) { visited.emplace_back(s, a); });
  std::set<std::pair<State, Action>> seen;
  for (const auto& pair : visited) {
    if (!seen.insert(pair).second) continue;  // first visits only
    const auto& [state, action] = pair;
    countVisit(state, action);
    double& q = q_.entry(state, action);
    q += (g - q) / (episodes_ + 1.0);
    updatePolicy(state);
  }
  return g;
}

std::unique_ptr<Agent> HSMQAgent::clone() const { return std::make_unique<HSMQAgent>(*this); }

// Creates the task's table on first use. That may reallocate tables_, so a reference returned
// earlier must not be used after a call with a new task.
ValueTable& HSMQAgent::tableOf(const Action& task) {
  const auto it = taskIndex_.find(task);
  if (it != taskIndex_.end()) return tables_[it->second];
  // The size before the append is the new table's position; both maps and tables_ must grow
  // together.
  const int index = static_cast<int>(tables_.size());
  taskIndex_.emplace(task, index);
  indexTask_.emplace(index, task);
  tables_.emplace_back();
  return tables_.back();
}

void HSMQAgent::registerTask(const Action& task, const State& state) {
  ValueTable& table = tableOf(task);
  // Registering again would reset the task's learnt values to zero.
  if (table.has(state)) return;
  // The distribution and visit counts are shared by the tasks, so they are created only if no task
  // has met the state yet.
  if (!policy_.knows(state)) {
    policy_.initState(state, actionsOf(state));
    n_.registerState(state, actionsOf(state));
  }
  table.registerState(state, actionsOf(state));
}

// Does not create a table for an unknown task, unlike tableOf. The pointer goes stale when tables_
// grows.
const Histogram* HSMQAgent::taskValues(const Action& task, const State& state) const {
  const auto it = taskIndex_.find(task);
  if (it == taskIndex_.end()) return nullptr;
  const ValueTable& table = tables_[it->second];
  return table.has(state) ? &table.values(state) : nullptr;
}

double HSMQAgent::runEpisode(Environment& env) {
  const State s = env.currentState();
  if (s.isEnd || !canAct(env, s)) return 0.0;
  // Only selects the table to learn in: the action is not executed here, and runTask samples its
  // own first step.
  const Action top = chooseAction(s, /*greedy=*/false);
  return runTask(env, s, top);
}

double HSMQAgent::runTask(Environment& env, const State& start, const Action& task) {
  State s = start;
  double g = 0.0;
  if (s.isEnd) return 0.0;
  while (true) {
    if (!canAct(env, s)) break;
    {
      ValueTable& table = tableOf(task);
      // Distributions are shared by all tasks: recompute from this task's values first.
      if (policy_.knows(s) && table.has(s)) policy_.update(s, table.values(s));
    }
    registerTask(task, s);
    const Action a = actionsOf(s)[policy_.sampleAction(s)];
    double r = env.step(a);
    State next = env.currentState();
    if (a.subtask) {
      // The nested return replaces the step's own reward.
      const SubtaskScope scope(env);
      if (scope.entered()) r = runTask(env, next, a);
      // The nested run has moved the environment on, so the successor is where that run stopped.
      next = env.currentState();
    }
    g += r;
    const bool done = next.depth <= start.depth;
    registerTask(task, next);
    // Looked up again because a nested task may have added tables and moved this one.
    ValueTable& table = tableOf(task);
    const double m = table.maxValue(next);
    learnToward(table.entry(s, a), s, a, m + r);
    s = next;
    if (done || s.isEnd) break;
  }
  return g;
}

double HSMQAgent::greedyEpisode(Environment& env) {
  env.reset();
  const State s = env.currentState();
  if (s.isEnd || !canAct(env, s)) return 0.0;
  // The top-level task as learning picks it, through the base tables (never updated), but
  // without exploration. The shared distribution would reflect some task's values instead.
  if (!q_.has(s)) initState(s, actionsOf(s));
  return greedyTask(env, s, actionsOf(s)[firstBest(q_.values(s))]);
}

// Follows the best action of the task's table and recurses for subtasks. It may add zero rows for
// new states but updates no values or visit counts.
double HSMQAgent::greedyTask(Environment& env, const State& start, const Action& task) {
  State s = start;
  double g = 0.0;
  while (!s.isEnd) {
    if (!canAct(env, s)) break;
    registerTask(task, s);
    const Action a = actionsOf(s)[firstBest(tableOf(task).values(s))];
    g += env.step(a);
    State next = env.currentState();
    if (a.subtask) {
      const SubtaskScope scope(env);
      if (scope.entered()) g += greedyTask(env, next, a);
      next = env.currentState();
    }
    const bool done = next.depth <= start.depth;
    s = next;
    if (done) break;
  }
  return g;
}

ComboAgent::ComboAgent(const DiscreteFunc& learningRate,
                       const Policy& policy,
                       const Grammar2D& rules,
                       const Array<double>& image,
                       const std::vector<const Agent*>& stages,
                       const std::vector<int>& stageCounts)
    : Agent(learningRate, policy, rules, image), stageCounts_(stageCounts) {
  // stageCount takes the index modulo the number of counts, which must therefore not be zero.
  if (!stages.empty() && stageCounts_.empty()) {
    throw AgentError("Combo agent: stages without stage episode counts");
  }
  for (const Agent* stage : stages) stages_.push_back(stage->clone());
}

ComboAgent::ComboAgent(const ComboAgent& other)
    : Agent(other),
      stageCounts_(other.stageCounts_),
      current_(other.current_),
      doneInStage_(other.doneInStage_) {
  // Stages are owned through unique_ptr, so a copy needs its own clones; it continues at the same
  // stage and episode count.
  for (const auto& stage : other.stages_) stages_.push_back(stage->clone());
}

std::unique_ptr<Agent> ComboAgent::clone() const { return std::make_unique<ComboAgent>(*this); }

double ComboAgent::learnEpisode(Environment& env) {
  return stages_.empty() ? Agent::learnEpisode(env) : stages_[current_]->learnEpisode(env);
}

double ComboAgent::greedyEpisode(Environment& env) {
  return stages_.empty() ? Agent::greedyEpisode(env) : stages_[current_]->greedyEpisode(env);
}

void ComboAgent::onRunStart() {
  current_ = 0;
  doneInStage_ = 0;
  if (stages_.empty()) return;
  Log(LogLevel::kInfo) << stages_.front()->name();
  stages_.front()->resetExploration();
  stages_.front()->onRunStart();
}

void ComboAgent::onEpisodeEnd(Environment& env, int episode, double greedyReturn) {
  if (stages_.empty()) return;
  stages_[current_]->onEpisodeEnd(env, episode, greedyReturn);
  policy_ = stages_[current_]->policy();
  // With a count of 3, the third call moves on. The last stage has no successor and stays current.
  if (++doneInStage_ < stageCount(current_) || current_ + 1 >= stages_.size()) return;
  Agent& stage = *stages_[current_];
  Agent& following = *stages_[current_ + 1];
  const std::string tag = std::to_string(current_);
  // Both tags carry the finished stage's index: the first handover writes before_0 from stage 0
  // and after_0 from stage 1.
  stage.save("before_" + tag);
  following.loadValueMaps(stage.valueMaps());
  following.loadVisitMaps(stage.visitMaps());
  following.save("after_" + tag);
  ++current_;
  doneInStage_ = 0;
  Log(LogLevel::kInfo) << following.name();
  following.resetExploration();
  following.onRunStart();
  // Replaces the finished stage's policy copied above, and comes after the restart so that the
  // combo gets the reset exploration.
  policy_ = following.policy();
}

}  // namespace lintra
