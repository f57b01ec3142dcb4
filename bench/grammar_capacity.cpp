// grammar_capacity: what a grammar can express at best. The evidence is the truth itself (the
// simple reward reading the truth label image, one point per pixel of the shape's class), the
// parse is the exact optimum, and the table is its per-class IoU against that truth, its pixel
// accuracy, the states the search solved and its time.
//
//   grammar_capacity labelme --grammar G --height H --data DIR [--limit N] [--out DIR]
//     The LabelMeFacade label images DIR/labels/*.png, each resized to height H (nearest
//     neighbour). Their building is the grammar's wall; road, car, pavement, vegetation and
//     various become its "other" class when it has one (else they are no class: no score, not
//     counted). Means are over wall, window, door and sky.
//   grammar_capacity haussmann --grammar G --height H --count N [--seed S] [--grid P] [--out DIR]
//     N Haussmann-style façades drawn here (not by the grammar), H pixels high, every edge on a
//     grid of P pixels (1: anywhere). Means are over the seven classes.
//
// With --out, each image's truth and parse are written side by side as DIR/<name>.png.
// Not a Google Benchmark: a measurement printed as tables.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/evaluation.h"
#include "app/optimum.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "numeric/image_file.h"
#include "reward/reward.h"
#include "view/viewer2d.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

cv::Vec3b bgrOf(const Color& c) {
  return {static_cast<unsigned char>(c.b),
          static_cast<unsigned char>(c.g),
          static_cast<unsigned char>(c.r)};
}

// The colour of each class of the grammar, by name.
std::map<std::string, cv::Vec3b> classColours(const Grammar2D& grammar) {
  std::map<std::string, cv::Vec3b> colours;
  for (const auto& [colour, name] : grammar.classMap()) colours.emplace(name, bgrOf(colour));
  return colours;
}

// ---------------------------------------------------------------------------------------------
// LabelMeFacade: its nine colours folded into the grammar's classes.

struct Fold {
  std::map<std::uint32_t, cv::Vec3b> to;  // LabelMe colour (packed BGR) -> grammar colour
};

std::uint32_t packed(const cv::Vec3b& p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

Fold labelMeFold(const Grammar2D& grammar) {
  const auto colours = classColours(grammar);
  const auto rgb = [](int r, int g, int b) {
    return cv::Vec3b(static_cast<unsigned char>(b),
                     static_cast<unsigned char>(g),
                     static_cast<unsigned char>(r));
  };
  // LabelMeFacade's classes and colours (R:G:B) and the grammar class each becomes.
  const std::vector<std::pair<cv::Vec3b, std::string>> labelme = {
      {rgb(128, 0, 0), "wall"},       // building
      {rgb(0, 0, 128), "window"},     // window
      {rgb(128, 128, 0), "door"},     // door
      {rgb(0, 128, 128), "sky"},      // sky
      {rgb(128, 64, 0), "other"},     // road
      {rgb(128, 0, 128), "other"},    // car
      {rgb(128, 128, 128), "other"},  // pavement
      {rgb(0, 128, 0), "other"},      // vegetation
      {rgb(0, 0, 0), "other"}};       // various
  // A class the grammar lacks becomes a colour no reward scores (the simple reward takes black
  // for wall), so those pixels are neither evidence nor counted.
  const cv::Vec3b none = rgb(1, 2, 3);
  Fold fold;
  for (const auto& [from, name] : labelme) {
    const auto it = colours.find(name);
    fold.to[packed(from)] = it != colours.end() ? it->second : none;
  }
  return fold;
}

// The label image resized to `height` (nearest neighbour) in the grammar's colours; a colour the
// fold does not know keeps its own (no class).
cv::Mat foldedLabels(const cv::Mat& labels, const Fold& fold, int height) {
  const int width = static_cast<int>(std::lround(labels.cols * double(height) / labels.rows));
  cv::Mat out;
  cv::resize(labels, out, cv::Size(width, height), 0, 0, cv::INTER_NEAREST);
  for (int y = 0; y < out.rows; ++y) {
    auto* row = out.ptr<cv::Vec3b>(y);
    for (int x = 0; x < out.cols; ++x) {
      const auto it = fold.to.find(packed(row[x]));
      if (it != fold.to.end()) row[x] = it->second;
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Haussmann-style façades: a label image drawn from a few proportions, as such buildings are
// laid out (in pixels, y down), with the irregularities the grammar must cope with: floors of
// different heights, window columns of different widths, French windows down to the floor with
// a balcony band in front or a balcony under single windows, balconies wider than their window,
// shops wider than the bays, dormers narrower than the windows and chimneys above the roof.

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

cv::Mat drawHaussmann(int height,
                      int grid,
                      unsigned seed,
                      const std::map<std::string, cv::Vec3b>& colours) {
  std::mt19937 gen(seed);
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

// ---------------------------------------------------------------------------------------------

struct Tally {
  ConfusionMatrix strict;   // every truth pixel of a class
  ConfusionMatrix ignored;  // truth pixels of "other" left out
  double labelled = 0.0;    // truth pixels of a class
  double explained = 0.0;   // of those, the ones the parse's boxes give their class (its return)
  std::vector<double> seconds;
  std::vector<double> states;
  std::vector<double> applications;
  int failed = 0;
};

// The truth with the pixels of class `name` made no class.
LabelImage without(const LabelImage& truth,
                   const EvaluationClasses& classes,
                   const std::string& name) {
  LabelImage out = truth;
  for (int c = 0; c < classes.count(); ++c) {
    if (classes.names[static_cast<std::size_t>(c)] != name) continue;
    out.classes.setTo(LabelImage::kNoClass, truth.classes == c);
  }
  return out;
}

// The parse's label image in class colours, for the pictures.
cv::Mat colourLabels(const LabelImage& labels,
                     const EvaluationClasses& classes,
                     const Grammar2D& grammar) {
  const auto colours = classColours(grammar);
  cv::Mat out(labels.classes.size(), CV_8UC3, cv::Scalar(255, 255, 255));
  for (int y = 0; y < out.rows; ++y) {
    for (int x = 0; x < out.cols; ++x) {
      const int c = labels.classes.at<int>(y, x);
      if (c >= 0) out.at<cv::Vec3b>(y, x) = colours.at(classes.names[static_cast<std::size_t>(c)]);
    }
  }
  return out;
}

// The exact optimum of `truth` (a label image in the grammar's colours) under the simple reward,
// added to the tally.
void measure(const Grammar2D& grammar,
             const EvaluationClasses& classes,
             const cv::Mat& truth,
             const std::string& name,
             const fs::path& scratch,
             const std::string& out_dir,
             Tally& tally) {
  const fs::path evidence = scratch / (name + ".png");
  cv::imwrite(evidence.string(), truth);
  const SimpleReward reward(evidence.string(), grammar.classMap());
  Shape2D start(truth, name);
  OptimumResult result;
  try {
    result = computeOptimum(grammar, start, reward);
  } catch (const OptimumError& e) {
    std::cerr << name << ": " << e.what() << "\n";
    ++tally.failed;
    return;
  }
  Viewer2D viewer;
  viewer.renderLabelIndexes(result.derivation, grammar.labelIndexes());
  cv::Mat indexes;
  viewer.labelImage().convertTo(indexes, CV_8U);
  const LabelImage predicted = decodeLabelImage(indexes, classes);
  const LabelImage expected = decodeLabelImage(truth, classes);
  tally.strict.add(expected, predicted);
  tally.ignored.add(without(expected, classes, "other"), predicted);
  tally.labelled += static_cast<double>(cv::countNonZero(expected.classes >= 0));
  tally.explained += result.best_return;
  tally.seconds.push_back(result.seconds);
  tally.states.push_back(static_cast<double>(result.states));
  tally.applications.push_back(static_cast<double>(result.sequence.size()));
  if (!out_dir.empty()) {
    cv::Mat pair;
    cv::hconcat(truth, colourLabels(predicted, classes, grammar), pair);
    cv::imwrite((fs::path(out_dir) / (name + ".png")).string(), pair);
  }
}

std::string cell(const std::optional<double>& v) {
  if (!v) return "   -  ";
  char text[16];
  std::snprintf(text, sizeof text, "%6.3f", *v);
  return text;
}

void printTable(const std::string& title,
                const ConfusionMatrix& m,
                const std::vector<std::string>& means) {
  std::printf("%s\n", title.c_str());
  double sum = 0.0;
  int counted = 0;
  for (int c = 0; c < m.classCount(); ++c) {
    const std::string& name = m.classes()[static_cast<std::size_t>(c)];
    std::printf("  %-8s IoU %s  recall %s  truth px %lld\n",
                name.c_str(),
                cell(m.iou(c)).c_str(),
                cell(m.recall(c)).c_str(),
                static_cast<long long>(m.truthPixels(c)));
    for (const std::string& mean : means) {
      if (mean == name && m.iou(c)) {
        sum += *m.iou(c);
        ++counted;
      }
    }
  }
  std::string over;
  for (const std::string& mean : means) over += (over.empty() ? "" : ", ") + mean;
  std::printf("  mean IoU over %s: %s   pixel accuracy %s\n",
              over.c_str(),
              cell(counted ? std::optional<double>(sum / counted) : std::nullopt).c_str(),
              cell(m.pixelAccuracy()).c_str());
}

void printSpread(const char* what, std::vector<double> v, const char* format) {
  if (v.empty()) return;
  std::sort(v.begin(), v.end());
  double sum = 0.0;
  for (const double x : v) sum += x;
  std::printf("  %-20s mean ", what);
  std::printf(format, sum / static_cast<double>(v.size()));
  std::printf("  median ");
  std::printf(format, v[v.size() / 2]);
  std::printf("  max ");
  std::printf(format, v.back());
  std::printf("\n");
}

int usage() {
  std::cerr << "usage: grammar_capacity labelme --grammar G --height H --data DIR [--limit N] "
               "[--out DIR]\n"
               "       grammar_capacity haussmann --grammar G --height H --count N [--seed S] "
               "[--grid P] [--out DIR]\n";
  return 2;
}

int run(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string mode = argv[1];
  std::map<std::string, std::string> option;
  for (int i = 2; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    if (key.rfind("--", 0) != 0) return usage();
    option[key.substr(2)] = argv[i + 1];
  }
  const auto get = [&](const std::string& key, const std::string& fallback) {
    const auto it = option.find(key);
    return it == option.end() ? fallback : it->second;
  };
  if (!option.count("grammar") || !option.count("height")) return usage();
  Grammar2D grammar;
  grammar.load(option["grammar"]);
  const std::string problem = exactnessProblem(grammar);
  if (!problem.empty()) {
    std::cerr << option["grammar"] << ": the optimum cannot be computed exactly: " << problem
              << "\n";
    return 1;
  }
  const EvaluationClasses classes = EvaluationClasses::fromGrammar(grammar);
  const int height = std::stoi(option["height"]);
  const std::string out_dir = get("out", "");
  if (!out_dir.empty()) fs::create_directories(out_dir);
  const fs::path scratch =
      fs::temp_directory_path() / ("lintra_capacity_" + std::to_string(getpid()));
  fs::create_directories(scratch);
  Tally tally{ConfusionMatrix(classes.names), ConfusionMatrix(classes.names)};
  std::vector<std::string> means;
  const auto started = std::chrono::steady_clock::now();
  if (mode == "labelme") {
    if (!option.count("data")) return usage();
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(fs::path(option["data"]) / "labels")) {
      if (hasImageExtension(entry.path().string())) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    const std::size_t limit = std::stoul(get("limit", std::to_string(files.size())));
    if (files.size() > limit) files.resize(limit);
    const Fold fold = labelMeFold(grammar);
    for (const fs::path& file : files) {
      const cv::Mat labels = readImageFile(file.string(), cv::IMREAD_COLOR);
      measure(grammar,
              classes,
              foldedLabels(labels, fold, height),
              file.stem().string(),
              scratch,
              out_dir,
              tally);
    }
    means = {"wall", "window", "door", "sky"};
  } else if (mode == "haussmann") {
    if (!option.count("count")) return usage();
    const int count = std::stoi(option["count"]);
    const unsigned seed = static_cast<unsigned>(std::stoul(get("seed", "1")));
    const int grid = std::stoi(get("grid", "1"));
    if (grid < 1) return usage();
    const auto colours = classColours(grammar);
    for (const char* name : {"wall", "window", "balcony", "door", "shop", "roof", "sky"}) {
      if (!colours.count(name)) {
        std::cerr << option["grammar"] << " has no class " << name << "\n";
        return 1;
      }
      means.emplace_back(name);
    }
    for (int i = 0; i < count; ++i) {
      const cv::Mat truth = drawHaussmann(height, grid, seed + static_cast<unsigned>(i), colours);
      measure(grammar,
              classes,
              truth,
              "haussmann_" + std::to_string(seed + static_cast<unsigned>(i)),
              scratch,
              out_dir,
              tally);
    }
  } else {
    return usage();
  }
  fs::remove_all(scratch);
  std::printf("%s, %zu images at height %d (%d failed), %.1f s in all\n",
              option["grammar"].c_str(),
              tally.seconds.size(),
              height,
              tally.failed,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  printTable("Every truth pixel counted:", tally.strict, means);
  if (std::find(classes.names.begin(), classes.names.end(), "other") != classes.names.end()) {
    printTable("Truth pixels of other left out:", tally.ignored, means);
  }
  // The renderer paints a leaf's far corner pixels too, so the label pictures above lose a row or
  // a column on some box edges that the parse's boxes themselves get right.
  std::printf("Truth pixels the parse's boxes give their class: %.4f\n",
              tally.labelled > 0.0 ? tally.explained / tally.labelled : 0.0);
  std::printf("Exact optimum per image:\n");
  printSpread("states", tally.states, "%9.0f");
  printSpread("seconds", tally.seconds, "%9.3f");
  printSpread("rule applications", tally.applications, "%9.0f");
  return tally.failed == 0 ? 0 : 1;
}

}  // namespace
}  // namespace lintra

int main(int argc, char** argv) {
  try {
    return lintra::run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
}
