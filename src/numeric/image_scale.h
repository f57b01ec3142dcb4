#pragma once

// The one place where an image is resized to the height it is parsed at and where what the parse
// made comes back to the image's own size. Grammar sizes are pixels: a photograph far larger than
// the grammar's images is parsed at a working height, its results written at its own size.

#include <opencv2/core.hpp>

namespace lintra {

// How a picture is resampled: a photograph, or a picture of classes (label indexes, class
// colours) whose every pixel must stay one of the values it holds.
enum class Resample {
  kPicture,  // area interpolation to shrink, bilinear to enlarge
  kLabels,   // nearest neighbour
};

// An image of the original size parsed at the parsed size: the height asked for, the width
// keeping the aspect (rounded, at least one pixel). The identity when no height is asked for.
class ImageScale {
 public:
  // The identity of an empty image.
  ImageScale() = default;
  // `original` parsed `height` rows high; 0 leaves it as it is. Throws std::invalid_argument for
  // an empty original or a negative height.
  ImageScale(cv::Size original, int height);
  // Between two sizes as they are (a picture of `parsed` size drawn at `original` size).
  static ImageScale between(cv::Size original, cv::Size parsed);

  cv::Size original() const { return original_; }
  cv::Size parsed() const { return parsed_; }
  bool isIdentity() const { return original_ == parsed_; }
  // Parsed over original width and height.
  double scaleX() const;
  double scaleY() const;

  // A picture of the original size at the parsed size.
  cv::Mat toParsed(const cv::Mat& picture, Resample kind) const;
  // A picture of the parsed size at the original size (bilinear for photographs).
  cv::Mat toOriginal(const cv::Mat& picture, Resample kind) const;
  // A rectangle in pixels of the original image (origin top-left) in pixels of the parsed one;
  // not rounded.
  cv::Rect2d parsedFromOriginal(const cv::Rect2d& rect) const;
  // The first original pixel that toOriginal(kLabels) fills from the parsed pixel `p`; a pixel
  // one past the last row or column maps one past the original's.
  cv::Point originalFromParsed(const cv::Point& p) const;

  bool operator==(const ImageScale&) const = default;

 private:
  ImageScale(cv::Size original, cv::Size parsed) : original_(original), parsed_(parsed) {}
  static cv::Mat resized(const cv::Mat& picture, cv::Size to, Resample kind);

  cv::Size original_;
  cv::Size parsed_;
};

}  // namespace lintra
