#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>

#include "app/coordinate_lists.h"  // Corners

namespace lintra {

// Corners that cannot be rectified, a source that cannot be read or an output that cannot be
// written. The message names the corners or the file.
class RectificationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Size of the upright rectangle the corners map to: the longer of the mean width and the mean
// height becomes 1024 pixels, the other follows the mean aspect (truncated). Throws
// RectificationError for a zero mean width or height, or corners that are not a convex
// quadrilateral in the stated order (a crossed or folded outline would warp into garbage).
cv::Size rectifiedSize(const Corners& corners);

// Share (0 … 1) of the area outlined by convex corners that lies inside an image of that size.
double shareInsideImage(const Corners& corners, cv::Size image);

// The source warped so that the corners land on the rectangle of rectifiedSize(): a
// least-squares homography, bilinear sampling, black outside the source. Throws
// RectificationError, as rectifiedSize() does, and also for corners whose outline lies less than
// half inside the source.
cv::Mat rectifyImage(const cv::Mat& source, const Corners& corners);

// Loads `image_path` in colour, rectifies it and writes prefix + "_rectification.png"
// (a missing folder is created). Returns the written path; on any failure nothing is written and
// RectificationError is thrown, an image that cannot be read included (its message as
// ImageReadError gives it).
std::string rectifyFile(const std::string& image_path,
                        const Corners& corners,
                        const std::string& prefix);

}  // namespace lintra
