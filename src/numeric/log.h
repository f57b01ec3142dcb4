#pragma once

// Where the libraries' messages go: one process-wide sink, standard output by default, so that
// the window can show them and tests can read them without capturing the terminal.

#include <iosfwd>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>

namespace lintra {

enum class LogLevel { kDebug, kInfo, kWarning, kError };

// Receives the messages at or above the minimum level, from any thread: implementations
// serialise themselves. `text` has no final line break but may hold several lines; `endsLine`
// is false for the first half of a "title..." line that a later message ("OK!") closes.
class ILogSink {
 public:
  virtual ~ILogSink() = default;
  virtual void write(LogLevel level, std::string_view text, bool endsLine) = 0;
};

// Errors to `err`, everything else to `out`: the text, a line break when the line ends, and a
// flush after every message, so a half line shows while its step runs.
class StreamLogSink : public ILogSink {
 public:
  StreamLogSink(std::ostream& out, std::ostream& err) : out_(out), err_(err) {}
  void write(LogLevel level, std::string_view text, bool endsLine) override;

 private:
  std::mutex mutex_;
  std::ostream& out_;
  std::ostream& err_;
};

// The sink in place at start: a StreamLogSink on standard output and standard error.
std::shared_ptr<ILogSink> defaultLogSink();
// Installs `sink` (the default sink for nullptr) and returns the one it replaces.
std::shared_ptr<ILogSink> setLogSink(std::shared_ptr<ILogSink> sink);
std::shared_ptr<ILogSink> currentLogSink();

// Messages below the minimum level are dropped before any sink sees them; kInfo at start.
// Returns the previous minimum.
LogLevel setLogLevel(LogLevel minimum);
LogLevel logLevel();
bool logEnabled(LogLevel level);

// Installs a sink for its lifetime, then puts the previous one back.
class ScopedLogSink {
 public:
  explicit ScopedLogSink(std::shared_ptr<ILogSink> sink) : previous_(setLogSink(std::move(sink))) {}
  ~ScopedLogSink() { setLogSink(std::move(previous_)); }
  ScopedLogSink(const ScopedLogSink&) = delete;
  ScopedLogSink& operator=(const ScopedLogSink&) = delete;

 private:
  std::shared_ptr<ILogSink> previous_;
};

// Sets the minimum level for its lifetime, then puts the previous one back.
class ScopedLogLevel {
 public:
  explicit ScopedLogLevel(LogLevel minimum) : previous_(setLogLevel(minimum)) {}
  ~ScopedLogLevel() { setLogLevel(previous_); }
  ScopedLogLevel(const ScopedLogLevel&) = delete;
  ScopedLogLevel& operator=(const ScopedLogLevel&) = delete;

 private:
  LogLevel previous_;
};

// Hands one message to the current sink when its level is enabled.
void logMessage(LogLevel level, std::string_view text, bool endsLine = true);
inline void logDebug(std::string_view text) { logMessage(LogLevel::kDebug, text); }
inline void logInfo(std::string_view text) { logMessage(LogLevel::kInfo, text); }
inline void logWarning(std::string_view text) { logMessage(LogLevel::kWarning, text); }
inline void logError(std::string_view text) { logMessage(LogLevel::kError, text); }

// One message built with stream insertions, so numbers read as they always did on standard
// output, and sent when the temporary dies:
//   Log(LogLevel::kInfo) << "Episode " << i << " : " << g;         // a whole line
//   Log(LogLevel::kInfo).partial() << "KMeans Clustering...";      // closed by a later message
// Nothing is formatted when the level is disabled.
class Log {
 public:
  explicit Log(LogLevel level) : level_(level), enabled_(logEnabled(level)) {}
  ~Log();
  Log(const Log&) = delete;
  Log& operator=(const Log&) = delete;

  // The message does not end its line.
  Log& partial() {
    endsLine_ = false;
    return *this;
  }

  template <typename T>
  Log& operator<<(const T& value) {
    if (enabled_) stream_ << value;
    return *this;
  }

 private:
  LogLevel level_;
  bool enabled_;
  bool endsLine_ = true;
  std::ostringstream stream_;
};

}  // namespace lintra
