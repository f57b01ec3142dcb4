#pragma once

#include <QImage>
#include <map>
#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "app/facade_elements.h"
#include "grammar/shape2d.h"

namespace lintra {

class Kernel2D;
class GMMReward;
struct RunSummary;

// Writes a replay file: image path, grammar path, with a `height` "height N" (the parse was made
// on the image resized to N rows), then the rule indexes. Throws std::runtime_error naming the
// file when it cannot be written.
void writeReplayFile(const std::string& path,
                     const std::string& image_path,
                     const std::string& grammar_path,
                     const std::vector<int>& sequence,
                     int height = 0);

// True when `stem` (a file name without its extension) names a picture a run writes under a
// prefix whose last component is `prefix_name`: "<prefix_name>_best", "_labels", a view, ...
bool isResultPictureOf(const std::string& stem, const std::string& prefix_name);

// Every result file of a run, named by appending a suffix to the output prefix exactly as given
// (no separator inserted). The window and the command line write through this one class; every
// writer throws FileWriteError naming the file and why when it cannot write.
class ResultWriter {
 public:
  // With `original`, the picture the image parsed was resized from (Kernel2D::sourcePicture()),
  // the pictures of a parse are drawn over it at its size.
  explicit ResultWriter(std::string prefix, cv::Mat original = {})
      : prefix_(std::move(prefix)), original_(std::move(original)) {}

  const std::string& prefix() const { return prefix_; }
  std::string path(const std::string& suffix) const { return prefix_ + suffix; }
  // Creates the folder the prefix names.
  void makeFolder() const;

  // "_best.png": class colours at weight 0.5 over the image, leaf outlines. Returns the path.
  std::string writeBest(const Shape2D& best) const;
  // "_best_symbols.png": pure class colours, no outlines. False (nothing written) for a
  // derivation without tree.
  bool writeBestSymbols(const Shape2D& best) const;
  // "_gmm.txt": the classifier with its label -> class-name table.
  void writeGmmModel(const GMMReward& reward) const;
  // "_<view>.png" for every non-empty view, in view-name order; returns the names written.
  // FileWriteError naming every file that could not be written, after writing the others.
  std::vector<std::string> writeViews(const std::map<std::string, QImage>& views) const;
  // "_tree.dot" of the kernel's derivation.
  void writeTree(Kernel2D& kernel) const;
  // "_labels.png": label indexes of the kernel's derivation.
  void writeLabels(Kernel2D& kernel) const;
  // "_elements.json" (the terminal shapes of the kernel's derivation as data) and "_parse.svg"
  // (them as rectangles over the image). Returns the elements.
  FacadeElements writeElements(const Kernel2D& kernel) const;
  // "_sequence.txt": the replay file of a parse, made on `image_path` resized to `height` rows
  // (0: as it is).
  void writeSequence(const std::string& image_path,
                     const std::string& grammar_path,
                     const std::vector<int>& sequence,
                     int height = 0) const;
  // "_returns.csv" (episode, learning return, greedy return, best so far) and "_returns.png"
  // (the three curves with axes and a legend).
  void writeReturns(const std::vector<double>& learn, const std::vector<double>& greedy) const;
  // "_summary.json".
  void writeSummary(const RunSummary& summary) const;

 private:
  std::string prefix_;
  cv::Mat original_;
};

}  // namespace lintra
