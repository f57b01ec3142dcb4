#include "cnn/cnn_calibration.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "app/evaluation.h"

namespace lintra {

namespace {

// Probabilities of exactly 0 would give −∞ and make an offset powerless.
constexpr float kLogFloor = -30.0F;

}  // namespace

void CalibrationPixels::add(const std::vector<cv::Mat>& probabilities,
                            const cv::Mat& truth,
                            int stride) {
  if (static_cast<int>(probabilities.size()) != classes_) {
    throw std::invalid_argument("calibration: " + std::to_string(probabilities.size()) +
                                " probability maps for " + std::to_string(classes_) + " classes");
  }
  for (const cv::Mat& p : probabilities) {
    if (p.size() != truth.size() || p.type() != CV_32F) {
      throw std::invalid_argument("calibration: a probability map is not the truth's size");
    }
  }
  stride = std::max(1, stride);
  for (int y = 0; y < truth.rows; y += stride) {
    const int* t = truth.ptr<int>(y);
    for (int x = 0; x < truth.cols; x += stride) {
      if (t[x] < 0 || t[x] >= classes_) continue;
      truth_.push_back(t[x]);
      for (const cv::Mat& p : probabilities) {
        const float v = p.at<float>(y, x);
        log_p_.push_back(v > 0.0F ? std::max(kLogFloor, std::log(v)) : kLogFloor);
      }
    }
  }
}

std::vector<std::int64_t> CalibrationPixels::truthCounts() const {
  std::vector<std::int64_t> counts(static_cast<size_t>(classes_), 0);
  for (const int t : truth_) ++counts[static_cast<size_t>(t)];
  return counts;
}

double CalibrationPixels::meanIoU(const std::vector<double>& offsets) const {
  std::vector<std::string> names(static_cast<size_t>(classes_));
  ConfusionMatrix matrix(names);
  std::vector<float> b(offsets.begin(), offsets.end());
  b.resize(static_cast<size_t>(classes_), 0.0F);
  const float* row = log_p_.data();
  for (size_t i = 0; i < truth_.size(); ++i, row += classes_) {
    int best = 0;
    float best_v = row[0] + b[0];
    for (int c = 1; c < classes_; ++c) {
      const float v = row[c] + b[static_cast<size_t>(c)];
      if (v > best_v) {
        best_v = v;
        best = c;
      }
    }
    matrix.add(truth_[i], best);
  }
  return matrix.meanIoU().value_or(0.0);
}

std::vector<double> fitClassOffsets(const CalibrationPixels& pixels, double range, double step) {
  const int n = pixels.classes();
  std::vector<double> offsets(static_cast<size_t>(n), 0.0);
  if (pixels.size() == 0 || n < 2 || !(step > 0.0)) return offsets;
  double best = pixels.meanIoU(offsets);
  constexpr double kGain = 1e-4;
  constexpr int kSweeps = 4;
  const int steps = static_cast<int>(std::floor(range / step + 1e-9));
  // The offsets are defined up to a common shift: hold the most labelled class's.
  const std::vector<std::int64_t> labelled = pixels.truthCounts();
  const auto anchor =
      static_cast<int>(std::max_element(labelled.begin(), labelled.end()) - labelled.begin());
  for (int sweep = 0; sweep < kSweeps; ++sweep) {
    bool moved = false;
    for (int c = 0; c < n; ++c) {
      if (c == anchor) continue;
      std::vector<double> trial = offsets;
      for (int k = -steps; k <= steps; ++k) {
        trial[static_cast<size_t>(c)] = k * step;
        const double score = pixels.meanIoU(trial);
        if (score > best + kGain) {
          best = score;
          offsets = trial;
          moved = true;
        }
      }
    }
    if (!moved) break;
  }
  return offsets;
}

}  // namespace lintra
