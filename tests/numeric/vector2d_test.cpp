#include "numeric/vector2d.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <sstream>

namespace lintra {
namespace {

constexpr double kPi = std::numbers::pi;

TEST(Vector2D, ArithmeticIsComponentWise) {
  Vector2D a(1.0, 2.0);
  const Vector2D b(3.0, -5.0);
  EXPECT_EQ(a + b, Vector2D(4.0, -3.0));
  EXPECT_EQ(a - b, Vector2D(-2.0, 7.0));
  EXPECT_EQ(-a, Vector2D(-1.0, -2.0));
  EXPECT_EQ(2.0 * a, Vector2D(2.0, 4.0));
  EXPECT_EQ(a * 0.5, Vector2D(0.5, 1.0));
  EXPECT_DOUBLE_EQ(a.dot(b), -7.0);
  a += b;
  EXPECT_EQ(a, Vector2D(4.0, -3.0));
  EXPECT_DOUBLE_EQ(a.norm(), 5.0);
  EXPECT_EQ(Vector2D(), Vector2D(0.0, 0.0));
}

TEST(Vector2D, IndexAccessAndRange) {
  Vector2D v(1.5, -2.5);
  EXPECT_EQ(v[0], 1.5);
  EXPECT_EQ(v[1], -2.5);
  v[1] = 7.0;
  EXPECT_EQ(v.y(), 7.0);
  EXPECT_THROW(v[2], Vector2DIndexOutOfRangeException);
  EXPECT_THROW(v[-1], Vector2DIndexOutOfRangeException);
  const Vector2D& c = v;
  EXPECT_THROW(c[2], Vector2DIndexOutOfRangeException);
}

TEST(Vector2D, ZeroVectorThrowsAndStaysUnchanged) {
  Vector2D z;
  EXPECT_THROW(z.normalize(), ZeroVectorException);
  EXPECT_EQ(z, Vector2D());
  EXPECT_THROW(z.angle(), ZeroVectorException);
  EXPECT_THROW(z.perpendicular(), ZeroVectorException);
}

TEST(Vector2D, NormaliseAndPerpendicular) {
  Vector2D v(3.0, 4.0);
  v.normalize();
  EXPECT_DOUBLE_EQ(v.x(), 0.6);
  EXPECT_DOUBLE_EQ(v.y(), 0.8);
  const Vector2D p = Vector2D(0.0, 2.0).perpendicular();
  EXPECT_DOUBLE_EQ(p.x(), -1.0);
  EXPECT_DOUBLE_EQ(p.y(), 0.0);
}

struct AngleCase {
  double x, y, expected;
};

void PrintTo(const AngleCase& c, std::ostream* os) { *os << "(" << c.x << ", " << c.y << ")"; }

class Vector2DAngle : public ::testing::TestWithParam<AngleCase> {};

TEST_P(Vector2DAngle, FallsInFullTurn) {
  const AngleCase c = GetParam();
  EXPECT_NEAR(Vector2D(c.x, c.y).angle(), c.expected, 1e-12);
}

INSTANTIATE_TEST_SUITE_P(Quadrants,
                         Vector2DAngle,
                         ::testing::Values(AngleCase{1, 0, 0.0},
                                           AngleCase{0, 2, kPi / 2},
                                           AngleCase{-1, 0, kPi},
                                           AngleCase{0, -1, 3 * kPi / 2},
                                           AngleCase{1, -1, 7 * kPi / 4},
                                           AngleCase{-1, 1, 3 * kPi / 4},
                                           AngleCase{-1, -1, 5 * kPi / 4}));

TEST(Vector2D, TextFormIsTwoNumbersWithBlank) {
  std::ostringstream os;
  os << Vector2D(1.5, -2.0) << '|' << Vector2D(1.0 / 3.0, 1e7);
  EXPECT_EQ(os.str(), "1.5 -2|0.333333 1e+07");
}

}  // namespace
}  // namespace lintra
