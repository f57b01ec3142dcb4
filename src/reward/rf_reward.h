#pragma once

#include "reward/class_priors.h"
#include "reward/randomized_forest.h"
#include "reward/reward.h"

namespace lintra {

// Scores each pixel with the class distribution a randomized forest gives the square patch
// around it; near the border the patch repeats the nearest image pixels.
//
// A leaf counts the training samples that reached it, and training samples every labelled
// pixel alike, so a leaf's distribution is a posterior under the training frequencies (the
// forest file's class histogram). Equal priors divide each leaf by those frequencies before
// averaging the trees; learnt priors reweight by prior / training frequency = 1, that is, use
// the leaves as they are.
class RFReward : public IReward {
 public:
  // RewardError when the forest file is unreadable, malformed or made for another number of
  // classes than the grammar has.
  RFReward(const std::string& image_file,
           const ClassMap& classes,
           const std::string& forest_file,
           ClassPriors priors = ClassPriors::kEqual);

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
