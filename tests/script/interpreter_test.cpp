#include "script/interpreter.h"

#include <gtest/gtest.h>

#include <string>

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
                      BadCode{"Exit", "raise SystemExit(3)", "SystemExit"}),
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
