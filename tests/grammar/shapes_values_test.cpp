/*
 * Pins down the small grammar value types by worked numbers: axes, scopes, the map between scopes
 * and pixels, and colours. Scopes are measured from their lower-left corner with y upward, while
 * pixel rows count downward, so the pixel tests turn on the flip y -> height - y and on when
 * fractions are cut. The corner order checked for a scope is the one the pixel tests index into.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

#include "grammar/axis.h"
#include "grammar/color.h"
#include "grammar/pixel_coordinates.h"
#include "grammar/scope2d.h"
#include "numeric/image_convert.h"

namespace lintra {
namespace {

struct CombineCase {
  Axis a, b, expected;
};

// googletest finds this overload by argument-dependent lookup and uses it to show the parameter;
// without it the case would appear as raw bytes.
void PrintTo(const CombineCase& c, std::ostream* os) { *os << c.a << '+' << c.b; }

class AxisCombine : public testing::TestWithParam<CombineCase> {};

TEST_P(AxisCombine, UnitesSplitAxes) {
  const auto& c = GetParam();
  EXPECT_EQ(combine(c.a, c.b), c.expected) << c.a << " with " << c.b;
}

INSTANTIATE_TEST_SUITE_P(Table,
                         AxisCombine,
                         testing::Values(CombineCase{Axis::X, Axis::Y, Axis::XY},
                                         CombineCase{Axis::Y, Axis::X, Axis::XY},
                                         CombineCase{Axis::X, Axis::X, Axis::X},
                                         CombineCase{Axis::NONE, Axis::Y, Axis::Y},
                                         CombineCase{Axis::Y, Axis::NONE, Axis::Y},
                                         CombineCase{Axis::XY, Axis::X, Axis::XY},
                                         CombineCase{Axis::X, Axis::XY, Axis::XY},
                                         CombineCase{Axis::NONE, Axis::NONE, Axis::NONE}));

TEST(Axis, TextFormTreatsUnknownValuesAsXY) {
  EXPECT_EQ(axisName(Axis::NONE), "NONE");
  EXPECT_EQ(axisName(Axis::X), "X");
  EXPECT_EQ(axisName(Axis::Y), "Y");
  EXPECT_EQ(axisName(Axis::XY), "XY");
  EXPECT_EQ(axisName(static_cast<Axis>(7)), "XY");
  EXPECT_EQ(axisName(static_cast<Axis>(-1)), "XY");
}

TEST(Scope2D, ReadsAlongNoneOrXYAreZeroButWritesActOnY) {
  Scope2D s(1, 2, 30, 40);
  for (Axis axis : {Axis::NONE, Axis::XY}) {
    EXPECT_EQ(s.positionAlong(axis), 0.0);
    EXPECT_EQ(s.dimensionAlong(axis), 0.0);
  }
  EXPECT_EQ(s.positionAlong(Axis::X), 1);
  EXPECT_EQ(s.positionAlong(Axis::Y), 2);
  EXPECT_EQ(s.dimensionAlong(Axis::X), 30);
  EXPECT_EQ(s.dimensionAlong(Axis::Y), 40);

  // Writes along NONE and XY land on y: NONE sets the height from 40 to 5 and XY moves y from 2 to
  // 9, leaving x and the width alone.
  s.setDimensionAlong(Axis::NONE, 5);
  s.translateAlong(Axis::XY, 7);
  EXPECT_EQ(s, Scope2D(1, 9, 30, 5));
  s.setDimensionAlong(Axis::X, 11);
  s.translateAlong(Axis::X, 3);
  EXPECT_EQ(s, Scope2D(4, 9, 11, 5));
  EXPECT_EQ(s.area(), 55);
}

TEST(Scope2D, CornersAndTextForm) {
  const Scope2D s(10, 20, 30, 40);
  // The walk starts at the position and goes up first, then across: y 20 + 40 = 60, then x 10 + 30
  // = 40.
  const auto c = s.corners();
  EXPECT_EQ(c[0], Vector2D(10, 20));
  EXPECT_EQ(c[1], Vector2D(10, 60));
  EXPECT_EQ(c[2], Vector2D(40, 60));
  EXPECT_EQ(c[3], Vector2D(40, 20));
  std::ostringstream os;
  os << Scope2D(12, 40, 25.5, 1.0 / 3);
  EXPECT_EQ(os.str(), "12 40 25.5 0.333333");
}

TEST(PixelCoordinates, FlipsYAndCutsTowardZero) {
  // Height 100: the bottom edge y = 0 is row 100, the top edge y = 100 is row 0.
  EXPECT_EQ(pixelFromGrammar(Vector2D(0, 0), 100), cv::Point(0, 100));
  EXPECT_EQ(pixelFromGrammar(Vector2D(0, 100), 100), cv::Point(0, 0));
  // The flip comes before the cut: 100 - 20.7 = 79.3 gives row 79, whereas cutting y first would
  // give 80.
  EXPECT_EQ(pixelFromGrammar(Vector2D(10.9, 20.7), 100), cv::Point(10, 79));
  // Going back cannot restore the lost fraction, so y is 21 and not 20.7.
  EXPECT_EQ(grammarFromPixel(cv::Point(10, 79), 100), Vector2D(10, 21));
  const auto corners = pixelCornersFromScope(Scope2D(10, 20, 30, 40), 100);
  EXPECT_EQ(corners[0], cv::Point(10, 80));
  EXPECT_EQ(corners[1], cv::Point(10, 40));
  EXPECT_EQ(corners[2], cv::Point(40, 40));
  EXPECT_EQ(corners[3], cv::Point(40, 80));
}

struct PixelRectCase {
  cv::Rect pixels;
  int height;
  Scope2D scope;
};

void PrintTo(const PixelRectCase& c, std::ostream* os) { *os << c.pixels << " in " << c.height; }

class ScopeOfPixelRect : public testing::TestWithParam<PixelRectCase> {};

TEST_P(ScopeOfPixelRect, HasItsBottomEdgeAtTheFlippedRowAndMapsBackToTheRect) {
  const PixelRectCase& c = GetParam();
  const Scope2D scope = scopeFromPixelRect(c.pixels, c.height);
  EXPECT_EQ(scope, c.scope);
  // Corner 1 is the upper left in pixels and corner 3 the lower right. cv::Rect::br() lies one
  // past the last pixel, which is why the corners match it without an offset.
  const auto corners = pixelCornersFromScope(scope, c.height);
  EXPECT_EQ(corners[1], c.pixels.tl());
  EXPECT_EQ(corners[3], c.pixels.br());
}

// The scope's y is height - (row + rectangle height): 100 - (20 + 40) = 40 for the first, 9 - (0 +
// 1) = 8 for the top row.
INSTANTIATE_TEST_SUITE_P(Rects,
                         ScopeOfPixelRect,
                         testing::Values(PixelRectCase{{10, 20, 30, 40}, 100, {10, 40, 30, 40}},
                                         PixelRectCase{{0, 0, 5, 5}, 5, {0, 0, 5, 5}},  // whole
                                         PixelRectCase{{3, 0, 2, 1}, 9, {3, 8, 2, 1}},  // top row
                                         PixelRectCase{{0, 8, 1, 1}, 9, {0, 0, 1, 1}}));

TEST(PixelCoordinates, RowOfAGrammarHeightIsTheFlipUncut) {
  EXPECT_DOUBLE_EQ(pixelRowFromGrammarY(0, 100), 100);
  EXPECT_DOUBLE_EQ(pixelRowFromGrammarY(100, 100), 0);
  EXPECT_DOUBLE_EQ(pixelRowFromGrammarY(20.75, 100), 79.25);
  EXPECT_DOUBLE_EQ(pixelRowFromGrammarY(-3, 10), 13);
}

struct RgbCase {
  // Also the suffix of the test's name, so it must be unique and made of letters, digits and
  // underscores.
  const char* what;
  Color color;
  int r, g, b;
};

void PrintTo(const RgbCase& c, std::ostream* os) { *os << c.what; }

class ColorValues : public testing::TestWithParam<RgbCase> {};

TEST_P(ColorValues, HaveExpectedChannels) {
  const auto& c = GetParam();
  EXPECT_EQ(int(c.color.r), c.r);
  EXPECT_EQ(int(c.color.g), c.g);
  EXPECT_EQ(int(c.color.b), c.b);
}

// Names match with their case: "Dark gray" gives 128 like plain gray, not the 64 of "dark gray".
// Values run from red at 0 through green at 0.5 to blue at 1; below 0 is black and above 1 white.
INSTANTIATE_TEST_SUITE_P(
    NamesAndRainbow,
    ColorValues,
    testing::Values(RgbCase{"white", Color("white"), 255, 255, 255},
                    RgbCase{"fushia", Color("fushia"), 255, 0, 128},
                    RgbCase{"dark_gray", Color("dark gray"), 64, 64, 64},
                    RgbCase{"light_yellow", Color("light yellow"), 255, 255, 128},
                    RgbCase{"capitalised", Color("Dark gray"), 128, 128, 128},
                    RgbCase{"plain_gray", Color("gray"), 128, 128, 128},
                    RgbCase{"empty_name", Color(""), 128, 128, 128},
                    RgbCase{"value_0", Color::fromValue(0), 255, 15, 15},
                    RgbCase{"value_half", Color::fromValue(0.5), 15, 255, 15},
                    RgbCase{"value_1", Color::fromValue(1), 15, 15, 255},
                    RgbCase{"value_below", Color::fromValue(-0.1), 0, 0, 0},
                    RgbCase{"value_above", Color::fromValue(1.5), 255, 255, 255}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Color, NamedColourKeepsAlphaAndDefaultNeedsFullAlpha) {
  EXPECT_EQ(Color("red", 0.25).alpha, 0.25);
  EXPECT_TRUE(Color().isDefault());
  // Default is a matter of value, not of how the colour was made: opaque white counts even when
  // asked for by name.
  EXPECT_TRUE(Color("white").isDefault());
  EXPECT_FALSE(Color(255, 255, 255, 0.5).isDefault());
  EXPECT_FALSE(Color(255, 255, 254).isDefault());
}

TEST(Color, OrderIsLexicographicOnChannelsThenAlpha) {
  EXPECT_LT(Color(0, 255, 255), Color(1, 0, 0));
  EXPECT_LT(Color(1, 2, 3, 0.5), Color(1, 2, 3, 1.0));
  EXPECT_FALSE(Color(1, 2, 3) < Color(1, 2, 3));
  // The map sorts by its key, so (0, 0, 128) comes before (128, 0, 0) though it is listed second.
  ClassMap classes{{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  EXPECT_EQ(classes.begin()->second, "window");
}

TEST(Color, DarknessUsesLuma) {
  EXPECT_TRUE(Color(0, 0, 128).isDark());
  EXPECT_FALSE(Color(255, 128, 0).isDark());
  EXPECT_TRUE(Color(0, 216, 0).isDark());  // 0.59 * 216 = 127.44
  EXPECT_FALSE(Color(0, 217, 0).isDark());
}

TEST(Color, RainbowRoundTripsThroughHsv) {
  for (double v : {0.0, 0.1, 0.25, 0.5, 0.75, 1.0}) {
    const Color c = Color::fromValue(v);
    // Hue in degrees runs from 0 for red to 240 for blue, so 0.25 gives 60; adding 0.5 before the
    // cast rounds to nearest.
    EXPECT_EQ(hsvFromRgb(c.r, c.g, c.b).hue, static_cast<int>(v * 240 + 0.5)) << v;
  }
}

}  // namespace
}  // namespace lintra
