#include "cnn/cnn_training.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <opencv2/core.hpp>
#include <ostream>
#include <string>

namespace lintra {
namespace {

using cnn_detail::CropGeometry;
using cnn_detail::kIgnored;

// Colours a class is painted in (BGR), far apart so that a blurred edge is never mistaken.
const cv::Vec3b kPaint[3] = {{0, 0, 0}, {255, 0, 0}, {0, 0, 255}};

int classOfColour(const cv::Vec3b& c) {
  int best = 0;
  int best_distance = 1 << 30;
  for (int k = 0; k < 3; ++k) {
    int d = 0;
    for (int ch = 0; ch < 3; ++ch) d += std::abs(int(c[ch]) - int(kPaint[k][ch]));
    if (d < best_distance) best = k, best_distance = d;
  }
  return best;
}

// A picture of blocks of three classes with no symmetry (so a wrong flip or offset shows), and
// its label image.
void drawBlocks(cv::Mat& image, cv::Mat& labels) {
  image.create(90, 130, CV_8UC3);
  labels.create(image.size(), CV_8U);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const int c = (x / 13 + 2 * (y / 11) + (x > 100 ? 1 : 0)) % 3;
      labels.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(c);
      image.at<cv::Vec3b>(y, x) = kPaint[c];
    }
  }
}

struct CropCase {
  std::string name;
  CropGeometry geometry;
  int side;
};

// Names the case in gtest's messages instead of dumping its bytes.
void PrintTo(const CropCase& c, std::ostream* out) { *out << c.name; }

class CropPairTest : public testing::TestWithParam<CropCase> {};

// Scaled, cropped, mirrored or padded: every labelled crop pixel away from a class edge shows
// the colour of its class, padding is ignored, and crops keep their side.
TEST_P(CropPairTest, LabelsStayOnTheirPixels) {
  const CropCase& c = GetParam();
  cv::Mat image, labels;
  drawBlocks(image, labels);
  cv::Mat image_crop, labels_crop;
  cnn_detail::cropPair(image, labels, c.side, c.geometry, image_crop, labels_crop);
  ASSERT_EQ(image_crop.size(), cv::Size(c.side, c.side));
  ASSERT_EQ(labels_crop.size(), cv::Size(c.side, c.side));
  int checked = 0, ignored = 0;
  for (int y = 1; y + 1 < c.side; ++y) {
    for (int x = 1; x + 1 < c.side; ++x) {
      const std::uint8_t label = labels_crop.at<std::uint8_t>(y, x);
      if (label == kIgnored) {
        ++ignored;
        continue;
      }
      bool inside = true;  // all eight neighbours of the same class
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx)
          inside &= labels_crop.at<std::uint8_t>(y + dy, x + dx) == label;
      }
      if (!inside) continue;
      ASSERT_EQ(classOfColour(image_crop.at<cv::Vec3b>(y, x)), label) << "at " << x << "," << y;
      ++checked;
    }
  }
  EXPECT_GT(checked, c.side * c.side / 3);
  const cv::Size scaled(static_cast<int>(std::lround(130.0 * c.geometry.scaled_height / 90.0)),
                        c.geometry.scaled_height);
  const bool padded = scaled.width < c.side || scaled.height < c.side;
  EXPECT_EQ(ignored > 0, padded);
  // The mirrored crop is the plain one mirrored.
  CropGeometry plain = c.geometry;
  plain.flip = !plain.flip;
  cv::Mat other_image, other_labels;
  cnn_detail::cropPair(image, labels, c.side, plain, other_image, other_labels);
  cv::flip(other_image, other_image, 1);
  cv::flip(other_labels, other_labels, 1);
  EXPECT_EQ(cv::norm(other_image, image_crop, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(other_labels, labels_crop, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Geometries,
                         CropPairTest,
                         testing::Values(CropCase{"AsItIs", {90, {0, 0}, false}, 64},
                                         CropCase{"Shrunk", {68, {20, 4}, false}, 64},
                                         CropCase{"ShrunkMirrored", {68, {27, 0}, true}, 64},
                                         CropCase{"Enlarged", {112, {60, 40}, true}, 64},
                                         CropCase{"Padded", {60, {0, 0}, false}, 72}),
                         [](const testing::TestParamInfo<CropCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace lintra
