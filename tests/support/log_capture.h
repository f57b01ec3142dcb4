#pragma once

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "numeric/log.h"

namespace lintra::test {

struct LogLine {
  LogLevel level;
  std::string text;
  bool operator==(const LogLine&) const = default;
};

void PrintTo(const LogLine& line, std::ostream* os);

// Collects what is logged while it lives, in place of the current sink, which it puts back at the
// end. Pieces of a partial line are joined into that line, which takes the most severe of their
// levels. Messages may come from any thread.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const;
  // The texts of the lines logged at exactly `level`, in order.
  std::vector<std::string> texts(LogLevel level) const;
  // Everything as the default sink prints it: each line with its line break, then an unfinished
  // line without one.
  std::string text() const;
  void clear();

 private:
  class Sink;
  std::shared_ptr<Sink> sink_;
  ScopedLogSink installed_;
};

}  // namespace lintra::test
