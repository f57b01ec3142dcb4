// Pictures whose header claims more pixels than the limit are refused from the header alone, by
// every reader of the program, with a message naming the file, its size and the limit.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QtGlobal>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <string_view>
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
#include "support/sanitizers.h"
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
  void TearDown() override { setImagePixelLimit(defaultImagePixelLimit()); }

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
  EXPECT_NE(message.find(std::to_string(defaultImagePixelLimit()) + " pixels"), std::string::npos)
      << message;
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
           {folder, ": a folder, not an image file"},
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

std::vector<unsigned char> bytesOf(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<unsigned char> bigEndianWords(std::initializer_list<std::uint32_t> words) {
  std::vector<unsigned char> bytes(words.size() * 4);
  std::size_t at = 0;
  for (std::uint32_t w : words) putBigEndian(bytes, (at++) * 4, w);
  return bytes;
}

struct ClaimCase {
  const char* format;
  std::vector<unsigned char> bytes;  // a header claiming 12000 x 12000 pixels, a few bytes long
};

void PrintTo(const ClaimCase& c, std::ostream* os) { *os << c.format; }

class HugeHeader : public ImageLimitTest, public testing::WithParamInterface<ClaimCase> {};

// 144 megapixels, over the default limit: every format's header is read, not only those Qt reads,
// and the file is refused before the decoder allocates (a PFM of that size took 11 GB).
TEST_P(HugeHeader, IsRefusedInEveryFormat) {
  const std::string path = writeBytes(std::string("huge.") + GetParam().format, GetParam().bytes);
  EXPECT_EQ(imageFileSize(path), cv::Size(12000, 12000));
  setImagePixelLimit(100'000'000);
  try {
    readImageFile(path);
    ADD_FAILURE() << "decoded";
  } catch (const ImageSizeError& e) {
    EXPECT_NE(std::string(e.what()).find(path + ": image of 12000x12000 = 144000000 pixels"),
              std::string::npos)
        << e.what();
  }
  EXPECT_THROW(readQImageFile(path), ImageSizeError);
}

const std::vector<unsigned char> kTiffLittle = {
    'I', 'I', 42, 0, 8, 0, 0, 0,                    // header, directory at 8
    2,   0,                                         // two entries
    0,   1,   4,  0, 1, 0, 0, 0, 0xe0, 0x2e, 0, 0,  // width, LONG 12000
    1,   1,   3,  0, 1, 0, 0, 0, 0xe0, 0x2e, 0, 0,  // length, SHORT 12000
    0,   0,   0,  0};

INSTANTIATE_TEST_SUITE_P(
    Formats,
    HugeHeader,
    testing::Values(
        ClaimCase{"pfm", bytesOf("PF\n12000 12000\n-1.0\n")},
        ClaimCase{"ppm", bytesOf("P6\n# comment\n12000 12000\n255\n")},
        ClaimCase{"pam", bytesOf("P7\nWIDTH 12000\nHEIGHT 12000\nDEPTH 3\nMAXVAL 255\nENDHDR\n")},
        ClaimCase{"hdr", bytesOf("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 12000 +X 12000\n")},
        ClaimCase{"bmp",
                  {'B',  'M',  0,    0,    0,    0,    0,  0, 0, 0, 54, 0, 0, 0,  // file header
                   40,   0,    0,    0,    0xe0, 0x2e, 0,  0,    // info size, width
                   0x20, 0xd1, 0xff, 0xff, 1,    0,    24, 0}},  // height -12000 (top-down)
        ClaimCase{"ras", bigEndianWords({0x59a66a95, 12000, 12000, 24, 0, 1, 0, 0})},
        ClaimCase{"tiff", kTiffLittle},
        ClaimCase{"webp", {'R',  'I',  'F', 'F',  22,   0, 0, 0, 'W', 'E', 'B', 'P',  // RIFF header
                           'V',  'P',  '8', 'X',  10,   0, 0, 0,  // extended chunk
                           0,    0,    0,   0,                    // flags
                           0xdf, 0x2e, 0,   0xdf, 0x2e, 0}},      // 12000 - 1, twice
        ClaimCase{"jp2", bigEndianWords({0xff4fff51, 0x00290000, 12000, 12000, 0, 0, 0, 0})}),
    [](const auto& info) { return std::string(info.param.format); });

struct IrregularCase {
  const char* name;
  std::function<std::string(const test::ScratchDir&)> make;  // returns the path
  const char* why;
};

void PrintTo(const IrregularCase& c, std::ostream* os) { *os << c.name; }

class IrregularFile : public ImageLimitTest, public testing::WithParamInterface<IrregularCase> {};

// A folder, a FIFO or an unreadable file named as an image gets its own message, at once: a FIFO
// is never opened (that would wait for a writer for ever).
TEST_P(IrregularFile, IsRefusedSayingWhatItIs) {
  const std::string path = GetParam().make(dir_);
  if (path.empty()) GTEST_SKIP() << "root reads any file";
  EXPECT_EQ(imageFileProblem(path), path + GetParam().why);
  try {
    readImageFile(path);
    ADD_FAILURE() << "decoded";
  } catch (const ImageReadError& e) {
    EXPECT_EQ(std::string(e.what()), path + GetParam().why);
  }
  EXPECT_TRUE(readQImageFile(path).isNull());
  EXPECT_FALSE(imageFileSize(path).has_value());
}

INSTANTIATE_TEST_SUITE_P(
    Kinds,
    IrregularFile,
    testing::Values(IrregularCase{"Folder",
                                  [](const test::ScratchDir& dir) {
                                    std::filesystem::create_directory(dir.file("folder.png"));
                                    return dir.file("folder.png");
                                  },
                                  ": a folder, not an image file"},
                    IrregularCase{"Fifo",
                                  [](const test::ScratchDir& dir) {
                                    EXPECT_EQ(::mkfifo(dir.file("pipe.png").c_str(), 0600), 0);
                                    return dir.file("pipe.png");
                                  },
                                  ": a FIFO (named pipe), not an image file"},
                    IrregularCase{
                        "Missing",
                        [](const test::ScratchDir& dir) { return dir.file("missing.png"); },
                        ": no such file"},
                    IrregularCase{"Unreadable",
                                  [](const test::ScratchDir& dir) {
                                    if (::geteuid() == 0) return std::string();
                                    const std::string path = dir.file("locked.png");
                                    std::ofstream(path) << "x";
                                    std::filesystem::permissions(path,
                                                                 std::filesystem::perms::none);
                                    return path;
                                  },
                                  ": cannot be opened for reading: Permission denied"}),
    [](const auto& info) { return std::string(info.param.name); });

// Pictures the program makes itself (a canvas, a synthetic facade) are bounded alike.
TEST_F(ImageLimitTest, MadePicturesAreBoundedByTheSameLimit) {
  setImagePixelLimit(1000);
  EXPECT_EQ(pixelCountProblem(40, 25), "");
  EXPECT_EQ(pixelCountProblem(40, 26), "40x26 is over the limit of 1000 pixels");
  EXPECT_EQ(pixelCountProblem(100000, 100000), "100000x100000 is over the limit of 1000 pixels");
  EXPECT_EQ(pixelCountProblem(0, 5), "0x5 has no pixel");
  EXPECT_LE(defaultImagePixelLimit(), kMaxDefaultImagePixelLimit);
  EXPECT_GE(defaultImagePixelLimit(), kMinDefaultImagePixelLimit);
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
                              std::to_string(defaultImagePixelLimit()) + "\n";
  EXPECT_NE(fallback.err.find(message), std::string::npos) << fallback.err;
  EXPECT_EQ(fallback.out.find("LINTRA_MAX_IMAGE_PIXELS"), std::string::npos) << fallback.out;
}

// lintra-cli under an address-space limit (setrlimit in the child), as a machine short of memory
// runs it.
test::CliResult runCliWithin(rlim_t bytes, const QStringList& args) {
  return test::runCliPrepared(
      [bytes](QProcess& p) {
        // One malloc arena: each further thread's would reserve 64 MB of address space, and
        // the room left would depend on the machine's core count.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("MALLOC_ARENA_MAX", "1");
        p.setProcessEnvironment(environment);
        p.setChildProcessModifier([bytes] {
          const rlimit limit{bytes, bytes};
          ::setrlimit(RLIMIT_AS, &limit);
        });
      },
      args);
}

// A parse that runs out of memory ends with the one line that says so and exit status 1, not
// an abort: under a limit that a small image parses within, an image of 12 megapixels (about
// 3.6 GB at the program's bytes per pixel, well within the pixel limit) cannot be parsed.
TEST_F(ImageLimitTest, AParseOutOfMemoryEndsWithOneLineAndStatusOne) {
  if (test::kAddressSanitizer || test::kThreadSanitizer) {
    GTEST_SKIP() << "a sanitizer's shadow memory cannot live under the limit";
  }
  constexpr rlim_t kLimit = 1'500'000'000;
  const auto parse = [&](const std::string& name, int width, int height) {
    const std::string image = dir_.file(name + ".png");
    EXPECT_TRUE(cv::imwrite(image, cv::Mat(height, width, CV_8UC3, cv::Scalar(40, 60, 150))));
    return runCliWithin(kLimit,
                        {"parse",
                         "--image",
                         QString::fromStdString(image),
                         "--reward",
                         "hue",
                         "--search",
                         "learn",
                         "--episodes",
                         "2",
                         "--seed",
                         "1",
                         "--out",
                         QString::fromStdString(dir_.file(name + "/p"))});
  };
  const test::CliResult small = parse("small", 120, 90);
  ASSERT_EQ(small.status, 0) << "the limit leaves no room for a parse at all: " << small.err;
  ASSERT_LT(4000LL * 3000LL, imagePixelLimit());
  const test::CliResult big = parse("big", 4000, 3000);
  EXPECT_EQ(big.status, 1) << big.err;
  EXPECT_EQ(big.err, std::string("lintra-cli parse: ") + kOutOfMemoryMessage + "\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.file("big/p_summary.json")));
}

}  // namespace
}  // namespace lintra
