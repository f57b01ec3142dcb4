// Hue, custom and depth rewards, and the rejection of malformed model files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>

#include "reward/custom_reward.h"
#include "reward/depth_reward.h"
#include "reward/gmm_classifier.h"
#include "reward/hue_reward.h"
#include "reward/randomized_forest.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"
#include "reward_fixtures.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::facadeClasses;
using test::scratchDir;
using test::writeImage;
using test::writeText;

TEST(HueReward, CircularDistanceGoesTheShortWayRound) {
  EXPECT_DOUBLE_EQ(HueReward::circularDistance(350, 10), 20);
  EXPECT_DOUBLE_EQ(HueReward::circularDistance(10, 350), 20);
  EXPECT_DOUBLE_EQ(HueReward::circularDistance(30, 200), 170);
}

TEST(HueReward, LargerHueClusterIsWallAndPosteriorsSumToOne) {
  const auto dir = scratchDir("hue");
  // Two thirds orange-ish (hue ~ 30), one third blue-ish (hue ~ 220), some spread.
  cv::Mat image(30, 30, CV_8UC3);
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 30; ++x) {
      const int jitter = (x * 7 + y * 3) % 9;
      image.at<cv::Vec3b>(y, x) =
          x < 20 ? cv::Vec3b(20, 110 + jitter, 230) : cv::Vec3b(230, 90 + jitter, 30);
    }
  }
  HueReward reward(writeImage(dir, "img.png", image), facadeClasses(), "");
  EXPECT_NEAR(reward.wallHue(), 28, 4);
  EXPECT_NEAR(reward.windowHue(), 216, 6);
  EXPECT_EQ(reward.wallMass(), 600);
  EXPECT_EQ(reward.windowMass(), 300);
  for (int i = 0; i < 360; ++i) {
    EXPECT_NEAR(reward.wallPosterior()[i] + reward.windowPosterior()[i], 1.0, 1e-12) << i;
  }
  EXPECT_GT(reward.scores().at("wall")(5, 5), 0.99);
  EXPECT_GT(reward.scores().at("window")(25, 5), 0.99);
  EXPECT_EQ(reward.scores().at("door")(5, 5), 0.0);
}

TEST(HueReward, OneHueOnlyAndMissingClasses) {
  const auto dir = scratchDir("hue1");
  const std::string grey = writeImage(dir, "grey.png", cv::Mat(5, 5, CV_8UC3, cv::Scalar::all(80)));
  HueReward reward(grey, facadeClasses(), "");
  EXPECT_EQ(reward.wallMass() + reward.windowMass(), 25);
  EXPECT_NEAR(reward.scores().at("wall")(2, 2) + reward.scores().at("window")(2, 2), 1.0, 1e-12);
  try {
    HueReward(grey, ClassMap{{Color(1, 1, 1), "wall"}, {Color(2, 2, 2), "glass"}}, "");
    ADD_FAILURE();
  } catch (const RewardError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("\"window\""));
  }
}

TEST(CustomReward, ScoreFilesBecomeTheScoreMaps) {
  const auto dir = scratchDir("custom");
  const std::string image = writeImage(dir, "img.png", cv::Mat(2, 3, CV_8UC3, cv::Scalar::all(0)));
  const ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  // 3 columns (lines) of 2 rows (values).
  writeText(dir, "m_wall.txt", "1 1 \n1 1 \n1 1 \n");
  writeText(dir, "m_window.txt", "0 0.5 \n2 0 \n0 0 \n");
  const auto reward = makeReward("custom", {image, (dir / "m").string(), ""}, classes);
  EXPECT_EQ(reward->name(), "custom");
  const auto shape = [](const char* n, double x, double y, double w, double h) {
    return AtomicShape2D(BasicShape2D(0, false, n), Scope2D(x, y, w, h));
  };
  EXPECT_EQ(reward->reward(shape("wall", 0, 0, 3, 2)), 6.0);
  EXPECT_EQ(reward->reward(shape("wall", 1, 0, 2, 1)), 2.0);
  // Column 0 row 1 (bottom row, grammar y 0) is 0.5; column 1 row 0 (top) is 2.
  EXPECT_EQ(reward->reward(shape("window", 0, 0, 1, 1)), 0.5);
  EXPECT_EQ(reward->reward(shape("window", 1, 1, 1, 1)), 2.0);
}

TEST(DepthReward, StatisticsAndHistogramFilesUnderThePrefix) {
  const auto dir = scratchDir("depth");
  // Run from a folder of its own, to see that nothing lands in the working directory.
  const auto work = dir / "work";
  std::filesystem::create_directories(work);
  const auto cwd = std::filesystem::current_path();
  std::filesystem::current_path(work);
  // 4 columns of 3 rows; zeros are missing depths.
  const std::string file = writeText(dir, "d.txt", "0 2 4 \n2 2 0 \n6 0 2 \n2 2 2 \n");
  const std::string prefix = (dir / "run").string();
  const auto reward = makeReward("depth", {"", file, prefix}, facadeClasses());
  auto& depth = dynamic_cast<DepthReward&>(*reward);
  EXPECT_EQ(reward->name(), "depth");
  // Row 0 holds 0, 2, 6, 2 in columns 0 … 3: three non-zero depths up to column 3.
  EXPECT_EQ(depth.validCount()(3, 0), 3.0);
  EXPECT_NEAR(depth.meanDepth()(3, 0), 10.0 / 3.0, 1e-12);
  // Rows 0 … 2, columns 0 … 1: depths 2, 4, 2, 2 (zeros skipped).
  EXPECT_EQ(depth.validCount()(1, 2), 4.0);
  EXPECT_NEAR(depth.meanDepth()(1, 2), 2.5, 1e-12);
  EXPECT_EQ(depth.minimumDepth(), 0.0);
  EXPECT_NEAR(depth.modeLevel(), 2.0, 0.06);
  std::ifstream hd(prefix + "_hd.txt");
  const Array<double> histogram = readText(hd, "run_hd.txt");
  EXPECT_EQ(histogram.size(), 100);
  EXPECT_EQ(histogram.sum(), 12.0);
  EXPECT_TRUE(std::filesystem::exists(prefix + "_d2hd.txt"));
  EXPECT_TRUE(std::filesystem::exists(prefix + "_ds.txt"));
  EXPECT_EQ(reward->reward(AtomicShape2D(BasicShape2D(0, false, "wall"), Scope2D(0, 0, 4, 3))),
            0.0);
  // Constant large depths: 1e-12 vanishes in rounding, yet everything lands in bin 0.
  writeText(dir, "c.txt", "1000 1000 \n1000 1000 \n");
  makeReward("depth", {"", (dir / "c.txt").string(), prefix}, facadeClasses());
  std::ifstream hd2(prefix + "_hd.txt");
  EXPECT_EQ(readText(hd2, "run_hd.txt")(0, 0), 4.0);
  // Without a prefix there is nowhere to write them.
  makeReward("depth", {"", file, ""}, facadeClasses());
  EXPECT_TRUE(std::filesystem::is_empty(work));
  std::filesystem::current_path(cwd);
}

// Every malformed model, forest and score file is rejected with a message naming the file and
// the fault.
struct BadFile {
  std::string case_name;
  std::string kind;  // "gmm", "rf" or "custom"
  std::string text;
  std::string message;
};

// The file text is multi-line: the case name stands for it.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.case_name; }

class BadModelFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadModelFile, IsRejectedWithAClearMessage) {
  const BadFile& c = GetParam();
  const auto dir = scratchDir("bad");
  const std::string image = writeImage(dir, "img.png", cv::Mat(2, 2, CV_8UC3, cv::Scalar::all(9)));
  const ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  std::string model;
  if (c.kind == "custom") {
    writeText(dir, "s_wall.txt", "1 1 \n1 1 \n");
    writeText(dir, "s_window.txt", c.text);
    model = (dir / "s").string();
  } else {
    model = writeText(dir, c.kind == "gmm" ? "model.txt" : "forest.rf", c.text);
  }
  const test::LogCapture quiet;
  try {
    makeReward(c.kind, {image, model, ""}, classes);
    ADD_FAILURE() << "accepted";
  } catch (const RewardError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr(c.kind == "custom" ? "s_window.txt" : model));
    EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
  }
}

const char kComponent[] = "1\n3\n1 2 3 \n1 0 0 0 1 0 0 0 1 \n";
const std::string kForestHead =
    "depth, nb of trees, size of the patches and nb of classes:\n1 1 12 0 255 2\n\n"
    "Occurence of each label during training\n1 1 \n\n";
const std::string kTreeHead = "Tree : depth 1, 2 labels, patch size 12 0 255\n";

INSTANTIATE_TEST_SUITE_P(
    Reward,
    BadModelFile,
    testing::Values(
        BadFile{"GmmEmpty", "gmm", "", "unexpected end of file"},
        BadFile{"GmmNotANumber", "gmm", "1 3\nwall\nx\n", "'x' is not a number"},
        BadFile{
            "GmmTruncated", "gmm", std::string("1 3\nwall\n2\n") + kComponent, "unexpected end"},
        BadFile{"GmmUnknownClass",
                "gmm",
                std::string("1 3\nroof\n1\n") + kComponent,
                "'roof' is not a class"},
        BadFile{
            "GmmRepeatedClass", "gmm", std::string("2 3\nwall\n0\n\nwall\n0\n"), "appears twice"},
        BadFile{"GmmWrongDimension", "gmm", "1 3\nwall\n1\n1\n2\n1 2\n", "dimension"},
        BadFile{"GmmTrailingText",
                "gmm",
                std::string("1 3\nwall\n1\n") + kComponent + "7\n",
                "unexpected text"},
        BadFile{"GmmNoComponentAtAll",
                "gmm",
                "2 3\nwall\n0\n\nwindow\n0\n",
                "no mixture has a component"},
        BadFile{"GmmSingularCovariance",
                "gmm",
                "1 3\nwall\n1\n1\n3\n1 2 3 \n1 0 0 1 0 0 0 0 1 \n",
                "component 1 of mixture 1 ('wall') has a singular"},
        BadFile{"GmmHugeCovariance",
                "gmm",
                "1 3\nwall\n1\n1\n3\n1 2 3 \n1e300 0 0 0 1e300 0 0 0 1e300 \n",
                "has a singular covariance (determinant inf)"},
        BadFile{"GmmZeroWeights",
                "gmm",
                "1 3\nwall\n1\n0\n3\n1 2 3 \n1 0 0 0 1 0 0 0 1 \n",
                "weights of mixture 1 ('wall') are all 0"},
        BadFile{"GmmNanWeight",
                "gmm",
                "1 3\nwall\n1\nnan\n3\n1 2 3 \n1 0 0 0 1 0 0 0 1 \n",
                "'nan' is not a number in a component weight"},
        BadFile{"ForestEmpty", "rf", "", "unexpected end of file"},
        BadFile{"ForestFewerTrees", "rf", kForestHead, "tree 1 of 1"},
        BadFile{
            "ForestBadHeader", "rf", kForestHead + "Tree depth one\n", "expected 'Tree : depth"},
        BadFile{"ForestShortLeaf",
                "rf",
                kForestHead + kTreeHead + "1 Nodes :\n0 L 3 \nEdges :\n",
                "expected 2 values"},
        BadFile{"ForestIndexBeyondPatch",
                "rf",
                kForestHead + kTreeHead + "1 Nodes :\n0 S 12 0 255 12 1 5 0 \nEdges :\n",
                "first index"},
        BadFile{"ForestUnknownNode",
                "rf",
                kForestHead + kTreeHead +
                    "3 Nodes :\n0 S 12 0 255 1 2 5 0 \n1 L 1 0 \n2 L 0 1 \nEdges :\n0 1 1\n0 7 0\n",
                "edge child"},
        BadFile{"ForestTwoLeftChildren",
                "rf",
                kForestHead + kTreeHead +
                    "3 Nodes :\n0 S 12 0 255 1 2 5 0 \n1 L 1 0 \n2 L 0 1 \nEdges :\n0 1 1\n0 2 1\n",
                "two children on one side"},
        BadFile{"ForestEdgeFromLeaf",
                "rf",
                kForestHead + kTreeHead +
                    "3 Nodes :\n0 S 12 0 255 1 2 5 0 \n1 L 1 0 \n2 L 0 1 \nEdges :\n0 1 1\n1 2 0\n",
                "edge from leaf"},
        BadFile{"CustomRagged", "custom", "1 1 \n1 \n", "s_window.txt"},
        BadFile{"CustomNotANumber", "custom", "1 a \n1 1 \n", "s_window.txt"},
        BadFile{"CustomNan", "custom", "1 1 \n1 nan \n", "value 2 of line 2 is nan"},
        BadFile{"CustomMinusInfinity", "custom", "-inf 1 \n1 1 \n", "value 1 of line 1 is -inf"},
        BadFile{"CustomWrongSize", "custom", "1 1 1 \n1 1 1 \n", "the image needs 2 lines"}),
    [](const testing::TestParamInfo<BadFile>& info) { return info.param.case_name; });

}  // namespace
}  // namespace lintra
