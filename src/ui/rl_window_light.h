#pragma once

#include <QPoint>

#include "app/parse_run.h"
#include "numeric/log.h"
#include "ui/irl_window.h"
#include "ui/rl_main_window_light_form.h"

namespace lintra {

// One item of the window's "search" combo: how a Run looks for the best parse.
struct SearchChoice {
  const char* name;   // the item's text
  SearchKind kind;    // ParseOptions::search
  const char* agent;  // the agent that learns when the run learns, a name of agentTypeNames()
  const char* help;   // what it does, one line of the combo's tooltip
};

// The light edition's main window: I/O and parsing panels on the left, the image view with its
// view and mode selectors on the right. Built and shown by its constructor.
class RLWindowLight : public IRLWindow {
  Q_OBJECT

 public:
  static constexpr int kStrokeSize = 13;
  static constexpr int kDefaultEpisodes = 3000;
  static constexpr int kMaxRecentImages = 8;
  // The title; with an image open, its file name comes first.
  static constexpr const char* kTitle =
      "Lintra \u2014 fa\u00e7ade parsing by shape grammar and reinforcement learning";

  explicit RLWindowLight(QWidget* parent = nullptr);
  ~RLWindowLight() override;

  const Ui::RLMainWindowLight& form() const { return ui_; }

  // The image line, the title, the prefix that follows the image, the dialog's folder and the
  // recent images.
  void imageOpened(const QString& path) override;
  QString imageFile() const override;
  void setImageFile(const QString& path) override;
  QString outputPrefix() const override;
  QString rewardFile() const override;
  QString rewardKind() const override;
  ClassPriors classPriors() const override;
  int episodeCount() const override;
  // The height box: the rows to parse the image at, 0 for as it is.
  int parseHeight() const;
  QPixmap* currentPixmap() override;
  std::vector<std::pair<Color, QRect>> rectangles() const override;
  void setGrammarFile(const QString& path) override;

  // The items of the "search" combo in order; the first, the edition's Q-learning, is the
  // default, so that a Run behaves as it did before the choice existed.
  static const std::vector<SearchChoice>& searchChoices();
  // The item of the "search" combo selected now.
  const SearchChoice& searchChoice() const;

  // "<home>/Pictures/lintra/untitled"; the folder is created when missing.
  static QString defaultOutputPrefix();

  // The program's remembered settings (last folders, output prefix, reward kind, episodes,
  // geometry), read once the combos are filled and written on closing; only for an application
  // with an organisation name, so that tests and embedders start from the defaults.
  void restoreSettings();
  void saveSettings() const;

  // The images opened last, the latest first (absolute paths), as File > Open recent lists them.
  const QStringList& recentImages() const { return recentImages_; }
  // The image file `step` places after (or, negative, before) `path` among the image files of
  // its folder in name order; empty past either end or for a path in no readable folder.
  static QString imageInFolder(const QString& path, int step);

  // One logged line: appended to the log pane and, for warnings and errors, shown in the status
  // bar. On the window thread only (WindowLogSink posts here).
  void showLogLine(LogLevel level, const QString& text);

 signals:
  // Four confirmed corners: top-left, top-right, bottom-right, bottom-left (picture pixels).
  void sigRectify(QPoint top_left, QPoint top_right, QPoint bottom_right, QPoint bottom_left);
  // A strokes picture chosen through File > Load strokes.
  void sigLoadStrokes(const QString& path);

 public slots:
  void slotFindImage() override;
  void slotGetImage() override;
  // Shows the file and notes it as opened (imageOpened), unless a controller decodes it.
  void slotOpenImage(const QString& name) override;
  void slotOpenImage(const QPixmap& picture) override;
  void slotFindOutput() override;
  void slotFindGrammar() override;
  void slotGetGrammar() override;
  void slotFindRewardFile() override;
  void slotChangeReward(QString kind) override;
  void slotChangeColor(int index) override;
  void slotChangeView(QString view) override;
  void slotDrawRect(QRect rect) override;
  void slotDrawPoint(QPoint point) override;
  void slotSetSelectionMode();
  // Opens the image `step` places after (negative: before) the open one in its folder.
  void slotStepImage(int step);
  void slotFindStrokes();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void placeInto(QWidget* placeholder, QWidget* child);
  // The colour of the dictionary's item, black for no item.
  QColor classColor(int index) const;
  void connectSignals();
  // The paint tools, the blend slider, recent images and the folder steps.
  void connectTools();
  // Fields in reading order: the I/O panel, the parsing panel, then the view and its tools.
  void orderTabs();
  void addRecentImage(const QString& path);
  void fillRecentMenu();
  // Opens an image from a menu, as the dialog does.
  void openFromMenu(const QString& path);

  Ui::RLMainWindowLight ui_;
  QString imageBase_;                // the file name, without extension, of the image opened last
  QString imageFolder_ = "images/";  // where the image dialog starts
  QStringList recentImages_;
};

}  // namespace lintra
