#pragma once

#include <map>
#include <opencv2/core/mat.hpp>
#include <string>

#include "grammar/shape2d.h"
#include "view/iviewer.h"

namespace lintra {

// Paints the leaves of a derivation: a colour segmentation blended over the parsed image, or a
// label-index image. Leaf rectangles include both corner pixels (a scope at x = 10 of width 30
// covers columns 10..40).
class Viewer2D : public IViewer {
 public:
  // Blank 512 x 512 canvases and no background.
  Viewer2D();

  // background = copy of the derivation's image; label = leaves in their symbol colours (leaves
  // without a colour stay black); mask = 1 except 0 on the leaf outlines when `draw_outlines`.
  // With `original`, the picture the derivation's image was resized from (ImageScale), all three
  // are at its size and the background is `original`: the leaves are painted at the
  // derivation's size and enlarged by nearest neighbour, the outlines drawn one pixel wide at the
  // original size. Throws std::invalid_argument for a derivation without tree or image.
  void render(const Shape2D& derivation, bool draw_outlines, const cv::Mat& original = {});

  // label = 32-bit single-channel image holding, on each leaf, the index `indexes` gives its
  // symbol name; no background. With an `original` size, the labels are enlarged to it by
  // nearest neighbour. Throws std::invalid_argument naming the first leaf symbol missing from
  // `indexes` (nothing is painted then).
  void renderLabelIndexes(const Shape2D& derivation,
                          const std::map<std::string, int>& indexes,
                          cv::Size original = {});

  // What save() writes: the label image when there is no background, else
  // ((1 - alpha) * background + alpha * label) * mask, saturated to 8 bits.
  cv::Mat composite(double alpha = 0.5) const;

  // Writes composite(alpha); the format follows the extension. Throws FileWriteError naming
  // the path when the file cannot be written.
  void save(const std::string& path, double alpha = 0.5) const;

  const cv::Mat& background() const { return background_; }
  const cv::Mat& labelImage() const { return label_; }
  const cv::Mat& mask() const { return mask_; }

 private:
  cv::Mat background_;
  cv::Mat label_;
  cv::Mat mask_;
};

// Fraction of pixels whose colour label is the same in both derivations (1.0 for identical
// ones). Throws std::invalid_argument when the images differ in size.
double appearanceSimilarity(const Shape2D& a, const Shape2D& b);

}  // namespace lintra
