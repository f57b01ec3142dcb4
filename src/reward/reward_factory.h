#pragma once

#include <memory>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "numeric/image_scale.h"
#include "reward/class_priors.h"
#include "reward/reward.h"

namespace lintra {

// The three settings a reward is built from.
struct RewardSettings {
  std::string image_file;  // the image being segmented
  std::string model_file;  // GMM model or example label image, forest file, depth map, or the
                           // prefix of the custom score files
  std::string prefix;      // output prefix for the files a kind writes
  ClassPriors priors = ClassPriors::kEqual;  // class priors of the gmm and rf posteriors
};

// Kind names in the order the settings list them: "gmm", "rf", "simple", "depth", "hue",
// "custom".
const std::vector<std::string>& rewardKindNames();
// The kinds the window offers, in its order: "gmm", "rf", "hue", "custom" (simple scores label
// images and depth reads a depth map, which only the command line takes).
const std::vector<std::string>& windowRewardKindNames();
// True for the kinds that read a model file: "gmm", "rf", "custom" (its score files' prefix),
// "depth".
bool rewardKindReadsModel(const std::string& kind);
// True for the kinds whose scores are class posteriors with priors to choose: "gmm", "rf".
bool rewardKindHasPriors(const std::string& kind);
// How the image is resized for a kind: "simple" scores the image itself as a label image in
// class colours, which must keep them (nearest neighbour); the others score a photograph.
Resample rewardKindResample(const std::string& kind);
// Why a kind cannot score the image resized to a height: "custom" score files and "depth" maps
// hold values per pixel of the image as it is. Empty for the other kinds.
std::string rewardKindHeightProblem(const std::string& kind);
// "gmm, rf, simple, depth, hue, custom": the kinds for a message.
std::string rewardKindList();

// Builds the reward named `kind`. Missing files are checked first with the user messages
// ("GMM file %1 does not exist", ...); those, an unknown kind (named with the known ones) and
// every construction failure throw RewardError and build nothing, except an image file that
// cannot be read: ImageReadError. Learnt priors for a kind without priors, or for a GMM learnt
// from an example label image, are refused (RewardError).
std::unique_ptr<IReward> makeReward(const std::string& kind,
                                    const RewardSettings& settings,
                                    const ClassMap& classes);

}  // namespace lintra
