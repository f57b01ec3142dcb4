#include "script/interpreter.h"

#include <pybind11/embed.h>

#include <atomic>
#include <deque>
#include <mutex>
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

struct State {
  std::mutex mutex;  // guards start/stop and the module list
  std::atomic<bool> running{false};
  std::atomic<unsigned> generation{0};
  std::deque<PendingModule> modules;
  PyThreadState* saved = nullptr;  // state of the starting thread while it holds no lock
  PyObject* main_dict = nullptr;   // borrowed: __main__ lives as long as the interpreter
  std::thread::id owner;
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
  s.main_dict = PyModule_GetDict(PyImport_AddModule("__main__"));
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
  PyEval_RestoreThread(s.saved);
  s.saved = nullptr;
  s.main_dict = nullptr;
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
  PyObject* result = PyEval_EvalCode(code.code_, mainDict(), mainDict());
  if (result == nullptr) throw ScriptError(reportError(py::error_already_set(), code.text_));
  Py_DECREF(result);
}

void Interpreter::run(const std::string& code) {
  start();
  ScriptLock lock;
  PyObject* result = PyRun_String(code.c_str(), Py_file_input, mainDict(), mainDict());
  if (result == nullptr) throw ScriptError(reportError(py::error_already_set(), code));
  Py_DECREF(result);
}

bool Interpreter::contains(const std::string& name) {
  start();
  ScriptLock lock;
  return PyDict_GetItemString(mainDict(), name.c_str()) != nullptr;
}

namespace {

PyObject* lookup(PyObject* dict, const std::string& name) {
  PyObject* value = PyDict_GetItemString(dict, name.c_str());  // borrowed
  if (value == nullptr) {
    throw ScriptError("Python error: name '" + name + "' is not defined in the main namespace");
  }
  return value;
}

}  // namespace

double Interpreter::readDouble(const std::string& name) {
  start();
  ScriptLock lock;
  const double value = PyFloat_AsDouble(lookup(mainDict(), name));
  if (value == -1.0 && PyErr_Occurred()) {
    py::error_already_set error;
    throw ScriptError("Python error: '" + name + "' is not a number: " + error.what());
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
