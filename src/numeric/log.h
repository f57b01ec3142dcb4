#pragma once

#include <sstream>
#include <string>

namespace lintra {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

// One line to the program's log, written when the temporary ends.
class Log {
 public:
  explicit Log(LogLevel level) : level_(level) {}
  ~Log();
  // The line is not ended: a later one closes it ("title..." then "OK!").
  Log& partial() {
    ends_line_ = false;
    return *this;
  }
  template <typename T>
  Log& operator<<(const T& value) {
    text_ << value;
    return *this;
  }

 private:
  LogLevel level_;
  std::ostringstream text_;
  bool ends_line_ = true;
};

}  // namespace lintra
