#pragma once

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/kernel_rl.h"
#include "app/parse_run.h"
#include "app/rl_thread.h"
#include "ui/irl_window.h"

namespace lintra {

// The controller between a main window and the experiment: a widget that is never shown and is
// the experiment itself. It turns the window's requests into operations on the experiment, keeps
// the named pictures ("views") the user can display and runs the learning thread. The run logic
// lives in ParseRun (the same run the command line makes) and RLThread; this class only drives
// them from the window thread.
class KernelRLQt : public QWidget, public KernelRL {
  Q_OBJECT

 public:
  explicit KernelRLQt(QWidget* parent = nullptr);
  // Stops a running learning thread and waits for it before the window and the experiment go.
  ~KernelRLQt() override;

  IRLWindow* mainWindow() const { return window_.get(); }
  const QString& outputPrefix() const { return outputPrefix_; }
  bool isRunning() const { return thread_ != nullptr; }
  const RLThread* learningThread() const { return thread_.get(); }
  // The run in progress, or the last one until the next Run; null before the first.
  const ParseRun* parseRun() const { return run_.get(); }
  const std::vector<double>& learningReturns() const { return learningReturns_; }
  const std::vector<double>& greedyReturns() const { return greedyReturns_; }
  // The seed of the next runs; without one each run is seeded with the time.
  void setSeed(std::optional<unsigned> seed) { seed_ = seed; }
  // Names of the cached views, in name order.
  QStringList viewNames() const;
  // True while strokes were painted that no file holds yet.
  bool hasUnsavedStrokes() const { return strokesUnsaved_; }
  // The strokes painted so far: the pixels of the painted picture in a terminal class's colour,
  // every other pixel black (the examples file format); a null image without strokes.
  QImage strokesPicture();
  // "<prefix>_strokes.png", where the window keeps the strokes of its output prefix.
  static QString strokesFile(const QString& prefix);
  // Writes the strokes to strokesFile of the window's output prefix; false after a warning.
  bool saveStrokes();

  // True while a step runs off the window thread (runOffWindowThread).
  bool isBusy() const { return busy_; }

  // What a close during a run or with unsaved strokes may do.
  enum class CloseAnswer { kSave, kDiscard, kCancel };

 signals:
  void sigUpdateDisplay(const QPixmap& picture);
  void sigSetNbEpisodes(int episodes);
  void sigNewEpisode(int episode);
  void sigEditGrammarLine(const QString& path);

 public slots:
  virtual void slotRun() = 0;
  virtual int slotBuildEnvironment() = 0;
  virtual void slotEndThread() = 0;
  virtual void slotEditGrammarLine(const QString& path) = 0;

  // The image becomes the experiment's; an image that cannot be read is refused with a warning
  // and the previous one stays.
  void slotOpenImage(const QString& path);
  void slotSetGrammar(const QString& path);
  void slotStop();
  // 1 when the environment holds a usable reward, 0 after a warning.
  int slotSetReward();
  void slotShowImage(const QString& name);
  void slotAddImage(const QString& name, const QString& file);
  void slotImageEdited();
  // The strokes go; the picture they were painted on is shown clean (the parsed image's view for
  // strokes painted on "example", which holds the strokes of the last reward).
  void slotClearStrokes();
  void slotWriteReturn(double learning, double greedy);

 protected:
  // Modal warning box over the window; virtual so that tests can answer it.
  virtual void showWarning(const QString& title, const QString& text);
  // Modal yes/no box over the window: true for yes; virtual so that tests can answer it.
  virtual bool askYesNo(const QString& title, const QString& text);
  // Modal box offering save, discard and cancel; virtual so that tests can answer it.
  virtual CloseAnswer askClose(const QString& text);
  // Closing the window during a run or with unsaved strokes asks first.
  bool eventFilter(QObject* watched, QEvent* event) override;
  // Terminal classes of the grammar that no stroke of the request paints, in grammar order.
  QStringList classesWithoutStrokes(const RewardRequest& request) const;
  // Before a reward is learnt from strokes that leave classes without examples: true when the
  // user accepts.
  bool acceptMissingExamples(const RewardRequest& request);
  void settingsError(const QString& text) { showWarning("Settings Error!", text); }
  void showStatus(const QString& text);
  // Runs `work` on a thread of its own while the window thread keeps repainting and showing
  // status lines: the status shows `status`, the cursor is busy and the window's fields are
  // disabled until it ends. What `work` throws is rethrown here, on the window thread. `work`
  // may change the experiment but no widget; the window touches no experiment state meanwhile.
  // Throws std::logic_error when a step is already running.
  void runOffWindowThread(const QString& status, const std::function<void()>& work);
  // showStatus from any thread: queued to the window thread.
  void postStatus(const QString& text);

  // Refills the "view" combo with the cached views; selects `select` when given and present,
  // else the first item (no item when `select` is given and missing).
  void refillViews(const QString& select = QString());
  // Shows the view and selects it in the "view" combo, adding the item when missing.
  void selectView(const QString& name);
  // The "view" combo's index of the view, its item added (not selected) when missing.
  int addViewItem(const QString& name);
  // The view on screen, as last chosen through the "view" combo.
  const QString& shownView() const { return shownView_; }
  // The reward (and, with `with_environment`, the environment's configuration) from the window's
  // settings; 1 when a usable reward is held, 0 after a warning.
  int setUpReward(bool with_environment);
  // After a reward was set up: the status when it was re-used, the views refilled. Strokes stay:
  // the next stroke adds to them.
  void rewardBuilt(bool reused);
  // What the reward is built from, read from the window now.
  RewardRequest rewardRequest() const;
  // Why the constraint boxes drawn on the window cannot go with the request (only a gmm reward
  // learnt from strokes takes them); empty when they can or none is drawn. A run or a reward
  // that would silently drop them is refused with this message.
  QString boxesRefused(const RewardRequest& request) const;
  // The user's strokes belong to a picture that is gone (new image, rectification).
  void forgetStrokes();
  // Asks the learning thread to stop and waits for it.
  void stopThread();

  std::unique_ptr<IRLWindow> window_;
  QString outputPrefix_;
  std::unique_ptr<ParseRun> run_;  // declared before the thread that refers to it
  std::unique_ptr<RLThread> thread_;
  std::vector<double> learningReturns_;
  std::vector<double> greedyReturns_;
  std::optional<unsigned> seed_;
  bool firstImageOfRun_ = false;  // the run has not shown a picture yet

 private:
  QString openedImage_;  // the image file opened last
  QString shownView_;    // the view last shown through the "view" combo
  // Carries the strokes kept with the edited view onto the view now painted on.
  void moveStrokesToShownView();

  bool busy_ = false;  // a step runs off the window thread
  bool imageEdited_ = false;
  bool strokesUnsaved_ = false;
  QString editedView_;      // the view the user painted on
  QPixmap paintedPicture_;  // its picture with the strokes, kept while another view is shown
  // Its constraint boxes, kept while another view is shown (and outlined over it).
  std::vector<std::pair<Color, QRect>> paintedBoxes_;
  // The boxes drawn with the strokes: those on screen while the painted view is shown.
  std::vector<std::pair<Color, QRect>> strokeBoxes() const;
};

}  // namespace lintra
