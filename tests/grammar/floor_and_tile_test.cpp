// The bundled floor-and-tile grammar: it loads cleanly, expands to one rule per listed size, the
// exact optimum admits it, and its random derivations tile the canvas with terminals, with one
// door standing on the ground.
#include <gtest/gtest.h>

#include <cmath>
#include <opencv2/core.hpp>
#include <set>
#include <string>

#include "app/optimum.h"
#include "app/synthetic_facade.h"
#include "grammar/grammar2d.h"
#include "grammar/python_wrap2d.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

constexpr const char* kPath = "grammars/floor_and_tile.xml";

class FloorAndTile : public ::testing::Test {
 protected:
  void SetUp() override {
    startInterpreter();
    const test::LogCapture logged;
    grammar_.load(kPath, true);
    warnings_ = logged.texts(LogLevel::kWarning).size();
  }

  Grammar2D grammar_;
  std::size_t warnings_ = 0;
};

TEST_F(FloorAndTile, LoadsWithTheFourClassesAndOneRulePerListedSize) {
  EXPECT_EQ(warnings_, 0u);
  EXPECT_EQ(grammar_.classMap(),
            (ClassMap{{Color(128, 0, 0), "wall"},
                      {Color(0, 0, 128), "window"},
                      {Color(128, 128, 0), "door"},
                      {Color(0, 128, 128), "sky"}}));
  // Sizes listed per rule: sky 4 and no sky, ground 3, floors 3, margins 3 + 3, tiles 3, pier 3,
  // window width 3, sill 3, lintel 3, door offset 4, door width 3, door height 3, shop windows 3
  // and a blind shop front.
  EXPECT_EQ(grammar_.ruleCount(), 46u);
}

TEST_F(FloorAndTile, TheExactOptimumAdmitsIt) { EXPECT_EQ(exactnessProblem(grammar_), ""); }

TEST_F(FloorAndTile, RandomDerivationsTileTheCanvasWithTerminalsAndOneDoorOnTheGround) {
  // A symbol left without rules would be a class of its own: name the four.
  const std::set<std::string> classes = {"wall", "window", "door", "sky"};
  const auto isClass = [&](const std::string& name) { return classes.count(name) != 0; };
  SyntheticFacadeOptions options;
  options.width = 600;
  options.height = 480;
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    options.seed = seed;
    const SyntheticFacade facade = synthesizeFacade(grammar_, options);
    // Each pixel centre in exactly one leaf (scopes are half open). Centres rather than the
    // truncated boxes the reward sums: a repeat's stretched tiles may end an ulp past a whole
    // pixel, which truncation turns into a shared row.
    cv::Mat cover(options.height, options.width, CV_32S, cv::Scalar(0));
    int doors = 0;
    int windows = 0;
    for (const ShapeNode& leaf : facade.truth.leaves()) {
      const AtomicShape2D& s = leaf.data();
      ASSERT_TRUE(isClass(s.bs.name)) << s.bs.name << " left unexpanded";
      const auto first = [](double lo) { return static_cast<int>(std::ceil(lo - 0.5)); };
      const int x0 = first(s.scope.x());
      const int x1 = first(s.scope.x() + s.scope.width());
      const int y0 = first(s.scope.y());
      const int y1 = first(s.scope.y() + s.scope.height());
      ASSERT_GE(x0, 0);
      ASSERT_LE(x1, options.width);
      ASSERT_GE(y0, 0);
      ASSERT_LE(y1, options.height);
      // Grammar rows y0 .. y1 - 1 counted from the bottom are image rows H - y1 .. H - y0 - 1.
      cover(cv::Rect(x0, options.height - y1, x1 - x0, y1 - y0)) += cv::Scalar(1);
      if (s.bs.name == "door") {
        ++doors;
        EXPECT_EQ(s.scope.y(), 0.0);
      }
      if (s.bs.name == "window") ++windows;
    }
    double lo = 0.0, hi = 0.0;
    cv::minMaxLoc(cover, &lo, &hi);
    EXPECT_EQ(lo, 1.0);
    EXPECT_EQ(hi, 1.0);
    EXPECT_EQ(doors, 1);
    EXPECT_GT(windows, 0);
  }
}

}  // namespace
}  // namespace lintra
