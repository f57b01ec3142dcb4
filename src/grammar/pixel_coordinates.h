#pragma once

// The one place where grammar coordinates (origin bottom-left, y up, real) meet pixel
// coordinates (origin top-left, row down, integer). Everything that paints or samples an image
// from a scope goes through these, so the flip and the truncation are decided once.

#include <array>
#include <opencv2/core/types.hpp>

#include "grammar/scope2d.h"
#include "numeric/vector2d.h"

namespace lintra {

// Row of the grammar height y, H - y, uncut: the top edge of the image (y = H) is row 0, the
// bottom edge (y = 0) row H. The one flip every conversion below is made of.
inline double pixelRowFromGrammarY(double y, int image_height) { return image_height - y; }
// The same for a height held as a double (a caller that converts it once, for many boxes).
inline double pixelRowFromGrammarY(double y, double image_height) { return image_height - y; }

// Pixel (column, row) of a grammar point in an image `image_height` rows high: column = x and
// row = H - y, both cut toward zero. The top edge of the image (y = H) is row 0.
cv::Point pixelFromGrammar(const Vector2D& point, int image_height);

// Grammar point of a pixel (column, row): (column, H - row).
Vector2D grammarFromPixel(const cv::Point& pixel, int image_height);

// Scope covering a rectangle of pixels (origin top-left, rows down; real-valued for a rectangle
// mapped from another size): its bottom edge, row y + height, is grammar y = H - y - height.
Scope2D scopeFromPixelRect(const cv::Rect2d& pixels, int image_height);

// Pixels of the four corners of a scope, in the order of Scope2D::corners(): bottom-left,
// top-left, top-right, bottom-right (as seen on screen).
std::array<cv::Point, 4> pixelCornersFromScope(const Scope2D& scope, int image_height);

}  // namespace lintra
