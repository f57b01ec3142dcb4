#pragma once

#include "reward/reward.h"

namespace lintra {

// Splits the image's hues into two clusters on the colour circle, the larger taken as "wall"
// and the smaller as "window", and scores each pixel with each class's posterior given its hue
// under a circular Gaussian per cluster. Other classes score 0.
class HueReward : public IReward {
 public:
  // RewardError when the grammar lacks a class "wall" or "window".
  HueReward(const std::string& image_file, const ClassMap& classes, const std::string& prefix);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "hue"; }

  static double circularDistance(double a, double b);
  // Direction of the weighted mean of the 360 unit vectors, degrees in [0, 360).
  static double circularMean(const Array<double>& weights);
  static double circularSpread(const Array<double>& weights, double mean);
  static Array<double> circularGaussian(double mean, double sigma);

  double wallHue() const { return wall_hue_; }
  double windowHue() const { return window_hue_; }
  double wallMass() const { return wall_mass_; }
  double windowMass() const { return window_mass_; }
  const Array<double>& wallMembership() const { return wall_membership_; }
  const Array<double>& windowMembership() const { return window_membership_; }
  // Posterior of "wall" and "window" for each hue.
  const Array<double>& wallPosterior() const { return post_wall_; }
  const Array<double>& windowPosterior() const { return post_window_; }

  // Floor for a cluster's spread in degrees: one hue only would give a zero-width Gaussian.
  static constexpr double kMinSpread = 1.0;
  // The two-cluster split stops after this many rounds even if a centre keeps moving.
  static constexpr int kMaxRounds = 100;

 private:
  HueReward(const HueReward&) = default;
  void computeScores();

  Array<double> directions_{360, 2};
  Array<double> wall_membership_{360};
  Array<double> window_membership_{360};
  double wall_mass_ = 0.0;
  double window_mass_ = 0.0;
  double wall_hue_ = 0.0;
  double window_hue_ = 0.0;
  Array<double> post_wall_{360};
  Array<double> post_window_{360};
};

}  // namespace lintra
