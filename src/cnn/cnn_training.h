#pragma once

#include <cstdint>
#include <opencv2/core.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/evaluation.h"
#include "cnn/cnn_model.h"
#include "reward/training.h"

namespace lintra {

// How a network is trained.
struct CnnTrainingOptions {
  int epochs = 60;     // passes over the training images
  int height = 384;    // working height the images are resized to, pixels
  int threads = 4;     // torch threads
  unsigned seed = 1;   // weights, crops and jitter
  int batch_size = 4;  // crops per optimisation step
  int crop = 160;      // side of the square training crops at the working scale, pixels
  // Crops drawn from every training image per epoch: a crop covers a fraction of an image, and a
  // few dozen images give too few steps per epoch at one crop each.
  int crops_per_image = 8;
  int levels = 4;               // U-Net encoder levels
  int base_channels = 16;       // channels of the first level, doubled per level
  double learning_rate = 2e-3;  // Adam's, decayed along a cosine to 0 over the epochs
  // Loss weight of a class ∝ frequency^-balance (0: unweighted, 1: fully balanced), so that
  // rare classes (doors, windows) are not drowned by the wall; the network's posteriors then
  // carry priors ∝ frequency^(1 - balance).
  double balance = 0.5;
  // Share of the crops centred on a pixel of a class drawn evenly among those of the image, the
  // others anywhere: windows and doors then fill more crops without the loss over-weighting them.
  double class_crops = 0.0;
  // Weight of a soft Dice term beside the cross-entropy: it scores each class by its overlap in
  // the batch, so a rare class counts as much as the wall, as mean IoU counts it.
  double dice = 0.0;
  // Average each prediction with that of the mirrored image (validation included).
  bool mirror = true;
  // Fit the class offsets on the validation pairs once trained (see calibrateCnn).
  bool calibrate = true;

  // Empty when valid, else what is wrong.
  std::string validate() const;
};

// One epoch's record.
struct CnnEpoch {
  int epoch = 0;                       // 1, 2, ...
  double loss = 0.0;                   // mean training loss over the epoch's batches
  double validation_miou = 0.0;        // mean IoU over the classes on the validation images
  double validation_accuracy = 0.0;    // pixel accuracy there
  std::vector<double> validation_iou;  // per class, NaN for a class neither labelled nor found
  double seconds = 0.0;                // since training started
  bool best = false;                   // the best validation mean IoU so far
};

// Receives the training's progress on the training thread.
class CnnTrainingObserver {
 public:
  virtual ~CnnTrainingObserver() = default;
  // After every batch; returning false stops training there (the best epoch so far is kept).
  virtual bool onBatch(int epoch, int batch, int batches, double loss) { return true; }
  // After every epoch, with the network as it is now (the best so far when epoch.best).
  virtual void onEpoch(const CnnEpoch& epoch, const CnnModel& model) {}
};

// Class offsets fitted on labelled pixels, and the mean IoU there without and with them.
struct CnnCalibration {
  std::vector<double> offsets;
  double before = 0.0;
  double after = 0.0;
  std::int64_t pixels = 0;  // labelled pixels they were fitted on
};

struct CnnTrainingResult {
  CnnModel model;                 // the weights of the best epoch, with their info
  std::vector<CnnEpoch> history;  // every finished epoch
  bool stopped = false;           // the observer stopped training early
  double seconds = 0.0;
  std::optional<CnnCalibration> calibration;  // with validation pairs and options.calibrate
};

// Splits `images` into training and validation pairs: a `share` of them (at least one, at most
// all but one), drawn with `seed`.
std::pair<std::vector<LabelledImage>, std::vector<LabelledImage>> splitForValidation(
    const std::vector<LabelledImage>& images, double share, unsigned seed);

// Trains a network for `classes` (its outputs, in their order) on random crops of the training
// pairs, with flips, scale and brightness/contrast/colour jitter; pixels of no class are
// ignored. Keeps the epoch of the best validation mean IoU (without validation pairs: the
// lowest training loss). Label images are read as `evaluate` reads them: ImageReadError or
// EvaluationError name a file that cannot be read or whose size is not its image's;
// std::invalid_argument for invalid options. With `label_classes` the label files are read
// through them (a dataset's palette), else through `classes`.
CnnTrainingResult trainCnn(const std::vector<LabelledImage>& training,
                           const std::vector<LabelledImage>& validation,
                           const EvaluationClasses& classes,
                           const CnnTrainingOptions& options,
                           CnnTrainingObserver* observer = nullptr,
                           const EvaluationClasses* label_classes = nullptr);

// Fits `model`'s class offsets (see cnn_calibration.h) on labelled pairs seen at its working
// height, replacing any it had. Label images are read as trainCnn reads them, with the same
// errors.
CnnCalibration calibrateCnn(CnnModel& model,
                            const std::vector<LabelledImage>& pairs,
                            const EvaluationClasses& classes,
                            const EvaluationClasses* label_classes = nullptr);

namespace cnn_detail {

// A training sample's geometric augmentation: scaled to `scaled_height` rows, the `side` square
// cropped at `corner` (padded with grey and kIgnored labels where the image is smaller), mirrored
// when `flip`. The label image is resized by nearest neighbour, so every crop pixel keeps the
// class of the image pixel it shows.
struct CropGeometry {
  int scaled_height = 0;
  cv::Point corner;
  bool flip = false;
};
constexpr std::uint8_t kIgnored = 255;  // label of a pixel of no class in the loss
void cropPair(const cv::Mat& image,
              const cv::Mat& labels,
              int side,
              const CropGeometry& geometry,
              cv::Mat& image_crop,
              cv::Mat& labels_crop);

}  // namespace cnn_detail

// The training curves as a picture: loss above, validation mean IoU below, by epoch.
cv::Mat plotTrainingCurves(const std::vector<CnnEpoch>& history);

}  // namespace lintra
