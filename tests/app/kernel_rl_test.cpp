#include "app/kernel_rl.h"

#include <gtest/gtest.h>

#include <QFile>

#include "app_fixture.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/array.h"

namespace lintra {
namespace {

using KernelRLTest = test::AppFixture;

// A box drawn on the 160 x 120 image lands, in grammar coordinates of the image parsed, on the
// same part of the picture whatever height it is parsed at.
TEST_F(KernelRLTest, ConstraintBoxesCountUpFromTheBottomOfTheImageParsed) {
  struct Case {
    int height;  // parsed at; 0: as it is
    double x, y, side;
  };
  // The rectangle covers columns 10..19 and rows 20..29 of the image: 10 pixels wide, its bottom
  // edge 90 pixels above the image's.
  for (const Case& c : {Case{0, 10, 90, 10}, Case{60, 5, 45, 5}, Case{240, 20, 180, 20}}) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    kernel_.scaleImage(c.height, path("s"), Resample::kPicture);
    const auto [color, box] = kernel_.constraintFromPixels({Color(1, 2, 3), 10, 20, 19, 29});
    EXPECT_EQ(color, Color(1, 2, 3));
    EXPECT_DOUBLE_EQ(box.x(), c.x);
    EXPECT_DOUBLE_EQ(box.y(), c.y);
    EXPECT_DOUBLE_EQ(box.width(), c.side);
    EXPECT_DOUBLE_EQ(box.height(), c.side);
    // The same flip as every other conversion from pixels.
    const int h = kernel_.derivation().image().rows;
    const int k = c.height == 0 ? 1 : c.height / 120;  // whole enlargements only
    if (c.height >= 120) EXPECT_EQ(box, scopeFromPixelRect(cv::Rect(10 * k, 20 * k, 10 * k, 10 * k), h));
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
