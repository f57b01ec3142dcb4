#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

namespace lintra {

// Labelled pixels and the network's log-probabilities there, gathered from validation images to
// fit class offsets on.
class CalibrationPixels {
 public:
  explicit CalibrationPixels(int classes) : classes_(classes) {}

  // Every `stride`-th pixel in both directions of `truth` (CV_32S, a class index or negative for
  // no class) whose class is one of the network's, with the log of `probabilities` (one CV_32F
  // map per class, truth's size) there. Throws std::invalid_argument for maps of another size or
  // count.
  void add(const std::vector<cv::Mat>& probabilities, const cv::Mat& truth, int stride = 1);

  int classes() const { return classes_; }
  size_t size() const { return truth_.size(); }
  // Pixels of each class.
  std::vector<std::int64_t> truthCounts() const;
  // Mean IoU over the classes present in the truth or the prediction, when each pixel takes the
  // class of the largest log-probability plus its offset (ties to the lower index).
  double meanIoU(const std::vector<double>& offsets) const;

 private:
  int classes_;
  std::vector<float> log_p_;  // size() × classes_
  std::vector<int> truth_;
};

// Per-class offsets added to the network's log-probabilities so that the most probable class
// scores the best mean IoU on `pixels`: the plain most probable class maximises pixel accuracy,
// which gives thin windows and rare doors to the wall. Coordinate search over offsets in
// [-range, range] by `step`, the offset of the most labelled class held at 0; a change is kept
// only if it gains more than 1e-4, so that noise on a few pixels does not move an offset. All
// zeros without pixels.
std::vector<double> fitClassOffsets(const CalibrationPixels& pixels,
                                    double range = 3.0,
                                    double step = 0.125);

}  // namespace lintra
