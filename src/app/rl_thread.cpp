#include "app/rl_thread.h"

#include <exception>
#include <iostream>

namespace lintra {

namespace {

class SignalObserver : public IRunObserver {
 public:
  explicit SignalObserver(RLThread& thread) : thread_(thread) {}
  bool onProgress(const RunProgress& p) override {
    if (p.improved) {
      emit thread_.sigNewImage("segmentation", QString::fromStdString(p.bestPicture));
      emit thread_.sigUpdateBest(p.bestReturn);
    }
    emit thread_.sigReturns(p.learnReturn, p.greedyReturn);
    emit thread_.sigNewEpisode(p.episode);
    return !thread_.stopRequested();
  }

 private:
  RLThread& thread_;
};

}  // namespace

RLThread::RLThread(std::unique_ptr<InteractionLoop> loop, QObject* parent)
    : QThread(parent), loop_(std::move(loop)) {}

RLThread::~RLThread() {
  slotStop();
  wait();
}

void RLThread::run() {
  SignalObserver observer(*this);
  try {
    loop_->run(&observer);
  } catch (const std::exception& e) {
    // Caught at the thread boundary: the window still gets its end of run.
    failure_ = e.what();
    std::cout << "The learning run failed: " << failure_ << std::endl;
  }
  emit sigEnd();
}

}  // namespace lintra
