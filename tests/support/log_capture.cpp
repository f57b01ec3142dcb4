#include "support/log_capture.h"

#include <algorithm>
#include <mutex>

namespace lintra::test {

namespace {

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::kDebug:
      return "debug";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kError:
      return "error";
  }
  return "?";
}

}  // namespace

void PrintTo(const LogLine& line, std::ostream* os) {
  *os << levelName(line.level) << ": \"" << line.text << "\"";
}

class LogCapture::Sink : public ILogSink {
 public:
  void write(LogLevel level, std::string_view text, bool endsLine) override {
    const std::lock_guard lock(mutex_);
    pending_.text += text;
    pending_.level = std::max(pending_.level, level);
    if (!endsLine) {
      open_ = true;
      return;
    }
    lines_.push_back(std::move(pending_));
    pending_ = LogLine{LogLevel::kDebug, {}};
    open_ = false;
  }

  std::vector<LogLine> lines() const {
    const std::lock_guard lock(mutex_);
    return lines_;
  }

  std::string text() const {
    const std::lock_guard lock(mutex_);
    std::string out;
    for (const LogLine& line : lines_) out += line.text + '\n';
    if (open_) out += pending_.text;
    return out;
  }

  void clear() {
    const std::lock_guard lock(mutex_);
    lines_.clear();
    pending_ = LogLine{LogLevel::kDebug, {}};
    open_ = false;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogLine> lines_;
  LogLine pending_{LogLevel::kDebug, {}};
  bool open_ = false;
};

LogCapture::LogCapture() : sink_(std::make_shared<Sink>()), installed_(sink_) {}

LogCapture::~LogCapture() = default;

std::vector<LogLine> LogCapture::lines() const { return sink_->lines(); }

std::vector<std::string> LogCapture::texts(LogLevel level) const {
  std::vector<std::string> out;
  for (const LogLine& line : sink_->lines()) {
    if (line.level == level) out.push_back(line.text);
  }
  return out;
}

std::string LogCapture::text() const { return sink_->text(); }

void LogCapture::clear() { sink_->clear(); }

}  // namespace lintra::test
