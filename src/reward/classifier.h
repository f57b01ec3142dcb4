#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "numeric/array.h"
#include "numeric/histogram.h"

namespace lintra {

// Training samples grouped by class label (0 … n-1, in class-map order).
using SampleSet = std::map<int, std::vector<std::unique_ptr<IFeatureVector>>>;

// Per-pixel classifier shared by the colour-mixture and forest rewards.
class IClassifier {
 public:
  // The generator is not reseeded here: the program seeds it once, so runs given a seed repeat.
  IClassifier(unsigned int num_classes, int parameter);
  virtual ~IClassifier() = default;

  virtual void train(const SampleSet& samples) = 0;
  // Class distribution of one feature vector: numClasses() bins.
  virtual Histogram classify(const IFeatureVector& x) const = 0;
  // Both throw RewardError naming the file and the fault.
  virtual void load(const std::string& file_name) = 0;
  virtual void save(const std::string& file_name) const = 0;
  virtual std::unique_ptr<IClassifier> clone() const = 0;
  virtual void clear() = 0;

  unsigned int numClasses() const { return num_classes_; }
  const Histogram& classHistogram() const { return class_histogram_; }
  int parameter() const { return parameter_; }

 protected:
  unsigned int num_classes_;
  Histogram class_histogram_;
  int parameter_;
};

}  // namespace lintra
