#include "grammar/color.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <ostream>
#include <string_view>
#include <tuple>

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
// Saturation of the rainbow colours: leaves 15 in the weak channels.
constexpr double kRainbowSaturation = 240.0 / 255.0;

std::uint8_t toByte(double channel) { return static_cast<std::uint8_t>(channel * 255 + 0.5); }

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
  if (v < 0) return Color(0, 0, 0, alpha);
  if (v > 1) return Color(255, 255, 255, alpha);
  Color c = hsvToRgb(static_cast<int>(v * 240 + 0.5), kRainbowSaturation, 1.0);
  c.alpha = alpha;
  return c;
}

Color Color::random(double alpha) { return fromValue(randomUnit(), alpha); }

Color::Hsv Color::rgbToHsv(std::uint8_t r8, std::uint8_t g8, std::uint8_t b8) {
  const double r = r8 / 255.0;
  const double g = g8 / 255.0;
  const double b = b8 / 255.0;
  const double max = std::max({r, g, b});
  const double min = std::min({r, g, b});
  const double delta = max - min;
  Hsv hsv;
  hsv.value = max;
  hsv.saturation = max > 0 ? delta / max : 0.0;
  if (delta == 0) return hsv;  // grey: hue is undefined, report 0
  double sector;
  if (r == max) {
    sector = (g - b) / delta;
  } else if (g != max) {
    sector = (r - g) / delta + 4;
  } else {
    sector = (b - r) / delta + 2;
  }
  double hue = sector * 60;
  if (hue < 0) hue += 360;
  hsv.hue = static_cast<int>(hue + 0.5);
  return hsv;
}

Color Color::hsvToRgb(int hue, double s, double v) {
  if (s == 0) return Color(toByte(v), toByte(v), toByte(v));
  const double h = hue / 60.0;
  const int sector = static_cast<int>(h);
  const double f = h - sector;
  const double p = v * (1 - s);
  const double q = v * (1 - s * f);
  const double t = v * (1 - s * (1 - f));
  // Sectors 0..4 in order; every other sector value falls into the last row.
  const std::array<std::array<double, 3>, 6> rows = {
      {{v, t, p}, {q, v, p}, {p, v, t}, {p, q, v}, {t, p, v}, {v, p, q}}};
  const auto& [r, g, b] = rows[sector >= 0 && sector < 5 ? sector : 5];
  return Color(toByte(r), toByte(g), toByte(b));
}

bool Color::operator<(const Color& other) const {
  return std::tie(r, g, b, alpha) < std::tie(other.r, other.g, other.b, other.alpha);
}

std::ostream& operator<<(std::ostream& os, const Color& color) {
  return os << int(color.r) << ' ' << int(color.g) << ' ' << int(color.b) << ' ' << color.alpha;
}

}  // namespace lintra
