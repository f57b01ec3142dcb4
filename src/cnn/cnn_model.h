#pragma once

#include <array>
#include <memory>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/color.h"

namespace lintra {

// A network model file that cannot be read, is no Lintra network, or does not fit the grammar.
// The message names the file and is meant for the user as it stands.
class CnnModelError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One output of the network: a terminal class of the grammar it was trained for.
struct CnnClass {
  std::string name;
  Color colour;
  bool operator==(const CnnClass&) const = default;
};

// What a network model is, stored in its file beside the weights.
struct CnnModelInfo {
  std::vector<CnnClass> classes;  // output channels in order
  int height = 256;               // working height: images are resized to it, pixels
  int levels = 4;                 // encoder levels of the U-Net
  int base_channels = 16;         // channels of its first level (doubled per level)
  // Input normalisation of R, G, B in [0, 1]: (v - mean) / deviation.
  std::array<double, 3> mean = {0.5, 0.5, 0.5};
  std::array<double, 3> deviation = {0.25, 0.25, 0.25};
  std::vector<double> frequencies;   // share of each class among the training label pixels
  std::vector<double> loss_weights;  // class weights of the training loss (all 1: unweighted)
  // Added to the log-probabilities before they are used (empty: none), fitted on validation
  // pixels so that the most probable class scores the best mean IoU.
  std::vector<double> class_offsets;
  // Probabilities are the mean of the image's and of its mirror image's (the network is not
  // exactly symmetric, and the two views' errors partly cancel).
  bool mirror = false;
  // How training went: epochs run, the epoch kept and its validation mean IoU.
  int epochs = 0;
  int best_epoch = 0;
  double validation_miou = 0.0;

  // "wall, window, door, sky".
  std::string classList() const;
  // Empty when the class names are those of `grammar_classes` (in any order), else the message
  // refusing the model with both lists.
  std::string mismatch(const ClassMap& grammar_classes) const;
};

// A trained segmentation network. The file is one torch archive: the weights, and the info as
// JSON under the key "lintra_cnn_info" (its "format" says "lintra-cnn 1").
class CnnModel {
 public:
  // A new network with random weights for `info` (classes, levels, channels).
  explicit CnnModel(CnnModelInfo info);
  CnnModel(CnnModel&&) noexcept;
  CnnModel& operator=(CnnModel&&) noexcept;
  ~CnnModel();

  // Throws CnnModelError naming the file when it is missing, not a torch archive, or an archive
  // without (or with an unreadable) Lintra info or weights that do not fit it.
  static CnnModel load(const std::string& path);
  // Atomically; throws FileWriteError.
  void save(const std::string& path) const;

  const CnnModelInfo& info() const { return info_; }
  CnnModelInfo& info() { return info_; }

  // Per-class probabilities (CV_32F, the image's size, in info().classes order, summing to 1 at
  // every pixel) of an 8-bit BGR (or grey) image: the network runs at the working height (twice
  // with info().mirror), the class offsets reweigh its softmax, and the result is resized
  // bilinearly back. Throws CnnModelError for an empty image.
  std::vector<cv::Mat> probabilities(const cv::Mat& image) const;
  // Index of the most probable class at every pixel (CV_32S), at the image's size.
  cv::Mat classify(const cv::Mat& image) const;

  // The network itself (torch), for the trainer in this library.
  struct Network;
  Network& network() const { return *network_; }

 private:
  CnnModelInfo info_;
  std::unique_ptr<Network> network_;
};

// Threads torch's own operations use (process-wide).
void setCnnThreads(int threads);

}  // namespace lintra
