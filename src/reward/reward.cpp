#include "reward/reward.h"

#include <cmath>
#include <filesystem>
#include <iostream>
#include <limits>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "grammar/pixel_coordinates.h"
#include "numeric/image_convert.h"
#include "numeric/image_file.h"
#include "numeric/log.h"
#include "reward/reward_error.h"

namespace lintra {

std::map<std::string, int> labelsOf(const ClassMap& classes) {
  std::map<std::string, int> labels;
  int next = 0;
  for (const auto& [color, name] : classes) {
    if (labels.emplace(name, next).second) ++next;
  }
  return labels;
}

std::map<int, std::string> namesOf(const ClassMap& classes) {
  std::map<int, std::string> names;
  for (const auto& [name, label] : labelsOf(classes)) names[label] = name;
  return names;
}

IReward::IReward(const std::string& image_file, const ClassMap& classes, const std::string& prefix)
    : prefix_(prefix), labels_(labelsOf(classes)), classes_(classes) {
  IReward::setImage(image_file);
}

IReward::IReward(const IReward& other)
    : image_(other.image_.clone()),
      prefix_(other.prefix_),
      labels_(other.labels_),
      classes_(other.classes_),
      constraints_(other.constraints_),
      scores_(other.scores_),
      class_priors_(other.class_priors_),
      symbol_labels_(other.symbol_labels_),
      symbol_names_(other.symbol_names_) {
  for (const auto& [class_name, integral] : other.integrals_) {
    integrals_[class_name] = integral.clone();
  }
  indexIntegrals();
}

void IReward::resetScores() {
  scores_.clear();
  for (const auto& [class_name, label] : labels_) {
    scores_.emplace(class_name, Array<double>(width(), height()));
  }
}

void IReward::setImage(const Array<int>& image) {
  image_ = matFromArray(image, CV_8U);
  resetScores();
  indexIntegrals();  // the image's size decides which integrals queries read flat
}

void IReward::setImage(const std::string& file_name) {
  cv::Mat loaded;
  if (isTextFileName(file_name)) {
    try {
      loaded = matFromArray(rainbow(loadArray<double>(file_name)), CV_8U);
    } catch (const ArrayFileError& e) {
      throw RewardError(e.what());
    } catch (const ArrayOperationError&) {
      throw RewardError("cannot show " + file_name + " as an image: it is not a 2-D matrix");
    }
  } else {
    loaded = readImageFile(file_name, cv::IMREAD_COLOR);
  }
  image_ = loaded;
  resetScores();
  indexIntegrals();
}

void IReward::releaseIntegrals() {
  integrals_.clear();
  indexIntegrals();
}

void IReward::indexIntegrals() {
  width_ = width();
  height_ = height();
  integral_of_label_.assign(labels_.size(), cv::Mat());
  views_.assign(labels_.size(), IntegralView{});
  for (const auto& [class_name, label] : labels_) {
    const auto it = integrals_.find(class_name);
    if (it == integrals_.end()) continue;
    const auto l = static_cast<std::size_t>(label);
    integral_of_label_[l] = it->second;
    const cv::Mat& m = integral_of_label_[l];
    if (m.empty()) continue;
    if (m.type() == CV_64F && m.isContinuous() && m.rows == height() + 1 && m.cols == width() + 1) {
      views_[l] = {m.ptr<double>(0), static_cast<std::size_t>(m.cols), nullptr};
    } else {
      views_[l].other = &m;
    }
  }
}

void IReward::forEachRow(const std::function<void(int y)>& fn) const {
  // Each row writes only its own pixels, so the result does not depend on the thread count.
  cv::parallel_for_(cv::Range(0, height()), [&](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) fn(y);
  });
}

void IReward::buildIntegrals() {
  for (const auto& [class_name, map] : scores_) {
    if (map.numDimensions() != 2 || map.dimension(0) != width() || map.dimension(1) != height()) {
      continue;
    }
    // The array holds column x as its first index: viewed as a W × H matrix and transposed it
    // is the H × W image.
    const cv::Mat by_column(width(), height(), CV_64F, const_cast<double*>(map.data()));
    cv::Mat image = by_column.t();
    cv::Mat integral;
    cv::integral(image, integral, CV_64F);
    integrals_[class_name] = integral;
  }
  indexIntegrals();
}

double IReward::boxSum(const std::string& class_name, const PixelBox& box) const {
  const auto it = integrals_.find(class_name);
  if (it == integrals_.end()) return 0.0;
  return boxSum(it->second, box);
}

cv::Mat IReward::positiveMaximumIntegral(const std::vector<int>& labels) const {
  std::vector<const cv::Mat*> sources;
  for (const int label : labels) {
    const cv::Mat& i = integralOf(label);
    if (i.rows == height() + 1 && i.cols == width() + 1) sources.push_back(&i);
  }
  cv::Mat best(height(), width(), CV_64F, cv::Scalar(0.0));
  for (const cv::Mat* i : sources) {
    for (int y = 0; y < height(); ++y) {
      const double* above = i->ptr<double>(y);
      const double* below = i->ptr<double>(y + 1);
      double* row = best.ptr<double>(y);
      for (int x = 0; x < width(); ++x) {
        row[x] = std::max(row[x], below[x + 1] - below[x] - above[x + 1] + above[x]);
      }
    }
  }
  cv::Mat integral;
  cv::integral(best, integral, CV_64F);
  return integral;
}

bool IReward::matchesHardConstraint(const AtomicShape2D& shape) const {
  const int label = labelOf(shape.bs);
  return label >= 0 && matchesHardConstraint(label, shape.scope);
}

bool IReward::matchesHardConstraint(int label, const Scope2D& scope) const {
  if (constraints_.empty()) return false;
  const auto entry = constraints_.find(label);
  if (entry == constraints_.end()) return false;
  for (const Scope2D& box : entry->second) {
    if (meetsConstraintBox(box, scope)) return true;
  }
  return false;
}

bool IReward::meetsConstraintBox(const Scope2D& box, const Scope2D& scope) {
  return (box.dimension() - scope.dimension()).norm() < 4.1 &&
         (box.position() - scope.position()).norm() < 4.1;
}

double IReward::reward(const AtomicShape2D& shape) const {
  const int indexed = indexedLabel(shape.bs);
  // A shape of an indexed class without constraints, the common case, calls nothing.
  if (indexed >= 0 && constraints_.empty()) return classSum(indexed, shape.scope);
  return rewardOf(indexed != kNotIndexed ? indexed : labelOfName(shape.bs.name), shape);
}

double IReward::rewardOf(int label, const AtomicShape2D& shape) const {
  if (label < 0) return 0.0;
  if (!constraints_.empty() && matchesHardConstraint(label, shape.scope)) {
    logInfo("Constraint met!");
    return 2.0 * shape.scope.width() * shape.scope.height();
  }
  return classSum(label, shape.scope);
}

double IReward::otherSum(const IntegralView& v, const PixelBox& box) {
  return v.other ? boxSum(*v.other, box) : 0.0;
}

double IReward::score(const AtomicShape2D& shape) const {
  const int label = labelOf(shape.bs);
  return label < 0 ? 0.0 : score(label, shape.scope);
}

int IReward::labelOfName(const std::string& name) const {
  const auto it = labels_.find(name);
  return it == labels_.end() ? -1 : it->second;
}

void IReward::indexSymbols(const BasicShapeSet& symbols) {
  // Ids are symbol-table positions; a larger one is left to the look-up by name rather than
  // growing the table to it.
  constexpr std::int32_t kMaxIndexedId = 1 << 16;
  symbol_labels_.clear();
  symbol_names_.clear();
  for (const BasicShape2D& symbol : symbols) {
    if (symbol.id < 0 || symbol.id > kMaxIndexedId) continue;
    const auto id = static_cast<std::size_t>(symbol.id);
    if (id >= symbol_labels_.size()) {
      symbol_labels_.resize(id + 1, kNotIndexed);
      symbol_names_.resize(id + 1);
    }
    symbol_labels_[id] = labelOfName(symbol.name);
    symbol_names_[id] = symbol.name;
  }
}

void IReward::setHardConstraints(const std::vector<std::pair<Color, Scope2D>>& constraints) {
  constraints_.clear();
  for (const auto& [color, scope] : constraints) {
    const auto class_it = classes_.find(color);
    if (class_it == classes_.end()) continue;
    const int label = labels_.at(class_it->second);
    Scope2D box = scope;
    if (box.width() < 0) {
      box = Scope2D(box.x() + box.width(), box.y(), -box.width(), box.height());
    }
    if (box.height() < 0) {
      box = Scope2D(box.x(), box.y() + box.height(), box.width(), -box.height());
    }
    constraints_[label].push_back(box);
  }
}

Array<unsigned char> IReward::classificationImage() const {
  const int w = width();
  const int h = height();
  Array<unsigned char> out(w, h, 3);
  // Colour of each class name (the first colour of a name, as the labels count names once).
  std::vector<std::pair<const Array<double>*, Color>> maps;
  for (const auto& [class_name, map] : scores_) {
    for (const auto& [color, n] : classes_) {
      if (n == class_name) {
        maps.emplace_back(&map, color);
        break;
      }
    }
  }
  forEachRow([&](int y) {
    for (int x = 0; x < w; ++x) {
      double best = -std::numeric_limits<double>::max();
      const Color* color = nullptr;
      for (const auto& [map, c] : maps) {
        const double v = (*map)(x, y);
        if (v > best) {
          best = v;
          color = &c;
        }
      }
      if (!color) continue;
      out(x, y, 0) = color->r;
      out(x, y, 1) = color->g;
      out(x, y, 2) = color->b;
    }
  });
  return out;
}

// ---------------------------------------------------------------------------------------------

SimpleReward::SimpleReward(const std::string& image_file, const ClassMap& classes)
    : IReward(image_file, classes, "") {
  SimpleReward::setImage(image_file);
}

std::unique_ptr<IReward> SimpleReward::clone() const {
  return std::unique_ptr<IReward>(new SimpleReward(*this));
}

void SimpleReward::setImage(const std::string& file_name) {
  IReward::setImage(file_name);
  const auto has = [this](const char* n) { return scores_.count(n) > 0; };
  Array<double>* window = has("window") ? &scoreMap("window") : nullptr;
  Array<double>* wall = has("wall") ? &scoreMap("wall") : nullptr;
  std::map<Color, Array<double>*> by_color;
  for (const auto& [color, class_name] : classes_) by_color[color] = &scoreMap(class_name);
  const int channels = image_.channels();
  forEachRow([&](int y) {
    const unsigned char* row = image_.ptr<unsigned char>(y);
    for (int x = 0; x < width(); ++x) {
      const unsigned char* p = row + x * channels;
      const Color c = channels >= 3 ? Color(p[2], p[1], p[0]) : Color(p[0], p[0], p[0]);
      const auto it = by_color.find(c);
      if (it != by_color.end()) {
        (*it->second)(x, y) = 1.0;
      } else if (c == Color(255, 255, 255) && window) {
        (*window)(x, y) = 1.0;
      } else if (c == Color(0, 0, 0) && wall) {
        (*wall)(x, y) = 1.0;
      }
    }
  });
  buildIntegrals();
}

}  // namespace lintra
