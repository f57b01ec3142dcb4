#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "rl/agent.h"

namespace lintra {

// One-step Q-learning without discount. A transition into a subtask state first runs the
// subtask's own nested episode, whose return is added to the transition's reward.
class QLearningAgent : public Agent {
 public:
  using Agent::Agent;
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Q learning"; }
  bool canShareTables() const override { return true; }
  double runEpisode(Environment& env) override;
};

// On-policy SARSA; the target is the value of the next action actually chosen.
class SarsaAgent : public Agent {
 public:
  using Agent::Agent;
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "sarsa"; }
  bool canShareTables() const override { return true; }
  double runEpisode(Environment& env) override;
};

// Model-based: treats transitions as deterministic, keeps the mean immediate reward R of each
// pair and assigns Q = R + max Q(next).
class DPAgent : public Agent {
 public:
  using Agent::Agent;
  DPAgent(const DPAgent& other) = default;
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "DP"; }
  bool canShareTables() const override { return true; }
  void initState(const State& state, const std::vector<Action>& actions) override;
  double runEpisode(Environment& env) override;
  const ValueTable& rewardTable() const { return r_; }

 protected:
  void prepareSharing() override;

 private:
  ValueTable r_;
};

// First-visit Monte Carlo: learns from the return of whole episodes. The step size is
// 1 / (c + 1) with c the learning-episode counter.
class MCAgent : public Agent {
 public:
  using Agent::Agent;
  MCAgent(const MCAgent& other) : Agent(other) {}
  std::unique_ptr<Agent> clone() const override;
  // The step-size counter starts again with each run.
  void onRunStart() override { episodes_ = 0; }
  // Does not advance the exploration schedule.
  double learnEpisode(Environment& env) override;
  std::string name() const override { return "MC"; }
  // Learning happens in learnEpisode; a bare runEpisode learns nothing.
  double runEpisode(Environment& env) override { return 0.0; }
  unsigned episodeCount() const { return episodes_; }

 private:
  unsigned episodes_ = 0;
};

// Hierarchical semi-Markov Q-learning: one value table per task, a task being the action
// that created the current subtree. Greedy episodes follow the same task structure as
// learning: the task changes only inside the subtree of a subtask action.
class HSMQAgent : public Agent {
 public:
  using Agent::Agent;
  HSMQAgent(const HSMQAgent& other) = default;
  std::unique_ptr<Agent> clone() const override;
  double greedyEpisode(Environment& env) override;
  std::string name() const override { return "HSMQ"; }
  double runEpisode(Environment& env) override;
  // Values of `state` in the table of `task`; null when the task has none for it.
  const Histogram* taskValues(const Action& task, const State& state) const;
  int taskCount() const { return static_cast<int>(tables_.size()); }

 private:
  double runTask(Environment& env, const State& start, const Action& task);
  double greedyTask(Environment& env, const State& start, const Action& task);
  ValueTable& tableOf(const Action& task);
  void registerTask(const Action& task, const State& state);

  std::map<Action, int> taskIndex_;
  std::map<int, Action> indexTask_;
  std::vector<ValueTable> tables_;
};

// Trains a chain of agents in turn, each starting from the values its predecessor learnt: its
// learning and greedy episodes are those of the current stage, and the learning loop's
// episode-end hook moves to the next stage when the current one has run its count.
class ComboAgent : public Agent {
 public:
  // Clones the stages; stage i runs stageCounts[i % size] episodes, the last one until the run
  // ends. Throws AgentError when there are stages but no stage counts.
  ComboAgent(const DiscreteFunc& learningRate,
             const Policy& policy,
             const Grammar2D& rules,
             const Array<double>& image,
             const std::vector<const Agent*>& stages,
             const std::vector<int>& stageCounts);
  ComboAgent(const ComboAgent& other);
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Combo"; }
  // Without stages the combo learns nothing itself and acts on its own tables.
  double learnEpisode(Environment& env) override;
  double greedyEpisode(Environment& env) override;
  double runEpisode(Environment& env) override { return 0.0; }
  // Logs the first stage's name and starts it.
  void onRunStart() override;
  // After stage i's count: its value and visit maps go to stage i + 1, saved with the tags
  // "before_" + i and "after_" + i; the combo's policy follows the stage that runs.
  void onEpisodeEnd(Environment& env, int episode, double greedyReturn) override;
  const std::vector<std::unique_ptr<Agent>>& stages() const { return stages_; }
  std::size_t currentStage() const { return current_; }
  // Episodes of stage i.
  int stageCount(std::size_t i) const { return stageCounts_[i % stageCounts_.size()]; }

 private:
  std::vector<std::unique_ptr<Agent>> stages_;
  std::vector<int> stageCounts_;
  std::size_t current_ = 0;
  int doneInStage_ = 0;
};

}  // namespace lintra
