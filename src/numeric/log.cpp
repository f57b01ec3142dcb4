#include "numeric/log.h"

#include <atomic>
#include <iostream>
#include <ostream>

namespace lintra {
namespace {

struct Registry {
  std::mutex mutex;
  std::shared_ptr<ILogSink> sink = defaultLogSink();
  std::atomic<int> minimum{static_cast<int>(LogLevel::kInfo)};
};

// Built on first use, after the default sink, so destroyed before it at exit; every thread that
// logs is joined before then.
Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void StreamLogSink::write(LogLevel level, std::string_view text, bool endsLine) {
  std::ostream& out = level == LogLevel::kError ? err_ : out_;
  const std::lock_guard lock(mutex_);
  out << text;
  if (endsLine) out << '\n';
  out.flush();
}

std::shared_ptr<ILogSink> defaultLogSink() {
  static const std::shared_ptr<ILogSink> sink =
      std::make_shared<StreamLogSink>(std::cout, std::cerr);
  return sink;
}

std::shared_ptr<ILogSink> setLogSink(std::shared_ptr<ILogSink> sink) {
  if (!sink) sink = defaultLogSink();
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  r.sink.swap(sink);
  return sink;
}

std::shared_ptr<ILogSink> currentLogSink() {
  Registry& r = registry();
  const std::lock_guard lock(r.mutex);
  return r.sink;
}

LogLevel setLogLevel(LogLevel minimum) {
  return static_cast<LogLevel>(registry().minimum.exchange(static_cast<int>(minimum)));
}

LogLevel logLevel() { return static_cast<LogLevel>(registry().minimum.load()); }

bool logEnabled(LogLevel level) {
  return static_cast<int>(level) >= registry().minimum.load(std::memory_order_relaxed);
}

void logMessage(LogLevel level, std::string_view text, bool endsLine) {
  if (!logEnabled(level)) return;
  // Written outside the lock: a sink may be slow or log itself, and a replaced sink lives on
  // until its last message is out.
  const std::shared_ptr<ILogSink> sink = currentLogSink();
  sink->write(level, text, endsLine);
}

Log::~Log() {
  if (enabled_) logMessage(level_, stream_.view(), endsLine_);
}

}  // namespace lintra
