#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>
#include <ostream>
#include <sstream>
#include <vector>

#include "numeric/random.h"
#include "reward/randomized_forest.h"
#include "reward/reward_error.h"
#include "reward/rf_reward.h"
#include "reward_fixtures.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::scratchDir;
using test::writeImage;

Array<double> vec(std::initializer_list<double> v) {
  Array<double> a(static_cast<int>(v.size()));
  int i = 0;
  for (double x : v) a[i++] = x;
  return a;
}

struct PatchSide {
  unsigned int side;
  int channels;
  int size;  // components, or 0 when the side is refused
};

void PrintTo(const PatchSide& c, std::ostream* os) {
  *os << "side " << c.side << ", " << c.channels << " channels";
}

class PatchSizes : public ::testing::TestWithParam<PatchSide> {};

// A patch counts side x side x channels components; a side whose count would not fit an int
// (it overflowed to a negative or a small size before) is refused, as is a side of 0.
TEST_P(PatchSizes, CountComponentsOrRefuseTheSide) {
  const PatchSide& c = GetParam();
  const cv::Mat image(4, 5, CV_8UC(c.channels), cv::Scalar::all(7));
  if (c.size == 0) {
    EXPECT_THROW(Patch(1, 1, c.side, image), std::invalid_argument);
    return;
  }
  const Patch patch(1, 1, c.side, image);
  EXPECT_EQ(patch.size(), c.size);
  EXPECT_EQ(patch.value(c.size - 1), 7.0);  // the last component reads inside the image
}

INSTANTIATE_TEST_SUITE_P(Cases,
                         PatchSizes,
                         ::testing::Values(PatchSide{1, 3, 3},
                                           PatchSide{15, 3, 675},
                                           PatchSide{15, 1, 225},
                                           PatchSide{26754, 3, 2147329548},
                                           PatchSide{26755, 3, 0},
                                           PatchSide{1u << 16, 1, 0},
                                           PatchSide{1u << 24, 3, 0},
                                           PatchSide{0, 3, 0}));

TEST(RandomizedForest, DepthOneTreeHasOneTestAndGrowsLeavesOnDemand) {
  RandomizedForest forest(2, 0, 1, 1, 4, 0, 255);
  const RandomizedTree& root = forest.tree(0);
  EXPECT_NE(root.test().i1, root.test().i2);
  EXPECT_EQ(root.countNodes(), 1);
  const Array<double> a = vec({0, 0, 0, 0});
  // Uniform while the branch is absent.
  EXPECT_THAT(forest.classify(a).bins(), testing::ElementsAre(0.5, 0.5));
  forest.addSample(a, 1);
  EXPECT_EQ(root.countNodes(), 2);
  ASSERT_NE(root.findLeaf(a), nullptr);
  EXPECT_TRUE(root.findLeaf(a)->isLeaf());
  EXPECT_THAT(forest.classify(a).bins(), testing::ElementsAre(0.0, 1.0));
  EXPECT_EQ(forest.classHistogram()[1], 2.0) << "bins start at 1";
}

TEST(RandomizedForest, PriorDividesLeafCountsByTheClassHistogram) {
  RandomizedForest forest(2, 1, 1, 1, 4, 0, 255);
  const Array<double> a = vec({1, 2, 3, 4});
  // Class histogram (1, 1) + samples (2, 0) = (3, 1); the leaf holds (2, 0) + (1, 1) below.
  forest.addSample(a, 0);
  forest.addSample(a, 0);
  // Leaf (3, 1) through one more label-0 sample and one label-1 sample: histogram (4, 2).
  RandomizedForest f2(2, 1, 1, 1, 4, 0, 255);
  f2.addSample(a, 0);
  f2.addSample(a, 0);
  f2.addSample(a, 0);
  f2.addSample(a, 1);
  // Class histogram is (1 + 3, 1 + 1) = (4, 2), normalised (2/3, 1/3); leaf (3, 1) / prior =
  // (4.5, 3), normalised (0.6, 0.4).
  const Histogram h = f2.classify(a);
  EXPECT_NEAR(h[0], 0.6, 1e-12);
  EXPECT_NEAR(h[1], 0.4, 1e-12);
}

TEST(RandomizedForest, FileRoundTripKeepsEveryTree) {
  RandomizedForest forest(3, 0, 4, 5, 12, 0, 255);
  for (int i = 0; i < 300; ++i) {
    Array<double> x(12);
    for (int d = 0; d < 12; ++d) x[d] = randomInt(256);
    forest.addSample(x, i % 3);
  }
  const std::string file = (scratchDir("forest") / "forest").string();
  forest.save(file);
  RandomizedForest back(2, 0, 10, 10, 15, 0, 255);
  back.load(file + ".rf");
  EXPECT_EQ(back.numTrees(), 5u);
  EXPECT_EQ(back.depth(), 4u);
  EXPECT_EQ(back.patchSize(), 12u);
  EXPECT_EQ(back.numClasses(), 3u);
  std::ostringstream a;
  std::ostringstream b;
  a << forest;
  b << back;
  EXPECT_EQ(a.str(), b.str());
  for (int i = 0; i < 100; ++i) {
    Array<double> x(12);
    for (int d = 0; d < 12; ++d) x[d] = randomInt(256);
    const Histogram ha = forest.classify(x);
    const Histogram hb = back.classify(x);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(ha[c], hb[c], 1e-9);
  }
}

// Appends the threshold of every inner node of `tree`.
void collectThresholds(const RandomizedTree& tree, std::vector<double>& thresholds) {
  if (tree.isLeaf()) return;
  thresholds.push_back(tree.test().threshold);
  if (tree.left() != nullptr) collectThresholds(*tree.left(), thresholds);
  if (tree.right() != nullptr) collectThresholds(*tree.right(), thresholds);
}

struct FeatureRange {
  double lower, upper;
};

void PrintTo(const FeatureRange& r, std::ostream* os) { *os << r.lower << ".." << r.upper; }

class ForestThresholds : public testing::TestWithParam<FeatureRange> {};

TEST_P(ForestThresholds, LieInsideTheRangeOfTheFeatureTheyTest) {
  const auto [lower, upper] = GetParam();
  RandomizedForest forest(3, 0, 6, 8, 12, lower, upper);
  for (int i = 0; i < 400; ++i) {
    Array<double> x(12);
    for (int d = 0; d < 12; ++d) x[d] = randomUniform(lower, upper);
    forest.addSample(x, i % 3);
  }
  std::vector<double> thresholds;
  for (unsigned int t = 0; t < forest.numTrees(); ++t)
    collectThresholds(forest.tree(t), thresholds);
  ASSERT_GT(thresholds.size(), 100u);
  int below_middle = 0;
  for (const double threshold : thresholds) {
    ASSERT_GE(threshold, lower);
    ASSERT_LT(threshold, upper);
    below_middle += threshold < (lower + upper) / 2;
  }
  // Drawn over the whole range, not bunched at one end of it.
  const int n = static_cast<int>(thresholds.size());
  EXPECT_GT(below_middle, n / 4);
  EXPECT_LT(below_middle, 3 * n / 4);
}

INSTANTIATE_TEST_SUITE_P(Ranges,
                         ForestThresholds,
                         testing::Values(FeatureRange{0, 255},
                                         FeatureRange{-1, 1},
                                         FeatureRange{100, 140}));

TEST(Patch, ReadsBgrComponentsAroundTheCentreAndClampsAtTheBorder) {
  cv::Mat image(4, 5, CV_8UC3);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(x, y, 100 + x + 10 * y);
  const Patch p(2, 1, 3, image);
  EXPECT_EQ(p.size(), 27);
  EXPECT_EQ(p.value(0), 1.0);                // x = 1, y = 0, blue
  EXPECT_EQ(p.value(4), 2.0);                // xo = 1, yo = 1: centre, blue = x
  EXPECT_EQ(p.value(9 + 4), 1.0);            // green = y of the centre
  EXPECT_EQ(p.value(18 + 8), 100 + 3 + 20);  // red of (3, 2)
  const Patch corner(0, 0, 3, image);
  EXPECT_EQ(corner.value(0), 0.0) << "(-1, -1) reads (0, 0)";
}

// Every pixel is scored as the forest classifies its patch, the border's completed by the nearest
// image pixels (a frame left unscored read as the first class in the classification picture).
TEST(RFReward, ScoresEveryPixelByItsPatchBorderIncluded) {
  const auto dir = scratchDir("rfreward");
  cv::Mat image(20, 20, CV_8UC3);
  cv::randu(image, 0, 255);
  const std::string image_file = writeImage(dir, "img.png", image);
  const ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  RandomizedForest forest(2, 0, 8, 10, 675, 0, 255);
  for (int y = 7; y < 13; ++y) {
    for (int x = 7; x < 13; ++x)
      forest.addSample(Patch(x, y, 15, image), x < 10 ? 1 : 0);  // wall is label 1
  }
  const std::string file = (dir / "f.rf").string();
  forest.saveAs(file);
  test::LogCapture logged;
  RFReward reward(image_file, classes, file);
  EXPECT_EQ(logged.lines(), (std::vector<test::LogLine>{{LogLevel::kInfo, "Load forest...OK"}}));
  EXPECT_EQ(reward.patchSide(), 15);
  const Array<double>& wall = reward.scores().at("wall");
  const Array<double>& window = reward.scores().at("window");
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      const Histogram expected = reward.forest().classify(Patch(x, y, 15, image));
      EXPECT_EQ(wall(x, y), expected[1]) << x << "," << y;
      EXPECT_EQ(window(x, y), expected[0]) << x << "," << y;
    }
  }
  // Trained on these very patches, the forest must mostly recall their labels.
  int right = 0;
  for (int y = 7; y < 13; ++y)
    for (int x = 7; x < 13; ++x) right += (x < 10 ? wall(x, y) > 0.5 : window(x, y) > 0.5);
  EXPECT_GE(right, 33);
  EXPECT_EQ(reward.clone()->scores().at("wall")(8, 8), wall(8, 8));
  // A forest for three classes does not fit a two-class grammar.
  RandomizedForest three(3, 0, 2, 1, 675, 0, 255);
  three.saveAs(file);
  EXPECT_THROW(RFReward(image_file, classes, file), RewardError);
}

// Left half one colour, right half another: the frame, whose patches reach past the border, is
// classified as its half, not as the first class.
TEST(RFReward, BorderIsClassifiedAsItsSideOfTheImage) {
  const auto dir = scratchDir("rfborder");
  cv::Mat image(30, 40, CV_8UC3);
  cv::randu(image, 0, 10);
  image(cv::Rect(0, 0, 20, 30)) += cv::Scalar(0, 0, 200);
  image(cv::Rect(20, 0, 20, 30)) += cv::Scalar(200, 0, 0);
  const std::string image_file = writeImage(dir, "img.png", image);
  const ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  RandomizedForest forest(2, 0, 8, 10, 675, 0, 255);
  for (int y = 7; y < 23; ++y) {
    for (int x = 7; x < 33; ++x) forest.addSample(Patch(x, y, 15, image), x < 20 ? 1 : 0);
  }
  const std::string file = (dir / "f.rf").string();
  forest.saveAs(file);
  const test::LogCapture quiet;
  const RFReward reward(image_file, classes, file);
  const Array<double>& wall = reward.scores().at("wall");      // left
  const Array<double>& window = reward.scores().at("window");  // right
  for (int y = 0; y < 30; ++y) {
    for (int x : {0, 3, 6, 33, 36, 39}) {
      if (x < 20) {
        EXPECT_GT(wall(x, y), window(x, y)) << x << "," << y;
      } else {
        EXPECT_GT(window(x, y), wall(x, y)) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace lintra
