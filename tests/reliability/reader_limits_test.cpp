// Inputs built to exhaust the machine: each must be refused quickly with a message naming it.

#include <gtest/gtest.h>
#include <pthread.h>

#include <sstream>

#include "fuzz/harness.h"

namespace lintra::fuzz {
namespace {

// Runs `body` on a thread with a small stack, so that unbounded recursion shows as a crash here
// rather than only with inputs of hundreds of megabytes.
void onSmallStack(const std::function<void()>& body) {
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 512 * 1024);
  pthread_t thread;
  auto call = [](void* arg) -> void* {
    (*static_cast<const std::function<void()>*>(arg))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, call, const_cast<std::function<void()>*>(&body)), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

// A forest file whose single tree is a chain of `length` test nodes, far below its depth.
std::string chainForest(int length) {
  std::ostringstream out;
  out << "depth, nb of trees, size of the patches and nb of classes:\n3 1 1 0 255 2\n\n"
      << "Occurence of each label during training\n1 1 \n\n"
      << "Tree : depth 3, 2 labels, patch size 1 0 255\n"
      << length + 1 << " Nodes :\n";
  for (int i = 0; i < length; ++i) out << i << " S 3 0 255 0 0 10 0 \n";
  out << length << " L 1 1 \nEdges :\n";
  for (int i = 0; i < length; ++i) out << i << " " << i + 1 << " 1\n";
  return out.str();
}

TEST(ReaderLimits, ForestDeeperThanItsDepthIsRefusedWithoutRecursing) {
  Outcome outcome;
  onSmallStack([&] { outcome = forestFile(chainForest(30000)); });
  EXPECT_FALSE(outcome.accepted);
  EXPECT_NE(outcome.message.find("below the depth 3"), std::string::npos) << outcome.message;
}

}  // namespace
}  // namespace lintra::fuzz
