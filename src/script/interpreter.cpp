#include "script/interpreter.h"

#include <pybind11/embed.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "numeric/log.h"

namespace py = pybind11;

namespace lintra {
namespace {

struct PendingModule {
  std::string name;  // PyImport_AppendInittab keeps the pointer: the deque never moves it
  Interpreter::ModuleInit init;
};

using Clock = std::chrono::steady_clock;

// Plain atomics at namespace scope, constant-initialised: a signal handler may set the flag
// before anything else of the interpreter exists.
std::atomic<bool> g_interrupted{false};
std::atomic<double> g_time_limit{0.0};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

// Stops scripts that were interrupted or ran too long: a thread of its own that, holding the
// interpreter lock, raises an exception asynchronously in the thread that runs the script. The
// script thread cannot have left the run while the watchdog holds the lock, so the exception
// never lands in another script.
class Watchdog {
 public:
  enum class Cause { kNone, kInterrupt, kTimeout };

  void start(PyObject* timeout_type) {
    std::lock_guard guard(mutex_);
    timeout_type_ = timeout_type;
    quit_ = false;
    thread_ = std::thread([this] { watch(); });
  }
  // Before the interpreter is finalised.
  void stop() {
    {
      std::lock_guard guard(mutex_);
      quit_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    timeout_type_ = nullptr;
  }

  // The script thread, holding the interpreter lock, around one run.
  void begin() {
    std::lock_guard guard(mutex_);
    active_ = true;
    thread_ident_ = PyThread_get_thread_ident();
    started_ = Clock::now();
    posted_ = Cause::kNone;
  }
  // What was raised in the run, after cancelling an exception not yet delivered.
  Cause end() {
    std::lock_guard guard(mutex_);
    active_ = false;
    ++serial_;
    if (posted_ != Cause::kNone) PyThreadState_SetAsyncExc(thread_ident_, nullptr);
    return posted_;
  }

 private:
  Cause due(Clock::time_point now) const {
    if (g_interrupted.load()) return Cause::kInterrupt;
    const double limit = g_time_limit.load();
    if (limit > 0.0 && std::chrono::duration<double>(now - started_).count() > limit) {
      return Cause::kTimeout;
    }
    return Cause::kNone;
  }

  void watch() {
    // Often enough that Ctrl-C feels immediate, rarely enough to cost nothing.
    constexpr auto kPoll = std::chrono::milliseconds(20);
    // A script that catches the exception gets it again.
    constexpr auto kRepost = std::chrono::milliseconds(200);
    std::unique_lock lock(mutex_);
    while (!quit_) {
      wake_.wait_for(lock, kPoll);
      if (quit_ || !active_) continue;
      const Clock::time_point now = Clock::now();
      const Cause cause = due(now);
      if (cause == Cause::kNone || (posted_ != Cause::kNone && now - posted_at_ < kRepost)) {
        continue;
      }
      const std::uint64_t serial = serial_;
      lock.unlock();
      // Never held together with mutex_ the other way round: the script thread takes mutex_
      // only while it holds the interpreter lock.
      const PyGILState_STATE gil = PyGILState_Ensure();
      lock.lock();
      if (active_ && serial == serial_) {
        PyThreadState_SetAsyncExc(
            thread_ident_, cause == Cause::kInterrupt ? PyExc_KeyboardInterrupt : timeout_type_);
        posted_ = cause;
        posted_at_ = now;
      }
      lock.unlock();
      PyGILState_Release(gil);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread thread_;
  bool quit_ = false;
  PyObject* timeout_type_ = nullptr;  // borrowed from the interpreter's state
  bool active_ = false;
  unsigned long thread_ident_ = 0;
  Clock::time_point started_;
  std::uint64_t serial_ = 0;  // runs ended
  Cause posted_ = Cause::kNone;
  Clock::time_point posted_at_;
};

struct State {
  std::mutex mutex;  // guards start/stop and the module list
  std::atomic<bool> running{false};
  std::atomic<unsigned> generation{0};
  std::deque<PendingModule> modules;
  PyThreadState* saved = nullptr;    // state of the starting thread while it holds no lock
  PyObject* main_dict = nullptr;     // borrowed: __main__ lives as long as the interpreter
  PyObject* timeout_type = nullptr;  // owned: the exception a script past its time gets
  std::thread::id owner;
  Watchdog watchdog;
};

std::recursive_mutex& exclusiveMutex() {
  static std::recursive_mutex* m = new std::recursive_mutex;
  return *m;
}

State& state() {
  static State* s = new State;  // never destroyed: static destructors may run after Python
  return *s;
}

// Formats the pending Python error (or `error` already fetched) with the code it came from,
// logs it and returns the text for the exception.
std::string reportError(const py::error_already_set& error, const std::string& code) {
  const std::string text =
      std::string("Python error: ") + error.what() + "\nCode:\n" + Interpreter::quoteCode(code);
  logWarning(text);
  return text;
}

bool isRegistered(const std::deque<PendingModule>& modules, const char* name) {
  for (const PendingModule& m : modules) {
    if (m.name == name) return true;
  }
  return false;
}

void importBuiltin(const PendingModule& module) { py::module_::import(module.name.c_str()); }

// Grammar code runs unattended: input() must not wait for a keyboard and no script may end the
// program behind the run's back (sys.exit only raises SystemExit, which is reported as an error).
constexpr const char* kSandbox = R"(
import os, posix, sys
sys.stdin = sys.__stdin__ = open(os.devnull)
def _refuse(name):
    def refused(*args, **kwargs):
        raise RuntimeError(name + " is not available to grammar scripts")
    return refused
os._exit = posix._exit = _refuse("os._exit")
os.abort = posix.abort = _refuse("os.abort")
)";

void installSandbox() {
  py::dict scope;
  scope["__builtins__"] = py::module_::import("builtins");
  PyObject* result = PyRun_String(kSandbox, Py_file_input, scope.ptr(), scope.ptr());
  if (result == nullptr) throw py::error_already_set();
  Py_DECREF(result);
}

std::string secondsText(double seconds) {
  std::ostringstream out;
  out << seconds;
  return out.str();
}

// pybind11 keeps a small block in its internals' shared data that no one frees when the
// interpreter is finalised; its TLS key stays cached in the process-wide local internals, so the
// block itself can go. Only the internals layout this code knows is touched.
void* takeLifeSupportData() {
#if defined(WITH_THREAD) && PYBIND11_INTERNALS_VERSION == 4
  py::detail::get_local_internals();  // creates the block now if it does not exist yet
  auto& shared = py::detail::get_internals().shared_data;
  auto it = shared.find("_life_support");
  if (it == shared.end()) return nullptr;
  void* data = it->second;
  shared.erase(it);
  return data;
#else
  return nullptr;
#endif
}

void freeLifeSupportData(void* data) {
#if defined(WITH_THREAD) && PYBIND11_INTERNALS_VERSION == 4
  delete static_cast<py::detail::local_internals::shared_loader_life_support_data*>(data);
#endif
}

}  // namespace

ScriptLock::ScriptLock() : exclusive_(exclusiveMutex()) {}

CompiledCode::CompiledCode(std::string text, PyObject* code, unsigned generation)
    : text_(std::move(text)), code_(code), generation_(generation) {}

CompiledCode::~CompiledCode() {
  // After a restart the old object died with its interpreter.
  if (Interpreter::isRunning() && state().generation.load() == generation_) {
    ScriptLock lock;
    Py_XDECREF(code_);
  }
}

void Interpreter::registerModule(const char* name, ModuleInit init) {
  State& s = state();
  {
    // Callers may hold the script lock: the module list's lock is never held while taking it,
    // so the two are always taken in one order (script lock first).
    std::lock_guard guard(s.mutex);
    if (isRegistered(s.modules, name)) return;
    s.modules.push_back({name, init});
    const PendingModule& module = s.modules.back();
    if (!s.running) {
      if (PyImport_AppendInittab(module.name.c_str(), module.init) != 0) {
        throw std::runtime_error("cannot register the built-in module " + std::string(name));
      }
      return;
    }
  }
  // Stop takes this lock before it stops: holding it, the interpreter stays as it is found.
  std::unique_lock exclusive(exclusiveMutex());
  if (!isRunning()) return;  // stopped meanwhile: the next start imports it with the others
  ScriptLock lock;
  py::object created = py::reinterpret_steal<py::object>(init());
  if (!created) throw py::error_already_set();
  py::module_::import("sys").attr("modules")[name] = created;
}

void Interpreter::start() {
  State& s = state();
  if (s.running.load(std::memory_order_acquire)) return;
  std::lock_guard guard(s.mutex);
  if (s.running) return;
  // No signal handlers: Ctrl-C belongs to the application, not to scripts.
  py::initialize_interpreter(false);
  for (const PendingModule& module : s.modules) {
    try {
      importBuiltin(module);
    } catch (const py::error_already_set& error) {
      // A broken module must not leave a half-started interpreter behind: report and go on.
      reportError(error, "import " + module.name);
    }
  }
  try {
    installSandbox();
  } catch (const py::error_already_set& error) {
    reportError(error, kSandbox);
  }
  s.main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
  // A BaseException: `except Exception` in a script does not swallow it.
  s.timeout_type = PyErr_NewException("lintra.ScriptTimeLimit", PyExc_BaseException, nullptr);
  s.watchdog.start(s.timeout_type);
  s.owner = std::this_thread::get_id();
  s.generation.fetch_add(1);
  s.saved = PyEval_SaveThread();
  s.running.store(true, std::memory_order_release);
}

void Interpreter::stop() {
  State& s = state();
  // Waits for other threads' scripts to end; taken before the module list's lock, as
  // registerModule's callers do.
  std::lock_guard exclusive(exclusiveMutex());
  std::lock_guard guard(s.mutex);
  if (!s.running) return;
  if (std::this_thread::get_id() != s.owner) {
    throw std::logic_error("the interpreter must be stopped by the thread that started it");
  }
  s.watchdog.stop();
  PyEval_RestoreThread(s.saved);
  s.saved = nullptr;
  s.main_dict = nullptr;
  Py_CLEAR(s.timeout_type);
  s.running.store(false, std::memory_order_release);
  void* life_support = takeLifeSupportData();
  py::finalize_interpreter();
  freeLifeSupportData(life_support);
  // Built-ins registered so far must be registered again for the next start.
  for (const PendingModule& module : s.modules) {
    PyImport_AppendInittab(module.name.c_str(), module.init);
  }
}

bool Interpreter::isCurrent(const CompiledCode& code) {
  return code.generation_ == state().generation.load();
}

std::string Interpreter::quoteCode(const std::string& code) {
  std::string text = "<\n" + code;
  if (!code.empty() && code.back() != '\n') text += '\n';
  return text + ">";
}

bool Interpreter::isRunning() { return state().running.load(std::memory_order_acquire); }

PyObject* Interpreter::mainDict() { return state().main_dict; }

py::dict Interpreter::mainNamespace() {
  start();
  return py::reinterpret_borrow<py::dict>(mainDict());
}

void Interpreter::bindDouble(const std::string& name, double value) {
  start();
  ScriptLock lock;
  py::float_ object(value);
  if (PyDict_SetItemString(mainDict(), name.c_str(), object.ptr()) != 0) {
    throw py::error_already_set();
  }
}

void Interpreter::bindBool(const std::string& name, bool value) {
  start();
  ScriptLock lock;
  if (PyDict_SetItemString(mainDict(), name.c_str(), value ? Py_True : Py_False) != 0) {
    throw py::error_already_set();
  }
}

std::shared_ptr<const CompiledCode> Interpreter::compile(const std::string& code) {
  start();
  ScriptLock lock;
  PyObject* object = Py_CompileString(code.c_str(), "<grammar>", Py_file_input);
  if (object == nullptr) throw ScriptError(reportError(py::error_already_set(), code));
  return std::shared_ptr<const CompiledCode>(
      new CompiledCode(code, object, state().generation.load()));
}

void Interpreter::run(const CompiledCode& code) {
  start();
  ScriptLock lock;
  if (code.generation_ != state().generation.load()) {
    throw ScriptError("code compiled by an interpreter that has stopped:\n" + code.text_);
  }
  evaluate(code.code_, code.text_);
}

void Interpreter::run(const std::string& code) {
  start();
  ScriptLock lock;
  evaluate(nullptr, code);
}

void Interpreter::evaluate(PyObject* code, const std::string& text) {
  Watchdog& watchdog = state().watchdog;
  if (g_interrupted.load()) {
    throw ScriptInterrupted("Python script interrupted before it ran\nCode:\n" + quoteCode(text));
  }
  watchdog.begin();
  PyObject* result = code != nullptr
                         ? PyEval_EvalCode(code, mainDict(), mainDict())
                         : PyRun_String(text.c_str(), Py_file_input, mainDict(), mainDict());
  const Watchdog::Cause cause = watchdog.end();
  if (result != nullptr) {
    Py_DECREF(result);
    return;
  }
  const py::error_already_set error;
  if (cause == Watchdog::Cause::kInterrupt && error.matches(PyExc_KeyboardInterrupt)) {
    const std::string message = "Python script interrupted\nCode:\n" + quoteCode(text);
    logWarning(message);
    throw ScriptInterrupted(message);
  }
  if (cause == Watchdog::Cause::kTimeout && error.matches(state().timeout_type)) {
    const std::string message = "Python script ran longer than the limit of " +
                                secondsText(g_time_limit.load()) + " s\nCode:\n" + quoteCode(text);
    logWarning(message);
    throw ScriptTimeout(message);
  }
  const bool missing_value = error.matches(PyExc_NameError) ||
                             error.matches(PyExc_AttributeError) || error.matches(PyExc_TypeError);
  throw ScriptError(reportError(error, text), missing_value);
}

void Interpreter::interrupt() { g_interrupted.store(true); }

void Interpreter::clearInterrupt() { g_interrupted.store(false); }

bool Interpreter::interruptRequested() { return g_interrupted.load(); }

void Interpreter::setTimeLimit(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0.0) {
    throw std::invalid_argument("a script time limit must be a number of seconds, 0 or more (got " +
                                secondsText(seconds) + ")");
  }
  g_time_limit.store(seconds);
}

double Interpreter::timeLimit() { return g_time_limit.load(); }

bool Interpreter::contains(const std::string& name) {
  start();
  ScriptLock lock;
  return PyDict_GetItemString(mainDict(), name.c_str()) != nullptr;
}

void Interpreter::erase(const std::string& name) {
  start();
  ScriptLock lock;
  if (PyDict_DelItemString(mainDict(), name.c_str()) != 0) PyErr_Clear();  // was not there
}

namespace {

PyObject* lookup(PyObject* dict, const std::string& name) {
  PyObject* value = PyDict_GetItemString(dict, name.c_str());  // borrowed
  if (value == nullptr) {
    throw ScriptError("Python error: name '" + name + "' is not defined in the main namespace",
                      /*missing_value=*/true);
  }
  return value;
}

}  // namespace

double Interpreter::readDouble(const std::string& name) {
  start();
  ScriptLock lock;
  PyObject* object = lookup(mainDict(), name);
  const double value = PyFloat_AsDouble(object);
  if (value == -1.0 && PyErr_Occurred()) {
    py::error_already_set error;
    throw ScriptError("Python error: '" + name + "' is not a number: " + error.what(),
                      object == Py_None);
  }
  return value;
}

bool Interpreter::readBool(const std::string& name) {
  start();
  ScriptLock lock;
  const int value = PyObject_IsTrue(lookup(mainDict(), name));
  if (value < 0) {
    py::error_already_set error;
    throw ScriptError("Python error: '" + name + "' has no truth value: " + error.what());
  }
  return value != 0;
}

}  // namespace lintra
