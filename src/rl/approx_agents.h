#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numeric/function.h"
#include "rl/agent.h"
#include "rl/agent_factory.h"

namespace lintra {

// Builds the function-approximation agent of the named type ("SmoothQ", "ApproxQ",
// "Approx2D", "CoarseFine", "Adaptive", "Q2D"); none for another name.
std::unique_ptr<Agent> makeApproxAgent(const AgentConfig& config, const std::string& typeName);

// True when `target` is finite. Otherwise logs, once per `reported` flag, a warning naming the
// agent, the state and the value, so that a broken reward model cannot silently fill a value
// model with NaN.
bool acceptTarget(double target, const std::string& agent, const State& state, bool& reported);

// The Q-learning episode (subtasks run as nested episodes, no discount, next values floored
// at -1) with the value update left to the subclass.
class QStyleAgent : public Agent {
 public:
  using Agent::Agent;
  double runEpisode(Environment& env) override;

 protected:
  // Moves the values of `state` toward `target` for `action` (visit counting included).
  virtual void learnStep(const State& state, const Action& action, double target) = 0;

 private:
  bool reportedTarget_ = false;
};

// Q-learning whose state values are smoothed across the actions after every update, so that
// neighbouring split sizes share what one of them learnt.
class SmoothQAgent : public QStyleAgent {
 public:
  SmoothQAgent(const DiscreteFunc& learningRate,
               const Policy& policy,
               const Grammar2D& rules,
               const Array<double>& image,
               double sigma);
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "Smooth Q"; }
  double sigma() const { return sigma_; }

 protected:
  void learnStep(const State& state, const Action& action, double target) override;

 private:
  double sigma_;
};

// Fits, in every state, a one-dimensional linear model of the value as a function of the
// action's parameter value; the state's values are read back from the model.
class ApproxQAgent : public QStyleAgent {
 public:
  ApproxQAgent(const DiscreteFunc& learningRate,
               const Policy& policy,
               const Grammar2D& rules,
               const Array<double>& image,
               int basisCount,
               std::string basisKind,
               bool withConstant,
               bool normalised);
  std::unique_ptr<Agent> clone() const override;
  std::string name() const override { return "1D Q Approximation"; }
  // Registers the state and builds its model: one Dirac per action when there are fewer
  // actions than basis functions, otherwise `basisKind` over the actions' value range.
  void initState(const State& state, const std::vector<Action>& actions) override;
  // Replaces the values, fills gaps (values below 1e-12) by straight lines, refits every
  // state's model to them, reads the values back and writes prefix + "_output_q.txt" (per
  // state: "symbol key" and the repaired values, the same head and the fitted values, a
  // blank line). A file that cannot be written throws ArrayFileError naming it.
  void setValueTable(const ValueTable& table) override;
  const LinearModel* model(const State& state) const;

 protected:
  void learnStep(const State& state, const Action& action, double target) override;

 private:
  LinearModel makeModel(const std::vector<Action>& actions) const;
  // Q(s, b) := model(b.value) for every action b of s.
  void readBack(const State& state, const LinearModel& model);

  int basisCount_;
  std::string basisKind_;
  bool withConstant_;
  bool normalised_;
  std::map<State, LinearModel> models_;
};

}  // namespace lintra
