// Equal and learnt class priors of the gmm and rf rewards, on a labelled image whose classes
// are very unequally frequent and share one colour.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "reward/class_priors.h"
#include "reward/gmm_classifier.h"
#include "reward/gmm_reward.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"
#include "reward/rf_reward.h"
#include "reward/training.h"
#include "reward_fixtures.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

using test::bgr;
using test::facadeClasses;
using test::scratchDir;
using test::writeImage;

const Color kWall(128, 0, 0);
const Color kWindow(0, 0, 128);
// The wall is mostly brick; a few wall rows and every window pixel have the shared colour, so
// that colour is ambiguous: 2 of its 3 pixels are wall, but it is a far larger share of the
// window (all of it) than of the wall.
const cv::Scalar kBrick(40, 60, 200);
const cv::Scalar kShared(150, 100, 100);
constexpr int kWidth = 40;
constexpr int kBrickRows = 27;
constexpr int kSharedWallRows = 2;
constexpr int kWindowRows = 1;
constexpr int kHeight = kBrickRows + kSharedWallRows + kWindowRows;
constexpr int kAmbiguousRow = kBrickRows;  // a shared-colour wall row
// Training wants samples of every class: door and sky have pixels of colours far from the
// others at the left end of the top two rows, away from the pixels the scores are read at.
// Enough of them that equal priors, which divide by the class frequencies, do not lift them
// over wall where a forest leaf mixes them with brick.
const Color kDoor(128, 128, 0);
const Color kSky(0, 128, 128);
const cv::Scalar kDoorColour(0, 255, 0);
const cv::Scalar kSkyColour(255, 255, 255);
constexpr int kDoorPixels = 16;
constexpr int kSkyPixels = 16;
constexpr int kWallPixels = (kBrickRows + kSharedWallRows) * kWidth - kDoorPixels - kSkyPixels;
constexpr int kWindowPixels = kWindowRows * kWidth;
constexpr int kLabelledPixels = kWidth * kHeight;
static_assert(kWallPixels + kWindowPixels + kDoorPixels + kSkyPixels == kLabelledPixels);

// Trains both models on the image once and keeps their files.
class ClassPriorsTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    const auto dir = scratchDir("priors");
    std::filesystem::create_directories(dir / "images");
    std::filesystem::create_directories(dir / "labels");
    cv::Mat image(kHeight, kWidth, CV_8UC3, kBrick);
    cv::Mat labels(kHeight, kWidth, CV_8UC3, bgr(kWall));
    image.rowRange(kBrickRows, kHeight).setTo(kShared);
    labels.rowRange(kHeight - kWindowRows, kHeight).setTo(bgr(kWindow));
    const cv::Rect sky(0, 0, kSkyPixels, 1), door(0, 1, kDoorPixels, 1);
    image(sky).setTo(kSkyColour);
    labels(sky).setTo(bgr(kSky));
    image(door).setTo(kDoorColour);
    labels(door).setTo(bgr(kDoor));
    image_ = writeImage(dir / "images", "f.png", image);
    writeImage(dir / "labels", "f.png", labels);
    const auto pairs = findLabelledImages((dir / "images").string(), (dir / "labels").string());
    TrainingOptions options;
    options.stride = 1;
    options.patch_side = 1;  // the pixel alone: same colour, same leaf
    const test::LogCapture quiet;
    gmm_file_ = (dir / "gmm.txt").string();
    trainGmm(pairs, facadeClasses(), options, nullptr)
        .saveWithNames(gmm_file_, namesOf(facadeClasses()));
    forest_file_ = (dir / "forest.rf").string();
    trainForest(pairs, facadeClasses(), options, nullptr).saveAs(forest_file_);
    // The same model as written before the class frequencies were stored.
    std::ifstream in(gmm_file_);
    std::stringstream text;
    text << in.rdbuf();
    const std::string all = text.str();
    old_gmm_file_ = (dir / "old_gmm.txt").string();
    std::ofstream(old_gmm_file_) << all.substr(0, all.find("frequencies"));
  }

  static std::unique_ptr<IReward> build(const std::string& kind,
                                        ClassPriors priors,
                                        const std::string& model = "") {
    const test::LogCapture quiet;
    const std::string file = !model.empty() ? model : kind == "gmm" ? gmm_file_ : forest_file_;
    return makeReward(kind, {image_, file, "", priors}, facadeClasses());
  }
  static double score(const IReward& r, const std::string& name, int row) {
    return r.scores().at(name)(kWidth / 2, row);
  }

  static inline std::string image_;
  static inline std::string gmm_file_;
  static inline std::string old_gmm_file_;  // the same model without its class frequencies
  static inline std::string forest_file_;
};

struct DecisionCase {
  std::string kind;
  ClassPriors priors;
  std::string ambiguous;  // the best class of the shared colour
};

class PriorDecision : public ClassPriorsTest, public testing::WithParamInterface<DecisionCase> {};

TEST_P(PriorDecision, LearntPriorsGiveTheAmbiguousColourToTheFrequentClass) {
  const DecisionCase& c = GetParam();
  const auto reward = build(c.kind, c.priors);
  const std::string other = c.ambiguous == "wall" ? "window" : "wall";
  for (int row : {kAmbiguousRow, kHeight - 1}) {
    EXPECT_GT(score(*reward, c.ambiguous, row), score(*reward, other, row)) << "row " << row;
  }
  // Brick is wall whatever the priors.
  EXPECT_GT(score(*reward, "wall", 0), 0.9);
  // The priors the scores assume: 1/4 each, or the smoothed label frequencies.
  const std::map<std::string, double>& p = reward->classPriors();
  ASSERT_EQ(p.size(), 4u);
  if (c.priors == ClassPriors::kEqual) {
    for (const auto& [name, v] : p) EXPECT_DOUBLE_EQ(v, 0.25) << name;
  } else {
    const double total = kLabelledPixels + 4.0;
    EXPECT_NEAR(p.at("wall"), (kWallPixels + 1) / total, 1e-12);
    EXPECT_NEAR(p.at("window"), (kWindowPixels + 1) / total, 1e-12);
    EXPECT_NEAR(p.at("door"), (kDoorPixels + 1) / total, 1e-12);
    EXPECT_NEAR(p.at("sky"), (kSkyPixels + 1) / total, 1e-12);
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         PriorDecision,
                         testing::Values(DecisionCase{"gmm", ClassPriors::kEqual, "window"},
                                         DecisionCase{"gmm", ClassPriors::kLearnt, "wall"},
                                         DecisionCase{"rf", ClassPriors::kEqual, "window"},
                                         DecisionCase{"rf", ClassPriors::kLearnt, "wall"}),
                         [](const auto& info) {
                           return info.param.kind + "_" + toString(info.param.priors);
                         });

TEST_F(ClassPriorsTest, GmmEqualPriorsAreTheOldScoresAndLearntOnesMultiplyByThePrior) {
  const auto equal = build("gmm", ClassPriors::kEqual);
  const auto old_file = build("gmm", ClassPriors::kEqual, old_gmm_file_);
  for (const auto& [name, map] : equal->scores()) {
    const Array<double>& before = old_file->scores().at(name);
    for (int y = 0; y < kHeight; ++y) {
      for (int x = 0; x < kWidth; ++x) ASSERT_EQ(map(x, y), before(x, y)) << name;
    }
  }
  // Equal: the normalised likelihoods. Learnt: posterior ∝ prior × likelihood.
  const auto learnt = build("gmm", ClassPriors::kLearnt);
  const GMMClassifier& gmm = static_cast<const GMMReward&>(*learnt).classifier();
  const std::vector<double> priors = priorsFromCounts(gmm.classFrequencies());
  const std::map<std::string, int>& labels = learnt->labels();
  const cv::Vec3d shared(kShared[2], kShared[1], kShared[0]);
  double evidence = 0.0;
  for (const auto& [name, label] : labels)
    evidence += priors[label] * gmm.likelihood(shared, label);
  const Histogram normalised = gmm.classify(shared);
  for (const auto& [name, label] : labels) {
    EXPECT_NEAR(score(*equal, name, kAmbiguousRow), normalised[label], 1e-12) << name;
    EXPECT_NEAR(score(*learnt, name, kAmbiguousRow),
                priors[label] * gmm.likelihood(shared, label) / evidence,
                1e-12)
        << name;
  }
}

TEST_F(ClassPriorsTest, ForestEqualPriorsDivideByTheTrainingFrequenciesLearntOnesDoNot) {
  RandomizedForest forest(2, 0, 10, 10, 15, 0, 255);
  forest.load(forest_file_);
  cv::Mat image(1, 1, CV_8UC3, kShared);
  const Patch patch(0, 0, 1, image);
  for (const auto& [priors, flag] :
       {std::pair{ClassPriors::kEqual, 1}, std::pair{ClassPriors::kLearnt, 0}}) {
    forest.setPrior(flag);
    const Histogram h = forest.classify(patch);
    const auto reward = build("rf", priors);
    for (const auto& [name, label] : reward->labels()) {
      EXPECT_EQ(score(*reward, name, kAmbiguousRow), h[label]) << name << " " << toString(priors);
    }
  }
}

TEST_F(ClassPriorsTest, ModelWithoutFrequenciesReadsWithEqualPriorsAndRefusesLearntOnes) {
  const auto old_file = build("gmm", ClassPriors::kEqual, old_gmm_file_);
  EXPECT_GT(score(*old_file, "window", kAmbiguousRow), score(*old_file, "wall", kAmbiguousRow));
  try {
    build("gmm", ClassPriors::kLearnt, old_gmm_file_);
    ADD_FAILURE() << "learnt priors from a model without class frequencies";
  } catch (const RewardError& e) {
    EXPECT_THAT(e.what(), testing::HasSubstr("old_gmm.txt stores no class frequencies"));
  }
}

TEST_F(ClassPriorsTest, LearntPriorsAreRefusedWhereNoFrequenciesExist) {
  const auto dir = scratchDir("priors_refused");
  // An example label image as the GMM model: painted strokes, no class frequencies.
  cv::Mat strokes(kHeight, kWidth, CV_8UC3, cv::Scalar(255, 255, 255));
  strokes.row(0).setTo(bgr(kWall));
  strokes.row(kHeight - 1).setTo(bgr(kWindow));
  const std::string examples = writeImage(dir, "examples.png", strokes);
  const struct {
    std::string kind;
    std::string model;
    std::string message;
  } cases[] = {
      {"gmm", examples, "painted examples give stroke counts, not class frequencies"},
      {"hue", "", "the hue reward has no class priors to learn"},
      {"simple", "", "the simple reward has no class priors to learn"},
  };
  for (const auto& c : cases) {
    const test::LogCapture quiet;
    try {
      makeReward(c.kind, {image_, c.model, "", ClassPriors::kLearnt}, facadeClasses());
      ADD_FAILURE() << c.kind << ": learnt priors accepted";
    } catch (const RewardError& e) {
      EXPECT_THAT(e.what(), testing::HasSubstr(c.message)) << c.kind;
    }
    // Equal priors build the same reward.
    EXPECT_NO_THROW(makeReward(c.kind, {image_, c.model, "", ClassPriors::kEqual}, facadeClasses()))
        << c.kind;
  }
}

TEST(ClassPriors, NamesAndSmoothing) {
  EXPECT_EQ(classPriorsFromName("equal"), ClassPriors::kEqual);
  EXPECT_EQ(classPriorsFromName("learnt"), ClassPriors::kLearnt);
  EXPECT_EQ(classPriorsFromName("learned"), std::nullopt);
  EXPECT_EQ(toString(ClassPriors::kLearnt), "learnt");
  // (count + 1) / (total + n): sums to 1, a class never seen keeps a small share.
  EXPECT_THAT(
      priorsFromCounts({6, 0, 1}),
      testing::ElementsAre(testing::DoubleEq(0.7), testing::DoubleEq(0.1), testing::DoubleEq(0.2)));
}

}  // namespace
}  // namespace lintra
