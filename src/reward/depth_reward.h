#pragma once

#include "reward/reward.h"

namespace lintra {

// Depth statistics of a depth map (text matrix or image; 0 means no depth): cumulative valid
// counts and means, a 100-bin depth histogram with its curvature (written to P_hd.txt,
// P_d2hd.txt and P_ds.txt for the output prefix P; nothing without one) and three
// characteristic depths. It fills no score maps and builds no integral images, so every reward
// query gives 0.
class DepthReward : public IReward {
 public:
  DepthReward(const std::string& model_file, const ClassMap& classes, const std::string& prefix);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "depth"; }

  const Array<double>& depthMap() const { return depth_; }
  const Array<double>& validCount() const { return valid_count_; }
  const Array<double>& meanDepth() const { return mean_depth_; }
  double minimumDepth() const { return min_depth_; }
  double maximumDepth() const { return max_depth_; }
  double lowLevel() const { return low_level_; }
  double modeLevel() const { return mode_level_; }
  double highLevel() const { return high_level_; }

  static constexpr int kBins = 100;

 private:
  DepthReward(const DepthReward&) = default;
  void analyse();

  Array<double> depth_;
  Array<double> valid_count_;
  Array<double> mean_depth_;
  double min_depth_ = 0.0;
  double max_depth_ = 0.0;
  double low_level_ = 0.0;
  double mode_level_ = 0.0;
  double high_level_ = 0.0;
};

}  // namespace lintra
