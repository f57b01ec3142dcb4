#include "rl/agent_factory.h"

#include <algorithm>
#include <set>

#include "numeric/names.h"
#include "rl/approx_agents.h"
#include "rl/subtree_agent.h"
#include "rl/tabular_agents.h"

namespace lintra {

AgentConfig::AgentConfig(const Grammar2D& rules,
                         std::string outputPrefix,
                         const Array<double>& image,
                         int episodes,
                         const Policy& policy,
                         double scheduleStart,
                         double scheduleEnd,
                         const std::string& scheduleKind)
    : learningRate(makeSchedule(scheduleKind, scheduleStart, scheduleEnd, episodes)),
      policy(policy),
      rules(rules),
      image(image),
      outputPrefix(std::move(outputPrefix)) {
  this->policy.computeProfiles(image);
}

AgentConfig::AgentConfig(const AgentConfig& other)
    : basisCount(other.basisCount),
      basisKind(other.basisKind),
      withConstant(other.withConstant),
      normalised(other.normalised),
      smoothingSigma(other.smoothingSigma),
      rbfAspect(other.rbfAspect),
      rbfAngle(other.rbfAngle),
      learningRate(other.learningRate->clone()),
      policy(other.policy),
      valuePrefix(other.valuePrefix),
      rules(other.rules),
      image(other.image),
      outputPrefix(other.outputPrefix),
      stageCounts(other.stageCounts),
      comboNames(other.comboNames) {}

AgentConfig& AgentConfig::operator=(const AgentConfig& other) {
  if (this == &other) return *this;
  basisCount = other.basisCount;
  basisKind = other.basisKind;
  withConstant = other.withConstant;
  normalised = other.normalised;
  smoothingSigma = other.smoothingSigma;
  rbfAspect = other.rbfAspect;
  rbfAngle = other.rbfAngle;
  learningRate = other.learningRate->clone();
  policy = other.policy;
  valuePrefix = other.valuePrefix;
  rules = other.rules;
  image = other.image;
  outputPrefix = other.outputPrefix;
  stageCounts = other.stageCounts;
  comboNames = other.comboNames;
  return *this;
}

AgentConfig::~AgentConfig() = default;

bool AgentConfig::isValid(std::string* error) const {
  auto fail = [error](const std::string& message) {
    if (error != nullptr) *error = message;
    return false;
  };
  if (rules.ruleCount() == 0) return fail("the grammar has no rule: there is nothing to choose");
  if (image.numDimensions() != 2 || image.empty()) {
    return fail("the image must be a non-empty one-channel (width, height) array");
  }
  if (learningRate == nullptr) return fail("no learning-rate schedule");
  return true;
}

const std::vector<std::string>& agentTypeNames() {
  static const std::vector<std::string> names = {"sarsa",
                                                 "Qlearning",
                                                 "MC",
                                                 "HSMQ",
                                                 "DP",
                                                 "combo",
                                                 "ApproxQ",
                                                 "Approx2D",
                                                 "CoarseFine",
                                                 "Adaptive",
                                                 "Q2D",
                                                 "SmoothQ",
                                                 "subtree"};
  return names;
}

const std::vector<std::string>& tabularTypeNames() {
  static const std::vector<std::string> names = {"sarsa", "Qlearning", "MC", "HSMQ", "DP"};
  return names;
}

bool isStaged2DAgentType(const std::string& typeName) {
  return typeName == "CoarseFine" || typeName == "Adaptive";
}

namespace {

std::unique_ptr<Agent> makeTabular(const AgentConfig& c, const std::string& type) {
  const DiscreteFunc& lr = *c.learningRate;
  if (type == "sarsa") return std::make_unique<SarsaAgent>(lr, c.policy, c.rules, c.image);
  if (type == "Qlearning") return std::make_unique<QLearningAgent>(lr, c.policy, c.rules, c.image);
  if (type == "MC") return std::make_unique<MCAgent>(lr, c.policy, c.rules, c.image);
  if (type == "HSMQ") return std::make_unique<HSMQAgent>(lr, c.policy, c.rules, c.image);
  if (type == "DP") return std::make_unique<DPAgent>(lr, c.policy, c.rules, c.image);
  return nullptr;
}

std::unique_ptr<Agent> makeSubtree(const AgentConfig& c, const std::string& type) {
  if (type != "subtree") return nullptr;
  return std::make_unique<SubtreeAgent>(*c.learningRate, c.policy, c.rules, c.image);
}

}  // namespace

std::unique_ptr<Agent> makeAgent(const AgentConfig& config, const std::string& typeName) {
  std::unique_ptr<Agent> agent;
  if (typeName == "combo") {
    if (config.comboNames.empty() || config.stageCounts.empty()) {
      throw AgentError("Combo agent needs stage agent names and stage episode counts (" +
                       std::to_string(config.comboNames.size()) + " names, " +
                       std::to_string(config.stageCounts.size()) + " counts given)");
    }
    std::vector<std::unique_ptr<Agent>> owned;
    std::vector<const Agent*> stages;
    for (const std::string& name : config.comboNames) {
      // A combo inside a combo would build itself forever.
      std::unique_ptr<Agent> stage = makeTabular(config, name);
      if (stage == nullptr) {
        throw AgentError("Combo agent: stage '" + name + "' is not a tabular agent (one of " +
                         joinNames(tabularTypeNames()) + ")");
      }
      stage->setPrefix(config.outputPrefix);
      stages.push_back(stage.get());
      owned.push_back(std::move(stage));
    }
    agent = std::make_unique<ComboAgent>(*config.learningRate,
                                         config.policy,
                                         config.rules,
                                         config.image,
                                         stages,
                                         config.stageCounts);
  } else {
    if (typeName == "ApproxQ") {
      const std::vector<std::string>& kinds = basisKindNames();
      if (std::find(kinds.begin(), kinds.end(), config.basisKind) == kinds.end()) {
        throw AgentError("ApproxQ agent: unknown basis kind '" + config.basisKind + "' (one of " +
                         joinNames(kinds) + ")");
      }
    }
    agent = makeTabular(config, typeName);
    if (agent == nullptr) agent = makeApproxAgent(config, typeName);
    if (agent == nullptr) agent = makeSubtree(config, typeName);
  }
  if (agent == nullptr) {
    throw AgentError("unknown agent type '" + typeName + "' (one of " +
                     joinNames(agentTypeNames()) + ")");
  }
  if (!config.valuePrefix.empty()) {
    std::map<int, Array<double>> maps;
    for (int id : config.rules.leftHandIds()) {
      maps.emplace(id, loadArray<double>(config.valuePrefix + "_Q_" + std::to_string(id) + ".txt"));
    }
    agent->loadValueMaps(maps);
  }
  agent->setPrefix(config.outputPrefix);
  return agent;
}

}  // namespace lintra
