#include "reward/reward_factory.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>

#include "numeric/array.h"
#include "numeric/file_problem.h"
#include "numeric/image_file.h"
#include "numeric/names.h"
#include "reward/custom_reward.h"
#include "reward/depth_reward.h"
#include "reward/gmm_reward.h"
#include "reward/hue_reward.h"
#include "reward/reward_error.h"
#include "reward/rf_reward.h"

namespace lintra {

namespace {

constexpr int kComponents = 3;

std::mutex& makersMutex() {
  static std::mutex m;
  return m;
}

std::map<std::string, RewardMaker>& makers() {
  static std::map<std::string, RewardMaker> m;
  return m;
}

RewardMaker registeredMaker(const std::string& kind) {
  const std::lock_guard<std::mutex> lock(makersMutex());
  const auto it = makers().find(kind);
  return it == makers().end() ? RewardMaker{} : it->second;
}

// A missing file keeps the message users know ("GMM file F does not exist"); a folder, FIFO or
// device says what it is rather than passing for missing.
void requireFile(const std::string& label, const std::string& file) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) throw RewardError(label + " " + file + " does not exist");
  if (const std::string problem = readableFileProblem(file, "a model file"); !problem.empty()) {
    throw RewardError(label + " " + problem);
  }
}

}  // namespace

const std::vector<std::string>& rewardKindNames() {
  static const std::vector<std::string> kKinds = {
      "gmm", "rf", "simple", "depth", "hue", "custom", "cnn"};
  return kKinds;
}

const std::vector<std::string>& windowRewardKindNames() {
  static const std::vector<std::string> kKinds = {"gmm", "rf", "hue", "custom", "cnn"};
  return kKinds;
}

bool rewardKindReadsModel(const std::string& kind) {
  return kind == "gmm" || kind == "rf" || kind == "custom" || kind == "depth" || kind == "cnn";
}

bool rewardKindHasPriors(const std::string& kind) { return kind == "gmm" || kind == "rf"; }

Resample rewardKindResample(const std::string& kind) {
  return kind == "simple" ? Resample::kLabels : Resample::kPicture;
}

std::string rewardKindHeightProblem(const std::string& kind) {
  if (kind != "custom" && kind != "depth") return {};
  return "the " + kind +
         " reward reads values per pixel of the image from its model file, which do not fit the "
         "image resized to a height";
}

std::string rewardKindList() { return joinNames(rewardKindNames()); }

const char* const kCnnNotBuiltMessage =
    "the network (the cnn reward, train-cnn) is not in this build: install libtorch-dev "
    "(scripts/install-deps) and configure with -DLINTRA_CNN=ON";

void registerRewardMaker(const std::string& kind, RewardMaker maker) {
  const std::lock_guard<std::mutex> lock(makersMutex());
  makers()[kind] = std::move(maker);
}

std::unique_ptr<IReward> makeReward(const std::string& kind,
                                    const RewardSettings& s,
                                    const ClassMap& classes) {
  const auto& kinds = rewardKindNames();
  if (s.priors == ClassPriors::kLearnt && !rewardKindHasPriors(kind) &&
      std::find(kinds.begin(), kinds.end(), kind) != kinds.end()) {
    throw RewardError("the " + kind + " reward has no class priors to learn (only gmm and rf)");
  }
  if (kind == "cnn") {
    requireFile("CNN model file", s.model_file);
    const RewardMaker maker = registeredMaker(kind);
    if (!maker) throw RewardError(kCnnNotBuiltMessage);
    return maker(s, classes);
  }
  if (kind == "simple") return std::make_unique<SimpleReward>(s.image_file, classes);
  if (kind == "depth") return std::make_unique<DepthReward>(s.model_file, classes, s.prefix);
  if (kind == "hue") return std::make_unique<HueReward>(s.image_file, classes, s.prefix);
  if (kind == "rf") {
    requireFile("Randomized Forest file", s.model_file);
    return std::make_unique<RFReward>(s.image_file, classes, s.model_file, s.priors);
  }
  if (kind == "custom") {
    for (const auto& [color, class_name] : classes) {
      const std::string file = CustomReward::scoreFileName(s.model_file, class_name);
      requireFile("Custom reward file", file);
    }
    return std::make_unique<CustomReward>(s.image_file, classes, s.model_file, s.prefix);
  }
  if (kind == "gmm") {
    requireFile("GMM file", s.model_file);
    if (isTextFileName(s.model_file)) {
      return std::make_unique<GMMReward>(
          s.image_file, classes, s.model_file, kComponents, s.prefix, s.priors);
    }
    if (hasImageExtension(s.model_file)) {
      Array<unsigned char> example;
      try {
        example = loadArray<unsigned char>(s.model_file);
      } catch (const ArrayFileError& e) {
        throw RewardError(e.what());
      }
      return std::make_unique<GMMReward>(
          s.image_file, classes, example, kComponents, s.prefix, s.priors);
    }
    throw RewardError("Unknown extension for GMM file " + s.model_file);
  }
  throw RewardError("Unknown reward kind " + kind + " (one of " + rewardKindList() + ")");
}

}  // namespace lintra
