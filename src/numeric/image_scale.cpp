#include "numeric/image_scale.h"

#include <cmath>
#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <string>

namespace lintra {

ImageScale::ImageScale(cv::Size original, int height) : original_(original), parsed_(original) {
  if (original.width < 1 || original.height < 1) {
    throw std::invalid_argument("an empty image has no height to parse it at");
  }
  if (height < 0) {
    throw std::invalid_argument("the height to parse at must not be negative (got " +
                                std::to_string(height) + ")");
  }
  if (height == 0 || height == original.height) return;
  const double width = std::round(static_cast<double>(original.width) * height / original.height);
  parsed_ = cv::Size(std::max(1, static_cast<int>(width)), height);
}

ImageScale ImageScale::between(cv::Size original, cv::Size parsed) {
  return ImageScale(original, parsed);
}

double ImageScale::scaleX() const {
  return original_.width > 0 ? static_cast<double>(parsed_.width) / original_.width : 1.0;
}

double ImageScale::scaleY() const {
  return original_.height > 0 ? static_cast<double>(parsed_.height) / original_.height : 1.0;
}

cv::Mat ImageScale::resized(const cv::Mat& picture, cv::Size to, Resample kind) {
  if (picture.size() == to) return picture.clone();
  int interpolation = cv::INTER_NEAREST_EXACT;  // sampled at pixel centres
  if (kind == Resample::kPicture) {
    interpolation = to.area() < picture.size().area() ? cv::INTER_AREA : cv::INTER_LINEAR;
  }
  cv::Mat out;
  cv::resize(picture, out, to, 0.0, 0.0, interpolation);
  return out;
}

cv::Mat ImageScale::toParsed(const cv::Mat& picture, Resample kind) const {
  return resized(picture, parsed_, kind);
}

cv::Mat ImageScale::toOriginal(const cv::Mat& picture, Resample kind) const {
  return resized(picture, original_, kind);
}

cv::Rect2d ImageScale::parsedFromOriginal(const cv::Rect2d& rect) const {
  const double sx = scaleX();
  const double sy = scaleY();
  return {rect.x * sx, rect.y * sy, rect.width * sx, rect.height * sy};
}

cv::Point ImageScale::originalFromParsed(const cv::Point& p) const {
  // Nearest neighbour at pixel centres fills original pixel x from parsed pixel
  // floor((x + 0.5) * scale): the first x for p is ceil(p / scale - 0.5).
  const auto first = [](int v, double scale) {
    return static_cast<int>(std::ceil(v / scale - 0.5));
  };
  return {first(p.x, scaleX()), first(p.y, scaleY())};
}

}  // namespace lintra
