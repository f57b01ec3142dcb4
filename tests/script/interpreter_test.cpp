#include "script/interpreter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>

#include "support/log_capture.h"

namespace lintra {
namespace {

TEST(Interpreter, BindsRunsAndReadsTheMainNamespace) {
  Interpreter::start();
  Interpreter::start();  // a second start keeps the running interpreter and its names
  ASSERT_TRUE(Interpreter::isRunning());
  Interpreter::bindDouble("width_", 120.0);
  Interpreter::bindBool("flag_", true);
  Interpreter::run("result = width_ / 8 if flag_ else -1\nhalf = width_ // 2");
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("result"), 15.0);
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("half"), 60.0);
  EXPECT_TRUE(Interpreter::readBool("flag_"));
  Interpreter::run("empty = []");
  EXPECT_FALSE(Interpreter::readBool("empty"));
  // Integers and booleans read as reals.
  Interpreter::run("i = 7\nb = True");
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("i"), 7.0);
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("b"), 1.0);
}

TEST(Interpreter, CompiledCodeSeesCurrentBindingsAtEveryRun) {
  const auto code = Interpreter::compile("total = total + step");
  Interpreter::bindDouble("total", 0.0);
  for (int i = 1; i <= 5; ++i) {
    Interpreter::bindDouble("step", i);
    Interpreter::run(*code);
  }
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("total"), 15.0);
  EXPECT_EQ(code->text(), "total = total + step");
}

struct BadCode {
  const char* name;
  const char* code;
  const char* message;
};

void PrintTo(const BadCode& c, std::ostream* os) { *os << c.code; }

class InterpreterErrors : public ::testing::TestWithParam<BadCode> {};

TEST_P(InterpreterErrors, ArePrintedWithCodeAndRaisedAsScriptError) {
  const BadCode& c = GetParam();
  for (bool compiled : {false, true}) {
    test::LogCapture logged;
    std::string what;
    try {
      if (compiled) {
        Interpreter::run(*Interpreter::compile(c.code));
      } else {
        Interpreter::run(c.code);
      }
    } catch (const ScriptError& e) {
      what = e.what();
    }
    const std::string printed = logged.text();
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_NE(what.find(c.code), std::string::npos) << what;
    EXPECT_NE(printed.find(c.message), std::string::npos) << printed;
    EXPECT_NE(printed.find(c.code), std::string::npos) << printed;
    // Logged once, as a warning, with the text the exception carries.
    EXPECT_EQ(logged.lines(), (std::vector<test::LogLine>{{LogLevel::kWarning, what}}));
  }
  // The interpreter is still usable afterwards.
  Interpreter::run("ok = 1");
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("ok"), 1.0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InterpreterErrors,
    ::testing::Values(BadCode{"ZeroDivision", "result = 1 / 0", "ZeroDivisionError"},
                      BadCode{"UndefinedName", "result = no_such_name + 1", "NameError"},
                      BadCode{"Syntax", "result = = 2", "SyntaxError"},
                      // SystemExit must not end the process.
                      BadCode{"Exit", "raise SystemExit(3)", "SystemExit"},
                      BadCode{"SysExit", "import sys\nsys.exit(0)", "SystemExit"},
                      BadCode{"OsExit", "import os\nos._exit(0)", "os._exit is not available"},
                      BadCode{"PosixExit", "import posix\nposix._exit(0)", "os._exit is not"},
                      BadCode{"Abort", "import os\nos.abort()", "os.abort is not available"},
                      // Standard input is at its end: a script never waits for a keyboard.
                      BadCode{"Input", "result = input()", "EOFError"},
                      BadCode{"StdinRead",
                              "import sys\nresult = 1 / len(sys.stdin.read())",
                              "ZeroDivisionError"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interpreter, ReadingMissingOrNonNumericNamesRaisesScriptError) {
  Interpreter::run(
      "text = 'abc'\nclass NoTruth:\n  def __bool__(self): raise ValueError('x')\n"
      "nt = NoTruth()");
  EXPECT_THROW(Interpreter::readDouble("never_bound_name"), ScriptError);
  EXPECT_THROW(Interpreter::readBool("never_bound_name"), ScriptError);
  EXPECT_THROW(Interpreter::readDouble("text"), ScriptError);
  EXPECT_THROW(Interpreter::readBool("nt"), ScriptError);
  EXPECT_FALSE(Interpreter::contains("never_bound_name"));
  EXPECT_TRUE(Interpreter::contains("text"));
}

PyObject* initLateModule() {
  static PyModuleDef def = {PyModuleDef_HEAD_INIT,
                            "lintra_late",
                            nullptr,
                            -1,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr,
                            nullptr};
  PyObject* module = PyModule_Create(&def);
  PyModule_AddIntConstant(module, "answer", 42);
  return module;
}

TEST(Interpreter, ModuleRegisteredWhileRunningIsImportable) {
  Interpreter::start();
  Interpreter::registerModule("lintra_late", &initLateModule);
  Interpreter::registerModule("lintra_late", &initLateModule);
  Interpreter::run("import lintra_late\nresult = lintra_late.answer");
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("result"), 42.0);
}

TEST(Interpreter, EraseRemovesANameOnlyWhenThere) {
  Interpreter::bindDouble("erased_name", 3.0);
  Interpreter::erase("erased_name");
  EXPECT_FALSE(Interpreter::contains("erased_name"));
  Interpreter::erase("erased_name");  // no error for a missing name
  Interpreter::run("after_erase = 1");
  EXPECT_TRUE(Interpreter::contains("after_erase"));
}

enum class Stop { kInterrupt, kTimeout };

struct EndlessScript {
  const char* name;
  const char* code;
  Stop stop;
};

void PrintTo(const EndlessScript& c, std::ostream* os) { *os << c.name; }

class InterpreterStops : public ::testing::TestWithParam<EndlessScript> {
 protected:
  void TearDown() override {
    Interpreter::clearInterrupt();
    Interpreter::setTimeLimit(0.0);
  }
};

// A script that would never end is stopped by Ctrl-C (interrupt, from another thread as from a
// signal handler) or by the time limit, with the exception that says which; nothing of it
// reaches the next script.
TEST_P(InterpreterStops, EndlessScriptEndsWithItsCause) {
  const EndlessScript& c = GetParam();
  Interpreter::start();
  const test::LogCapture quiet;
  std::thread interrupter;
  if (c.stop == Stop::kInterrupt) {
    interrupter = std::thread([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      Interpreter::interrupt();
    });
  } else {
    Interpreter::setTimeLimit(0.2);
  }
  const auto started = std::chrono::steady_clock::now();
  std::string what;
  bool right_type = false;
  try {
    Interpreter::run(c.code);
  } catch (const ScriptInterrupted& e) {
    what = e.what();
    right_type = c.stop == Stop::kInterrupt;
  } catch (const ScriptTimeout& e) {
    what = e.what();
    right_type = c.stop == Stop::kTimeout;
  }
  if (interrupter.joinable()) interrupter.join();
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  EXPECT_TRUE(right_type) << what;
  EXPECT_NE(what.find(c.code), std::string::npos) << what;
  EXPECT_GE(seconds, 0.19);
  EXPECT_LT(seconds, 10.0);
  if (c.stop == Stop::kInterrupt) {
    // Every script is refused until the interrupt is cleared.
    EXPECT_THROW(Interpreter::run("x = 1"), ScriptInterrupted);
    EXPECT_TRUE(Interpreter::interruptRequested());
    Interpreter::clearInterrupt();
  }
  // The next scripts run whole, under the same limit, with no exception left over.
  for (int i = 0; i < 50; ++i) Interpreter::run("after_stop = " + std::to_string(i));
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("after_stop"), 49.0);
}

constexpr const char* kCatchingLoop =
    "while True:\n  try:\n    y = [0] * 10\n  except Exception:\n    pass";

INSTANTIATE_TEST_SUITE_P(
    Cases,
    InterpreterStops,
    ::testing::Values(EndlessScript{"InterruptedLoop", "while True: pass", Stop::kInterrupt},
                      EndlessScript{"InterruptedCatchingLoop", kCatchingLoop, Stop::kInterrupt},
                      EndlessScript{"TimedOutLoop", "while True: pass", Stop::kTimeout},
                      EndlessScript{"TimedOutCatchingLoop", kCatchingLoop, Stop::kTimeout},
                      // Blocking calls release the interpreter; the loop around them stops.
                      EndlessScript{"InterruptedSleeps",
                                    "import time\nwhile True: time.sleep(0.01)",
                                    Stop::kInterrupt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Interpreter, TimeLimitMustBeSecondsAtLeastZero) {
  for (const double bad :
       {-1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    EXPECT_THROW(Interpreter::setTimeLimit(bad), std::invalid_argument) << bad;
  }
  Interpreter::setTimeLimit(2.5);
  EXPECT_DOUBLE_EQ(Interpreter::timeLimit(), 2.5);
  Interpreter::setTimeLimit(0.0);
  EXPECT_DOUBLE_EQ(Interpreter::timeLimit(), 0.0);
}

TEST(Interpreter, StartingThreadHoldsNoLockAfterStart) {
  Interpreter::start();
  EXPECT_FALSE(PyGILState_Check());
  {
    ScriptLock lock;
    EXPECT_TRUE(PyGILState_Check());
    ScriptLock nested;  // nesting on one thread must not deadlock
  }
  EXPECT_FALSE(PyGILState_Check());
}

TEST(Interpreter, RestartGivesAFreshNamespaceAndRefusesOldCode) {
  Interpreter::start();
  Interpreter::registerModule("lintra_late", &initLateModule);
  Interpreter::bindDouble("before_restart", 1.0);
  const auto old_code = Interpreter::compile("x = 1");
  Interpreter::stop();
  EXPECT_FALSE(Interpreter::isRunning());
  Interpreter::start();
  EXPECT_FALSE(Interpreter::contains("before_restart"));
  EXPECT_THROW(Interpreter::run(*old_code), ScriptError);
  Interpreter::run("import lintra_late\nresult = lintra_late.answer");  // still registered
  EXPECT_DOUBLE_EQ(Interpreter::readDouble("result"), 42.0);
}

}  // namespace
}  // namespace lintra
