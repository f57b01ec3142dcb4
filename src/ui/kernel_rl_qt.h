#pragma once

#include <QEvent>
#include <QImage>
#include <QPixmap>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <thread>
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
  // "<prefix>_boxes.json", where the constraint boxes and the corners of the last rectification
  // are kept beside the strokes.
  static QString boxesFile(const QString& prefix);
  // The boxes file beside a strokes picture: "<name>_boxes.json" for "<name>_strokes.png" (or
  // for "<name>.png").
  static QString boxesFileBeside(const QString& strokes_file);
  // The boxes (class, colour, pixels of the painted picture, y down) and the corners of the last
  // rectification (in pixels of the image as opened), as the boxes file holds them.
  QByteArray annotationsJson() const;
  // Writes the strokes to strokesFile and the boxes and corners to boxesFile of the window's
  // output prefix; false after a warning.
  bool saveStrokes();

  // Whether the classification view follows the strokes: after each stroke a colour model is
  // fitted to them off the window thread (gmm reward only).
  void setLiveClassification(bool live) { liveClassification_ = live; }
  bool liveClassification() const { return liveClassification_; }
  // True while such a fit runs.
  bool isRefitting() const { return refitting_; }
  // The corners of the last rectification of the image open, in its pixels.
  const std::optional<std::array<QPoint, 4>>& rectifiedCorners() const { return rectifiedCorners_; }

  // True while a step runs off the window thread (runOffWindowThread).
  bool isBusy() const { return busy_; }

  // What a close during a run or with unsaved strokes may do.
  enum class CloseAnswer { kSave, kDiscard, kCancel };

 signals:
  void sigUpdateDisplay(const QPixmap& picture);
  void sigSetNbEpisodes(int episodes);
  void sigNewEpisode(int episode);
  void sigEditGrammarLine(const QString& path);
  // The classification view holds a colour model fitted to the strokes painted so far.
  void sigClassificationRefreshed();

 public slots:
  virtual void slotRun() = 0;
  virtual int slotBuildEnvironment() = 0;
  virtual void slotEndThread() = 0;
  virtual void slotEditGrammarLine(const QString& path) = 0;

  // The image becomes the experiment's; an image that cannot be read is refused with a warning
  // and the previous one stays.
  void slotOpenImage(const QString& path);
  // Loads the grammar off the window thread; a file that does not exist is refused with a
  // warning naming it and the grammar held stays. False when nothing was loaded.
  bool slotSetGrammar(const QString& path);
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
  // The strokes of a picture written by saveStrokes (its non-black pixels) are painted over the
  // picture shown, the boxes and corners of the boxes file beside it added, as one undoable
  // edit. An editable view is shown first. False after a warning.
  bool loadStrokes(const QString& file);
  // A stroke has ended: with the live classification, a fit to the strokes starts, or follows
  // the one running (which is then dropped).
  void slotStrokeEnded();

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
  // What is missing for the reward kind to be built at all (no model file named where one is
  // needed), with what to do; empty when nothing is.
  static QString modelFileMissing(const RewardRequest& request);
  // The user's strokes belong to a picture that is gone (new image, rectification).
  void forgetStrokes();
  void setRectifiedCorners(const std::array<QPoint, 4>& corners) { rectifiedCorners_ = corners; }
  // The picture the eraser puts back and a clear shows on the view: for "example", which holds
  // the strokes of the last reward, the image parsed.
  QString cleanViewOf(const QString& view) const;
  // "rectification" once the image was rectified, else "original".
  QString parsedImageView() const;
  // The eraser on `view` puts back cleanViewOf(view).
  void giveEraserCleanPicture(const QString& view);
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
  // The picture with the strokes, on screen or kept; null without strokes.
  QPixmap paintedPicture() const;
  // A result view (neither painted on nor the photograph) is blended over the image it was
  // computed from at the window's opacity.
  void showUnderlay(const QString& view);
  // The boxes of the boxes file, checked against the grammar and the picture: false after a
  // warning naming the file and what is wrong.
  bool readBoxesFile(const QString& file,
                     std::vector<std::pair<Color, QRect>>* boxes,
                     std::optional<std::array<QPoint, 4>>* corners);

  // Fits a colour model to the strokes off the window thread, for the live classification.
  void startRefit();
  void refitDone(unsigned generation, const QImage& classification, const QString& failure);
  bool liveClassification_ = true;
  bool refitting_ = false;
  bool refitPending_ = false;  // a stroke ended while a fit ran: fit again with it
  // Bumped whenever the strokes or the image change: a fit of an older generation is dropped.
  unsigned refitGeneration_ = 0;
  std::jthread refit_;
  std::optional<std::array<QPoint, 4>> rectifiedCorners_;
};

}  // namespace lintra
