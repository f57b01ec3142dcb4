#include "grammar/tree_node.h"

#include <atomic>

namespace lintra {

std::int32_t nextTreeNodeId() {
  // Derivations are copied on the learning thread while the window thread may build others.
  static std::atomic<std::int32_t> counter{0};
  return ++counter;
}

}  // namespace lintra
