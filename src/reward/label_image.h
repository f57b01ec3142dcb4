#pragma once

// The one reader of label files: evaluation, the trainers and the network all decode truth
// labels here, so a palette or a class mapping given to any of them means the same thing.

#include <cstdint>
#include <map>
#include <opencv2/core.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "grammar/color.h"

namespace lintra {

class Grammar2D;

// Bad label input: an unreadable label file, sizes that differ, a folder without label files,
// a palette or class mapping that does not fit. The message names the file or value at fault
// and is meant for the user as it stands.
class EvaluationError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// How label files are read into the classes of a grammar (Grammar2D::classNames()). Without a
// palette a colour label image paints a class in its colour, a label-index image (one channel)
// or a text matrix holds 1 + the class's position in `names` (Grammar2D::labelIndexes()), 0 for
// "no class". A dataset palette replaces both tables (see label_palette.h).
struct EvaluationClasses {
  static constexpr int kIgnored = -2;  // a value of a known dataset class the grammar lacks

  std::vector<std::string> names;
  std::map<Color, int> colour_to_class;  // alpha 1.0; index into `names`, or kIgnored
  // Index into `names` or kIgnored per label index; without a palette 1 + position, as
  // P_labels.png is.
  std::map<int, int> index_to_class;
  // The dataset class name of each colour or index mapping to kIgnored, for reports.
  std::map<Color, std::string> ignored_colour_names;
  std::map<int, std::string> ignored_index_names;
  // Label values that mean "unlabelled" in the dataset: no class, and not reported as unknown.
  std::vector<Color> unlabelled_colours;
  std::vector<int> unlabelled_indexes;
  // True when the tables are a dataset palette's: label values are then read through them alone
  // (an index image through a colour palette holds no class).
  bool from_palette = false;

  static EvaluationClasses fromGrammar(const Grammar2D& grammar);
  // The classes of a class map in its own numbering (labelsOf), for callers without a grammar.
  static EvaluationClasses fromClassMap(const ClassMap& classes);
  int count() const { return static_cast<int>(names.size()); }
  // True when label images are read as indexes only (a paletted PNG gives its indexes).
  bool readsIndexesOnly() const { return from_palette && colour_to_class.empty(); }
};

// A label file decoded into class indexes.
struct LabelImage {
  static constexpr int kNoClass = -1;

  cv::Mat classes;  // CV_32S; kNoClass where the pixel is no class of the grammar
  bool index_image = false;
  // Pixels whose colour (or index) is no class and in no palette, by colour ("r g b" or
  // "index k"); without a palette black and the index 0 (unlabelled) count here too.
  std::map<std::string, std::int64_t> unknown;
  // Pixels of a dataset class the grammar lacks (mapped to "ignored"), by that class's name.
  std::map<std::string, std::int64_t> ignored;
  std::int64_t unknownPixels() const;
  // "3 pixels in 2 colours of no class (7 7 7: 2, index 9: 1)", empty when there are none.
  std::string describeUnknown() const;
  // "12 pixels of classes ignored (cornice: 8, sill: 4)", empty when there are none.
  std::string describeIgnored() const;
};

// True for the names a label file may have: an image file or a text matrix (".txt").
bool isLabelFileName(std::string_view path);

// Decodes a colour image, a label-index image or a text matrix (one integer per pixel, -1 for
// unlabelled). Throws ImageReadError when an image file cannot be read, EvaluationError naming
// the file when its layout is none of these.
LabelImage readLabelImage(const std::string& path, const EvaluationClasses& classes);
LabelImage decodeLabelImage(const cv::Mat& image, const EvaluationClasses& classes);

}  // namespace lintra
