#pragma once

#include "reward/randomized_forest.h"
#include "reward/reward.h"

namespace lintra {

// Scores each pixel with the class distribution a randomized forest gives the square patch
// around it; near the border the patch repeats the nearest image pixels.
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
  // Patch side the scores use for this image.
  int patchSide() const;

 private:
  RFReward(const RFReward&) = default;
  void computeScores();

  RandomizedForest forest_;
};

}  // namespace lintra
