#include "grammar/tree_node.h"

#include <atomic>

namespace lintra {

std::int32_t nextTreeNodeId() {
  // Derivations are copied on the learning threads while the window thread may build others.
  // Each thread takes ids in blocks: learners side by side would otherwise all write this one
  // counter at every node they make, and wait on each other for the cache line.
  constexpr std::int32_t kBlock = 1024;
  static std::atomic<std::int32_t> counter{0};
  thread_local std::int32_t next = 0;
  thread_local std::int32_t end = 0;
  if (next == end) {
    next = counter.fetch_add(kBlock, std::memory_order_relaxed) + 1;
    end = next + kBlock;
  }
  return next++;
}

}  // namespace lintra
