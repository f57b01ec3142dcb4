// Runs started from the window, as a user starts them: the learning thread, the best
// segmentation on screen, the end-of-run files, Stop and closing during a run.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTest>

#include "controller_fixture.h"
#include "script/interpreter.h"
#include "support/log_capture.h"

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
  EXPECT_EQ(progress()->value(), 0);
  EXPECT_TRUE(window().statusBar()->currentMessage().isEmpty());
  bool numeric = false;
  window().form().bestLabel->text().toDouble(&numeric);
  EXPECT_TRUE(numeric) << window().form().bestLabel->text().toStdString();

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
  EXPECT_EQ(progress()->value(), 0);
}

TEST_F(GuiRunTest, AnImageOpenedDuringARunIsTheOneTheNextRunParses) {
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(waitForEpisodes(1));
  const QString other = file("other.png");
  ASSERT_TRUE(QImage(image_).scaled(100, 80).save(other));
  window().form().imageLine->setText(other);
  window().slotGetImage();
  QTest::mouseClick(window().form().stopButton, Qt::LeftButton);
  ASSERT_TRUE(waitForEnd(60000));
  EXPECT_EQ(kernel_->derivation().name(), other.toStdString());
  EXPECT_EQ(kernel_->derivation().root().sizeOfSubtree(), 1);  // the bare image shape
  EXPECT_EQ(window().imageFile(), other);
}

TEST_F(GuiRunTest, ClosingDuringARunStopsTheWorkerBeforeTearingDown) {
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  ASSERT_TRUE(waitForEpisodes(1));
  window().close();
  QElapsedTimer clock;
  clock.start();
  kernel_.reset();
  EXPECT_LT(clock.elapsed(), 30000);

  // Closing at once, before the worker has begun its loop, must not wait for a million episodes
  // either: the stop request made that early holds.
  kernel_ = std::make_unique<test::ScriptedKernel>();
  window().form().outputLine->setText(prefix());
  ASSERT_NO_FATAL_FAILURE(startLongRun());
  clock.restart();
  kernel_.reset();
  EXPECT_LT(clock.elapsed(), 30000);
}

}  // namespace
}  // namespace lintra
