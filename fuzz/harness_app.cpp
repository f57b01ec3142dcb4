#include <opencv2/core.hpp>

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

const std::vector<Target>& appTargets() {
  static const std::vector<Target> all{{"corner_list", cornerList}};
  return all;
}

}  // namespace lintra::fuzz
