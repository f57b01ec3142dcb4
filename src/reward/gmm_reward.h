#pragma once

#include "reward/class_priors.h"
#include "reward/gmm_classifier.h"
#include "reward/reward.h"

namespace lintra {

// Scores each pixel with the posterior of each class given its colour, under one Gaussian
// mixture per class, read from a model file or learnt from an example label image: prior ×
// likelihood, normalised, with equal priors or the class frequencies the model file stores.
class GMMReward : public IReward {
 public:
  // From a model file with class names (RewardError when it is unreadable, malformed or names
  // a class the grammar lacks, or for learnt priors when it stores no class frequencies).
  GMMReward(const std::string& image_file,
            const ClassMap& classes,
            const std::string& model_file,
            int num_components,
            const std::string& prefix,
            ClassPriors priors = ClassPriors::kEqual);
  // Learnt from an example: a (W, H, 3) RGB picture of the image's size in which some pixels
  // are painted in class colours; the colours of the same image pixels are the samples. Equal
  // priors only: how much of each class a user paints says nothing of how frequent it is
  // (learnt throws RewardError).
  GMMReward(const std::string& image_file,
            const ClassMap& classes,
            const Array<unsigned char>& example,
            int num_components,
            const std::string& prefix,
            ClassPriors priors = ClassPriors::kEqual);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "gmm"; }
  // Also empties the classifier: a released reward cannot recompute its scores.
  void releaseIntegrals() override;

  // Likelihood of each pixel's colour under the mixture of the label at that pixel.
  Array<double> likelihood(const Array<int>& labelling) const;
  // (W, H, n): likelihood of each pixel's colour under each mixture.
  Array<double> likelihoods() const;
  const GMMClassifier& classifier() const { return classifier_; }
  int numComponents() const { return components_; }
  // Distinct colours classified by the last score computation.
  int numClassified() const { return num_classified_; }

 private:
  GMMReward(const GMMReward&) = default;
  // Sets class_priors_ and priors_ from the classifier (learnt) or to 1/n each (equal).
  void choosePriors(ClassPriors priors, const std::string& model_file);
  void computeScores();
  cv::Vec3d feature(int x, int y) const;

  int components_;
  GMMClassifier classifier_;
  std::vector<double> priors_;  // by label; empty for equal priors
  int num_classified_ = 0;
};

}  // namespace lintra
