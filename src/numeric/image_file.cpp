#include "numeric/image_file.h"

#include <QImageReader>
#include <QString>
#include <atomic>
#include <climits>
#include <mutex>

namespace lintra {
namespace {

std::atomic<long long> pixel_limit{kDefaultImagePixelLimit};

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
  std::call_once(once, [] { applyQtAllocationLimit(pixel_limit.load()); });
}

// Throws ImageSizeError when the header of `reader`'s file gives too many pixels.
void checkSize(const std::string& path, QImageReader& reader) {
  const QSize size = reader.size();
  if (!size.isValid()) return;
  const long long pixels = static_cast<long long>(size.width()) * size.height();
  const long long limit = pixel_limit.load();
  if (pixels > limit) {
    throw ImageSizeError(path + ": image of " + std::to_string(size.width()) + "x" +
                         std::to_string(size.height()) + " = " + std::to_string(pixels) +
                         " pixels is over the limit of " + std::to_string(limit) + " pixels");
  }
}

}  // namespace

long long imagePixelLimit() { return pixel_limit.load(); }

void setImagePixelLimit(long long pixels) {
  if (pixels <= 0) {
    throw std::invalid_argument("image pixel limit must be positive, not " +
                                std::to_string(pixels));
  }
  applyQtAllocationLimitOnce();
  pixel_limit.store(pixels);
  applyQtAllocationLimit(pixels);
}

std::optional<cv::Size> imageFileSize(const std::string& path) {
  QImageReader reader(QString::fromStdString(path));
  const QSize size = reader.size();
  if (!size.isValid()) return std::nullopt;
  return cv::Size(size.width(), size.height());
}

cv::Mat readImageFile(const std::string& path, int flags) {
  {
    QImageReader reader(QString::fromStdString(path));
    checkSize(path, reader);
  }
  try {
    return cv::imread(path, flags);
  } catch (const cv::Exception&) {
    // OpenCV throws, rather than returning nothing, for some corrupt headers.
    return {};
  }
}

QImage readQImageFile(const std::string& path) {
  applyQtAllocationLimitOnce();
  QImageReader reader(QString::fromStdString(path));
  checkSize(path, reader);
  return reader.read();
}

}  // namespace lintra
