#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

#include "numeric/image_convert.h"

namespace lintra {
namespace {

using Rgb = std::array<std::uint8_t, 3>;

struct HsvCase {
  int r, g, b;
  int hue;
  double saturation, value;
};

void PrintTo(const HsvCase& c, std::ostream* os) { *os << c.r << ',' << c.g << ',' << c.b; }

class HsvOfRgb : public testing::TestWithParam<HsvCase> {};

TEST_P(HsvOfRgb, GivesHueSaturationAndValue) {
  const HsvCase& c = GetParam();
  const Hsv hsv = hsvFromRgb(c.r, c.g, c.b);
  EXPECT_EQ(hsv.hue, c.hue);
  EXPECT_NEAR(hsv.saturation, c.saturation, 1e-12);
  EXPECT_NEAR(hsv.value, c.value, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Table,
                         HsvOfRgb,
                         testing::Values(HsvCase{255, 0, 0, 0, 1, 1},
                                         HsvCase{255, 0, 128, 330, 1, 1},  // negative sector
                                         HsvCase{0, 255, 0, 120, 1, 1},
                                         HsvCase{0, 0, 255, 240, 1, 1},
                                         HsvCase{128, 0, 0, 0, 1, 128 / 255.0},
                                         HsvCase{255, 255, 128, 60, 127 / 255.0, 1},
                                         HsvCase{0, 0, 0, 0, 0, 0},
                                         HsvCase{64, 64, 64, 0, 0, 64 / 255.0},
                                         HsvCase{90, 90, 90, 0, 0, 90 / 255.0},
                                         // 359.76 degrees round to 360, which is 0.
                                         HsvCase{255, 0, 1, 0, 1, 1}));

struct RgbCase {
  const char* what;
  Rgb rgb;
  Rgb expected;
};

void PrintTo(const RgbCase& c, std::ostream* os) { *os << c.what; }

class RgbOf : public testing::TestWithParam<RgbCase> {};

TEST_P(RgbOf, HasTheExpectedChannels) {
  const RgbCase& c = GetParam();
  EXPECT_EQ(int(c.rgb[0]), int(c.expected[0]));
  EXPECT_EQ(int(c.rgb[1]), int(c.expected[1]));
  EXPECT_EQ(int(c.rgb[2]), int(c.expected[2]));
}

INSTANTIATE_TEST_SUITE_P(
    HsvAndRainbow,
    RgbOf,
    testing::Values(
        RgbCase{"grey", rgbFromHsv(200, 0.0, 0.5), {128, 128, 128}},
        RgbCase{"red", rgbFromHsv(0, 1.0, 1.0), {255, 0, 0}},
        RgbCase{"green", rgbFromHsv(120, 1.0, 1.0), {0, 255, 0}},
        RgbCase{"blue", rgbFromHsv(240, 1.0, 1.0), {0, 0, 255}},
        RgbCase{"sector5", rgbFromHsv(330, 1.0, 1.0), {255, 0, 128}},
        RgbCase{"full_turn", rgbFromHsv(360, 1.0, 1.0), {255, 0, 0}},
        RgbCase{"negative", rgbFromHsv(-30, 1.0, 1.0), {255, 0, 128}},
        RgbCase{"dark", rgbFromHsv(60, 0.5, 0.5), {128, 128, 64}},
        RgbCase{"rainbow_0", rainbowRgb(0), {255, 15, 15}},
        RgbCase{"rainbow_half", rainbowRgb(0.5), {15, 255, 15}},
        RgbCase{"rainbow_1", rainbowRgb(1), {15, 15, 255}},
        RgbCase{"rainbow_below", rainbowRgb(-0.1), {0, 0, 0}},
        RgbCase{"rainbow_above", rainbowRgb(1.5), {255, 255, 255}},
        RgbCase{"rainbow_nan", rainbowRgb(std::numeric_limits<double>::quiet_NaN()), {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.what); });

TEST(Hsv, PureHuesComeBackFromTheirRgb) {
  for (int hue = 0; hue < 360; hue += 15) {
    const Rgb rgb = rgbFromHsv(hue, 1.0, 1.0);
    const Hsv back = hsvFromRgb(rgb[0], rgb[1], rgb[2]);
    EXPECT_EQ(back.hue, hue);
    EXPECT_DOUBLE_EQ(back.saturation, 1.0);
    EXPECT_DOUBLE_EQ(back.value, 1.0);
  }
}

}  // namespace
}  // namespace lintra
