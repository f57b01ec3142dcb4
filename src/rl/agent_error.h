#pragma once

#include <stdexcept>
#include <string>

namespace lintra {

// A learner that cannot be built from its settings: an unknown agent, stage, policy or basis
// name, a combo agent without stages. The message names the value at fault and the accepted ones.
class AgentError : public std::invalid_argument {
 public:
  explicit AgentError(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace lintra
