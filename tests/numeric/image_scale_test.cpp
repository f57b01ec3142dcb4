// The resizing of an image to the height it is parsed at and back: sizes keep the aspect, label
// pictures keep their values, and the outline mapping agrees with the enlarged labels.
#include "numeric/image_scale.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>
#include <set>
#include <stdexcept>
#include <string>

namespace lintra {
namespace {

struct SizeCase {
  std::string name;
  cv::Size original;
  int height;
  cv::Size parsed;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class ScaleSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(ScaleSizes, KeepTheAspectRoundedToWholePixels) {
  const SizeCase& c = GetParam();
  const ImageScale scale(c.original, c.height);
  EXPECT_EQ(scale.original(), c.original);
  EXPECT_EQ(scale.parsed(), c.parsed);
  EXPECT_EQ(scale.isIdentity(), c.parsed == c.original);
  EXPECT_DOUBLE_EQ(scale.scaleX(), double(c.parsed.width) / c.original.width);
  EXPECT_DOUBLE_EQ(scale.scaleY(), double(c.parsed.height) / c.original.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ScaleSizes,
    ::testing::Values(SizeCase{"none", {4000, 3000}, 0, {4000, 3000}},
                      SizeCase{"own_height", {4000, 3000}, 3000, {4000, 3000}},
                      SizeCase{"down", {4000, 3000}, 480, {640, 480}},
                      SizeCase{"down_rounded", {683, 512}, 480, {640, 480}},  // 640.3
                      SizeCase{"up", {320, 240}, 480, {640, 480}},
                      SizeCase{"portrait", {1000, 3000}, 480, {160, 480}},
                      SizeCase{"thin_keeps_a_column", {3, 3000}, 100, {1, 100}}),
    [](const auto& info) { return info.param.name; });

TEST(ImageScale, RefusesNegativeHeightsAndEmptyImages) {
  EXPECT_THROW(ImageScale({640, 480}, -1), std::invalid_argument);
  EXPECT_THROW(ImageScale({0, 480}, 240), std::invalid_argument);
}

// A picture of three classes in bands whose edges fall between parsed pixels.
cv::Mat bands(cv::Size size) {
  cv::Mat labels(size, CV_8UC1, cv::Scalar(1));
  labels.colRange(size.width / 3, size.width).setTo(2);
  labels.rowRange(size.height / 2, size.height).setTo(7);
  return labels;
}

std::set<int> values(const cv::Mat& m) {
  std::set<int> seen;
  for (int y = 0; y < m.rows; ++y) {
    for (int x = 0; x < m.cols; ++x) seen.insert(m.at<uchar>(y, x));
  }
  return seen;
}

TEST(ImageScale, LabelsKeepTheirValuesBothWaysAndPicturesBlend) {
  const ImageScale scale({1001, 751}, 240);
  const cv::Mat original = bands(scale.original());
  const cv::Mat parsed = scale.toParsed(original, Resample::kLabels);
  ASSERT_EQ(parsed.size(), scale.parsed());
  EXPECT_EQ(values(parsed), (std::set<int>{1, 2, 7}));
  const cv::Mat back = scale.toOriginal(parsed, Resample::kLabels);
  ASSERT_EQ(back.size(), scale.original());
  EXPECT_EQ(values(back), (std::set<int>{1, 2, 7}));
  // Only pixels near a band edge may change on the way.
  cv::Mat changed;
  cv::compare(back, original, changed, cv::CMP_NE);
  EXPECT_LT(cv::countNonZero(changed), (1001 + 751) * 5);
  // A photograph is averaged: a band edge gives values between the two sides.
  EXPECT_GT(values(scale.toParsed(original, Resample::kPicture)).size(), 3u);
}

TEST(ImageScale, RectanglesScaleWithTheImage) {
  const ImageScale scale({640, 480}, 240);
  EXPECT_EQ(scale.parsedFromOriginal(cv::Rect2d(10, 21, 30, 41)), cv::Rect2d(5, 10.5, 15, 20.5));
}

// Every parsed pixel fills, once enlarged, the original pixels from originalFromParsed(p) to
// originalFromParsed(p + 1) - 1.
TEST(ImageScale, OutlineCornersMatchTheEnlargedLabels) {
  for (const cv::Size original : {cv::Size(1000, 750), cv::Size(333, 250), cv::Size(160, 120)}) {
    const ImageScale scale(original, 120);
    cv::Mat index(scale.parsed(), CV_32SC1);
    for (int y = 0; y < index.rows; ++y) {
      for (int x = 0; x < index.cols; ++x) index.at<int>(y, x) = y * index.cols + x;
    }
    const cv::Mat big = scale.toOriginal(index, Resample::kLabels);
    for (int x = 0; x < index.cols; ++x) {
      const int first = scale.originalFromParsed({x, 0}).x;
      const int next = scale.originalFromParsed({x + 1, 0}).x;
      ASSERT_LT(first, next) << original << " column " << x;
      EXPECT_EQ(big.at<int>(0, first), x) << original << " column " << x;
      EXPECT_EQ(big.at<int>(0, next - 1), x) << original << " column " << x;
    }
    EXPECT_EQ(scale.originalFromParsed({index.cols, index.rows}),
              cv::Point(original.width, original.height));
  }
}

}  // namespace
}  // namespace lintra
