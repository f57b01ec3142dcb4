#include "ui/window_log_sink.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <algorithm>

#include "ui/rl_window_light.h"

namespace lintra {

WindowLogSink::WindowLogSink(RLWindowLight* window, std::shared_ptr<ILogSink> next)
    : queue_(std::make_shared<Queue>()), next_(std::move(next)) {
  queue_->window = window;
}

void WindowLogSink::setWindow(RLWindowLight* window) { queue_->window = window; }

void WindowLogSink::write(LogLevel level, std::string_view text, bool endsLine) {
  if (next_) next_->write(level, text, endsLine);
  std::string line;
  LogLevel lineLevel = level;
  {
    const std::lock_guard lock(mutex_);
    pending_ += text;
    pendingLevel_ = std::max(pendingLevel_, level);
    if (!endsLine) return;
    line.swap(pending_);
    lineLevel = pendingLevel_;
    pendingLevel_ = LogLevel::kDebug;
  }
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;  // no thread to show it on
  {
    const std::lock_guard lock(queue_->mutex);
    queue_->lines.emplace_back(lineLevel, QString::fromStdString(line));
    // One call on its way shows every line queued until it runs: a learning thread logging fast
    // does not flood the event queue.
    if (queue_->posted) return;
    queue_->posted = true;
  }
  // Queued even on the application's thread: a line logged while a widget is being changed is
  // shown after that change, never in the middle of it.
  QMetaObject::invokeMethod(
      application, [queue = queue_] { show(*queue); }, Qt::QueuedConnection);
}

void WindowLogSink::show(Queue& queue) {
  std::vector<std::pair<LogLevel, QString>> lines;
  {
    const std::lock_guard lock(queue.mutex);
    lines.swap(queue.lines);
    queue.posted = false;
  }
  if (!queue.window) return;
  for (const auto& [level, text] : lines) queue.window->showLogLine(level, text);
}

}  // namespace lintra
