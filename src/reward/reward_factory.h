#pragma once

#include <functional>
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
  std::string model_file;  // GMM model or example label image, forest file, depth map, the
                           // prefix of the custom score files, or a network model file
  std::string prefix;      // output prefix for the files a kind writes
  ClassPriors priors = ClassPriors::kEqual;  // class priors of the gmm and rf posteriors
};

// Kind names in the order the settings list them: "gmm", "rf", "simple", "depth", "hue",
// "custom", "cnn".
const std::vector<std::string>& rewardKindNames();
// The kinds the window offers, in its order: "gmm", "rf", "hue", "custom", "cnn" (simple scores
// label images and depth reads a depth map, which only the command line takes).
const std::vector<std::string>& windowRewardKindNames();
// True for the kinds that read a model file: "gmm", "rf", "custom" (its score files' prefix),
// "depth", "cnn".
bool rewardKindReadsModel(const std::string& kind);
// True for the kinds whose scores are class posteriors with priors to choose: "gmm", "rf".
bool rewardKindHasPriors(const std::string& kind);
// How the image is resized for a kind: "simple" scores the image itself as a label image in
// class colours, which must keep them (nearest neighbour); the others score a photograph.
Resample rewardKindResample(const std::string& kind);
// Why a kind cannot score the image resized to a height: "custom" score files and "depth" maps
// hold values per pixel of the image as it is. Empty for the other kinds.
std::string rewardKindHeightProblem(const std::string& kind);
// "gmm, rf, simple, depth, hue, custom, cnn": the kinds for a message.
std::string rewardKindList();

// Builds a reward of a kind whose code lives above this library (the "cnn" network, which links
// libtorch): its library registers the maker at start-up, so that this one needs no torch.
using RewardMaker = std::function<std::unique_ptr<IReward>(const RewardSettings& settings,
                                                           const ClassMap& classes)>;
// Replaces the maker of `kind` (a name of rewardKindNames()); callable from any thread before
// the first makeReward of that kind.
void registerRewardMaker(const std::string& kind, RewardMaker maker);
// What makeReward says for "cnn" when no maker is registered (and train-cnn in such a build): how
// to build the network in.
extern const char* const kCnnNotBuiltMessage;

// Builds the reward named `kind`. Missing files are checked first with the user messages
// ("GMM file %1 does not exist", ...); those, an unknown kind (named with the known ones) and
// every construction failure throw RewardError and build nothing, except an image file that
// cannot be read: ImageReadError. Learnt priors for a kind without priors, or for a GMM learnt
// from an example label image, are refused (RewardError). A registered kind without its maker (a
// build without the network library) throws RewardError saying how to enable it.
std::unique_ptr<IReward> makeReward(const std::string& kind,
                                    const RewardSettings& settings,
                                    const ClassMap& classes);

}  // namespace lintra
