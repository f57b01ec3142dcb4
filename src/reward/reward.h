#pragma once

#include <functional>
#include <map>
#include <memory>
#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "grammar/atomic_shape2d.h"
#include "grammar/color.h"
#include "grammar/pixel_coordinates.h"
#include "grammar/scope2d.h"
#include "grammar/stem_shape2d.h"
#include "numeric/array.h"

namespace lintra {

// Columns x0 ≤ x < x1 and rows y0 ≤ y < y1 of an image (origin top-left).
struct PixelBox {
  int x0 = 0;
  int y0 = 0;
  int x1 = 0;
  int y1 = 0;
  bool isEmpty() const { return x1 <= x0 || y1 <= y0; }
  bool operator==(const PixelBox&) const = default;
};

// The numbering of the classes of reward models (the labels GMM and forest files hold): class
// name -> 0, 1, ... in class-map (colour) order, each name once; and its inverse.
std::map<std::string, int> labelsOf(const ClassMap& classes);
std::map<int, std::string> namesOf(const ClassMap& classes);

// Base of every reward kind: one score map per class, their integral images, and the reward of
// a shape as the sum of its class's score over the shape's pixels (four reads, whatever the
// size). Kinds differ only in how they fill the score maps.
class IReward {
 public:
  // Loads the image and numbers the classes. An image file that cannot be read throws
  // ImageReadError, a text matrix that cannot RewardError.
  IReward(const std::string& image_file, const ClassMap& classes, const std::string& prefix);
  virtual ~IReward() = default;

  virtual std::unique_ptr<IReward> clone() const = 0;
  virtual std::string name() const = 0;
  // Replace the image; score maps become zeros of the new size (integrals are not rebuilt). A
  // file name throws as the constructor does.
  virtual void setImage(const Array<int>& image);
  virtual void setImage(const std::string& file_name);
  virtual void releaseIntegrals();
  // Sum of the shape's class score over its pixel box; 0 for a symbol that is no class, an
  // empty box, or a class without an integral image. A matched hard constraint gives twice the
  // scope's area.
  virtual double reward(const AtomicShape2D& shape) const;
  // reward() without its log line for a matched constraint: what a search that queries
  // millions of shapes asks.
  double score(const AtomicShape2D& shape) const;
  // The same for a class label (labels()) and a scope, without looking the name up; 0 for a
  // label that is no class.
  double score(int label, const Scope2D& scope) const {
    if (static_cast<std::size_t>(label) >= views_.size()) return 0.0;  // negative too
    if (!constraints_.empty() && matchesHardConstraint(label, scope)) {
      return 2.0 * scope.width() * scope.height();
    }
    return classSum(label, scope);
  }

  int width() const { return image_.cols; }
  int height() const { return image_.rows; }
  const cv::Mat& image() const { return image_; }
  const std::string& prefix() const { return prefix_; }
  const std::map<std::string, int>& labels() const { return labels_; }
  const ClassMap& classes() const { return classes_; }
  const std::map<std::string, Array<double>>& scores() const { return scores_; }
  // The prior of each class that the scores, class posteriors, assume (gmm and rf); empty for
  // the kinds whose scores are no posteriors.
  const std::map<std::string, double>& classPriors() const { return class_priors_; }
  // The integral image of a class label (labels()); empty when it has none.
  const cv::Mat& integralOf(int label) const {
    static const cv::Mat kNone;
    if (label < 0 || static_cast<std::size_t>(label) >= integral_of_label_.size()) return kNone;
    return integral_of_label_[static_cast<std::size_t>(label)];
  }
  const std::map<int, std::vector<Scope2D>>& constraints() const { return constraints_; }
  // Colour of each class pixel's best-scoring class (ties: the name that sorts first).
  Array<unsigned char> classificationImage() const;

  // Boxes known to hold a shape of the colour's class; replaces the previous ones. Colours that
  // are no class are ignored; boxes drawn right-to-left (negative size) are normalised.
  void setHardConstraints(const std::vector<std::pair<Color, Scope2D>>& constraints);
  // Resolves the class label of each symbol once (replacing the previous ones), so that the
  // queries of a shape of one of them read no string-keyed map; any other shape (an id not
  // given, or given with another name) is looked up by its name, with the same result.
  void indexSymbols(const BasicShapeSet& symbols);
  // The class label (labels()) of a shape's symbol; -1 for a symbol that is no class.
  int labelOf(const BasicShape2D& symbol) const {
    const auto id = static_cast<std::size_t>(symbol.id);
    if (symbol.id >= 0 && id < symbol_labels_.size()) {
      const SymbolLabel& known = symbol_labels_[id];
      if (known.indexed && sameName(known.name, symbol.name)) return known.label;
    }
    return labelOfName(symbol.name);
  }
  void buildIntegrals();
  // Clamped to the image.
  PixelBox pixelBox(const AtomicShape2D& shape) const { return pixelBox(shape.scope); }
  PixelBox pixelBox(const Scope2D& scope) const {
    const int w = width();
    const int h = height();
    return {clampedTrunc(scope.x(), w),
            clampedTrunc(pixelRowFromGrammarY(scope.y() + scope.height(), h), h),
            clampedTrunc(scope.x() + scope.width(), w),
            clampedTrunc(pixelRowFromGrammarY(scope.y(), h), h)};
  }
  bool matchesHardConstraint(const AtomicShape2D& shape) const;
  // The test a shape's scope meets a constraint box by: position and size within 4 pixels.
  static bool meetsConstraintBox(const Scope2D& box, const Scope2D& scope);
  bool matchesHardConstraint(int label, const Scope2D& scope) const;
  // Sum of a class's score over a box (clamped to the image); 0 without an integral image.
  double boxSum(const std::string& class_name, const PixelBox& box) const;
  // Sum over a box of an integral image of this image's size (as the class integrals are).
  static double boxSum(const cv::Mat& i, const PixelBox& box) {
    if (i.empty() || box.isEmpty()) return 0.0;
    if (box.x1 >= i.cols || box.y1 >= i.rows || box.x0 < 0 || box.y0 < 0) return 0.0;
    return i.at<double>(box.y1, box.x1) + i.at<double>(box.y0, box.x0) -
           i.at<double>(box.y0, box.x1) - i.at<double>(box.y1, box.x0);
  }
  // Integral image of max(0, the largest score of `labels` at each pixel), the scores read
  // back from the class integrals: a sum over a box bounds the rewards of any disjoint shapes
  // of those classes inside it. Labels without an integral image count as 0.
  cv::Mat positiveMaximumIntegral(const std::vector<int>& labels) const;

 protected:
  IReward(const IReward& other);
  IReward& operator=(const IReward&) = delete;

  // Zero score maps of the image's size for every class.
  void resetScores();
  // Calls fn(y) for every row, in parallel; results must depend on y only.
  void forEachRow(const std::function<void(int y)>& fn) const;
  Array<double>& scoreMap(const std::string& class_name) { return scores_.at(class_name); }

  cv::Mat image_;  // 8 bits per component, normally 3 channels (BGR); empty when none
  std::string prefix_;
  std::map<std::string, int> labels_;
  ClassMap classes_;
  std::map<int, std::vector<Scope2D>> constraints_;
  std::map<std::string, Array<double>> scores_;
  std::map<std::string, cv::Mat> integrals_;
  std::map<std::string, double> class_priors_;

 private:
  void indexIntegrals();
  int labelOfName(const std::string& name) const;
  // a == b for the short names of symbols, compared in place rather than by a library call:
  // every query of a shape compares one.
  static bool sameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
  // trunc(v) clamped to [0, hi]; NaN gives 0. Without a library call or a branch (a max and a
  // min instruction in this operand order): boxes are cut for every reward query.
  static int clampedTrunc(double v, int hi) {
    const double low = 0.0 < v ? v : 0.0;  // NaN fails the comparison
    const double high = static_cast<double>(hi);
    return static_cast<int>(high < low ? high : low);
  }

  // Sum of a class's score over a scope's pixels, no constraint considered; `label` is a class
  // label. The four reads of a flat view when the class has an integral of the image's size.
  double classSum(int label, const Scope2D& scope) const {
    const IntegralView& v = views_[static_cast<std::size_t>(label)];
    if (v.data == nullptr) return v.other ? boxSum(*v.other, pixelBox(scope)) : 0.0;
    const PixelBox box = pixelBox(scope);
    if (box.isEmpty()) return 0.0;
    const double* top = v.data + static_cast<std::size_t>(box.y0) * v.stride;
    const double* bottom = v.data + static_cast<std::size_t>(box.y1) * v.stride;
    // The order of boxSum's, so that both give the same bits.
    return bottom[box.x1] + top[box.x0] - top[box.x1] - bottom[box.x0];
  }

  std::vector<cv::Mat> integral_of_label_;  // integrals_ by label (shared data); empty: none
  // By label, what a query reads: the integral's rows as one flat array when it has the image's
  // size plus one (pixelBox keeps every box inside it), else the matrix itself (a stale size
  // after setImage, read with boxSum's bounds checks) or nothing.
  struct IntegralView {
    const double* data = nullptr;
    std::size_t stride = 0;  // doubles per row
    const cv::Mat* other = nullptr;
  };
  std::vector<IntegralView> views_;
  struct SymbolLabel {
    bool indexed = false;
    int label = -1;
    std::string name;  // the name the id was indexed with
  };
  std::vector<SymbolLabel> symbol_labels_;  // by symbol id
};

// Reads a label image in which each region is painted in its class colour: a shape's reward is
// the number of its pixels painted in its class colour. White counts for "window" and black for
// "wall" when the grammar has those classes.
class SimpleReward : public IReward {
 public:
  SimpleReward(const std::string& image_file, const ClassMap& classes);

  std::unique_ptr<IReward> clone() const override;
  std::string name() const override { return "simple"; }
  using IReward::setImage;
  void setImage(const std::string& file_name) override;

 private:
  SimpleReward(const SimpleReward&) = default;
};

}  // namespace lintra
