#include "grammar/shape2d.h"

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <unordered_map>
#include <vector>

#include "numeric/atomic_file.h"
#include "numeric/image_file.h"

namespace lintra {
namespace {

// Node counts of every subtree of the tree under `root`, from one walk: asking each node for
// its size would be quadratic on a deep chain.
std::unordered_map<const ShapeNode*, std::int32_t> subtreeSizes(const ShapeNode& root) {
  std::unordered_map<const ShapeNode*, std::int32_t> sizes;
  std::vector<const ShapeNode*> order;
  for (const ShapeNode* n = &root; n != nullptr; n = n->nextInSubtree(&root)) order.push_back(n);
  // Pre-order reversed: every child is counted before its parent.
  for (auto it = order.rbegin(); it != order.rend(); ++it) {
    std::int32_t size = 1;
    for (const ShapeNode* c = (*it)->firstChild(); c != nullptr; c = c->nextSibling()) {
      size += sizes[c];
    }
    sizes[*it] = size;
  }
  return sizes;
}

// sim(a, b): the recursive definition, evaluated with an explicit stack because derivations can
// be as deep as the step cap.
double similarity(const ShapeNode& a, const ShapeNode& b) {
  const auto sizes_a = subtreeSizes(a);
  const auto sizes_b = subtreeSizes(b);
  struct Frame {
    const ShapeNode* a;
    const ShapeNode* b;
    const ShapeNode* ca;  // next child pair to compare
    const ShapeNode* cb;
    double s, d, w;
  };
  const auto open = [&](const ShapeNode* x, const ShapeNode* y) {
    // One weight for every child position, taken from the first children only.
    const double w = (x->firstChild() != nullptr ? sizes_a.at(x->firstChild()) : 0) +
                     (y->firstChild() != nullptr ? sizes_b.at(y->firstChild()) : 0);
    return Frame{x,
                 y,
                 x->firstChild(),
                 y->firstChild(),
                 x->data().bs.id == y->data().bs.id ? 1.0 : 0.0,
                 1.0,
                 w};
  };
  std::vector<Frame> stack{open(&a, &b)};
  double result = 0.0;
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.ca != nullptr && top.cb != nullptr) {
      const ShapeNode* ca = top.ca;
      const ShapeNode* cb = top.cb;
      top.ca = ca->nextSibling();
      top.cb = cb->nextSibling();
      stack.push_back(open(ca, cb));  // invalidates `top`
      continue;
    }
    const int max_children = std::max(top.a->childCount(), top.b->childCount());
    const int min_children = std::min(top.a->childCount(), top.b->childCount());
    const double value =
        max_children == 0 ? top.s : top.s / (top.d + top.w * (max_children - min_children));
    stack.pop_back();
    if (stack.empty()) {
      result = value;
    } else {
      stack.back().s += value * stack.back().w;
      stack.back().d += stack.back().w;
    }
  }
  return result;
}

}  // namespace

Shape2D::Shape2D(const std::string& image_path)
    : image_(readImageFile(image_path, cv::IMREAD_COLOR)), name_(image_path) {
  setWholeImageRoot();
}

Shape2D::Shape2D(const cv::Mat& image, std::string name) : name_(std::move(name)) {
  if (image.empty() || image.depth() != CV_8U) {
    throw std::invalid_argument("Shape2D needs a non-empty 8-bit image");
  }
  switch (image.channels()) {
    case 1:
      cv::cvtColor(image, image_, cv::COLOR_GRAY2BGR);
      break;
    case 3:
      image_ = image.clone();
      break;
    case 4:
      cv::cvtColor(image, image_, cv::COLOR_BGRA2BGR);
      break;
    default:
      throw std::invalid_argument("Shape2D needs an image with 1, 3 or 4 channels");
  }
  setWholeImageRoot();
}

Shape2D::Shape2D(const AtomicShape2D& root) : tree_(std::make_unique<ShapeTree>(root)) {
  const int width = static_cast<int>(root.scope.width());
  const int height = static_cast<int>(root.scope.height());
  if (width < 0 || height < 0) {
    throw std::invalid_argument("Shape2D canvas needs a root scope of non-negative size");
  }
  // White, so that a segmentation blended over the canvas shows its colours undimmed by noise.
  image_ = cv::Mat(height, width, CV_8UC3, cv::Scalar::all(255));
}

Shape2D::Shape2D(const Shape2D& other)
    : tree_(other.tree_ ? std::make_unique<ShapeTree>(*other.tree_) : nullptr),
      image_(other.image_.clone()),
      name_(other.name_) {}

Shape2D& Shape2D::operator=(const Shape2D& other) {
  if (this != &other) *this = Shape2D(other);
  return *this;
}

Shape2D resizedImageShape(const std::string& path, int height, Resample kind, cv::Mat* original) {
  const cv::Mat image = readImageFile(path, cv::IMREAD_COLOR);
  if (original != nullptr) *original = image;
  const ImageScale scale(image.size(), height);
  if (scale.isIdentity()) return Shape2D(image, path);
  if (static_cast<long long>(scale.parsed().area()) > imagePixelLimit()) {
    throw ImageSizeError(path + " resized to " + std::to_string(scale.parsed().width) + " x " +
                         std::to_string(height) + " would hold more than " +
                         std::to_string(imagePixelLimit()) + " pixels");
  }
  return Shape2D(scale.toParsed(image, kind), path);
}

void Shape2D::setWholeImageRoot() {
  tree_ = std::make_unique<ShapeTree>(
      AtomicShape2D(imageSymbol(), Scope2D(0, 0, image_.cols, image_.rows), -1, -1, Axis::NONE));
}

void Shape2D::resetToRoot() {
  if (tree_) tree_ = std::make_unique<ShapeTree>(tree_->root().data());
}

Shape2D::iterator Shape2D::begin() {
  return tree_ ? iterator(deepestFirstDescendant(&tree_->root())) : iterator();
}
Shape2D::iterator Shape2D::end() { return tree_ ? iterator(&tree_->feet()) : iterator(); }
Shape2D::const_iterator Shape2D::begin() const {
  return tree_ ? const_iterator(deepestFirstDescendant(&std::as_const(*tree_).root()))
               : const_iterator();
}
Shape2D::const_iterator Shape2D::end() const {
  return tree_ ? const_iterator(&std::as_const(*tree_).feet()) : const_iterator();
}
Shape2D::leaf_iterator Shape2D::leafBegin() {
  return tree_ ? leaf_iterator(deepestFirstDescendant(&tree_->root())) : leaf_iterator();
}
Shape2D::leaf_iterator Shape2D::leafEnd() {
  return tree_ ? leaf_iterator(&tree_->feet()) : leaf_iterator();
}
Shape2D::const_leaf_iterator Shape2D::leafBegin() const {
  return tree_ ? const_leaf_iterator(deepestFirstDescendant(&std::as_const(*tree_).root()))
               : const_leaf_iterator();
}
Shape2D::const_leaf_iterator Shape2D::leafEnd() const {
  return tree_ ? const_leaf_iterator(&std::as_const(*tree_).feet()) : const_leaf_iterator();
}

int Shape2D::leafCount() const {
  int count = 0;
  for (auto it = leafBegin(); it != leafEnd(); ++it) ++count;
  return count;
}

void Shape2D::writeLeaves(const std::string& path) const {
  try {
    writeFileAtomically(path, [&](std::ostream& out) {
      out << name_ << '\n' << leafCount() << "\n\n";
      for (const ShapeNode& leaf : leaves()) {
        const AtomicShape2D& shape = leaf.data();
        out << shape.axis << ' ' << shape.bs.name << ' ' << shape.bs.id << ' ' << shape.scope
            << '\n';
      }
    });
  } catch (const FileWriteError& e) {
    throw FileWriteError(std::string("Cannot write leaves file: ") + e.what());
  }
}

double Shape2D::topologySimilarity(const Shape2D& other) const {
  if (!tree_ || !other.tree_) {
    throw InvalidTreeNode("topologySimilarity: the derivation of '" +
                          (tree_ ? other.name_ : name_) + "' has no tree");
  }
  return similarity(tree_->root(), other.tree_->root());
}

}  // namespace lintra
