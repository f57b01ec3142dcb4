/*
 * Supplies the reward tests with their inputs: image and text files in scratch directories, a
 * four-class colour map and a small noisy image.
 */
#include "reward_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <opencv2/imgcodecs.hpp>
#include <vector>

#include "support/scratch_dir.h"

namespace lintra::test {

std::filesystem::path scratchDir(const std::string& name) {
  // Kept until the process ends: callers hold only the path.
  static std::vector<std::unique_ptr<ScratchDir>> dirs;
  dirs.push_back(std::make_unique<ScratchDir>("reward_" + name));
  return dirs.back()->path();
}

std::string writeImage(const std::filesystem::path& dir,
                       const std::string& name,
                       const cv::Mat& bgr) {
  const std::string path = (dir / name).string();
  // The extension in name picks the encoder.
  cv::imwrite(path, bgr);
  return path;
}

std::string writeText(const std::filesystem::path& dir,
                      const std::string& name,
                      const std::string& text) {
  const std::string path = (dir / name).string();
  // The temporary stream closes at the end of this statement, so the text is flushed before the
  // caller gets the path.
  std::ofstream(path) << text;
  return path;
}

ClassMap facadeClasses() {
  return {{Color(128, 0, 0), "wall"},
          {Color(0, 0, 128), "window"},
          {Color(128, 128, 0), "door"},
          {Color(0, 128, 128), "sky"}};
}

// OpenCV keeps blue first: Color(128, 0, 0) becomes (0, 0, 128).
cv::Scalar bgr(const Color& c) { return cv::Scalar(c.b, c.g, c.r); }

cv::Mat redBlueHalves() {
  cv::Mat image(12, 12, CV_8UC3);
  // The upper bound is exclusive, so the noise is 0 to 6; adding 27 or 197 below centres it on 30
  // or 200.
  cv::randu(image, 0, 7);
  image(cv::Rect(0, 0, 6, 12)) += cv::Scalar(27, 27, 197);
  image(cv::Rect(6, 0, 6, 12)) += cv::Scalar(197, 27, 27);
  return image;
}

}  // namespace lintra::test
