#pragma once

#include <array>
#include <opencv2/core.hpp>
#include <string>

#include "grammar/grammar2d.h"

namespace lintra {

// The classes a Haussmann-style façade is drawn in, by name.
inline constexpr std::array<const char*, 7> kHaussmannClasses = {
    "wall", "window", "balcony", "door", "shop", "roof", "sky"};

// How a Haussmann-style façade label image is drawn.
struct HaussmannFacadeOptions {
  int height = 480;   // pixels; the width follows from the façade's proportions
  int grid = 1;       // every edge on a multiple of this many pixels (1: anywhere)
  unsigned seed = 1;  // the same seed gives the same façade

  bool isValid(std::string* error) const;
};

// A label image (8-bit BGR, y down) of a rectified Haussmann-style façade drawn from a few
// proportions, not by a grammar: sky with chimneys, a mansard roof with dormers, the cornice,
// four or five floors of different heights (the noble floor tallest) over window columns of
// different widths, French windows behind a balcony band on the noble and top floors and single
// balconies elsewhere, a ground floor of shops wider than their bays and one carriage door.
// `classes` must name every class of kHaussmannClasses; throws std::invalid_argument otherwise
// and for invalid options.
cv::Mat drawHaussmannLabels(const ClassMap& classes, const HaussmannFacadeOptions& options);

}  // namespace lintra
