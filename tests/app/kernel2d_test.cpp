#include "app/kernel2d.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>

#include "grammar/shape2d.h"
#include "support/default_facade.h"

namespace lintra {
namespace {

class KernelTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return dir_.filePath(name.c_str()).toStdString();
  }

  // The default grammar derived on a 480 x 360 canvas (see defaultFacadeSequence).
  void deriveDefaultFacade() {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(kernel_.setGrammar("grammars/four_color.xml"));
    testing::internal::GetCapturedStdout();
    kernel_.driver().derive(
        kernel_.derivation(), test::defaultFacadeSequence(), 480, 360, kernel_.grammar());
  }

  QTemporaryDir dir_;
  Kernel2D kernel_;
};

TEST_F(KernelTest, SavesInTheFormatTheNameGives) {
  deriveDefaultFacade();
  ASSERT_EQ(kernel_.derivation().leafCount(), 34);

  for (const char* name : {"shape.gif", "shape.xyz", "shape"}) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(kernel_.saveShape(path(name))) << name;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Unknown file format to save the shape\n");
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path(name)))) << name;
  }

  // Any image extension in any case; lossless ones keep the class colours exactly.
  for (const char* name : {"shape.png", "shape.PNG", "shape.bmp", "shape.tiff"}) {
    ASSERT_TRUE(kernel_.saveShape(path(name), 1.0, false)) << name;
    const cv::Mat picture = cv::imread(path(name));
    ASSERT_EQ(picture.cols, 480) << name;
    ASSERT_EQ(picture.rows, 360) << name;
    EXPECT_EQ(picture.at<cv::Vec3b>(5, 240), cv::Vec3b(128, 128, 0)) << name;    // sky, in BGR
    EXPECT_EQ(picture.at<cv::Vec3b>(330, 240), cv::Vec3b(0, 128, 128)) << name;  // the door
  }

  ASSERT_TRUE(kernel_.saveShape(path("shape.dot")));
  std::ifstream dot(path("shape.dot"));
  std::string first;
  std::getline(dot, first);
  EXPECT_EQ(first, "digraph G{");

  ASSERT_TRUE(kernel_.saveShape(path("shape.txt")));
  std::ifstream txt(path("shape.txt"));
  int lines = 0;
  for (std::string line; std::getline(txt, line);) ++lines;
  EXPECT_EQ(lines, kernel_.derivation().root().sizeOfSubtree());
}

TEST_F(KernelTest, LabelIndexesNumberTheTerminalsInIdOrder) {
  deriveDefaultFacade();
  const auto indexes = kernel_.labelIndexes();
  EXPECT_EQ(indexes.at("wall"), 1);
  EXPECT_EQ(indexes.at("window"), 2);
  EXPECT_EQ(indexes.at("door"), 3);
  EXPECT_EQ(indexes.at("sky"), 4);
  ASSERT_TRUE(kernel_.saveLabelIndexes(path("labels.png")));
  const cv::Mat labels = cv::imread(path("labels.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(labels.type(), CV_8UC1);
  EXPECT_EQ(labels.at<unsigned char>(5, 240), 4);
  EXPECT_EQ(labels.at<unsigned char>(330, 240), 3);
  EXPECT_EQ(labels.at<unsigned char>(359, 0), 1);  // the wall margin at the bottom-left corner
}

TEST_F(KernelTest, AnUndecodableImageIsRefusedAndTheDerivationKept) {
  const std::string image = path("facade.png");
  cv::imwrite(image, cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
  kernel_.setImage(image);
  EXPECT_EQ(kernel_.derivation().name(), image);
  EXPECT_EQ(kernel_.derivation().root().data().scope, Scope2D(0, 0, 40, 30));

  std::ofstream(path("text.png")) << "not an image";
  EXPECT_THROW(kernel_.setImage(path("text.png")), ImageReadError);
  EXPECT_THROW(kernel_.setImage(path("missing.png")), ImageReadError);
  EXPECT_EQ(kernel_.derivation().name(), image);
}

}  // namespace
}  // namespace lintra
