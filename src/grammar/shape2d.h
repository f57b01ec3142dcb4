#pragma once

#include <memory>
#include <opencv2/core/mat.hpp>
#include <stdexcept>
#include <string>

#include "grammar/atomic_shape2d.h"
#include "grammar/tree_node.h"
#include "numeric/image_file.h"  // ImageReadError, thrown by the file constructor
#include "numeric/image_scale.h"

namespace lintra {

using ShapeNode = TreeNode<AtomicShape2D>;
using ShapeTree = Tree<AtomicShape2D>;

// A range of leaves for range-for; see LeafIterator for expanding leaves while walking.
template <typename Node>
struct LeafRange {
  LeafIterator<Node> first;
  LeafIterator<Node> last;
  LeafIterator<Node> begin() const { return first; }
  LeafIterator<Node> end() const { return last; }
};

// One derivation of an image: a tree whose root is the whole-image shape, the image (8 bits,
// 3 channels, blue-green-red) and the image path.
class Shape2D {
 public:
  using iterator = PostOrderIterator<ShapeNode>;
  using const_iterator = PostOrderIterator<const ShapeNode>;
  using leaf_iterator = LeafIterator<ShapeNode>;
  using const_leaf_iterator = LeafIterator<const ShapeNode>;

  // Symbol of the whole-image shape.
  static BasicShape2D imageSymbol() { return BasicShape2D(-1, false, "image"); }

  // No tree, no image: iterates over nothing.
  Shape2D() = default;
  // The whole-image derivation of an image file, loaded in colour; `name` is the path. Throws
  // ImageReadError when the file is missing or not an image.
  explicit Shape2D(const std::string& image_path);
  // The whole-image derivation of an image already in memory (8 bits, 1, 3 or 4 channels; kept
  // as 3 channels). Throws std::invalid_argument for an empty image or another depth.
  Shape2D(const cv::Mat& image, std::string name);
  // A derivation on a blank white canvas whose size is the root scope's size cut to integers.
  explicit Shape2D(const AtomicShape2D& root);

  // Deep copies: new node ids, own pixels.
  Shape2D(const Shape2D& other);
  Shape2D& operator=(const Shape2D& other);
  Shape2D(Shape2D&&) noexcept = default;
  Shape2D& operator=(Shape2D&&) noexcept = default;

  // Drops every node but a copy of the root; image and name stay.
  void resetToRoot();

  bool hasTree() const { return tree_ != nullptr; }
  // Precondition: hasTree().
  ShapeNode& root() { return tree_->root(); }
  const ShapeNode& root() const { return tree_->root(); }

  const cv::Mat& image() const { return image_; }
  const std::string& name() const { return name_; }
  void setName(std::string name) { name_ = std::move(name); }

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  leaf_iterator leafBegin();
  leaf_iterator leafEnd();
  const_leaf_iterator leafBegin() const;
  const_leaf_iterator leafEnd() const;
  LeafRange<ShapeNode> leaves() { return {leafBegin(), leafEnd()}; }
  LeafRange<const ShapeNode> leaves() const { return {leafBegin(), leafEnd()}; }

  int leafCount() const;

  // Writes the name, the leaf count, an empty line, then one line per leaf:
  // "axis name id x y width height". Throws FileWriteError when the file cannot be written.
  void writeLeaves(const std::string& path) const;

  // Structural likeness of two derivations in [0, 1]: 1 for equal symbol ids all the way down.
  // Throws InvalidTreeNode when either derivation has no tree.
  double topologySimilarity(const Shape2D& other) const;

 private:
  void setWholeImageRoot();

  std::unique_ptr<ShapeTree> tree_;
  cv::Mat image_;
  std::string name_;
};

// The whole-image derivation of an image file resized to `height` rows (ImageScale; 0: as it
// is), named `path`; `original`, when given, receives the image as read. Throws ImageReadError as
// the file constructor does, and ImageSizeError when the resized image would hold more pixels
// than imagePixelLimit().
Shape2D resizedImageShape(const std::string& path,
                          int height,
                          Resample kind,
                          cv::Mat* original = nullptr);

}  // namespace lintra
