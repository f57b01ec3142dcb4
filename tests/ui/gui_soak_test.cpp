// Run and Stop pressed over and over in the window, as an impatient user does: every run ends,
// its files are written and the window is ready for the next one.
#include <gtest/gtest.h>

#include <QFile>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTest>

#include "controller_fixture.h"

namespace lintra {
namespace {

using test::ControllerTest;

TEST_F(ControllerTest, FiftyRunStopCyclesThroughTheWindow) {
  openFacade(120, 90);
  window().form().rewardFileLine->setText(examples_);
  window().episodesBox()->setValue(1000000);
  for (int cycle = 0; cycle < 50; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    QTest::mouseClick(window().form().runButton, Qt::LeftButton);
    ASSERT_TRUE(kernel_->isRunning()) << kernel_->warnings.join("\n").toStdString();
    // Stop at once on even cycles (often before the worker's loop begins), after an episode on
    // odd ones.
    if (cycle % 2 == 1) {
      ASSERT_TRUE(QTest::qWaitFor(
          [&] { return window().form().progressBar->value() >= 1 || !kernel_->isRunning(); },
          60000));
    }
    QTest::mouseClick(window().form().stopButton, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !kernel_->isRunning(); }, 60000));
    ASSERT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
    // The bar keeps the count that ran.
    ASSERT_EQ(window().form().progressBar->value(), kernel_->parseRun()->summary().episodesRun);
  }
  EXPECT_TRUE(QFile::exists(prefix() + "_tree.dot"));
  EXPECT_TRUE(QFile::exists(prefix() + "_original.png"));
}

}  // namespace
}  // namespace lintra
