#include "app/rl_thread.h"

#include <exception>

#include "numeric/log.h"
#include "script/interpreter.h"

namespace lintra {

namespace {

class SignalObserver : public IRunObserver {
 public:
  explicit SignalObserver(RLThread& thread) : thread_(thread) {}
  void onProgress(const RunProgress& p) override {
    if (!p.bestPicture.empty()) onBestPicture(p.bestPicture);
    if (p.improved) emit thread_.sigUpdateBest(p.bestReturn);
    // The exact search reports its parse once, as no episode: it has no returns to list.
    if (p.episodes > 0) emit thread_.sigReturns(p.learnReturn, p.greedyReturn);
    emit thread_.sigNewEpisode(p.episode);
  }
  void onBestPicture(const std::string& file) override {
    emit thread_.sigNewImage("segmentation", QString::fromStdString(file));
  }
  void onSearchProgress(const std::string& text) override {
    emit thread_.sigSearchProgress(QString::fromStdString(text));
  }

 private:
  RLThread& thread_;
};

}  // namespace

RLThread::RLThread(ParseRun& run, QObject* parent) : QThread(parent), run_(run) {}

RLThread::~RLThread() {
  slotStop();
  wait();
}

void RLThread::slotStop() {
  run_.requestStop();
  const std::lock_guard guard(interrupt_mutex_);
  if (running_) Interpreter::interrupt();
}

void RLThread::run() {
  SignalObserver observer(*this);
  {
    const std::lock_guard guard(interrupt_mutex_);
    running_ = true;
    // A stop asked for before the worker started holds through requestStop alone.
    if (run_.stopRequested()) Interpreter::interrupt();
  }
  try {
    run_.run(&observer);
  } catch (const std::exception& e) {
    // Caught at the thread boundary: the window still gets its end of run.
    failure_ = e.what();
    Log(LogLevel::kError) << "The learning run failed: " << failure_;
  }
  {
    // What follows the run (its files, the next set-up) runs scripts again.
    const std::lock_guard guard(interrupt_mutex_);
    running_ = false;
    Interpreter::clearInterrupt();
  }
  emit sigEnd();
}

}  // namespace lintra
