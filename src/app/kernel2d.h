#pragma once

#include <map>
#include <memory>
#include <string>

#include "grammar/driver2d.h"
#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "numeric/image_scale.h"

namespace lintra {

class Viewer2D;

// Base of the application kernels: keeps the interpreter running for its lifetime and owns the
// current grammar, the current derivation, a renderer and a driver. One kernel exists per
// process; it must be destroyed by the thread that made it.
class Kernel2D {
 public:
  // Starts the interpreter (with the PythonWrap2D module) unless it is running already.
  Kernel2D();
  Kernel2D(const Kernel2D&) = delete;
  Kernel2D& operator=(const Kernel2D&) = delete;
  // Stops the interpreter if this kernel started it.
  virtual ~Kernel2D();

  // The whole-image derivation of an image file. Throws ImageReadError when the file is missing
  // or not an image; the current derivation is then kept.
  void setImage(const std::string& path);
  // The whole-image derivation of an image file resized to `height` rows (ImageScale; 0: as it
  // is). With `scaled_file`, the resized picture is written there and the derivation is named
  // after it (rewards and agents read their image from that name); without, it is named `path`.
  // saveShape and saveLabelIndexes then write at the size of `path`'s image, over it. Throws
  // ImageReadError (ImageSizeError beyond the pixel limit) or FileWriteError; the current
  // derivation is then kept.
  void setImage(const std::string& path,
                int height,
                Resample kind,
                const std::string& scaled_file = {});
  // The image file set last, as named, before any resizing.
  const std::string& sourceImage() const { return source_image_; }
  // From the source image's size to the derivation's.
  const ImageScale& imageScale() const { return scale_; }
  // The rows the source image was resized to; 0 when it is parsed as it is.
  int parsedHeight() const { return scale_.isIdentity() ? 0 : scale_.parsed().height; }
  // The source image when it is parsed resized (results are drawn over it); empty otherwise.
  const cv::Mat& sourcePicture() const { return source_picture_; }
  // Loads and expands a grammar. Throws GrammarFileError when the file cannot be opened, is not
  // XML or has a wrong root element.
  void setGrammar(const std::string& path);
  // Saves the current derivation in the format the path names: an image extension
  // (hasImageExtension) the segmentation blended with `alpha` over the image (the source image,
  // at its size, when it is parsed resized), a last three characters "dot" the graph, "txt" the
  // node list (both in pixels of the image parsed). Throws FileWriteError when the file cannot
  // be written and, writing nothing, for any other name ("Unknown file format to save the shape:
  // <path> ...").
  void saveShape(const std::string& path, double alpha = 0.5, bool draw_outlines = true);
  // Saves the label-index image of the current derivation (8 bits, one channel; 16 bits beyond
  // 255 classes): each leaf is painted with labelIndexes() of its symbol, at the source image's
  // size (nearest neighbour) when it is parsed resized. Throws FileWriteError when the file
  // cannot be written.
  void saveLabelIndexes(const std::string& path);
  // Class index of every symbol: the grammar's labelIndexes() for its terminal classes, 0
  // (unlabelled) for the other symbols of the derivation's leaves.
  std::map<std::string, int> labelIndexes() const;

  // The grammar file loaded last; empty when the last load failed.
  const std::string& grammarFile() const { return grammar_file_; }
  Grammar2D& grammar() { return grammar_; }
  const Grammar2D& grammar() const { return grammar_; }
  Shape2D& derivation() { return derivation_; }
  const Shape2D& derivation() const { return derivation_; }
  Viewer2D& viewer() { return *viewer_; }
  const Driver2D& driver() const { return *driver_; }

 protected:
  // Declared first: destroyed last, after the grammar and derivation that may hold script values.
  struct InterpreterOwner {
    InterpreterOwner();
    ~InterpreterOwner();
    bool started_here = false;
  } interpreter_;
  Grammar2D grammar_;
  std::string grammar_file_;
  Shape2D derivation_;
  std::string source_image_;
  ImageScale scale_;
  cv::Mat source_picture_;
  std::unique_ptr<Driver2D> driver_;
  std::unique_ptr<Viewer2D> viewer_;
};

}  // namespace lintra
