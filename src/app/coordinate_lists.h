#pragma once

#include <array>
#include <opencv2/core/types.hpp>
#include <stdexcept>
#include <string>

#include "grammar/color.h"

namespace lintra {

// A constraint or corner list that is not well formed. The message names the token at fault
// (callers add the option or field the text came from).
class CoordinateListError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// "CLASS:X,Y,W,H": a box of W x H pixels whose top-left pixel is (X, Y) in the image as shown
// (origin top-left, y down), which must hold a shape of the class named CLASS.
struct ConstraintBox {
  std::string className;
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;

  int lastX() const { return x + width - 1; }  // the box's right and bottom pixels, included
  int lastY() const { return y + height - 1; }
  bool operator==(const ConstraintBox&) const = default;
};

// Parses "CLASS:X,Y,W,H" (blanks allowed around the numbers; the class name is everything before
// the last ':', trimmed). X and Y are integers, W and H positive integers, and the box's far
// corner fits an int. Throws CoordinateListError naming the bad token.
ConstraintBox parseConstraint(const std::string& text);
// "CLASS:X,Y,W,H", as parseConstraint reads it.
std::string toString(const ConstraintBox& box);

// The colour of the grammar class named `name`. Throws CoordinateListError naming the class and
// listing the known ones.
Color classColor(const std::string& name, const ClassMap& classes);

// The façade's corners in pixels of the image as shown (origin top-left, y down), in the order
// top-left, top-right, bottom-right, bottom-left.
using Corners = std::array<cv::Point2d, 4>;

// Parses "x1,y1 x2,y2 x3,y3 x4,y4" (blanks or semicolons between the points, finite numbers).
// Throws CoordinateListError naming the bad point, or the count when there are not four.
Corners parseCorners(const std::string& text);
// "x1,y1 x2,y2 x3,y3 x4,y4", as parseCorners reads it.
std::string toString(const Corners& corners);

}  // namespace lintra
