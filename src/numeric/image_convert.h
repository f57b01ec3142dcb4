#pragma once

#include <QImage>
#include <array>
#include <cstdint>
#include <opencv2/core.hpp>

#include "numeric/array.h"

// The one place where arrays, OpenCV matrices and Qt images are converted into each other, and
// colours between RGB and HSV.
namespace lintra {

struct Hsv {
  int hue = 0;  // whole degrees, 0 to 359
  double saturation = 0.0;
  double value = 0.0;
};

// HSV of an 8-bit RGB colour. The hue is rounded to whole degrees (one that rounds to 360 is 0)
// and 0 for greys, whose hue is undefined; saturation and value are in [0, 1].
Hsv hsvFromRgb(std::uint8_t r, std::uint8_t g, std::uint8_t b);
// 8-bit RGB, each channel rounded, of a hue in degrees (taken modulo 360) and a saturation and
// value in [0, 1].
std::array<std::uint8_t, 3> rgbFromHsv(int hue, double saturation, double value);
// Rainbow colour of v in [0, 1]: hue 240 v (0 red, 0.5 green, 1 blue) at saturation 240/255,
// which leaves 15 in the weak channels, and value 1. Below 0 (or NaN) black, above 1 white.
std::array<std::uint8_t, 3> rainbowRgb(double v);

// (width, height) array for a one-channel matrix, (width, height, channels) otherwise, with
// the channels reversed (OpenCV holds BGR, arrays RGB). Any matrix depth is accepted; the int
// version truncates, the unsigned char version rounds and saturates.
template <typename T>
Array<T> arrayFromMat(const cv::Mat& mat);
template <>
Array<double> arrayFromMat<double>(const cv::Mat& mat);
template <>
Array<int> arrayFromMat<int>(const cv::Mat& mat);
template <>
Array<unsigned char> arrayFromMat<unsigned char>(const cv::Mat& mat);

// Matrix of width d0, height d1 and the given OpenCV depth (CV_8U for display and saving,
// CV_64F for computation): one channel for a 2-D array, d2 channels for a 3-D one with the
// first three reversed to BGR. Values are rounded and saturated to the depth. Fewer than two
// dimensions throws ArrayOperationError.
cv::Mat matFromArray(const Array<double>& a, int depth);
cv::Mat matFromArray(const Array<int>& a, int depth);
cv::Mat matFromArray(const Array<unsigned char>& a, int depth);

// 24-bit RGB image of a (W, H, 3) array; each component truncated to an integer, low 8 bits
// kept. ArrayOperationError for another shape.
QImage qimageFromArray(const Array<double>& a);
// 24-bit RGB image of an 8-bit matrix of 3 channels (blue-green-red). ArrayOperationError for
// another type.
QImage qimageFromMat(const cv::Mat& bgr);
// (W, H, 3) array of the red, green and blue components of every pixel.
Array<unsigned char> arrayFromQImage(const QImage& image);

}  // namespace lintra
