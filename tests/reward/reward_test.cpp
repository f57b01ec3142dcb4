#include "reward/reward.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "numeric/image_file.h"
#include "numeric/random.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"
#include "reward_fixtures.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::bgr;
using test::facadeClasses;
using test::scratchDir;
using test::writeImage;
using test::writeText;

AtomicShape2D shapeOf(const std::string& name, double x, double y, double w, double h) {
  return AtomicShape2D(BasicShape2D(0, false, name), Scope2D(x, y, w, h));
}

// A reward whose score maps the test fills directly.
class MapReward : public IReward {
 public:
  MapReward(const std::string& image, const ClassMap& classes) : IReward(image, classes, "") {}
  std::unique_ptr<IReward> clone() const override {
    return std::unique_ptr<IReward>(new MapReward(*this));
  }
  std::string name() const override { return "map"; }
  Array<double>& map(const std::string& n) { return scoreMap(n); }

 private:
  MapReward(const MapReward&) = default;
};

TEST(IReward, BoxSumsMatchBruteForceIncludingBoxesOverTheBorder) {
  const auto dir = scratchDir("integral");
  const int w = 37;
  const int h = 23;
  MapReward reward(writeImage(dir, "img.png", cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0))),
                   facadeClasses());
  Array<double>& map = reward.map("wall");
  for (int i = 0; i < map.size(); ++i) map[i] = randomInt(2001) / 1000.0 - 1.0;
  reward.buildIntegrals();
  for (int trial = 0; trial < 500; ++trial) {
    // Boxes from well outside the image to well past it, fractional corners included.
    const double x = randomInt(w + 20) - 10 + randomInt(4) * 0.25;
    const double y = randomInt(h + 20) - 10 + randomInt(4) * 0.25;
    const double bw = randomInt(w + 10);
    const double bh = randomInt(h + 10);
    const AtomicShape2D shape = shapeOf("wall", x, y, bw, bh);
    const PixelBox box = reward.pixelBox(shape);
    ASSERT_GE(box.x0, 0);
    ASSERT_LE(box.x1, w);
    ASSERT_GE(box.y0, 0);
    ASSERT_LE(box.y1, h);
    double expected = 0.0;
    for (int px = 0; px < w; ++px) {
      for (int py = 0; py < h; ++py) {
        // Pixel (px, py) lies in the shape when its grammar column and row truncate inside.
        const bool in_x = px >= std::trunc(x) && px < std::trunc(x + bw);
        const bool in_y = py >= std::trunc(h - (y + bh)) && py < std::trunc(h - y);
        if (in_x && in_y) expected += map(px, py);
      }
    }
    ASSERT_NEAR(reward.reward(shape), expected, 1e-9) << x << " " << y << " " << bw << " " << bh;
  }
}

TEST(IReward, QueriesWithoutIntegralsGiveZero) {
  const auto dir = scratchDir("nointegral");
  MapReward reward(writeImage(dir, "img.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0))),
                   facadeClasses());
  reward.map("wall").fill(1.0);
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 8, 8)), 0.0);
  reward.buildIntegrals();
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 8, 8)), 64.0);
  const std::unique_ptr<IReward> copy = reward.clone();
  reward.releaseIntegrals();
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 8, 8)), 0.0);
  EXPECT_EQ(copy->reward(shapeOf("wall", 0, 0, 8, 8)), 64.0) << "a clone owns its integrals";
}

// A new image replaces the score maps but not the integrals: until they are rebuilt, queries read
// the old ones where boxes of the new size fall inside them, and give 0 where they do not.
TEST(IReward, StaleIntegralsAfterANewImageAreReadWithinTheirBounds) {
  const auto dir = scratchDir("stale");
  MapReward reward(writeImage(dir, "img.png", cv::Mat(8, 8, CV_8UC3, cv::Scalar::all(0))),
                   facadeClasses());
  reward.map("wall").fill(1.0);
  reward.buildIntegrals();
  reward.setImage(Array<int>(16, 4));
  ASSERT_EQ(reward.width(), 16);
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 4, 4)), 16.0);
  EXPECT_EQ(reward.reward(shapeOf("wall", 2, 1, 6, 2)), 12.0);
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 16, 4)), 0.0);  // past the old integral
  reward.buildIntegrals();
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 16, 4)), 0.0);  // the new maps are zeros
}

// Scores drawn in [-1, 1] for every class and pixel, and their integrals.
void fillRandomly(MapReward& reward) {
  for (const auto& [name, label] : reward.labels()) {
    Array<double>& map = reward.map(name);
    for (int i = 0; i < map.size(); ++i) map[i] = randomInt(2001) / 1000.0 - 1.0;
  }
  reward.buildIntegrals();
}

// Whole-pixel boxes inside the image, against each border and in its corners: their sums made
// without the cut are the queries', from an integral of the image's size and from a stale one
// (read through its bounds checks) alike.
TEST(IReward, PixelSumsOfBoxesInsideTheImageAreTheQueries) {
  const auto dir = scratchDir("pixel_sum");
  const int w = 17;
  const int h = 11;
  MapReward reward(writeImage(dir, "img.png", cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0))),
                   facadeClasses());
  fillRandomly(reward);
  const std::vector<Scope2D> scopes = {
      Scope2D(0, 0, w, h),          // the whole image
      Scope2D(0, 0, 3, 2),          // bottom-left corner
      Scope2D(w - 4, h - 5, 4, 5),  // top-right corner
      Scope2D(0, 4, 6, 3),          // against the left border
      Scope2D(9, 0, 8, 2),          // against the bottom and right borders
      Scope2D(5, 8, 7, 3),          // against the top border
      Scope2D(6, 3, 1, 1),          // one pixel
      Scope2D(6, 3, 0, 4),          // no width
      Scope2D(2, h, 5, 0),          // no height, on the top border
  };
  const auto expectQueries = [&reward](const std::vector<Scope2D>& boxes) {
    for (const Scope2D& scope : boxes) {
      for (const auto& [name, label] : reward.labels()) {
        EXPECT_EQ(reward.pixelSum(label, reward.pixelBox(scope)), reward.score(label, scope))
            << name << " at " << scope.x() << ", " << scope.y() << " (" << scope.width() << " x "
            << scope.height() << ")";
      }
    }
  };
  expectQueries(scopes);
  // A smaller image: the integrals of the old one are read where its boxes fall.
  reward.setImage(Array<int>(9, 6));
  expectQueries({Scope2D(0, 0, 9, 6), Scope2D(3, 1, 6, 5), Scope2D(0, 5, 2, 1)});
}

// The reward of a shape as it reads by name: the class of its name, the integral of that name.
double rewardByName(const IReward& reward, const AtomicShape2D& shape) {
  const auto label = reward.labels().find(shape.bs.name);
  if (label == reward.labels().end()) return 0.0;
  if (reward.matchesHardConstraint(label->second, shape.scope)) {
    return 2.0 * shape.scope.width() * shape.scope.height();
  }
  return reward.boxSum(shape.bs.name, reward.pixelBox(shape.scope));
}

TEST(IReward, IndexedSymbolsGiveWhatTheirNamesGive) {
  const auto dir = scratchDir("indexed");
  const int w = 19;
  const int h = 13;
  MapReward reward(writeImage(dir, "img.png", cv::Mat(h, w, CV_8UC3, cv::Scalar::all(0))),
                   facadeClasses());
  fillRandomly(reward);
  reward.setHardConstraints({{Color(0, 0, 128), Scope2D(4, 3, 6, 5)}});
  // "roof" is no class; id 9 is past the table; ids 1 and 3 are also met under other names.
  reward.indexSymbols({BasicShape2D(0, false, "wall"),
                       BasicShape2D(1, false, "window"),
                       BasicShape2D(2, false, "roof"),
                       BasicShape2D(3, false, "door"),
                       BasicShape2D(5, false, "sky")});
  const std::vector<BasicShape2D> symbols = {BasicShape2D(0, false, "wall"),
                                             BasicShape2D(1, false, "window"),
                                             BasicShape2D(2, false, "roof"),
                                             BasicShape2D(3, false, "door"),
                                             BasicShape2D(5, false, "sky"),
                                             BasicShape2D(1, false, "sky"),
                                             BasicShape2D(3, false, "roof"),
                                             BasicShape2D(4, false, "door"),
                                             BasicShape2D(9, false, "wall"),
                                             BasicShape2D(-1, false, "window")};
  const std::vector<Scope2D> boxes = {
      Scope2D(0, 0, w, h),         // the whole image
      Scope2D(4, 3, 6, 5),         // the window constraint, exactly
      Scope2D(5.5, 2.25, 7, 4.5),  // within four pixels of it, fractional corners
      Scope2D(-6, -4, 12, 9),      // over the bottom-left border
      Scope2D(15, 10, 20, 20),     // over the top-right border
      Scope2D(3, 3, 0, 5),         // no width
      Scope2D(30, 2, 4, 4),        // outside the image
      Scope2D(2, 1, 1, 1),         // one pixel
  };
  const std::unique_ptr<IReward> copy = reward.clone();
  for (const BasicShape2D& symbol : symbols) {
    for (const Scope2D& box : boxes) {
      const AtomicShape2D shape(symbol, box);
      const double expected = rewardByName(reward, shape);
      const std::string what = symbol.name + " #" + std::to_string(symbol.id) + " at " +
                               std::to_string(box.x()) + ", " + std::to_string(box.y());
      EXPECT_EQ(reward.reward(shape), expected) << what;
      EXPECT_EQ(reward.score(shape), expected) << what;
      EXPECT_EQ(copy->reward(shape), expected) << "clone: " << what;
      const auto label = reward.labels().find(symbol.name);
      EXPECT_EQ(reward.labelOf(symbol), label == reward.labels().end() ? -1 : label->second)
          << what;
      EXPECT_EQ(reward.matchesHardConstraint(shape),
                label != reward.labels().end() && reward.matchesHardConstraint(label->second, box))
          << what;
    }
  }
  // Indexing again replaces the table: id 0 now names "sky", and "wall" under it reads by name.
  reward.indexSymbols({BasicShape2D(0, false, "sky")});
  EXPECT_EQ(reward.labelOf(BasicShape2D(0, false, "sky")), reward.labels().at("sky"));
  EXPECT_EQ(reward.labelOf(BasicShape2D(0, false, "wall")), reward.labels().at("wall"));
  EXPECT_EQ(reward.labelOf(BasicShape2D(1, false, "roof")), -1);
}

// Scopes with corners that are not finite, negative zeros, or exactly on the border: each side
// is cut toward zero and clamped to the image, NaN taken as 0.
struct BoxCase {
  const char* name;
  Scope2D scope;
  PixelBox box;  // in a 37 x 23 image
};

class PixelBoxOf : public testing::TestWithParam<BoxCase> {};

TEST_P(PixelBoxOf, CutsAndClampsEachSide) {
  const auto dir = scratchDir("pixel_box");
  const MapReward reward(writeImage(dir, "img.png", cv::Mat(23, 37, CV_8UC3, cv::Scalar::all(0))),
                         facadeClasses());
  EXPECT_EQ(reward.pixelBox(GetParam().scope), GetParam().box);
}

constexpr double kInf = std::numeric_limits<double>::infinity();
const double kNaN = std::nan("");

INSTANTIATE_TEST_SUITE_P(
    Scopes,
    PixelBoxOf,
    testing::Values(BoxCase{"Inside", Scope2D(2.75, 3.5, 10.25, 4.5), {2, 15, 13, 19}},
                    BoxCase{"ExactlyTheImage", Scope2D(0, 0, 37, 23), {0, 0, 37, 23}},
                    BoxCase{"NegativeZeros", Scope2D(-0.0, -0.0, 1, 1), {0, 22, 1, 23}},
                    BoxCase{"NaNCorner", Scope2D(kNaN, kNaN, 5, 5), {0, 0, 0, 0}},
                    BoxCase{"NaNSize", Scope2D(3, 4, kNaN, kNaN), {3, 0, 0, 19}},
                    BoxCase{"InfiniteSize", Scope2D(3, 4, kInf, kInf), {3, 0, 37, 19}},
                    BoxCase{"FromMinusInfinity", Scope2D(-kInf, -kInf, kInf, 2), {0, 23, 0, 23}},
                    BoxCase{"FarOutside", Scope2D(1e300, -1e300, 1e300, 1), {37, 23, 37, 23}}),
    [](const testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

TEST(IReward, UnreadableImageIsRejected) {
  try {
    SimpleReward("/nonexistent/label.png", facadeClasses());
    ADD_FAILURE() << "built on a missing image";
  } catch (const ImageReadError& e) {
    EXPECT_EQ(std::string(e.what()), "/nonexistent/label.png: no such file");
  }
}

class SimpleRewardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = scratchDir("simple");
    cv::Mat label(10, 10, CV_8UC3, cv::Scalar::all(0));
    label(cv::Rect(0, 0, 5, 10)).setTo(bgr(Color(128, 128, 0)));  // door, left half
    file_ = writeImage(dir_, "label.png", label);
  }
  std::filesystem::path dir_;
  std::string file_;
};

TEST_F(SimpleRewardTest, CountsPixelsPaintedInTheShapesClass) {
  SimpleReward reward(file_, facadeClasses());
  EXPECT_EQ(reward.name(), "simple");
  EXPECT_EQ(reward.reward(shapeOf("door", 0, 0, 5, 10)), 50.0);
  EXPECT_EQ(reward.reward(shapeOf("sky", 0, 0, 5, 10)), 0.0);
  EXPECT_EQ(reward.reward(shapeOf("door", 2, 0, 0, 10)), 0.0) << "zero-width box";
  EXPECT_EQ(reward.reward(shapeOf("door", 3, 2, 4, 3)), 6.0) << "columns 3, 4 of rows 5 … 7";
  // Black feeds "wall" (the grammar has one): the right half.
  EXPECT_EQ(reward.reward(shapeOf("wall", 0, 0, 10, 10)), 50.0);
  test::LogCapture logged;
  EXPECT_EQ(reward.reward(shapeOf("roof", 0, 0, 10, 10)), 0.0);
  EXPECT_EQ(logged.text(), "");
}

TEST_F(SimpleRewardTest, WhiteCountsForWindowOnlyWhenTheGrammarHasOne) {
  cv::Mat label(4, 4, CV_8UC3, cv::Scalar::all(255));
  const std::string file = writeImage(dir_, "white.png", label);
  SimpleReward with_window(file, facadeClasses());
  EXPECT_EQ(with_window.reward(shapeOf("window", 0, 0, 4, 4)), 16.0);
  SimpleReward without(file, ClassMap{{Color(128, 0, 0), "wall"}, {Color(0, 0, 255), "glass"}});
  EXPECT_EQ(without.reward(shapeOf("wall", 0, 0, 4, 4)), 0.0);
  EXPECT_EQ(without.reward(shapeOf("glass", 0, 0, 4, 4)), 0.0);
}

TEST_F(SimpleRewardTest, ClassificationFollowsTheColourRuleAndTiesGoToTheFirstName) {
  SimpleReward reward(file_, facadeClasses());
  const Array<unsigned char> c = reward.classificationImage();
  ASSERT_EQ(c.dimensions(), (std::vector<int>{10, 10, 3}));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 10; ++x) {
      // Left: door (128, 128, 0); right: black counted for wall (128, 0, 0).
      EXPECT_EQ(c(x, y, 0), 128);
      EXPECT_EQ(c(x, y, 1), x < 5 ? 128 : 0);
      EXPECT_EQ(c(x, y, 2), 0);
    }
  }
  // All scores 0 (a colour of no class): "door" sorts first among the names.
  SimpleReward blank(writeImage(dir_, "grey.png", cv::Mat(3, 3, CV_8UC3, cv::Scalar::all(77))),
                     facadeClasses());
  const Array<unsigned char> t = blank.classificationImage();
  EXPECT_EQ(t(1, 1, 0), 128);
  EXPECT_EQ(t(1, 1, 1), 128);
  EXPECT_EQ(t(1, 1, 2), 0);
}

TEST_F(SimpleRewardTest, HardConstraintsWithinFourPixelsScoreTwiceTheArea) {
  cv::Mat big(100, 100, CV_8UC3, cv::Scalar::all(0));
  SimpleReward reward(writeImage(dir_, "big.png", big), facadeClasses());
  // Drawn right-to-left and top-to-bottom: (30, 40) with size (-20, -30) is (10, 10, 20, 30).
  reward.setHardConstraints(
      {{Color(0, 0, 128), Scope2D(30, 40, -20, -30)}, {Color(1, 2, 3), Scope2D(0, 0, 100, 100)}});
  ASSERT_EQ(reward.constraints().size(), 1u);
  test::LogCapture logged;
  EXPECT_DOUBLE_EQ(reward.reward(shapeOf("window", 12, 11, 21, 29)), 1218.0);
  EXPECT_EQ(logged.lines(), (std::vector<test::LogLine>{{LogLevel::kInfo, "Constraint met!"}}));
  EXPECT_FALSE(reward.matchesHardConstraint(shapeOf("window", 15, 10, 20, 30)));
  EXPECT_FALSE(reward.matchesHardConstraint(shapeOf("door", 10, 10, 20, 30)));
  reward.setHardConstraints({});
  EXPECT_FALSE(reward.matchesHardConstraint(shapeOf("window", 12, 11, 21, 29)));
}

TEST(IReward, NumbersModelClassesInColourOrderEachNameOnce) {
  // Two colours of one class: the name keeps the number of its first colour.
  const ClassMap classes{
      {Color(0, 0, 9), "wall"}, {Color(0, 5, 0), "window"}, {Color(7, 0, 0), "wall"}};
  const std::map<std::string, int> labels = labelsOf(classes);
  EXPECT_EQ(labels, (std::map<std::string, int>{{"wall", 0}, {"window", 1}}));
  EXPECT_EQ(namesOf(classes), (std::map<int, std::string>{{0, "wall"}, {1, "window"}}));
  const auto dir = scratchDir("labels");
  const SimpleReward reward(writeImage(dir, "img.png", cv::Mat(4, 4, CV_8UC3)), classes);
  EXPECT_EQ(reward.labels(), labels);
}

TEST(RewardFactory, KindsAndMissingFiles) {
  EXPECT_THAT(rewardKindNames(),
              testing::ElementsAre("gmm", "rf", "simple", "depth", "hue", "custom", "cnn"));
  const auto dir = scratchDir("factory");
  const std::string img = writeImage(dir, "img.png", cv::Mat(6, 6, CV_8UC3, cv::Scalar(0, 0, 128)));
  const struct {
    std::string kind;
    std::string model;
    std::string message;
  } cases[] = {
      {"rf", "/none/f.txt", "Randomized Forest file /none/f.txt does not exist"},
      {"gmm", "/none/g.txt", "GMM file /none/g.txt does not exist"},
      {"gmm", img + ".gif", "Unknown extension for GMM file " + img + ".gif"},
      {"custom", "/none/c", "Custom reward file /none/c_window.txt does not exist"},
      {"cnn", "/none/m.pt", "CNN model file /none/m.pt does not exist"},
      // This suite links no network library, so no maker is registered for the kind.
      {"cnn", img, kCnnNotBuiltMessage},
      {"fancy", "", "Unknown reward kind fancy (one of gmm, rf, simple, depth, hue, custom, cnn)"},
  };
  writeText(dir, "img.png.gif", "GIF89a");  // exists, but no reader here decodes GIF
  for (const auto& c : cases) {
    try {
      makeReward(c.kind, {img, c.model, ""}, facadeClasses());
      ADD_FAILURE() << c.kind << " built";
    } catch (const RewardError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message));
    }
  }
  for (const char* kind : {"simple", "hue"}) {
    const std::unique_ptr<IReward> r = makeReward(kind, {img, "", ""}, facadeClasses());
    EXPECT_EQ(r->name(), kind);
    EXPECT_EQ(r->width(), 6);
  }
}

TEST(RewardFactory, WindowKindsAreSettingsKindsAndFileKindsReadAModel) {
  EXPECT_THAT(windowRewardKindNames(), testing::ElementsAre("gmm", "rf", "hue", "custom", "cnn"));
  for (const std::string& kind : windowRewardKindNames()) {
    EXPECT_THAT(rewardKindNames(), testing::Contains(kind));
  }
  const std::map<std::string, bool> reads = {{"gmm", true},
                                             {"rf", true},
                                             {"simple", false},
                                             {"depth", true},
                                             {"hue", false},
                                             {"custom", true},
                                             {"cnn", true}};
  ASSERT_EQ(reads.size(), rewardKindNames().size());
  for (const std::string& kind : rewardKindNames()) {
    EXPECT_EQ(rewardKindReadsModel(kind), reads.at(kind)) << kind;
  }
  EXPECT_FALSE(rewardKindReadsModel("fancy"));
  EXPECT_EQ(rewardKindList(), "gmm, rf, simple, depth, hue, custom, cnn");
}

class GmmExampleFile : public testing::TestWithParam<std::string> {};

// The example label image of a GMM may have any image extension, in any case.
TEST_P(GmmExampleFile, IsReadByItsImageExtension) {
  const auto dir = scratchDir("gmm_example");
  const std::string image_file = writeImage(dir, "img.png", test::redBlueHalves());
  cv::Mat example(12, 12, CV_8UC3, bgr(Color(128, 0, 0)));
  example(cv::Rect(0, 0, 6, 12)).setTo(bgr(Color(0, 0, 128)));
  const std::string example_file = writeImage(dir, GetParam(), example);
  const test::LogCapture quiet;
  const std::unique_ptr<IReward> reward =
      makeReward("gmm", {image_file, example_file, ""}, facadeClasses());
  EXPECT_EQ(reward->name(), "gmm");
  EXPECT_GT(reward->scores().at("window")(1, 5), 0.5);
  EXPECT_GT(reward->scores().at("wall")(10, 5), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Names,
    GmmExampleFile,
    testing::Values("examples.png", "examples.PNG", "examples.bmp", "examples.tiff"),
    [](const auto& info) {
      std::string name = info.param;
      for (char& c : name) c = c == '.' ? '_' : c;
      return name;
    });

}  // namespace
}  // namespace lintra
