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

namespace {

// trunc(v) clamped to [0, hi]; NaN gives 0.
int clampedTrunc(double v, int hi) {
  v = std::trunc(v);
  if (!(v > 0.0)) return 0;
  if (v > hi) return hi;
  return static_cast<int>(v);
}

}  // namespace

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
      scores_(other.scores_) {
  for (const auto& [class_name, integral] : other.integrals_) {
    integrals_[class_name] = integral.clone();
  }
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
}

void IReward::releaseIntegrals() { integrals_.clear(); }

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
}

PixelBox IReward::pixelBox(const AtomicShape2D& shape) const {
  const Scope2D& s = shape.scope;
  const int w = width();
  const int h = height();
  PixelBox box;
  box.x0 = clampedTrunc(s.x(), w);
  box.x1 = clampedTrunc(s.x() + s.width(), w);
  box.y0 = clampedTrunc(pixelRowFromGrammarY(s.y() + s.height(), h), h);
  box.y1 = clampedTrunc(pixelRowFromGrammarY(s.y(), h), h);
  return box;
}

double IReward::boxSum(const std::string& class_name, const PixelBox& box) const {
  const auto it = integrals_.find(class_name);
  if (it == integrals_.end() || box.isEmpty()) return 0.0;
  const cv::Mat& i = it->second;
  if (box.x1 >= i.cols || box.y1 >= i.rows || box.x0 < 0 || box.y0 < 0) return 0.0;
  return i.at<double>(box.y1, box.x1) + i.at<double>(box.y0, box.x0) -
         i.at<double>(box.y0, box.x1) - i.at<double>(box.y1, box.x0);
}

bool IReward::matchesHardConstraint(const AtomicShape2D& shape) const {
  const auto label = labels_.find(shape.bs.name);
  if (label == labels_.end()) return false;
  const auto entry = constraints_.find(label->second);
  if (entry == constraints_.end()) return false;
  for (const Scope2D& scope : entry->second) {
    if ((scope.dimension() - shape.scope.dimension()).norm() < 4.1 &&
        (scope.position() - shape.scope.position()).norm() < 4.1) {
      return true;
    }
  }
  return false;
}

double IReward::reward(const AtomicShape2D& shape) const {
  if (labels_.find(shape.bs.name) == labels_.end()) return 0.0;
  if (matchesHardConstraint(shape)) {
    logInfo("Constraint met!");
    return 2.0 * shape.scope.width() * shape.scope.height();
  }
  return boxSum(shape.bs.name, pixelBox(shape));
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
