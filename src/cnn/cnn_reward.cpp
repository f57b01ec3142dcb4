#include "cnn/cnn_reward.h"

#include <opencv2/core.hpp>

#include "reward/reward_error.h"
#include "reward/reward_factory.h"

namespace lintra {

CnnReward::CnnReward(const std::string& image_file,
                     const ClassMap& classes,
                     const std::string& model_file)
    : IReward(image_file, classes, "") {
  try {
    model_ = std::make_shared<const CnnModel>(CnnModel::load(model_file));
  } catch (const CnnModelError& e) {
    throw RewardError(e.what());
  }
  if (const std::string why = model_->info().mismatch(classes); !why.empty()) {
    throw RewardError("the network model " + model_file + " does not fit the grammar: " + why);
  }
  computeScores();
}

std::unique_ptr<IReward> CnnReward::clone() const {
  return std::unique_ptr<IReward>(new CnnReward(*this));
}

void CnnReward::setImage(const std::string& file_name) {
  IReward::setImage(file_name);
  computeScores();
}

void CnnReward::computeScores() {
  resetScores();
  if (image_.empty()) return;
  std::vector<cv::Mat> probabilities;
  try {
    probabilities = model_->probabilities(image_);
  } catch (const CnnModelError& e) {
    throw RewardError(e.what());
  }
  const std::vector<CnnClass>& outputs = model_->info().classes;
  for (size_t c = 0; c < outputs.size(); ++c) {
    Array<double>& map = scoreMap(outputs[c].name);
    // Score maps lie column by column (x is their outer index): the transposed picture row by row.
    cv::Mat column_major;
    cv::transpose(probabilities[c], column_major);
    cv::Mat in_place(column_major.size(), CV_64F, map.data());
    column_major.convertTo(in_place, CV_64F);
  }
  buildIntegrals();
}

void registerCnnRewardKind() {
  registerRewardMaker("cnn", [](const RewardSettings& s, const ClassMap& classes) {
    return std::make_unique<CnnReward>(s.image_file, classes, s.model_file);
  });
}

}  // namespace lintra
