#pragma once

#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grammar/color.h"
#include "grammar/grammar2d.h"
#include "reward/label_image.h"

namespace lintra {

// Each class's colour as the pixel of an 8-bit BGR label image, by class name: for painting
// label images in a grammar's colours.
std::map<std::string, cv::Vec3b> labelPixelsByName(const ClassMap& classes);

// Pixel counts of truth against prediction and the measures derived from them. Truth pixels of
// no class are ignored (and counted); a prediction of no class on a class pixel counts as wrong.
class ConfusionMatrix {
 public:
  explicit ConfusionMatrix(std::vector<std::string> classes = {});

  // Throws EvaluationError when the sizes differ (the message names both sizes).
  void add(const LabelImage& truth, const LabelImage& predicted);
  // One pixel of truth class `t` (0 … classCount() − 1) predicted as `p` (classCount(): none).
  void add(int t, int p) { ++counts_[index(t, p)]; }
  // Adds another matrix over the same classes.
  void add(const ConfusionMatrix& other);

  const std::vector<std::string>& classes() const { return classes_; }
  int classCount() const { return static_cast<int>(classes_.size()); }
  // Truth `t` predicted as `p`; p == classCount() is "no class".
  std::int64_t count(int t, int p) const { return counts_[index(t, p)]; }
  std::int64_t ignored() const { return ignored_; }
  // Pixels taking part: every truth pixel of a class.
  std::int64_t counted() const;
  std::int64_t truthPixels(int c) const;
  std::int64_t predictedPixels(int c) const;

  // Per-class accuracy: correct / truth pixels of the class; none without truth pixels.
  std::optional<double> recall(int c) const;
  // Intersection over union; none when the class is neither in the truth nor predicted.
  std::optional<double> iou(int c) const;
  // Correct / counted; none when nothing was counted.
  std::optional<double> pixelAccuracy() const;
  // Means over the classes whose measure is defined.
  std::optional<double> meanRecall() const;
  std::optional<double> meanIoU() const;

 private:
  std::size_t index(int t, int p) const {
    return static_cast<std::size_t>(t) * (classes_.size() + 1) + static_cast<std::size_t>(p);
  }

  std::vector<std::string> classes_;
  std::vector<std::int64_t> counts_;  // classCount rows x (classCount + 1) columns
  std::int64_t ignored_ = 0;
};

// One truth/prediction pair of an evaluation.
struct PairEvaluation {
  std::string truth_path;
  std::string predicted_path;
  ConfusionMatrix matrix;
  std::vector<std::string> warnings;  // unknown colours, one line each
};

// Evaluates one pair of files. Throws ImageReadError or EvaluationError naming the file at fault,
// also for a truth or prediction of which more than half the pixels are of no class (a truth
// with no class pixel counts nothing; such a picture was drawn for another grammar).
// With `truth_classes` the truth is read through them (a dataset's palette), else as the
// prediction is.
PairEvaluation evaluatePair(const std::string& truth_path,
                            const std::string& predicted_path,
                            const EvaluationClasses& classes,
                            const EvaluationClasses* truth_classes = nullptr);

// Truth files of a folder paired with their predictions. The truth label images are the files
// named "*_truth_labels.*" when the folder has any (a folder of synthetic façades), else every
// label file (image or text matrix). The prediction of truth "K[_truth_labels].ext" is the
// prediction folder's file of the same name, else "K_labels.*" (what a parse writes), else "K.*".
struct FilePairing {
  std::vector<std::pair<std::string, std::string>> pairs;  // truth, prediction
  std::vector<std::string> unmatched;                      // truth files without a prediction
};
FilePairing pairFiles(const std::string& truth_dir, const std::string& predicted_dir);

// The first image file of `dir` named `stem` + one of `suffixes` (tried in order; of several
// extensions the first in name order), or empty.
std::string findImage(const std::string& dir,
                      const std::string& stem,
                      const std::vector<std::string>& suffixes);

// findImage for label files: images or text matrices.
std::string findLabelFile(const std::string& dir,
                          const std::string& stem,
                          const std::vector<std::string>& suffixes);

// The prediction file for the truth file `truth_name` in `predicted_dir`, or empty.
std::string findPrediction(const std::string& truth_name, const std::string& predicted_dir);

// All pairs of an evaluation and their sum.
struct EvaluationReport {
  ConfusionMatrix total;
  std::vector<PairEvaluation> pairs;
  std::vector<std::string> errors;  // one line per file that could not be evaluated
};

// Prints the table the evaluate command shows: matrix, recall, IoU, accuracy, ignored pixels.
std::string formatEvaluation(const ConfusionMatrix& matrix);
// PREFIX.csv: one row per truth class with its counts per predicted class, "no class", the truth
// pixel count, recall and IoU; then rows "mean" and "pixel accuracy". Throws EvaluationError.
void writeEvaluationCsv(const ConfusionMatrix& matrix, const std::string& path);
// PREFIX.json: classes, matrix, measures, ignored pixels, the pairs and the errors.
void writeEvaluationJson(const EvaluationReport& report, const std::string& path);
// The row-normalised confusion matrix as a picture: one cell per (truth, prediction) shaded by
// its share of the row, with the percentage and the class names along both sides.
cv::Mat renderConfusion(const ConfusionMatrix& matrix);

}  // namespace lintra
