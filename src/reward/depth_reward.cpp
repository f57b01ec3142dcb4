#include "reward/depth_reward.h"

#include <algorithm>
#include <cmath>

#include "reward/reward_error.h"

namespace lintra {

DepthReward::DepthReward(const std::string& model_file,
                         const ClassMap& classes,
                         const std::string& prefix)
    : IReward(model_file, classes, prefix) {
  try {
    depth_ = loadArray<double>(model_file);
    // An image depth map is read as three channels: its first (red) channel is the depth.
    if (depth_.numDimensions() == 3) depth_ = depth_.channel(0);
  } catch (const ArrayFileError& e) {
    throw RewardError(e.what());
  }
  if (depth_.numDimensions() != 2 || depth_.empty()) {
    throw RewardError(model_file + ": a depth map must be a non-empty 2-D matrix");
  }
  analyse();
}

std::unique_ptr<IReward> DepthReward::clone() const {
  return std::unique_ptr<IReward>(new DepthReward(*this));
}

void DepthReward::analyse() {
  const int w = depth_.dimension(0);
  const int h = depth_.dimension(1);
  valid_count_ = Array<double>(w, h);
  mean_depth_ = Array<double>(w, h);
  for (int y = 0; y < h; ++y) {
    double s = 0.0;
    double n = 0.0;
    for (int x = 0; x < w; ++x) {
      const double v = depth_(x, y);
      if (v != 0.0) {
        s += v;
        n += 1.0;
      }
      const double above = y > 0 ? valid_count_(x, y - 1) : 0.0;
      const double count = n + above;
      valid_count_(x, y) = count;
      if (y > 0 && count > 0) {
        mean_depth_(x, y) = (s + above * mean_depth_(x, y - 1)) / count;
      } else {
        mean_depth_(x, y) = n > 0 ? s / n : 0.0;
      }
    }
  }
  min_depth_ = depth_.min();
  max_depth_ = depth_.max() + 1e-12;
  const double width = (max_depth_ - min_depth_) / kBins;
  Array<double> centres(kBins);
  for (int k = 0; k < kBins; ++k) centres[k] = (k + 0.5) * width + min_depth_;
  Array<double> histogram(kBins);
  for (int i = 0; i < depth_.size(); ++i) {
    // Large constant depths lose the 1e-12 to rounding (zero bin width): bin 0 then.
    int bin = width > 0 ? static_cast<int>((depth_[i] - min_depth_) / width) : 0;
    histogram[std::clamp(bin, 0, kBins - 1)] += 1.0;
  }
  Array<double> curvature(kBins);
  for (int k = 1; k < kBins - 1; ++k) {
    curvature[k] = histogram[k - 1] + histogram[k + 1] - 2.0 * histogram[k];
  }
  if (!prefix().empty()) {
    try {
      saveArray(histogram, prefix() + "_hd.txt");
      saveArray(curvature, prefix() + "_d2hd.txt");
      saveArray(centres, prefix() + "_ds.txt");
    } catch (const ArrayFileError& e) {
      throw RewardError(e.what());
    }
  }
  Array<double> c = curvature;
  const int k1 = c.argmax();
  c[k1] = 0.0;
  const int k2 = c.argmax();
  const int k3 = histogram.argmax();
  low_level_ = centres[k1];
  mode_level_ = centres[k3];
  high_level_ = centres[k2];
  if (high_level_ < low_level_) std::swap(low_level_, high_level_);
}

}  // namespace lintra
