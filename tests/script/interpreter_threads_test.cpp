#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "script/interpreter.h"

namespace lintra {
namespace {

// The first thread waits (holding nothing) while a second one evaluates: this deadlocks if the
// starting thread kept the interpreter lock.
TEST(InterpreterThreads, SecondThreadEvaluatesWhileFirstWaits) {
  Interpreter::start();
  Interpreter::bindDouble("side", 3.0);
  const auto code = Interpreter::compile("area = side * side");
  double seen = 0.0;
  std::thread worker([&] {
    Interpreter::run(*code);
    seen = Interpreter::readDouble("area");
    Interpreter::bindDouble("from_worker", 1.0);
  });
  worker.join();
  EXPECT_DOUBLE_EQ(seen, 9.0);
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("from_worker"), 1.0);
}

TEST(InterpreterThreads, TwoThreadsTakeTurns) {
  Interpreter::start();
  Interpreter::bindDouble("log", 0.0);
  const auto code = Interpreter::compile("log = log * 10 + who");
  std::mutex m;
  std::condition_variable cv;
  int turn = 1;
  auto player = [&](int who) {
    for (int round = 0; round < 3; ++round) {
      std::unique_lock lk(m);
      cv.wait(lk, [&] { return turn == who; });
      Interpreter::bindDouble("who", who);
      Interpreter::run(*code);
      turn = 3 - who;
      cv.notify_all();
    }
  };
  std::thread a(player, 1);
  std::thread b(player, 2);
  a.join();
  b.join();
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("log"), 121212.0);
}

// Two threads running long scripts at once. Each script outlasts Python's switch interval (5 ms),
// so Python hands the GIL to the waiting thread in the middle of a script: without the exclusive
// lock read-modify-write updates get lost.
TEST(InterpreterThreads, ScriptsOfConcurrentThreadsDoNotInterleave) {
  Interpreter::start();
  Interpreter::bindDouble("counter", 0.0);
  const auto code =
      Interpreter::compile("v = counter\nfor _ in range(400000):\n  pass\ncounter = v + 1\n");
  constexpr int kRuns = 6;
  auto worker = [&] {
    for (int i = 0; i < kRuns; ++i) Interpreter::run(*code);
  };
  std::thread a(worker);
  std::thread b(worker);
  a.join();
  b.join();
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("counter"), 2.0 * kRuns);
}

}  // namespace
}  // namespace lintra
