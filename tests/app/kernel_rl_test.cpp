#include "app/kernel_rl.h"

#include <gtest/gtest.h>

#include <QFile>
#include <opencv2/imgcodecs.hpp>

#include "app_fixture.h"
#include "grammar/pixel_coordinates.h"
#include "numeric/array.h"
#include "reward/gmm_classifier.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using KernelRLTest = test::AppFixture;

// A box drawn on the 160 x 120 image lands, in grammar coordinates of the image parsed, on the
// same part of the picture whatever height it is parsed at.
TEST_F(KernelRLTest, ConstraintBoxesCountUpFromTheBottomOfTheImageParsed) {
  struct Case {
    int height;  // parsed at; 0: as it is
    double scale;
  };
  // The rectangle covers columns 10..19 and rows 20..29 of the image.
  const PixelRectangle drawn{Color(1, 2, 3), 10, 20, 19, 29};
  for (const Case& c : {Case{0, 1.0}, Case{60, 0.5}, Case{240, 2.0}, Case{90, 0.75}}) {
    SCOPED_TRACE("height " + std::to_string(c.height));
    kernel_.scaleImage(c.height, path("s"), Resample::kPicture);
    const int parsed_height = kernel_.derivation().image().rows;
    ASSERT_EQ(parsed_height, c.height == 0 ? 120 : c.height);
    const auto [color, box] = kernel_.constraintFromPixels(drawn);
    EXPECT_EQ(color, Color(1, 2, 3));
    EXPECT_DOUBLE_EQ(box.x(), 10 * c.scale);
    EXPECT_DOUBLE_EQ(box.width(), 10 * c.scale);
    EXPECT_DOUBLE_EQ(box.height(), 10 * c.scale);
    // Its bottom edge, row 30, is 90 rows above the image's bottom edge.
    EXPECT_DOUBLE_EQ(box.y(), 90 * c.scale);
    // The same flip as every other conversion from pixels.
    EXPECT_EQ(box,
              scopeFromPixelRect(cv::Rect2d(10 * c.scale, 20 * c.scale, box.width(), box.height()),
                                 parsed_height));
  }
}

// Parsing the image resized needs a reward of the resized image, and its views at the image's
// size; asking for the same height again keeps both.
TEST_F(KernelRLTest, ANewHeightNeedsANewRewardWhoseViewsStayAtTheImageSize) {
  const RewardRequest request = gmmRequest();
  EXPECT_TRUE(kernel_.setReward(request));
  EXPECT_FALSE(kernel_.setReward(request));
  kernel_.scaleImage(60, path("p"), Resample::kPicture);
  EXPECT_EQ(kernel_.derivation().name(), path("p_scaled.png"));
  EXPECT_EQ(cv::imread(path("p_scaled.png")).size(), cv::Size(80, 60));
  EXPECT_EQ(kernel_.sourceImage(), image_);
  EXPECT_EQ(kernel_.parsedHeight(), 60);
  EXPECT_TRUE(kernel_.setReward(request));
  EXPECT_EQ(kernel_.environment().reward()->height(), 60);
  for (const char* view : {"classification", "probas_wall", "example"}) {
    ASSERT_TRUE(kernel_.views().count(view)) << view;
    EXPECT_EQ(kernel_.views().at(view).size(), QSize(160, 120)) << view;
  }
  kernel_.scaleImage(60, path("p"), Resample::kPicture);
  EXPECT_FALSE(kernel_.setReward(request));
  // Back to the image as it is.
  kernel_.scaleImage(0, path("p"), Resample::kPicture);
  EXPECT_EQ(kernel_.derivation().name(), image_);
  EXPECT_EQ(kernel_.parsedHeight(), 0);
  EXPECT_TRUE(kernel_.sourcePicture().empty());
  EXPECT_TRUE(kernel_.setReward(request));
  EXPECT_EQ(kernel_.environment().reward()->height(), 120);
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

TEST_F(KernelRLTest, PriorsAreOfTheRewardsSettingsAndNeedClassFrequencies) {
  RewardRequest painted = gmmRequest();
  painted.painted = loadArray<unsigned char>(examples_);
  painted.priors = ClassPriors::kLearnt;
  EXPECT_THROW(kernel_.setReward(painted), SetupError) << "strokes are no frequencies";
  painted.priors = ClassPriors::kEqual;
  ASSERT_TRUE(kernel_.setReward(painted));
  RewardRequest request = gmmRequest();
  request.modelFile = path("p_gmm.txt");
  request.priors = ClassPriors::kLearnt;
  try {
    kernel_.setReward(request);
    FAIL() << "learnt priors from a model of painted examples";
  } catch (const SetupError& e) {
    EXPECT_NE(std::string(e.what()).find("stores no class frequencies"), std::string::npos)
        << e.what();
  }
  // The same model with frequencies: a change of priors is a new reward.
  const std::map<std::string, int> labels = labelsOf(kernel_.grammar().classMap());
  GMMClassifier gmm(2, 3);
  gmm.loadWithNames(request.modelFile, labels);
  gmm.setClassFrequencies(std::vector<double>(labels.size(), 10.0));
  request.modelFile = path("frequencies.txt");
  gmm.saveWithNames(request.modelFile, namesOf(kernel_.grammar().classMap()));
  request.priors = ClassPriors::kEqual;
  EXPECT_TRUE(kernel_.setReward(request));
  request.priors = ClassPriors::kLearnt;
  EXPECT_TRUE(kernel_.setReward(request));
  EXPECT_FALSE(kernel_.setReward(request));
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
