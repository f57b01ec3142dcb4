#pragma once

#include <QPointer>
#include <QString>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "numeric/log.h"

namespace lintra {

class RLWindowLight;

// Shows what the libraries log in the window: every line in its log pane, warnings and errors in
// its status bar too. Callable from any thread: whole lines are queued and shown by the
// application's thread, so no widget is touched from the learning thread. Lines shown while no
// window is set, or once it is gone, are dropped; `next`, when given, also receives every message
// as it comes (the terminal the program was started from).
class WindowLogSink : public ILogSink {
 public:
  explicit WindowLogSink(RLWindowLight* window = nullptr, std::shared_ptr<ILogSink> next = nullptr);

  // On the application's thread. Lines queued before and not shown yet go to this window too.
  void setWindow(RLWindowLight* window);

  void write(LogLevel level, std::string_view text, bool endsLine) override;

 private:
  struct Queue {
    std::mutex mutex;
    std::vector<std::pair<LogLevel, QString>> lines;  // waiting for the application's thread
    bool posted = false;                              // a call to show them is on its way
    QPointer<RLWindowLight> window;                   // the application's thread only
  };

  // On the application's thread: shows the queued lines.
  static void show(Queue& queue);

  const std::shared_ptr<Queue> queue_;
  const std::shared_ptr<ILogSink> next_;
  std::mutex mutex_;
  std::string pending_;  // the first pieces of a line not closed yet
  LogLevel pendingLevel_ = LogLevel::kDebug;
};

}  // namespace lintra
