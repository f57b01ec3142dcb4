#include "app/rectification.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

namespace lintra {
namespace {

struct SizeCase {
  const char* name;
  Corners corners;
  cv::Size size;
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class RectifiedSize : public ::testing::TestWithParam<SizeCase> {};

TEST_P(RectifiedSize, LongerMeanSideBecomes1024) {
  EXPECT_EQ(rectifiedSize(GetParam().corners), GetParam().size);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    RectifiedSize,
    ::testing::Values(
        SizeCase{"Wide", {{{100, 50}, {500, 70}, {520, 370}, {90, 350}}}, {1024, 740}},
        SizeCase{"Square", {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, {1024, 1024}},
        SizeCase{"Tall", {{{0, 0}, {10, 0}, {10, 20}, {0, 20}}}, {512, 1024}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Rectification, RefusesDegenerateOrCrossedCorners) {
  const Corners collinear = {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}};
  const Corners crossed = {{{0, 0}, {10, 0}, {0, 10}, {10, 10}}};  // bow tie
  const Corners concave = {{{0, 0}, {10, 0}, {2, 2}, {0, 10}}};
  for (const Corners& c : {collinear, crossed, concave}) {
    EXPECT_THROW(rectifiedSize(c), RectificationError);
    EXPECT_THROW(rectifyFile("no/such/image.png", c, "/tmp/never"), RectificationError);
  }
}

// A white quadrilateral on black comes out as an upright white rectangle filling the output.
TEST(Rectification, MapsTheQuadrilateralOntoTheRectangle) {
  cv::Mat image(400, 600, CV_8UC3, cv::Scalar::all(0));
  const Corners c = {{{100, 50}, {500, 70}, {520, 370}, {90, 350}}};
  std::vector<cv::Point> quad;
  for (const auto& p : c) quad.emplace_back(static_cast<int>(p.x), static_cast<int>(p.y));
  cv::fillConvexPoly(image, quad, cv::Scalar::all(255));
  const cv::Mat out = rectifyImage(image, c);
  ASSERT_EQ(out.size(), cv::Size(1024, 740));
  cv::Mat grey;
  cv::cvtColor(out, grey, cv::COLOR_BGR2GRAY);
  const cv::Rect inner(8, 8, out.cols - 16, out.rows - 16);
  EXPECT_EQ(cv::countNonZero(grey(inner) < 128), 0);
}

}  // namespace
}  // namespace lintra
