#include "app/rectification.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>
#include <vector>

#include "numeric/atomic_file.h"
#include "numeric/image_file.h"

namespace lintra {

namespace {

constexpr double kLongSide = 1024.0;
// Below this share of the outline inside the image, most of the output would be black fill.
constexpr double kMinShareInside = 0.5;

std::string describe(const Corners& c) {
  std::ostringstream out;
  for (std::size_t i = 0; i < c.size(); ++i) out << (i ? " " : "") << c[i].x << "," << c[i].y;
  return out.str();
}

double cross(const cv::Point2d& a, const cv::Point2d& b, const cv::Point2d& c) {
  return (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
}

}  // namespace

double shareInsideImage(const Corners& corners, cv::Size image) {
  const std::vector<cv::Point2f> outline(corners.begin(), corners.end());
  const auto w = static_cast<float>(image.width);
  const auto h = static_cast<float>(image.height);
  const std::vector<cv::Point2f> frame = {{0, 0}, {w, 0}, {w, h}, {0, h}};
  const double area = std::abs(cv::contourArea(outline));
  if (area <= 0.0) return 0.0;
  std::vector<cv::Point2f> overlap;
  return cv::intersectConvexConvex(outline, frame, overlap, true) / area;
}

cv::Size rectifiedSize(const Corners& c) {
  const double mean_width = (std::abs(c[2].x - c[3].x) + std::abs(c[1].x - c[0].x)) * 0.5;
  const double mean_height = (std::abs(c[2].y - c[1].y) + std::abs(c[3].y - c[0].y)) * 0.5;
  if (mean_width <= 0.0 || mean_height <= 0.0) {
    throw RectificationError("corners " + describe(c) + " have a zero mean width or height");
  }
  // Every turn along top-left, top-right, bottom-right, bottom-left must go the same way.
  double sign = 0.0;
  for (int i = 0; i < 4; ++i) {
    const double turn = cross(c[i], c[(i + 1) % 4], c[(i + 2) % 4]);
    if (turn == 0.0 || (sign != 0.0 && (turn > 0.0) != (sign > 0.0))) {
      throw RectificationError("corners " + describe(c) +
                               " are not a convex quadrilateral given as top-left, top-right, "
                               "bottom-right, bottom-left");
    }
    sign = turn;
  }
  double width = kLongSide;
  double height = kLongSide;
  if (mean_width > mean_height) {
    height = kLongSide / (mean_width / mean_height);
  } else {
    width = (mean_width / mean_height) * kLongSide;
  }
  const cv::Size size(static_cast<int>(width), static_cast<int>(height));
  if (size.width < 1 || size.height < 1) {
    throw RectificationError("corners " + describe(c) + " give an empty rectified image");
  }
  return size;
}

cv::Mat rectifyImage(const cv::Mat& source, const Corners& corners) {
  const cv::Size size = rectifiedSize(corners);
  if (const double inside = shareInsideImage(corners, source.size()); inside < kMinShareInside) {
    std::ostringstream share;
    share.precision(3);
    share << 100.0 * inside;
    throw RectificationError("corners " + describe(corners) + " lie mostly outside the " +
                             std::to_string(source.cols) + "x" + std::to_string(source.rows) +
                             " image (" + share.str() +
                             " % of their outline inside it): the rectified image would be "
                             "mostly black");
  }
  // The target corners use the real-valued size, as the truncated pixel size would skew the map.
  const double mean_width =
      (std::abs(corners[2].x - corners[3].x) + std::abs(corners[1].x - corners[0].x)) * 0.5;
  const double mean_height =
      (std::abs(corners[2].y - corners[1].y) + std::abs(corners[3].y - corners[0].y)) * 0.5;
  const double w = mean_width > mean_height ? kLongSide : (mean_width / mean_height) * kLongSide;
  const double h = mean_width > mean_height ? kLongSide / (mean_width / mean_height) : kLongSide;
  const std::vector<cv::Point2f> from(corners.begin(), corners.end());
  const std::vector<cv::Point2f> to = {{0.0f, 0.0f},
                                       {static_cast<float>(w), 0.0f},
                                       {static_cast<float>(w), static_cast<float>(h)},
                                       {0.0f, static_cast<float>(h)}};
  const cv::Mat homography = cv::findHomography(from, to, 0, 3.0);
  if (homography.empty()) {
    throw RectificationError("no perspective transform maps corners " + describe(corners) +
                             " onto a rectangle");
  }
  cv::Mat out;
  cv::warpPerspective(
      source, out, homography, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::Scalar::all(0));
  return out;
}

std::string rectifyFile(const std::string& image_path,
                        const Corners& corners,
                        const std::string& prefix) {
  rectifiedSize(corners);  // refuse bad corners before touching any file
  // Kernels pass this on as their one error type, which the window catches.
  const cv::Mat source = readImageFileAs<RectificationError>(image_path, cv::IMREAD_COLOR);
  const cv::Mat out = rectifyImage(source, corners);
  const std::string path = prefix + "_rectification.png";
  QDir().mkpath(QFileInfo(QString::fromStdString(path)).absolutePath());
  try {
    writeImageAtomically(path, out);
  } catch (const FileWriteError& e) {
    throw RectificationError(std::string("cannot write the rectified image ") + e.what());
  }
  return path;
}

}  // namespace lintra
