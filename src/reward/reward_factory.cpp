#include "reward/reward_factory.h"

#include <filesystem>

#include "reward/custom_reward.h"
#include "reward/depth_reward.h"
#include "reward/gmm_reward.h"
#include "reward/hue_reward.h"
#include "reward/reward_error.h"
#include "reward/rf_reward.h"

namespace lintra {

namespace {

constexpr int kComponents = 3;

bool exists(const std::string& file) {
  std::error_code ec;
  return std::filesystem::is_regular_file(file, ec);
}

std::string lastThree(const std::string& name) {
  return name.size() >= 3 ? name.substr(name.size() - 3) : name;
}

}  // namespace

const std::vector<std::string>& rewardKinds() {
  static const std::vector<std::string> kKinds = {"gmm", "rf", "simple", "depth", "hue", "custom"};
  return kKinds;
}

std::unique_ptr<IReward> makeReward(const std::string& kind,
                                    const RewardSettings& s,
                                    const ClassMap& classes) {
  if (kind == "simple") return std::make_unique<SimpleReward>(s.image_file, classes);
  if (kind == "depth") return std::make_unique<DepthReward>(s.model_file, classes);
  if (kind == "hue") return std::make_unique<HueReward>(s.image_file, classes, s.prefix);
  if (kind == "rf") {
    if (!exists(s.model_file)) {
      throw RewardError("Randomized Forest file " + s.model_file + " does not exist");
    }
    return std::make_unique<RFReward>(s.image_file, classes, s.model_file);
  }
  if (kind == "custom") {
    for (const auto& [color, class_name] : classes) {
      const std::string file = CustomReward::scoreFileName(s.model_file, class_name);
      if (!exists(file)) throw RewardError("Custom reward file " + file + " does not exist");
    }
    return std::make_unique<CustomReward>(s.image_file, classes, s.model_file, s.prefix);
  }
  if (kind == "gmm") {
    if (!exists(s.model_file)) throw RewardError("GMM file " + s.model_file + " does not exist");
    const std::string ext = lastThree(s.model_file);
    if (ext == "txt") {
      return std::make_unique<GMMReward>(
          s.image_file, classes, s.model_file, kComponents, s.prefix);
    }
    if (ext == "png" || ext == "jpg") {
      return std::make_unique<GMMReward>(
          s.image_file, classes, loadArray<unsigned char>(s.model_file), kComponents, s.prefix);
    }
    throw RewardError("Unknown extension for GMM file " + s.model_file);
  }
  std::string known;
  for (const std::string& k : rewardKinds()) known += (known.empty() ? "" : ", ") + k;
  throw RewardError("Unknown reward kind " + kind + " (one of " + known + ")");
}

}  // namespace lintra
