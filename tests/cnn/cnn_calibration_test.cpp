#include "cnn/cnn_calibration.h"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>
#include <vector>

namespace lintra {
namespace {

// Three classes on a 30 × 10 truth: wall on the left two thirds, windows in a column, a door
// strip at the bottom of the third; `window_p` and `door_p` are the probabilities the network
// gives the true class on those pixels (the rest goes to the wall); wall pixels are 0.8 wall,
// 0.1 window, 0.1 door.
struct Scene {
  cv::Mat truth;
  std::vector<cv::Mat> p;
};

Scene scene(float window_p, float door_p) {
  Scene s;
  s.truth = cv::Mat(10, 30, CV_32S, cv::Scalar(0));
  s.truth(cv::Rect(20, 0, 10, 7)).setTo(1);
  s.truth(cv::Rect(20, 7, 10, 3)).setTo(2);
  s.truth.at<int>(0, 0) = -1;  // one pixel of no class
  for (int c = 0; c < 3; ++c) s.p.emplace_back(s.truth.size(), CV_32F, cv::Scalar(0.0F));
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 30; ++x) {
      const int t = std::max(0, s.truth.at<int>(y, x));
      if (t == 0) {
        s.p[0].at<float>(y, x) = 0.8F;
        s.p[1].at<float>(y, x) = 0.1F;
        s.p[2].at<float>(y, x) = 0.1F;
        continue;
      }
      const float own = t == 1 ? window_p : door_p;
      s.p[static_cast<size_t>(t)].at<float>(y, x) = own;
      s.p[0].at<float>(y, x) = 1.0F - own;
    }
  }
  return s;
}

TEST(ClassOffsets, RaiseAnUnderconfidentClassUntilItsPixelsAreItsOwn) {
  const Scene s = scene(0.3F, 0.45F);
  CalibrationPixels pixels(3);
  pixels.add(s.p, s.truth);
  EXPECT_EQ(pixels.size(), 299u);
  EXPECT_EQ(pixels.truthCounts(), (std::vector<std::int64_t>{199, 70, 30}));
  // Most probable class: everything is wall, mean IoU (199/299 + 0 + 0) / 3.
  EXPECT_NEAR(pixels.meanIoU({}), 199.0 / 299.0 / 3.0, 1e-9);
  const std::vector<double> offsets = fitClassOffsets(pixels);
  ASSERT_EQ(offsets.size(), 3u);
  EXPECT_EQ(offsets[0], 0.0);  // the most labelled class holds still
  // The window needs more than log(0.7 / 0.3), the door more than log(0.55 / 0.45), and neither
  // may overtake a wall pixel at 0.8 against 0.1.
  EXPECT_GT(offsets[1], std::log(0.7 / 0.3));
  EXPECT_LT(offsets[1], std::log(8.0));
  EXPECT_GT(offsets[2], std::log(0.55 / 0.45));
  EXPECT_LT(offsets[2], std::log(8.0));
  EXPECT_DOUBLE_EQ(pixels.meanIoU(offsets), 1.0);
}

TEST(ClassOffsets, StayAtZeroWhenTheMostProbableClassIsRight) {
  const Scene s = scene(0.8F, 0.7F);
  CalibrationPixels pixels(3);
  pixels.add(s.p, s.truth, 2);
  EXPECT_DOUBLE_EQ(pixels.meanIoU({}), 1.0);
  EXPECT_EQ(fitClassOffsets(pixels), (std::vector<double>{0.0, 0.0, 0.0}));
  EXPECT_EQ(fitClassOffsets(CalibrationPixels(3)), (std::vector<double>{0.0, 0.0, 0.0}));
}

TEST(ClassOffsets, MapsThatDoNotFitTheTruthAreRefused) {
  const Scene s = scene(0.5F, 0.5F);
  CalibrationPixels pixels(3);
  EXPECT_THROW(pixels.add({s.p[0], s.p[1]}, s.truth), std::invalid_argument);
  EXPECT_THROW(pixels.add(s.p, s.truth(cv::Rect(0, 0, 5, 5)).clone()), std::invalid_argument);
  EXPECT_EQ(pixels.size(), 0u);
}

}  // namespace
}  // namespace lintra
