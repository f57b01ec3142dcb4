#include "numeric/rbf_network2d.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "numeric/linear_model2d.h"
#include "numeric/log.h"

namespace lintra {
namespace {

// Nearest grid index of a coordinate, rounded as int(x + 0.5).
int gridCoordinate(double x, double origin) { return static_cast<int>(x - origin + 0.5); }

}  // namespace

RBFNetwork2D::RBFNetwork2D(
    const Box2D& domain, int count, double aspect, double angle, bool normalise)
    : FunctionFamily2D(normalise), domain_(domain) {
  if (!(domain.w > 0.0) || !(domain.h > 0.0))
    throw std::invalid_argument("RBFNetwork2D: the domain " + std::to_string(domain.w) + " x " +
                                std::to_string(domain.h) + " has no area");
  if (count < 1) throw std::invalid_argument("RBFNetwork2D: basis count " + std::to_string(count));
  if (!(aspect > 0.0))
    throw std::invalid_argument("RBFNetwork2D: aspect " + std::to_string(aspect));
  layout(count, aspect, angle);
  setResolution(1.0);
}

void RBFNetwork2D::clear() {
  FunctionFamily2D::clear();
  supports_.clear();
  gridIndex_.clear();
}

Array<double> RBFNetwork2D::features(const Vector2D& p) const {
  Array<double> f(size());
  const int i = gridCoordinate(p.x(), domain_.x0);
  const int j = gridCoordinate(p.y(), domain_.y0);
  if (i >= 0 && i < domain_.columns() && j >= 0 && j < domain_.rows()) {
    for (int k = 0; k < size(); ++k)
      if (supports_[k](i, j)) f[k] = functions_[k]->value(p);
  }
  normaliseFeatures(f);
  return f;
}

void RBFNetwork2D::layout(int count, double aspect, double angle) {
  centre_ = Vector2D(domain_.x0 + domain_.w / 2.0, domain_.y0 + domain_.h / 2.0);
  u1_ = Vector2D(std::cos(angle), std::sin(angle));
  u2_ = Vector2D(-std::sin(angle), std::cos(angle));
  double u = -1.0;
  double t = -1.0;
  for (double dx : {0.0, domain_.w}) {
    for (double dy : {0.0, domain_.h}) {
      const Vector2D corner = Vector2D(domain_.x0 + dx, domain_.y0 + dy) - centre_;
      u = std::max(u, std::fabs(corner.dot(u1_)));
      t = std::max(t, std::fabs(corner.dot(u2_)));
    }
  }
  const double a = 2.3 * t;
  const double b = 2.3 * u / a;
  const double d = std::sqrt(static_cast<double>(count));
  s1_ = std::sqrt(b * aspect) * a / d;
  s2_ = std::sqrt(b / aspect) * a / d;
  c1_ = static_cast<int>(std::sqrt(b / aspect) * d + 0.5);
  c2_ = static_cast<int>(std::sqrt(aspect / b) * d + 0.5);
}

int RBFNetwork2D::setResolution(double factor) {
  clear();
  c1_ = static_cast<int>(c1_ * factor + 0.5);
  c2_ = static_cast<int>(c2_ * factor + 0.5);
  s1_ /= factor;
  s2_ /= factor;
  const Matrix2D r = Matrix2D::fromColumns(u1_, u2_);
  const Matrix2D m = r * Matrix2D(s1_ * s1_, 0.0, 0.0, s2_ * s2_) * r.transpose();
  for (int i = -(c1_ / 2) - 1; i <= c1_ / 2 + 1; ++i) {
    for (int j = -(c2_ / 2) - 1; j <= c2_ / 2 + 1; ++j) {
      const Vector2D c = centre_ + (i * s1_) * u1_ + (j * s2_) * u2_;
      if (addGaussian(c, m, 1.0)) gridIndex_[{i, j}] = size() - 1;
    }
  }
  Log(LogLevel::kInfo) << size() << " basis functions";
  return size();
}

Array<bool> RBFNetwork2D::supportOf(const Gaussian2D& g) const {
  Array<bool> support(domain_.columns(), domain_.rows());
  for (int i = 0; i < domain_.columns(); ++i)
    for (int j = 0; j < domain_.rows(); ++j)
      support(i, j) = g.mahalanobis2(Vector2D(domain_.x0 + i, domain_.y0 + j)) < 9.0;
  return support;
}

bool RBFNetwork2D::addGaussian(const Vector2D& centre,
                               const Matrix2D& covariance,
                               double amplitude) {
  return addBump(Gaussian2D(centre, covariance, amplitude), /*keepEmpty=*/false);
}

bool RBFNetwork2D::addBump(const Gaussian2D& g, bool keepEmpty) {
  Array<bool> support = supportOf(g);
  if (!keepEmpty && std::none_of(support.begin(), support.end(), [](bool b) { return b; }))
    return false;
  add(g);
  supports_.push_back(std::move(support));
  return true;
}

const Gaussian2D& RBFNetwork2D::gaussian(int i) const {
  return static_cast<const Gaussian2D&>(*functions_.at(i));
}

Array<double> RBFNetwork2D::weightsFromSamples(const Array<double>& samples) const {
  if (samples.numDimensions() != 2 || samples.dimension(0) != domain_.columns() ||
      samples.dimension(1) != domain_.rows())
    throw std::invalid_argument("RBFNetwork2D::weightsFromSamples: samples are not a " +
                                std::to_string(domain_.columns()) + " x " +
                                std::to_string(domain_.rows()) + " grid");
  Array<double> w(size());
  for (int k = 0; k < size(); ++k) {
    const Vector2D& c = gaussian(k).centre();
    const int i = std::clamp(gridCoordinate(c.x(), domain_.x0), 0, domain_.columns() - 1);
    const int j = std::clamp(gridCoordinate(c.y(), domain_.y0), 0, domain_.rows() - 1);
    w[k] = samples(i, j);
  }
  return w;
}

Array<double> RBFNetwork2D::sampleOnSupport(int k) const {
  Array<double> samples(domain_.columns(), domain_.rows());
  const Gaussian2D& g = gaussian(k);
  for (int i = 0; i < domain_.columns(); ++i)
    for (int j = 0; j < domain_.rows(); ++j)
      if (supports_[k](i, j)) samples(i, j) = g.value(Vector2D(domain_.x0 + i, domain_.y0 + j));
  return samples;
}

int RBFNetwork2D::split(int k) {
  const Gaussian2D& g = gaussian(k);
  const Vector2D c = g.centre();
  const Matrix2D m = g.covariance();
  Matrix2D narrow = m;
  narrow.scale(0.25);
  try {
    Gaussian2D probe(c, narrow);
  } catch (const MatrixNotInvertibleException&) {
    return size();
  }
  double l1 = 0.0;
  double l2 = 0.0;
  Vector2D e1(1.0, 0.0);
  Vector2D e2(0.0, 1.0);
  const int count = m.eigenvectors(e1, e2);
  if (count == 0) return size();  // not a covariance: nothing sensible to halve
  m.eigenvalues(l1, l2);
  if (count == 1) e2 = Vector2D(-e1.y(), e1.x());
  const double d1 = std::sqrt(std::max(l1, 0.0));
  const double d2 = std::sqrt(std::max(l2, 0.0));

  std::vector<Vector2D> centres;
  FunctionFamily2D nine;
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      centres.push_back(c + 0.5 * (a * d1 * e1 + b * d2 * e2));
      nine.add(Gaussian2D(centres.back(), narrow));
    }
  }
  LinearModel2D model(nine);
  model.fit(sampleOnSupport(k), domain_.position(), 0.1);
  const Array<double>& w = model.weights();

  const Gaussian2D middle(centres[4], narrow, w[4]);
  supports_[k] = supportOf(middle);
  functions_[k] = middle.clone();
  for (int i = 0; i < 9; ++i)
    if (i != 4) addGaussian(centres[i], narrow, w[i]);
  return size();
}

void RBFNetwork2D::save(const std::string& name) const {
  Array<double> means(size(), 2);
  Array<double> covariances(size(), 4);
  Array<double> amplitudes(size(), 1);
  for (int k = 0; k < size(); ++k) {
    const Gaussian2D& g = gaussian(k);
    means(k, 0) = g.centre().x();
    means(k, 1) = g.centre().y();
    for (int e = 0; e < 4; ++e) covariances(k, e) = g.covariance()(e / 2, e % 2);
    amplitudes(k, 0) = g.amplitude();
  }
  saveArray(means, name + "_means.txt");
  saveArray(covariances, name + "_covariances.txt");
  saveArray(amplitudes, name + "_amplitudes.txt");
}

void RBFNetwork2D::load(const std::string& name) {
  const std::string meansFile = name + "_means.txt";
  const std::string covariancesFile = name + "_covariances.txt";
  const std::string amplitudesFile = name + "_amplitudes.txt";
  const Array<double> means = loadArray<double>(meansFile);
  const Array<double> covariances = loadArray<double>(covariancesFile);
  const int n = means.dimension(0);
  if (means.dimension(1) != 2)
    throw ArrayFileError(meansFile + ": expected 2 values per line, found " +
                         std::to_string(means.dimension(1)));
  if (covariances.dimension(1) != 4)
    throw ArrayFileError(covariancesFile + ": expected 4 values per line, found " +
                         std::to_string(covariances.dimension(1)));
  if (covariances.dimension(0) != n)
    throw ArrayFileError(meansFile + " has " + std::to_string(n) + " lines but " + covariancesFile +
                         " has " + std::to_string(covariances.dimension(0)));
  Array<double> amplitudes(n, 1);
  amplitudes.fill(1.0);
  if (std::filesystem::exists(amplitudesFile)) {
    amplitudes = loadArray<double>(amplitudesFile);
    if (amplitudes.dimension(0) != n || amplitudes.dimension(1) != 1)
      throw ArrayFileError(amplitudesFile + ": expected " + std::to_string(n) +
                           " lines of one value");
  }
  RBFNetwork2D loaded(*this);
  loaded.clear();
  for (int k = 0; k < n; ++k) {
    const Matrix2D m(covariances(k, 0), covariances(k, 1), covariances(k, 2), covariances(k, 3));
    try {
      // Every saved bump comes back, so that saved weights keep their positions.
      loaded.addBump(Gaussian2D(Vector2D(means(k, 0), means(k, 1)), m, amplitudes(k, 0)),
                     /*keepEmpty=*/true);
    } catch (const MatrixNotInvertibleException&) {
      throw ArrayFileError(covariancesFile + ": line " + std::to_string(k + 1) +
                           " is not an invertible covariance");
    }
  }
  *this = loaded;
}

}  // namespace lintra
