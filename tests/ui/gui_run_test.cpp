// Runs started from the window, as a user starts them: the learning thread, the best
// segmentation on screen, the end-of-run files, Stop and closing during a run.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cmath>

#include "app/run_summary.h"
#include "controller_fixture.h"
#include "numeric/log.h"
#include "script/interpreter.h"
#include "support/log_capture.h"
#include "ui/window_log_sink.h"
#include "ui_test_support.h"

namespace lintra {
namespace {

using test::ControllerTest;

class GuiRunTest : public ControllerTest {
 protected:
  static constexpr int kLongRun = 1000000;
  QProgressBar* progress() const { return window().form().progressBar; }
  void pressRun(int episodes) {
    window().episodesBox()->setValue(episodes);
    QTest::mouseClick(window().form().runButton, Qt::LeftButton);
  }
  // Spins the window's event loop until the run has been post-processed.
  bool waitForEnd(int ms = 120000) {
    return QTest::qWaitFor([this] { return !kernel_->isRunning(); }, ms);
  }
  // A run of a million episodes on a small façade with its example label image.
  void startLongRun() {
    openFacade(120, 90);
    window().form().rewardFileLine->setText(examples_);
    pressRun(kLongRun);
    ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  }
  bool waitForEpisodes(int done) {
    return QTest::qWaitFor([&] { return progress()->value() >= done; }, 60000);
  }
  void chooseSearch(const QString& text) {
    QComboBox* search = window().combo("search");
    const int index = search->findText(text);
    ASSERT_GE(index, 0) << text.toStdString();
    search->setCurrentIndex(index);
  }
  // A run on a small façade with its example label image, the status bar's messages recorded
  // in `messages` until it has ended; `episodes` are asked for.
  void runToEnd(int episodes, QStringList& messages) {
    openFacade(120, 90);
    window().form().rewardFileLine->setText(examples_);
    kernel_->setSeed(5u);
    QObject::connect(window().statusBar(),
                     &QStatusBar::messageChanged,
                     kernel_.get(),
                     [&messages](const QString& text) { messages << text; });
    pressRun(episodes);
    ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
    running_maximum_ = progress()->maximum();
    ASSERT_TRUE(waitForEnd());
    ASSERT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
    ASSERT_NE(kernel_->parseRun(), nullptr);
  }
  // The summary the run wrote beside its other files.
  RunSummary writtenSummary() const {
    const auto summary = readRunSummary((prefix() + "_summary.json").toStdString());
    EXPECT_TRUE(summary.has_value());
    return summary.value_or(RunSummary{});
  }
  int running_maximum_ = -1;  // the progress bar's maximum just after Run
};

TEST_F(GuiRunTest, APaintedRunShowsTheBestSegmentationAndSavesEveryView) {
  openFacade();
  ASSERT_GE(paintExamples(), 2);
  constexpr int kEpisodes = 40;
  pressRun(kEpisodes);
  ASSERT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_TRUE(kernel_->isRunning());
  EXPECT_EQ(window().statusBar()->currentMessage(), "Run interaction loop");
  EXPECT_EQ(progress()->maximum(), kEpisodes);
  // Run is refused while the thread runs.
  const RLThread* running = kernel_->learningThread();
  kernel_->slotRun();
  EXPECT_EQ(kernel_->learningThread(), running);
  ASSERT_TRUE(waitForEnd());

  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_EQ(kernel_->learningReturns().size(), static_cast<std::size_t>(kEpisodes));
  EXPECT_EQ(kernel_->greedyReturns().size(), static_cast<std::size_t>(kEpisodes));
  // The bar and the status say the run is done and where its files are.
  EXPECT_EQ(progress()->value(), kEpisodes);
  EXPECT_EQ(window().statusBar()->currentMessage(),
            QString("Best parse: learnt by Qlearning in %1 episodes; done, results in %2_*")
                .arg(kEpisodes)
                .arg(prefix()));
  // The best score in full, thousands grouped, never in exponent notation.
  const QString score = window().form().bestLabel->text();
  EXPECT_FALSE(score.contains('e')) << score.toStdString();
  bool numeric = false;
  QLocale().toDouble(score, &numeric);
  EXPECT_TRUE(numeric) << score.toStdString();

  // The best parse is on screen, under its heading, and is the experiment's derivation now.
  EXPECT_EQ(window().combo("view")->currentText(), "segmentation");
  EXPECT_TRUE(window().form().label_25->isVisible());
  EXPECT_FALSE(window().imageView()->isEditable());
  const QImage best(prefix() + "_best.png");
  ASSERT_FALSE(best.isNull());
  EXPECT_EQ(window().imageView()->picture()->size(), best.size());
  // A parse, not the bare image shape (a whole-image wall is a parse of one leaf).
  EXPECT_GT(kernel_->derivation().root().sizeOfSubtree(), 1);

  const QStringList views = kernel_->viewNames();
  for (const char* name :
       {"classification", "example", "original", "priorX", "priorY", "segmentation"}) {
    EXPECT_TRUE(views.contains(name)) << name;
  }
  for (const QString& view : views) {
    EXPECT_FALSE(QImage(prefix() + "_" + view + ".png").isNull()) << view.toStdString();
  }
  EXPECT_FALSE(QImage(prefix() + "_best_symbols.png").isNull());
  QFile tree(prefix() + "_tree.dot");
  ASSERT_TRUE(tree.open(QIODevice::ReadOnly));
  EXPECT_TRUE(tree.readAll().contains("->"));
  EXPECT_TRUE(QFile::exists(prefix() + "_gmm.txt"));

  // The same settings again: the reward is not built a second time.
  test::LogCapture logged;
  pressRun(5);
  const std::string output = logged.text();
  EXPECT_NE(output.find("Using previously computed image support"), std::string::npos);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(kernel_->learningReturns().size(), 5u) << kernel_->warnings.join("\n").toStdString();
}

// The window and the command line drive the same run: the same settings and seed give the same
// files and the same parse.
TEST_F(GuiRunTest, TheEndOfRunFilesAreWrittenWhileTheWindowThreadTurns) {
  // Ticks after the first episode's returns came in: the set-up before them is busy too.
  int ticks_while_writing = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    ticks_while_writing += kernel_->isBusy() && !kernel_->learningReturns().empty();
  });
  ticker.start();
  QStringList messages;
  runToEnd(200, messages);
  ticker.stop();
  EXPECT_GT(ticks_while_writing, 0);
  EXPECT_FALSE(kernel_->isBusy());
  EXPECT_TRUE(messages.contains("Postprocess the data"));
  for (const char* suffix : {"_best.png", "_segmentation.png", "_summary.json"}) {
    EXPECT_TRUE(QFile::exists(prefix() + suffix)) << suffix;
  }
  EXPECT_TRUE(window().statusBar()->currentMessage().contains("done, results in " + prefix()))
      << window().statusBar()->currentMessage().toStdString();
}

// A whole session as a user works through a folder: paint, box, check the classification,
// run, find the files, step to the next image, come back and load the strokes saved with the run.
TEST_F(GuiRunTest, ASessionPaintsRunsStepsToTheNextImageAndLoadsItsStrokesBack) {
  openFacade(120, 90);
  const QString next = file("facade_z.png");  // two steps on: facade_examples.png comes between
  ASSERT_TRUE(QFile::copy(image_, next));
  window().form().actionLiveClassification->setChecked(true);
  QSignalSpy refreshed(kernel_.get(), &KernelRLQt::sigClassificationRefreshed);
  ASSERT_GE(paintExamples(), 2);
  selectClass("window");
  window().form().selectionBox->setChecked(true);
  PixmapWidget* view = window().imageView();
  test::drag(view, {widgetAt(10, 10), widgetAt(40, 40)});
  test::drag(view, {widgetAt(60, 10), widgetAt(90, 30)});
  test::drag(view, {widgetAt(70, 20), widgetAt(70, 20)});  // a click selects the second box
  window().form().actionDeleteBox->trigger();
  window().form().selectionBox->setChecked(false);
  const auto boxes = window().rectangles();
  ASSERT_EQ(boxes.size(), 1u);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return refreshed.count() > 0 && !kernel_->isRefitting(); }, 20000));
  const QImage strokes = kernel_->strokesPicture();

  kernel_->yes = true;  // classes without strokes: go on
  pressRun(150);
  ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_TRUE(
      window().statusBar()->currentMessage().endsWith("done, results in " + prefix() + "_*"))
      << window().statusBar()->currentMessage().toStdString();
  EXPECT_EQ(kernel_->hardConstraints().size(), 1u);
  EXPECT_TRUE(QFile::exists(prefix() + "_best.png"));
  EXPECT_TRUE(QFile::exists(KernelRLQt::strokesFile(prefix())));
  EXPECT_TRUE(QFile::exists(KernelRLQt::boxesFile(prefix())));
  EXPECT_FALSE(kernel_->hasUnsavedStrokes());

  const QString saved_prefix = prefix();
  window().form().actionNextImage->trigger();  // facade_examples.png
  window().form().actionNextImage->trigger();
  EXPECT_EQ(kernel_->derivation().name(), next.toStdString());
  EXPECT_TRUE(kernel_->strokesPicture().isNull());
  EXPECT_TRUE(window().windowTitle().startsWith("facade_z.png"));
  const QList<QAction*> recent = window().form().recentMenu->actions();
  const auto again = std::find_if(
      recent.begin(), recent.end(), [](const QAction* a) { return a->text() == "facade.png"; });
  ASSERT_NE(again, recent.end());
  (*again)->trigger();
  EXPECT_EQ(kernel_->derivation().name(), image_.toStdString());
  ASSERT_TRUE(kernel_->loadStrokes(KernelRLQt::strokesFile(saved_prefix)));
  EXPECT_EQ(kernel_->strokesPicture(), strokes);
  EXPECT_EQ(window().rectangles(), boxes);
  EXPECT_TRUE(window().close());  // nothing unsaved, no run: no question
  EXPECT_TRUE(kernel_->questions.isEmpty() ||
              kernel_->questions.last().startsWith("Missing Examples"))
      << kernel_->questions.join("\n").toStdString();
}

TEST_F(GuiRunTest, AWindowRunWritesWhatAParseOfTheSameSettingsWrites) {
  openFacade(160, 120);
  window().form().rewardFileLine->setText(examples_);
  kernel_->setSeed(11u);
  pressRun(80);
  ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_TRUE(waitForEnd());
  ASSERT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();

  const QString cli = file("cli/run");
  QProcess parse;
  parse.setProcessChannelMode(QProcess::MergedChannels);
  // Under ThreadSanitizer the child's OpenCV loops run on TBB's uninstrumented pool, which only
  // looks racy; this test checks the window's threads, and the child only for its files.
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("TSAN_OPTIONS", "report_bugs=0");
  parse.setProcessEnvironment(environment);
  parse.start(LINTRA_CLI_PATH,
              {"parse",
               "--image",
               image_,
               "--reward",
               "gmm",
               "--model",
               examples_,
               "--search",
               "learn",
               "--agent",
               "Qlearning",
               "--episodes",
               "80",
               // The window's one learner: of several, another's best parse could win.
               "--threads",
               "1",
               "--seed",
               "11",
               "--out",
               cli});
  ASSERT_TRUE(parse.waitForFinished(120000));
  ASSERT_EQ(parse.exitCode(), 0) << parse.readAll().toStdString();

  const auto suffixes = [](const QString& prefix) {
    const QFileInfo info(prefix);
    QStringList found;
    for (const QString& f : info.dir().entryList({info.fileName() + "_*"}, QDir::Files)) {
      found << f.mid(info.fileName().size());
    }
    return found;
  };
  const QStringList files = suffixes(prefix());
  EXPECT_EQ(files, suffixes(cli));
  for (const char* suffix : {"_labels.png",
                             "_elements.json",
                             "_parse.svg",
                             "_sequence.txt",
                             "_returns.csv",
                             "_summary.json",
                             "_tree.dot",
                             "_best_symbols.png",
                             "_segmentation.png"}) {
    EXPECT_TRUE(files.contains(suffix)) << suffix;
  }
  QFile window_labels(prefix() + "_labels.png"), cli_labels(cli + "_labels.png");
  ASSERT_TRUE(window_labels.open(QIODevice::ReadOnly));
  ASSERT_TRUE(cli_labels.open(QIODevice::ReadOnly));
  EXPECT_EQ(window_labels.readAll(), cli_labels.readAll());
}

// Without a choice the window runs as it always has: Q-learning over the episodes asked for.
TEST_F(GuiRunTest, TheDefaultSearchLearnsByQLearning) {
  EXPECT_EQ(window().combo("search")->currentText(), "Q-learning");
  constexpr int kEpisodes = 12;
  QStringList messages;
  ASSERT_NO_FATAL_FAILURE(runToEnd(kEpisodes, messages));
  EXPECT_EQ(running_maximum_, kEpisodes);

  const RunSummary summary = writtenSummary();
  EXPECT_EQ(summary.agent, "Qlearning");
  EXPECT_EQ(summary.policy, "e-dd");
  EXPECT_EQ(summary.searchRequested, "learn");
  EXPECT_EQ(summary.search, "learn");
  EXPECT_EQ(summary.searchReason, "");
  EXPECT_EQ(summary.episodesRun, kEpisodes);
  EXPECT_EQ(kernel_->learningReturns().size(), static_cast<std::size_t>(kEpisodes));
  EXPECT_FALSE(messages.contains("Exact best parse ..."));
  ASSERT_TRUE(kernel_->parseRun()->hasBest());
  EXPECT_TRUE(window().statusBar()->currentMessage().startsWith(
      QString("Best parse: learnt by Qlearning in %1 episodes; done").arg(kEpisodes)));
  EXPECT_EQ(progress()->maximum(), kEpisodes);
  EXPECT_EQ(progress()->value(), kEpisodes);
}

// "optimum" on the default grammar: the exact search produces the parse, no episode runs, the
// bar shows no episode count and the status bar names the exact optimum with its figures.
TEST_F(GuiRunTest, TheOptimumChoiceShowsTheExactOptimum) {
  chooseSearch("optimum");
  QStringList messages;
  ASSERT_NO_FATAL_FAILURE(runToEnd(3000, messages));
  EXPECT_EQ(running_maximum_, 0) << "busy, not 0 of 3000 episodes";

  const RunSummary summary = writtenSummary();
  EXPECT_EQ(summary.searchRequested, "optimum");
  EXPECT_EQ(summary.search, "optimum");
  EXPECT_EQ(summary.episodesRun, 0);
  ASSERT_TRUE(summary.optimum.has_value());
  EXPECT_GT(summary.optimum->states, 0.0);
  EXPECT_DOUBLE_EQ(summary.optimum->optimum, summary.bestReturn);

  // While it worked the window said so; at the end it names what produced the parse.
  EXPECT_TRUE(messages.contains("Exact best parse ...")) << messages.join(" | ").toStdString();
  const QString expected = QString("Best parse: exact optimum (%1 states, ")
                               .arg(static_cast<qlonglong>(summary.optimum->states));
  const QString shown = window().statusBar()->currentMessage();
  EXPECT_TRUE(shown.startsWith(expected) && shown.contains(" s); done, results in "))
      << shown.toStdString();
  EXPECT_EQ(progress()->text(), "exact optimum");
  EXPECT_FALSE(progress()->text().contains("0/0"));

  // The optimal parse is on screen and its return is the best shown.
  EXPECT_EQ(window().combo("view")->currentText(), "segmentation");
  EXPECT_GT(kernel_->derivation().root().sizeOfSubtree(), 1);
  EXPECT_NEAR(QLocale().toDouble(window().form().bestLabel->text()),
              summary.bestReturn,
              0.05 + 1e-9 * std::abs(summary.bestReturn));  // shown to one decimal
  EXPECT_TRUE(QFile::exists(prefix() + "_labels.png"));

  // The next learning run counts episodes again.
  chooseSearch("Q-learning");
  pressRun(4);
  EXPECT_EQ(progress()->maximum(), 4);
  EXPECT_NE(progress()->text(), "exact optimum");
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(writtenSummary().search, "learn");
}

// The height field parses the image resized: the grammar is matched at that height, while every
// view and file of the run stays at the image's size, and the log says how far the image parsed
// is from the height the grammar is written for.
TEST_F(GuiRunTest, TheHeightFieldParsesAResizedCopyAndShowsResultsAtTheImageSize) {
  EXPECT_EQ(window().form().heightBox->value(), 0);
  EXPECT_EQ(window().form().heightBox->text(), "as is");
  window().form().heightBox->setValue(60);
  EXPECT_EQ(window().parseHeight(), 60);
  chooseSearch("optimum");
  const ScopedLogSink pane(std::make_shared<WindowLogSink>(&window()));
  QStringList messages;
  ASSERT_NO_FATAL_FAILURE(runToEnd(1, messages));

  const RunSummary summary = writtenSummary();
  EXPECT_EQ(summary.height, 60);
  EXPECT_EQ(summary.scale.original(), cv::Size(120, 90));
  EXPECT_EQ(summary.scale.parsed(), cv::Size(80, 60));
  EXPECT_EQ(kernel_->derivation().image().size(), cv::Size(80, 60));
  EXPECT_EQ(QImage(prefix() + "_labels.png").size(), QSize(120, 90));
  for (const char* view : {"segmentation", "classification", "original"}) {
    ASSERT_TRUE(kernel_->views().count(view)) << view;
    EXPECT_EQ(kernel_->views().at(view).size(), QSize(120, 90)) << view;
  }
  EXPECT_TRUE(QTest::qWaitFor(
      [&] {
        return window().form().logText->toPlainText().contains(
            "parsed 60 pixels high, far from the 480");
      },
      5000))
      << window().form().logText->toPlainText().toStdString();
}

// "auto" on a grammar whose Set operator makes the optimum inexact learns with subtree, and
// the window says why; "optimum" is refused there before anything runs.
TEST_F(GuiRunTest, AutoLearnsWithSubtreeWhereTheOptimumDoesNotApplyAndSaysWhy) {
  window().form().grammarLine->setText("grammars/facade_rich.xml");
  window().slotGetGrammar();
  ASSERT_EQ(kernel_->grammarFile(), "grammars/facade_rich.xml");
  chooseSearch("optimum");
  openFacade(120, 90);
  window().form().rewardFileLine->setText(examples_);
  pressRun(10);
  EXPECT_FALSE(kernel_->isRunning());
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].contains("cannot be computed exactly"))
      << kernel_->warnings[0].toStdString();
  kernel_->warnings.clear();

  chooseSearch("auto");
  constexpr int kEpisodes = 10;
  const ScopedLogSink pane(std::make_shared<WindowLogSink>(&window()));
  QStringList messages;
  ASSERT_NO_FATAL_FAILURE(runToEnd(kEpisodes, messages));
  EXPECT_EQ(running_maximum_, kEpisodes);

  const RunSummary summary = writtenSummary();
  EXPECT_EQ(summary.searchRequested, "auto");
  EXPECT_EQ(summary.search, "learn");
  EXPECT_EQ(summary.agent, "subtree");
  EXPECT_EQ(summary.episodesRun, kEpisodes);
  EXPECT_NE(summary.searchReason.find("Set operator"), std::string::npos) << summary.searchReason;
  EXPECT_FALSE(messages.contains("Exact best parse ..."));

  const QString shown = window().statusBar()->currentMessage();
  EXPECT_TRUE(shown.contains(QString("learnt by subtree in %1 episodes").arg(kEpisodes)))
      << shown.toStdString();
  EXPECT_TRUE(
      shown.contains("; auto learnt: " + QString::fromStdString(summary.searchReason) + "; done"))
      << shown.toStdString();
  // Too long for the bar: the whole line is its tooltip, and in the log pane.
  EXPECT_EQ(window().statusBar()->toolTip(), shown);
  EXPECT_TRUE(QTest::qWaitFor(
      [&] { return window().form().logText->toPlainText().contains(shown); }, 5000));
  EXPECT_EQ(progress()->maximum(), kEpisodes);
}

TEST_F(GuiRunTest, TheWindowStaysResponsiveDuringARunAndStopEndsIt) {
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(waitForEpisodes(2));
  // The window thread may use the interpreter while the worker derives: neither waits on the
  // other for longer than one access.
  Interpreter::run("lintra_window_probe = 1");
  const int before = progress()->value();
  ASSERT_TRUE(waitForEpisodes(before + 3));

  QTest::mouseClick(window().form().stopButton, Qt::LeftButton);
  ASSERT_TRUE(waitForEnd(60000));
  const std::size_t done = kernel_->learningReturns().size();
  EXPECT_GE(done, static_cast<std::size_t>(before + 3));
  EXPECT_LT(done, static_cast<std::size_t>(kLongRun));
  EXPECT_FALSE(QImage(prefix() + "_best_symbols.png").isNull());
  EXPECT_TRUE(QFile::exists(prefix() + "_tree.dot"));
  EXPECT_EQ(progress()->value(), static_cast<int>(done));
  EXPECT_EQ(window().statusBar()->currentMessage(),
            QString("Best parse: learnt by Qlearning in %1 episodes (stopped); stopped after %1 of "
                    "%2 episodes, results in %3_*")
                .arg(done)
                .arg(kLongRun)
                .arg(prefix()));
}

// Stop while a grammar script loops interrupts the script, as Ctrl-C does on the command line:
// the run ends stopped with its best so far, and scripts run again afterwards.
TEST_F(GuiRunTest, StopInterruptsAGrammarScriptThatNeverEnds) {
  const QString marker = file("looping");
  QFile grammar(file("looping.xml"));
  ASSERT_TRUE(grammar.open(QIODevice::WriteOnly));
  // Runs once at load, then twice an episode; loops for ever from its 30th run on.
  grammar.write(QString(R"(<Grammar>
  <Shape name="wall"><Color>@128 0 0</Color></Shape>
  <Shape name="window"><Color>@0 0 128</Color></Shape>
  <Rule name="top"><Shape name="Axiom"/>
    <Split><Shape name="wall"/><Shape name="body"/><Shape name="wall"/>
      <NumericalParameter><Variable step="10">10 40</Variable><Unit>Absolute</Unit></NumericalParameter>
      <Axis>y</Axis><Mode>first</Mode></Split></Rule>
  <Rule name="body"><Shape name="body"/>
    <Split><Shape name="window"/><Shape name="wall"/><Shape name="wall"/>
      <NumericalParameter><Expression>
stop_probe_calls = globals().get('stop_probe_calls', 0) + 1
if stop_probe_calls >= 30:
    open('%1', 'w').close()
    while True:
        pass
result = 20
      </Expression><Unit>Absolute</Unit></NumericalParameter>
      <Axis>x</Axis><Mode>first</Mode></Split></Rule>
</Grammar>
)")
                    .arg(marker)
                    .toUtf8());
  grammar.close();
  window().form().grammarLine->setText(file("looping.xml"));
  window().slotGetGrammar();
  ASSERT_EQ(kernel_->grammarFile(), file("looping.xml").toStdString());
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(QTest::qWaitFor([&] { return QFile::exists(marker); }, 60000));
  ASSERT_TRUE(kernel_->isRunning());

  QTest::mouseClick(window().form().stopButton, Qt::LeftButton);
  ASSERT_TRUE(waitForEnd(15000)) << "the script kept the run going after Stop";
  EXPECT_TRUE(writtenSummary().stopped);
  EXPECT_TRUE(window().statusBar()->currentMessage().contains("stopped"))
      << window().statusBar()->currentMessage().toStdString();
  // The interrupt ended with the run.
  EXPECT_NO_THROW(Interpreter::run("stop_probe_after = 1"));
}

// Closes the modal box the window is about to show (its warnings are real message boxes).
void dismissNextBox(QString* text) {
  QTimer::singleShot(0, [text] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      *text = box->text();
      box->close();
    }
  });
}

TEST_F(GuiRunTest, WhatARunReadsCannotChangeUnderIt) {
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(waitForEpisodes(1));
  const auto& form = window().form();
  for (QWidget* field : std::initializer_list<QWidget*>{form.imageLine,
                                                        form.grammarLine,
                                                        form.outputLine,
                                                        form.rewardFileLine,
                                                        form.priorsBox,
                                                        form.runButton,
                                                        window().combo("reward"),
                                                        window().combo("search"),
                                                        window().episodesBox(),
                                                        form.heightBox,
                                                        form.learnersBox}) {
    EXPECT_FALSE(field->isEnabled()) << field->objectName().toStdString();
  }
  EXPECT_TRUE(form.stopButton->isEnabled());
  // Opened another way (a drop, a call), another image is refused while the run reads this one.
  // The same size, so that the example label image fits it too.
  const QString other = file("other.png");
  ASSERT_TRUE(QImage(image_).mirrored(true, false).save(other));
  QString refusal;
  dismissNextBox(&refusal);
  window().form().imageLine->setText(other);
  window().slotGetImage();
  EXPECT_TRUE(refusal.contains("A run is in progress")) << refusal.toStdString();
  EXPECT_EQ(kernel_->derivation().name(), image_.toStdString());

  QTest::mouseClick(window().form().stopButton, Qt::LeftButton);
  ASSERT_TRUE(waitForEnd(60000));
  EXPECT_TRUE(form.imageLine->isEnabled());
  EXPECT_TRUE(window().episodesBox()->isEnabled());
  EXPECT_TRUE(form.heightBox->isEnabled());
  EXPECT_TRUE(form.learnersBox->isEnabled());
  ASSERT_EQ(window().rewardKind(), "gmm");
  EXPECT_TRUE(form.priorsBox->isEnabled()) << "a gmm reward has priors";
  EXPECT_EQ(window().episodesBox()->minimum(), 1);
  // The summary is of the image that ran.
  EXPECT_EQ(writtenSummary().image, image_.toStdString());

  // A path typed without Return is opened when Run is pressed.
  window().form().imageLine->setText(other);
  pressRun(3);
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_EQ(kernel_->derivation().name(), other.toStdString());
  EXPECT_EQ(writtenSummary().image, other.toStdString());
}

TEST_F(GuiRunTest, ClosingDuringARunAsksAndEachAnswerDoesWhatItSays) {
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(waitForEpisodes(1));
  const QString summary = prefix() + "_summary.json";
  QFile::remove(summary);

  kernel_->closeAnswer = KernelRLQt::CloseAnswer::kCancel;
  EXPECT_FALSE(window().close());
  ASSERT_EQ(kernel_->questions.size(), 1);
  EXPECT_TRUE(kernel_->questions[0].contains("A run is in progress"));
  EXPECT_TRUE(kernel_->isRunning());

  // Stop and save: the worker stops at once and the run's files are written.
  kernel_->closeAnswer = KernelRLQt::CloseAnswer::kSave;
  QElapsedTimer clock;
  clock.start();
  EXPECT_TRUE(window().close());
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_FALSE(kernel_->isRunning());
  EXPECT_TRUE(QFile::exists(summary));
  EXPECT_TRUE(QFile::exists(prefix() + "_best.png"));
  kernel_.reset();

  // Discard: nothing is written; closing at once, before the worker has begun its loop, must
  // not wait for a million episodes either.
  kernel_ = std::make_unique<test::ScriptedKernel>();
  window().form().outputLine->setText(prefix());
  kernel_->closeAnswer = KernelRLQt::CloseAnswer::kDiscard;
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  QFile::remove(summary);
  clock.restart();
  EXPECT_TRUE(window().close());
  QApplication::processEvents();
  kernel_.reset();
  EXPECT_LT(clock.elapsed(), 30000);
  EXPECT_FALSE(QFile::exists(summary));
}

TEST_F(GuiRunTest, UnsavedStrokesAreOfferedOnCloseAndSavedWithARun) {
  openFacade(120, 90);
  ASSERT_GE(paintExamples(), 2);
  const QString strokes = KernelRLQt::strokesFile(prefix());
  kernel_->closeAnswer = KernelRLQt::CloseAnswer::kCancel;
  EXPECT_FALSE(window().close());
  ASSERT_EQ(kernel_->questions.size(), 1);
  EXPECT_TRUE(kernel_->questions[0].contains(strokes)) << kernel_->questions[0].toStdString();
  EXPECT_FALSE(QFile::exists(strokes));

  pressRun(3);
  ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_TRUE(waitForEnd());
  EXPECT_TRUE(QFile::exists(strokes));
  EXPECT_FALSE(kernel_->hasUnsavedStrokes());
  kernel_->questions.clear();
  EXPECT_TRUE(window().close());  // nothing left to lose: no question
  EXPECT_TRUE(kernel_->questions.isEmpty());
}

}  // namespace
}  // namespace lintra

namespace lintra {
namespace {

class GuiRunBusyTest : public test::ControllerTest {};

TEST_F(GuiRunBusyTest, TheRewardIsBuiltWhileTheWindowKeepsRepaintingAndThePlotFollowsTheRun) {
  // Strokes on a larger façade: learning the colour model takes a while.
  openFacade(900, 675);
  ASSERT_GE(paintExamples(), 2);
  QStringList statuses_while_busy;
  QObject::connect(
      window().statusBar(), &QStatusBar::messageChanged, kernel_.get(), [&](const QString& text) {
        if (kernel_->isBusy()) statuses_while_busy << text;
      });
  int ticks_while_busy = 0;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (!kernel_->isBusy()) return;
    ++ticks_while_busy;
    window().repaint();  // the window draws itself meanwhile
  });
  ticker.start();
  constexpr int kEpisodes = 12;
  window().episodesBox()->setValue(kEpisodes);
  QTest::mouseClick(window().form().runButton, Qt::LeftButton);
  ticker.stop();
  ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_GT(ticks_while_busy, 0);
  // The set-up's steps reached the status bar while it worked.
  EXPECT_TRUE(statuses_while_busy.contains("Build Reward"))
      << statuses_while_busy.join(" | ").toStdString();
  EXPECT_FALSE(kernel_->isBusy());
  ReturnsPlot* plot = window().form().returnsPlot;
  EXPECT_TRUE(plot->isVisible());

  // Live: points arrive while the run goes on, one per episode, as the kernel records them.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !kernel_->isRunning(); }, 120000));
  ASSERT_EQ(plot->numEpisodes(), kEpisodes);
  EXPECT_EQ(plot->learningReturns(), kernel_->learningReturns());
  EXPECT_EQ(plot->greedyReturns(), kernel_->greedyReturns());

  // The next run starts a curve of its own.
  window().episodesBox()->setValue(3);
  QTest::mouseClick(window().form().runButton, Qt::LeftButton);
  ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_LT(plot->numEpisodes(), 3);
  ASSERT_TRUE(QTest::qWaitFor([&] { return !kernel_->isRunning(); }, 120000));
  EXPECT_EQ(plot->numEpisodes(), 3);
  EXPECT_EQ(plot->learningReturns(), kernel_->learningReturns());
}

}  // namespace
}  // namespace lintra
