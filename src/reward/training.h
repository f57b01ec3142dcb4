#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "reward/gmm_classifier.h"
#include "reward/label_image.h"
#include "reward/randomized_forest.h"
#include "reward/reward.h"

namespace lintra {

// A photograph and its label image (each pixel painted in its class colour).
struct LabelledImage {
  std::string image;
  std::string labels;
};

// Pairs the images of `images_dir` with the label files of `labels_dir` of the same stem
// (any image extension, or a text matrix), sorted by name. RewardError when a folder is missing or
// no pair exists.
std::vector<LabelledImage> findLabelledImages(const std::string& images_dir,
                                              const std::string& labels_dir);

struct TrainingOptions {
  int stride = 2;                     // sample every stride-th pixel in x and y (>= 1)
  int max_samples_per_class = 50000;  // GMM: evenly thinned beyond this many colours per class
  // Forest parameters.
  int trees = 10;
  int depth = 10;
  int patch_side = 15;  // patch of side × side pixels × 3 channels

  // Empty when valid, else what is wrong.
  std::string validate() const;
};

// What training saw: samples per class name, label pixels of colours that are no class.
struct TrainingSummary {
  int num_images = 0;
  std::map<std::string, long> samples;  // what the model was fitted to (GMM: after thinning)
  // Labelled pixels sampled per class: the class frequencies the model file stores.
  std::map<std::string, long> pixels;
  long unknown_pixels = 0;  // sampled label pixels of no class (unlabelled, ignored, unknown)
  std::vector<std::string> warnings;  // per label file of colours or indexes in no table
  double seconds = 0.0;
};

// Called after each image with (images done, total).
using TrainingProgress = std::function<void(int done, int total)>;

// Both trainers read the label files through `label_classes` (a grammar's classes, perhaps
// through a dataset palette: label_image.h), else in the colours of `classes`. Both throw
// ImageReadError for an image or label image that cannot be read, RewardError
// for a label image of another size than its image, and RewardError naming every class of
// `classes` with too few sampled pixels (a GMM needs 4, a forest 1), before anything is written.

// One mixture of 3 components per class, labels numbered in class-map order as the rewards do,
// with the class frequencies of the sampled label pixels (before thinning).
GMMClassifier trainGmm(const std::vector<LabelledImage>& images,
                       const ClassMap& classes,
                       const TrainingOptions& options,
                       TrainingSummary* summary,
                       const TrainingProgress& progress = {},
                       const EvaluationClasses* label_classes = nullptr);

// A forest over patches centred on labelled pixels (at least half a patch from the border); its
// class histogram counts them, the class frequencies.
RandomizedForest trainForest(const std::vector<LabelledImage>& images,
                             const ClassMap& classes,
                             const TrainingOptions& options,
                             TrainingSummary* summary,
                             const TrainingProgress& progress = {},
                             const EvaluationClasses* label_classes = nullptr);

}  // namespace lintra
