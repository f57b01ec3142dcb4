#pragma once

// Every picture the program reads is decoded here. The size is read from the file's header
// first and an image above the pixel limit is refused before any pixel memory is allocated, so
// a small file claiming a huge size cannot exhaust the machine.

#include <exception>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

// Declared only: grammar headers include this one, and Qt's headers must not precede Python's.
class QImage;

namespace lintra {

// A file that cannot be read as an image: missing, not a regular file, not decodable, or too
// large. The message starts with the path and says why.
class ImageReadError : public std::runtime_error {
 public:
  explicit ImageReadError(const std::string& message) : std::runtime_error(message) {}
};

// An image whose header gives more pixels than imagePixelLimit(). The message names the file,
// its size and the limit.
class ImageSizeError : public ImageReadError {
 public:
  explicit ImageSizeError(const std::string& message) : ImageReadError(message) {}
};

// Peak memory of a parse per image pixel, rounded up: views, score maps and their integral
// images, the reward's copies. Measured on a 2000x1500 synthetic facade (resident peak less that
// of a 200x150 one): 255 bytes learning, 292 with the exact search of --search auto.
inline constexpr long long kBytesPerImagePixel = 300;
inline constexpr long long kMaxDefaultImagePixelLimit = 100'000'000;
inline constexpr long long kMinDefaultImagePixelLimit = 1'000'000;

// What both programs say when memory runs out, instead of aborting on std::bad_alloc.
inline constexpr const char* kOutOfMemoryMessage =
    "out of memory: the input is too large for this machine (a lower LINTRA_MAX_IMAGE_PIXELS "
    "refuses such images at once)";

// True for memory running out: std::bad_alloc, or OpenCV's allocator failing (cv::Exception
// StsNoMem). Callers that wrap errors in their own let these through, so that they read as
// kOutOfMemoryMessage.
bool isOutOfMemory(const std::exception& e);

// kMaxDefaultImagePixelLimit, or fewer when physical memory cannot hold as many pixels at
// kBytesPerImagePixel (never fewer than kMinDefaultImagePixelLimit).
long long defaultImagePixelLimit();

// Process-wide, defaultImagePixelLimit() unless the environment variable
// LINTRA_MAX_IMAGE_PIXELS gives another; set it at start-up, before threads read images.
// Non-positive limits throw std::invalid_argument. It bounds every format alike: the size is read
// from the header (ours or Qt's), and a picture whose header gives no size is not decoded.
long long imagePixelLimit();
void setImagePixelLimit(long long pixels);

// Why a width x height picture made by the program (a canvas, a synthetic facade) cannot be
// allocated: "WxH has no pixel" or "WxH is over the limit of N pixels"; empty when it can.
std::string pixelCountProblem(long long width, long long height);

// Why `path` cannot be read as an image file, found without opening it for a blocking read:
// "<path>: no such file", "<path>: a folder, not an image file" (a FIFO, a socket, a device),
// "<path>: cannot be opened for reading: <why>"; empty for a readable regular file.
std::string imageFileProblem(const std::string& path);

// Name extensions (lower case, no dot) of the pictures OpenCV's readers decode here (4.6 on
// Debian 12): png, jpg, jpeg, jpe, bmp, dib, tif, tiff, ppm, pgm, pbm, pnm, pam, pfm, webp,
// jp2, hdr, pic, sr, ras. Not gif (no reader) nor exr (off unless OPENCV_IO_ENABLE_OPENEXR).
const std::vector<std::string>& imageExtensions();
// True when the name's extension is one of imageExtensions(), in any case ("a.PNG", "b.jpeg").
bool hasImageExtension(std::string_view path);
// File-dialog filter of those names: "Images (*.png *.jpg ... *.ras)".
std::string imageFileFilter();

// Width and height from the header alone (clamped to INT_MAX); nullopt when the file is no
// readable regular file or no header reader understands it.
std::optional<cv::Size> imageFileSize(const std::string& path);

// Checks the header against the limit (ImageSizeError), then decodes as cv::imread(path, flags)
// does; never empty: a missing, unreadable or undecodable file throws ImageReadError with the
// message of imageFileProblem or the decoder's.
cv::Mat readImageFile(const std::string& path, int flags = cv::IMREAD_COLOR);
// The same check, then the pixel plane of a label-index image: a paletted image gives its
// palette indexes (OpenCV would expand them to the colours they show), any other image what
// cv::IMREAD_UNCHANGED gives. ImageReadError as readImageFile.
cv::Mat readIndexImageFile(const std::string& path);
// The same check, then decoded by Qt, or by OpenCV for the formats Qt has no reader of here
// (TIFF, WebP, PFM, ...): a null image for a missing, irregular or undecodable file, an
// ImageSizeError for one over the limit.
QImage readQImageFile(const std::string& path);

// readImageFile for a caller whose own callers catch only its error type: every ImageReadError
// is rethrown as Error with the same message.
template <typename Error>
cv::Mat readImageFileAs(const std::string& path, int flags = cv::IMREAD_COLOR) {
  try {
    return readImageFile(path, flags);
  } catch (const ImageReadError& e) {
    throw Error(e.what());
  }
}

}  // namespace lintra
