/*
 * Drives the light window as a user or its controller would, by calling slots, triggering actions,
 * clicking, dropping files and sending key strokes, and then checks the widgets, the signals and
 * the text left behind. Each fixture test gets a fresh window and temporary folder; dialogs and
 * warnings are answered and recorded in memory, so nothing blocks waiting for a person. Signals
 * are caught with spies that stand in for the controller, which is why a test can count exactly
 * how often the window asked for something. Layout and log output arrive through the event loop,
 * so those tests must process events before they look. The last test builds its own windows,
 * because it is about a log sink that outlives them.
 */
#include "ui/rl_window_light.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSettings>
#include <QSignalSpy>
#include <QSlider>
#include <QSpinBox>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <algorithm>
#include <memory>
#include <sstream>
#include <thread>

#include "numeric/image_file.h"
#include "numeric/log.h"
#include "rl/agent_factory.h"
#include "ui/window_log_sink.h"
#include "ui_test_support.h"

namespace lintra {
namespace {

using test::drag;
using test::writeImage;

// The light window with its dialogs and warnings answered by the test.
class ScriptedWindow : public RLWindowLight {
 public:
  // Stays in force until a test sets it again, so several slots called in a row get the same
  // reply.
  QString answer;  // what the next file or folder dialog returns ("" = cancelled)
  // One entry per dialog in the order they were opened. A file dialog is kept as
  // "title|folder|filter" and a folder dialog as its title alone, so one string comparison checks
  // all that was passed.
  QStringList asked;
  // Each refused or missing file adds one "title: text" entry here. Tests compare the size as well
  // as the text, so a second warning for the same action would fail them.
  QStringList warnings;

 protected:
  QString askOpenFileName(const QString& title,
                          const QString& folder,
                          const QString& filter) override {
    // Recorded before the reply is returned, so a cancelled dialog leaves its entry too.
    asked << title + "|" + folder + "|" + filter;
    return answer;
  }
  QString askExistingDirectory(const QString& title) override {
    asked << title;
    return answer;
  }
  void warn(const QString& title, const QString& text) override { warnings << title + ": " + text; }
};

// Base of nearly all the tests here. No test calls show(): the window is expected to be visible as
// soon as it is built, and the visibility, layout and focus checks rest on that.
class RLWindowLightTest : public testing::Test {
 protected:
  // The order of the items matters, since tests select by index: reward 0 is gmm, 1 is rf and 2 is
  // hue; class 0 is yellow, 1 blue and 2 green. A failed ASSERT here makes gtest skip the test
  // body, so no test runs without its folder.
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    window_.fillCombo("reward", {"gmm", "rf", "hue", "custom"});
    window_.fillCombo("dictionnary",
                      {"wall", "window", "door"},
                      {Color(255, 255, 0), Color(0, 0, 255), Color(0, 128, 0)});
  }
  QString file(const QString& name) const { return dir_.filePath(name); }
  // Finds a widget by its object name and its type together, so a renamed widget and one of
  // another class both count as missing. The failure is not fatal and null is returned, which lets
  // a loop over many names report each missing one if it checks the pointer before using it.
  template <typename T>
  T* child(const char* name) const {
    T* widget = window_.findChild<T*>(name);
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }
  // Shows "original" so that the image view accepts strokes, as after opening an image.
  void openEditable(const QString& path) {
    // The order matters: the picture is opened first, then the refill selects its first item,
    // "original", which is one of the views that accept strokes.
    window_.slotOpenImage(path);
    window_.fillCombo("view", {"original"});
  }
  // Sends by hand the two events that a real drag would produce. The events hold only a pointer to
  // the data, which can live on the stack because sendEvent returns after the window has handled
  // them. The position, 500,300, lies inside the window even at its minimum size of 760 x 520.
  void dropUrls(const QList<QUrl>& urls) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(QPoint(500, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window_, &enter);
    // Qt delivers a drop only after the drag was accepted; sent by hand it would arrive
    // regardless, so the acceptance is checked first. A failure leaves this helper only, not the
    // calling test.
    ASSERT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(500, 300), Qt::CopyAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(&window_, &drop);
  }

  // Declared before the window so that it is destroyed after it: the folder stays on disk for as
  // long as the window may still use files in it.
  QTemporaryDir dir_;
  ScriptedWindow window_;
};

// The window's opening size: 1000 x 700 where the screen has room for it.
QSize openingSize() {
  // Width and height are limited separately: with 1280 x 650 available the result is 1000 x 650.
  // On a very small screen it can fall below the window's minimum, so callers raise it again with
  // expandedTo.
  return QSize(1000, 700).boundedTo(QGuiApplication::primaryScreen()->availableGeometry().size());
}

TEST_F(RLWindowLightTest, FormHasTheNamedWidgetsAndTexts) {
  // Resizable: it fits a 1280 x 720 screen at 125 % (1024 x 576 less a task bar).
  EXPECT_EQ(window_.minimumSize(), QSize(760, 520));
  // QWIDGETSIZE_MAX is Qt's value for "no maximum", so this fails if anyone gives the window a
  // fixed size.
  EXPECT_EQ(window_.maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
  EXPECT_EQ(window_.size(), openingSize().expandedTo(window_.minimumSize()));
  EXPECT_TRUE(window_.isVisible());
  EXPECT_TRUE(window_.acceptDrops());
  EXPECT_FALSE(window_.windowTitle().isEmpty());

  const std::vector<std::pair<const char*, const char*>> labels = {
      {"label", "image"},
      {"label_18", "output"},
      {"label_2", "grammar"},
      {"label_7", "reward"},
      {"label_15", "reward file"},
      {"label_4", "dictionnary"},
      {"label_6", "episodes"},
      {"label_13", "Best Segmentation"},
      {"label_25", "Best Segmentation"},
      {"bestLabel", "0"},
      {"label_8", "mode"},
      {"label_16", "view"}};
  for (const auto& [name, text] : labels) {
    // Skips a missing widget, which child() has already reported, so that the remaining names are
    // still checked.
    if (auto* l = child<QLabel>(name)) {
      EXPECT_EQ(l->text(), text) << name;
    }
  }
  const std::vector<std::pair<const char*, const char*>> buttons = {{"imageButton", "..."},
                                                                    {"outputButton", "..."},
                                                                    {"grammarButton", "..."},
                                                                    {"rewardButton", "..."},
                                                                    {"runButton", "Run"},
                                                                    {"stopButton", "Stop"}};
  for (const auto& [name, text] : buttons) {
    if (auto* b = child<QPushButton>(name)) {
      EXPECT_EQ(b->text(), text) << name;
    }
  }
  EXPECT_EQ(child<QGroupBox>("groupBox_2")->title(), "I/O");
  auto* parsing = child<QGroupBox>("groupBox");
  EXPECT_EQ(parsing->title(), "Parsing");
  EXPECT_EQ(parsing->font().pointSize(), 8);
  auto* constraint = child<QCheckBox>("selectionBox");
  EXPECT_EQ(constraint->text(), "hard constraint");
  EXPECT_FALSE(constraint->isChecked());
  auto* priors = child<QCheckBox>("priorsBox");
  EXPECT_EQ(priors->text(), "learnt priors");
  EXPECT_FALSE(priors->isChecked());
  auto* progress = child<QProgressBar>("progressBar");
  EXPECT_EQ(progress->value(), 0);
  EXPECT_EQ(progress->orientation(), Qt::Horizontal);
  EXPECT_FALSE(progress->invertedAppearance());
  for (const char* name : {"imageLine", "grammarLine", "rewardFileLine"}) {
    EXPECT_TRUE(child<QLineEdit>(name)->text().isEmpty()) << name;
  }
  EXPECT_NE(child<QStatusBar>("statusbar"), nullptr);
  // QMainWindow::statusBar() creates an empty bar when none is set, so a check for null would
  // prove nothing. Comparing with the form's own widget shows that messages go to the bar the user
  // sees.
  EXPECT_EQ(window_.statusBar(), window_.form().statusbar);
  // Menus for what the keyboard reaches too.
  struct MenuAction {
    const char* menu;
    const char* action;
    QKeySequence keys;
  };
  // An empty QKeySequence means that the action must have no shortcut: clearing the strokes is
  // reachable from the menu, but no single key press may do it.
  for (const MenuAction& m : {MenuAction{"fileMenu", "actionOpenImage", QKeySequence("Ctrl+O")},
                              MenuAction{"fileMenu", "actionSaveStrokes", QKeySequence("Ctrl+S")},
                              MenuAction{"editMenu", "actionUndo", QKeySequence("Ctrl+Z")},
                              MenuAction{"editMenu", "actionRedo", QKeySequence("Ctrl+Shift+Z")},
                              MenuAction{"editMenu", "actionClearStrokes", QKeySequence()},
                              MenuAction{"runMenu", "actionRun", QKeySequence("Ctrl+R")},
                              MenuAction{"runMenu", "actionStop", QKeySequence("Ctrl+.")},
                              MenuAction{"menu", "actionAbout_Lintra", QKeySequence("F1")}}) {
    auto* action = child<QAction>(m.action);
    EXPECT_TRUE(child<QMenu>(m.menu)->actions().contains(action)) << m.action;
    EXPECT_EQ(action->shortcut(), m.keys) << m.action;
  }
  EXPECT_EQ(child<QMenu>("menu")->title(), "?");
  auto* about = child<QAction>("actionAbout_Lintra");
  EXPECT_EQ(about->text(), "About Lintra");
  EXPECT_TRUE(child<QMenu>("menu")->actions().contains(about));

  // The log pane waits behind View > Log.
  auto* dock = child<QDockWidget>("logDock");
  EXPECT_EQ(dock->windowTitle(), "Log");
  EXPECT_FALSE(dock->isVisible());
  EXPECT_EQ(dock->widget(), window_.form().logText);
  EXPECT_TRUE(window_.form().logText->isReadOnly());
  auto* view = child<QMenu>("viewMenu");
  EXPECT_EQ(view->title(), "View");
  ASSERT_TRUE(view->actions().contains(dock->toggleViewAction()));
  EXPECT_EQ(dock->toggleViewAction()->text(), "Log");
  // Goes through the menu's own action rather than calling show() on the dock, so the link between
  // the entry and the pane is tested too.
  dock->toggleViewAction()->trigger();
  EXPECT_TRUE(dock->isVisible());
  // Opening the log must take its room from inside the window and not make the window larger,
  // hence the same size as at the start.
  EXPECT_EQ(window_.size(), openingSize().expandedTo(window_.minimumSize()));
}

TEST_F(RLWindowLightTest, ThePictureGrowsAndShrinksWithTheWindowUntilTheUserZooms) {
  QPixmap picture(400, 300);
  picture.fill(Qt::darkGreen);
  window_.slotOpenImage(picture);
  PixmapWidget* view = window_.imageView();
  // Starts from the smallest size, the lower end of the comparison. The layout passes a new size
  // on to the viewer through events, so they are processed before each reading of the zoom.
  window_.resize(window_.minimumSize());
  QApplication::processEvents();
  const float small = view->zoomFactor();
  window_.resize(1400, 1000);
  QApplication::processEvents();
  const float large = view->zoomFactor();
  // The window grows about 1.84 times in width (1400 / 760) and 1.92 times in height (1000 / 520).
  // The bound asks for clearly less, since the picture shares the window with other widgets.
  EXPECT_GT(large, small * 1.3f);
  // Always the whole picture inside the viewer: no scroll bar while fitted.
  const QWidget* viewport = view->parentWidget();
  // A scroll area shows bars when its widget's minimum size exceeds the viewport, so the view's
  // minimum size is what has to stay within it.
  EXPECT_LE(view->minimumSize().width(), viewport->width());
  EXPECT_LE(view->minimumSize().height(), viewport->height());
  window_.resize(window_.minimumSize());
  QApplication::processEvents();
  // Back at the first size the zoom must be the first one again: it follows from the current size
  // and does not drift through a series of resizes.
  EXPECT_FLOAT_EQ(view->zoomFactor(), small);

  // A zoom of the user's own is kept through resizes.
  test::wheelAt(view, QPoint(10, 10), 1);
  const float chosen = view->zoomFactor();
  // Fatal on purpose: if the wheel had changed nothing, the view would still be fitted and the
  // comparison after the next resize would say nothing about a chosen zoom.
  ASSERT_NE(chosen, small);
  window_.resize(1400, 1000);
  QApplication::processEvents();
  EXPECT_FLOAT_EQ(view->zoomFactor(), chosen);
}

TEST_F(RLWindowLightTest, KeysSizeTheBrushChooseTheClassAndFitThePicture) {
  PixmapWidget* view = window_.imageView();
  const int size = view->strokeSize();
  window_.form().actionLargerBrush->trigger();
  EXPECT_GT(view->strokeSize(), size);
  window_.form().actionSmallerBrush->trigger();
  // The second step down is what counts: the first only takes back the larger brush chosen above,
  // so one step would not have to end below the starting size.
  window_.form().actionSmallerBrush->trigger();
  EXPECT_LT(view->strokeSize(), size);
  EXPECT_EQ(window_.form().actionSmallerBrush->shortcut(), QKeySequence("["));
  EXPECT_EQ(window_.form().actionLargerBrush->shortcut(), QKeySequence("]"));

  // Digits choose the class at that place in the dictionary; past its end nothing.
  auto* second = child<QAction>("actionClass2");
  EXPECT_EQ(second->shortcut(), QKeySequence("2"));
  second->trigger();
  EXPECT_EQ(window_.combo("dictionnary")->currentText(), "window");
  // The fixture's dictionary has three classes, so the ninth action has no item to choose and must
  // leave "window" selected instead of clearing the combo.
  child<QAction>("actionClass9")->trigger();
  EXPECT_EQ(window_.combo("dictionnary")->currentText(), "window");

  QPixmap picture(400, 300);
  picture.fill(Qt::darkGreen);
  window_.slotOpenImage(picture);
  // Kept as the reference: the window is not resized in this test, so fitting again after the 1:1
  // view must give exactly this factor.
  const float fitted = view->zoomFactor();
  QTest::mouseClick(window_.form().actualSizeButton, Qt::LeftButton);
  EXPECT_FLOAT_EQ(view->zoomFactor(), 1.0f);
  QTest::mouseClick(window_.form().fitButton, Qt::LeftButton);
  EXPECT_FLOAT_EQ(view->zoomFactor(), fitted);
}

TEST_F(RLWindowLightTest, CombosSpinBoxAndViewSitInTheirPlaceholders) {
  const std::vector<std::pair<const char*, const char*>> placed = {
      {"reward", "rewardWidget"},
      {"dictionnary", "dictionnaryWidget"},
      {"view", "viewWidget"},
      {"selection", "rectificationModeWidget"},
      {"search", "searchWidget"}};
  for (const auto& [combo, holder] : placed) {
    ASSERT_NE(window_.combo(combo), nullptr) << combo;
    // The combos are created apart from the form and put into named placeholder widgets. Checking
    // the parent's name catches a combo that exists but landed in the wrong place.
    EXPECT_EQ(window_.combo(combo)->parentWidget()->objectName(), holder) << combo;
    EXPECT_TRUE(window_.combo(combo)->isVisible()) << combo;
  }
  // An unknown name gives null instead of failing, so callers can ask for a combo without knowing
  // that it exists.
  EXPECT_EQ(window_.combo("other"), nullptr);
  EXPECT_EQ(window_.combos().size(), 5u);
  EXPECT_EQ(window_.episodesBox()->parentWidget()->objectName(), "episodeWidget");
  EXPECT_EQ(window_.episodesBox()->minimum(), 1);  // a run of no episode never ends
  EXPECT_EQ(window_.episodesBox()->maximum(), 1000000);
  EXPECT_EQ(window_.episodesBox()->singleStep(), 100);
  EXPECT_EQ(window_.episodeCount(), 3000);
  auto* viewer = child<QScrollArea>("viewerWidget");
  EXPECT_TRUE(viewer->widgetResizable());
  EXPECT_EQ(viewer->widget(), window_.imageView());
  EXPECT_TRUE(window_.imageView()->isVisible());
  EXPECT_EQ(window_.imageView()->strokeSize(), 13);
  QComboBox* selection = window_.combo("selection");
  ASSERT_EQ(selection->count(), 2);
  EXPECT_EQ(selection->itemText(0), "paint");
  EXPECT_EQ(selection->itemText(1), "rectify");
}

// The search sits on the episode count's row, right of it, and starts on the edition's
// Q-learning; each item says what it does and sets the run's search and agent.
TEST_F(RLWindowLightTest, TheSearchComboSitsBesideTheEpisodesAndStartsOnQLearning) {
  QComboBox* search = window_.combo("search");
  ASSERT_NE(search, nullptr);
  EXPECT_EQ(child<QLabel>("searchLabel")->text(), "search");
  const QWidget* episodes = window_.episodesBox();
  // The two widgets may have different parents, so their own positions cannot be compared. Both
  // are mapped to the window's coordinates first.
  const QRect spin(episodes->mapTo(&window_, QPoint(0, 0)), episodes->size());
  const QRect box(search->mapTo(&window_, QPoint(0, 0)), search->size());
  EXPECT_GE(box.left(), spin.right()) << "the combo is right of the episode count";
  // Centres are compared, not tops, because a spin box and a combo can differ in height on the
  // same row. Three pixels are allowed for the style's rounding.
  EXPECT_NEAR(box.center().y(), spin.center().y(), 3) << "on the same row";
  EXPECT_GE(search->width(), search->sizeHint().width()) << "its longest name is not cut";
  EXPECT_LE(
      box.right(),
      window_.form().groupBox->mapTo(&window_, QPoint(0, 0)).x() + window_.form().groupBox->width())
      << "inside the Parsing panel";

  ASSERT_EQ(search->count(), 4);
  QStringList texts;
  for (int i = 0; i < search->count(); ++i) texts << search->itemText(i);
  EXPECT_EQ(texts, (QStringList{"Q-learning", "subtree", "auto", "optimum"}));
  EXPECT_EQ(search->currentText(), "Q-learning");
  EXPECT_EQ(window_.searchChoice().kind, SearchKind::kLearn);
  EXPECT_STREQ(window_.searchChoice().agent, "Qlearning");

  struct Expected {
    const char* text;
    SearchKind kind;
    const char* agent;
  };
  // Q-learning is selected at the start, so it is put last: each round then makes a real change,
  // and the final one shows that the first choice can be restored. Three of the items name the
  // same agent and two the same kind, so only kind and agent together tell them apart.
  for (const Expected& e : {Expected{"subtree", SearchKind::kLearn, "subtree"},
                            Expected{"auto", SearchKind::kAuto, "subtree"},
                            Expected{"optimum", SearchKind::kOptimum, "subtree"},
                            Expected{"Q-learning", SearchKind::kLearn, "Qlearning"}}) {
    search->setCurrentText(e.text);
    EXPECT_EQ(window_.searchChoice().kind, e.kind) << e.text;
    EXPECT_STREQ(window_.searchChoice().agent, e.agent) << e.text;
    const QString help = search->itemData(search->currentIndex(), Qt::ToolTipRole).toString();
    EXPECT_FALSE(help.isEmpty()) << e.text;
    // The combo's own tool tip has to explain the items as "name: help", so a reader sees what
    // each search does without opening the list.
    EXPECT_TRUE(search->toolTip().contains(QString(e.text) + ": " + help)) << e.text;
  }
  // Every agent named is one the factory builds.
  const auto& agents = agentTypeNames();
  for (const SearchChoice& choice : RLWindowLight::searchChoices()) {
    EXPECT_NE(std::find(agents.begin(), agents.end(), choice.agent), agents.end()) << choice.name;
  }
}

TEST_F(RLWindowLightTest, LearntPriorsOnlyForTheKindsThatHaveThem) {
  // Replaces the fixture's short list with the kinds the window itself declares, so the test fails
  // if one of the kinds below is no longer offered.
  window_.fillCombo("reward", IRLWindow::rewardKinds());
  EXPECT_EQ(window_.classPriors(), ClassPriors::kEqual) << "unchecked by default";
  window_.form().priorsBox->setChecked(true);
  const struct {
    const char* kind;
    ClassPriors priors;
  } cases[] = {{"gmm", ClassPriors::kLearnt},
               {"hue", ClassPriors::kEqual},
               {"rf", ClassPriors::kLearnt},
               {"custom", ClassPriors::kEqual}};
  // The box stays checked throughout while kinds with and without priors alternate. Passing from
  // hue to rf therefore shows that the user's tick survives a kind that ignores it and takes
  // effect again without a new click.
  for (const auto& c : cases) {
    window_.combo("reward")->setCurrentText(c.kind);
    EXPECT_EQ(window_.classPriors(), c.priors) << c.kind;
    EXPECT_EQ(window_.form().priorsBox->isEnabled(), c.priors == ClassPriors::kLearnt) << c.kind;
  }
  // Returns to a kind that has priors before unticking, as on "custom" the answer would be equal
  // priors whatever the box says.
  window_.combo("reward")->setCurrentText("gmm");
  window_.form().priorsBox->setChecked(false);
  EXPECT_EQ(window_.classPriors(), ClassPriors::kEqual);
}

// The height to parse at sits in the Parsing panel under the episode count; 0 reads "as is".
TEST_F(RLWindowLightTest, TheHeightBoxSitsUnderTheEpisodesAndReadsAsIsAtZero) {
  QSpinBox* height = window_.form().heightBox;
  ASSERT_NE(height, nullptr);
  EXPECT_EQ(child<QLabel>("heightLabel")->text(), "height");
  EXPECT_TRUE(window_.form().groupBox->isAncestorOf(height));
  EXPECT_TRUE(height->isVisible());
  const QWidget* episodes = window_.episodesBox();
  // Compared with the middle of the episode box rather than its bottom edge, so the test does not
  // depend on the spacing of the rows.
  EXPECT_GT(height->mapTo(&window_, QPoint(0, 0)).y(),
            episodes->mapTo(&window_, QPoint(0, 0)).y() + episodes->height() / 2);
  EXPECT_EQ(height->minimum(), 0);
  EXPECT_EQ(height->maximum(), Ui::RLMainWindowLight::kMaxParseHeight);
  EXPECT_EQ(window_.parseHeight(), 0);
  // At 0 the words replace both the number and its unit; any other value shows the pixels, as with
  // 480 below.
  EXPECT_EQ(height->text(), "as is");
  EXPECT_FALSE(height->toolTip().isEmpty());
  height->setValue(480);
  EXPECT_EQ(window_.parseHeight(), 480);
  EXPECT_EQ(height->text(), "480 px");
}

TEST_F(RLWindowLightTest, DefaultOutputPrefixIsInPicturesFolderOfHome) {
  // On Unix QDir::home() reads HOME, which the test environment has redirected before any window
  // is built. The folder must exist already, since the fixture's window made it while being
  // constructed.
  const QString folder = QDir::home().filePath("Pictures/lintra");
  EXPECT_TRUE(QDir(folder).exists());
  EXPECT_EQ(window_.outputPrefix(), QDir(folder).absolutePath() + "/untitled");
}

TEST_F(RLWindowLightTest, SettingsTheControllerReads) {
  window_.form().imageLine->setText("images/facade.png");
  window_.form().outputLine->setText("/tmp/out/run1");
  window_.form().rewardFileLine->setText("rewards/model.txt");
  window_.episodesBox()->setValue(250);
  // The items are in capitals while the expected kind is "rf": the controller gets the kind in
  // lower case, whatever the spelling in the list.
  window_.fillCombo("reward", {"GMM", "RF"});
  window_.combo("reward")->setCurrentIndex(1);
  EXPECT_EQ(window_.imageFile(), "images/facade.png");
  EXPECT_EQ(window_.outputPrefix(), "/tmp/out/run1");
  EXPECT_EQ(window_.rewardFile(), "rewards/model.txt");
  EXPECT_EQ(window_.rewardKind(), "rf");
  EXPECT_EQ(window_.episodeCount(), 250);

  // Typing a path does not load it, so there is no picture yet although the image line is filled.
  EXPECT_EQ(window_.currentPixmap(), nullptr);
  const QString image = file("facade.png");
  writeImage(image, 120, 80, Qt::white);
  openEditable(image);
  ASSERT_NE(window_.currentPixmap(), nullptr);
  EXPECT_EQ(window_.currentPixmap(), window_.imageView()->picture());
  EXPECT_EQ(window_.imageFile(), image);

  QSignalSpy edited(&window_, &IRLWindow::sigImageEdited);
  // The hard constraint turns a drag into a box instead of a painted stroke, so it has to be set
  // before the mouse moves.
  window_.form().selectionBox->setChecked(true);
  PixmapWidget* view = window_.imageView();
  // Renders the view once, so that its layout is settled before the offset and zoom are read.
  view->grab();
  const QPoint origin = view->pictureOffset();
  const float zoom = view->zoomFactor();
  // Turns a picture pixel into a widget position: offset plus pixel times zoom. At zoom 1.5 the
  // pixel 20,10 lies 30,15 beyond the offset. The cut to whole numbers is why the edges are
  // compared with a tolerance of one pixel.
  auto widgetAt = [&](int x, int y) { return origin + QPoint(int(x * zoom), int(y * zoom)); };
  // Drags from the lower right to the upper left, so the box comes in reversed; it must still be
  // handed out with left below right and top below bottom. The three positions make one stroke and
  // so one edit signal.
  drag(view, {widgetAt(100, 70), widgetAt(50, 40), widgetAt(20, 10)});
  EXPECT_EQ(edited.count(), 1);
  const auto boxes = window_.rectangles();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_LT(boxes[0].second.left(), boxes[0].second.right());
  EXPECT_LT(boxes[0].second.top(), boxes[0].second.bottom());
  EXPECT_NEAR(boxes[0].second.left(), 20, 1);
  EXPECT_NEAR(boxes[0].second.bottom(), 70, 1);
}

// One row of the table of typed names. The name and the way the file is written are set apart, so
// a row can hold real picture data under a name that is not a picture's.
struct TypedName {
  const char* name;
  const char* format;  // how the file is written; nullptr = not written
  bool opens;
};

// gtest finds this by argument lookup, so it must stay in the same namespace as the struct.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const TypedName& c, std::ostream* os) { *os << c.name; }

class RLWindowLightTypedImageTest : public RLWindowLightTest,
                                    public testing::WithParamInterface<TypedName> {};

TEST_P(RLWindowLightTypedImageTest, ReturnOpensOnlyExistingPictureNamesAndTellsMissingOnes) {
  const TypedName& c = GetParam();
  const QString path = file(c.name);
  // Rows without a format leave the path naming no file at all, which is the case that must be
  // told to the user.
  if (c.format) writeImage(path, 40, 30, Qt::red, c.format);
  QSignalSpy opened(&window_, &IRLWindow::sigOpenImage);
  window_.form().imageLine->setText(path);
  QTest::keyClick(window_.form().imageLine, Qt::Key_Return);
  // Fatal, because the lines below read the first recorded signal, which does not exist when
  // nothing was opened.
  ASSERT_EQ(opened.count(), c.opens ? 1 : 0);
  if (c.opens) {
    EXPECT_EQ(opened.at(0).at(0).toString(), path);
    ASSERT_NE(window_.currentPixmap(), nullptr);
    EXPECT_EQ(window_.currentPixmap()->size(), QSize(40, 30));
  }
  // A typed path naming no file is told, never ignored without a word.
  if (c.format) {
    // This also covers notes.txt, which holds valid PNG data: the file exists but its name is not
    // a picture's, so it is neither opened nor warned about.
    EXPECT_TRUE(window_.warnings.isEmpty());
  } else {
    ASSERT_EQ(window_.warnings.size(), 1);
    EXPECT_TRUE(window_.warnings[0].contains(path + ": no such file"))
        << window_.warnings[0].toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Names,
                         RLWindowLightTypedImageTest,
                         testing::Values(TypedName{"upper.JPG", "JPG", true},
                                         TypedName{"photo.jpeg", "JPEG", true},
                                         TypedName{"anim.gif", nullptr, false},
                                         TypedName{"plain.bmp", "BMP", true},
                                         TypedName{"upper.PNG", "PNG", true},
                                         TypedName{"notes.txt", "PNG", false},
                                         TypedName{"missing.png", nullptr, false}),
                         [](const auto& info) {
                           // gtest allows only letters, digits and underscores in a case name, so
                           // "upper.JPG" becomes "upper_JPG". The names must also differ after the
                           // change, so a new row must not collide with an old one.
                           return QString(info.param.name).replace('.', '_').toStdString();
                         });

// A file named like a picture whose content is not one.
QString writeFakePicture(const QString& path) {
  // The file is closed, and so flushed, when this object goes out of scope, before the caller has
  // the window read it.
  QFile fake(path);
  EXPECT_TRUE(fake.open(QIODevice::WriteOnly));
  fake.write("<Grammar/> not a picture");
  return path;
}

TEST_F(RLWindowLightTest, UndecodableImageIsRefusedAndThePreviousOneStays) {
  const QString good = file("good.png");
  writeImage(good, 64, 48, Qt::blue);
  openEditable(good);
  const QString bad = writeFakePicture(file("bad.png"));
  QSignalSpy opened(&window_, &IRLWindow::sigOpenImage);

  // The same bad file is offered in three ways: typed, dropped and chosen in the dialog. Each must
  // warn once, which makes the total of three below, and none may emit the open signal.
  window_.form().imageLine->setText(bad);
  window_.slotGetImage();
  ASSERT_EQ(window_.warnings.size(), 1);
  EXPECT_TRUE(window_.warnings[0].contains(bad));

  dropUrls({QUrl::fromLocalFile(bad)});
  window_.answer = bad;
  window_.slotFindImage();

  EXPECT_EQ(opened.count(), 0);
  EXPECT_EQ(window_.warnings.size(), 3);
  ASSERT_NE(window_.currentPixmap(), nullptr);
  EXPECT_EQ(window_.currentPixmap()->size(), QSize(64, 48));
  // The size alone could match by chance, so a pixel is checked too: the blue image must still be
  // there.
  EXPECT_EQ(window_.currentPixmap()->toImage().pixelColor(5, 5), QColor(Qt::blue));

  // A controller that opens such a file anyway does not lose the image either.
  window_.slotOpenImage(bad);
  EXPECT_EQ(window_.currentPixmap()->size(), QSize(64, 48));
}

TEST_F(RLWindowLightTest, DropsOpenImagesAndGrammarsByName) {
  const QString image = file("drop.png");
  writeImage(image, 30, 20, Qt::green);
  const QString grammar = file("facade.xml");
  const QString upper = file("facade.XML");
  const QString text = file("notes.txt");
  for (const QString& path : {grammar, upper, text}) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<Grammar/>");
  }
  QSignalSpy opened(&window_, &IRLWindow::sigOpenImage);
  QSignalSpy grammars(&window_, &IRLWindow::sigChangeGrammar);

  dropUrls({QUrl::fromLocalFile(image), QUrl::fromLocalFile(grammar)});
  ASSERT_EQ(opened.count(), 1);  // only the first file of a drop counts
  EXPECT_EQ(opened.at(0).at(0).toString(), image);
  EXPECT_EQ(window_.imageFile(), image);
  EXPECT_EQ(grammars.count(), 0);

  dropUrls({QUrl::fromLocalFile(grammar)});
  ASSERT_EQ(grammars.count(), 1);
  EXPECT_EQ(grammars.at(0).at(0).toString(), grammar);

  // An XML suffix in capitals, a text file and a picture that does not exist are each passed over
  // in silence. This differs from a typed path, where a missing file is told.
  dropUrls({QUrl::fromLocalFile(upper)});
  dropUrls({QUrl::fromLocalFile(text)});
  dropUrls({QUrl::fromLocalFile(file("gone.png"))});
  EXPECT_EQ(grammars.count(), 1);
  EXPECT_EQ(opened.count(), 1);
  EXPECT_TRUE(window_.warnings.isEmpty());
}

TEST_F(RLWindowLightTest, DragWithoutUrlsIsNotAccepted) {
  QMimeData data;
  data.setText("facade.png");
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &data, Qt::LeftButton, {});
  // Clears the flag first, so that an accepted event could only be the window's doing.
  enter.setAccepted(false);
  QApplication::sendEvent(&window_, &enter);
  EXPECT_FALSE(enter.isAccepted());
}

TEST_F(RLWindowLightTest, AnUnnamedPrefixAndTheTitleFollowTheImage) {
  for (const char* name : {"chosen.png", "b.png", "c.png"}) writeImage(file(name), 8, 8, Qt::gray);
  // The prefix follows the image while its last part is "untitled" or the previous image's name:
  // /x/untitled becomes /x/chosen and then /x/b. The folder part is kept.
  window_.form().outputLine->setText("/x/untitled");
  window_.slotOpenImage(file("chosen.png"));
  EXPECT_EQ(window_.outputPrefix(), "/x/chosen");
  EXPECT_TRUE(window_.windowTitle().startsWith("chosen.png \u2014 Lintra"))
      << window_.windowTitle().toStdString();
  window_.slotOpenImage(file("b.png"));
  EXPECT_EQ(window_.outputPrefix(), "/x/b");
  // A prefix of the user's own stays.
  window_.form().outputLine->setText("/x/mine");
  window_.slotOpenImage(file("c.png"));
  EXPECT_EQ(window_.outputPrefix(), "/x/mine");
  // The image dialog starts where the last image was.
  window_.answer = "";
  window_.slotFindImage();
  ASSERT_FALSE(window_.asked.isEmpty());
  EXPECT_TRUE(window_.asked.last().startsWith("load image|" + dir_.path() + "|"));
}

TEST_F(RLWindowLightTest, TheProgramRemembersItsSettingsFromOneStartToTheNext) {
  // Only an application that names itself remembers: tests and embedders start clean.
  window_.episodesBox()->setValue(123);
  window_.saveSettings();
  // QSettings has no organization name at this point, so the save above must have written nothing.
  EXPECT_FALSE(QFile::exists(QSettings().fileName()));

  // This name is global to the process. It has to be cleared at the end, or windows built by later
  // tests would start with remembered settings.
  QCoreApplication::setOrganizationName("LintraSettingsTest");
  QSettings().clear();
  window_.form().outputLine->setText(file("kept"));
  window_.combo("reward")->setCurrentText("rf");
  window_.resize(900, 640);
  window_.saveSettings();
  // A second window plays the next start of the program. Its rewards are filled before the
  // settings are restored, because "rf" can only be selected once it is in the list.
  ScriptedWindow next;
  next.fillCombo("reward", {"gmm", "rf", "hue", "custom"});
  next.restoreSettings();
  EXPECT_EQ(next.episodeCount(), 123);
  EXPECT_EQ(next.outputPrefix(), file("kept"));
  EXPECT_EQ(next.rewardKind(), "rf");
  // 900 x 640 is above the minimum of 760 x 520, so the restored size is not adjusted on that
  // account.
  EXPECT_EQ(next.size(), QSize(900, 640));
  QSettings().clear();
  QCoreApplication::setOrganizationName(QString());
}

TEST_F(RLWindowLightTest, DialogsFillTheirLinesUnlessCancelled) {
  const QString image = file("chosen.png");
  writeImage(image, 10, 10, Qt::gray);
  QSignalSpy opened(&window_, &IRLWindow::sigOpenImage);
  QSignalSpy grammars(&window_, &IRLWindow::sigChangeGrammar);

  // With every dialog cancelled no line may change and no signal may go out, yet each slot must
  // still have asked once.
  window_.answer = "";
  window_.slotFindImage();
  window_.slotFindOutput();
  window_.slotFindGrammar();
  window_.slotFindRewardFile();
  EXPECT_EQ(opened.count() + grammars.count(), 0);
  EXPECT_TRUE(window_.imageFile().isEmpty());
  EXPECT_FALSE(window_.outputPrefix().isEmpty());
  // The entries follow the order of the calls above. No image has been opened yet, so the image
  // dialog starts in "images/"; the output entry is a bare title because a folder dialog is given
  // nothing else.
  EXPECT_EQ(window_.asked,
            QStringList({"load image|images/|" + QString::fromStdString(imageFileFilter()),
                         "give an output directory",
                         "load grammar|grammars/|grammar files(*.xml)",
                         "load reward file|rewards/|"}));

  window_.answer = image;
  window_.slotFindImage();
  EXPECT_EQ(window_.imageFile(), image);
  EXPECT_EQ(opened.count(), 1);
  // The files go into the chosen folder, under the prefix's name, not beside the folder.
  window_.form().outputLine->setText("/elsewhere/run7");
  window_.answer = dir_.path();
  window_.slotFindOutput();
  EXPECT_EQ(window_.outputPrefix(), dir_.path() + "/run7");
  // The file need not exist: the window passes the chosen path on and leaves reading it to whoever
  // receives the signal.
  window_.answer = "grammars/four_color.xml";
  window_.slotFindGrammar();
  EXPECT_EQ(window_.form().grammarLine->text(), "grammars/four_color.xml");
  ASSERT_EQ(grammars.count(), 1);
  window_.answer = "rewards/facade_gmm.txt";
  window_.slotFindRewardFile();
  EXPECT_EQ(window_.rewardFile(), "rewards/facade_gmm.txt");

  window_.setGrammarFile("grammars/other.xml");
  EXPECT_EQ(window_.form().grammarLine->text(), "grammars/other.xml");
  // Setting the grammar from code emits the same signal as the dialog, so it is the second one.
  ASSERT_EQ(grammars.count(), 2);
  EXPECT_EQ(grammars.at(1).at(0).toString(), "grammars/other.xml");
}

TEST_F(RLWindowLightTest, BrushTakesTheClassColourOnlyForGmm) {
  PixmapWidget* view = window_.imageView();
  window_.combo("dictionnary")->setCurrentIndex(1);
  EXPECT_EQ(view->color(), QColor(0, 0, 255));
  window_.combo("dictionnary")->setCurrentIndex(2);
  EXPECT_EQ(view->color(), QColor(0, 128, 0));

  // With rf the brush is black and stays so when another class is chosen. Going back to gmm must
  // then pick up class 0, chosen in the meantime, and not the green that was shown before.
  window_.combo("reward")->setCurrentIndex(1);  // rf
  window_.combo("dictionnary")->setCurrentIndex(0);
  EXPECT_EQ(view->color(), QColor(Qt::black));

  window_.combo("reward")->setCurrentIndex(0);  // back to gmm: the chosen class again
  EXPECT_EQ(view->color(), QColor(255, 255, 0));

  // Strokes on the picture carry that colour.
  const QString image = file("paint.png");
  writeImage(image, 200, 150, Qt::white);
  openEditable(image);
  view->grab();
  const QPoint o = view->pictureOffset();
  const float z = view->zoomFactor();
  // The stroke runs along row 75 from column 20 to 180, so the pixel at 100,75 is in its middle,
  // far from both ends.
  drag(view, {o + QPoint(int(20 * z), int(75 * z)), o + QPoint(int(180 * z), int(75 * z))});
  EXPECT_EQ(window_.currentPixmap()->toImage().pixelColor(100, 75), QColor(255, 255, 0));
}

TEST_F(RLWindowLightTest, ModeFollowsSelectionComboAndHardConstraintBox) {
  PixmapWidget* view = window_.imageView();
  EXPECT_EQ(view->mode(), PixmapWidget::kPaint);
  window_.form().selectionBox->setChecked(true);
  EXPECT_EQ(view->mode(), PixmapWidget::kBoxes);
  // Rectify takes precedence over the hard constraint. The constraint stays ticked meanwhile, so
  // going back to "paint" gives boxes and not free strokes.
  window_.combo("selection")->setCurrentIndex(1);
  EXPECT_EQ(view->mode(), PixmapWidget::kRectify);
  window_.combo("selection")->setCurrentIndex(0);
  EXPECT_EQ(view->mode(), PixmapWidget::kBoxes);
  window_.form().selectionBox->setChecked(false);
  EXPECT_EQ(view->mode(), PixmapWidget::kPaint);
}

TEST_F(RLWindowLightTest, OnlyEditableViewsAcceptPainting) {
  PixmapWidget* view = window_.imageView();
  // Created before the refill so that its signal is counted: one for the refill and five for the
  // real changes, to 1, 3, 2, 5 and 4, make the six expected at the end.
  QSignalSpy edits(&window_, &IRLWindow::sigEditPixmap);
  window_.fillCombo(
      "view",
      {"classification", "example", "original", "probas_wall", "rectification", "segmentation"});
  const std::vector<std::pair<int, bool>> cases = {
      {0, false}, {1, true}, {3, false}, {2, true}, {5, false}, {4, true}};
  for (const auto& [index, editable] : cases) {
    window_.combo("view")->setCurrentIndex(index);
    const QString shown = window_.combo("view")->itemText(index);
    EXPECT_EQ(view->isEditable(), editable) << shown.toStdString();
    // The "Best Segmentation" heading over the picture only while the best parse is shown.
    EXPECT_EQ(window_.form().label_25->isVisible(), shown == "segmentation") << shown.toStdString();
  }
  // The refill selected "classification"; selecting it again is no change.
  EXPECT_EQ(edits.count(), 6);
}

TEST_F(RLWindowLightTest, ButtonsAndViewSignalsReachTheController) {
  QSignalSpy run(&window_, &IRLWindow::sigRun);
  QSignalSpy stop(&window_, &IRLWindow::sigStop);
  QSignalSpy rectify(&window_, &RLWindowLight::sigRectify);
  QTest::mouseClick(window_.form().runButton, Qt::LeftButton);
  QTest::mouseClick(window_.form().stopButton, Qt::LeftButton);
  EXPECT_EQ(run.count(), 1);
  EXPECT_EQ(stop.count(), 1);
  // The keys do what the buttons do, and nothing while a button is disabled.
  window_.form().actionRun->trigger();
  window_.form().actionStop->trigger();
  EXPECT_EQ(run.count(), 2);
  EXPECT_EQ(stop.count(), 2);
  window_.form().runButton->setEnabled(false);
  // Triggering the action must not get round the disabled button, or a run could be started from
  // the keyboard while the button forbids it.
  window_.form().actionRun->trigger();
  EXPECT_EQ(run.count(), 2);
  window_.form().runButton->setEnabled(true);
  QSignalSpy save(&window_, &IRLWindow::sigSaveStrokes);
  QSignalSpy clear(&window_, &IRLWindow::sigClearStrokes);
  window_.form().actionSaveStrokes->trigger();
  window_.form().actionClearStrokes->trigger();
  EXPECT_EQ(save.count(), 1);
  EXPECT_EQ(clear.count(), 1);

  // Emitted on the view directly, without a mouse, so this tests only the forwarding: four points
  // in, the same four out in the same order.
  emit window_.imageView()->sigRectify({1, 2}, {3, 4}, {5, 6}, {7, 8});
  ASSERT_EQ(rectify.count(), 1);
  EXPECT_EQ(rectify.at(0).at(2).toPoint(), QPoint(5, 6));

  // A QRect built from two corners includes both, so 10 to 19 is a width of 10. The message gives
  // the top left corner and then the size, not the second corner.
  emit window_.imageView()->sigDrawRect(QRect(QPoint(10, 20), QPoint(19, 29)));
  EXPECT_EQ(window_.statusBar()->currentMessage(), "Drawing at 10,20: 10,10");
  emit window_.imageView()->sigDrawPoint(QPoint(7, 9));
  EXPECT_EQ(window_.statusBar()->currentMessage(), "Drawing at 7,9");
}

QStringList paneLines(const RLWindowLight& window) {
  const QString text = window.form().logText->toPlainText();
  // Splitting an empty text would give a list with one empty string, so an empty pane is turned
  // into an empty list to make the counts right.
  return text.isEmpty() ? QStringList() : text.split('\n');
}

TEST_F(RLWindowLightTest, LoggedLinesReachThePaneAndWarningsTheStatusBarOnTheWindowThread) {
  std::ostringstream out, err;
  auto terminal = std::make_shared<StreamLogSink>(out, err);
  // The window sink hands each message on to the stream sink, so both outputs can be compared for
  // the same calls.
  const ScopedLogSink installed(std::make_shared<WindowLogSink>(&window_, terminal));
  window_.statusBar()->showMessage("Build Reward");
  // A partial message ends without a line break, so the "OK!" that follows must join it on one
  // line in the pane.
  Log(LogLevel::kInfo).partial() << "KMeans Clustering...";
  logInfo("OK!");
  // The blank lines around this report are dropped in the pane but kept in the terminal, as the
  // two expected texts show.
  logInfo("\n=============== PARSER 2D REPORT ===============\n  2 rules\n");
  // Posted, not shown: the sink touches no widget itself.
  EXPECT_TRUE(paneLines(window_).isEmpty());
  QApplication::processEvents();
  EXPECT_EQ(paneLines(window_),
            (QStringList{"KMeans Clustering...OK!",
                         "=============== PARSER 2D REPORT ===============",
                         "  2 rules"}));
  EXPECT_EQ(window_.statusBar()->currentMessage(), "Build Reward");  // info lines leave it

  std::thread worker([] {
    logWarning("Python error: boom\nCode:\n1 | x = 1 / 0");
    logError("Write Error");
    logWarning("Unexpected Tag Set at line 4");
  });
  // Joining proves that logging from another thread does not wait for the window. The pane still
  // has its three old lines afterwards, because the new ones are only queued until this thread
  // processes events.
  worker.join();
  EXPECT_EQ(paneLines(window_).size(), 3);
  QApplication::processEvents();
  // Skips the three lines already checked. A message of several lines is split, and messages keep
  // the order in which they were logged.
  EXPECT_EQ(paneLines(window_).mid(3),
            (QStringList{"Python error: boom",
                         "Code:",
                         "1 | x = 1 / 0",
                         "Write Error",
                         "Unexpected Tag Set at line 4"}));
  // Each warning or error replaces the one before, so the last message logged is the one left in
  // the bar.
  EXPECT_EQ(window_.statusBar()->currentMessage(), "Unexpected Tag Set at line 4");
  // The terminal had every message as it came, byte for byte.
  EXPECT_EQ(out.str(),
            "KMeans Clustering...OK!\n\n=============== PARSER 2D REPORT ===============\n  2 "
            "rules\n\nPython error: boom\nCode:\n1 | x = 1 / 0\nUnexpected Tag Set at line 4\n");
  // Errors alone go to the second stream; warnings stay in the first one with the information
  // lines.
  EXPECT_EQ(err.str(), "Write Error\n");
}

TEST_F(RLWindowLightTest, BoxesKeepTheClassColourWhateverTheReward) {
  PixmapWidget* view = window_.imageView();
  // With hue the brush turns black, but boxes mark a class whatever the reward, so they and the
  // rubber band must keep the blue of class 1.
  window_.combo("reward")->setCurrentIndex(2);  // hue
  window_.combo("dictionnary")->setCurrentIndex(1);
  EXPECT_EQ(view->color(), QColor(Qt::black));
  EXPECT_EQ(view->boxColor(), QColor(0, 0, 255));
  EXPECT_EQ(view->rubberBand()->color(), QColor(0, 0, 255));
}

TEST_F(RLWindowLightTest, FolderStepsGoThroughTheImagesOfTheFolderInNameOrder) {
  // The files are left empty: stepping goes by names alone and must not need to decode anything.
  for (const char* name : {"b.png", "a.jpg", "c.tif", "c_notes.txt", "d.PNG"}) {
    QFile out(file(name));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  }
  struct Case {
    const char* from;
    int step;
    const char* to;  // "" for none
  };
  // The images in order are a.jpg, b.png, c.tif and d.PNG, so three steps from a.jpg reach d.PNG.
  // There is no wrap at either end, and a step of 0 gives none. The missing bb.png sorts between
  // b.png and c.tif, its neighbours either way.
  const std::vector<Case> cases = {
      {"a.jpg", 1, "b.png"},
      {"b.png", 1, "c.tif"},
      {"c.tif", 1, "d.PNG"},  // the text file between them is no image
      {"a.jpg", 3, "d.PNG"},
      {"b.png", -1, "a.jpg"},
      {"a.jpg", -1, ""},
      {"d.PNG", 1, ""},
      {"bb.png", 1, "c.tif"},  // gone: placed where its name sorts
      {"bb.png", -1, "b.png"},
      {"b.png", 0, ""},
  };
  for (const Case& c : cases) {
    const QString expected = *c.to == '\0' ? QString() : QFileInfo(file(c.to)).absoluteFilePath();
    EXPECT_EQ(RLWindowLight::imageInFolder(file(c.from), c.step), expected)
        << c.from << " " << c.step;
  }
}

TEST_F(RLWindowLightTest, NextAndPreviousImageAndRecentImagesOpenFromTheMenu) {
  const QString first = file("one.png");
  const QString second = file("two.png");
  writeImage(first, 20, 10, Qt::red);
  writeImage(second, 20, 10, Qt::blue);
  QSignalSpy opened(&window_, &IRLWindow::sigOpenImage);
  EXPECT_FALSE(window_.form().recentMenu->isEnabled());

  window_.form().actionNextImage->trigger();  // no image yet: says so, opens nothing
  EXPECT_EQ(opened.count(), 0);
  EXPECT_TRUE(window_.statusBar()->currentMessage().startsWith("Open an image first"));

  window_.form().imageLine->setText(first);
  window_.slotGetImage();
  window_.form().actionNextImage->trigger();
  ASSERT_EQ(opened.count(), 2);
  // Compared as files and not as text, since the same file can be written as different paths.
  EXPECT_EQ(QFileInfo(opened.last()[0].toString()), QFileInfo(second));
  EXPECT_EQ(window_.imageFile(), QFileInfo(second).absoluteFilePath());
  // At the last image the step opens nothing and explains itself in the status bar, so the count
  // stays at two.
  window_.form().actionNextImage->trigger();
  EXPECT_EQ(opened.count(), 2);
  EXPECT_TRUE(window_.statusBar()->currentMessage().contains("two.png is the last image of"));
  window_.form().actionPreviousImage->trigger();
  EXPECT_EQ(opened.count(), 3);

  // The latest first, once each.
  const QStringList recent = window_.recentImages();
  // Three openings, one, two and one again, leave two entries: opening a file again moves it to
  // the front instead of adding it twice.
  ASSERT_EQ(recent.size(), 2);
  EXPECT_EQ(QFileInfo(recent[0]), QFileInfo(first));
  EXPECT_EQ(QFileInfo(recent[1]), QFileInfo(second));
  QMenu* menu = window_.form().recentMenu;
  ASSERT_TRUE(menu->isEnabled());
  ASSERT_EQ(menu->actions().size(), 2);
  EXPECT_EQ(menu->actions()[1]->text(), "two.png");
  menu->actions()[1]->trigger();
  EXPECT_EQ(opened.count(), 4);
  EXPECT_EQ(QFileInfo(window_.recentImages()[0]), QFileInfo(second));
  // At most kMaxRecentImages are kept.
  for (int i = 0; i < RLWindowLight::kMaxRecentImages + 2; ++i) {
    const QString more = file(QString("more%1.png").arg(i));
    writeImage(more, 4, 4, Qt::gray);
    window_.slotOpenImage(more);
  }
  EXPECT_EQ(window_.recentImages().size(), RLWindowLight::kMaxRecentImages);
}

TEST_F(RLWindowLightTest, TabGoesThroughTheFieldsInReadingOrder) {
  const auto& f = window_.form();
  const std::vector<QWidget*> order = {f.imageLine,
                                       f.imageButton,
                                       f.outputLine,
                                       f.outputButton,
                                       f.grammarLine,
                                       f.grammarButton,
                                       window_.combo("reward"),
                                       f.rewardFileLine,
                                       f.rewardButton,
                                       window_.combo("dictionnary"),
                                       window_.episodesBox(),
                                       window_.combo("search"),
                                       f.heightBox,
                                       f.learnersBox,
                                       f.selectionBox,
                                       f.priorsBox,
                                       f.runButton,
                                       f.stopButton,
                                       f.fitButton,
                                       f.actualSizeButton,
                                       window_.combo("view"),
                                       window_.combo("selection"),
                                       f.viewerWidget,
                                       f.eraserButton,
                                       f.clearButton,
                                       f.opacitySlider};
  // The focus chain visits them in this order (other widgets may come between).
  std::size_t next = 1;
  QWidget* at = order[0];
  // The focus chain is a ring, so a widget missing from it would never end the search; the limit
  // of 500 hops does.
  for (int hops = 0; hops < 500 && next < order.size(); ++hops) {
    at = at->nextInFocusChain();
    if (at == order[next]) ++next;
  }
  EXPECT_EQ(next, order.size()) << "the chain skips past "
                                << order[next - 1]->objectName().toStdString();
}

TEST_F(RLWindowLightTest, ThePaintToolsAndTheOpacitySliderDriveTheView) {
  PixmapWidget* view = window_.imageView();
  window_.form().actionEraser->trigger();
  // The menu action and the button are two handles on one state: the action must also press the
  // button, and clicking the button must end the erasing that the action began.
  EXPECT_TRUE(view->isErasing());
  EXPECT_TRUE(window_.form().eraserButton->isChecked());
  window_.form().eraserButton->click();
  EXPECT_FALSE(view->isErasing());
  EXPECT_EQ(window_.form().actionEraser->shortcut(), QKeySequence(Qt::Key_E));
  window_.form().opacitySlider->setValue(30);
  // The slider counts in percent while the view takes a fraction, so 30 becomes 0.3.
  EXPECT_DOUBLE_EQ(view->opacity(), 0.3);
  QSignalSpy cleared(&window_, &IRLWindow::sigClearStrokes);
  window_.form().clearButton->click();
  EXPECT_EQ(cleared.count(), 1);
}

TEST(WindowLogSink, LinesWaitForTheWindowAndAreDroppedOnceItIsGone) {
  // Created without a window, as when logging begins before the window is built. It is also
  // declared before the windows and so outlives both of them.
  auto sink = std::make_shared<WindowLogSink>();
  const ScopedLogSink installed(sink);
  // No window exists to show this line, so the sink has to keep it until setWindow is called.
  logInfo("before the window");
  auto first = std::make_unique<RLWindowLight>();
  sink->setWindow(first.get());
  QApplication::processEvents();
  EXPECT_EQ(paneLines(*first), QStringList{"before the window"});

  logWarning("after the window");
  // The order is the point: the window goes while the warning is still waiting to be delivered.
  // Processing events afterwards must neither touch the destroyed window nor save the line for the
  // next one.
  first.reset();
  QApplication::processEvents();
  RLWindowLight second;
  sink->setWindow(&second);
  logInfo("on the second window");
  QApplication::processEvents();
  EXPECT_EQ(paneLines(second), QStringList{"on the second window"});
  // The warning logged for the first window must not turn up here either, and the information line
  // does not write to the status bar.
  EXPECT_TRUE(second.statusBar()->currentMessage().isEmpty());
}

}  // namespace
}  // namespace lintra
