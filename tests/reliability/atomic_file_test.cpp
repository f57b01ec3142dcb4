#include "numeric/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <sstream>
#include <utility>

#include "numeric/array.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

class AtomicFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "lintra-atomic-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    fs::permissions(folder_, fs::perms::owner_all);
    fs::remove_all(folder_);
  }
  // Names in the folder other than `keep`: left-over temporaries.
  std::vector<std::string> strayFiles(const std::string& keep) const {
    std::vector<std::string> stray;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      if (entry.path().filename() != keep) stray.push_back(entry.path().filename().string());
    }
    return stray;
  }

  fs::path folder_;
};

TEST_F(AtomicFileTest, ReplacesTheTargetAndLeavesNoTemporary) {
  const fs::path target = folder_ / "result.txt";
  writeFileAtomically(target.string(), "old content that is longer\n");
  writeFileAtomically(target.string(), [](std::ostream& out) {
    for (int i = 0; i < 100000; ++i) out << i << ' ';  // more than one buffer
  });
  const std::string text = contents(target);
  EXPECT_EQ(text.substr(0, 6), "0 1 2 ");
  EXPECT_EQ(text.substr(text.size() - 6), "99999 ");
  EXPECT_TRUE(strayFiles("result.txt").empty());
}

TEST_F(AtomicFileTest, AnAbandonedOrFailedWriteKeepsThePreviousFile) {
  const fs::path target = folder_ / "model.txt";
  writeFileAtomically(target.string(), "good\n");
  {
    AtomicFile file(target.string());
    file.stream() << "half of a new";
    EXPECT_TRUE(fs::exists(file.temporaryPath()));
  }  // no commit: an exception unwound past the writer
  EXPECT_THROW(writeFileAtomically(target.string(),
                                   [](std::ostream& out) {
                                     out << "partial";
                                     throw std::runtime_error("writer failed");
                                   }),
               std::runtime_error);
  EXPECT_EQ(contents(target), "good\n");
  EXPECT_TRUE(strayFiles("model.txt").empty());
}

TEST_F(AtomicFileTest, AKilledWriterLeavesTheOldFileWhole) {
  const fs::path target = folder_ / "best.png";
  writeFileAtomically(target.string(), "previous picture");
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    AtomicFile file(target.string());
    for (int i = 0; i < 1000; ++i) file.stream() << std::string(1000, 'x');
    file.stream().flush();
    (void)::write(ready[1], "w", 1);
    ::pause();  // killed here, in the middle of the write
    _exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  EXPECT_EQ(contents(target), "previous picture");
  EXPECT_EQ(strayFiles("best.png").size(), 1u);  // the killed write's temporary, never renamed
  // The next run of the prefix clears it; the result stays.
  EXPECT_EQ(removeStaleTemporaries((folder_ / "be").string()), 1);
  EXPECT_TRUE(strayFiles("best.png").empty());
  EXPECT_EQ(contents(target), "previous picture");
}

// A process that has ended, so that its temporaries are stale.
pid_t endedProcess() {
  const pid_t child = ::fork();
  if (child == 0) _exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

TEST_F(AtomicFileTest, StaleTemporariesOfThePrefixAloneAreRemoved) {
  const std::string dead = std::to_string(endedProcess());
  const std::string self = std::to_string(::getpid());
  struct Case {
    std::string name;
    bool removed;
  };
  const Case cases[] = {
      {"run_labels.png." + dead + "-0.tmp", true},
      {"run_summary.json." + dead + "-17.tmp", true},
      {"run_labels.png." + self + "-1.tmp", false},    // a write of this process, in flight
      {"run_labels.png.1-2.tmp", false},               // a process that still runs
      {"other_labels.png." + dead + "-0.tmp", false},  // another prefix
      {"run_notes.tmp", false},                        // not a writer's temporary
      {"run_labels.png", false},
  };
  for (const Case& c : cases) std::ofstream(folder_ / c.name) << "x";
  int expected = 0;
  for (const Case& c : cases) expected += c.removed;
  EXPECT_EQ(removeStaleTemporaries((folder_ / "run").string()), expected);
  for (const Case& c : cases) EXPECT_EQ(fs::exists(folder_ / c.name), !c.removed) << c.name;
  // "dir/" covers every file of the folder.
  EXPECT_EQ(removeStaleTemporaries((folder_ / "").string()), 1);
  EXPECT_FALSE(fs::exists(folder_ / cases[4].name));
  EXPECT_EQ(removeStaleTemporaries((folder_ / "no_such_folder/run").string()), 0);
}

TEST_F(AtomicFileTest, FailuresNameThePath) {
  const std::string missing = (folder_ / "no_such_folder" / "out.txt").string();
  try {
    writeFileAtomically(missing, "x");
    FAIL() << "no error for a missing folder";
  } catch (const FileWriteError& e) {
    EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
  }
  if (::geteuid() != 0) {  // root writes anywhere
    fs::permissions(folder_, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_THROW(writeFileAtomically((folder_ / "out.txt").string(), "x"), FileWriteError);
    fs::permissions(folder_, fs::perms::owner_all);
  }
  EXPECT_THROW(writeImageAtomically((folder_ / "picture").string(), cv::Mat(2, 2, CV_8UC3)),
               FileWriteError);
  EXPECT_THROW(
      writeImageAtomically((folder_ / "picture.nosuchformat").string(), cv::Mat(2, 2, CV_8UC3)),
      FileWriteError);
}

// A full disk shows as a write that fails part-way; the file-size limit produces exactly that.
TEST_F(AtomicFileTest, AFullDiskIsReportedAndKeepsThePreviousFile) {
  const fs::path target = folder_ / "forest.rf";
  writeFileAtomically(target.string(), "small");
  struct rlimit old_limit {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  struct rlimit limit = old_limit;
  limit.rlim_cur = 100000;
  auto* old_handler = ::signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
  std::string message;
  try {
    writeFileAtomically(target.string(), std::string(300000, 'y'));
  } catch (const FileWriteError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old_limit);
  ::signal(SIGXFSZ, old_handler);
  EXPECT_NE(message.find(target.string()), std::string::npos) << message;
  EXPECT_EQ(contents(target), "small");
  EXPECT_TRUE(strayFiles("forest.rf").empty());
}

TEST_F(AtomicFileTest, KeepsPermissionsAndFollowsLinks) {
  const fs::path real = folder_ / "real.txt";
  writeFileAtomically(real.string(), "a");
  ::chmod(real.c_str(), 0640);
  fs::create_symlink(real, folder_ / "link.txt");
  writeFileAtomically((folder_ / "link.txt").string(), "b");
  EXPECT_TRUE(fs::is_symlink(folder_ / "link.txt"));
  EXPECT_EQ(contents(real), "b");
  struct stat st {};
  ASSERT_EQ(::stat(real.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST_F(AtomicFileTest, PicturesAndArraysReadBack) {
  cv::Mat picture(3, 4, CV_8UC3, cv::Scalar(10, 20, 30));
  writeImageAtomically((folder_ / "p.png").string(), picture);
  const cv::Mat back = cv::imread((folder_ / "p.png").string(), cv::IMREAD_COLOR);
  ASSERT_EQ(back.size(), picture.size());
  EXPECT_EQ(back.at<cv::Vec3b>(2, 3), cv::Vec3b(10, 20, 30));

  QImage image(5, 2, QImage::Format_RGB32);
  image.fill(qRgb(200, 100, 0));
  writeImageAtomically((folder_ / "q.png").string(), image);
  EXPECT_EQ(QImage(QString::fromStdString((folder_ / "q.png").string())).pixel(4, 1),
            qRgb(200, 100, 0));

  const double values[] = {1.5, 2, 3, 4};
  saveArray(Array<double>(2, 2, values), (folder_ / "m.txt").string());
  EXPECT_EQ(contents(folder_ / "m.txt"), "1.5 2 \n3 4 \n");
  EXPECT_THROW(saveArray(Array<double>(2, 2, values), (folder_ / "none" / "m.txt").string()),
               ArrayFileError);
}

// Views of a large photograph are written as PNG at zlib's fastest level, named by extension or
// by format alike, and still read back pixel for pixel.
TEST_F(AtomicFileTest, QtPicturesAreWrittenAsFastLosslessPng) {
  QImage image(64, 48, QImage::Format_RGB888);
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) image.setPixel(x, y, qRgb(x * 4, y * 5, (x * y) % 256));
  }
  QByteArray fastest;
  QBuffer buffer(&fastest);
  buffer.open(QIODevice::WriteOnly);
  ASSERT_TRUE(image.save(&buffer, "PNG", 80));  // Qt's quality 80 is zlib level 1
  for (const auto& [name, format] : {std::pair<const char*, const char*>{"by_name.png", nullptr},
                                     std::pair<const char*, const char*>{"by_format.img", "PNG"}}) {
    SCOPED_TRACE(name);
    const std::string file = (folder_ / name).string();
    writeImageAtomically(file, image, format);
    EXPECT_EQ(contents(folder_ / name), fastest.toStdString());
    QImage back(QString::fromStdString(file), "PNG");
    ASSERT_FALSE(back.isNull());
    EXPECT_EQ(back.convertToFormat(QImage::Format_RGB888), image);
  }
}

}  // namespace
}  // namespace lintra
