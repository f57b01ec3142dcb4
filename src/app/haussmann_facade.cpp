#include "app/haussmann_facade.h"

#include <cmath>
#include <map>
#include <opencv2/core.hpp>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/evaluation.h"

namespace lintra {

bool HaussmannFacadeOptions::isValid(std::string* error) const {
  std::string message;
  if (height < 120 || height > 20000) {
    message = "height " + std::to_string(height) + " must be between 120 and 20000 pixels";
  } else if (grid < 1 || grid > height / 60) {
    message = "grid " + std::to_string(grid) + " must be between 1 and a sixtieth of the height";
  }
  if (!message.empty() && error != nullptr) *error = message;
  return message.empty();
}

namespace {

// A label image painted box by box, later boxes over earlier ones.
class Drawing {
 public:
  // Every edge is rounded to a multiple of `grid` pixels.
  Drawing(int width, int height, int grid, const std::map<std::string, cv::Vec3b>& colours)
      : image_(height, width, CV_8UC3), grid_(grid), colours_(colours) {
    fill("wall", 0, 0, width, height);
  }
  // Paints [x0, x1) x [y0, y1), rounded to the grid and clipped to the image.
  void fill(const std::string& cls, double x0, double y0, double x1, double y1) {
    const cv::Rect box(cv::Point(snap(x0), snap(y0)), cv::Point(snap(x1), snap(y1)));
    const cv::Rect clipped = box & cv::Rect(0, 0, image_.cols, image_.rows);
    if (!clipped.empty()) image_(clipped).setTo(colours_.at(cls));
  }
  const cv::Mat& image() const { return image_; }

 private:
  int snap(double v) const { return grid_ * static_cast<int>(std::lround(v / grid_)); }

  cv::Mat image_;
  int grid_;
  std::map<std::string, cv::Vec3b> colours_;
};

}  // namespace

cv::Mat drawHaussmannLabels(const ClassMap& classes, const HaussmannFacadeOptions& options) {
  std::string error;
  if (!options.isValid(&error)) throw std::invalid_argument("Haussmann façade: " + error);
  const std::map<std::string, cv::Vec3b> colours = labelPixelsByName(classes);
  for (const char* name : kHaussmannClasses) {
    if (colours.count(name) == 0) {
      throw std::invalid_argument(std::string("Haussmann façade: the classes have no ") + name);
    }
  }
  const int height = options.height;
  const int grid = options.grid;
  std::mt19937 gen(options.seed);
  const auto u = [&gen](double lo, double hi) {
    return std::uniform_real_distribution<double>(lo, hi)(gen);
  };
  const auto chance = [&](double p) { return u(0.0, 1.0) < p; };
  const double h = height;
  const double w = grid * std::round(h * u(0.8, 1.3) / grid);
  Drawing d(static_cast<int>(w), height, grid, colours);

  // Bands from the top: sky, the mansard roof, a cornice, the floors, the ground floor.
  const double sky = h * u(0.03, 0.10);
  const double roof = h * u(0.09, 0.14);
  const double cornice = h * u(0.01, 0.03);
  const double ground = h * u(0.13, 0.19);
  const int floors = chance(0.5) ? 4 : 5;
  // Floor heights, from the first floor up: the noble floor tallest, the top one lowest.
  std::vector<double> share(static_cast<std::size_t>(floors));
  double total = 0.0;
  for (int i = 0; i < floors; ++i) {
    const double base = i == 0 ? 1.05 : i == 1 ? 1.2 : i == floors - 1 ? 0.85 : 1.0;
    share[static_cast<std::size_t>(i)] = base * u(0.92, 1.08);
    total += share[static_cast<std::size_t>(i)];
  }
  const double body = h - sky - roof - cornice - ground;

  // Window columns: side margins, windows of different widths, piers between them.
  const int columns = 3 + static_cast<int>(gen() % 5);
  const double margin = w * u(0.03, 0.08);
  std::vector<double> widths(static_cast<std::size_t>(columns));
  const int centre = columns / 2;
  double window_sum = 0.0;
  for (int j = 0; j < columns; ++j) {
    const double wider = (columns % 2 == 1 && j == centre) ? 1.25 : 1.0;
    widths[static_cast<std::size_t>(j)] = wider * u(0.85, 1.15);
    window_sum += widths[static_cast<std::size_t>(j)];
  }
  const double usable = w - 2.0 * margin;
  const double glazing = usable * u(0.42, 0.55);  // the rest is piers
  std::vector<double> x0(static_cast<std::size_t>(columns)), x1(x0);
  const double pier = (usable - glazing) / columns;
  double x = margin + pier / 2.0;
  for (int j = 0; j < columns; ++j) {
    const double ww = glazing * widths[static_cast<std::size_t>(j)] / window_sum;
    const double jitter = pier * u(-0.08, 0.08);
    x0[static_cast<std::size_t>(j)] = x + jitter;
    x1[static_cast<std::size_t>(j)] = x + jitter + ww;
    x += ww + pier;
  }

  d.fill("sky", 0, 0, w, sky);
  d.fill("roof", 0, sky, w, sky + roof);
  // Chimneys: roof rising into the sky.
  const int chimneys = static_cast<int>(gen() % 3);
  for (int c = 0; c < chimneys; ++c) {
    const double cx = u(0.05, 0.9) * w;
    d.fill("roof", cx, sky * u(0.2, 0.7), cx + w * u(0.03, 0.06), sky);
  }
  // Dormers: windows in the roof, over most columns, narrower than the windows below.
  for (int j = 0; j < columns; ++j) {
    if (!chance(0.75)) continue;
    const double cw =
        (x1[static_cast<std::size_t>(j)] - x0[static_cast<std::size_t>(j)]) * u(0.55, 0.85);
    const double cx = (x0[static_cast<std::size_t>(j)] + x1[static_cast<std::size_t>(j)]) / 2.0;
    const double bottom = sky + roof * u(0.8, 0.92);
    d.fill("window", cx - cw / 2.0, bottom - roof * u(0.45, 0.65), cx + cw / 2.0, bottom);
  }

  // Floors from the top down; the first (noble) and the top floor carry a balcony band across
  // the façade, the others a balcony under some windows.
  double top = sky + roof + cornice;
  for (int i = floors - 1; i >= 0; --i) {
    const double fh = body * share[static_cast<std::size_t>(i)] / total;
    const double bottom = top + fh;
    const bool band = i == 1 || i == floors - 1;
    const double rail = fh * u(0.22, 0.32);
    const double lintel = fh * u(0.12, 0.22);
    const double over = w * u(0.004, 0.012);  // a balcony reaches past its window
    for (int j = 0; j < columns; ++j) {
      d.fill("window",
             x0[static_cast<std::size_t>(j)],
             top + lintel,
             x1[static_cast<std::size_t>(j)],
             bottom);
      if (!band && chance(0.6)) {
        d.fill("balcony",
               x0[static_cast<std::size_t>(j)] - over,
               bottom - rail,
               x1[static_cast<std::size_t>(j)] + over,
               bottom);
      }
    }
    if (band)
      d.fill("balcony", margin * u(0.3, 1.0), bottom - rail, w - margin * u(0.3, 1.0), bottom);
    top = bottom;
  }

  // The ground floor: shops wider than their bays, one carriage door, wall between.
  const int door = static_cast<int>(gen() % static_cast<unsigned>(columns));
  const double shop_top = h - ground * u(0.6, 0.8);
  for (int j = 0; j < columns; ++j) {
    const double a = x0[static_cast<std::size_t>(j)];
    const double b = x1[static_cast<std::size_t>(j)];
    if (j == door) {
      const double grow = (b - a) * u(0.0, 0.15);
      d.fill("door", a - grow, h - ground * u(0.75, 0.92), b + grow, h);
    } else if (chance(0.65)) {
      d.fill("shop", a - pier * u(0.1, 0.45), shop_top, b + pier * u(0.1, 0.45), h);
    }
  }
  return d.image();
}

}  // namespace lintra
