#pragma once

#include <QPoint>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

#include "ui/kernel_rl_qt.h"
#include "ui/rl_window_light.h"

namespace lintra {

// The controller of the light edition: creates and shows the light window, fills its reward
// kinds, loads the default grammar, and runs the experiment with the edition's fixed learning
// settings.
class KernelRLQtLight : public KernelRLQt {
  Q_OBJECT

 public:
  // Where the Help action goes without a manual.html beside the program.
  static constexpr const char* kOnlineManual =
      "https://lintra.readthedocs.io/en/latest/manual.html";

  explicit KernelRLQtLight(QWidget* parent = nullptr);
  ~KernelRLQtLight() override;

  RLWindowLight* lightWindow() const { return light_; }

  // "manual.html" of the working directory, else the installed copy, else the online manual.
  static QUrl manualUrl();
  // The manual's own viewer, open when no browser took the manual; null otherwise.
  QWidget* manualViewer() const { return manualViewer_; }
  // What produced the best parse of a finished run, one line for the status bar and the log:
  // "Best parse: exact optimum (N states, T s)" (or "coarse-to-fine search"), "No best parse: the
  // exact search was stopped" or "Best parse: learnt by AGENT in N episodes", followed by "; auto
  // learnt: REASON" when auto could not take the exact optimum.
  static QString searchLine(const RunSummary& summary, bool has_best);
  // How a finished run ended and where its files are: "done, results in PREFIX_*" or "stopped
  // after N of M episodes, results in PREFIX_*".
  static QString endLine(const RunSummary& summary, int episodes, const QString& prefix);
  // A return as the best-score label shows it: one decimal, thousands grouped.
  static QString scoreText(double score);

 public slots:
  void slotRun() override;
  int slotBuildEnvironment() override;
  void slotEndThread() override;
  void slotEditGrammarLine(const QString& path) override;
  // Corners in pixels of the picture shown: top-left, top-right, bottom-right, bottom-left.
  void slotRectify(QPoint p1, QPoint p2, QPoint p3, QPoint p4);
  void slotAboutLintra();
  // Queued from the learning thread: the exact search works, no episode runs meanwhile.
  void slotSearchProgress(const QString& text);
  // Queued from the learning thread after every episode (0 for the exact search's parse).
  void slotEpisodeDone(int done);

 protected:
  // Hands the URL to the desktop's browser; false when none took it. Virtual for the tests.
  virtual bool openExternally(const QUrl& url);

 private:
  void connectWindow();
  // Loading strokes, the live classification and the blend of result views.
  void connectAnnotations();
  // Opens the image and loads the grammar typed into their lines without Return; false after a
  // warning (the run does not start).
  bool applyTypedPaths();
  // Disables the fields a run reads while it runs.
  void setRunning(bool running);

  RLWindowLight* light_;            // the window, owned by the base
  QPointer<QWidget> manualViewer_;  // the manual's own viewer while it is open
  QString grammarLine_;             // the grammar path loaded last, as the grammar line showed it
};

}  // namespace lintra
