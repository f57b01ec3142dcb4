#pragma once

#include <QString>
#include <QThread>
#include <mutex>
#include <string>

#include "app/parse_run.h"

namespace lintra {

// The learning run on a worker thread: runs ParseRun::run and turns its progress into signals,
// emitted on the worker (connect them queued: the window thread may be waiting for this
// thread). The window thread may only call slotStop() while the worker runs.
class RLThread : public QThread {
  Q_OBJECT

 public:
  // `run` has been set up and must outlive the thread.
  explicit RLThread(ParseRun& run, QObject* parent = nullptr);
  // Asks the run to stop and waits for it.
  ~RLThread() override;

  ParseRun& parseRun() const { return run_; }
  // The error that ended the run early, empty when none.
  const std::string& failure() const { return failure_; }

 public slots:
  // The run's own stop request: it holds whenever it is made, even before the worker started.
  // A grammar script running on the worker is interrupted too (as Ctrl-C does on the command
  // line), so that a script that loops cannot keep the run going.
  void slotStop();

 signals:
  void sigNewImage(QString view, QString file);
  void sigUpdateBest(double best);
  void sigReturns(double learning, double greedy);
  void sigNewEpisode(int done);
  // Where the exact search stands, while it works (no episode runs then).
  void sigSearchProgress(QString text);
  void sigEnd();

 protected:
  void run() override;

 private:
  ParseRun& run_;
  std::string failure_;
  // Guards running_ so that an interrupt is never raised after the worker cleared it.
  std::mutex interrupt_mutex_;
  bool running_ = false;  // the worker is inside run(): a script interrupt is its to clear
};

}  // namespace lintra
