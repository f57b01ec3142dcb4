#include "app/coordinate_lists.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <sstream>
#include <string_view>
#include <vector>

namespace lintra {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimmed(std::string_view s) {
  const std::size_t first = s.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(kBlanks) - first + 1);
}

std::string quoted(std::string_view s) { return "\"" + std::string(s) + "\""; }

// The pieces of `text` between the separators; empty pieces are kept when `keep_empty`.
std::vector<std::string_view> split(std::string_view text,
                                    std::string_view separators,
                                    bool keep_empty) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = text.find_first_of(separators, start);
    const std::string_view piece =
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (keep_empty || !piece.empty()) pieces.push_back(piece);
    if (end == std::string_view::npos) return pieces;
    start = end + 1;
  }
}

template <typename T>
bool parseNumber(std::string_view token, T* value) {
  if (token.size() > 1 && token.front() == '+' && token[1] != '-') token.remove_prefix(1);
  const char* end = token.data() + token.size();
  const auto [ptr, ec] = std::from_chars(token.data(), end, *value);
  return ec == std::errc() && ptr == end;
}

}  // namespace

ConstraintBox parseConstraint(const std::string& text) {
  const std::size_t colon = text.rfind(':');
  if (colon == std::string::npos) {
    throw CoordinateListError(quoted(text) + " has no ':' between CLASS and X,Y,W,H");
  }
  ConstraintBox box;
  box.className = std::string(trimmed(std::string_view(text).substr(0, colon)));
  if (box.className.empty()) throw CoordinateListError("no CLASS before ':' in " + quoted(text));
  const std::string_view numbers = std::string_view(text).substr(colon + 1);
  const std::vector<std::string_view> fields = split(numbers, ",", true);
  if (fields.size() != 4) {
    throw CoordinateListError(quoted(trimmed(numbers)) + " is not four numbers X,Y,W,H");
  }
  int* const targets[] = {&box.x, &box.y, &box.width, &box.height};
  const char* const names[] = {"X", "Y", "W", "H"};
  for (int i = 0; i < 4; ++i) {
    const std::string_view token = trimmed(fields[i]);
    if (!parseNumber(token, targets[i])) {
      throw CoordinateListError(std::string(names[i]) + " " + quoted(token) +
                                " is not an integer number of pixels");
    }
    if (i >= 2 && *targets[i] < 1) {
      throw CoordinateListError(std::string(names[i]) + " " + quoted(token) +
                                " is not a positive number of pixels");
    }
  }
  // The far corner is computed in int by every user of the box.
  constexpr std::int64_t kMax = std::numeric_limits<int>::max();
  if (std::int64_t{box.x} + box.width - 1 > kMax || std::int64_t{box.y} + box.height - 1 > kMax) {
    throw CoordinateListError(quoted(trimmed(numbers)) + " reaches beyond the largest coordinate");
  }
  return box;
}

Color classColor(const std::string& name, const ClassMap& classes) {
  std::string known;
  for (const auto& [color, class_name] : classes) {
    if (class_name == name) return color;
    known += (known.empty() ? "" : ", ") + class_name;
  }
  throw CoordinateListError("the grammar has no class '" + name + "' (classes: " + known + ")");
}

Corners parseCorners(const std::string& text) {
  const std::vector<std::string_view> points = split(text, " \t\r\n\v\f;", false);
  if (points.size() != 4) {
    throw CoordinateListError(std::to_string(points.size()) +
                              (points.size() == 1 ? " point" : " points") +
                              " where four are needed: \"x1,y1 x2,y2 x3,y3 x4,y4\"");
  }
  Corners corners;
  for (std::size_t i = 0; i < 4; ++i) {
    const std::vector<std::string_view> xy = split(points[i], ",", true);
    if (xy.size() != 2 || !parseNumber(xy[0], &corners[i].x) ||
        !parseNumber(xy[1], &corners[i].y) || !std::isfinite(corners[i].x) ||
        !std::isfinite(corners[i].y)) {
      throw CoordinateListError("point " + std::to_string(i + 1) + " " + quoted(points[i]) +
                                " is not two finite numbers x,y");
    }
  }
  return corners;
}

std::string toString(const ConstraintBox& box) {
  return box.className + ":" + std::to_string(box.x) + "," + std::to_string(box.y) + "," +
         std::to_string(box.width) + "," + std::to_string(box.height);
}

std::string toString(const Corners& corners) {
  std::ostringstream out;
  for (std::size_t i = 0; i < corners.size(); ++i) {
    out << (i ? " " : "") << corners[i].x << "," << corners[i].y;
  }
  return out.str();
}

}  // namespace lintra
