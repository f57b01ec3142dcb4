#pragma once

// Width and height of a picture from its first bytes, for the formats OpenCV decodes whose header
// Qt does not read here (PFM, PAM, Radiance HDR, Sun raster, TIFF, WebP, JPEG 2000) and the
// BMP and netpbm ones, whose names Qt may misread. The format is told by its signature, not by the
// file name, as the decoders do.

#include <istream>
#include <optional>

namespace lintra {

// Sizes as the header states them: wider than an int in a hostile file.
struct HeaderSize {
  long long width = 0;
  long long height = 0;
};

// The size the header of `in` (positioned at the start of the file) claims, or nothing when no
// format above has that signature or the header is cut short. Reads a few kilobytes at most.
std::optional<HeaderSize> imageSizeFromHeader(std::istream& in);

}  // namespace lintra
