#pragma once

#include <QAction>
#include <QCheckBox>
#include <QDockWidget>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSpinBox>
#include <QStatusBar>
#include <QWidget>

#include "ui/returns_plot.h"

namespace lintra::Ui {

// Widgets of the light main window, built in code. Every widget has the object name of its
// member; the window owns them all through Qt's parent ownership.
class RLMainWindowLight {
 public:
  // Opening size where the screen has room; never larger than the screen's available area.
  static constexpr int kWidth = 1000;
  static constexpr int kHeight = 700;
  // The least size: fits a 1280 x 720 screen at 125 % scaling, task bar included.
  static constexpr int kMinWidth = 760;
  static constexpr int kMinHeight = 520;
  static constexpr int kLogLines = 5000;
  static constexpr int kMaxParseHeight = 20000;  // pixels, the height box's largest value
  static constexpr int kMaxLearners = 256;       // the learners box's largest value

  void setupUi(QMainWindow* window);

  QWidget* centralwidget = nullptr;

  QGroupBox* groupBox_2 = nullptr;  // "I/O"
  QLabel* label = nullptr;
  QLineEdit* imageLine = nullptr;
  QPushButton* imageButton = nullptr;
  QLabel* label_18 = nullptr;
  QLineEdit* outputLine = nullptr;
  QPushButton* outputButton = nullptr;

  QGroupBox* groupBox = nullptr;  // "Parsing"
  QLabel* label_2 = nullptr;
  QLineEdit* grammarLine = nullptr;
  QPushButton* grammarButton = nullptr;
  QLabel* label_7 = nullptr;
  QWidget* rewardWidget = nullptr;
  QLabel* label_15 = nullptr;
  QLineEdit* rewardFileLine = nullptr;
  QPushButton* rewardButton = nullptr;
  QLabel* label_4 = nullptr;
  QWidget* dictionnaryWidget = nullptr;
  QLabel* label_6 = nullptr;
  QWidget* episodeWidget = nullptr;
  QLabel* searchLabel = nullptr;  // "search", beside the episode count
  QWidget* searchWidget = nullptr;
  QLabel* heightLabel = nullptr;
  QLabel* learnersLabel = nullptr;
  QSpinBox* learnersBox = nullptr;  // learners at once on the image (ParseOptions::learners)
  QSpinBox* heightBox = nullptr;    // the height to parse at, 0 ("as is") for the image's own
  QCheckBox* selectionBox = nullptr;
  QCheckBox* priorsBox = nullptr;  // "learnt priors", beside the hard constraint
  QPushButton* runButton = nullptr;
  QPushButton* stopButton = nullptr;
  QProgressBar* progressBar = nullptr;
  QLabel* label_13 = nullptr;
  QLabel* bestLabel = nullptr;
  ReturnsPlot* returnsPlot = nullptr;  // the run's returns per episode, live

  QLabel* label_25 = nullptr;
  QLabel* label_8 = nullptr;
  QWidget* rectificationModeWidget = nullptr;
  QLabel* label_16 = nullptr;
  QWidget* viewWidget = nullptr;
  QScrollArea* viewerWidget = nullptr;

  QDockWidget* logDock = nullptr;  // "Log", hidden until View > Log
  QPlainTextEdit* logText = nullptr;

  QStatusBar* statusbar = nullptr;
  QMenuBar* menubar = nullptr;
  QMenu* fileMenu = nullptr;  // "File": open an image, save the strokes
  QAction* actionOpenImage = nullptr;
  QAction* actionSaveStrokes = nullptr;
  QMenu* editMenu = nullptr;  // "Edit": undo, redo, clear the strokes
  QAction* actionUndo = nullptr;
  QAction* actionRedo = nullptr;
  QAction* actionClearStrokes = nullptr;
  QAction* actionSmallerBrush = nullptr;  // "[": the brush shrinks
  QAction* actionLargerBrush = nullptr;   // "]": the brush grows
  QMenu* runMenu = nullptr;               // "Run": run, stop
  QAction* actionRun = nullptr;
  QAction* actionStop = nullptr;
  QMenu* viewMenu = nullptr;
  QAction* actionFit = nullptr;         // the whole picture in the viewer, following its size
  QAction* actionActualSize = nullptr;  // one picture pixel per screen pixel
  QPushButton* fitButton = nullptr;     // beside the view combo: actionFit
  QPushButton* actualSizeButton = nullptr;
  QMenu* menu = nullptr;
  QAction* actionAbout_Lintra = nullptr;
};

}  // namespace lintra::Ui
