#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "grammar/num.h"
#include "grammar/operator2d.h"
#include "grammar/python_wrap2d.h"
#include "grammar/rule2d.h"
#include "grammar/shape2d.h"
#include "script/interpreter.h"

namespace lintra {
namespace {

AtomicShape2D wholeImage(double width) {
  return AtomicShape2D(BasicShape2D(-1, false, "image"), Scope2D(0, 0, width, 50));
}

Rule2D halfSplit() {
  return Rule2D(-1,
                BSplit2D(BasicShape2D(0, false, "a"),
                         BasicShape2D(1, false, "b"),
                         BasicShape2D(2, false, "c"),
                         Parameter2D(std::make_shared<Expression>(
                             "result = lhs.scope.dimension.x / 2 + lhsNode.depth")),
                         Axis::X),
                "half");
}

// The main thread set the grammar up (the interpreter started here) and waits while the worker
// binds leaves and evaluates expressions, as a learning thread does.
TEST(PythonWrap2DThreads, WorkerDerivesWhileTheStartingThreadWaits) {
  startInterpreter();
  Rule2D rule = halfSplit();
  ShapeTree tree(wholeImage(120));
  std::thread worker([&] {
    bindLeaf(tree.root());
    rule.apply(tree.root());
  });
  worker.join();
  ASSERT_EQ(tree.root().childCount(), 2);
  EXPECT_DOUBLE_EQ(tree.root().firstChild()->data().scope.width(), 60.0);
}

TEST(PythonWrap2DThreads, TwoThreadsDeriveInTurn) {
  startInterpreter();
  std::mutex m;
  std::condition_variable cv;
  int turn = 0;
  double widths[2][3] = {};
  auto player = [&](int who) {
    Rule2D rule = halfSplit();
    for (int round = 0; round < 3; ++round) {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return turn % 2 == who; });
      ShapeTree tree(wholeImage(100.0 * (who + 1) + round));
      bindLeaf(tree.root());
      rule.apply(tree.root());
      widths[who][round] = tree.root().firstChild()->data().scope.width();
      ++turn;
      cv.notify_all();
    }
  };
  std::thread a(player, 0);
  std::thread b(player, 1);
  a.join();
  b.join();
  for (int who = 0; who < 2; ++who) {
    for (int round = 0; round < 3; ++round) {
      EXPECT_DOUBLE_EQ(widths[who][round], (100.0 * (who + 1) + round) / 2) << who << round;
    }
  }
}

// Concurrent evaluations from two threads each see their own run's result: the run of the code
// and the read of "result" are one step, even for scripts longer than Python's switch interval.
TEST(PythonWrap2DThreads, ConcurrentEvaluationsReadTheirOwnResult) {
  startInterpreter();
  auto worker = [](double seed, int* wrong) {
    const Expression e("acc = 0\nfor i in range(400000):\n  acc += 1\nresult = acc + " +
                       std::to_string(seed));
    for (int i = 0; i < 6; ++i) {
      if (e.getDouble() != 400000 + seed) ++*wrong;
    }
  };
  int wrong_a = 0;
  int wrong_b = 0;
  std::thread a(worker, 1.0, &wrong_a);
  std::thread b(worker, 2.0, &wrong_b);
  a.join();
  b.join();
  EXPECT_EQ(wrong_a, 0);
  EXPECT_EQ(wrong_b, 0);
}

}  // namespace
}  // namespace lintra
