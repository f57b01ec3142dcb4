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
// 12 x 12 photograph: left half near red (200, 30, 30), right half near blue (30, 30, 200), a
// few levels of noise, so that a mixture of three components per half finds distinct samples.
cv::Mat redBlueHalves();

}  // namespace lintra::test
