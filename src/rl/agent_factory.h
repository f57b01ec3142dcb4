#pragma once

#include <memory>
#include <string>
#include <vector>

#include "grammar/grammar2d.h"
#include "numeric/array.h"
#include "numeric/schedule.h"
#include "rl/agent.h"
#include "rl/agent_error.h"
#include "rl/policy.h"

namespace lintra {

// Settings from which makeAgent builds an agent. The defaults are those of the light edition.
struct AgentConfig {
  // Copies the inputs, builds the learning-rate schedule (`scheduleKind` from `scheduleStart`
  // to `scheduleEnd` over `episodes` steps) and computes the policy's edge profiles on `image`.
  AgentConfig(const Grammar2D& rules,
              std::string outputPrefix,
              const Array<double>& image,
              int episodes,
              const Policy& policy,
              double scheduleStart = 1.0,
              double scheduleEnd = 0.01,
              const std::string& scheduleKind = "exp");
  AgentConfig(const AgentConfig& other);
  AgentConfig& operator=(const AgentConfig& other);
  ~AgentConfig();

  // False, with a message naming the setting, when the settings cannot make an agent.
  bool isValid(std::string* error) const;

  int basisCount = 8;  // basis functions of the approximating agents
  std::string basisKind = "rbf";
  bool withConstant = true;                    // add a constant basis function
  bool normalised = true;                      // normalise the basis features
  double smoothingSigma = 1.0;                 // smoothing of SmoothQ's values (positions)
  double rbfAspect = 1.0;                      // aspect ratio of the 2-D basis functions
  double rbfAngle = 0.0;                       // orientation of the 2-D basis functions (radians)
  std::unique_ptr<DiscreteFunc> learningRate;  // step size by visit count
  Policy policy;
  std::string valuePrefix;       // when set, initial values are read from valuePrefix_Q_<id>.txt
  Grammar2D rules;               // the expanded grammar: one action per rule
  Array<double> image;           // grey levels, (width, height)
  std::string outputPrefix;      // prefix of every file the agent writes
  std::vector<int> stageCounts;  // episodes of each stage of a combo agent
  std::vector<std::string> comboNames;  // agent type names of the combo's stages
};

// Type names accepted by makeAgent, in the order of the user's list.
const std::vector<std::string>& agentTypeNames();
// The tabular ones, which a combo's stages may name.
const std::vector<std::string>& tabularTypeNames();
// The 2-D agents trained in stages of config.stageCounts ("CoarseFine", "Adaptive").
bool isStaged2DAgentType(const std::string& typeName);

// Builds the agent of one of agentTypeNames(), compared exactly; never null. An unknown name, a
// combo configuration without stages or stage counts, a combo stage that is not a tabular agent
// and an ApproxQ basis kind that makeBasisSet does not know throw AgentError. Initial values are
// loaded when `config.valuePrefix` is set (a missing file throws ArrayFileError naming it).
std::unique_ptr<Agent> makeAgent(const AgentConfig& config, const std::string& typeName);

}  // namespace lintra
