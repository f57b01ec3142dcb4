// Pictures whose header claims more pixels than the limit are refused from the header alone, by
// every reader of the program, with a message naming the file, its size and the limit.

#include <gtest/gtest.h>

#include <QImage>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <utility>
#include <vector>

#include "../cli/run_cli.h"
#include "app/evaluation.h"
#include "app/rectification.h"
#include "grammar/shape2d.h"
#include "numeric/array.h"
#include "numeric/image_file.h"
#include "reward/reward.h"
#include "reward/training.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

std::uint32_t crc32(const unsigned char* data, std::size_t size) {
  std::uint32_t crc = 0xffffffffu;
  for (std::size_t i = 0; i < size; ++i) {
    crc ^= data[i];
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBigEndian(std::vector<unsigned char>& bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<unsigned char>(value >> (24 - 8 * i));
}

// A valid 1x1 PNG whose IHDR is rewritten (with a correct checksum) to claim width x height;
// decoding it would allocate the claimed size before finding the data short.
std::vector<unsigned char> pngClaiming(std::uint32_t width, std::uint32_t height) {
  std::vector<unsigned char> bytes;
  cv::imencode(".png", cv::Mat(1, 1, CV_8UC3, cv::Scalar(1, 2, 3)), bytes);
  // Signature (8), IHDR length (4), "IHDR" at 12, width at 16, height at 20, CRC at 29.
  putBigEndian(bytes, 16, width);
  putBigEndian(bytes, 20, height);
  putBigEndian(bytes, 29, crc32(bytes.data() + 12, 17));
  return bytes;
}

class ImageLimitTest : public ::testing::Test {
 protected:
  void TearDown() override { setImagePixelLimit(kDefaultImagePixelLimit); }

  std::string writeBytes(const std::string& name, const std::vector<unsigned char>& bytes) {
    const std::string path = dir_.file(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<long>(bytes.size()));
    return path;
  }
  std::string huge() { return writeBytes("huge.png", pngClaiming(60000, 50000)); }

  test::ScratchDir dir_{"image_limit"};
};

void expectSizeMessage(const std::string& message, const std::string& path) {
  EXPECT_NE(message.find(path), std::string::npos) << message;
  EXPECT_NE(message.find("60000x50000"), std::string::npos) << message;
  EXPECT_NE(message.find("100000000 pixels"), std::string::npos) << message;
}

TEST_F(ImageLimitTest, HeaderClaimingHugeSizeIsRefusedBeforeDecoding) {
  const std::string path = huge();
  ASSERT_EQ(imageFileSize(path), cv::Size(60000, 50000));
  const auto started = std::chrono::steady_clock::now();
  try {
    readImageFile(path);
    FAIL() << "a 3-gigapixel header was decoded";
  } catch (const ImageSizeError& e) {
    expectSizeMessage(e.what(), path);
  }
  EXPECT_THROW(readQImageFile(path), ImageSizeError);
  // Decoding would have allocated gigabytes and taken seconds; the header alone is instant.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
}

// Every reader of pictures goes through the check and lets the size error through as it is: one
// type, ImageReadError, for a file that cannot be read as an image.
TEST_F(ImageLimitTest, EveryReaderRefusesWithTheImageReadError) {
  const std::string path = huge();
  const std::vector<std::pair<const char*, std::function<void()>>> readers = {
      {"loadArray", [&] { loadArray<double>(path); }},
      {"Shape2D", [&] { Shape2D shape(path); }},
      {"readLabelImage", [&] { readLabelImage(path, EvaluationClasses{}); }},
      {"reward", [&] { SimpleReward reward(path, ClassMap{}); }},
      {"training",
       [&] {
         TrainingSummary summary;
         trainGmm({{path, path}}, ClassMap{}, TrainingOptions{}, &summary);
       }},
  };
  for (const auto& [name, read] : readers) {
    SCOPED_TRACE(name);
    try {
      read();
      ADD_FAILURE() << "decoded the huge image";
    } catch (const ImageSizeError& e) {
      expectSizeMessage(e.what(), path);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "turned the size error into another type: " << e.what();
    }
  }
}

// A kernel's rectification keeps its own error type, the one the window catches, and the message.
TEST_F(ImageLimitTest, RectificationReportsTheSizeAsItsOwnError) {
  const std::string path = huge();
  try {
    rectifyFile(path, {{{0, 0}, {10, 0}, {10, 10}, {0, 10}}}, dir_.file("r"));
    ADD_FAILURE() << "decoded the huge image";
  } catch (const RectificationError& e) {
    expectSizeMessage(e.what(), path);
  }
}

// The limit is a setting: a lowered one refuses ordinary pictures of any format, and a picture
// at the limit exactly is still read.
TEST_F(ImageLimitTest, LimitIsSettableAndExactFitPasses) {
  const cv::Mat picture(30, 40, CV_8UC3, cv::Scalar(10, 20, 30));
  for (const char* ext : {".png", ".jpg", ".bmp"}) {
    SCOPED_TRACE(ext);
    std::vector<unsigned char> bytes;
    ASSERT_TRUE(cv::imencode(ext, picture, bytes));
    const std::string path = writeBytes(std::string("p") + ext, bytes);
    setImagePixelLimit(1200);
    EXPECT_EQ(readImageFile(path).size(), picture.size());
    EXPECT_EQ(readQImageFile(path).size(), QSize(40, 30));
    setImagePixelLimit(1199);
    EXPECT_THROW(readImageFile(path), ImageSizeError);
    EXPECT_THROW(readQImageFile(path), ImageSizeError);
  }
  EXPECT_THROW(setImagePixelLimit(0), std::invalid_argument);
  EXPECT_EQ(imagePixelLimit(), 1199);
}

// A file that is no image is refused with its path and why; the display reader still gives a null
// image (nothing to show) for it.
TEST_F(ImageLimitTest, UnreadableFilesAreRefusedSayingWhy) {
  const std::string text = writeBytes("not_an_image.png", {'h', 'e', 'l', 'l', 'o'});
  const std::string truncated = writeBytes("truncated.png", [] {
    auto bytes = pngClaiming(20, 20);
    bytes.resize(40);
    return bytes;
  }());
  const std::string folder = dir_.file("folder.png");
  std::filesystem::create_directory(folder);
  const std::string undecodable = ": not an image file the image library can decode";
  for (const auto& [path, why] : std::vector<std::pair<std::string, std::string>>{
           {text, undecodable},
           {truncated, undecodable},
           {folder, ": not a regular file"},
           {dir_.file("missing.png"), ": no such file"}}) {
    SCOPED_TRACE(path);
    try {
      readImageFile(path);
      ADD_FAILURE() << "decoded";
    } catch (const ImageReadError& e) {
      EXPECT_EQ(std::string(e.what()).rfind(path + why, 0), 0u) << e.what();
    }
    EXPECT_TRUE(readQImageFile(path).isNull());
  }
}

// The command line takes its limit from the environment and names file, size and limit.
TEST_F(ImageLimitTest, CommandLineRefusesOverTheLimitFromTheEnvironment) {
  std::vector<unsigned char> bytes;
  ASSERT_TRUE(cv::imencode(".png", cv::Mat(30, 40, CV_8UC3, cv::Scalar::all(90)), bytes));
  const std::string path = writeBytes("small.png", bytes);
  const QStringList args = {"rectify",
                            QString::fromStdString(path),
                            "--corners",
                            "0,0 39,0 39,29 0,29",
                            "--out",
                            QString::fromStdString(dir_.file("out"))};
  qputenv("LINTRA_MAX_IMAGE_PIXELS", "1000");
  const test::CliResult refused = test::runCli(args);
  qunsetenv("LINTRA_MAX_IMAGE_PIXELS");
  EXPECT_EQ(refused.status, 1) << refused.err;
  EXPECT_NE(refused.err.find(path + ": image of 40x30 = 1200 pixels is over the limit of 1000"),
            std::string::npos)
      << refused.err;
  const test::CliResult accepted = test::runCli(args);
  EXPECT_EQ(accepted.status, 0) << accepted.err;

  // A limit that is no count is an error on standard error, not on standard output; the default
  // limit applies.
  qputenv("LINTRA_MAX_IMAGE_PIXELS", "many");
  const test::CliResult fallback = test::runCli(args);
  qunsetenv("LINTRA_MAX_IMAGE_PIXELS");
  EXPECT_EQ(fallback.status, 0) << fallback.err;
  const std::string message = "LINTRA_MAX_IMAGE_PIXELS=many is not a positive pixel count; using " +
                              std::to_string(kDefaultImagePixelLimit) + "\n";
  EXPECT_NE(fallback.err.find(message), std::string::npos) << fallback.err;
  EXPECT_EQ(fallback.out.find("LINTRA_MAX_IMAGE_PIXELS"), std::string::npos) << fallback.out;
}

}  // namespace
}  // namespace lintra
