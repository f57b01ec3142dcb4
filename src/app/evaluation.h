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

namespace lintra {

// Bad evaluation input: an unreadable label image, sizes that differ, a folder without label
// images. The message names the file at fault and is meant for the user as it stands.
class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The classes label images are read in: Grammar2D::classNames(). A colour label image paints a
// class in its colour; a label-index image (one channel) holds Grammar2D::labelIndexes(), 1 +
// the class's position here, 0 for "no class".
struct EvaluationClasses {
  std::vector<std::string> names;
  std::map<Color, int> colour_to_class;  // alpha 1.0; index into `names`

  static EvaluationClasses fromGrammar(const Grammar2D& grammar);
  int count() const { return static_cast<int>(names.size()); }
};

// A label image decoded into class indexes.
struct LabelImage {
  static constexpr int kNoClass = -1;

  cv::Mat classes;  // CV_32S; kNoClass where the pixel is no class
  bool index_image = false;
  // Pixels whose colour (or index) is no class, by colour ("r g b" or "index k"); black and the
  // index 0 (unlabelled) count here too.
  std::map<std::string, std::int64_t> unknown;
  std::int64_t unknownPixels() const;
  // "3 pixels in 2 colours of no class (7 7 7: 2, index 9: 1)", empty when there are none.
  std::string describeUnknown() const;
};

// Decodes a colour or label-index image. Throws ImageReadError when the file cannot be read as an
// image, EvaluationError naming the file when its layout is neither.
LabelImage readLabelImage(const std::string& path, const EvaluationClasses& classes);
LabelImage decodeLabelImage(const cv::Mat& image, const EvaluationClasses& classes);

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
PairEvaluation evaluatePair(const std::string& truth_path,
                            const std::string& predicted_path,
                            const EvaluationClasses& classes);

// Truth files of a folder paired with their predictions. The truth label images are the files
// named "*_truth_labels.*" when the folder has any (a folder of synthetic façades), else every
// image file. The prediction of truth "K[_truth_labels].ext" is the prediction folder's file of
// the same name, else "K_labels.*" (what a parse writes), else "K.*".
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
