#pragma once

#include <memory>
#include <string>

#include "cnn/cnn_model.h"
#include "reward/reward.h"

namespace lintra {

// Scores each pixel with the class probabilities of a trained network (its softmax, which
// carries the class frequencies of its training labels): in [0, 1] and summing to 1 at every
// pixel like the GMM's posteriors, so box sums compare across classes as theirs do. The network
// runs once per image; queries then read the integral images as every kind does.
class CnnReward : public IReward {
 public:
  // RewardError when the model file cannot be read or its classes are not the grammar's (the
  // message gives both lists).
  CnnReward(const std::string& image_file, const ClassMap& classes, const std::string& model_file);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "cnn"; }
  using IReward::setImage;
  void setImage(const std::string& file_name) override;

  const CnnModelInfo& modelInfo() const { return model_->info(); }

 private:
  CnnReward(const CnnReward&) = default;
  void computeScores();

  std::shared_ptr<const CnnModel> model_;  // shared by clones: the weights are read-only
};

// Makes makeReward build "cnn" rewards. Call once before the first (the programs and the tests
// that use the kind do, at start-up).
void registerCnnRewardKind();

}  // namespace lintra
