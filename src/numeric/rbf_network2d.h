#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "numeric/array.h"
#include "numeric/function2d.h"

namespace lintra {

// A family of Gaussian bumps laid out on a rotated regular grid over a box, which can be made
// finer everywhere (setResolution) or locally (split). Each bump counts only on its support:
// the grid points within three standard deviations, precomputed so that a far-away bump costs
// one look-up in features().
class RBFNetwork2D : public FunctionFamily2D {
 public:
  // Lays out about `count` bumps (aspect = ratio of the spacings along the grid axes, angle of
  // the first axis in radians) and builds them at resolution 1. A box without area throws
  // std::invalid_argument.
  RBFNetwork2D(const Box2D& domain, int count, double aspect, double angle, bool normalise);
  RBFNetwork2D(const RBFNetwork2D&) = default;
  RBFNetwork2D& operator=(const RBFNetwork2D&) = default;
  ~RBFNetwork2D() override = default;

  std::unique_ptr<FunctionFamily2D> clone() const override {
    return std::make_unique<RBFNetwork2D>(*this);
  }
  void clear() override;
  // Entry i is bump i's value when its support holds the grid point nearest to p, else 0.
  Array<double> features(const Vector2D& p) const override;

  // Computes the grid centre, axes, spacings and counts; does not rebuild the bumps.
  void layout(int count, double aspect, double angle);
  // Rebuilds the grid at `factor` times the resolution (2 doubles the counts and halves the
  // spacings), logs "<count> basis functions" and returns the count.
  int setResolution(double factor);
  // Adds the bump when its support holds at least one grid point; tells whether it did.
  // A singular covariance throws MatrixNotInvertibleException.
  bool addGaussian(const Vector2D& centre, const Matrix2D& covariance, double amplitude);
  // One weight per bump: the sample of a (columns, rows) array nearest to its centre, clamped
  // into the grid.
  Array<double> weightsFromSamples(const Array<double>& samples) const;
  // Replaces bump k by nine bumps of half its standard deviations whose amplitudes are fitted
  // so that together they reproduce bump k; those missing every grid point are dropped. Bump
  // k's slot holds the middle one; the others are appended. Returns the new count. A bump too
  // narrow to halve (its narrower covariance would not be invertible) is left alone.
  int split(int k);
  // name + "_means.txt" (one line "x y " per bump), name + "_covariances.txt" (one line
  // "m00 m01 m10 m11 " per bump) and name + "_amplitudes.txt" (one value per line). Failures
  // throw ArrayFileError naming the file.
  void save(const std::string& name) const;
  // Replaces the bumps by those of files written by save(); without an amplitudes file every
  // amplitude is 1. Every bump of the files is kept, in file order.
  // Missing or malformed files throw ArrayFileError naming the file; a means file and a
  // covariances file of different lengths throw ArrayFileError naming both.
  void load(const std::string& name);

  const Gaussian2D& gaussian(int i) const;
  const Array<bool>& support(int i) const { return supports_.at(i); }
  const Box2D& domain() const { return domain_; }
  const std::map<std::pair<int, int>, int>& gridIndex() const { return gridIndex_; }
  const Vector2D& centre() const { return centre_; }
  const Vector2D& u1() const { return u1_; }
  const Vector2D& u2() const { return u2_; }
  double s1() const { return s1_; }
  double s2() const { return s2_; }
  int c1() const { return c1_; }
  int c2() const { return c2_; }

 private:
  Array<bool> supportOf(const Gaussian2D& g) const;
  bool addBump(const Gaussian2D& g, bool keepEmpty);
  // The bump's values on the grid, zero outside its support.
  Array<double> sampleOnSupport(int k) const;

  std::vector<Array<bool>> supports_;
  Box2D domain_;
  std::map<std::pair<int, int>, int> gridIndex_;
  Vector2D centre_;
  Vector2D u1_;
  Vector2D u2_;
  double s1_ = 1.0;
  double s2_ = 1.0;
  int c1_ = 0;
  int c2_ = 0;
};

}  // namespace lintra
