#include "app/kernel_rl.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app_fixture.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/array.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using KernelRLTest = test::AppFixture;

TEST(KernelRL, ConstraintBoxesCountUpFromTheBottom) {
  const auto [color, box] = KernelRL::constraintFromPixels({Color(1, 2, 3), 10, 20, 19, 29}, 100);
  EXPECT_EQ(color, Color(1, 2, 3));
  EXPECT_EQ(box.x(), 10);
  EXPECT_EQ(box.y(), 70);
  EXPECT_EQ(box.width(), 10);
  EXPECT_EQ(box.height(), 10);
  // The same flip as every other conversion from pixels.
  EXPECT_EQ(box, scopeFromPixelRect(cv::Rect(10, 20, 10, 10), 100));
}

// No shape of a parse lies outside the image: a box reaching past it is kept (the run may still
// go on) but warned of, by its text and the image's size.
TEST_F(KernelRLTest, ConstraintBoxesPastTheImageAreWarnedOf) {
  const struct {
    ConstraintBox box;
    bool warned;
  } cases[] = {
      {{"window", 10, 10, 20, 20}, false},
      {{"window", 0, 0, 160, 120}, false},
      {{"window", 150, 10, 20, 20}, true},
      {{"window", 10, 110, 20, 20}, true},
      {{"window", -5, 10, 20, 20}, true},
      {{"window", 5000, 5000, 10, 10}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(toString(c.box));
    test::LogCapture logged;
    kernel_.addConstraintBoxes({c.box});
    const std::vector<std::string> warnings = logged.texts(LogLevel::kWarning);
    if (!c.warned) {
      EXPECT_TRUE(warnings.empty());
      continue;
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0],
              "constraint " + toString(c.box) +
                  " reaches past the 160x120 image: no shape of a parse can meet it");
  }
}

TEST_F(KernelRLTest, RewardIsReusedUntilPaintedReopenedOrRectified) {
  const RewardRequest hue{image_, "hue", "", path("p"), {}, {}};
  EXPECT_TRUE(kernel_.setReward(hue));
  EXPECT_TRUE(kernel_.views().count("classification"));
  EXPECT_TRUE(kernel_.views().count("probas_window"));
  EXPECT_FALSE(kernel_.setReward(hue));

  kernel_.markImageEdited();
  EXPECT_TRUE(kernel_.setReward(hue));
  EXPECT_FALSE(kernel_.setReward(hue));

  // The rectified picture is another image: its pixels need their own scores.
  kernel_.rectify({{{0, 0}, {159, 0}, {159, 119}, {0, 119}}}, path("r"));
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path("r_rectification.png"))));
  EXPECT_EQ(kernel_.derivation().name(), path("r_rectification.png"));
  EXPECT_TRUE(kernel_.views().count("rectification"));
  EXPECT_TRUE(kernel_.setReward(hue));

  kernel_.openImage(image_);
  EXPECT_EQ(kernel_.views().size(), 1u);  // only "original"
  EXPECT_TRUE(kernel_.setReward(hue));
}

TEST_F(KernelRLTest, FailedRewardLeavesTheHeldOneInPlace) {
  ASSERT_TRUE(kernel_.setReward(gmmRequest()));
  RewardRequest bad = gmmRequest();
  bad.modelFile = path("none.txt");
  try {
    kernel_.setReward(bad);
    FAIL() << "no error for a missing model";
  } catch (const SetupError& e) {
    EXPECT_EQ(std::string(e.what()), "GMM file " + path("none.txt") + " does not exist");
  }
  bad.modelFile = path("model.bmp");
  QFile bmp(QString::fromStdString(bad.modelFile));
  ASSERT_TRUE(bmp.open(QIODevice::WriteOnly));
  bmp.close();
  EXPECT_THROW(kernel_.setReward(bad), SetupError);
  EXPECT_TRUE(kernel_.rewardReady());
  EXPECT_FALSE(kernel_.setReward(gmmRequest()));  // still re-used
}

TEST_F(KernelRLTest, PaintedExamplesAddConstraintsAndSaveTheModel) {
  RewardRequest painted = gmmRequest();
  painted.modelFile.clear();
  painted.painted = loadArray<unsigned char>(examples_);
  painted.rectangles = {{Color(0, 0, 128), 10, 20, 19, 29}, {Color(0, 0, 128), 10, 20, 19, 29}};
  ASSERT_TRUE(kernel_.setReward(painted));
  EXPECT_EQ(kernel_.hardConstraints().size(), 2u);
  EXPECT_TRUE(QFile::exists(QString::fromStdString(path("p_gmm.txt"))));
  // The saved model reads back as a reward model.
  RewardRequest from_model = gmmRequest();
  from_model.modelFile = path("p_gmm.txt");
  EXPECT_TRUE(kernel_.setReward(from_model));
}

TEST_F(KernelRLTest, AgentNeedsAnImageAndKnownNames) {
  ExperimentSettings settings;
  settings.agentType = "Wizard";
  std::string error;
  EXPECT_FALSE(settings.isValid(&error));
  EXPECT_NE(error.find("Wizard"), std::string::npos);
  EXPECT_THROW(kernel_.buildAgent(settings, path("p"), 10), SetupError);

  kernel_.buildAgent({}, path("p"), 10);
  EXPECT_NE(kernel_.agent(), nullptr);
  EXPECT_TRUE(kernel_.views().count("priorX") && kernel_.views().count("priorY"));

  QFile::remove(QString::fromStdString(image_));
  try {
    kernel_.buildAgent({}, path("p"), 10);
    FAIL() << "no error for a removed image";
  } catch (const SetupError& e) {
    EXPECT_EQ(std::string(e.what()), "Invalid Image: " + image_);
  }
}

}  // namespace
}  // namespace lintra
