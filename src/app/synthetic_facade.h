#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"

namespace lintra {

class Kernel2D;

// How a synthetic façade is drawn.
struct SyntheticFacadeOptions {
  int width = 640;    // pixels
  int height = 480;   // pixels
  unsigned seed = 1;  // seeds the C generator: the same seed gives the same façade
  // Odds of a rule that ends in terminals at once ("sky above", "row end") against any other
  // rule of the same symbol: low, so that façades mostly run up to the top and rows to the edge.
  double terminalRuleWeight = 0.05;
  double sensorNoise = 5.0;  // standard deviation of the per-pixel noise, grey levels
  double blurSigma = 0.7;    // optical blur, pixels
  int strokesPerClass = 3;   // painted example strokes per class present in the parse
  int strokeWidth = 5;       // pixels

  bool isValid(std::string* error) const;
};

// A façade drawn from a random derivation of a grammar, with its truth.
struct SyntheticFacade {
  cv::Mat image;              // 8-bit BGR photograph-like picture
  Shape2D truth;              // the derivation, on `image`
  std::vector<int> sequence;  // expanded-rule indexes that rebuild `truth`
  cv::Mat examples;           // 8-bit BGR: strokes in class colours on black, as a user paints
};

// Derives the grammar (which must be expanded) with random choices on a width x height canvas
// and renders it. Throws std::invalid_argument for invalid options or a grammar without a rule
// for the axiom.
SyntheticFacade synthesizeFacade(const Grammar2D& grammar, const SyntheticFacadeOptions& options);

// Writes prefix + ".png", "_truth_labels.png" (label indexes of `kernel`'s grammar, which must be
// the grammar read from `grammar_path`), "_truth_sequence.txt" (a replay file) and
// "_examples.png"; a missing folder is created. The kernel's derivation becomes the truth.
// Throws std::runtime_error naming a file that cannot be written.
void writeSyntheticFacade(Kernel2D& kernel,
                          const SyntheticFacade& facade,
                          const std::string& grammar_path,
                          const std::string& prefix);

}  // namespace lintra
