#pragma once

// Every picture the program reads is decoded here. The size is read from the file's header
// first and an image above the pixel limit is refused before any pixel memory is allocated, so
// a small file claiming a huge size cannot exhaust the machine.

#include <QImage>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <stdexcept>
#include <string>

namespace lintra {

// An image whose header gives more pixels than imagePixelLimit(). The message names the file,
// its size and the limit.
class ImageSizeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr long long kDefaultImagePixelLimit = 100'000'000;

// Process-wide, kDefaultImagePixelLimit unless the environment variable
// LINTRA_MAX_IMAGE_PIXELS gives another; set it at start-up, before threads read images.
// Non-positive limits throw std::invalid_argument.
long long imagePixelLimit();
void setImagePixelLimit(long long pixels);

// Width and height from the header alone; nullopt when no reader of the image library
// understands the header.
std::optional<cv::Size> imageFileSize(const std::string& path);

// Checks the header against the limit (ImageSizeError), then decodes as cv::imread(path, flags)
// would: an empty matrix for a missing or undecodable file. Formats whose header only OpenCV
// reads are bounded by OpenCV's own cap (OPENCV_IO_MAX_IMAGE_PIXELS).
cv::Mat readImageFile(const std::string& path, int flags = cv::IMREAD_COLOR);
// The same check, then decoded by Qt: a null image for a missing or undecodable file.
QImage readQImageFile(const std::string& path);

// readImageFile with a refused size reported as the caller's own error type.
template <typename Error>
cv::Mat readImageFileAs(const std::string& path, int flags = cv::IMREAD_COLOR) {
  try {
    return readImageFile(path, flags);
  } catch (const ImageSizeError& e) {
    throw Error(e.what());
  }
}

}  // namespace lintra
