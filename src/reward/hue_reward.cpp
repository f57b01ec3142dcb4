#include "reward/hue_reward.h"

#include <algorithm>
#include <cmath>

#include "numeric/image_convert.h"
#include "numeric/random.h"
#include "reward/reward_error.h"

namespace lintra {

namespace {

constexpr double kDegree = 3.14159265358979323846 / 180.0;

}  // namespace

HueReward::HueReward(const std::string& image_file,
                     const ClassMap& classes,
                     const std::string& prefix)
    : IReward(image_file, classes, prefix) {
  for (const char* needed : {"wall", "window"}) {
    if (!labels_.count(needed)) {
      throw RewardError(std::string("the hue reward needs a class named \"") + needed +
                        "\", which the grammar does not have");
    }
  }
  computeScores();
}

std::unique_ptr<IReward> HueReward::clone() const {
  return std::unique_ptr<IReward>(new HueReward(*this));
}

double HueReward::circularDistance(double a, double b) {
  const double d = std::max(a, b) - std::min(a, b);
  return d > 360.0 - d ? 360.0 - d : d;
}

double HueReward::circularMean(const Array<double>& h) {
  double vx = 0.0;
  double vy = 0.0;
  double total = 0.0;
  for (int i = 0; i < 360; ++i) {
    vx += h[i] * std::cos(i * kDegree);
    vy += h[i] * std::sin(i * kDegree);
    total += h[i];
  }
  if (total > 0) {
    vx /= total;
    vy /= total;
  }
  if (std::fabs(vx) < 1e-15) return vy > 0 ? 90.0 : 270.0;
  double a = std::atan(vy / vx) / kDegree;
  if (vx < 0) a += 180.0;
  if (a < 0) a += 360.0;
  return a;
}

double HueReward::circularSpread(const Array<double>& h, double mean) {
  double s = 0.0;
  double total = 0.0;
  for (int i = 0; i < 360; ++i) {
    const double d = circularDistance(mean, i);
    s += d * d * h[i];
    total += h[i];
  }
  return total > 0 ? std::sqrt(s / total) : 0.0;
}

Array<double> HueReward::circularGaussian(double mean, double sigma) {
  sigma = std::max(sigma, kMinSpread);
  Array<double> g(360);
  for (int i = 0; i < 360; ++i) {
    const double d = circularDistance(mean, i);
    g[i] = std::exp(-d * d / (2.0 * sigma * sigma));
  }
  g /= g.sum();
  return g;
}

void HueReward::computeScores() {
  const int w = width();
  const int h = height();
  Array<int> hues(w, h);
  Array<double> histogram(360);
  const int channels = image_.channels();
  forEachRow([&](int y) {
    const unsigned char* row = image_.ptr<unsigned char>(y);
    for (int x = 0; x < w; ++x) {
      const unsigned char* p = row + x * channels;
      hues(x, y) = channels >= 3 ? hsvFromRgb(p[2], p[1], p[0]).hue : 0;
    }
  });
  for (int i = 0; i < hues.size(); ++i) histogram[hues[i]] += 1.0;
  for (int i = 0; i < 360; ++i) {
    directions_(i, 0) = std::cos(i * kDegree);
    directions_(i, 1) = std::sin(i * kDegree);
  }

  // Two-cluster split of the hue circle.
  double c1 = randomInt(360);
  double c2 = c1;
  while (c2 == c1) c2 = randomInt(360);
  Array<double> in1(360);
  Array<double> in2(360);
  for (int round = 0; round < kMaxRounds; ++round) {
    for (int i = 0; i < 360; ++i) {
      const bool first = circularDistance(i, c2) > circularDistance(i, c1);
      in1[i] = first ? 1.0 : 0.0;
      in2[i] = first ? 0.0 : 1.0;
    }
    const Array<double> h1 = histogram * in1;
    const Array<double> h2 = histogram * in2;
    // An empty cluster keeps its centre: its mean direction is undefined.
    const double n1 = h1.sum() > 0 ? circularMean(h1) : c1;
    const double n2 = h2.sum() > 0 ? circularMean(h2) : c2;
    if (std::fabs(n1 - c1) < 1 && std::fabs(n2 - c2) < 1) break;
    c1 = n1;
    c2 = n2;
  }
  const double m1 = (histogram * in1).sum();
  const double m2 = (histogram * in2).sum();
  const bool wall_is_first = m1 > m2;
  wall_hue_ = wall_is_first ? c1 : c2;
  window_hue_ = wall_is_first ? c2 : c1;
  wall_mass_ = wall_is_first ? m1 : m2;
  window_mass_ = wall_is_first ? m2 : m1;
  wall_membership_ = wall_is_first ? in1 : in2;
  window_membership_ = wall_is_first ? in2 : in1;

  const double s_wall = circularSpread(histogram * wall_membership_, wall_hue_);
  const double s_window = circularSpread(histogram * window_membership_, window_hue_);
  const double total = wall_mass_ + window_mass_;
  const double p_wall = total > 0 ? wall_mass_ / total : 0.5;
  const double p_window = total > 0 ? window_mass_ / total : 0.5;
  // Posteriors from log densities: hues far from both clusters would underflow both Gaussians
  // to 0 and score 0 for both classes instead of going to the nearer one.
  const auto log_gaussian = [](double mean, double sigma, double prior) {
    sigma = std::max(sigma, kMinSpread);
    Array<double> g(360);
    double z = 0.0;
    for (int i = 0; i < 360; ++i) {
      const double d = circularDistance(mean, i);
      g[i] = -d * d / (2.0 * sigma * sigma);
      z += std::exp(g[i]);
    }
    g += std::log(prior) - std::log(z);
    return g;
  };
  const Array<double> l_wall = log_gaussian(wall_hue_, s_wall, p_wall);
  const Array<double> l_window = log_gaussian(window_hue_, s_window, p_window);
  for (int i = 0; i < 360; ++i) {
    // p / (p + q) = 1 / (1 + q / p), stable for any magnitudes; a zero prior gives -inf logs.
    post_wall_[i] = 1.0 / (1.0 + std::exp(l_window[i] - l_wall[i]));
    post_window_[i] = 1.0 - post_wall_[i];
    if (std::isnan(post_wall_[i])) post_wall_[i] = post_window_[i] = 0.5;
  }
  Array<double>& wall = scoreMap("wall");
  Array<double>& window = scoreMap("window");
  forEachRow([&](int y) {
    for (int x = 0; x < w; ++x) {
      wall(x, y) = post_wall_[hues(x, y)];
      window(x, y) = post_window_[hues(x, y)];
    }
  });
  buildIntegrals();
}

}  // namespace lintra
