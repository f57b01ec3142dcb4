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

struct OutsideCase {
  const char* name;
  Corners corners;
  double inside;  // share of the outline inside a 100x100 image
};

void PrintTo(const OutsideCase& c, std::ostream* os) { *os << c.name; }

class CornersOutside : public ::testing::TestWithParam<OutsideCase> {};

// Corners may reach past the border (a facade cut by the frame), but an outline mostly outside the
// image would rectify into black fill and is refused, saying how much of it lies inside.
TEST_P(CornersOutside, AreRefusedWhenLessThanHalfTheOutlineIsInside) {
  const OutsideCase& c = GetParam();
  EXPECT_NEAR(shareInsideImage(c.corners, {100, 100}), c.inside, 1e-4);
  const cv::Mat image(100, 100, CV_8UC3, cv::Scalar::all(90));
  if (c.inside >= 0.5) {
    EXPECT_EQ(rectifyImage(image, c.corners).size(), rectifiedSize(c.corners));
    return;
  }
  try {
    rectifyImage(image, c.corners);
    ADD_FAILURE() << "rectified";
  } catch (const RectificationError& e) {
    EXPECT_NE(std::string(e.what()).find("lie mostly outside the 100x100 image"), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    CornersOutside,
    ::testing::Values(
        OutsideCase{"Inside", {{{10, 10}, {90, 10}, {90, 90}, {10, 90}}}, 1.0},
        OutsideCase{"HalfPastTheRight", {{{50, 0}, {150, 0}, {150, 100}, {50, 100}}}, 0.5},
        OutsideCase{"MostlyPastTheRight", {{{80, 0}, {180, 0}, {180, 100}, {80, 100}}}, 0.2},
        OutsideCase{"FarAway", {{{5000, 5000}, {6000, 5000}, {6000, 6000}, {5000, 6000}}}, 0.0},
        OutsideCase{"AroundTheImage",
                    {{{-500, -500}, {600, -500}, {600, 600}, {-500, 600}}},
                    10000.0 / (1100.0 * 1100.0)}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace lintra
