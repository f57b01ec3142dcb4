#include "numeric/image_file.h"

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <opencv2/imgproc.hpp>

#include "numeric/log.h"

namespace lintra {
namespace {

// Starts from LINTRA_MAX_IMAGE_PIXELS when that is a positive integer, so that the command line
// and the window can be given another limit without an option of their own.
long long initialLimit() {
  const char* text = std::getenv("LINTRA_MAX_IMAGE_PIXELS");
  if (text == nullptr || *text == '\0') return kDefaultImagePixelLimit;
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) {
    Log(LogLevel::kError) << "LINTRA_MAX_IMAGE_PIXELS=" << text
                          << " is not a positive pixel count; using " << kDefaultImagePixelLimit;
    return kDefaultImagePixelLimit;
  }
  return value;
}

std::atomic<long long>& limitSetting() {
  static std::atomic<long long> limit{initialLimit()};
  return limit;
}

// Qt refuses images above its own allocation limit (256 MB by default, below our default
// limit); align it with ours so that both libraries accept the same pictures. Eight bytes a
// pixel covers the widest format Qt decodes to.
void applyQtAllocationLimit(long long pixels) {
  const long long megabytes = (pixels * 8 + (1 << 20) - 1) / (1 << 20);
  QImageReader::setAllocationLimit(
      megabytes > INT_MAX || pixels > LLONG_MAX / 8 ? 0 : static_cast<int>(megabytes));
}

void applyQtAllocationLimitOnce() {
  static std::once_flag once;
  std::call_once(once, [] { applyQtAllocationLimit(limitSetting().load()); });
}

// Throws ImageSizeError when the header of `reader`'s file gives too many pixels.
void checkSize(const std::string& path, QImageReader& reader) {
  const QSize size = reader.size();
  if (!size.isValid()) return;
  const long long pixels = static_cast<long long>(size.width()) * size.height();
  const long long limit = limitSetting().load();
  if (pixels > limit) {
    throw ImageSizeError(path + ": image of " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()) + " = " + std::to_string(pixels) +
                         " pixels is over the limit of " + std::to_string(limit) + " pixels");
  }
}

constexpr const char* kUndecodable = "not an image file the image library can decode";

// Tells a missing file, a folder and an unreadable file apart from a file that does not decode.
void requireReadableFile(const std::string& path) {
  std::error_code ec;
  const std::filesystem::file_status status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) throw ImageReadError(path + ": no such file");
  if (!std::filesystem::is_regular_file(status)) {
    throw ImageReadError(path + ": not a regular file");
  }
  std::ifstream probe(path, std::ios::binary);
  if (!probe) {
    throw ImageReadError(path + ": cannot be opened for reading: " + std::strerror(errno));
  }
}

}  // namespace

const std::vector<std::string>& imageExtensions() {
  static const std::vector<std::string> kExtensions = {
      "png", "jpg", "jpeg", "jpe", "bmp",  "dib", "tif", "tiff", "ppm", "pgm",
      "pbm", "pnm", "pam",  "pfm", "webp", "jp2", "hdr", "pic",  "sr",  "ras"};
  return kExtensions;
}

bool hasImageExtension(std::string_view path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (extension.size() < 2) return false;
  extension.erase(0, 1);
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) {
    return static_cast<char>(std::tolower(c));
  });
  const std::vector<std::string>& known = imageExtensions();
  return std::find(known.begin(), known.end(), extension) != known.end();
}

std::string imageFileFilter() {
  std::string filter = "Images (";
  for (const std::string& extension : imageExtensions()) {
    filter += (filter.back() == '(' ? "*." : " *.") + extension;
  }
  return filter + ")";
}

long long imagePixelLimit() { return limitSetting().load(); }

void setImagePixelLimit(long long pixels) {
  if (pixels <= 0) {
    throw std::invalid_argument("image pixel limit must be positive, not " +
                                std::to_string(pixels));
  }
  applyQtAllocationLimitOnce();
  limitSetting().store(pixels);
  applyQtAllocationLimit(pixels);
}

std::optional<cv::Size> imageFileSize(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  return cv::Size(size.width(), size.height());
}

cv::Mat readImageFile(const std::string& path, int flags) {
  requireReadableFile(path);
  {
    QImageReader reader(QString::fromStdString(path));
    checkSize(path, reader);
  }
  cv::Mat image;
  try {
    image = cv::imread(path, flags);
  } catch (const cv::Exception& e) {
    // OpenCV throws, rather than returning nothing, for some corrupt headers.
    throw ImageReadError(path + ": " + kUndecodable + " (" + e.err + ")");
  }
  if (image.empty()) throw ImageReadError(path + ": " + kUndecodable);
  return image;
}

QImage readQImageFile(const std::string& path) {
  applyQtAllocationLimitOnce();
  QImageReader reader(QString::fromStdString(path));
  checkSize(path, reader);
  const QImage image = reader.read();
  // OpenCV warns on standard error about a missing file; there is nothing to decode anyway.
  std::error_code error;
  if (!image.isNull() || !std::filesystem::is_regular_file(path, error)) return image;
  cv::Mat bgr;
  try {
    bgr = readImageFile(path, cv::IMREAD_COLOR);
  } catch (const ImageSizeError&) {
    throw;
  } catch (const ImageReadError&) {
    return {};  // nothing to show
  }
  cv::Mat rgb;
  cv::cvtColor(bgr, rgb, cv::COLOR_BGR2RGB);
  return QImage(
             rgb.data, rgb.cols, rgb.rows, static_cast<qsizetype>(rgb.step), QImage::Format_RGB888)
      .copy();
}

}  // namespace lintra
