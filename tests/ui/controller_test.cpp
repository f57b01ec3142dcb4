// The controller on the window thread: start-up, images, views, settings errors, rectification
// and the manual. Runs that start the learning thread are in gui_run_test.cpp.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QLineEdit>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTextBrowser>
#include <QTimer>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <thread>

#include "app/kernel_rl.h"
#include "controller_fixture.h"
#include "numeric/log.h"
#include "reward/custom_reward.h"
#include "reward/randomized_forest.h"
#include "reward/training.h"
#include "ui/window_log_sink.h"
#include "ui_test_support.h"

namespace lintra {
namespace {

using test::ControllerTest;

QColor swatchColor(const QComboBox* combo, int index) {
  return combo->itemIcon(index).pixmap(QSize(10, 10)).toImage().pixelColor(0, 0);
}

TEST_F(ControllerTest, StartsWithTheDefaultGrammarAndTheRewardKinds) {
  EXPECT_TRUE(window().isVisible());
  EXPECT_FALSE(kernel_->isVisible());
  EXPECT_EQ(window().form().grammarLine->text(), "grammars/four_color.xml");

  QComboBox* dictionary = window().combo("dictionnary");
  const BasicShapeSet terminals = kernel_->grammar().terminalSymbols();
  ASSERT_EQ(dictionary->count(), static_cast<int>(terminals.size()));
  ASSERT_GE(dictionary->count(), 2);
  int i = 0;
  for (const BasicShape2D& symbol : terminals) {
    EXPECT_EQ(dictionary->itemText(i), QString::fromStdString(symbol.name));
    EXPECT_EQ(swatchColor(dictionary, i), QColor(symbol.color.r, symbol.color.g, symbol.color.b))
        << symbol.name;
    ++i;
  }

  QComboBox* reward = window().combo("reward");
  QStringList kinds;
  for (int k = 0; k < reward->count(); ++k) kinds << reward->itemText(k);
  EXPECT_EQ(kinds, (QStringList{"gmm", "rf", "hue", "custom", "cnn"}));
  EXPECT_TRUE(reward->itemIcon(0).isNull());
  EXPECT_EQ(window().rewardKind(), "gmm");
  // With "gmm" selected, strokes are painted in the first class's colour.
  EXPECT_EQ(window().imageView()->color(), swatchColor(dictionary, 0));
  EXPECT_FALSE(kernel_->isRunning());
  EXPECT_TRUE(kernel_->warnings.isEmpty());
}

TEST_F(ControllerTest, LoadingAGrammarFillsTheDictionaryAndTheGrammarLine) {
  window().form().grammarLine->setText("grammars/facade_rich.xml");
  window().slotGetGrammar();
  EXPECT_EQ(window().form().grammarLine->text(), "grammars/facade_rich.xml");
  EXPECT_EQ(window().combo("dictionnary")->count(),
            static_cast<int>(kernel_->grammar().terminalSymbols().size()));
  EXPECT_GT(kernel_->grammar().ruleCount(), 0u);
}

TEST_F(ControllerTest, GrammarReaderWarningsReachTheLogPaneAndTheStatusBar) {
  const QString path = file("stray_switch.xml");
  QFile grammar(path);
  ASSERT_TRUE(grammar.open(QIODevice::WriteOnly | QIODevice::Text));
  grammar.write(
      "<?xml version=\"1.0\"?>\n<Grammar>\n<Switch/>\n"
      "<Shape name=\"wall\"><Color>@128 0 0</Color></Shape>\n"
      "<Rule name=\"r\"><Shape name=\"Axiom\"/><Shape name=\"wall\"/></Rule>\n</Grammar>\n");
  grammar.close();
  const ScopedLogSink installed(std::make_shared<WindowLogSink>(&window()));
  window().form().grammarLine->setText(path);
  window().slotGetGrammar();
  QApplication::processEvents();
  // The grammar loads without the stray tag; the reader said so on its way.
  EXPECT_EQ(window().combo("dictionnary")->count(), 1);
  const QString pane = window().form().logText->toPlainText();
  EXPECT_TRUE(pane.startsWith("Unexpected Tag Switch at line 3\n")) << pane.toStdString();
  EXPECT_TRUE(pane.contains("=============== PARSER 2D REPORT ===============\n  file: " + path))
      << pane.toStdString();
  EXPECT_EQ(window().statusBar()->currentMessage(), "Unexpected Tag Switch at line 3");
  EXPECT_TRUE(kernel_->warnings.isEmpty());
}

TEST_F(ControllerTest, OpeningAnImageStartsAFreshViewCache) {
  openFacade();
  kernel_->setView("classification", QImage(4, 4, QImage::Format_RGB888));
  kernel_->addHardConstraint(Color(1, 2, 3), Scope2D(0, 0, 5, 5));
  const QString other = file("other.png");
  test::writeImage(other, 64, 48, Qt::gray);
  window().form().imageLine->setText(other);
  window().slotGetImage();

  EXPECT_EQ(kernel_->viewNames(), QStringList{"original"});
  EXPECT_EQ(kernel_->views().at("original").size(), QSize(64, 48));
  EXPECT_TRUE(kernel_->hardConstraints().empty());
  EXPECT_FALSE(kernel_->rewardReady());
  EXPECT_EQ(kernel_->derivation().name(), other.toStdString());
  QComboBox* views = window().combo("view");
  ASSERT_EQ(views->count(), 1);
  EXPECT_EQ(views->currentText(), "original");
  EXPECT_EQ(window().imageView()->picture()->size(), QSize(64, 48));
}

TEST_F(ControllerTest, AnImageTheExperimentCannotReadIsRefusedAndThePreviousStays) {
  openFacade();
  // Qt decodes it but the experiment cannot (an image format OpenCV does not read is the real
  // case): the controller is the last guard.
  const QString broken = file("broken.png");
  QFile out(broken);
  ASSERT_TRUE(out.open(QIODevice::WriteOnly));
  out.write("not an image");
  out.close();
  kernel_->slotOpenImage(broken);

  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].startsWith("Settings Error!: " + broken))
      << kernel_->warnings[0].toStdString();
  EXPECT_EQ(kernel_->derivation().name(), image_.toStdString());
  EXPECT_EQ(window().imageFile(), image_);
  EXPECT_EQ(kernel_->views().at("original").size(), QSize(200, 150));
  EXPECT_EQ(window().imageView()->picture()->size(), QSize(200, 150));
}

TEST_F(ControllerTest, ShowingAViewDisplaysItsPictureAndTheEmptyNameNothing) {
  openFacade();
  QImage red(30, 20, QImage::Format_RGB888);
  red.fill(Qt::red);
  kernel_->setView("classification", red);
  QSignalSpy shown(kernel_.get(), &KernelRLQt::sigUpdateDisplay);
  kernel_->slotShowImage("");
  EXPECT_EQ(shown.count(), 0);
  kernel_->slotShowImage("classification");
  ASSERT_EQ(shown.count(), 1);
  EXPECT_EQ(window().imageView()->picture()->toImage().pixelColor(5, 5), QColor(Qt::red));
}

TEST_F(ControllerTest, ReturnsAreRecordedInTheirLists) {
  kernel_->slotWriteReturn(2.5, 3.0);
  kernel_->slotWriteReturn(-1.0, 4.0);
  EXPECT_EQ(kernel_->learningReturns(), (std::vector<double>{2.5, -1.0}));
  EXPECT_EQ(kernel_->greedyReturns(), (std::vector<double>{3.0, 4.0}));
}

// A learning run without a completed parse says so rather than naming a best parse.
TEST(SearchLine, ALearningRunWithoutAParseSaysSo) {
  RunSummary summary;
  summary.search = "learn";
  summary.agent = "subtree";
  summary.episodesRun = 1;
  summary.searchReason = "the exact search gave up: more than 10 states";
  EXPECT_EQ(KernelRLQtLight::searchLine(summary, false),
            "No best parse: no greedy episode of subtree completed one in 1 episode; auto "
            "learnt: the exact search gave up: more than 10 states");
  summary.episodesRun = 2;
  EXPECT_EQ(KernelRLQtLight::searchLine(summary, true),
            "Best parse: learnt by subtree in 2 "
            "episodes; auto learnt: the exact search "
            "gave up: more than 10 states");
}

TEST(SearchLine, NamesWhatTheExactSearchMadeOrThatItWasStopped) {
  RunSummary summary;
  summary.search = "optimum";
  OptimumReport report;
  report.states = 1234;
  report.seconds = 0.5;
  summary.optimum = report;
  EXPECT_EQ(KernelRLQtLight::searchLine(summary, true),
            "Best parse: exact optimum (1234 states, 0.50 s)");
  summary.optimum->mode = "coarse-to-fine";
  EXPECT_EQ(KernelRLQtLight::searchLine(summary, true),
            "Best parse: coarse-to-fine search (1234 states, 0.50 s)");
  summary.optimum.reset();
  summary.stopped = true;
  EXPECT_EQ(KernelRLQtLight::searchLine(summary, false),
            "No best parse: the exact search was stopped");
}

TEST_F(ControllerTest, RunWithoutAnImageWarnsAndStartsNothing) {
  window().form().imageLine->setText(file("missing.png"));
  kernel_->slotRun();
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].startsWith("Settings Error!: Invalid Image: "));
  EXPECT_FALSE(kernel_->isRunning());
  EXPECT_EQ(kernel_->agent(), nullptr);
}

TEST_F(ControllerTest, RewardSettingsErrorsWarnAndStartNoRun) {
  openFacade();
  // A GIF exists but is no image extension: no reader here decodes GIF.
  const QString gif = file("examples.gif");
  test::writeImage(gif, 8, 8, Qt::black, "PNG");
  struct Case {
    const char* kind;
    QString model;
    QString warning;
  };
  const std::vector<Case> cases = {
      {"gmm", file("none.txt"), "GMM file " + file("none.txt") + " does not exist"},
      {"gmm", gif, "Unknown extension for GMM file " + gif},
      {"rf",
       file("forest.txt"),
       "Randomized Forest file " + file("forest.txt") + " does not exist"},
      {"custom", file("scores"), "Custom reward file " + file("scores") + "_"},
  };
  for (const Case& c : cases) {
    kernel_->warnings.clear();
    window().combo("reward")->setCurrentText(c.kind);
    window().form().rewardFileLine->setText(c.model);
    kernel_->slotRun();
    ASSERT_EQ(kernel_->warnings.size(), 1) << c.kind;
    EXPECT_TRUE(kernel_->warnings[0].startsWith("Settings Error!: " + c.warning))
        << kernel_->warnings[0].toStdString();
    EXPECT_FALSE(kernel_->isRunning());
    EXPECT_FALSE(kernel_->rewardReady());
    // The agent of the failed Run stays, with the data-driven policy's profile pictures.
    EXPECT_NE(kernel_->agent(), nullptr);
    EXPECT_TRUE(kernel_->viewNames().contains("priorX"));
  }
}

TEST_F(ControllerTest, LearntPriorsReachTheRewardWhichRefusesThemForPaintedExamples) {
  openFacade();
  window().form().rewardFileLine->setText(examples_);
  window().form().priorsBox->setChecked(true);
  kernel_->slotRun();
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].startsWith(
      "Settings Error!: learnt class priors need a model trained on label images"))
      << kernel_->warnings[0].toStdString();
  EXPECT_FALSE(kernel_->isRunning());
  window().form().priorsBox->setChecked(false);
  rewardOutput();
  EXPECT_TRUE(kernel_->rewardReady());
}

TEST_F(ControllerTest, AnExampleLabelImageBuildsTheRewardAndItsViewsOnce) {
  openFacade();
  window().form().rewardFileLine->setText(examples_);
  ASSERT_EQ(kernel_->slotSetReward(), 1);
  EXPECT_TRUE(kernel_->rewardReady());
  const QStringList views = kernel_->viewNames();
  for (const char* name : {"classification", "example", "original"}) {
    EXPECT_TRUE(views.contains(name)) << name;
  }
  for (const auto& [colour, name] : kernel_->grammar().classMap()) {
    EXPECT_TRUE(views.contains(QString::fromStdString("probas_" + name))) << name;
  }
  EXPECT_EQ(window().combo("view")->count(), views.size());

  const std::string output = rewardOutput();
  EXPECT_NE(output.find("Using previously computed image support"), std::string::npos);
  EXPECT_EQ(window().statusBar()->currentMessage(), "Using previously computed image support");
}

QImage rgb(const QImage& image) { return image.convertToFormat(QImage::Format_RGB888); }

TEST_F(ControllerTest, StrokesSurviveLookingAtAnotherViewAndTeachTheReward) {
  openFacade();
  const QImage clean = rgb(window().imageView()->picture()->toImage());
  ASSERT_GE(paintExamples(), 2);
  const QImage painted = rgb(window().imageView()->picture()->toImage());
  ASSERT_NE(painted, clean);
  EXPECT_TRUE(kernel_->hasUnsavedStrokes());

  const QImage red = showPlainView("classification", Qt::red);
  QComboBox* views = window().combo("view");
  ASSERT_EQ(rgb(window().imageView()->picture()->toImage()), rgb(red));
  views->setCurrentText("original");
  EXPECT_EQ(rgb(window().imageView()->picture()->toImage()), painted);

  // Built while another view is on screen, the reward still learns from the strokes.
  views->setCurrentText("classification");
  ASSERT_EQ(kernel_->slotSetReward(), 1) << kernel_->warnings.join("\n").toStdString();
  EXPECT_EQ(rgb(kernel_->views().at("example")), painted);
  EXPECT_TRUE(QFile::exists(prefix() + "_gmm.txt"));
  // The strokes stay on the original after the reward learnt from them.
  views->setCurrentText("original");
  EXPECT_EQ(rgb(window().imageView()->picture()->toImage()), painted);

  // One more stroke adds to them: the next reward learns from all of them.
  selectClass("window");
  test::drag(window().imageView(), {widgetAt(2, 2), widgetAt(12, 2)});
  const QImage more = rgb(window().imageView()->picture()->toImage());
  EXPECT_EQ(more.pixelColor(100, 75), painted.pixelColor(100, 75));
  EXPECT_NE(more, painted);
  EXPECT_EQ(rewardOutput().find("Using previously computed"), std::string::npos);
  const QImage example = rgb(kernel_->views().at("example"));
  EXPECT_EQ(example, more);
}

TEST_F(ControllerTest, StrokesFollowThePainterOntoAnotherEditableView) {
  openFacade();
  const QImage clean = rgb(window().imageView()->picture()->toImage());
  ASSERT_GE(paintExamples(), 2);
  const QImage painted = rgb(window().imageView()->picture()->toImage());
  // Another editable view of the same size: strokes painted on it join the earlier ones.
  showPlainView("example", Qt::gray);
  ASSERT_TRUE(window().imageView()->isEditable());
  selectClass("sky");
  test::drag(window().imageView(), {widgetAt(150, 3), widgetAt(190, 3)});
  const QImage on_example = rgb(window().imageView()->picture()->toImage());
  int carried = 0;
  int differing = 0;
  for (int y = 0; y < painted.height(); ++y) {
    for (int x = 0; x < painted.width(); ++x) {
      if (painted.pixel(x, y) == clean.pixel(x, y)) continue;
      ++differing;
      if (on_example.pixel(x, y) == painted.pixel(x, y)) ++carried;
    }
  }
  ASSERT_GT(differing, 0);
  EXPECT_EQ(carried, differing);

  // The strokes file holds the class-coloured pixels on black, as an examples file does.
  ASSERT_TRUE(kernel_->saveStrokes());
  EXPECT_FALSE(kernel_->hasUnsavedStrokes());
  const QImage saved(KernelRLQt::strokesFile(prefix()));
  ASSERT_FALSE(saved.isNull());
  EXPECT_EQ(saved.size(), painted.size());
  EXPECT_EQ(rgb(saved).pixelColor(0, 149), QColor(Qt::black));
}

TEST_F(ControllerTest, ClearingStrokesShowsTheCleanPictureAndTheNextRewardForgetsThem) {
  openFacade();
  const QImage clean = rgb(window().imageView()->picture()->toImage());
  ASSERT_GE(paintExamples(), 2);
  ASSERT_EQ(kernel_->slotSetReward(), 1) << kernel_->warnings.join("\n").toStdString();
  // Painted on "example" (the strokes of the last reward), cleared back to the original.
  window().combo("view")->setCurrentText("example");
  selectClass("sky");
  test::drag(window().imageView(), {widgetAt(150, 3), widgetAt(190, 3)});
  window().form().actionClearStrokes->trigger();
  EXPECT_FALSE(kernel_->hasUnsavedStrokes());
  EXPECT_EQ(window().combo("view")->currentText(), "original");
  EXPECT_EQ(rgb(window().imageView()->picture()->toImage()), clean);
  // Undo takes back a stroke on screen too: the picture is clean again.
  selectClass("wall");
  test::drag(window().imageView(), {widgetAt(50, 50), widgetAt(80, 50)});
  ASSERT_NE(rgb(window().imageView()->picture()->toImage()), clean);
  window().form().actionUndo->trigger();
  EXPECT_EQ(rgb(window().imageView()->picture()->toImage()), clean);
  window().form().actionRedo->trigger();
  EXPECT_NE(rgb(window().imageView()->picture()->toImage()), clean);
}

TEST_F(ControllerTest, ClassesWithoutStrokesAreNamedBeforeARunAndNoCancelsIt) {
  openFacade();
  selectClass("window");
  test::drag(window().imageView(), {widgetAt(2, 2), widgetAt(12, 2)});
  kernel_->yes = false;
  kernel_->slotRun();
  EXPECT_FALSE(kernel_->isRunning());
  ASSERT_EQ(kernel_->questions.size(), 1);
  const QString& question = kernel_->questions[0];
  EXPECT_TRUE(question.startsWith("Missing Examples: ")) << question.toStdString();
  for (const char* name : {"wall", "door", "sky"}) {
    EXPECT_TRUE(question.contains(name)) << name;
  }
  EXPECT_FALSE(question.contains("window,")) << question.toStdString();
}

TEST_F(ControllerTest, BoxesDrawnRightToLeftBecomeNormalisedHardConstraints) {
  openFacade();
  ASSERT_GE(paintExamples(), 2);
  selectClass("window");
  window().form().selectionBox->setChecked(true);
  ASSERT_EQ(window().imageView()->mode(), PixmapWidget::kBoxes);
  PixmapWidget* view = window().imageView();
  for (int i = 0; i < 2; ++i)
    test::drag(view, {widgetAt(120, 90), widgetAt(100, 70), widgetAt(80, 60)});
  const auto rectangles = window().rectangles();
  ASSERT_EQ(rectangles.size(), 2u);
  EXPECT_EQ(rectangles[0].second, QRect(QPoint(80, 60), QPoint(120, 90)));

  const std::string output = rewardOutput();
  EXPECT_NE(output.find("2 hard constraint detected"), std::string::npos);
  const auto& constraints = kernel_->hardConstraints();
  ASSERT_EQ(constraints.size(), 2u);
  // 41 x 31 pixels whose top row is 60 on a 150-pixel-high image: y = 150 - 31 - 60 from below.
  EXPECT_EQ(constraints[0].second, Scope2D(80, 59, 41, 31));
  EXPECT_EQ(constraints[1].second, constraints[0].second);
  EXPECT_EQ(constraints[0].first, rectangles[0].first);
}

TEST_F(ControllerTest, RectifyingMakesTheRectifiedImageTheExperimentsAndInvalidatesTheReward) {
  openFacade();
  window().form().rewardFileLine->setText(examples_);
  ASSERT_EQ(kernel_->slotSetReward(), 1);
  ASSERT_TRUE(kernel_->rewardReady());
  window().combo("selection")->setCurrentText("rectify");
  ASSERT_EQ(window().imageView()->mode(), PixmapWidget::kRectify);

  kernel_->slotRectify(QPoint(10, 5), QPoint(190, 12), QPoint(185, 140), QPoint(14, 130));

  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  const QString out = prefix() + "_rectification.png";
  EXPECT_EQ(kernel_->derivation().name(), out.toStdString());
  const QImage rectified(out);
  ASSERT_FALSE(rectified.isNull());
  // Mean width 175.5 > mean height 126.5: 1024 wide, 1024 / (175.5 / 126.5) = 738.1 high.
  EXPECT_EQ(rectified.size(), QSize(1024, 738));
  EXPECT_EQ(window().combo("view")->currentText(), "rectification");
  EXPECT_EQ(window().imageView()->picture()->size(), QSize(1024, 738));
  EXPECT_TRUE(window().imageView()->isEditable());
  EXPECT_EQ(window().imageView()->mode(), PixmapWidget::kPaint);
  EXPECT_EQ(window().combo("selection")->currentText(), "paint");
  EXPECT_TRUE(window().imageView()->corners().empty());
  EXPECT_EQ(window().imageFile(), image_);
  // The reward scored the unrectified pixels: the next build is a new one, which finds that the
  // examples no longer fit the image.
  EXPECT_FALSE(kernel_->rewardReady());
  EXPECT_EQ(kernel_->slotSetReward(), 0);
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].contains("200x150")) << kernel_->warnings[0].toStdString();
}

TEST_F(ControllerTest, CornersClickedInAnyOrderAreOrderedAndRectifyTheShownImage) {
  openFacade();
  window().combo("selection")->setCurrentText("rectify");
  PixmapWidget* view = window().imageView();
  view->grab();
  QSignalSpy confirmed(&window(), &RLWindowLight::sigRectify);
  const std::vector<QPoint> clicks = {{176, 140}, {20, 10}, {24, 136}, {180, 14}};
  for (const QPoint& p : clicks) {
    test::pressAt(view, widgetAt(p.x(), p.y()));
    test::releaseAt(view, widgetAt(p.x(), p.y()));
  }
  test::doubleClickAt(view, widgetAt(clicks.back().x(), clicks.back().y()));

  ASSERT_EQ(confirmed.count(), 1);
  const QList<QVariant> corners = confirmed.takeFirst();
  EXPECT_EQ(corners[0].toPoint(), QPoint(20, 10));
  EXPECT_EQ(corners[1].toPoint(), QPoint(180, 14));
  EXPECT_EQ(corners[2].toPoint(), QPoint(176, 140));
  EXPECT_EQ(corners[3].toPoint(), QPoint(24, 136));
  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  // Mean width 156, mean height 126: 1024 x 827.
  EXPECT_EQ(QImage(prefix() + "_rectification.png").size(), QSize(1024, 827));
  EXPECT_EQ(window().combo("view")->currentText(), "rectification");
}

TEST_F(ControllerTest, DegenerateCornersAreRefusedWithAWarning) {
  openFacade();
  kernel_->slotRectify(QPoint(10, 10), QPoint(100, 10), QPoint(150, 10), QPoint(20, 10));
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].startsWith("Settings Error!: "));
  EXPECT_EQ(kernel_->derivation().name(), image_.toStdString());
  EXPECT_FALSE(QFile::exists(prefix() + "_rectification.png"));
  EXPECT_FALSE(kernel_->viewNames().contains("rectification"));
  EXPECT_TRUE(window().imageView()->corners().empty());
}

// Receives the URLs the desktop would open.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void open(const QUrl& url) { urls << url; }
};

TEST_F(ControllerTest, HelpOpensTheManualBesideTheProgramElseTheOnlineOne) {
  UrlCatcher catcher;
  QDesktopServices::setUrlHandler("file", &catcher, "open");
  QDesktopServices::setUrlHandler("https", &catcher, "open");
  window().form().actionAbout_Lintra->trigger();
  ASSERT_EQ(catcher.urls.size(), 1);
  EXPECT_EQ(catcher.urls[0], QUrl::fromLocalFile(QDir::currentPath() + "/manual.html"));
  EXPECT_TRUE(QFile::exists(catcher.urls[0].toLocalFile()));

  const QString repo = QDir::currentPath();
  ASSERT_TRUE(QDir::setCurrent(dir_.path()));
  window().form().actionAbout_Lintra->trigger();
  QDir::setCurrent(repo);
  QDesktopServices::unsetUrlHandler("file");
  QDesktopServices::unsetUrlHandler("https");
  ASSERT_EQ(catcher.urls.size(), 2);
  EXPECT_EQ(catcher.urls[1], QUrl(KernelRLQtLight::kOnlineManual));
  EXPECT_EQ(kernel_->manualViewer(), nullptr);
}

TEST_F(ControllerTest, WithoutABrowserHelpShowsTheManualInItsOwnViewer) {
  kernel_->browser = false;
  window().form().actionAbout_Lintra->trigger();
  auto* viewer = qobject_cast<QTextBrowser*>(kernel_->manualViewer());
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(viewer->isVisible());
  EXPECT_TRUE(viewer->toPlainText().contains("Painting examples"));
}

QProcess* startProgram(QProcess& program, const QString& platform) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) env.remove(name);
  if (!platform.isEmpty()) env.insert("QT_QPA_PLATFORM", platform);
  program.setProcessEnvironment(env);
  program.setWorkingDirectory(LINTRA_SOURCE_DIR);
  program.start(LINTRA_BINARY_DIR "/src/ui/lintra", {});
  return &program;
}

TEST(LintraProgramTest, WithoutADisplayItSaysToUseTheCommandLine) {
  QProcess program;
  startProgram(program, QString());
  ASSERT_TRUE(program.waitForFinished(20000));
  EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(program.exitCode(), 1);
  const QString error = QString::fromLocal8Bit(program.readAllStandardError());
  EXPECT_EQ(error.count('\n'), 1) << error.toStdString();
  EXPECT_TRUE(error.contains("lintra-cli")) << error.toStdString();
  EXPECT_TRUE(program.readAllStandardOutput().isEmpty());
}

TEST(LintraProgramTest, StartsWithTheDefaultGrammarAndKeepsRunningUntilClosed) {
  QProcess program;
  startProgram(program, "offscreen");
  ASSERT_TRUE(program.waitForStarted(10000));
  EXPECT_FALSE(program.waitForFinished(3000)) << program.readAllStandardError().toStdString();
  EXPECT_TRUE(program.readAllStandardOutput().contains("grammars/four_color.xml"));
  program.terminate();
  EXPECT_TRUE(program.waitForFinished(10000));
}

}  // namespace
}  // namespace lintra

#include "controller_test.moc"

namespace lintra {
namespace {

using test::ControllerTest;

// What the window looked like from its own thread while a step ran off it.
struct BusySeen {
  bool busyCursor = false;
  bool fieldsDisabled = false;
  bool closeRefused = false;
  QString status;
};

TEST_F(ControllerTest, SlowStepsRunOffTheWindowThreadWhileItKeepsProcessingEvents) {
  openFacade();
  std::atomic<bool> window_ran{false};
  BusySeen seen;
  // Runs on the window thread only if its event loop turns while the step works.
  QTimer::singleShot(0, kernel_.get(), [&] {
    const QCursor* cursor = QGuiApplication::overrideCursor();
    seen.busyCursor = cursor != nullptr && cursor->shape() == Qt::BusyCursor;
    seen.fieldsDisabled = !window().form().runButton->isEnabled() &&
                          !window().form().imageLine->isEnabled() &&
                          !window().imageView()->isEnabled();
    seen.status = window().statusBar()->currentMessage();
    seen.closeRefused = !window().close() && window().isVisible();
    window_ran = true;
  });
  std::thread::id worker;
  kernel_->runOffWindowThread("Slow step", [&] {
    worker = std::this_thread::get_id();
    // A step that blocked the window thread would wait here in vain.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!window_ran && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  ASSERT_TRUE(window_ran);
  EXPECT_NE(worker, std::this_thread::get_id());
  EXPECT_TRUE(seen.busyCursor);
  EXPECT_TRUE(seen.fieldsDisabled);
  EXPECT_EQ(seen.status, "Slow step");
  EXPECT_TRUE(seen.closeRefused);
  EXPECT_TRUE(kernel_->questions.isEmpty()) << kernel_->questions.join("\n").toStdString();
  // All back as it was.
  EXPECT_FALSE(kernel_->isBusy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(window().form().runButton->isEnabled());
  EXPECT_TRUE(window().imageView()->isEnabled());
  EXPECT_TRUE(window().isVisible());
}

TEST_F(ControllerTest, AFailureOffTheWindowThreadReachesItAndLeavesNoBusyState) {
  openFacade();
  EXPECT_THROW(kernel_->runOffWindowThread(
                   "Failing step", [] { throw SetupError("the gmm file x.txt is missing"); }),
               SetupError);
  EXPECT_FALSE(kernel_->isBusy());
  EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
  EXPECT_TRUE(window().form().runButton->isEnabled());
  // One step at a time: a second one asked for meanwhile is refused, the first one still ends.
  bool inner_refused = false;
  kernel_->runOffWindowThread("Outer step", [&] {
    std::atomic<bool> asked{false};
    QMetaObject::invokeMethod(
        kernel_.get(),
        [&] {
          try {
            kernel_->runOffWindowThread("Inner step", [] {});
          } catch (const std::logic_error&) {
            inner_refused = true;
          }
          asked = true;
        },
        Qt::QueuedConnection);
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  });
  EXPECT_TRUE(inner_refused);
  EXPECT_FALSE(kernel_->isBusy());
}

TEST_F(ControllerTest, OpeningAnImageKeepsTheWindowThreadTurning) {
  openFacade(2000, 1500);  // large enough to take a while to decode
  int ticks_while_busy = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks_while_busy += kernel_->isBusy(); });
  ticker.start();
  window().form().imageLine->setText(examples_);
  window().slotGetImage();
  ticker.stop();
  EXPECT_EQ(kernel_->derivation().name(), examples_.toStdString());
  EXPECT_GT(ticks_while_busy, 0);
}

// What each reward kind reads, written for the test's façade.
QString writeModelFor(const std::string& kind,
                      const KernelRL& kernel,
                      const SyntheticFacade& facade,
                      const QString& image,
                      const QString& examples,
                      const QString& folder) {
  if (kind == "gmm") return examples;
  if (kind == "custom") {
    // One score per pixel and class, one line per image column.
    const QString prefix = folder + "/scores";
    const QImage picture(image);
    for (const BasicShape2D& symbol : kernel.grammar().terminalSymbols()) {
      std::ofstream out(CustomReward::scoreFileName(prefix.toStdString(), symbol.name));
      for (int x = 0; x < picture.width(); ++x) {
        for (int y = 0; y < picture.height(); ++y) out << (y % 3) << ' ';
        out << '\n';
      }
    }
    return prefix;
  }
  if (kind == "rf") {
    TrainingOptions options;
    options.trees = 2;
    options.depth = 5;
    options.patch_side = 5;
    // Trained on the façade's truth: every leaf in its class colour.
    QImage truth(facade.image.cols, facade.image.rows, QImage::Format_RGB32);
    truth.fill(Qt::black);
    QPainter painter(&truth);
    for (const auto& leaf : facade.truth.leaves()) {
      const AtomicShape2D& shape = leaf.data();
      const Scope2D& s = shape.scope;
      painter.fillRect(QRectF(s.x(), truth.height() - s.y() - s.height(), s.width(), s.height()),
                       QColor(shape.bs.color.r, shape.bs.color.g, shape.bs.color.b));
    }
    // A class the random derivation left out still needs samples: a patch of each at the top.
    int x = 4;
    for (const BasicShape2D& symbol : kernel.grammar().terminalSymbols()) {
      painter.fillRect(QRect(x, 4, 6, 6), QColor(symbol.color.r, symbol.color.g, symbol.color.b));
      x += 8;
    }
    painter.end();
    const QString labels = folder + "/truth.png";
    truth.save(labels);
    TrainingSummary summary;
    const RandomizedForest forest = trainForest({{image.toStdString(), labels.toStdString()}},
                                                kernel.grammar().classMap(),
                                                options,
                                                &summary);
    const QString file = folder + "/forest.rf";
    forest.saveAs(file.toStdString());
    return file;
  }
  return QString();
}

class ControllerBoxRewardTest : public ControllerTest,
                                public testing::WithParamInterface<const char*> {};

TEST_P(ControllerBoxRewardTest, BoxesConstrainEveryRewardKindInTheirClassColour) {
  const std::string kind = GetParam();
  openFacade();
  ASSERT_GE(paintExamples(), 2);
  QComboBox* reward = window().combo("reward");
  reward->setCurrentIndex(reward->findText(QString::fromStdString(kind), Qt::MatchFixedString));
  ASSERT_EQ(window().rewardKind().toStdString(), kind);
  window().form().rewardFileLine->setText(
      writeModelFor(kind, *kernel_, facade_, image_, examples_, dir_.path()));
  selectClass("window");
  window().form().selectionBox->setChecked(true);
  test::drag(window().imageView(), {widgetAt(80, 60), widgetAt(100, 80), widgetAt(120, 90)});
  ASSERT_EQ(window().rectangles().size(), 1u);
  // Strokes stay neutral where only a colour model reads them; a box keeps its class's colour.
  Color window_color;
  for (const BasicShape2D& symbol : kernel_->grammar().terminalSymbols()) {
    if (symbol.name == "window") window_color = symbol.color;
  }
  const Color drawn = window().rectangles()[0].first;
  EXPECT_EQ(QColor(drawn.r, drawn.g, drawn.b),
            QColor(window_color.r, window_color.g, window_color.b));

  const int result = kernel_->slotSetReward();
  ASSERT_EQ(result, 1) << kernel_->warnings.join("\n").toStdString();
  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_EQ(kernel_->hardConstraints().size(), 1u);
  const IReward* built = kernel_->environment().reward();
  ASSERT_NE(built, nullptr);
  ASSERT_EQ(built->constraints().size(), 1u);
  // A shape of the box's class on the box scores as a met constraint: twice its area.
  const Scope2D& box = kernel_->hardConstraints()[0].second;
  const int label = built->constraints().begin()->first;
  EXPECT_DOUBLE_EQ(built->score(label, box), 2.0 * box.width() * box.height());
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         ControllerBoxRewardTest,
                         testing::Values("gmm", "rf", "hue", "custom"),
                         [](const auto& info) { return std::string(info.param); });

TEST_F(ControllerTest, BoxesStayOutlinedOverOtherViewsAndReachTheReward) {
  openFacade();
  ASSERT_GE(paintExamples(), 2);
  selectClass("window");
  window().form().selectionBox->setChecked(true);
  PixmapWidget* view = window().imageView();
  test::drag(view, {widgetAt(80, 60), widgetAt(100, 80), widgetAt(120, 90)});
  const auto drawn = window().rectangles();
  ASSERT_EQ(drawn.size(), 1u);

  showPlainView("elsewhere", Qt::gray);
  EXPECT_TRUE(window().rectangles().empty());     // not drawn on this view...
  ASSERT_EQ(view->shownRectangles().size(), 1u);  // ...but outlined over it
  EXPECT_EQ(view->shownRectangles()[0], drawn[0]);
  // Looked at from another view, the run still takes the box.
  EXPECT_NE(rewardOutput().find("1 hard constraint detected"), std::string::npos);

  window().combo("view")->setCurrentText("original");
  EXPECT_EQ(window().rectangles(), drawn);  // drawn again, and undoable there
  EXPECT_TRUE(view->shownRectangles().empty());
}

}  // namespace
}  // namespace lintra
