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
//     N Haussmann-style façades drawn by drawHaussmannLabels (not by the grammar), H pixels high,
//     every edge on a grid of P pixels (1: anywhere). Means are over the seven classes.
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
#include <stdexcept>
#include <string>
#include <vector>

#include "app/evaluation.h"
#include "app/haussmann_facade.h"
#include "app/optimum.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "numeric/image_file.h"
#include "reward/reward.h"
#include "view/viewer2d.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------
// LabelMeFacade: its nine colours folded into the grammar's classes.

struct Fold {
  std::map<std::uint32_t, cv::Vec3b> to;  // LabelMe colour (packed BGR) -> grammar colour
};

std::uint32_t packed(const cv::Vec3b& p) { return (p[0] << 16) | (p[1] << 8) | p[2]; }

Fold labelMeFold(const Grammar2D& grammar) {
  const auto colours = labelPixelsByName(grammar.classMap());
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
  const auto colours = labelPixelsByName(grammar.classMap());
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
    means.assign(kHaussmannClasses.begin(), kHaussmannClasses.end());
    for (int i = 0; i < count; ++i) {
      HaussmannFacadeOptions drawing;
      drawing.height = height;
      drawing.grid = grid;
      drawing.seed = seed + static_cast<unsigned>(i);
      const cv::Mat truth = drawHaussmannLabels(grammar.classMap(), drawing);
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
