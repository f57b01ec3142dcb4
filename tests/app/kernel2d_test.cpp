#include "app/kernel2d.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <string>
#include <utility>

#include "grammar/grammar2d.h"
#include "grammar/shape2d.h"
#include "numeric/atomic_file.h"
#include "support/default_facade.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

class KernelTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return dir_.filePath(name.c_str()).toStdString();
  }

  // The default grammar derived on a 480 x 360 canvas (see defaultFacadeSequence).
  void deriveDefaultFacade() {
    const test::LogCapture quiet;
    ASSERT_NO_THROW(kernel_.setGrammar("grammars/four_color.xml"));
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
    test::LogCapture logged;
    try {
      kernel_.saveShape(path(name));
      ADD_FAILURE() << name << " was saved";
    } catch (const FileWriteError& e) {
      EXPECT_EQ(
          std::string(e.what()).rfind("Unknown file format to save the shape: " + path(name), 0),
          0u)
          << e.what();
    }
    EXPECT_TRUE(logged.lines().empty()) << "reported by the exception alone";
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(path(name)))) << name;
  }

  // Any image extension in any case; lossless ones keep the class colours exactly.
  for (const char* name : {"shape.png", "shape.PNG", "shape.bmp", "shape.tiff"}) {
    ASSERT_NO_THROW(kernel_.saveShape(path(name), 1.0, false)) << name;
    const cv::Mat picture = cv::imread(path(name));
    ASSERT_EQ(picture.cols, 480) << name;
    ASSERT_EQ(picture.rows, 360) << name;
    EXPECT_EQ(picture.at<cv::Vec3b>(5, 240), cv::Vec3b(128, 128, 0)) << name;    // sky, in BGR
    EXPECT_EQ(picture.at<cv::Vec3b>(330, 240), cv::Vec3b(0, 128, 128)) << name;  // the door
  }

  ASSERT_NO_THROW(kernel_.saveShape(path("shape.dot")));
  std::ifstream dot(path("shape.dot"));
  std::string first;
  std::getline(dot, first);
  EXPECT_EQ(first, "digraph G{");

  ASSERT_NO_THROW(kernel_.saveShape(path("shape.txt")));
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
  ASSERT_NO_THROW(kernel_.saveLabelIndexes(path("labels.png")));
  const cv::Mat labels = cv::imread(path("labels.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(labels.type(), CV_8UC1);
  EXPECT_EQ(labels.at<unsigned char>(5, 240), 4);
  EXPECT_EQ(labels.at<unsigned char>(330, 240), 3);
  EXPECT_EQ(labels.at<unsigned char>(359, 0), 1);  // the wall margin at the bottom-left corner
}

// Every file the kernel writes into a folder that does not exist fails with the path in the
// message, and nothing is left behind.
struct UnwritableCase {
  const char* name;
  const char* file;
  bool labels;  // saveLabelIndexes rather than saveShape
};

void PrintTo(const UnwritableCase& c, std::ostream* os) { *os << c.file; }

class KernelUnwritable : public KernelTest, public testing::WithParamInterface<UnwritableCase> {};

TEST_P(KernelUnwritable, ThrowsFileWriteErrorNamingThePath) {
  deriveDefaultFacade();
  const UnwritableCase& c = GetParam();
  const std::string file = path(std::string("no_such_folder/") + c.file);
  try {
    if (c.labels) {
      kernel_.saveLabelIndexes(file);
    } else {
      kernel_.saveShape(file);
    }
    ADD_FAILURE() << file << " was written";
  } catch (const FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find(file), std::string::npos) << e.what();
  }
  EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(file)));
}

INSTANTIATE_TEST_SUITE_P(Files,
                         KernelUnwritable,
                         testing::Values(UnwritableCase{"Blend", "shape.png", false},
                                         UnwritableCase{"Graph", "shape.dot", false},
                                         UnwritableCase{"NodeList", "shape.txt", false},
                                         UnwritableCase{"Labels", "labels.png", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(KernelTest, AGrammarThatCannotBeReadThrowsAndSaysWhy) {
  std::ofstream(path("words.xml")) << "just words";
  const std::string missing = path("missing.xml");
  for (const auto& [file, reason] : {std::pair{missing, std::string("cannot be opened")},
                                     std::pair{path("words.xml"), std::string("is not XML")}}) {
    test::LogCapture logged_now;
    try {
      kernel_.setGrammar(file);
      ADD_FAILURE() << file << " was loaded";
    } catch (const GrammarFileError& e) {
      EXPECT_EQ(e.path(), file);
      EXPECT_EQ(e.reason().rfind(reason, 0), 0u) << e.reason();
      EXPECT_EQ(std::string(e.what()), file + " " + e.reason());
    }
  }
}

TEST_F(KernelTest, AnUndecodableImageIsRefusedAndTheDerivationKept) {
  const std::string image = path("facade.png");
  cv::imwrite(image, cv::Mat(30, 40, CV_8UC3, cv::Scalar(1, 2, 3)));
  kernel_.setImage(image);
  EXPECT_EQ(kernel_.derivation().name(), image);
  EXPECT_EQ(kernel_.derivation().root().data().scope, Scope2D(0, 0, 40, 30));

  std::ofstream(path("text.png")) << "not an image";
  for (const auto& [name, why] :
       {std::pair{"text.png", "not an image file"}, std::pair{"missing.png", "no such file"}}) {
    try {
      kernel_.setImage(path(name));
      ADD_FAILURE() << name << " was read";
    } catch (const ImageReadError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path(name) + ": " + why, 0), 0u) << e.what();
    }
  }
  EXPECT_EQ(kernel_.derivation().name(), image);
}

}  // namespace
}  // namespace lintra
