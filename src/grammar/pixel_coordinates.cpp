#include "grammar/pixel_coordinates.h"

namespace lintra {

cv::Point pixelFromGrammar(const Vector2D& point, int image_height) {
  return {static_cast<int>(point.x()),
          static_cast<int>(pixelRowFromGrammarY(point.y(), image_height))};
}

Vector2D grammarFromPixel(const cv::Point& pixel, int image_height) {
  // The flip is its own inverse.
  return {static_cast<double>(pixel.x), pixelRowFromGrammarY(pixel.y, image_height)};
}

Scope2D scopeFromPixelRect(const cv::Rect2d& pixels, int image_height) {
  return Scope2D(pixels.x,
                 pixelRowFromGrammarY(pixels.y + pixels.height, image_height),
                 pixels.width,
                 pixels.height);
}

std::array<cv::Point, 4> pixelCornersFromScope(const Scope2D& scope, int image_height) {
  const auto corners = scope.corners();
  return {pixelFromGrammar(corners[0], image_height),
          pixelFromGrammar(corners[1], image_height),
          pixelFromGrammar(corners[2], image_height),
          pixelFromGrammar(corners[3], image_height)};
}

}  // namespace lintra
