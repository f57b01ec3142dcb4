#pragma once

// The errors of grammar scripts, apart from the interpreter so that code which only catches them
// needs no Python headers.

#include <stdexcept>
#include <string>

namespace lintra {

// A Python error raised by a script (or a name that cannot be read or converted). The message
// holds the interpreter's message and the code text.
class ScriptError : public std::runtime_error {
 public:
  explicit ScriptError(const std::string& message, bool missing_value = false)
      : std::runtime_error(message), missing_value_(missing_value) {}

  // True when the script failed on a value that is not there: a name not bound (NameError), an
  // attribute an object lacks or an operand of the wrong type (AttributeError, TypeError: what
  // None gives), or no result, or None for one. A binding made only while deriving (the shape
  // being expanded, a frozen value) may be what it misses.
  bool missingValue() const { return missing_value_; }

 private:
  bool missing_value_;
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
