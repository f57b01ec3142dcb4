#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <string>

#include "grammar/color.h"

namespace lintra::test {

// Fresh, empty directory for one test's files.
std::filesystem::path scratchDir(const std::string& name);
// Writes a BGR image and returns its path.
std::string writeImage(const std::filesystem::path& dir,
                       const std::string& name,
                       const cv::Mat& bgr);
// Writes text and returns the path.
std::string writeText(const std::filesystem::path& dir,
                      const std::string& name,
                      const std::string& text);
// The default grammar's four classes: wall, window, door, sky.
ClassMap facadeClasses();
cv::Scalar bgr(const Color& c);

}  // namespace lintra::test
