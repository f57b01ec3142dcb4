#pragma once

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstdint>
#include <cstring>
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

  // The same without constraints, for a class label and a box inside the image (what pixelBox
  // gives for the scope: a search whose shapes are whole pixels within the image makes it
  // without the cut): score(label, scope) when no constraint is set and box is
  // pixelBox(scope). A box reaching past the image is for boxSum.
  [[gnu::always_inline]] double pixelSum(int label, const PixelBox& box) const {
    const IntegralView& v = views_[static_cast<std::size_t>(label)];
    if (v.data == nullptr) return otherSum(v, box);
    return box.isEmpty() ? 0.0 : viewSum(v, box);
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
    const int label = indexedLabel(symbol);
    return label != kNotIndexed ? label : labelOfName(symbol.name);
  }
  void buildIntegrals();
  // Clamped to the image.
  PixelBox pixelBox(const AtomicShape2D& shape) const { return pixelBox(shape.scope); }
  PixelBox pixelBox(const Scope2D& scope) const {
    return {clampedTrunc(scope.x(), width_),
            clampedTrunc(pixelRowFromGrammarY(scope.y() + scope.height(), height_), height_),
            clampedTrunc(scope.x() + scope.width(), width_),
            clampedTrunc(pixelRowFromGrammarY(scope.y(), height_), height_)};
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
  // The label the symbol's id was indexed with when its name is the one indexed, else
  // kNotIndexed.
  int indexedLabel(const BasicShape2D& symbol) const {
    // One comparison for both bounds: a negative id wraps to one past any table.
    const auto id = static_cast<std::size_t>(static_cast<std::uint32_t>(symbol.id));
    if (id >= symbol_labels_.size()) return kNotIndexed;
    const int label = symbol_labels_[id];
    return label == kNotIndexed || sameName(symbol_names_[id], symbol.name) ? label : kNotIndexed;
  }
  // reward() of a shape whose symbol has the given label.
  double rewardOf(int label, const AtomicShape2D& shape) const;
  // a == b for the short names of symbols, compared in place rather than by a library call, and
  // eight or four characters at a time: every query of a shape compares one.
  static bool sameName(const std::string& a, const std::string& b) {
    const std::size_t n = a.size();
    if (n != b.size()) return false;
    const char* p = a.data();
    const char* q = b.data();
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      if (!sameBytes<std::uint64_t>(p + i, q + i)) return false;
    }
    if (i + 4 <= n) {
      if (!sameBytes<std::uint32_t>(p + i, q + i)) return false;
      i += 4;
    }
    for (; i < n; ++i) {
      if (p[i] != q[i]) return false;
    }
    return true;
  }
  template <typename Word>
  static bool sameBytes(const char* p, const char* q) {
    Word a;
    Word b;
    std::memcpy(&a, p, sizeof a);
    std::memcpy(&b, q, sizeof b);
    return a == b;
  }
  // trunc(v) clamped to [0, hi] for a whole hi; NaN gives 0. A max, a min and a conversion,
  // without a branch or a library call: boxes are cut for every reward query, and the compiler
  // keeps a branch for each test of the portable form (it cannot tell that the sign of a zero
  // does not matter here).
  static int clampedTrunc(double v, double hi) {
#if defined(__SSE2__)
    // maxsd gives its second operand, 0, when the first is NaN.
    const __m128d above = _mm_max_sd(_mm_set_sd(v), _mm_setzero_pd());
    return _mm_cvttsd_si32(_mm_min_sd(above, _mm_set_sd(hi)));
#else
    const double above = 0.0 < v ? v : 0.0;  // NaN fails the test
    return static_cast<int>(hi < above ? hi : above);
#endif
  }

  // Sum of a class's score over a scope's pixels, no constraint considered; `label` is a class
  // label. The four reads of a flat view when the class has an integral of the image's size.
  // Always inlined: a call would cost the query a fifth of its instructions.
  [[gnu::always_inline]] double classSum(int label, const Scope2D& scope) const {
    const IntegralView& v = views_[static_cast<std::size_t>(label)];
    if (v.data == nullptr) return otherSum(v, pixelBox(scope));
    const PixelBox box = pixelBox(scope);
    return box.isEmpty() ? 0.0 : viewSum(v, box);
  }

  // The image's size as pixelBox reads it, set with the image.
  double width_ = 0.0;
  double height_ = 0.0;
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
  // The four reads of a non-empty box inside the image, from a view with flat data.
  [[gnu::always_inline]] static double viewSum(const IntegralView& v, const PixelBox& box) {
    const double* top = v.data + static_cast<std::size_t>(box.y0) * v.stride;
    const double* bottom = v.data + static_cast<std::size_t>(box.y1) * v.stride;
    // The order of boxSum's, so that both give the same bits.
    return bottom[box.x1] + top[box.x0] - top[box.x1] - bottom[box.x0];
  }
  // The sum of a view without flat data, out of line: its registers would cost every query.
  static double otherSum(const IntegralView& v, const PixelBox& box);
  // By symbol id, the label it was indexed with (kNotIndexed: none) and the name, kept apart so
  // that the label's look-up is a plain index.
  static constexpr int kNotIndexed = -2;
  std::vector<int> symbol_labels_;
  std::vector<std::string> symbol_names_;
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
