#include <cstdlib>
#include <opencv2/core.hpp>
#include <sstream>

#include "app/coordinate_lists.h"
#include "app/rectification.h"
#include "fuzz/harness.h"

namespace lintra::fuzz {

Outcome cornerList(std::string_view input) {
  Outcome outcome;
  try {
    const Corners corners = parseCorners(std::string(input));
    const cv::Mat source(12, 16, CV_8UC3, cv::Scalar(1, 2, 3));
    const cv::Mat out = rectifyImage(source, corners);
    outcome.accepted = !out.empty();
  } catch (const CoordinateListError& e) {
    outcome.message = e.what();
  } catch (const RectificationError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

// One --constraint value a line, each parsed and its class looked up as the command line does.
// An accepted box that is empty or whose far corner wrapped around is a parser fault.
Outcome constraintList(std::string_view input) {
  static const ClassMap classes = {{Color(255, 0, 0), "window"}, {Color(0, 0, 255), "wall"}};
  Outcome outcome;
  try {
    std::istringstream lines{std::string(input)};
    std::string line;
    while (std::getline(lines, line)) {
      const ConstraintBox box = parseConstraint(line);
      if (box.width <= 0 || box.height <= 0 || box.lastX() < box.x || box.lastY() < box.y) {
        std::abort();
      }
      classColor(box.className, classes);
    }
    outcome.accepted = true;
  } catch (const CoordinateListError& e) {
    outcome.message = e.what();
  }
  return outcome;
}

const std::vector<Target>& appTargets() {
  static const std::vector<Target> all{{"corner_list", cornerList},
                                       {"constraint_list", constraintList}};
  return all;
}

}  // namespace lintra::fuzz
