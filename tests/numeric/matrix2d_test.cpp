#include "numeric/matrix2d.h"

#include <gtest/gtest.h>

#include <sstream>

namespace lintra {
namespace {

TEST(Matrix2D, ProductsTransposeAndText) {
  const Matrix2D a(1, 2, 3, 4);
  const Matrix2D b = Matrix2D::fromColumns({5, 7}, {6, 8});
  EXPECT_EQ(b, Matrix2D(5, 6, 7, 8));
  EXPECT_EQ(a * b, Matrix2D(19, 22, 43, 50));
  EXPECT_EQ(a * Vector2D(1, -1), Vector2D(-1, -1));
  EXPECT_EQ(a.transpose(), Matrix2D(1, 3, 2, 4));
  Matrix2D s = a;
  s.scale(2);
  EXPECT_EQ(s, Matrix2D(2, 4, 6, 8));
  std::ostringstream os;
  os << a;
  EXPECT_EQ(os.str(), "1 2 3 4 ");
}

TEST(Matrix2D, InverseAndSingularThreshold) {
  const Matrix2D a(2, 1, 1, 3);
  const Matrix2D p = a * a.inverse();
  EXPECT_NEAR(p.m00(), 1, 1e-15);
  EXPECT_NEAR(p.m01(), 0, 1e-15);
  EXPECT_NEAR(p.m10(), 0, 1e-15);
  EXPECT_NEAR(p.m11(), 1, 1e-15);
  EXPECT_THROW(Matrix2D(1, 2, 2, 4).inverse(), MatrixNotInvertibleException);
  const Matrix2D small = Matrix2D(1, 0, 0, 0.001).inverse();
  EXPECT_NEAR(small.m11(), 1000.0, 1e-9);
  EXPECT_EQ(small.m00(), 1.0);
  EXPECT_THROW(Matrix2D(1, 0, 0, 0.00001).inverse(), MatrixException);
}

TEST(Matrix2D, EigenDecomposition) {
  double l1 = -7, l2 = -7;
  Vector2D v1(9, 9), v2(9, 9);
  EXPECT_EQ(Matrix2D::identity().eigenvalues(l1, l2), 1);
  EXPECT_EQ(l1, 1.0);
  EXPECT_EQ(Matrix2D::identity().eigenvectors(v1, v2), 1);
  EXPECT_EQ(v1, Vector2D(1, 0));
  EXPECT_EQ(v2, Vector2D(9, 9));  // untouched for a double eigenvalue

  EXPECT_EQ(Matrix2D(2, 0, 0, 1).eigenvalues(l1, l2), 2);
  EXPECT_EQ(l1, 2.0);
  EXPECT_EQ(l2, 1.0);
  Matrix2D(2, 0, 0, 1).eigenvectors(v1, v2);
  EXPECT_EQ(v1, Vector2D(1, 0));
  EXPECT_EQ(v2, Vector2D(0, 1));

  l1 = l2 = -7;
  v1 = v2 = Vector2D(9, 9);
  EXPECT_EQ(Matrix2D(0, -1, 1, 0).eigenvalues(l1, l2), 0);
  EXPECT_EQ(Matrix2D(0, -1, 1, 0).eigenvectors(v1, v2), 0);
  EXPECT_EQ(l1, -7.0);
  EXPECT_EQ(v1, Vector2D(9, 9));

  // A general symmetric matrix: A v = l v with unit vectors.
  const Matrix2D m(3, 1, 1, 2);
  ASSERT_EQ(m.eigenvalues(l1, l2), 2);
  m.eigenvectors(v1, v2);
  for (auto [v, l] : {std::pair{v1, l1}, std::pair{v2, l2}}) {
    EXPECT_NEAR(v.norm(), 1.0, 1e-12);
    const Vector2D r = m * v - v * l;
    EXPECT_NEAR(r.norm(), 0.0, 1e-12);
  }
}

}  // namespace
}  // namespace lintra
