#include "app/kernel2d.h"

#include <opencv2/imgcodecs.hpp>

#include "grammar/python_wrap2d.h"
#include "numeric/array.h"
#include "numeric/atomic_file.h"
#include "numeric/image_file.h"
#include "numeric/log.h"
#include "script/interpreter.h"
#include "view/tree_export.h"
#include "view/viewer2d.h"

namespace lintra {

Kernel2D::InterpreterOwner::InterpreterOwner() {
  started_here = !Interpreter::isRunning();
  startInterpreter();
}

Kernel2D::InterpreterOwner::~InterpreterOwner() {
  // A kernel made while another owner keeps the interpreter (a test, an embedding program)
  // leaves it running for that owner.
  if (started_here) Interpreter::stop();
}

Kernel2D::Kernel2D()
    : driver_(std::make_unique<Driver2D>()), viewer_(std::make_unique<Viewer2D>()) {}

Kernel2D::~Kernel2D() {
  driver_.reset();
  viewer_.reset();
  // The derivation's and grammar's script values go before the interpreter stops.
  derivation_ = Shape2D();
  grammar_ = Grammar2D();
}

void Kernel2D::setImage(const std::string& path) {
  derivation_ = Shape2D(path);
  source_image_ = path;
  scale_ = ImageScale(derivation_.image().size(), 0);
  source_picture_.release();
}

void Kernel2D::setImage(const std::string& path,
                        int height,
                        Resample kind,
                        const std::string& scaled_file) {
  cv::Mat source;
  Shape2D derivation = resizedImageShape(path, height, kind, &source);
  const ImageScale scale = ImageScale::between(source.size(), derivation.image().size());
  if (!scale.isIdentity() && !scaled_file.empty()) {
    writeImageAtomically(scaled_file, derivation.image());
    derivation.setName(scaled_file);
  }
  derivation_ = std::move(derivation);
  source_image_ = path;
  scale_ = scale;
  source_picture_ = scale.isIdentity() ? cv::Mat() : source;
}

void Kernel2D::setGrammar(const std::string& path) {
  grammar_file_.clear();
  grammar_.load(path, true);
  grammar_file_ = path;
}

void Kernel2D::saveShape(const std::string& path, double alpha, bool draw_outlines) {
  const std::string ending = path.size() >= 3 ? path.substr(path.size() - 3) : path;
  if (hasImageExtension(path)) {
    viewer_->render(derivation_, draw_outlines, source_picture_);
    viewer_->save(path, alpha);
  } else if (ending == "dot") {
    DotViewer(path).write(derivation_);
  } else if (isTextFileName(path)) {
    TxtViewer(path).write(derivation_);
  } else {
    throw FileWriteError("Unknown file format to save the shape: " + path +
                         " (the name must end in png, jpg, dot or txt)");
  }
}

std::map<std::string, int> Kernel2D::labelIndexes() const {
  std::map<std::string, int> indexes = grammar_.labelIndexes();
  // Leaves that no terminal names (the bare image, an unfinished parse) are unlabelled.
  for (const auto& leaf : derivation_.leaves()) indexes.emplace(leaf.data().bs.name, 0);
  return indexes;
}

void Kernel2D::saveLabelIndexes(const std::string& path) {
  const std::map<std::string, int> indexes = labelIndexes();
  viewer_->renderLabelIndexes(
      derivation_, indexes, scale_.isIdentity() ? cv::Size() : scale_.original());
  int classes = 0;
  for (const auto& [name, index] : indexes) classes = std::max(classes, index);
  cv::Mat out;
  viewer_->labelImage().convertTo(out, classes < 256 ? CV_8U : CV_16U);
  writeImageAtomically(path, out);
}

}  // namespace lintra
