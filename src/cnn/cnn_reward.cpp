#include "cnn/cnn_reward.h"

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
  const int w = width();
  const int h = height();
  const std::vector<CnnClass>& outputs = model_->info().classes;
  for (size_t c = 0; c < outputs.size(); ++c) {
    Array<double>& map = scoreMap(outputs[c].name);
    const cv::Mat& p = probabilities[c];
    // Score maps lie column by column (x is their outer index).
    for (int x = 0; x < w; ++x) {
      double* column = map.data() + static_cast<size_t>(x) * static_cast<size_t>(h);
      for (int y = 0; y < h; ++y) column[y] = p.at<float>(y, x);
    }
  }
  buildIntegrals();
}

void registerCnnRewardKind() {
  registerRewardMaker("cnn", [](const RewardSettings& s, const ClassMap& classes) {
    return std::make_unique<CnnReward>(s.image_file, classes, s.model_file);
  });
}

}  // namespace lintra
