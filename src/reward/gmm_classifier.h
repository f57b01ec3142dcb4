#pragma once

#include <iosfwd>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "reward/classifier.h"

namespace lintra {

// One 3-D Gaussian of a class mixture.
struct GaussianComponent {
  double weight = 0.0;
  cv::Vec3d mean;
  cv::Matx33d covariance;
  cv::Matx33d inverse;  // kept in step with covariance
  double mass = 0.0;    // soft count of the samples it explains
};

// Mixture of K Gaussians over (red, green, blue) for one class; no components until fitted.
class GaussianMixture {
 public:
  // Fits K components by K-means, then expectation–maximisation. With fewer distinct samples
  // than K, as many components as distinct samples are used (K-means could not start otherwise).
  void fit(const std::vector<cv::Vec3d>& samples, int num_components);
  // The start of the fit: K-means restarted from k-means++ centres on a sample of at most a
  // few thousand samples, the least distorted few restarts iterated over all samples and the
  // best of them kept, then each cluster's weight, mean and covariance. Needs k distinct
  // samples (ClusteringError).
  static std::vector<GaussianComponent> kMeansStart(const std::vector<cv::Vec3d>& samples, int k);

  // Σ_j w_j N(x; μ_j, Σ_j); 0 without components.
  double likelihood(const cv::Vec3d& x) const;
  // Σ_i log(likelihood) with inverses recomputed from the covariances (the convergence test).
  static double logLikelihood(const std::vector<cv::Vec3d>& samples,
                              const std::vector<GaussianComponent>& components);
  // Density with the stored inverse; 0 for a (near-)singular covariance.
  static double density(const cv::Vec3d& x, const GaussianComponent& c);

  const std::vector<GaussianComponent>& components() const { return components_; }
  std::vector<GaussianComponent>& components() { return components_; }
  bool isFitted() const { return !components_.empty(); }
  int numSamples() const { return num_samples_; }
  int numIterations() const { return num_iterations_; }

 private:
  std::vector<GaussianComponent> components_;
  int num_samples_ = 0;
  int num_iterations_ = 0;
};

class GMMClassifier;

// The components of a classifier's mixtures with what every density needs - determinant test,
// normaliser, inverse - fixed once: classify() for the many colours of an image at a fraction of
// the cost, with the same values. A snapshot: later changes to the classifier are not seen.
class PreparedGMM {
 public:
  // With `class_weights` (one per class), the likelihood of class c is multiplied by weight c
  // before normalising: weights n · prior give the posteriors under those priors, and no weights
  // (or all 1) the equal-prior values exactly.
  explicit PreparedGMM(const GMMClassifier& classifier, std::vector<double> class_weights = {});

  int numClasses() const { return static_cast<int>(classes_.size()); }
  // The values of GMMClassifier::classify(x) into out[0, numClasses()).
  void classify(const cv::Vec3d& x, double* out) const;

 private:
  struct Component {
    double weight;
    cv::Vec3d mean;
    cv::Matx33d inverse;
    double denominator;  // sqrt(det) sqrt(2 pi) 2 pi
    bool usable;         // the covariance is not (near-)singular
  };
  std::vector<std::vector<Component>> classes_;
  std::vector<double> weights_;  // empty: every class 1
};

// One Gaussian mixture per class. classify() gives the normalised likelihoods (the class
// posteriors under equal priors).
class GMMClassifier : public IClassifier {
 public:
  GMMClassifier(unsigned int num_classes, unsigned int num_components);

  // Labels with more samples than components are fitted (their histogram bin becomes the
  // sample count); the others keep an unfitted mixture, whose likelihood is 0.
  void train(const SampleSet& samples) override;
  void train(const std::map<int, std::vector<cv::Vec3d>>& samples);
  Histogram classify(const IFeatureVector& x) const override;
  Histogram classify(const cv::Vec3d& x) const;
  double likelihood(const cv::Vec3d& x, int label) const;

  void save(const std::string& file_name) const override;
  void load(const std::string& file_name) override;
  // Model file with a class name before each mixture (names: label -> class name).
  void saveWithNames(const std::string& file_name, const std::map<int, std::string>& names) const;
  // Places each mixture at the label its name has; a name that is not in `labels`, a repeated
  // name or any malformed value rejects the file (RewardError) and leaves the classifier as it
  // was. Classes the file does not name keep no mixture.
  void loadWithNames(const std::string& file_name, const std::map<std::string, int>& labels);

  std::unique_ptr<IClassifier> clone() const override;
  void clear() override;

  unsigned int numComponents() const { return num_components_; }
  const std::vector<GaussianMixture>& models() const { return models_; }

  // Training-label pixels of each class (by label) before any thinning: the class frequencies
  // learnt priors come from. Empty for a model learnt from painted strokes or read from a file
  // without them. The model file keeps them in a trailing "frequencies" section that readers of
  // the mixtures alone never reach.
  const std::vector<double>& classFrequencies() const { return class_frequencies_; }
  // Throws RewardError unless there is one non-negative count per class.
  void setClassFrequencies(std::vector<double> counts);

 private:
  void write(std::ostream& out, const std::map<int, std::string>* names) const;
  void read(const std::string& file_name, const std::map<std::string, int>* labels);

  unsigned int num_components_;
  std::vector<GaussianMixture> models_;
  std::vector<double> class_frequencies_;
};

}  // namespace lintra
