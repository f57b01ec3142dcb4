#include "numeric/image_convert.h"

#include <algorithm>
#include <cmath>
#include <string>

namespace lintra {

Hsv hsvFromRgb(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const double r = r8 / 255.0;
  const double g = g8 / 255.0;
  const double b = b8 / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  Hsv hsv;
  hsv.value = max;
  hsv.saturation = max > 0 ? delta / max : 0.0;
  if (delta == 0) return hsv;
  double sector;
  if (r == max) {
    sector = (g - b) / delta;
  } else if (g == max) {
    sector = (b - r) / delta + 2;
  } else {
    sector = (r - g) / delta + 4;
  }
  double degrees = sector * 60;
  if (degrees < 0) degrees += 360;
  const int hue = static_cast<int>(degrees + 0.5);
  hsv.hue = hue >= 360 ? 0 : hue;
  return hsv;
}

std::array<std::uint8_t, 3> rgbFromHsv(int hue, double s, double v) {
  const auto byte = [](double channel) { return static_cast<std::uint8_t>(channel * 255 + 0.5); };
  const int degrees = (hue % 360 + 360) % 360;
  const int sector = degrees / 60;
  const double f = degrees / 60.0 - sector;
  const double p = v * (1 - s);
  const double q = v * (1 - s * f);
  const double t = v * (1 - s * (1 - f));
  const std::array<std::array<double, 3>, 6> rows = {
      {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}}};
  const auto& [r, g, b] = rows[sector];
  return {byte(r), byte(g), byte(b)};
}

std::array<std::uint8_t, 3> rainbowRgb(double v) {
  if (v > 1) return {255, 255, 255};
  if (!(v >= 0)) return {0, 0, 0};
  return rgbFromHsv(static_cast<int>(v * 240 + 0.5), 240.0 / 255.0, 1.0);
}

namespace {

template <typename T>
T fromDouble(double v) {
  if constexpr (std::is_same_v<T, unsigned char>) {
    return cv::saturate_cast<unsigned char>(v);
  } else {
    return static_cast<T>(v);
  }
}

template <typename T>
Array<T> convertFromMat(const cv::Mat& mat) {
  cv::Mat m;
  mat.convertTo(m, CV_64F);
  const int width = m.cols;
  const int height = m.rows;
  const int channels = m.channels();
  Array<T> a = channels == 1 ? Array<T>(width, height) : Array<T>(width, height, channels);
  T* out = a.data();
  for (int y = 0; y < height; ++y) {
    const double* row = m.ptr<double>(y);
    for (int x = 0; x < width; ++x) {
      const double* px = row + x * channels;
      T* dst = out + (x * height + y) * channels;
      for (int c = 0; c < channels; ++c) dst[c] = fromDouble<T>(px[channels - 1 - c]);
    }
  }
  return a;
}

template <typename T>
cv::Mat convertToMat(const Array<T>& a, int depth) {
  if (a.numDimensions() < 2) {
    throw ArrayOperationError("matFromArray: a " + shapeText(a.dimensions()) +
                              " array is not an image: it needs 2 dimensions at least");
  }
  const int width = a.dimension(0);
  const int height = a.dimension(1);
  const int channels = a.numDimensions() >= 3 ? a.dimension(2) : 1;
  if (a.numDimensions() > 3 || channels < 1 || channels > CV_CN_MAX) {
    throw ArrayOperationError("matFromArray: a " + shapeText(a.dimensions()) +
                              " array is not an image of (width, height) or (width, height, 1 to " +
                              std::to_string(CV_CN_MAX) + " channels)");
  }
  cv::Mat m(height, width, CV_MAKETYPE(CV_64F, channels));
  const T* in = a.data();
  for (int y = 0; y < height; ++y) {
    double* row = m.ptr<double>(y);
    for (int x = 0; x < width; ++x) {
      const T* src = in + (x * height + y) * channels;
      double* px = row + x * channels;
      for (int c = 0; c < channels; ++c) px[c] = static_cast<double>(src[c]);
      // RGB -> BGR on the first three channels.
      if (channels >= 3) std::swap(px[0], px[2]);
    }
  }
  if (depth == CV_64F) return m;
  cv::Mat out;
  m.convertTo(out, CV_MAKETYPE(depth, channels));
  return out;
}

// Truncates toward zero and keeps the low 8 bits; non-finite or huge values (which would make
// the integer conversion undefined) give 0.
uchar lowByte(double v) {
  if (!(std::fabs(v) < 9.0e18)) return 0;
  return static_cast<uchar>(static_cast<long long>(v) & 0xFF);
}

}  // namespace

template <>
Array<double> arrayFromMat<double>(const cv::Mat& mat) {
  return convertFromMat<double>(mat);
}
template <>
Array<int> arrayFromMat<int>(const cv::Mat& mat) {
  return convertFromMat<int>(mat);
}
template <>
Array<unsigned char> arrayFromMat<unsigned char>(const cv::Mat& mat) {
  return convertFromMat<unsigned char>(mat);
}

cv::Mat matFromArray(const Array<double>& a, int depth) { return convertToMat(a, depth); }
cv::Mat matFromArray(const Array<int>& a, int depth) { return convertToMat(a, depth); }
cv::Mat matFromArray(const Array<unsigned char>& a, int depth) { return convertToMat(a, depth); }

QImage qimageFromMat(const cv::Mat& bgr) {
  if (bgr.type() != CV_8UC3) {
    throw ArrayOperationError("qimageFromMat: the matrix is not 8-bit blue-green-red");
  }
  QImage image(bgr.cols, bgr.rows, QImage::Format_RGB888);
  for (int y = 0; y < bgr.rows; ++y) {
    const auto* in = bgr.ptr<cv::Vec3b>(y);
    uchar* line = image.scanLine(y);
    for (int x = 0; x < bgr.cols; ++x) {
      line[x * 3] = in[x][2];
      line[x * 3 + 1] = in[x][1];
      line[x * 3 + 2] = in[x][0];
    }
  }
  return image;
}

QImage qimageFromArray(const Array<double>& a) {
  if (a.numDimensions() != 3 || a.dimension(2) != 3) {
    throw ArrayOperationError("qimageFromArray: a " + shapeText(a.dimensions()) +
                              " array is not an RGB image of (width, height, 3)");
  }
  const int width = a.dimension(0);
  const int height = a.dimension(1);
  QImage image(width, height, QImage::Format_RGB888);
  const double* in = a.data();
  for (int y = 0; y < height; ++y) {
    uchar* line = image.scanLine(y);
    for (int x = 0; x < width; ++x) {
      const double* src = in + (x * height + y) * 3;
      for (int c = 0; c < 3; ++c) line[x * 3 + c] = lowByte(src[c]);
    }
  }
  return image;
}

Array<unsigned char> arrayFromQImage(const QImage& image) {
  const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
  const int width = rgb.width();
  const int height = rgb.height();
  Array<unsigned char> a(width, height, 3);
  unsigned char* out = a.data();
  for (int y = 0; y < height; ++y) {
    const uchar* line = rgb.constScanLine(y);
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < 3; ++c) out[(x * height + y) * 3 + c] = line[x * 3 + c];
  }
  return a;
}

}  // namespace lintra
