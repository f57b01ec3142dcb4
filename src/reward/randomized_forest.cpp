#include "reward/randomized_forest.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>

#include "numeric/atomic_file.h"
#include "numeric/random.h"
#include "reward/reward_error.h"
#include "reward/text_reader.h"

namespace lintra {

// ---------------------------------------------------------------------------------------------
// Patch

Patch::Patch(int cx, int cy, unsigned int side, const cv::Mat& image)
    : cx_(cx), cy_(cy), w_(side), h_(side), image_(&image) {
  // Counted in 64 bits: side * side * channels overflowed an int for sides from 2^15 on.
  const std::int64_t components =
      static_cast<std::int64_t>(side) * side * std::max(1, image.channels());
  if (side == 0 || components > std::numeric_limits<int>::max()) {
    throw std::invalid_argument("a patch of side " + std::to_string(side) + " and " +
                                std::to_string(image.channels()) +
                                " channels has no feature vector of int size");
  }
}

int Patch::size() const { return image_->channels() * static_cast<int>(h_ * w_); }

double Patch::value(int index) const {
  const auto a = static_cast<unsigned int>(index);
  const unsigned int xo = a % w_;
  const unsigned int d = a / w_;
  const unsigned int yo = d % h_;
  const unsigned int c = d / h_;
  const int channels = image_->channels();
  // Clamped: a patch side larger than the scoring margin (grey images) must not read outside.
  const int x =
      std::clamp(cx_ + static_cast<int>(xo) - static_cast<int>(w_ / 2), 0, image_->cols - 1);
  const int y =
      std::clamp(cy_ + static_cast<int>(yo) - static_cast<int>(h_ / 2), 0, image_->rows - 1);
  const unsigned char* row = image_->ptr<unsigned char>(y);
  return row[x * channels + static_cast<int>(c % static_cast<unsigned int>(channels))];
}

// ---------------------------------------------------------------------------------------------
// Tests and nodes

void NodeTest::randomize() {
  if (range <= 1) return;
  do {
    i1 = static_cast<unsigned int>(randomInt(static_cast<int>(range)));
    i2 = static_cast<unsigned int>(randomInt(static_cast<int>(range)));
    threshold = randomUniform(lower, upper);
    pair = randomInt(2);
  } while (i1 == i2);
}

bool NodeTest::evaluate(const IFeatureVector& x) const {
  // Indices beyond a short feature vector read 0 rather than outside it.
  const auto n = static_cast<unsigned int>(x.size());
  const double a = i1 < n ? x.value(static_cast<int>(i1)) : 0.0;
  if (pair) return (i2 < n ? x.value(static_cast<int>(i2)) : 0.0) > a;
  return a < threshold;
}

RandomizedTree::RandomizedTree(
    int depth, int num_classes, unsigned int range, double lower, double upper)
    : depth_(depth), num_classes_(num_classes), range_(range), lower_(lower), upper_(upper) {
  test_.range = range;
  test_.lower = lower;
  test_.upper = upper;
  test_.randomize();
}

std::unique_ptr<RandomizedTree> RandomizedTree::cloneTree() const {
  auto copy = std::make_unique<RandomizedTree>(depth_, num_classes_, 1, lower_, upper_);
  copy->range_ = range_;
  copy->test_ = test_;
  copy->node_number_ = node_number_;
  if (left_) copy->left_ = left_->cloneTree();
  if (right_) copy->right_ = right_->cloneTree();
  return copy;
}

void RandomizedTree::addSample(const IFeatureVector& x, int label, int depth) {
  std::unique_ptr<RandomizedTree>& child = test_.evaluate(x) ? left_ : right_;
  if (!child) {
    if (depth < 2) {
      child = std::make_unique<LeafNode>(num_classes_);
    } else {
      child = std::make_unique<RandomizedTree>(depth - 1, num_classes_, range_, lower_, upper_);
    }
  }
  child->addSample(x, label, depth - 1);
}

const LeafNode* RandomizedTree::findLeaf(const IFeatureVector& x) const {
  const RandomizedTree* node = this;
  while (node && !node->isLeaf()) {
    node = node->test_.evaluate(x) ? node->left_.get() : node->right_.get();
  }
  return static_cast<const LeafNode*>(node);
}

int RandomizedTree::countNodes() const {
  return 1 + (left_ ? left_->countNodes() : 0) + (right_ ? right_->countNodes() : 0);
}

LeafNode::LeafNode(int num_classes)
    : RandomizedTree(0, num_classes, 1, 0.0, 255.0), histogram_(num_classes) {}

std::unique_ptr<RandomizedTree> LeafNode::cloneTree() const {
  auto copy = std::make_unique<LeafNode>(num_classes_);
  copy->node_number_ = node_number_;
  copy->histogram_ = histogram_;
  return copy;
}

void LeafNode::addSample(const IFeatureVector&, int label, int) {
  if (label >= 0 && label < num_classes_) histogram_[label] += 1.0;
}

// ---------------------------------------------------------------------------------------------
// Forest

RandomizedForest::RandomizedForest(unsigned int num_classes,
                                   int prior,
                                   unsigned int depth,
                                   unsigned int num_trees,
                                   unsigned int patch_size,
                                   double lower,
                                   double upper)
    : IClassifier(num_classes, prior),
      depth_(depth),
      num_trees_(num_trees),
      patch_size_(patch_size),
      lower_(lower),
      upper_(upper) {
  clear();
}

RandomizedForest::RandomizedForest(const RandomizedForest& other)
    : IClassifier(other),
      depth_(other.depth_),
      num_trees_(other.num_trees_),
      patch_size_(other.patch_size_),
      lower_(other.lower_),
      upper_(other.upper_) {
  for (const auto& t : other.trees_) trees_.push_back(t->cloneTree());
}

RandomizedForest& RandomizedForest::operator=(const RandomizedForest& other) {
  if (this != &other) {
    RandomizedForest copy(other);
    std::swap(*this, copy);
  }
  return *this;
}

std::unique_ptr<RandomizedTree> RandomizedForest::freshRoot() const {
  return std::make_unique<RandomizedTree>(
      static_cast<int>(depth_), static_cast<int>(num_classes_), patch_size_, lower_, upper_);
}

void RandomizedForest::clear() {
  trees_.clear();
  for (unsigned int t = 0; t < num_trees_; ++t) trees_.push_back(freshRoot());
}

void RandomizedForest::addSample(const IFeatureVector& x, int label) {
  for (auto& tree : trees_) tree->addSample(x, label, static_cast<int>(depth_));
  if (label >= 0 && label < static_cast<int>(num_classes_)) class_histogram_[label] += 1.0;
}

void RandomizedForest::train(const SampleSet& samples) {
  for (const auto& [label, list] : samples) {
    for (const auto& x : list) addSample(*x, label);
  }
}

Histogram RandomizedForest::classify(const IFeatureVector& x) const {
  Histogram prior = class_histogram_;
  prior.normalize();
  Histogram sum(static_cast<int>(num_classes_));
  for (const auto& tree : trees_) {
    const LeafNode* leaf = tree->findLeaf(x);
    if (!leaf) {
      for (unsigned int c = 0; c < num_classes_; ++c) sum[c] += 1.0 / num_classes_;
      continue;
    }
    Histogram h = leaf->histogram();
    if (parameter_ == 1) h /= prior;
    h.normalize();
    sum += h;
  }
  if (!trees_.empty()) sum *= 1.0 / static_cast<double>(trees_.size());
  return sum;
}

void RandomizedForest::write(std::ostream& out) const {
  out << "depth, nb of trees, size of the patches and nb of classes:\n";
  out << depth_ << " " << num_trees_ << " " << patch_size_ << " " << lower_ << " " << upper_ << " "
      << num_classes_ << "\n\n";
  out << "Occurence of each label during training\n";
  for (int c = 0; c < class_histogram_.size(); ++c) out << class_histogram_[c] << " ";
  out << "\n\n";
  for (const auto& tree : trees_) {
    // Number a copy so that writing stays const and thread-safe.
    std::unique_ptr<RandomizedTree> root = tree->cloneTree();
    // Pre-order: node, left subtree, right subtree.
    std::vector<const RandomizedTree*> order;
    std::vector<RandomizedTree*> stack{root.get()};
    while (!stack.empty()) {
      RandomizedTree* n = stack.back();
      stack.pop_back();
      n->node_number_ = static_cast<int>(order.size());
      order.push_back(n);
      if (n->right_) stack.push_back(n->right_.get());
      if (n->left_) stack.push_back(n->left_.get());
    }
    out << "Tree : depth " << depth_ << ", " << num_classes_ << " labels, patch size "
        << patch_size_ << " " << lower_ << " " << upper_ << "\n";
    out << order.size() << " Nodes :\n";
    for (const RandomizedTree* n : order) {
      out << n->node_number_;
      if (n->isLeaf()) {
        out << " L ";
        const Histogram& h = static_cast<const LeafNode*>(n)->histogram();
        for (int c = 0; c < h.size(); ++c) out << h[c] << " ";
      } else {
        const NodeTest& t = n->test_;
        out << " S " << t.range << " " << t.lower << " " << t.upper << " " << t.i1 << " " << t.i2
            << " " << t.threshold << " " << t.pair << " ";
      }
      out << "\n";
    }
    out << "Edges :\n";
    for (const RandomizedTree* n : order) {
      if (n->left_) out << n->node_number_ << " " << n->left_->node_number_ << " 1\n";
      if (n->right_) out << n->node_number_ << " " << n->right_->node_number_ << " 0\n";
    }
  }
  out << "\n\n";
}

std::ostream& operator<<(std::ostream& out, const RandomizedForest& forest) {
  forest.write(out);
  return out;
}

void RandomizedForest::saveAs(const std::string& file_name) const {
  try {
    writeFileAtomically(file_name, [&](std::ostream& out) { write(out); });
  } catch (const FileWriteError& e) {
    throw RewardError(std::string("cannot write forest file ") + e.what());
  }
}

void RandomizedForest::save(const std::string& file_name) const { saveAs(file_name + ".rf"); }

std::unique_ptr<IClassifier> RandomizedForest::clone() const {
  return std::make_unique<RandomizedForest>(*this);
}

void RandomizedForest::load(const std::string& file_name) {
  detail::TextReader in(file_name);
  in.line("the forest header");
  const std::vector<double> p = in.numbers(in.contentLine("the forest parameters"),
                                           6,
                                           "depth, trees, patch size, lower, upper, classes");
  const auto depth = static_cast<unsigned int>(in.integer(p[0], 1, 64, "depth"));
  const auto num_trees = static_cast<unsigned int>(in.integer(p[1], 1, 100000, "tree count"));
  const auto patch = static_cast<unsigned int>(in.integer(p[2], 1, 1 << 24, "patch size"));
  const double lower = p[3];
  const double upper = p[4];
  const auto classes = static_cast<int>(in.integer(p[5], 1, 100000, "class count"));
  in.contentLine("the line 'Occurence of each label during training'");
  const std::vector<double> bins =
      in.numbers(in.contentLine("the label occurrences"), classes, "the label occurrences");
  Histogram class_histogram(classes);
  for (int c = 0; c < classes; ++c) class_histogram[c] = bins[static_cast<size_t>(c)];

  std::vector<std::unique_ptr<RandomizedTree>> trees;
  for (unsigned int t = 0; t < num_trees; ++t) {
    const std::string what = "tree " + std::to_string(t + 1) + " of " + std::to_string(num_trees);
    const std::string header = in.contentLine(what);
    int tree_depth = 0;
    int tree_classes = 0;
    unsigned int tree_patch = 0;
    double tree_lower = 0.0;
    double tree_upper = 0.0;
    if (std::sscanf(header.c_str(),
                    " Tree : depth %d , %d labels , patch size %u %lf %lf",
                    &tree_depth,
                    &tree_classes,
                    &tree_patch,
                    &tree_lower,
                    &tree_upper) != 5) {
      in.fail("expected 'Tree : depth D, C labels, patch size P L U' for " + what);
    }
    if (tree_classes != classes)
      in.fail(what + " has " + std::to_string(tree_classes) + " labels, the forest " +
              std::to_string(classes));
    std::istringstream count_line(in.contentLine("the node count of " + what));
    long num_nodes = 0;
    std::string word1;
    std::string word2;
    if (!(count_line >> num_nodes >> word1 >> word2) || word1 != "Nodes" || word2 != ":" ||
        num_nodes < 1 || num_nodes > 50000000) {
      in.fail("expected 'N Nodes :' with N >= 1 for " + what);
    }
    std::vector<std::unique_ptr<RandomizedTree>> nodes(static_cast<size_t>(num_nodes));
    for (long i = 0; i < num_nodes; ++i) {
      std::istringstream words(in.contentLine("node " + std::to_string(i) + " of " + what));
      std::string number_word;
      std::string kind;
      words >> number_word >> kind;
      std::string rest;
      std::getline(words, rest);
      const long number = in.integer(
          in.numbers(number_word, 1, "a node number")[0], 0, num_nodes - 1, "node number");
      if (nodes[static_cast<size_t>(number)])
        in.fail("node " + std::to_string(number) + " appears twice in " + what);
      if (kind == "S") {
        const std::vector<double> f =
            in.numbers(rest, 7, "the test of node " + std::to_string(number));
        auto node = std::make_unique<RandomizedTree>(tree_depth, classes, 1, lower, upper);
        NodeTest& test = node->test_;
        test.range = static_cast<unsigned int>(in.integer(f[0], 0, 1L << 30, "test range"));
        test.lower = f[1];
        test.upper = f[2];
        test.i1 = static_cast<unsigned int>(in.integer(f[3], 0, patch - 1, "first index"));
        test.i2 = static_cast<unsigned int>(in.integer(f[4], 0, patch - 1, "second index"));
        test.threshold = f[5];
        test.pair = static_cast<int>(in.integer(f[6], 0, 1, "pair flag"));
        node->range_ = test.range;
        node->lower_ = test.lower;
        node->upper_ = test.upper;
        nodes[static_cast<size_t>(number)] = std::move(node);
      } else {
        const std::vector<double> f =
            in.numbers(rest, classes, "the counts of leaf " + std::to_string(number));
        auto leaf = std::make_unique<LeafNode>(classes);
        for (int c = 0; c < classes; ++c) leaf->histogram()[c] = f[static_cast<size_t>(c)];
        nodes[static_cast<size_t>(number)] = std::move(leaf);
      }
    }
    if (in.contentLine("'Edges :' of " + what).find("Edges") == std::string::npos) {
      in.fail("expected 'Edges :' for " + what);
    }
    struct Edge {
      long parent;
      long child;
      bool left;
    };
    std::vector<Edge> edges;
    std::vector<bool> has_parent(static_cast<size_t>(num_nodes), false);
    std::vector<std::vector<long>> kids(static_cast<size_t>(num_nodes));
    std::vector<int> sides(static_cast<size_t>(num_nodes), 0);  // bit 1 left, bit 2 right taken
    for (long e = 0; e + 1 < num_nodes; ++e) {
      const std::vector<double> f =
          in.numbers(in.contentLine("edge " + std::to_string(e + 1) + " of " + what), 3, "an edge");
      const long parent = in.integer(f[0], 0, num_nodes - 1, "edge parent");
      const long child = in.integer(f[1], 0, num_nodes - 1, "edge child");
      const bool left = in.integer(f[2], 0, 1, "edge side") == 1;
      if (nodes[static_cast<size_t>(parent)]->isLeaf()) {
        in.fail("edge from leaf " + std::to_string(parent) + " in " + what);
      }
      if (child == 0 || has_parent[static_cast<size_t>(child)]) {
        in.fail("node " + std::to_string(child) + " is given a second parent in " + what);
      }
      const int bit = left ? 1 : 2;
      if (sides[static_cast<size_t>(parent)] & bit) {
        in.fail("node " + std::to_string(parent) + " has two children on one side in " + what);
      }
      sides[static_cast<size_t>(parent)] |= bit;
      has_parent[static_cast<size_t>(child)] = true;
      kids[static_cast<size_t>(parent)].push_back(child);
      edges.push_back({parent, child, left});
    }
    // Node 0 has no parent and every other node exactly one: the edges form a tree exactly when
    // every node is reachable from node 0.
    // A test node deeper than the forest depth is refused before any node is linked: trees are
    // copied, counted and destroyed recursively, and a chain of a million nodes would overflow
    // the stack.
    std::vector<long> reach{0};
    std::vector<bool> seen(static_cast<size_t>(num_nodes), false);
    std::vector<int> level(static_cast<size_t>(num_nodes), 0);
    seen[0] = true;
    for (size_t i = 0; i < reach.size(); ++i) {
      const auto node = static_cast<size_t>(reach[i]);
      if (!nodes[node]->isLeaf() && level[node] >= static_cast<int>(depth)) {
        in.fail("node " + std::to_string(reach[i]) + " of " + what + " lies below the depth " +
                std::to_string(depth) + " of the forest");
      }
      for (long k : kids[node]) {
        if (!seen[static_cast<size_t>(k)]) {
          seen[static_cast<size_t>(k)] = true;
          level[static_cast<size_t>(k)] = level[node] + 1;
          reach.push_back(k);
        }
      }
    }
    if (static_cast<long>(reach.size()) != num_nodes) {
      in.fail("the edges of " + what + " do not connect every node to node 0");
    }
    std::vector<RandomizedTree*> raw(static_cast<size_t>(num_nodes));
    for (long i = 0; i < num_nodes; ++i)
      raw[static_cast<size_t>(i)] = nodes[static_cast<size_t>(i)].get();
    for (const Edge& e : edges) {
      RandomizedTree* parent = raw[static_cast<size_t>(e.parent)];
      (e.left ? parent->left_ : parent->right_) = std::move(nodes[static_cast<size_t>(e.child)]);
    }
    // Remaining depth follows the level, so that training a loaded forest keeps its depth.
    std::vector<std::pair<RandomizedTree*, int>> stack{{raw[0], static_cast<int>(depth)}};
    while (!stack.empty()) {
      auto [n, d] = stack.back();
      stack.pop_back();
      if (n->isLeaf()) continue;
      n->depth_ = d;
      if (n->left_) stack.emplace_back(n->left_.get(), d - 1);
      if (n->right_) stack.emplace_back(n->right_.get(), d - 1);
    }
    trees.push_back(std::move(nodes[0]));
  }
  // Everything was read: only now does the forest change.
  num_classes_ = static_cast<unsigned int>(classes);
  class_histogram_ = class_histogram;
  depth_ = depth;
  num_trees_ = num_trees;
  patch_size_ = patch;
  lower_ = lower;
  upper_ = upper;
  trees_ = std::move(trees);
}

}  // namespace lintra
