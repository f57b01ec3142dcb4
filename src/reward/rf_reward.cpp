#include "reward/rf_reward.h"

#include <cmath>

#include "numeric/log.h"
#include "reward/reward_error.h"

namespace lintra {

RFReward::RFReward(const std::string& image_file,
                   const ClassMap& classes,
                   const std::string& forest_file,
                   ClassPriors priors)
    : IReward(image_file, classes, ""), forest_(2, 0, 10, 10, 15, 0, 255) {
  Log(LogLevel::kInfo).partial() << "Load forest...";
  forest_.load(forest_file);
  if (forest_.numClasses() != labels_.size()) {
    throw RewardError(forest_file + ": the forest has " + std::to_string(forest_.numClasses()) +
                      " classes, the grammar " + std::to_string(labels_.size()));
  }
  const bool equal = priors == ClassPriors::kEqual;
  forest_.setPrior(equal ? 1 : 0);
  Histogram frequencies = forest_.classHistogram();
  frequencies.normalize();
  for (const auto& [name, label] : labels_) {
    class_priors_[name] = equal ? 1.0 / static_cast<double>(labels_.size()) : frequencies[label];
  }
  logInfo("OK");
  RFReward::setImage(image_file);
}

std::unique_ptr<IReward> RFReward::clone() const {
  return std::unique_ptr<IReward>(new RFReward(*this));
}

int RFReward::patchSide() const {
  const auto channels = static_cast<unsigned int>(std::max(1, image_.channels()));
  return static_cast<int>(std::sqrt(static_cast<double>(forest_.patchSize() / channels)) + 0.5);
}

void RFReward::setImage(const std::string& file_name) {
  IReward::setImage(file_name);
  releaseIntegrals();
  computeScores();
  buildIntegrals();
}

void RFReward::computeScores() {
  const auto side = static_cast<unsigned int>(patchSide());
  std::vector<std::pair<Array<double>*, int>> maps;
  for (const auto& [class_name, label] : labels_) maps.emplace_back(&scoreMap(class_name), label);
  const int w = width();
  // Border pixels too, their patches completed by the nearest image pixels: left unscored, the
  // frame would score 0 for every class and read as the first class in the classification.
  forEachRow([&](int y) {
    for (int x = 0; x < w; ++x) {
      const Histogram hist = forest_.classify(Patch(x, y, side, image_));
      for (const auto& [map, label] : maps) (*map)(x, y) = hist[label];
    }
  });
}

}  // namespace lintra
