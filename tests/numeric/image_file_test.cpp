#include "numeric/image_file.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "support/scratch_dir.h"

namespace lintra {
namespace {

struct NameCase {
  const char* path;
  bool image;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << '"' << c.path << '"'; }

class ImageExtensionOf : public testing::TestWithParam<NameCase> {};

TEST_P(ImageExtensionOf, IsToldByTheLastExtensionInAnyCase) {
  EXPECT_EQ(hasImageExtension(GetParam().path), GetParam().image);
}

INSTANTIATE_TEST_SUITE_P(Names,
                         ImageExtensionOf,
                         testing::Values(NameCase{"facade.png", true},
                                         NameCase{"FACADE.PNG", true},
                                         NameCase{"strokes.jpeg", true},
                                         NameCase{"dir/photo.JpG", true},
                                         NameCase{"plain.bmp", true},
                                         NameCase{"scan.TIFF", true},
                                         NameCase{"depth.pfm", true},
                                         NameCase{"photo.webp", true},
                                         NameCase{"anim.gif", false},
                                         NameCase{"model.txt", false},
                                         NameCase{"archive.png.gz", false},
                                         NameCase{"dir.png/file", false},
                                         NameCase{"png", false},
                                         NameCase{"ends.", false},
                                         NameCase{"", false}));

TEST(ImageExtensions, AreLowerCaseNamesWithoutDotsEachOnce) {
  const std::vector<std::string>& all = imageExtensions();
  ASSERT_FALSE(all.empty());
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_FALSE(all[i].empty());
    for (char c : all[i]) EXPECT_TRUE(c >= 'a' && c <= 'z' || c >= '0' && c <= '9') << all[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_NE(all[i], all[j]);
  }
}

TEST(ImageExtensions, DialogFilterNamesEveryOne) {
  const std::string filter = imageFileFilter();
  EXPECT_EQ(filter.rfind("Images (*.png *.jpg *.jpeg ", 0), 0u) << filter;
  EXPECT_EQ(filter.back(), ')');
  std::size_t patterns = 0;
  for (std::size_t at = filter.find("*."); at != std::string::npos; at = filter.find("*.", at + 1))
    ++patterns;
  EXPECT_EQ(patterns, imageExtensions().size());
  for (const std::string& extension : imageExtensions()) {
    const std::string pattern = "*." + extension;
    EXPECT_TRUE(filter.find(pattern + " ") != std::string::npos ||
                filter.find(pattern + ")") != std::string::npos)
        << extension;
  }
}

// Every listed extension is one the image library reads here: the list is not wishful.
TEST(ImageExtensions, EveryOneIsDecodedByBothReaders) {
  const test::ScratchDir dir("image_ext");
  for (const std::string& extension : imageExtensions()) {
    // The bitmap and grey-map writers take one channel only; JPEG 2000 wants more than a few
    // pixels a side.
    const bool grey = extension == "pgm" || extension == "pbm";
    cv::Mat picture(48, 64, grey ? CV_8UC1 : CV_8UC3, cv::Scalar::all(200));
    const std::string path = dir.file("picture." + extension);
    ASSERT_TRUE(cv::imwrite(path, picture)) << extension;
    // The size comes from the header, for every format: a file without one is never decoded.
    EXPECT_EQ(imageFileSize(path), cv::Size(64, 48)) << extension;
    const cv::Mat read = readImageFile(path);
    ASSERT_FALSE(read.empty()) << extension;
    EXPECT_EQ(read.size(), cv::Size(64, 48)) << extension;
    const QImage shown = readQImageFile(path);
    ASSERT_FALSE(shown.isNull()) << extension;
    EXPECT_EQ(shown.size(), QSize(64, 48)) << extension;
  }
}

TEST(ReadQImageFile, DecodesWithOpenCvWhatQtHasNoReaderFor) {
  const test::ScratchDir dir("image_tiff");
  cv::Mat picture(2, 3, CV_8UC3, cv::Scalar(255, 0, 0));  // blue, in BGR
  picture.at<cv::Vec3b>(1, 2) = cv::Vec3b(0, 0, 255);     // one red pixel
  const std::string path = dir.file("scan.tiff");
  ASSERT_TRUE(cv::imwrite(path, picture));
  const QImage image = readQImageFile(path);
  ASSERT_EQ(image.size(), QSize(3, 2));
  EXPECT_EQ(image.pixelColor(0, 0), QColor(0, 0, 255));
  EXPECT_EQ(image.pixelColor(2, 1), QColor(255, 0, 0));
  EXPECT_TRUE(readQImageFile(dir.file("missing.tiff")).isNull());
}

}  // namespace
}  // namespace lintra
