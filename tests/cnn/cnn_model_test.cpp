#include "cnn/cnn_model.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "cnn/cnn_reward.h"
#include "reward/reward_error.h"
#include "reward/reward_factory.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

using testing::HasSubstr;

ClassMap facadeClasses() {
  return {{Color(128, 0, 0), "wall"},
          {Color(0, 0, 128), "window"},
          {Color(128, 128, 0), "door"},
          {Color(0, 128, 128), "sky"}};
}

CnnModelInfo tinyInfo(const std::vector<std::string>& names) {
  CnnModelInfo info;
  std::uint8_t shade = 10;
  for (const std::string& n : names)
    info.classes.push_back({n, Color(shade, shade, shade)}), shade += 40;
  info.height = 24;
  info.levels = 2;
  info.base_channels = 4;
  info.frequencies.assign(names.size(), 1.0 / static_cast<double>(names.size()));
  info.loss_weights.assign(names.size(), 1.0);
  return info;
}

std::string writeImage(const test::ScratchDir& dir, const std::string& name, int w, int h) {
  cv::Mat image(h, w, CV_8UC3);
  cv::randu(image, cv::Scalar::all(0), cv::Scalar::all(255));
  const std::string file = dir.file(name);
  cv::imwrite(file, image);
  return file;
}

class CnnModelTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { registerCnnRewardKind(); }
  test::ScratchDir dir_{"cnn_model"};
};

// The network's maps are probabilities at the image's size, and a saved model gives back the
// same maps with its info.
TEST_F(CnnModelTest, ProbabilitiesAtImageSizeSurviveSaveAndLoad) {
  setCnnThreads(1);
  CnnModelInfo info = tinyInfo({"wall", "window", "door", "sky"});
  info.mean = {0.4, 0.45, 0.5};
  info.epochs = 3;
  const CnnModel model(info);
  const cv::Mat image = cv::imread(writeImage(dir_, "a.png", 37, 29));
  const std::vector<cv::Mat> p = model.probabilities(image);
  ASSERT_EQ(p.size(), 4u);
  cv::Mat sum = cv::Mat::zeros(image.size(), CV_32F);
  for (const cv::Mat& m : p) {
    ASSERT_EQ(m.size(), image.size());
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(m, &lo, &hi);
    EXPECT_GE(lo, 0.0);
    EXPECT_LE(hi, 1.0);
    sum += m;
  }
  EXPECT_LT(cv::norm(sum - 1.0, cv::NORM_INF), 1e-4);

  model.save(dir_.file("m.pt"));
  const CnnModel loaded = CnnModel::load(dir_.file("m.pt"));
  EXPECT_EQ(loaded.info().classes, info.classes);
  EXPECT_EQ(loaded.info().mean, info.mean);
  EXPECT_EQ(loaded.info().height, 24);
  EXPECT_EQ(loaded.info().epochs, 3);
  const std::vector<cv::Mat> q = loaded.probabilities(image);
  for (size_t c = 0; c < p.size(); ++c) EXPECT_LT(cv::norm(p[c] - q[c], cv::NORM_INF), 1e-6) << c;
}

// With `mirror` the prediction of a mirrored image is the mirrored prediction; class offsets
// reweigh the probabilities by exp(offset) and renormalise them. Both are kept by the file.
TEST_F(CnnModelTest, MirrorAndClassOffsetsShapeTheProbabilities) {
  setCnnThreads(1);
  CnnModelInfo info = tinyInfo({"wall", "window", "door", "sky"});
  const cv::Mat image = cv::imread(writeImage(dir_, "m.png", 30, 24));
  cv::Mat flipped;
  cv::flip(image, flipped, 1);
  info.mirror = true;
  CnnModel model(info);
  const std::vector<cv::Mat> p = model.probabilities(image);
  const std::vector<cv::Mat> f = model.probabilities(flipped);
  for (size_t c = 0; c < p.size(); ++c) {
    cv::Mat back;
    cv::flip(f[c], back, 1);
    EXPECT_LT(cv::norm(back - p[c], cv::NORM_INF), 1e-5) << c;
  }
  model.info().class_offsets = {0.0, std::log(4.0), 0.0, -1.0};
  const std::vector<cv::Mat> q = model.probabilities(image);
  for (const cv::Point at : {cv::Point(0, 0), cv::Point(17, 9), cv::Point(29, 23)}) {
    const auto v = [&](const std::vector<cv::Mat>& m, int c) { return double(m[c].at<float>(at)); };
    EXPECT_NEAR(v(q, 1) / v(q, 0), 4.0 * v(p, 1) / v(p, 0), 1e-3 * v(q, 1) / v(q, 0));
    EXPECT_NEAR(v(q, 3) / v(q, 2), std::exp(-1.0) * v(p, 3) / v(p, 2), 1e-3 * v(q, 3) / v(q, 2));
    EXPECT_NEAR(v(q, 0) + v(q, 1) + v(q, 2) + v(q, 3), 1.0, 1e-5);
  }
  model.save(dir_.file("calibrated.pt"));
  const CnnModel loaded = CnnModel::load(dir_.file("calibrated.pt"));
  EXPECT_TRUE(loaded.info().mirror);
  EXPECT_EQ(loaded.info().class_offsets, model.info().class_offsets);
  EXPECT_LT(cv::norm(loaded.probabilities(image)[1] - q[1], cv::NORM_INF), 1e-6);
  // Offsets that do not match the classes are refused.
  model.info().class_offsets = {0.0, 1.0};
  model.save(dir_.file("bad_offsets.pt"));
  try {
    CnnModel::load(dir_.file("bad_offsets.pt"));
    ADD_FAILURE() << "loaded";
  } catch (const CnnModelError& e) {
    EXPECT_THAT(e.what(), HasSubstr("2 class offsets for 4 classes"));
  }
}

// The reward's score maps are the network's probabilities, by class name.
TEST_F(CnnModelTest, RewardScoresAreTheNetworksProbabilities) {
  const CnnModel model(tinyInfo({"sky", "wall", "door", "window"}));  // not in colour order
  model.save(dir_.file("m.pt"));
  const std::string image_file = writeImage(dir_, "b.png", 20, 16);
  const std::unique_ptr<IReward> reward =
      makeReward("cnn", {image_file, dir_.file("m.pt"), ""}, facadeClasses());
  ASSERT_EQ(reward->name(), "cnn");
  const std::vector<cv::Mat> p = model.probabilities(cv::imread(image_file));
  for (size_t c = 0; c < p.size(); ++c) {
    const Array<double>& map = reward->scores().at(model.info().classes[c].name);
    EXPECT_NEAR(map(3, 5), p[c].at<float>(5, 3), 1e-6);
    EXPECT_NEAR(map(19, 15), p[c].at<float>(15, 19), 1e-6);
  }
  // A clone shares the scores without running the network again.
  EXPECT_EQ(reward->clone()->scores().at("sky")(2, 2), reward->scores().at("sky")(2, 2));
}

TEST_F(CnnModelTest, ModelOfOtherClassesIsRefusedWithBothLists) {
  CnnModel(tinyInfo({"wall", "window", "roof"})).save(dir_.file("other.pt"));
  const std::string image_file = writeImage(dir_, "c.png", 8, 8);
  try {
    makeReward("cnn", {image_file, dir_.file("other.pt"), ""}, facadeClasses());
    ADD_FAILURE() << "built";
  } catch (const RewardError& e) {
    EXPECT_THAT(e.what(), HasSubstr("other.pt"));
    EXPECT_THAT(e.what(), HasSubstr("(wall, window, roof)"));
    EXPECT_THAT(e.what(), HasSubstr("(window, sky, wall, door)"));
  }
}

// Every unreadable model names the file and says what is wrong with it, never torch's trace.
TEST_F(CnnModelTest, CorruptModelFilesGiveClearErrors) {
  CnnModel(tinyInfo({"wall", "window", "door", "sky"})).save(dir_.file("good.pt"));
  std::ifstream in(dir_.file("good.pt"), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir_.file(name), std::ios::binary) << content;
    return dir_.file(name);
  };
  const struct {
    std::string file;
    std::string message;
  } cases[] = {
      {write("empty.pt", ""), "is not a torch archive"},
      {write("text.pt", "wall window door sky\n"), "is not a torch archive"},
      {write("half.pt", bytes.substr(0, bytes.size() / 2)), "is not a torch archive"},
      {dir_.file("missing.pt"), "cannot read the network model file"},
  };
  for (const auto& c : cases) {
    try {
      CnnModel::load(c.file);
      ADD_FAILURE() << c.file << " loaded";
    } catch (const CnnModelError& e) {
      EXPECT_THAT(e.what(), HasSubstr(c.file));
      EXPECT_THAT(e.what(), HasSubstr(c.message));
      EXPECT_THAT(e.what(), testing::Not(HasSubstr("Exception raised from")));
    }
  }
}

// Architecture and weights must agree: a file whose info promises another network is refused.
TEST_F(CnnModelTest, WeightsThatDoNotFitTheInfoAreRefused) {
  CnnModelInfo info = tinyInfo({"wall", "window", "door", "sky"});
  CnnModel model(info);
  model.info().base_channels = 8;  // the saved info now describes a wider network
  model.save(dir_.file("wide.pt"));
  try {
    CnnModel::load(dir_.file("wide.pt"));
    ADD_FAILURE() << "loaded";
  } catch (const CnnModelError& e) {
    EXPECT_THAT(e.what(), HasSubstr("do not fit its info"));
  }
}

}  // namespace
}  // namespace lintra
