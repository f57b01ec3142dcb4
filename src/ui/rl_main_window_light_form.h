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
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QWidget>

#include "ui/class_legend.h"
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
  // Under the picture: the classes' colours, the paint tools and the blend of a result view.
  ClassLegend* classLegend = nullptr;
  QPushButton* eraserButton = nullptr;  // checkable: actionEraser
  QPushButton* clearButton = nullptr;   // actionClearStrokes
  QLabel* opacityLabel = nullptr;
  QSlider* opacitySlider = nullptr;  // 0 to 100 %: a result view over the photograph

  QDockWidget* logDock = nullptr;  // "Log", hidden until View > Log
  QPlainTextEdit* logText = nullptr;

  QStatusBar* statusbar = nullptr;
  QMenuBar* menubar = nullptr;
  QMenu* fileMenu = nullptr;  // "File": open an image, save the strokes
  QAction* actionOpenImage = nullptr;
  QAction* actionSaveStrokes = nullptr;
  QAction* actionLoadStrokes = nullptr;    // strokes PNG, with the boxes and corners beside it
  QMenu* recentMenu = nullptr;             // "Open recent": the images opened last
  QAction* actionPreviousImage = nullptr;  // the image before the open one in its folder
  QAction* actionNextImage = nullptr;      // the image after it
  QMenu* editMenu = nullptr;               // "Edit": undo, redo, clear the strokes
  QAction* actionUndo = nullptr;
  QAction* actionRedo = nullptr;
  QAction* actionClearStrokes = nullptr;
  QAction* actionEraser = nullptr;        // checkable, "E": strokes put the picture back
  QAction* actionDeleteBox = nullptr;     // the selected constraint box goes
  QAction* actionSmallerBrush = nullptr;  // "[": the brush shrinks
  QAction* actionLargerBrush = nullptr;   // "]": the brush grows
  QMenu* runMenu = nullptr;               // "Run": run, stop
  QAction* actionRun = nullptr;
  QAction* actionStop = nullptr;
  QMenu* viewMenu = nullptr;
  QAction* actionFit = nullptr;         // the whole picture in the viewer, following its size
  QAction* actionActualSize = nullptr;  // one picture pixel per screen pixel
  // Checkable, on: the classification refits the colour model to the strokes after each one.
  QAction* actionLiveClassification = nullptr;
  QPushButton* fitButton = nullptr;  // beside the view combo: actionFit
  QPushButton* actualSizeButton = nullptr;
  QMenu* menu = nullptr;
  QAction* actionAbout_Lintra = nullptr;
};

}  // namespace lintra::Ui
