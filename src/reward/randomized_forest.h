#pragma once

#include <iosfwd>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "reward/classifier.h"

namespace lintra {

// Square patch of an image around a centre pixel, read as a feature vector of
// channels × side × side components in the image's own channel order (blue, green, red).
// The image must outlive the patch. Pixels outside the image repeat the nearest border pixel.
// A side of 0, or one whose component count does not fit an int, throws std::invalid_argument.
class Patch : public IFeatureVector {
 public:
  Patch(int cx, int cy, unsigned int side, const cv::Mat& image);

  double value(int a) const override;
  int size() const override;

 private:
  int cx_;
  int cy_;
  unsigned int w_;
  unsigned int h_;
  const cv::Mat* image_;
};

// Random test of an inner node; the field order is also the file order.
struct NodeTest {
  unsigned int range = 1;  // number of feature components the indices are drawn from
  double lower = 0.0;      // threshold bounds
  double upper = 255.0;
  unsigned int i1 = 0;
  unsigned int i2 = 0;
  double threshold = 0.0;
  int pair = 0;  // 1: x[i2] > x[i1]; 0: x[i1] < threshold

  // Draws indices, a threshold uniform in [lower, upper) and the kind (only when range > 1).
  void randomize();
  bool evaluate(const IFeatureVector& x) const;
};

class LeafNode;

// Inner node of a randomized tree; owns its subtree.
class RandomizedTree {
 public:
  RandomizedTree(int depth, int num_classes, unsigned int range, double lower, double upper);
  virtual ~RandomizedTree() = default;
  RandomizedTree(const RandomizedTree&) = delete;
  RandomizedTree& operator=(const RandomizedTree&) = delete;

  // Deep copy of this node and its subtree.
  virtual std::unique_ptr<RandomizedTree> cloneTree() const;
  // Routes a sample down, growing absent children; `depth` is the remaining number of levels.
  virtual void addSample(const IFeatureVector& x, int label, int depth);
  virtual bool isLeaf() const { return false; }

  // The leaf reached by x, or null when the branch to follow is absent.
  const LeafNode* findLeaf(const IFeatureVector& x) const;

  int depth() const { return depth_; }
  const NodeTest& test() const { return test_; }
  const RandomizedTree* left() const { return left_.get(); }
  const RandomizedTree* right() const { return right_.get(); }
  // Pre-order node count of the subtree.
  int countNodes() const;

 protected:
  friend class RandomizedForest;

  int depth_;
  int num_classes_;
  unsigned int range_;
  double lower_;
  double upper_;
  NodeTest test_;
  int node_number_ = 0;
  std::unique_ptr<RandomizedTree> left_;
  std::unique_ptr<RandomizedTree> right_;
};

// Leaf: counts the training labels that reached it.
class LeafNode : public RandomizedTree {
 public:
  explicit LeafNode(int num_classes);

  std::unique_ptr<RandomizedTree> cloneTree() const override;
  void addSample(const IFeatureVector& x, int label, int depth) override;
  bool isLeaf() const override { return true; }

  const Histogram& histogram() const { return histogram_; }
  Histogram& histogram() { return histogram_; }

 private:
  Histogram histogram_;
};

// Forest of randomized trees. The classifier parameter is the prior flag: when 1, leaf
// distributions are divided by the normalised class histogram before they are averaged.
class RandomizedForest : public IClassifier {
 public:
  RandomizedForest(unsigned int num_classes,
                   int prior,
                   unsigned int depth,
                   unsigned int num_trees,
                   unsigned int patch_size,
                   double lower,
                   double upper);
  RandomizedForest(const RandomizedForest& other);
  RandomizedForest& operator=(const RandomizedForest& other);

  void train(const SampleSet& samples) override;
  // Adds one sample to every tree and counts it in the class histogram.
  void addSample(const IFeatureVector& x, int label);
  Histogram classify(const IFeatureVector& x) const override;
  // Writes the forest file to file_name + ".rf".
  void save(const std::string& file_name) const override;
  // Writes the forest file to exactly this name (save() appends ".rf").
  void saveAs(const std::string& file_name) const;
  // Replaces trees and parameters with the file's; a malformed file changes nothing.
  void load(const std::string& file_name) override;
  std::unique_ptr<IClassifier> clone() const override;
  void clear() override;
  void setPrior(int prior) { parameter_ = prior; }

  // The forest file text.
  void write(std::ostream& out) const;

  unsigned int depth() const { return depth_; }
  unsigned int numTrees() const { return num_trees_; }
  unsigned int patchSize() const { return patch_size_; }
  double lower() const { return lower_; }
  double upper() const { return upper_; }
  const RandomizedTree& tree(unsigned int t) const { return *trees_[t]; }

 private:
  std::unique_ptr<RandomizedTree> freshRoot() const;

  unsigned int depth_;
  unsigned int num_trees_;
  unsigned int patch_size_;
  double lower_;
  double upper_;
  std::vector<std::unique_ptr<RandomizedTree>> trees_;
};

std::ostream& operator<<(std::ostream& out, const RandomizedForest& forest);

}  // namespace lintra
