#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <set>
#include <string>

#include "app/evaluation.h"
#include "app/haussmann_facade.h"
#include "app/optimum.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "reward/reward.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

// Paints label boxes in the grammar's class colours, in pixels as a person sees them (y down).
class Painter {
 public:
  Painter(cv::Mat& image, const Grammar2D& grammar)
      : image_(image), colours_(labelPixelsByName(grammar.classMap())) {}
  void box(const std::string& cls, int x, int y, int w, int h) {
    image_(cv::Rect(x, y, w, h)).setTo(colours_.at(cls));
  }

 private:
  cv::Mat& image_;
  std::map<std::string, cv::Vec3b> colours_;
};

struct FacadeCase {
  std::string name;
  std::string grammar;
  int width;
  int height;
  std::function<void(Painter&)> paint;  // over pixels of no class
};

void PrintTo(const FacadeCase& c, std::ostream* os) { *os << c.name; }

// Every labelled pixel of `truth` given its class by the exact optimum under the simple reward,
// with one point off per rule application: only a parse that gives every labelled pixel its
// class returns them all.
void expectExplained(const Grammar2D& grammar, const cv::Mat& truth, const fs::path& dir) {
  const std::string evidence = (dir / "truth.png").string();
  ASSERT_TRUE(cv::imwrite(evidence, truth));
  const SimpleReward reward(evidence, grammar.classMap());
  const EvaluationClasses classes = EvaluationClasses::fromGrammar(grammar);
  const LabelImage expected = decodeLabelImage(truth, classes);
  const auto labelled = static_cast<double>(cv::countNonZero(expected.classes >= 0));
  ASSERT_GT(labelled, 0.0);
  Shape2D start(truth, "truth");
  OptimumOptions options;
  options.mdl_cost = 1;
  const OptimumResult result = computeOptimum(grammar, start, reward, options);
  EXPECT_EQ(result.best_return + static_cast<double>(result.sequence.size()), labelled);
}

class BundledGrammar : public testing::TestWithParam<FacadeCase> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lintra_bundled_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

// A façade painted on the grammar's grid with what the grammar is written to express.
TEST_P(BundledGrammar, ExpressesAFacadeDrawnOnItsGrid) {
  const FacadeCase& c = GetParam();
  Grammar2D grammar;
  grammar.load(c.grammar);
  // A colour of no class: neither evidence nor counted, as a street is for four classes.
  cv::Mat truth(c.height, c.width, CV_8UC3, cv::Scalar(3, 2, 1));
  Painter painter(truth, grammar);
  c.paint(painter);
  expectExplained(grammar, truth, dir_);
}

// 200 x 240 on the 10-pixel grid: 30 of street (no class), a ground floor of 90 with a door,
// then a wall band, a window band and a wall band that stop short of the right edge, sky there
// and above.
void paintFourColour(Painter& p) {
  p.box("sky", 0, 0, 200, 210);
  p.box("wall", 0, 20, 160, 100);
  p.box("wall", 0, 120, 200, 90);
  p.box("door", 80, 140, 40, 70);
  p.box("window", 20, 40, 40, 60);
  p.box("window", 100, 40, 40, 60);
}

// 160 x 240 on the 4-pixel grid, from the top: sky with a chimney, the roof with a dormer, the
// cornice, a floor with a balcony band, a floor with one balcony under a single window and a
// French window beside it, a ground floor with a shop and a door.
void paintHaussmann(Painter& p) {
  p.box("sky", 0, 0, 160, 16);
  p.box("roof", 120, 4, 12, 12);
  p.box("roof", 0, 16, 160, 40);
  p.box("window", 60, 24, 28, 24);
  p.box("wall", 0, 56, 160, 184);
  // Top floor 64..124: lintel 12, windows, a balcony band of 12 with wall margins.
  p.box("window", 20, 76, 32, 48);
  p.box("window", 96, 76, 40, 48);
  p.box("balcony", 8, 112, 144, 12);
  // Floor 124..184: a balcony under the first window only, the second a French window.
  p.box("window", 20, 136, 32, 48);
  p.box("balcony", 16, 172, 40, 12);
  p.box("window", 96, 136, 40, 48);
  // Ground floor 184..240: a shop and a door on the street.
  p.box("shop", 12, 200, 64, 40);
  p.box("door", 104, 192, 28, 48);
}

INSTANTIATE_TEST_SUITE_P(
    Facades,
    BundledGrammar,
    testing::Values(FacadeCase{"four_color", "grammars/four_color.xml", 200, 240, paintFourColour},
                    FacadeCase{"haussmann", "grammars/haussmann.xml", 160, 240, paintHaussmann}),
    [](const testing::TestParamInfo<FacadeCase>& info) { return info.param.name; });

// A façade of the generator, drawn on the grammar's grid: the grammar expresses all of it.
TEST(HaussmannGrammar, ExpressesAFacadeDrawnOnItsGrid) {
  const fs::path dir =
      fs::temp_directory_path() / ("lintra_haussmann_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  Grammar2D grammar;
  grammar.load("grammars/haussmann.xml");
  HaussmannFacadeOptions options;
  options.grid = 4;
  expectExplained(grammar, drawHaussmannLabels(grammar.classMap(), options), dir);
  fs::remove_all(dir);
}

ClassMap haussmannClasses() {
  Grammar2D grammar;
  grammar.load("grammars/haussmann.xml");
  return grammar.classMap();
}

// The number of distinct colours of a BGR image.
std::size_t colourCount(const cv::Mat& image) {
  std::set<std::uint32_t> seen;
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const cv::Vec3b& p = image.at<cv::Vec3b>(y, x);
      seen.insert((std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0]);
    }
  }
  return seen.size();
}

TEST(HaussmannFacade, DrawsTheSevenClassesWithEveryEdgeOnItsGrid) {
  const ClassMap classes = haussmannClasses();
  for (const int grid : {1, 4}) {
    for (const unsigned seed : {1u, 2u, 3u}) {
      SCOPED_TRACE("grid " + std::to_string(grid) + ", seed " + std::to_string(seed));
      HaussmannFacadeOptions options;
      options.height = 240;
      options.grid = grid;
      options.seed = seed;
      const cv::Mat image = drawHaussmannLabels(classes, options);
      ASSERT_EQ(image.rows, 240);
      EXPECT_EQ(image.cols % grid, 0);
      EXPECT_EQ(colourCount(image), kHaussmannClasses.size());
      // On the grid every grid x grid block is of one colour.
      cv::Mat blocks;
      cv::resize(
          image, blocks, cv::Size(image.cols / grid, image.rows / grid), 0, 0, cv::INTER_NEAREST);
      cv::Mat back;
      cv::resize(blocks, back, image.size(), 0, 0, cv::INTER_NEAREST);
      if (grid > 1) {
        EXPECT_EQ(cv::norm(image, back, cv::NORM_INF), 0.0);
      }
      EXPECT_EQ(cv::norm(image, drawHaussmannLabels(classes, options), cv::NORM_INF), 0.0);
    }
  }
  HaussmannFacadeOptions one, two;
  two.seed = 2;
  const cv::Mat a = drawHaussmannLabels(classes, one);
  const cv::Mat b = drawHaussmannLabels(classes, two);
  EXPECT_TRUE(a.size() != b.size() || cv::norm(a, b, cv::NORM_INF) > 0.0);
}

TEST(HaussmannFacade, RefusesMissingClassesAndBadOptions) {
  struct Bad {
    std::string why;
    ClassMap classes;
    HaussmannFacadeOptions options;
    std::string message;
  };
  HaussmannFacadeOptions low, coarse;
  low.height = 60;
  coarse.grid = 9;
  ClassMap no_roof = haussmannClasses();
  std::erase_if(no_roof, [](const auto& entry) { return entry.second == "roof"; });
  for (const Bad& b : {Bad{"low", haussmannClasses(), low, "height 60"},
                       Bad{"coarse", haussmannClasses(), coarse, "grid 9"},
                       Bad{"no roof", no_roof, {}, "no roof"}}) {
    SCOPED_TRACE(b.why);
    try {
      drawHaussmannLabels(b.classes, b.options);
      ADD_FAILURE() << "drawn";
    } catch (const std::invalid_argument& e) {
      EXPECT_NE(std::string(e.what()).find(b.message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace lintra
