#pragma once

// The errors of grammar scripts, apart from the interpreter so that code which only catches them
// needs no Python headers.

#include <stdexcept>

namespace lintra {

// A Python error raised by a script (or a name that cannot be read or converted). The message
// holds the interpreter's message and the code text.
class ScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A script stopped by Interpreter::interrupt() (Ctrl-C): the work it was part of should stop too
// rather than count it as a failure of the grammar.
class ScriptInterrupted : public ScriptError {
 public:
  using ScriptError::ScriptError;
};

// A script stopped because it ran past Interpreter::setTimeLimit().
class ScriptTimeout : public ScriptError {
 public:
  using ScriptError::ScriptError;
};

}  // namespace lintra
