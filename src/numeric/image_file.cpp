#include "numeric/image_file.h"

#include <unistd.h>

#include <QImage>
#include <QImageReader>
#include <QString>
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <new>
#include <opencv2/imgproc.hpp>

#include "numeric/file_problem.h"
#include "numeric/image_header.h"
#include "numeric/log.h"

namespace lintra {
namespace {

// Starts from LINTRA_MAX_IMAGE_PIXELS when that is a positive integer, so that the command line
// and the window can be given another limit without an option of their own.
long long initialLimit() {
  const char* text = std::getenv("LINTRA_MAX_IMAGE_PIXELS");
  if (text == nullptr || *text == '\0') return defaultImagePixelLimit();
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno != 0 || *end != '\0' || value <= 0) {
    Log(LogLevel::kError) << "LINTRA_MAX_IMAGE_PIXELS=" << text
                          << " is not a positive pixel count; using " << defaultImagePixelLimit();
    return defaultImagePixelLimit();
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

// The size the header claims: ours for the formats Qt has no reader of here, else Qt's.
std::optional<HeaderSize> headerSize(const std::string& path) {
  {
    std::ifstream in(path, std::ios::binary);
    if (const std::optional<HeaderSize> size = imageSizeFromHeader(in)) return size;
  }
  QImageReader reader(QString::fromStdString(path));
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  return HeaderSize{size.width(), size.height()};
}

constexpr const char* kUndecodable = "not an image file the image library can decode";

std::string sizeText(long long width, long long height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// Throws ImageSizeError when the header gives too many pixels, ImageReadError when no header
// gives a size: such a file is never decoded, since nothing would bound what it allocates.
HeaderSize checkSize(const std::string& path) {
  const std::optional<HeaderSize> size = headerSize(path);
  if (!size) throw ImageReadError(path + ": " + kUndecodable + " (no size in its header)");
  const long long limit = limitSetting().load();
  const long long pixels = size->width * size->height;
  if (pixels > limit) {
    throw ImageSizeError(path + ": image of " + sizeText(size->width, size->height) + " = " +
                         std::to_string(pixels) + " pixels is over the limit of " +
                         std::to_string(limit) + " pixels");
  }
  return *size;
}

void throwOnProblem(const std::string& path) {
  if (std::string problem = imageFileProblem(path); !problem.empty()) {
    throw ImageReadError(problem);
  }
}

}  // namespace

long long defaultImagePixelLimit() {
  static const long long kLimit = [] {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page_size <= 0) return kMaxDefaultImagePixelLimit;
    const long long fitting = static_cast<long long>(pages) * page_size / kBytesPerImagePixel;
    return std::clamp(fitting, kMinDefaultImagePixelLimit, kMaxDefaultImagePixelLimit);
  }();
  return kLimit;
}

bool isOutOfMemory(const std::exception& e) {
  if (dynamic_cast<const std::bad_alloc*>(&e) != nullptr) return true;
  const auto* cv_error = dynamic_cast<const cv::Exception*>(&e);
  return cv_error != nullptr && cv_error->code == cv::Error::StsNoMem;
}

std::string imageFileProblem(const std::string& path) {
  return readableFileProblem(path, "an image file");
}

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

std::string pixelCountProblem(long long width, long long height) {
  const long long limit = imagePixelLimit();
  if (width < 1 || height < 1) return sizeText(width, height) + " has no pixel";
  if (width > limit / height) {
    return sizeText(width, height) + " is over the limit of " + std::to_string(limit) + " pixels";
  }
  return {};
}

std::optional<cv::Size> imageFileSize(const std::string& path) {
  if (!imageFileProblem(path).empty()) return std::nullopt;
  const std::optional<HeaderSize> size = headerSize(path);
  if (!size) return std::nullopt;
  return cv::Size(static_cast<int>(std::min<long long>(size->width, INT_MAX)),
                  static_cast<int>(std::min<long long>(size->height, INT_MAX)));
}

cv::Mat readImageFile(const std::string& path, int flags) {
  throwOnProblem(path);
  const HeaderSize size = checkSize(path);
  cv::Mat image;
  try {
    image = cv::imread(path, flags);
  } catch (const cv::Exception& e) {
    // OpenCV throws, rather than returning nothing, for some corrupt headers.
    throw ImageReadError(path + ": " + kUndecodable + " (" + e.err + ")");
  } catch (const std::bad_alloc&) {
    throw ImageSizeError(path + ": not enough memory to decode its " +
                         sizeText(size.width, size.height) + " pixels");
  }
  if (image.empty()) throw ImageReadError(path + ": " + kUndecodable);
  return image;
}

QImage readQImageFile(const std::string& path) {
  applyQtAllocationLimitOnce();
  // Nothing to show, and a FIFO or device is never opened.
  if (!imageFileProblem(path).empty()) return {};
  try {
    checkSize(path);
  } catch (const ImageSizeError&) {
    throw;
  } catch (const ImageReadError&) {
    return {};
  }
  QImageReader reader(QString::fromStdString(path));
  const QImage image = reader.read();
  if (!image.isNull()) return image;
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

cv::Mat readIndexImageFile(const std::string& path) {
  const cv::Mat plain = readImageFile(path, cv::IMREAD_UNCHANGED);
  if (plain.channels() == 1) return plain;
  // Decoded again by Qt only for a colour result: it keeps the palette indexes of a PNG.
  QImageReader reader(QString::fromStdString(path));
  const QImage image = reader.read();
  if (image.format() != QImage::Format_Indexed8 || image.width() != plain.cols ||
      image.height() != plain.rows) {
    return plain;
  }
  cv::Mat indexes(image.height(), image.width(), CV_8U);
  for (int y = 0; y < image.height(); ++y) {
    const uchar* line = image.constScanLine(y);
    std::copy(line, line + image.width(), indexes.ptr<uchar>(y));
  }
  return indexes;
}

}  // namespace lintra
