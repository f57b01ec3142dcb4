#pragma once

// Every chart the program draws: curves over steps (a run's returns, a training's losses) and
// shaded matrices (a confusion matrix). One place, so that they share fonts, axes and number
// formats.

#include <cstddef>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <vector>

namespace lintra {

// One curve of a plot: a value per step, its colour (BGR) and its legend.
struct PlotSeries {
  std::vector<double> values;
  cv::Scalar colour;
  std::string label;
  bool sets_range = true;  // its values widen the vertical axis (false: one known to lie within)
  int thickness = 2;       // pixels; a noisy curve drawn thin leaves the others visible
};

enum class AxisScale { kAuto, kLinear, kLog };

struct PlotAxes {
  std::string x_title;  // "episode"
  std::string y_title;  // "return"
  // kAuto: logarithmic from kLogScaleFromSteps steps on, where the early steps that change most
  // would otherwise be squeezed against the vertical axis.
  AxisScale x_scale = AxisScale::kAuto;
};

inline constexpr std::size_t kLogScaleFromSteps = 1000;

// Whether a plot of `steps` steps draws its step axis logarithmically.
bool usesLogScale(std::size_t steps, AxisScale scale);

// About `target` round tick values (1, 2 or 5 times a power of ten apart) covering lo … hi: the
// first at or below lo, the last at or above hi.
std::vector<double> niceTicks(double lo, double hi, int target);

// A tick value as text, with the decimals its tick spacing `step` needs and thousands as "k",
// millions as "M" when the ticks are that large: "0.25", "-1.5k", "12M"; zero is "0".
std::string tickLabel(double value, double step, double largest);

// Curves over steps 1 … n on a white 900×480 picture: a legend above the plot area (never over
// the data), axis titles, round tick values on both axes, the step axis as `axes` says.
cv::Mat plotCurves(const std::vector<PlotSeries>& series, const PlotAxes& axes);

// A matrix of shares in 0 … 1 as shaded cells with their percentages, row and column names and
// titles, a colour scale and a footer line; a row without shares (nullopt) is drawn as "-".
cv::Mat plotShareMatrix(const std::vector<std::string>& row_names,
                        const std::vector<std::string>& column_names,
                        const std::vector<std::optional<std::vector<double>>>& shares,
                        const std::string& row_title,
                        const std::string& column_title,
                        const std::string& footer);

}  // namespace lintra
