#pragma once

#include <QImage>
#include <opencv2/core.hpp>

#include "numeric/array.h"

// The one place where arrays, OpenCV matrices and Qt images are converted into each other.
namespace lintra {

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

// 24-bit RGB image of a (W, H, 3) array; each component truncated to an integer, low 8 bits
// kept. ArrayOperationError for another shape.
QImage qimageFromArray(const Array<double>& a);
// (W, H, 3) array of the red, green and blue components of every pixel.
Array<unsigned char> arrayFromQImage(const QImage& image);

}  // namespace lintra
