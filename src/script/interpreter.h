#pragma once

// The embedded Python interpreter shared by the whole process.
//
// Locking: the thread that starts the interpreter releases the interpreter lock (GIL) before
// start() returns, so no thread holds it between operations. Every operation below acquires the
// lock for the calling thread and releases it afterwards; code that works with pybind11 objects
// directly must hold a ScriptLock for as long as it touches them.

// Qt defines `slots` as a macro, which breaks Python's headers when Qt comes first.
#pragma push_macro("slots")
#undef slots
#include <pybind11/pybind11.h>
#pragma pop_macro("slots")

#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "script/script_error.h"

namespace lintra {

// Holds the interpreter for the calling thread while it lives (nestable). Besides the GIL it takes
// a process-wide mutex first: Python hands the GIL to a waiting thread between bytecodes, and a
// script run plus the read of its result must not interleave with another thread's script.
// The interpreter must be running.
class __attribute__((visibility("hidden"))) ScriptLock {
 public:
  ScriptLock();
  ScriptLock(const ScriptLock&) = delete;
  ScriptLock& operator=(const ScriptLock&) = delete;

 private:
  std::unique_lock<std::recursive_mutex> exclusive_;
  pybind11::gil_scoped_acquire gil_;
};

// A code object compiled once and run many times in the main namespace. Shared and immutable;
// its reference is dropped under the lock, or not at all once the interpreter has stopped.
class CompiledCode {
 public:
  CompiledCode(const CompiledCode&) = delete;
  CompiledCode& operator=(const CompiledCode&) = delete;
  ~CompiledCode();

  const std::string& text() const { return text_; }

 private:
  friend class Interpreter;
  CompiledCode(std::string text, PyObject* code, unsigned generation);

  std::string text_;
  PyObject* code_ = nullptr;  // owned reference
  unsigned generation_ = 0;   // interpreter start the code object belongs to
};

class Interpreter {
 public:
  using ModuleInit = PyObject* (*)();

  // Makes `name` importable as a built-in module whose initialisation function is `init`. Before
  // start() the module joins the interpreter's table of built-ins; once running, it is
  // initialised at once and entered into sys.modules. Registering a name twice is harmless.
  static void registerModule(const char* name, ModuleInit init);

  // Starts the interpreter (a no-op when it is running), imports the registered modules and keeps
  // the main namespace. The calling thread holds no lock when this returns.
  static void start();
  // Shuts the interpreter down; must be called by the thread that started it. Compiled code and
  // pybind11 objects made before stop() must not be used afterwards.
  static void stop();
  static bool isRunning();

  // Binds `name` in the main namespace.
  static void bindDouble(const std::string& name, double value);
  static void bindBool(const std::string& name, bool value);
  // Binds an object converted by pybind11 (a script class value or reference).
  template <typename T>
  static void bind(const std::string& name, T&& value);

  // Runs statements as a module-level script in the main namespace. A Python error is logged
  // with the code text and raised as ScriptError; a script stopped by interrupt() raises
  // ScriptInterrupted, one past the time limit ScriptTimeout. Scripts read end-of-file from
  // standard input and cannot end the process (os._exit, os.abort raise).
  static void run(const std::string& code);
  static std::shared_ptr<const CompiledCode> compile(const std::string& code);
  // False for code compiled before the interpreter was restarted.
  static bool isCurrent(const CompiledCode& code);
  static void run(const CompiledCode& code);

  // Reads a name of the main namespace as a real (ints and bools convert) or a truth value.
  // A missing name or an unconvertible value raises ScriptError.
  static double readDouble(const std::string& name);
  static bool readBool(const std::string& name);
  static bool contains(const std::string& name);
  // Removes a name from the main namespace (nothing when it is not there).
  static void erase(const std::string& name);

  // Stops the script running now and refuses every script until clearInterrupt(), raising
  // ScriptInterrupted. Async-signal-safe: a SIGINT handler calls it. Takes effect within a few
  // hundredths of a second while the script runs Python code; a blocking call (time.sleep) ends
  // first.
  static void interrupt();
  static void clearInterrupt();
  static bool interruptRequested();
  // Wall-clock limit of one script run in seconds, 0 for none (the default). Like interrupt(),
  // it cannot cut a blocking call short. Negative or not finite: std::invalid_argument.
  static void setTimeLimit(double seconds);
  static double timeLimit();

  // The code between a line "<" and a line ">", as error reports show it.
  static std::string quoteCode(const std::string& code);

  // The main namespace (borrowed; the caller must hold a ScriptLock). Starts the interpreter.
  static pybind11::dict mainNamespace();

 private:
  static PyObject* mainDict();  // borrowed, lock held by the caller
  // Evaluates `code` (a code object) or, when null, `text`, watched for interrupt and time.
  static void evaluate(PyObject* code, const std::string& text);
};

template <typename T>
void Interpreter::bind(const std::string& name, T&& value) {
  start();
  ScriptLock lock;
  pybind11::object object = pybind11::cast(std::forward<T>(value));
  if (PyDict_SetItemString(mainDict(), name.c_str(), object.ptr()) != 0) {
    throw pybind11::error_already_set();
  }
}

}  // namespace lintra
