#include "view/viewer2d.h"

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "grammar/pixel_coordinates.h"
#include "numeric/atomic_file.h"
#include "numeric/image_scale.h"

namespace lintra {
namespace {

constexpr int kBlankCanvasSize = 512;

void requireRenderable(const Shape2D& derivation) {
  if (!derivation.hasTree() || derivation.image().empty()) {
    throw std::invalid_argument("Cannot render a derivation without an image: '" +
                                derivation.name() + "'");
  }
}

// Fills every coloured leaf on `label` (same size as the derivation image).
void paintLeaves(const Shape2D& derivation, cv::Mat& label) {
  const int height = derivation.image().rows;
  for (const ShapeNode& leaf : derivation.leaves()) {
    const AtomicShape2D& shape = leaf.data();
    const auto p = pixelCornersFromScope(shape.scope, height);
    const Color& c = shape.bs.color;
    if (!c.isDefault()) {
      cv::rectangle(label, p[0], p[2], cv::Scalar(c.b, c.g, c.r), cv::FILLED, cv::LINE_8, 0);
    }
  }
}

// Draws every leaf's outline on `mask` with 0, its corners taken to the mask's size by `scale`.
void drawOutlines(const Shape2D& derivation, const ImageScale& scale, cv::Mat& mask) {
  const int height = derivation.image().rows;
  for (const ShapeNode& leaf : derivation.leaves()) {
    auto p = pixelCornersFromScope(leaf.data().scope, height);
    for (cv::Point& corner : p) corner = scale.originalFromParsed(corner);
    for (int i = 0; i < 4; ++i) {
      cv::line(mask, p[i], p[(i + 1) % 4], cv::Scalar::all(0), 1, cv::LINE_8);
    }
  }
}

cv::Mat colourLabels(const Shape2D& derivation) {
  requireRenderable(derivation);
  cv::Mat label = cv::Mat::zeros(derivation.image().size(), derivation.image().type());
  paintLeaves(derivation, label);
  return label;
}

}  // namespace

Viewer2D::Viewer2D()
    : label_(cv::Mat::zeros(kBlankCanvasSize, kBlankCanvasSize, CV_8UC3)),
      mask_(kBlankCanvasSize, kBlankCanvasSize, CV_8UC3, cv::Scalar::all(1)) {}

void Viewer2D::render(const Shape2D& derivation, bool draw_outlines, const cv::Mat& original) {
  const cv::Mat label = colourLabels(derivation);
  const cv::Mat& image = derivation.image();
  const cv::Mat& shown = original.empty() ? image : original;
  if (shown.type() != image.type()) {
    throw std::invalid_argument("Cannot draw a derivation over a picture of another type");
  }
  const ImageScale scale = ImageScale::between(shown.size(), image.size());
  background_ = shown.clone();
  label_ = scale.toOriginal(label, Resample::kLabels);
  mask_ = cv::Mat(shown.size(), image.type(), cv::Scalar::all(1));
  if (draw_outlines) drawOutlines(derivation, scale, mask_);
}

void Viewer2D::renderLabelIndexes(const Shape2D& derivation,
                                  const std::map<std::string, int>& indexes,
                                  cv::Size original) {
  requireRenderable(derivation);
  for (const ShapeNode& leaf : derivation.leaves()) {
    if (indexes.count(leaf.data().bs.name) == 0) {
      throw std::invalid_argument("No label index for symbol '" + leaf.data().bs.name + "'");
    }
  }
  const int height = derivation.image().rows;
  background_.release();
  label_ = cv::Mat::zeros(derivation.image().size(), CV_32SC1);
  for (const ShapeNode& leaf : derivation.leaves()) {
    const auto p = pixelCornersFromScope(leaf.data().scope, height);
    cv::rectangle(
        label_, p[0], p[2], cv::Scalar(indexes.at(leaf.data().bs.name)), cv::FILLED, cv::LINE_8, 0);
  }
  if (!original.empty()) {
    label_ = ImageScale::between(original, label_.size()).toOriginal(label_, Resample::kLabels);
  }
}

cv::Mat Viewer2D::composite(double alpha) const {
  if (background_.empty()) return label_.clone();
  cv::Mat out;
  cv::addWeighted(background_, 1.0 - alpha, label_, alpha, 0.0, out);
  cv::multiply(out, mask_, out);
  return out;
}

void Viewer2D::save(const std::string& path, double alpha) const {
  try {
    writeImageAtomically(path, composite(alpha));
  } catch (const FileWriteError& e) {
    throw FileWriteError(std::string("Cannot write image file: ") + e.what());
  }
}

double appearanceSimilarity(const Shape2D& a, const Shape2D& b) {
  const cv::Mat la = colourLabels(a);
  const cv::Mat lb = colourLabels(b);
  if (la.size() != lb.size()) {
    throw std::invalid_argument("Cannot compare derivations of images of different sizes");
  }
  long equal = 0;
  for (int row = 0; row < la.rows; ++row) {
    const auto* pa = la.ptr<cv::Vec3b>(row);
    const auto* pb = lb.ptr<cv::Vec3b>(row);
    for (int col = 0; col < la.cols; ++col) equal += pa[col] == pb[col] ? 1 : 0;
  }
  return static_cast<double>(equal) / (static_cast<double>(la.cols) * la.rows);
}

}  // namespace lintra
