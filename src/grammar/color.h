#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

namespace lintra {

// Label colour of a grammar symbol. The default value, white with alpha 1.0, means "no colour of
// its own": such symbols inherit the colour of the shape they replace and are not painted.
class Color {
 public:
  Color() = default;
  Color(std::uint8_t r, std::uint8_t g, std::uint8_t b, double alpha = 1.0)
      : r(r), g(g), b(b), alpha(alpha) {}
  // RGB from the named-colour table (exact, case-sensitive); unknown names give grey 128.
  explicit Color(const std::string& name, double alpha = 1.0);

  // rainbowRgb(v): 0 red, 0.5 green, 1 blue; below 0 black, above 1 white.
  static Color fromValue(double v, double alpha = 1.0);
  // fromValue of a value drawn from the calling thread's generator.
  static Color random(double alpha = 1.0);

  bool isDefault() const { return r == 255 && g == 255 && b == 255 && alpha == 1.0; }
  // Luma below mid-grey: such colours need a light text colour on top of them.
  bool isDark() const { return 0.30 * r + 0.59 * g + 0.11 * b < 128; }

  bool operator==(const Color& other) const = default;
  // Lexicographic on r, g, b, alpha: the key order of colour-keyed maps.
  bool operator<(const Color& other) const;

  std::uint8_t r = 255;
  std::uint8_t g = 255;
  std::uint8_t b = 255;
  double alpha = 1.0;
};

// "r g b alpha".
std::ostream& operator<<(std::ostream& os, const Color& color);

// "#rrggbb", lower-case hex, alpha left out: the colour as Graphviz and SVG write it.
std::string hexRgb(const Color& color);

// Class map of a grammar: terminal symbol colour -> class name, ordered by colour.
using ClassMap = std::map<Color, std::string>;

}  // namespace lintra
