#include "view/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <opencv2/imgproc.hpp>

namespace lintra {

namespace {

constexpr int kFont = cv::FONT_HERSHEY_SIMPLEX;
constexpr double kTextScale = 0.45;
constexpr double kTitleScale = 0.5;
const cv::Scalar kBlack(0, 0, 0);
const cv::Scalar kGrid(225, 225, 225);
const cv::Scalar kWhite(255, 255, 255);

cv::Size textSize(const std::string& text, double scale) {
  int baseline = 0;
  return cv::getTextSize(text, kFont, scale, 1, &baseline);
}

// Text with its left end at x and its middle at y.
void putLeft(cv::Mat& picture, const std::string& text, int x, int y, double scale = kTextScale) {
  const cv::Size size = textSize(text, scale);
  cv::putText(picture, text, {x, y + size.height / 2}, kFont, scale, kBlack, 1, cv::LINE_AA);
}

void putRight(cv::Mat& picture, const std::string& text, int x, int y, double scale = kTextScale) {
  putLeft(picture, text, x - textSize(text, scale).width, y, scale);
}

void putCentred(cv::Mat& picture,
                const std::string& text,
                cv::Point centre,
                double scale = kTextScale,
                const cv::Scalar& colour = kBlack) {
  const cv::Size size = textSize(text, scale);
  cv::putText(picture,
              text,
              {centre.x - size.width / 2, centre.y + size.height / 2},
              kFont,
              scale,
              colour,
              1,
              cv::LINE_AA);
}

// Text read bottom to top, centred on `centre`: the title of a vertical axis, column names.
void putUpwards(cv::Mat& picture, const std::string& text, cv::Point centre, double scale) {
  const cv::Size size = textSize(text, scale);
  cv::Mat strip(size.height + 8, size.width + 4, picture.type(), kWhite);
  cv::putText(strip, text, {2, size.height + 3}, kFont, scale, kBlack, 1, cv::LINE_AA);
  cv::Mat turned;
  cv::rotate(strip, turned, cv::ROTATE_90_COUNTERCLOCKWISE);
  cv::Rect where(centre.x - turned.cols / 2, centre.y - turned.rows / 2, turned.cols, turned.rows);
  where &= cv::Rect(0, 0, picture.cols, picture.rows);
  turned(cv::Rect(0, 0, where.width, where.height)).copyTo(picture(where));
}

}  // namespace

bool usesLogScale(std::size_t steps, AxisScale scale) {
  if (scale == AxisScale::kAuto) return steps >= kLogScaleFromSteps;
  return scale == AxisScale::kLog;
}

std::vector<double> niceTicks(double lo, double hi, int target) {
  if (!(hi > lo)) return {lo};
  const double rough = (hi - lo) / std::max(1, target);
  const double power = std::pow(10.0, std::floor(std::log10(rough)));
  double step = power;
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    step = m * power;
    if (step >= rough) break;
  }
  std::vector<double> ticks;
  const double first = std::floor(lo / step + 1e-9) * step;
  for (double v = first; v < hi + step - 1e-9 * step; v += step) {
    // Round away the drift of repeated addition: 0.30000000000000004 reads "0.3".
    ticks.push_back(std::round(v / step) * step);
  }
  return ticks;
}

std::string tickLabel(double value, double step, double largest) {
  if (std::abs(value) < 1e-9 * std::max(step, 1e-300)) return "0";
  const char* suffix = "";
  double divisor = 1.0;
  if (largest >= 1e6) {
    suffix = "M", divisor = 1e6;
  } else if (largest >= 1e4) {
    suffix = "k", divisor = 1e3;
  }
  const double scaled_step = step / divisor;
  const int decimals =
      scaled_step >= 1.0
          ? 0
          : std::min(6, static_cast<int>(std::ceil(-std::log10(scaled_step) - 1e-9)));
  const double v = value / divisor;
  char text[48];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, std::abs(v) < 1e-12 ? 0.0 : v, suffix);
  return text;
}

cv::Mat plotCurves(const std::vector<PlotSeries>& series, const PlotAxes& axes) {
  const int w = 900, h = 480, left = 100, right = 30, top = 44, bottom = 62;
  cv::Mat plot(h, w, CV_8UC3, kWhite);
  std::size_t n = 0;
  double lo = std::numeric_limits<double>::max(), hi = -lo;
  for (const PlotSeries& s : series) {
    n = std::max(n, s.values.size());
    if (!s.sets_range) continue;
    for (double v : s.values) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  if (lo > hi) lo = 0.0, hi = 1.0;
  if (hi - lo < 1e-12 * std::max(1.0, std::abs(hi))) lo -= 1.0, hi += 1.0;
  const std::vector<double> y_ticks = niceTicks(lo, hi, 6);
  lo = y_ticks.front(), hi = y_ticks.back();
  const bool log_x = usesLogScale(n, axes.x_scale) && n > 1;
  const double last = static_cast<double>(std::max<std::size_t>(n, 1));
  const int plot_w = w - left - right, plot_h = h - top - bottom;
  // Step i (0-based) is step i + 1 on the axis.
  const auto px_of_step = [&](double step) {
    double t = 0.5;
    if (n > 1) t = log_x ? std::log10(step) / std::log10(last) : (step - 1.0) / (last - 1.0);
    return left + t * plot_w;
  };
  const auto py = [&](double v) { return top + (hi - v) / (hi - lo) * plot_h; };

  // Grid and tick labels first: the curves go over them.
  const double y_step = y_ticks.size() > 1 ? y_ticks[1] - y_ticks[0] : 1.0;
  const double y_largest = std::max(std::abs(lo), std::abs(hi));
  for (double v : y_ticks) {
    const int y = static_cast<int>(std::lround(py(v)));
    cv::line(plot, {left, y}, {w - right, y}, kGrid, 1);
    cv::line(plot, {left - 4, y}, {left, y}, kBlack, 1);
    putRight(plot, tickLabel(v, y_step, y_largest), left - 8, y);
  }
  std::vector<double> x_ticks;
  if (log_x) {
    for (double decade = 1.0; decade <= last; decade *= 10.0) {
      for (double m : {1.0, 2.0, 5.0}) {
        if (m * decade <= last) x_ticks.push_back(m * decade);
      }
    }
  } else {
    for (double v : niceTicks(1.0, last, 8)) {
      if (v >= 1.0 && v <= last) x_ticks.push_back(v);
    }
    if (x_ticks.empty() || x_ticks.front() > 1.0) x_ticks.insert(x_ticks.begin(), 1.0);
  }
  const double x_step = x_ticks.size() > 1 ? x_ticks[1] - x_ticks[0] : 1.0;
  for (double v : x_ticks) {
    const int x = static_cast<int>(std::lround(px_of_step(v)));
    cv::line(plot, {x, top}, {x, h - bottom}, kGrid, 1);
    cv::line(plot, {x, h - bottom}, {x, h - bottom + 4}, kBlack, 1);
    // A logarithmic axis labels every tick by its own size: 500, 1000, 2000, 5000, 10k.
    const std::string label =
        log_x ? tickLabel(v, v, v) : tickLabel(v, std::max(1.0, x_step), last);
    putCentred(plot, label, {x, h - bottom + 14});
  }
  cv::rectangle(plot, cv::Rect(left, top, plot_w, plot_h), kBlack, 1);
  putCentred(plot,
             axes.x_title + (log_x ? " (logarithmic)" : ""),
             {left + plot_w / 2, h - 18},
             kTitleScale);
  if (!axes.y_title.empty()) putUpwards(plot, axes.y_title, {18, top + plot_h / 2}, kTitleScale);

  // Curves, clipped to the plot area.
  cv::Mat area = plot(cv::Rect(left, top, plot_w + 1, plot_h + 1));
  for (const PlotSeries& s : series) {
    std::vector<cv::Point> points;
    for (std::size_t i = 0; i < s.values.size(); ++i) {
      if (!std::isfinite(s.values[i])) continue;
      points.emplace_back(static_cast<int>(std::lround(px_of_step(double(i + 1)))) - left,
                          static_cast<int>(std::lround(py(s.values[i]))) - top);
    }
    if (points.size() == 1) points.push_back(points.front());
    if (!points.empty()) cv::polylines(area, points, false, s.colour, s.thickness, cv::LINE_AA);
  }

  if (n == 0) putCentred(plot, "no values to draw", {left + plot_w / 2, top + plot_h / 2});
  // The legend in one row above the plot area.
  int x = left;
  for (const PlotSeries& s : series) {
    cv::line(
        plot, {x, top / 2}, {x + 28, top / 2}, s.colour, std::max(2, s.thickness), cv::LINE_AA);
    putLeft(plot, s.label, x + 34, top / 2);
    x += 34 + textSize(s.label, kTextScale).width + 28;
  }
  return plot;
}

cv::Mat plotShareMatrix(const std::vector<std::string>& row_names,
                        const std::vector<std::string>& column_names,
                        const std::vector<std::optional<std::vector<double>>>& shares,
                        const std::string& row_title,
                        const std::string& column_title,
                        const std::string& footer) {
  constexpr int kCell = 64;
  const int rows = static_cast<int>(row_names.size());
  const int columns = static_cast<int>(column_names.size());
  int row_label_width = 0, column_label_height = 0;
  for (const std::string& name : row_names) {
    row_label_width = std::max(row_label_width, textSize(name, kTextScale).width);
  }
  for (const std::string& name : column_names) {
    column_label_height = std::max(column_label_height, textSize(name, kTextScale).width);
  }
  const int left = 34 + row_label_width + 12;
  const int top = 34 + column_label_height + 14;
  const int scale_x = left + columns * kCell + 24;
  const int width = std::max(scale_x + 80, textSize(footer, kTextScale).width + 20);
  const int height = top + std::max(rows, 3) * kCell + 44;
  cv::Mat picture(height, width, CV_8UC3, kWhite);
  // White to dark blue: the diagonal of a good segmentation stands out.
  const auto fill = [](double share) {
    return cv::Scalar(255 - share * 100, 255 - share * 200, 255 - share * 225);
  };
  putCentred(picture, column_title, {left + columns * kCell / 2, 14}, kTitleScale);
  putUpwards(picture, row_title, {14, top + rows * kCell / 2}, kTitleScale);
  for (int c = 0; c < columns; ++c) {
    const cv::Size size = textSize(column_names[c], kTextScale);
    putUpwards(picture,
               column_names[c],
               {left + c * kCell + kCell / 2, top - 8 - size.width / 2},
               kTextScale);
  }
  for (int r = 0; r < rows; ++r) {
    putRight(picture, row_names[r], left - 10, top + r * kCell + kCell / 2);
    for (int c = 0; c < columns; ++c) {
      const cv::Rect cell(left + c * kCell, top + r * kCell, kCell, kCell);
      const bool known = shares[r].has_value() && c < static_cast<int>(shares[r]->size());
      const double share = known ? std::clamp((*shares[r])[c], 0.0, 1.0) : 0.0;
      cv::rectangle(picture, cell, fill(share), cv::FILLED);
      cv::rectangle(picture, cell, cv::Scalar(170, 170, 170), 1);
      char text[16] = "-";
      if (known) {
        std::snprintf(
            text, sizeof text, share >= 0.1 || share == 0.0 ? "%.0f%%" : "%.1f%%", share * 100.0);
      }
      putCentred(
          picture,
          text,
          {cell.x + kCell / 2, cell.y + kCell / 2},
          kTextScale,
          share > 0.55 ? kWhite : (known && share == 0.0 ? cv::Scalar(150, 150, 150) : kBlack));
    }
  }
  // The colour scale: 100 % at the top.
  const int scale_h = std::max(rows, 3) * kCell;
  for (int y = 0; y < scale_h; ++y) {
    cv::line(picture,
             {scale_x, top + y},
             {scale_x + 16, top + y},
             fill(1.0 - double(y) / (scale_h - 1)),
             1);
  }
  cv::rectangle(picture, cv::Rect(scale_x, top, 17, scale_h), cv::Scalar(170, 170, 170), 1);
  for (int k = 0; k <= 4; ++k) {
    const int y = top + (scale_h - 1) * (4 - k) / 4;
    cv::line(picture, {scale_x + 17, y}, {scale_x + 21, y}, kBlack, 1);
    putLeft(picture, std::to_string(k * 25) + "%", scale_x + 24, y);
  }
  putLeft(picture, footer, 10, height - 18);
  return picture;
}

}  // namespace lintra
