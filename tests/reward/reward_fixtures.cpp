#include "reward_fixtures.h"

#include <gtest/gtest.h>

#include <fstream>
#include <opencv2/imgcodecs.hpp>

namespace lintra::test {

std::filesystem::path scratchDir(const std::string& name) {
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = name;
  if (info) unique += std::string("_") + info->test_suite_name() + "_" + info->name();
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  const std::filesystem::path dir =
      std::filesystem::path(testing::TempDir()) / ("lintra_reward_" + unique);
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

std::string writeImage(const std::filesystem::path& dir,
                       const std::string& name,
                       const cv::Mat& bgr) {
  const std::string path = (dir / name).string();
  cv::imwrite(path, bgr);
  return path;
}

std::string writeText(const std::filesystem::path& dir,
                      const std::string& name,
                      const std::string& text) {
  const std::string path = (dir / name).string();
  std::ofstream(path) << text;
  return path;
}

ClassMap facadeClasses() {
  return {{Color(128, 0, 0), "wall"},
          {Color(0, 0, 128), "window"},
          {Color(128, 128, 0), "door"},
          {Color(0, 128, 128), "sky"}};
}

cv::Scalar bgr(const Color& c) { return cv::Scalar(c.b, c.g, c.r); }

}  // namespace lintra::test
