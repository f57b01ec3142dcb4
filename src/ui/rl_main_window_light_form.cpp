#include "ui/rl_main_window_light_form.h"

#include <QDockWidget>
#include <QFont>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QScreen>
#include <QVBoxLayout>

namespace lintra::Ui {

namespace {

template <typename T>
T* named(T* widget, const char* name) {
  widget->setObjectName(name);
  return widget;
}

// An empty widget whose single child (a combo or spin box) fills it.
QWidget* placeholder(QWidget* parent, const char* name) {
  auto* widget = named(new QWidget(parent), name);
  auto* layout = new QHBoxLayout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  return widget;
}

QPushButton* browseButton(QWidget* parent, const char* name) {
  auto* button = named(new QPushButton("...", parent), name);
  button->setFixedWidth(32);
  return button;
}

// Text and object names of one row of a grid: the label's text, then the names of the label
// and of the widgets beside it.
struct RowNames {
  const char* text;
  const char* label;
  const char* field;
  const char* button = nullptr;
};

// label | line edit | "..." button
void fileRow(QGridLayout* grid,
             int row,
             const RowNames& names,
             QLabel** label,
             QLineEdit** line,
             QPushButton** button) {
  QWidget* parent = grid->parentWidget();
  *label = named(new QLabel(names.text, parent), names.label);
  *line = named(new QLineEdit(parent), names.field);
  *button = browseButton(parent, names.button);
  grid->addWidget(*label, row, 0);
  grid->addWidget(*line, row, 1);
  grid->addWidget(*button, row, 2);
}

// label | placeholder spanning the two other columns
void placeholderRow(
    QGridLayout* grid, int row, const RowNames& names, QLabel** label, QWidget** holder) {
  QWidget* parent = grid->parentWidget();
  *label = named(new QLabel(names.text, parent), names.label);
  *holder = placeholder(parent, names.field);
  grid->addWidget(*label, row, 0);
  grid->addWidget(*holder, row, 1, 1, 2);
}

}  // namespace

void RLMainWindowLight::setupUi(QMainWindow* window) {
  window->setMinimumSize(kMinWidth, kMinHeight);
  QSize size(kWidth, kHeight);
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    size = size.boundedTo(screen->availableGeometry().size()).expandedTo(window->minimumSize());
  }
  window->resize(size);

  centralwidget = named(new QWidget(window), "centralwidget");
  auto* columns = new QHBoxLayout(centralwidget);
  columns->setContentsMargins(6, 6, 6, 6);

  // Left column: where the files come from and go to, then the parsing set-up and progress.
  auto* left = new QVBoxLayout();
  columns->addLayout(left);

  groupBox_2 = named(new QGroupBox("I/O", centralwidget), "groupBox_2");
  auto* io = new QGridLayout(groupBox_2);
  fileRow(io, 0, {"image", "label", "imageLine", "imageButton"}, &label, &imageLine, &imageButton);
  fileRow(io,
          1,
          {"output", "label_18", "outputLine", "outputButton"},
          &label_18,
          &outputLine,
          &outputButton);
  left->addWidget(groupBox_2);

  groupBox = named(new QGroupBox("Parsing", centralwidget), "groupBox");
  QFont small = groupBox->font();
  small.setPointSize(8);
  small.setWeight(QFont::Normal);
  groupBox->setFont(small);
  auto* parsing = new QGridLayout(groupBox);
  int row = 0;
  fileRow(parsing,
          row++,
          {"grammar", "label_2", "grammarLine", "grammarButton"},
          &label_2,
          &grammarLine,
          &grammarButton);
  placeholderRow(parsing, row++, {"reward", "label_7", "rewardWidget"}, &label_7, &rewardWidget);
  fileRow(parsing,
          row++,
          {"reward file", "label_15", "rewardFileLine", "rewardButton"},
          &label_15,
          &rewardFileLine,
          &rewardButton);
  placeholderRow(parsing,
                 row++,
                 {"dictionnary", "label_4", "dictionnaryWidget"},
                 &label_4,
                 &dictionnaryWidget);
  // The episode count and, beside it, how the best parse is looked for: both are read at Run.
  label_6 = named(new QLabel("episodes", groupBox), "label_6");
  episodeWidget = placeholder(groupBox, "episodeWidget");
  searchLabel = named(new QLabel("search", groupBox), "searchLabel");
  searchWidget = placeholder(groupBox, "searchWidget");
  auto* episodes = new QHBoxLayout();
  // The count keeps the width of its largest value; the search names take the rest.
  episodes->setSpacing(4);
  episodes->addWidget(episodeWidget);
  episodes->addWidget(searchLabel);
  episodes->addWidget(searchWidget, 1);
  parsing->addWidget(label_6, row, 0);
  parsing->addLayout(episodes, row++, 1, 1, 2);
  // Grammar sizes are pixels: a large photograph is parsed at the height the grammar is written
  // for, its results written at its own size.
  heightLabel = named(new QLabel("height", groupBox), "heightLabel");
  heightBox = named(new QSpinBox(groupBox), "heightBox");
  heightBox->setRange(0, kMaxParseHeight);
  heightBox->setSingleStep(10);
  heightBox->setSuffix(" px");
  heightBox->setSpecialValueText("as is");
  heightBox->setValue(0);
  heightBox->setToolTip(
      "Parse the image resized to this many pixels high (aspect kept) and write every result at "
      "its own size; \"as is\" parses it at its own size. Grammar sizes are pixels: parse at "
      "the height the grammar is written for (the log warns when the image is far from it).");
  parsing->addWidget(heightLabel, row, 0);
  parsing->addWidget(heightBox, row++, 1, 1, 2);
  learnersLabel = named(new QLabel("learners", groupBox), "learnersLabel");
  learnersBox = named(new QSpinBox(groupBox), "learnersBox");
  learnersBox->setRange(1, kMaxLearners);
  learnersBox->setValue(1);
  learnersBox->setToolTip(
      "Learners at once on the image, each on a core of its own with a seed derived from the "
      "run's: the best of them is kept. Those of the sarsa, Q-learning and DP agents learn into "
      "one value table, the episodes theirs together; the others share nothing but the best "
      "parse. A grammar that runs Python code gets one; the exact optimum runs on one core.");
  parsing->addWidget(learnersLabel, row, 0);
  parsing->addWidget(learnersBox, row++, 1, 1, 2);
  selectionBox = named(new QCheckBox("hard constraint", groupBox), "selectionBox");
  selectionBox->setChecked(false);
  priorsBox = named(new QCheckBox("learnt priors", groupBox), "priorsBox");
  priorsBox->setChecked(false);
  priorsBox->setToolTip(
      "weigh the classes of a gmm or rf model by how often they occur in its training labels "
      "(a model trained by train-gmm or train-forest)");
  auto* checks = new QHBoxLayout();
  checks->addWidget(selectionBox);
  checks->addWidget(priorsBox);
  checks->addStretch(1);
  parsing->addLayout(checks, row++, 0, 1, 3);
  auto* buttons = new QHBoxLayout();
  runButton = named(new QPushButton("Run", groupBox), "runButton");
  stopButton = named(new QPushButton("Stop", groupBox), "stopButton");
  buttons->addWidget(runButton);
  buttons->addWidget(stopButton);
  parsing->addLayout(buttons, row++, 0, 1, 3);
  progressBar = named(new QProgressBar(groupBox), "progressBar");
  progressBar->setValue(0);
  progressBar->setOrientation(Qt::Horizontal);
  progressBar->setInvertedAppearance(false);
  parsing->addWidget(progressBar, row++, 0, 1, 3);
  label_13 = named(new QLabel("Best Segmentation", groupBox), "label_13");
  bestLabel = named(new QLabel("0", groupBox), "bestLabel");
  QFont big = bestLabel->font();
  big.setPointSize(14);
  big.setBold(true);
  bestLabel->setFont(big);
  bestLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  bestLabel->setToolTip("best greedy return reached so far");
  auto* best = new QHBoxLayout();
  best->addWidget(label_13);
  best->addStretch(1);
  best->addWidget(bestLabel);
  parsing->addLayout(best, row++, 0, 1, 3);
  returnsPlot = new ReturnsPlot(groupBox);
  parsing->addWidget(returnsPlot, row++, 0, 1, 3);
  parsing->setColumnStretch(1, 1);
  left->addWidget(groupBox);
  left->addStretch(1);

  // Right column: what is shown and how the mouse works on it, above the picture itself.
  auto* right = new QVBoxLayout();
  columns->addLayout(right, 1);
  auto* bar = new QHBoxLayout();
  label_25 = named(new QLabel("Best Segmentation", centralwidget), "label_25");
  QFont heading = label_25->font();
  heading.setBold(true);
  label_25->setFont(heading);
  label_25->setToolTip("the picture below is the best parse found so far");
  label_16 = named(new QLabel("view", centralwidget), "label_16");
  viewWidget = placeholder(centralwidget, "viewWidget");
  viewWidget->setMinimumWidth(170);
  label_8 = named(new QLabel("mode", centralwidget), "label_8");
  rectificationModeWidget = placeholder(centralwidget, "rectificationModeWidget");
  rectificationModeWidget->setMinimumWidth(100);
  bar->addWidget(label_25);
  bar->addStretch(1);
  fitButton = named(new QPushButton("fit", centralwidget), "fitButton");
  fitButton->setToolTip("the whole picture in the viewer (Ctrl+0)");
  actualSizeButton = named(new QPushButton("100 %", centralwidget), "actualSizeButton");
  actualSizeButton->setToolTip("one picture pixel per screen pixel (Ctrl+1)");
  bar->addWidget(fitButton);
  bar->addWidget(actualSizeButton);
  bar->addSpacing(12);
  bar->addWidget(label_16);
  bar->addWidget(viewWidget);
  bar->addSpacing(12);
  bar->addWidget(label_8);
  bar->addWidget(rectificationModeWidget);
  right->addLayout(bar);
  viewerWidget = named(new QScrollArea(centralwidget), "viewerWidget");
  viewerWidget->setWidgetResizable(true);
  viewerWidget->setAlignment(Qt::AlignCenter);
  right->addWidget(viewerWidget, 1);
  auto* tools = new QHBoxLayout();
  classLegend = new ClassLegend(centralwidget);
  tools->addWidget(classLegend, 1);
  eraserButton = named(new QPushButton("eraser", centralwidget), "eraserButton");
  eraserButton->setCheckable(true);
  eraserButton->setToolTip("strokes put the picture back instead of painting (E)");
  clearButton = named(new QPushButton("clear", centralwidget), "clearButton");
  clearButton->setToolTip("remove every stroke and box");
  opacityLabel = named(new QLabel("opacity", centralwidget), "opacityLabel");
  opacitySlider = named(new QSlider(Qt::Horizontal, centralwidget), "opacitySlider");
  opacitySlider->setRange(0, 100);
  opacitySlider->setValue(100);
  opacitySlider->setFixedWidth(100);
  opacitySlider->setToolTip(
      "how much of a result view (segmentation, classification, scores) covers the photograph");
  tools->addWidget(eraserButton);
  tools->addWidget(clearButton);
  tools->addSpacing(12);
  tools->addWidget(opacityLabel);
  tools->addWidget(opacitySlider);
  right->addLayout(tools);

  columns->setStretch(0, 0);
  groupBox_2->setFixedWidth(300);
  groupBox->setFixedWidth(300);

  window->setCentralWidget(centralwidget);

  // The messages of the libraries, one per line; a long run keeps its latest lines.
  logDock = named(new QDockWidget("Log", window), "logDock");
  logDock->setAllowedAreas(Qt::BottomDockWidgetArea);
  logText = named(new QPlainTextEdit(logDock), "logText");
  logText->setReadOnly(true);
  logText->setMaximumBlockCount(kLogLines);
  logText->setLineWrapMode(QPlainTextEdit::NoWrap);
  logDock->setWidget(logText);
  window->addDockWidget(Qt::BottomDockWidgetArea, logDock);
  logDock->hide();

  menubar = named(new QMenuBar(window), "menubar");
  const auto action =
      [window](QMenu* menu, const char* text, const char* name, const QKeySequence& keys) {
        QAction* made = named(new QAction(text, window), name);
        made->setShortcut(keys);
        menu->addAction(made);
        return made;
      };
  fileMenu = named(new QMenu("File", menubar), "fileMenu");
  actionOpenImage = action(fileMenu, "Open image...", "actionOpenImage", QKeySequence::Open);
  actionSaveStrokes = action(fileMenu, "Save strokes", "actionSaveStrokes", QKeySequence::Save);
  actionLoadStrokes =
      action(fileMenu, "Load strokes...", "actionLoadStrokes", QKeySequence(Qt::CTRL | Qt::Key_L));
  fileMenu->addSeparator();
  recentMenu = named(new QMenu("Open recent", fileMenu), "recentMenu");
  fileMenu->addMenu(recentMenu);
  actionPreviousImage = action(fileMenu,
                               "Previous image in folder",
                               "actionPreviousImage",
                               QKeySequence(Qt::CTRL | Qt::Key_PageUp));
  actionNextImage = action(fileMenu,
                           "Next image in folder",
                           "actionNextImage",
                           QKeySequence(Qt::CTRL | Qt::Key_PageDown));
  menubar->addAction(fileMenu->menuAction());
  editMenu = named(new QMenu("Edit", menubar), "editMenu");
  actionUndo = action(editMenu, "Undo stroke", "actionUndo", QKeySequence(Qt::CTRL | Qt::Key_Z));
  actionRedo =
      action(editMenu, "Redo stroke", "actionRedo", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z));
  actionClearStrokes = action(editMenu, "Clear strokes", "actionClearStrokes", QKeySequence());
  actionEraser = action(editMenu, "Eraser", "actionEraser", QKeySequence(Qt::Key_E));
  actionEraser->setCheckable(true);
  actionDeleteBox = action(editMenu, "Delete box", "actionDeleteBox", QKeySequence::Delete);
  editMenu->addSeparator();
  actionSmallerBrush =
      action(editMenu, "Smaller brush", "actionSmallerBrush", QKeySequence(Qt::Key_BracketLeft));
  actionLargerBrush =
      action(editMenu, "Larger brush", "actionLargerBrush", QKeySequence(Qt::Key_BracketRight));
  menubar->addAction(editMenu->menuAction());
  runMenu = named(new QMenu("Run", menubar), "runMenu");
  actionRun = action(runMenu, "Run", "actionRun", QKeySequence(Qt::CTRL | Qt::Key_R));
  actionStop = action(runMenu, "Stop", "actionStop", QKeySequence(Qt::CTRL | Qt::Key_Period));
  menubar->addAction(runMenu->menuAction());
  viewMenu = named(new QMenu("View", menubar), "viewMenu");
  actionFit = action(viewMenu, "Fit picture", "actionFit", QKeySequence(Qt::CTRL | Qt::Key_0));
  actionActualSize =
      action(viewMenu, "Actual size", "actionActualSize", QKeySequence(Qt::CTRL | Qt::Key_1));
  actionLiveClassification =
      action(viewMenu, "Live classification", "actionLiveClassification", QKeySequence());
  actionLiveClassification->setCheckable(true);
  actionLiveClassification->setChecked(true);
  actionLiveClassification->setToolTip(
      "after each stroke, the classification view shows the colour model of the strokes");
  viewMenu->addAction(logDock->toggleViewAction());
  menubar->addAction(viewMenu->menuAction());
  menu = named(new QMenu("?", menubar), "menu");
  actionAbout_Lintra = named(new QAction("About Lintra", window), "actionAbout_Lintra");
  actionAbout_Lintra->setShortcut(QKeySequence::HelpContents);
  menu->addAction(actionAbout_Lintra);
  menubar->addAction(menu->menuAction());
  window->setMenuBar(menubar);

  statusbar = named(new QStatusBar(window), "statusbar");
  window->setStatusBar(statusbar);
}

}  // namespace lintra::Ui
