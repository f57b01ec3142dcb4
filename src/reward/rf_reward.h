#pragma once

#include "reward/randomized_forest.h"
#include "reward/reward.h"

namespace lintra {

// Scores each pixel with the class distribution a randomized forest gives the square patch
// around it; pixels nearer the border than the patch margin score 0.
class RFReward : public IReward {
 public:
  // RewardError when the forest file is unreadable, malformed or made for another number of
  // classes than the grammar has.
  RFReward(const std::string& image_file, const ClassMap& classes, const std::string& forest_file);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "rf"; }
  using IReward::setImage;
  void setImage(const std::string& file_name) override;

  const RandomizedForest& forest() const { return forest_; }
  // Margin and patch side the scores use for this image.
  int margin() const;
  int patchSide() const;

 private:
  RFReward(const RFReward&) = default;
  void computeScores();

  RandomizedForest forest_;
};

}  // namespace lintra
