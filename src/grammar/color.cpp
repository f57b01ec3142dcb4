#include "grammar/color.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ostream>
#include <string_view>
#include <tuple>

#include "numeric/image_convert.h"
#include "numeric/random.h"

namespace lintra {
namespace {

struct NamedColor {
  std::string_view name;
  std::uint8_t r, g, b;
};

// Looked up in order; the first match wins.
constexpr std::array<NamedColor, 24> kNamedColors = {{
    {"white", 255, 255, 255},
    {"black", 0, 0, 0},
    {"red", 255, 0, 0},
    {"blue", 0, 0, 255},
    {"light blue", 128, 255, 255},
    {"dark blue", 0, 0, 128},
    {"green", 0, 255, 0},
    {"dark green", 0, 128, 0},
    {"light green", 128, 255, 0},
    {"yellow", 255, 255, 0},
    {"gold", 192, 192, 0},
    {"light yellow", 255, 255, 128},
    {"magenta", 255, 0, 255},
    {"cyan", 0, 255, 255},
    {"orange", 255, 128, 0},
    {"pink", 255, 128, 192},
    {"fushia", 255, 0, 128},
    {"violet", 128, 0, 255},
    {"orchid", 128, 0, 128},
    {"bordeaux", 64, 0, 64},
    {"brown", 128, 64, 0},
    {"dark brown", 64, 0, 0},
    {"light gray", 192, 192, 192},
    {"dark gray", 64, 64, 64},
}};

constexpr std::uint8_t kUnknownGrey = 128;

}  // namespace

Color::Color(const std::string& name, double alpha)
    : r(kUnknownGrey), g(kUnknownGrey), b(kUnknownGrey), alpha(alpha) {
  const auto it = std::find_if(kNamedColors.begin(), kNamedColors.end(), [&](const auto& entry) {
    return entry.name == name;
  });
  if (it != kNamedColors.end()) {
    r = it->r;
    g = it->g;
    b = it->b;
  }
}

Color Color::fromValue(double v, double alpha) {
  const auto [r, g, b] = rainbowRgb(v);
  return Color(r, g, b, alpha);
}

Color Color::random(double alpha) { return fromValue(randomUnit(), alpha); }

bool Color::operator<(const Color& other) const {
  return std::tie(r, g, b, alpha) < std::tie(other.r, other.g, other.b, other.alpha);
}

std::ostream& operator<<(std::ostream& os, const Color& color) {
  return os << int(color.r) << ' ' << int(color.g) << ' ' << int(color.b) << ' ' << color.alpha;
}

std::string hexRgb(const Color& color) {
  char buffer[8];
  std::snprintf(buffer, sizeof buffer, "#%02x%02x%02x", color.r, color.g, color.b);
  return buffer;
}

}  // namespace lintra
