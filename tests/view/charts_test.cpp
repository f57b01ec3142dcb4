#include "view/charts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>

namespace lintra {
namespace {

struct TickCase {
  std::string name;
  double lo, hi;
  int target;
};

class NiceTicks : public testing::TestWithParam<TickCase> {};

// Round values, evenly spaced by 1, 2 or 5 times a power of ten, covering the range, about as
// many as asked.
TEST_P(NiceTicks, CoverTheRangeInRoundSteps) {
  const TickCase& c = GetParam();
  const std::vector<double> ticks = niceTicks(c.lo, c.hi, c.target);
  ASSERT_GE(ticks.size(), 2u);
  EXPECT_LE(ticks.front(), c.lo);
  EXPECT_GE(ticks.back(), c.hi);
  const double step = ticks[1] - ticks[0];
  const double mantissa = step / std::pow(10.0, std::floor(std::log10(step)));
  EXPECT_THAT(mantissa,
              testing::AnyOf(testing::DoubleNear(1.0, 1e-9),
                             testing::DoubleNear(2.0, 1e-9),
                             testing::DoubleNear(5.0, 1e-9)));
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    EXPECT_NEAR(ticks[i] - ticks[i - 1], step, 1e-9 * step);
    EXPECT_NEAR(std::remainder(ticks[i], step), 0.0, 1e-9 * step) << ticks[i];
  }
  // The ticks extend past the range by less than a step at either end.
  EXPECT_GT(ticks.front() + step, c.lo);
  EXPECT_LT(ticks.back() - step, c.hi);
  EXPECT_LE(static_cast<int>(ticks.size()), 2 * c.target + 2);
}

INSTANTIATE_TEST_SUITE_P(Ranges,
                         NiceTicks,
                         testing::Values(TickCase{"returns", -1234.5, 78910.0, 6},
                                         TickCase{"shares", 0.013, 0.87, 5},
                                         TickCase{"episodes", 1.0, 3000.0, 8},
                                         TickCase{"tiny", 1e-6, 3e-6, 4},
                                         TickCase{"negative", -9.5, -0.5, 5}),
                         [](const auto& info) { return info.param.name; });

TEST(TickLabel, ReadsAsItsSpacingAndSizeNeed) {
  struct Case {
    double value, step, largest;
    const char* text;
  };
  for (const Case& c : {Case{0.25, 0.05, 1.0, "0.25"},
                        Case{0.3, 0.1, 1.0, "0.3"},
                        Case{20000.0, 20000.0, 80000.0, "20k"},
                        Case{-1500.0, 500.0, 20000.0, "-1.5k"},
                        Case{12e6, 2e6, 20e6, "12M"},
                        Case{0.0, 20000.0, 80000.0, "0"},
                        Case{300.0, 100.0, 900.0, "300"},
                        Case{5000.0, 5000.0, 5000.0, "5000"},  // a logarithmic axis's ticks
                        Case{20000.0, 20000.0, 20000.0, "20k"}}) {
    EXPECT_EQ(tickLabel(c.value, c.step, c.largest), c.text) << c.value;
  }
}

TEST(PlotCurves, StepAxisIsLogarithmicForLongRunsOnly) {
  EXPECT_FALSE(usesLogScale(kLogScaleFromSteps - 1, AxisScale::kAuto));
  EXPECT_TRUE(usesLogScale(kLogScaleFromSteps, AxisScale::kAuto));
  EXPECT_FALSE(usesLogScale(100000, AxisScale::kLinear));
  EXPECT_TRUE(usesLogScale(10, AxisScale::kLog));
}

int countColour(const cv::Mat& picture, const cv::Rect& area, const cv::Vec3b& colour) {
  int n = 0;
  const cv::Mat part = picture(area);
  for (int y = 0; y < part.rows; ++y) {
    for (int x = 0; x < part.cols; ++x) n += part.at<cv::Vec3b>(y, x) == colour;
  }
  return n;
}

// A curve running along the top of the range into the top-right corner, where a legend inside
// the plot area would lie: the legend is drawn above the plot, and the curve stays visible.
TEST(PlotCurves, LegendLeavesTheDataUncovered) {
  const cv::Vec3b curve(200, 30, 30), other(30, 30, 200);
  std::vector<double> high(50, 9.0), low(50, 0.0);
  const cv::Mat plot =
      plotCurves({{high, cv::Scalar(curve[0], curve[1], curve[2]), "a long legend entry"},
                  {low, cv::Scalar(other[0], other[1], other[2]), "low"}},
                 {"episode", "return"});
  ASSERT_EQ(plot.type(), CV_8UC3);
  // The plot area's frame is black; find its top edge on the left axis.
  int top = -1;
  for (int y = 0; y < plot.rows && top < 0; ++y) {
    bool edge = true;
    for (int x = 300; x < 600; ++x) edge &= plot.at<cv::Vec3b>(y, x) == cv::Vec3b(0, 0, 0);
    if (edge) top = y;
  }
  ASSERT_GT(top, 10) << "no frame below a legend row";
  const cv::Rect above(0, 0, plot.cols, top);
  const cv::Rect inside(0, top + 1, plot.cols, plot.rows - top - 1);
  // Both legend samples lie above the frame.
  EXPECT_GT(countColour(plot, above, curve), 10);
  EXPECT_GT(countColour(plot, above, other), 10);
  // The high curve runs near the top of the plot area, right to its end.
  const cv::Rect top_right(plot.cols * 3 / 4, top + 1, plot.cols / 4 - 40, (plot.rows - top) / 4);
  EXPECT_GT(countColour(plot, top_right, curve), plot.cols / 8);
  EXPECT_GT(countColour(plot, inside, other), 100);
}

// The full shade (a share of 1) fills the cell of the column that holds the share.
TEST(PlotShareMatrix, ShadesTheCellOfEachShare) {
  const cv::Vec3b full(155, 55, 30);
  const auto shadedCentre = [&](std::vector<double> row) {
    const cv::Mat picture = plotShareMatrix(
        {"a", "b"}, {"a", "b", "none"}, {row, std::nullopt}, "truth", "prediction", "footer");
    double sum_x = 0.0;
    int n = 0;
    for (int y = 0; y < picture.rows; ++y) {
      for (int x = 0; x < picture.cols; ++x) {
        if (picture.at<cv::Vec3b>(y, x) == full) sum_x += x, ++n;
      }
    }
    EXPECT_GT(n, 40 * 40) << "no cell in the full shade";
    return n ? sum_x / n : 0.0;
  };
  const double first = shadedCentre({1.0, 0.0, 0.0});
  const double second = shadedCentre({0.0, 1.0, 0.0});
  const double third = shadedCentre({0.0, 0.0, 1.0});
  EXPECT_GT(second - first, 40.0);
  EXPECT_NEAR(third - second, second - first, 2.0);
}

}  // namespace
}  // namespace lintra
