#pragma once

#include <QString>
#include <QThread>
#include <atomic>
#include <memory>
#include <string>

#include "app/interaction_loop.h"

namespace lintra {

// The learning run on a worker thread. Wraps an InteractionLoop and turns its progress into
// signals, emitted on the worker (connect them queued: the window thread may be waiting for
// this thread). The window thread may only call slotStop() while the worker runs.
class RLThread : public QThread {
  Q_OBJECT

 public:
  // Takes the loop (built on clones by KernelRL::makeLoop).
  RLThread(std::unique_ptr<InteractionLoop> loop, QObject* parent = nullptr);
  // Asks the loop to stop and waits for it before the clones are released.
  ~RLThread() override;

  // The best parse; read after sigEnd.
  const Shape2D& best() const { return loop_->best(); }
  const LearningSummary& summary() const { return loop_->summary(); }
  // The error that ended the run early, empty when none.
  const std::string& failure() const { return failure_; }
  bool stopRequested() const { return stop_requested_; }

 public slots:
  // Also holds when pressed before the worker reached the loop (which clears the loop's own
  // request as it starts): the run then ends after its first episode.
  void slotStop() {
    stop_requested_ = true;
    loop_->requestStop();
  }

 signals:
  void sigNewImage(QString view, QString file);
  void sigUpdateBest(double best);
  void sigReturns(double learning, double greedy);
  void sigNewEpisode(int done);
  void sigEnd();

 protected:
  void run() override;

 private:
  std::unique_ptr<InteractionLoop> loop_;
  std::atomic<bool> stop_requested_{false};
  std::string failure_;
};

}  // namespace lintra
