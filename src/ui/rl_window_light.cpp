/*
 * Wires the light main window: it fills the built form with shared combos and spin boxes, ties
 * buttons, menu actions and shortcuts to the picture view, and answers questions about the current
 * choices from the widgets themselves. User actions leave as signals such as sigRun and
 * sigChangeGrammar, while opened images come back through slotOpenImage. A successful open passes
 * through imageOpened, which keeps the path field, output prefix, recent list and title in step.
 * The constructor must build the form first, then place the widgets, then connect them. Settings
 * are read only when restoreSettings is called, and written when the window closes.
 */
#include "ui/rl_window_light.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QKeySequence>
#include <QLayout>
#include <QMenu>
#include <QSettings>
#include <QSlider>
#include <algorithm>

#include "numeric/image_file.h"
#include "reward/reward_factory.h"

namespace lintra {

RLWindowLight::RLWindowLight(QWidget* parent) : IRLWindow(parent) {
  ui_.setupUi(this);
  setWindowTitle(kTitle);
  show();

  imageView_->changeStrokeSize(kStrokeSize);
  ui_.outputLine->setText(defaultOutputPrefix());

  placeInto(ui_.rewardWidget, combo("reward"));
  placeInto(ui_.dictionnaryWidget, combo("dictionnary"));
  placeInto(ui_.viewWidget, combo("view"));
  placeInto(ui_.rectificationModeWidget, combo("selection"));

  // The range goes first: a spin box clamps setValue to its current range, which ends at 99 by
  // default, so a larger default count would be cut.
  episodes_->setRange(1, 1000000);
  episodes_->setSingleStep(100);
  episodes_->setValue(kDefaultEpisodes);
  placeInto(ui_.episodeWidget, episodes_);

  QComboBox* search = combo("search");
  QString help = "How Run looks for the best parse:";
  // The items go in table order, because searchChoice() maps the combo's index straight back to a
  // row of searchChoices(). Sorting or inserting items here alone would select the wrong search.
  for (const SearchChoice& choice : searchChoices()) {
    search->addItem(choice.name);
    search->setItemData(search->count() - 1, choice.help, Qt::ToolTipRole);
    help += QString("\n%1: %2").arg(choice.name, choice.help);
  }
  search->setToolTip(help);
  // The window is already shown: the combo must size itself to the items added since. The
  // panel is narrow, so the count gives up some of the room of its largest value rather than the
  // names being cut.
  search->setSizeAdjustPolicy(QComboBox::AdjustToContents);
  search->setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);
  episodes_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  episodes_->setMinimumWidth(56);
  placeInto(ui_.searchWidget, search);

  ui_.viewerWidget->setWidget(imageView_);
  imageView_->show();

  // Filled before connectSignals(), so that an empty combo moving to its first item does not yet
  // call slotSetSelectionMode(). That slot compares these two texts, so renaming one means
  // changing it there too.
  combo("selection")->addItems({"paint", "rectify"});
  ui_.label_25->setVisible(false);
  connectSignals();
  connectTools();
  orderTabs();
}

RLWindowLight::~RLWindowLight() = default;

// The placeholder becomes the child's Qt parent and so deletes it. It must already have a layout,
// as the pointer is used unchecked. Qt hides a widget when its parent changes, hence the explicit
// show().
void RLWindowLight::placeInto(QWidget* placeholder, QWidget* child) {
  child->setParent(placeholder);
  placeholder->layout()->addWidget(child);
  child->show();
}

// One row per entry of the search combo, in display order. The first row is also the fallback of
// searchChoice(). The table is static, so references to its rows stay valid for the life of the
// program.
const std::vector<SearchChoice>& RLWindowLight::searchChoices() {
  static const std::vector<SearchChoice> choices = {
      {"Q-learning",
       SearchKind::kLearn,
       "Qlearning",
       "learns the parse by Q-learning with e-dd exploration over the episodes"},
      {"subtree",
       SearchKind::kLearn,
       "subtree",
       "learns with the subtree agent, which credits each rule with the return of the subtree "
       "it creates"},
      {"auto",
       SearchKind::kAuto,
       "subtree",
       "the exact optimum when the grammar admits it and it fits the state budget, else learns "
       "with subtree and says why"},
      {"optimum",
       SearchKind::kOptimum,
       "subtree",
       "the exact optimum, no episode run; refused for a grammar that does not admit it"},
  };
  return choices;
}

// Index 0 and the -1 of an empty combo both give the first row, as does an index past the table.
// The caller therefore gets a valid row whatever the combo holds.
const SearchChoice& RLWindowLight::searchChoice() const {
  const int index = combo("search")->currentIndex();
  const auto& choices = searchChoices();
  return index > 0 && index < static_cast<int>(choices.size())
             ? choices[static_cast<std::size_t>(index)]
             : choices.front();
}

// Has a side effect: it creates the folder under the home directory if needed. The result is a
// folder plus a file stem, not a folder. The stem "untitled" marks a prefix the user has not
// named, which imageOpened() looks for.
QString RLWindowLight::defaultOutputPrefix() {
  QDir folder(QDir::homePath());
  folder.mkpath("Pictures/lintra");
  return QFileInfo(folder.filePath("Pictures/lintra")).absoluteFilePath() + "/untitled";
}

namespace {

// A default-constructed QSettings finds its store by the organization name. Without one, both
// restoring and saving are skipped, so such a program keeps nothing between sessions.
bool remembersSettings() { return !QCoreApplication::organizationName().isEmpty(); }

}  // namespace

// A missing key leaves the present value or falls back to the default, so a first start needs no
// special case. Call it after the reward combo is filled, or the saved reward is not found.
void RLWindowLight::restoreSettings() {
  if (!remembersSettings()) return;
  const QSettings settings;
  if (settings.contains("window/geometry")) {
    restoreGeometry(settings.value("window/geometry").toByteArray());
  }
  imageFolder_ = settings.value("image/folder", imageFolder_).toString();
  // Only the folder part is tested, since the last part is a stem for files yet to be written: for
  // "/data/out/cat" the folder "/data/out" must exist.
  const QString prefix = settings.value("output/prefix").toString();
  // A prefix under a folder that is gone would fail at the first Run.
  if (!prefix.isEmpty() && QFileInfo(QFileInfo(prefix).path()).isDir()) {
    ui_.outputLine->setText(prefix);
  }
  // The reward is stored by its text, so a changed item order does no harm. A text no longer
  // offered gives -1 and leaves the selection alone. A changed index also runs slotChangeReward(),
  // which updates the priors box.
  const int reward = combo("reward")->findText(settings.value("parse/reward").toString());
  if (reward >= 0) combo("reward")->setCurrentIndex(reward);
  // The spin box clamps what it is given: a stored value that is not a number reads as 0 and
  // becomes 1.
  episodes_->setValue(settings.value("parse/episodes", kDefaultEpisodes).toInt());
  recentImages_ = settings.value("image/recent").toStringList();
  fillRecentMenu();
}

// The keys must match those in restoreSettings() letter for letter: a key renamed on one side only
// is silently lost at the next start.
void RLWindowLight::saveSettings() const {
  if (!remembersSettings()) return;
  QSettings settings;
  settings.setValue("window/geometry", saveGeometry());
  settings.setValue("image/folder", imageFolder_);
  settings.setValue("output/prefix", ui_.outputLine->text());
  settings.setValue("parse/reward", combo("reward")->currentText());
  settings.setValue("parse/episodes", episodes_->value());
  settings.setValue("image/recent", recentImages_);
}

void RLWindowLight::closeEvent(QCloseEvent* event) {
  saveSettings();
  IRLWindow::closeEvent(event);
}

// Strips newlines at both ends only, so blank lines inside a report survive. "\nerror: x\n
// code\n" puts two lines in the pane and "error: x" in the bar. The level test relies on LogLevel
// being ordered by rising severity.
void RLWindowLight::showLogLine(LogLevel level, const QString& text) {
  // Reports are framed by blank lines for the terminal; the pane separates lines itself.
  QString line = text;
  while (line.startsWith('\n')) line.remove(0, 1);
  while (line.endsWith('\n')) line.chop(1);
  ui_.logText->appendPlainText(line);
  // The bar has room for one line: a script error's first, without the code listed under it.
  if (level >= LogLevel::kWarning) statusBar()->showMessage(line.section('\n', 0, 0));
}

// Must run once only: Qt keeps duplicate connections, so a second call would make each click act
// twice.
void RLWindowLight::connectSignals() {
  connect(ui_.imageButton, &QPushButton::clicked, this, &RLWindowLight::slotFindImage);
  connect(ui_.imageLine, &QLineEdit::returnPressed, this, &RLWindowLight::slotGetImage);
  // slotOpenImage has a path and a pixmap overload, so the one meant has to be named for the
  // connection to compile.
  connect(this,
          &IRLWindow::sigOpenImage,
          this,
          qOverload<const QString&>(&RLWindowLight::slotOpenImage));
  connect(ui_.outputButton, &QPushButton::clicked, this, &RLWindowLight::slotFindOutput);
  connect(ui_.grammarButton, &QPushButton::clicked, this, &RLWindowLight::slotFindGrammar);
  connect(ui_.grammarLine, &QLineEdit::returnPressed, this, &RLWindowLight::slotGetGrammar);
  connect(ui_.rewardButton, &QPushButton::clicked, this, &RLWindowLight::slotFindRewardFile);

  // The text-carrying index signal is gone from Qt 6: forward the text of the new index.
  QComboBox* reward = combo("reward");
  // When the combo is emptied the index is -1 and itemText() gives an empty string, so the slot
  // must accept an empty kind.
  connect(reward, &QComboBox::currentIndexChanged, this, [this, reward](int index) {
    slotChangeReward(reward->itemText(index));
  });
  connect(
      combo("dictionnary"), &QComboBox::currentIndexChanged, this, &RLWindowLight::slotChangeColor);
  QComboBox* view = combo("view");
  connect(view, &QComboBox::currentIndexChanged, this, [this, view](int index) {
    slotChangeView(view->itemText(index));
  });

  connect(this, &IRLWindow::sigEditPixmap, imageView_, &PixmapWidget::setEdit);
  connect(ui_.runButton, &QPushButton::clicked, this, &IRLWindow::sigRun);
  connect(ui_.stopButton, &QPushButton::clicked, this, &IRLWindow::sigStop);
  connect(imageView_, &PixmapWidget::sigPainted, this, &IRLWindow::sigImageEdited);
  connect(imageView_, &PixmapWidget::sigDrawRect, this, &RLWindowLight::slotDrawRect);
  connect(imageView_, &PixmapWidget::sigDrawPoint, this, &RLWindowLight::slotDrawPoint);
  // The tick box and the selection combo share one slot, which ignores the signal's value and
  // reads both widgets, since the mode depends on the pair.
  connect(ui_.selectionBox, &QCheckBox::stateChanged, this, &RLWindowLight::slotSetSelectionMode);
  connect(combo("selection"),
          &QComboBox::currentIndexChanged,
          this,
          &RLWindowLight::slotSetSelectionMode);
  connect(imageView_, &PixmapWidget::sigRectify, this, &RLWindowLight::sigRectify);

  connect(ui_.actionOpenImage, &QAction::triggered, this, &RLWindowLight::slotFindImage);
  connect(ui_.actionSaveStrokes, &QAction::triggered, this, &IRLWindow::sigSaveStrokes);
  connect(ui_.actionClearStrokes, &QAction::triggered, this, &IRLWindow::sigClearStrokes);
  connect(ui_.actionUndo, &QAction::triggered, imageView_, &PixmapWidget::undo);
  connect(ui_.actionRedo, &QAction::triggered, imageView_, &PixmapWidget::redo);
  connect(ui_.actionFit, &QAction::triggered, imageView_, &PixmapWidget::fitToParent);
  connect(ui_.actionActualSize, &QAction::triggered, imageView_, &PixmapWidget::showActualSize);
  connect(ui_.fitButton, &QPushButton::clicked, ui_.actionFit, &QAction::trigger);
  connect(ui_.actualSizeButton, &QPushButton::clicked, ui_.actionActualSize, &QAction::trigger);
  connect(ui_.actionSmallerBrush, &QAction::triggered, this, [this] {
    imageView_->changeStrokeSize(imageView_->strokeSize() * 4 / 5);
  });
  // The added 1 keeps small brushes growing: in whole numbers 3 * 5 / 4 is 3 again, but with it 3
  // becomes 4. The two steps are not exact inverses: 10 shrinks to 8, which grows to 11.
  connect(ui_.actionLargerBrush, &QAction::triggered, this, [this] {
    imageView_->changeStrokeSize(imageView_->strokeSize() * 5 / 4 + 1);
  });
  // 1 to 9 choose the class of that place in the dictionary (text fields keep their digits).
  for (int n = 1; n <= 9; ++n) {
    auto* choose = new QAction(this);
    choose->setObjectName(QString("actionClass%1").arg(n));
    choose->setShortcut(QKeySequence(Qt::Key_0 + n));
    // A shortcut works only once its action belongs to a widget, and these actions are in no menu,
    // so the window itself takes them.
    addAction(choose);
    connect(choose, &QAction::triggered, this, [this, n] {
      QComboBox* dictionary = combo("dictionnary");
      // The count is read at the key press, so it fits the dictionary of that moment. Key 3
      // selects index 2; a key beyond the last class does nothing.
      if (n <= dictionary->count()) dictionary->setCurrentIndex(n - 1);
    });
  }
  // The menu's Run and Stop are the buttons': disabled with them.
  connect(ui_.actionRun, &QAction::triggered, ui_.runButton, &QPushButton::click);
  connect(ui_.actionStop, &QAction::triggered, ui_.stopButton, &QPushButton::click);
}

void RLWindowLight::connectTools() {
  connect(ui_.actionEraser, &QAction::toggled, imageView_, &PixmapWidget::setErasing);
  connect(ui_.actionEraser, &QAction::toggled, ui_.eraserButton, &QPushButton::setChecked);
  // The action and the button set each other without looping, because toggled is emitted only on a
  // real change. A click on the button checks the action, which sets erasing and checks the button
  // again; that changes nothing, and the chain ends.
  connect(ui_.eraserButton, &QPushButton::toggled, ui_.actionEraser, &QAction::setChecked);
  connect(ui_.clearButton, &QPushButton::clicked, ui_.actionClearStrokes, &QAction::trigger);
  connect(ui_.actionDeleteBox, &QAction::triggered, imageView_, &PixmapWidget::deleteSelectedBox);
  // The slider's percentage becomes a fraction, 35 giving 0.35. Dividing by the integer 100 would
  // give 0 for every value below 100.
  connect(ui_.opacitySlider, &QSlider::valueChanged, imageView_, [this](int percent) {
    imageView_->setOpacity(percent / 100.0);
  });
  connect(ui_.actionLoadStrokes, &QAction::triggered, this, &RLWindowLight::slotFindStrokes);
  // The lambda supplies the step. Connected directly, the slot would receive the signal's checked
  // flag as its step, which is 0 for a plain action.
  connect(ui_.actionNextImage, &QAction::triggered, this, [this] { slotStepImage(1); });
  connect(ui_.actionPreviousImage, &QAction::triggered, this, [this] { slotStepImage(-1); });
  fillRecentMenu();
}

// Chains each widget to the one before it. It runs last in the constructor because setTabOrder()
// needs both widgets in the same window, and the combos and the episode box join it only through
// placeInto().
void RLWindowLight::orderTabs() {
  const std::vector<QWidget*> order = {
      ui_.imageLine,    ui_.imageButton,      ui_.outputLine,   ui_.outputButton,
      ui_.grammarLine,  ui_.grammarButton,    combo("reward"),  ui_.rewardFileLine,
      ui_.rewardButton, combo("dictionnary"), episodes_,        combo("search"),
      ui_.heightBox,    ui_.learnersBox,      ui_.selectionBox, ui_.priorsBox,
      ui_.runButton,    ui_.stopButton,       ui_.fitButton,    ui_.actualSizeButton,
      combo("view"),    combo("selection"),   ui_.viewerWidget, ui_.eraserButton,
      ui_.clearButton,  ui_.opacitySlider};
  for (std::size_t i = 1; i < order.size(); ++i) setTabOrder(order[i - 1], order[i]);
}

// Gives the image that is step places away in name order, or an empty string for a step of 0, a
// missing folder or a place past either end; it does not wrap round. With a, c and e in the
// folder, a step of 1 from c gives e.
QString RLWindowLight::imageInFolder(const QString& path, int step) {
  const QFileInfo info(path);
  const QDir folder = info.absoluteDir();
  if (!folder.exists() || step == 0) return QString();
  QStringList images;
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Files, QDir::Name)) {
    if (hasImageExtension(entry.fileName().toStdString())) images << entry.absoluteFilePath();
  }
  // A file that is not (or no longer) there is placed where its name would sort.
  const QString self = info.absoluteFilePath();
  qsizetype at = images.indexOf(self);
  qsizetype next = 0;
  if (at >= 0) {
    next = at + step;
  } else {
    // With a, c and e in the folder and d missing, the insertion place is 2. That slot already
    // holds the next image, so a step of 1 adds nothing and gives e at 2, while a step of -1 gives
    // c at 1.
    at = std::lower_bound(images.begin(), images.end(), self) - images.begin();
    next = step > 0 ? at + step - 1 : at + step;
  }
  return next >= 0 && next < images.size() ? images[next] : QString();
}

void RLWindowLight::slotStepImage(int step) {
  // Steps start from the text of the field, not from the last opened image, so a path typed but
  // not opened counts as the current one.
  const QString from = ui_.imageLine->text();
  if (from.isEmpty()) {
    statusBar()->showMessage("Open an image first: the next image is taken from its folder.");
    return;
  }
  const QString path = imageInFolder(from, step);
  if (path.isEmpty()) {
    statusBar()->showMessage(QString("%1 is the %2 image of %3.")
                                 .arg(QFileInfo(from).fileName(),
                                      step > 0 ? "last" : "first",
                                      QFileInfo(from).absolutePath()));
    return;
  }
  openFromMenu(path);
}

// The field changes only when the request succeeds. After a failure it keeps its former path, and
// slotStepImage() goes on from there.
void RLWindowLight::openFromMenu(const QString& path) {
  if (requestOpenImage(path)) ui_.imageLine->setText(path);
}

// Removing before prepending moves a reopened image to the front instead of listing it twice.
// Paths are made absolute so that they still hold when a later session starts in another
// directory.
void RLWindowLight::addRecentImage(const QString& path) {
  const QString absolute = QFileInfo(path).absoluteFilePath();
  recentImages_.removeAll(absolute);
  recentImages_.prepend(absolute);
  while (recentImages_.size() > kMaxRecentImages) recentImages_.removeLast();
  fillRecentMenu();
}

// Rebuilds the whole menu; clear() also deletes the old actions, so no pointer to them may be
// kept. Each lambda holds its own copy of the path, because opening an image changes the list and
// rebuilds this menu.
void RLWindowLight::fillRecentMenu() {
  QMenu* menu = ui_.recentMenu;
  menu->clear();
  for (const QString& path : recentImages_) {
    QAction* open = menu->addAction(QFileInfo(path).fileName());
    open->setToolTip(path);
    open->setData(path);
    connect(open, &QAction::triggered, this, [this, path] { openFromMenu(path); });
  }
  menu->setEnabled(!recentImages_.isEmpty());
}

void RLWindowLight::slotFindStrokes() {
  const QString path = askOpenFileName(
      "load strokes", QFileInfo(ui_.outputLine->text()).absolutePath(), "strokes (*.png)");
  if (!path.isEmpty()) emit sigLoadStrokes(path);
}

QString RLWindowLight::imageFile() const { return ui_.imageLine->text(); }

void RLWindowLight::setImageFile(const QString& path) { ui_.imageLine->setText(path); }

QString RLWindowLight::outputPrefix() const { return ui_.outputLine->text(); }

QString RLWindowLight::rewardFile() const { return ui_.rewardFileLine->text(); }

QString RLWindowLight::rewardKind() const { return combo("reward")->currentText().toLower(); }

// The tick stays when the reward changes, so it counts only together with a kind that has priors.
ClassPriors RLWindowLight::classPriors() const {
  // Read from the kind, not from isEnabled(): the box is also disabled while a run reads it.
  const bool learnt = ui_.priorsBox->isChecked() && rewardKindHasPriors(rewardKind().toStdString());
  return learnt ? ClassPriors::kLearnt : ClassPriors::kEqual;
}

int RLWindowLight::episodeCount() const { return episodes_->value(); }

int RLWindowLight::parseHeight() const { return ui_.heightBox->value(); }

QPixmap* RLWindowLight::currentPixmap() { return imageView_->picture(); }

std::vector<std::pair<Color, QRect>> RLWindowLight::rectangles() const {
  return imageView_->rectangles();
}

void RLWindowLight::setGrammarFile(const QString& path) {
  ui_.grammarLine->setText(path);
  slotGetGrammar();
}

void RLWindowLight::slotFindImage() {
  const QString path =
      askOpenFileName("load image", imageFolder_, QString::fromStdString(imageFileFilter()));
  if (path.isEmpty()) return;
  // A name typed into the dialog need not match its filter, nor a matching file decode.
  if (requestOpenImage(path)) ui_.imageLine->setText(path);
}

void RLWindowLight::slotGetImage() {
  const QString name = ui_.imageLine->text();
  if (name.isEmpty()) return;
  // An existing file of another kind (a grammar, notes) is left alone; a path naming no file, a
  // folder or a FIFO is told, as a picture that does not decode is.
  if (QFileInfo(name).isFile() && !hasImageExtension(name.toStdString())) return;
  // The result is not needed: the field already holds the name, and a refused one simply stays
  // there.
  requestOpenImage(name);
}

// The order of the tests matters: where decodesOpenedImages() is false, the view is not touched.
// imageOpened() follows only a successful load, so a failed one leaves the title, prefix and
// recent list as they were.
void RLWindowLight::slotOpenImage(const QString& name) {
  if (!decodesOpenedImages() || !imageView_->setImage(name)) return;
  imageOpened(name);
}

void RLWindowLight::imageOpened(const QString& name) {
  ui_.imageLine->setText(name);
  const QString base = QFileInfo(name).completeBaseName();
  // A prefix the user did not name follows the image, so that runs of two images do not
  // overwrite each other.
  const QFileInfo prefix(ui_.outputLine->text());
  // Opening cat.png turns "out/untitled" into "out/cat"; opening dog.png next finds the stem equal
  // to imageBase_ and gives "out/dog". A typed "out/test" matches neither and stays.
  if (!base.isEmpty() && (prefix.fileName() == "untitled" || prefix.fileName() == imageBase_)) {
    ui_.outputLine->setText(QDir(prefix.path()).filePath(base));
  }
  // Updated only after the comparison above, which needs the previous image's name.
  imageBase_ = base;
  imageFolder_ = QFileInfo(name).absolutePath();
  addRecentImage(name);
  // The two-argument arg() fills both places in one pass, so a file name containing "%2" is shown
  // as it is.
  setWindowTitle(QString("%1 \u2014 %2").arg(QFileInfo(name).fileName(), kTitle));
}

// A bare pixmap has no path, so the field, prefix, recent list and title stay as they are.
void RLWindowLight::slotOpenImage(const QPixmap& picture) { imageView_->setImage(picture); }

// Choosing "/b" while the prefix is "/a/cat" gives "/b/cat".
void RLWindowLight::slotFindOutput() {
  const QString folder = askExistingDirectory("give an output directory");
  if (folder.isEmpty()) return;
  // The files go into the folder, under the prefix's own name.
  QString name = QFileInfo(ui_.outputLine->text()).fileName();
  if (name.isEmpty()) name = "untitled";
  ui_.outputLine->setText(QDir(folder).filePath(name));
}

void RLWindowLight::slotFindGrammar() {
  const QString path = askOpenFileName("load grammar", "grammars/", "grammar files(*.xml)");
  if (path.isEmpty()) return;
  ui_.grammarLine->setText(path);
  // Setting the field's text does not emit returnPressed, so the change has to be announced here.
  emit sigChangeGrammar(path);
}

void RLWindowLight::slotGetGrammar() { emit sigChangeGrammar(ui_.grammarLine->text()); }

void RLWindowLight::slotFindRewardFile() {
  const QString path = askOpenFileName("load reward file", "rewards/", QString());
  if (!path.isEmpty()) ui_.rewardFileLine->setText(path);
}

void RLWindowLight::slotChangeReward(QString kind) {
  // Only the gmm and rf scores are posteriors with priors to choose.
  ui_.priorsBox->setEnabled(rewardKindHasPriors(kind.toLower().toStdString()));
  // The brush colour depends on the reward as well as the class. Switching to gmm leaves the
  // dictionary index alone, so the colour must be applied from here.
  if (kind.toLower() == "gmm") slotChangeColor(combo("dictionnary")->currentIndex());
}

// Takes the class's colour from the top-left pixel of its icon, so a swatch needs its own colour
// right up to that corner. An index out of range, such as -1, or a missing icon gives black. The
// result is made opaque.
QColor RLWindowLight::classColor(int index) const {
  QColor color = Qt::black;
  QComboBox* dictionary = combo("dictionnary");
  if (index >= 0 && index < dictionary->count()) {
    const QIcon icon = dictionary->itemIcon(index);
    if (!icon.isNull()) {
      const QImage swatch = icon.pixmap(QSize(10, 10)).toImage();
      if (!swatch.isNull()) color = swatch.pixelColor(0, 0);
    }
  }
  color.setAlpha(255);
  return color;
}

void RLWindowLight::slotChangeColor(int index) {
  // Only a learnt colour model reads painted examples; for other rewards strokes stay neutral.
  QColor color = combo("reward")->currentText() == "gmm" ? classColor(index) : QColor(Qt::black);
  color.setAlpha(255);
  imageView_->setColor(color);
  // A box constrains the parse whatever the reward: it keeps its class's colour.
  imageView_->setBoxColor(classColor(index));
}

void RLWindowLight::slotChangeView(QString view) {
  // The heading over the picture says when the picture is the best parse found so far.
  ui_.label_25->setVisible(view == "segmentation");
  // Strokes are allowed on these three views only. The texts must match the view combo's items
  // exactly, case included; any other text turns editing off.
  emit sigEditPixmap(view == "original" || view == "example" || view == "rectification");
}

// QRect's right() and bottom() are the last pixels inside, so 1 is added to get the size: left 10
// and right 19 make a width of 10.
void RLWindowLight::slotDrawRect(QRect rect) {
  statusBar()->showMessage(QString("Drawing at %1,%2: %3,%4")
                               .arg(rect.left())
                               .arg(rect.top())
                               .arg(rect.right() - rect.left() + 1)
                               .arg(rect.bottom() - rect.top() + 1));
}

void RLWindowLight::slotDrawPoint(QPoint point) {
  statusBar()->showMessage(QString("Drawing at %1,%2").arg(point.x()).arg(point.y()));
}

// The tick box matters only under "paint", where it switches from strokes to boxes; "rectify"
// overrides it. Any other text, an empty one included, falls back to painting.
void RLWindowLight::slotSetSelectionMode() {
  const QString shown = combo("selection")->currentText().toLower();
  int mode = PixmapWidget::kPaint;
  if (shown == "paint") {
    mode = ui_.selectionBox->isChecked() ? PixmapWidget::kBoxes : PixmapWidget::kPaint;
  } else if (shown == "rectify") {
    mode = PixmapWidget::kRectify;
  }
  imageView_->setMode(mode);
}

}  // namespace lintra
