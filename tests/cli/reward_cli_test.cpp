#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "run_cli.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;

// Façade-like pictures: a reddish wall with bluish windows, labelled in the default grammar's
// colours (wall 128:0:0, window 0:0:128); the top rows are painted in a colour of no class.
class RewardCli : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_ / "images");
    fs::create_directories(dir_ / "labels");
    for (int i = 0; i < 3; ++i) {
      cv::Mat image(60, 80, CV_8UC3);
      cv::Mat labels(60, 80, CV_8UC3, cv::Scalar(0, 0, 128));
      cv::randu(image, 0, 20);
      image += cv::Scalar(40, 50, 170);
      for (int w = 0; w < 3; ++w) {
        const cv::Rect window(8 + w * 25 + i, 20, 14, 25);
        cv::Mat noise(window.size(), CV_8UC3);
        cv::randu(noise, 0, 20);
        image(window) = noise + cv::Scalar(180, 90, 40);
        labels(window).setTo(cv::Scalar(128, 0, 0));
      }
      labels(cv::Rect(0, 0, 80, 4)).setTo(cv::Scalar(7, 7, 7));
      const std::string name = "f" + std::to_string(i);
      cv::imwrite((dir_ / "images" / (name + ".png")).string(), image);
      cv::imwrite((dir_ / "labels" / (name + ".png")).string(), labels);
    }
  }
  std::string path(const std::string& p) const { return (dir_ / p).string(); }
  // Share of pixels whose classification colour equals the label colour.
  double agreement(const std::string& classification, const std::string& labels) const {
    const cv::Mat c = cv::imread(classification);
    const cv::Mat l = cv::imread(labels);
    EXPECT_EQ(c.size(), l.size());
    int same = 0;
    int total = 0;
    for (int y = 4; y < c.rows; ++y) {
      for (int x = 0; x < c.cols; ++x) {
        same += c.at<cv::Vec3b>(y, x) == l.at<cv::Vec3b>(y, x);
        ++total;
      }
    }
    return static_cast<double>(same) / total;
  }
  test::ScratchDir scratch_{"reward_cli"};
  const fs::path& dir_ = scratch_.path();
};

TEST_F(RewardCli, TrainGmmThenScoresRecoverTheLabels) {
  const auto train = runCli({"train-gmm",
                             "--images",
                             QString::fromStdString(path("images")),
                             "--labels",
                             QString::fromStdString(path("labels")),
                             "--grammar",
                             "grammars/four_color.xml",
                             "--out",
                             QString::fromStdString(path("model/gmm.txt")),
                             "--seed",
                             "3"});
  ASSERT_EQ(train.status, 0) << train.err;
  EXPECT_THAT(train.out,
              testing::HasSubstr("3 images, 240 sampled label pixels of no class ignored"));
  const auto scores = runCli({"scores",
                              "--image",
                              QString::fromStdString(path("images/f1.png")),
                              "--grammar",
                              "grammars/four_color.xml",
                              "--reward",
                              "gmm",
                              "--model",
                              QString::fromStdString(path("model/gmm.txt")),
                              "--out",
                              QString::fromStdString(path("out/g"))});
  ASSERT_EQ(scores.status, 0) << scores.err;
  EXPECT_THAT(scores.out, testing::HasSubstr("Mean score per class"));
  for (const char* c : {"wall", "window", "door", "sky"}) {
    EXPECT_TRUE(fs::exists(path(std::string("out/g_probas_") + c + ".png"))) << c;
  }
  EXPECT_GT(agreement(path("out/g_classification.png"), path("labels/f1.png")), 0.97);
}

TEST_F(RewardCli, TrainForestThenScores) {
  const auto train = runCli({"train-forest",
                             "--images",
                             QString::fromStdString(path("images")),
                             "--labels",
                             QString::fromStdString(path("labels")),
                             "--out",
                             QString::fromStdString(path("forest.rf")),
                             "--trees",
                             "5",
                             "--depth",
                             "8",
                             "--patch",
                             "5",
                             "--stride",
                             "1",
                             "--seed",
                             "4"});
  ASSERT_EQ(train.status, 0) << train.err;
  const auto scores = runCli({"scores",
                              "--image",
                              QString::fromStdString(path("images/f2.png")),
                              "--reward",
                              "rf",
                              "--model",
                              QString::fromStdString(path("forest.rf")),
                              "--out",
                              QString::fromStdString(path("out/r"))});
  ASSERT_EQ(scores.status, 0) << scores.err;
  // The two-pixel border of a 5-pixel patch scores nothing; inside, the forest must mostly agree.
  EXPECT_GT(agreement(path("out/r_classification.png"), path("labels/f2.png")), 0.8);
}

TEST_F(RewardCli, BadInputIsReportedOnOneLine) {
  std::ofstream(path("broken.txt")) << "4 3\nwall\n1\n0.5\n3\n1 2\n";
  const struct {
    QStringList args;
    int status;
    std::string message;
  } cases[] = {
      {{"scores",
        "--image",
        QString::fromStdString(path("images/f0.png")),
        "--reward",
        "gmm",
        "--model",
        QString::fromStdString(path("broken.txt")),
        "--out",
        QString::fromStdString(path("o"))},
       1,
       "broken.txt:"},
      {{"scores",
        "--image",
        QString::fromStdString(path("images/f0.png")),
        "--reward",
        "rf",
        "--model",
        "/no/forest.rf",
        "--out",
        QString::fromStdString(path("o"))},
       1,
       "Randomized Forest file /no/forest.rf does not exist"},
      {{"scores",
        "--image",
        "/no/image.png",
        "--reward",
        "hue",
        "--out",
        QString::fromStdString(path("o"))},
       1,
       "lintra-cli scores: /no/image.png: no such file"},
      {{"scores", "--image", "x.png", "--reward", "magic", "--out", "o"}, 1, "--reward magic"},
      {{"scores", "--image", "x.png", "--reward", "gmm", "--out", "o"}, 1, "needs --model"},
      {{"train-gmm", "--images", "/no/dir", "--labels", "/no/dir", "--out", "m.txt"},
       1,
       "folder /no/dir does not exist"},
      {{"train-forest", "--images", "a", "--labels", "b", "--out", "f", "--trees", "x"},
       1,
       "--trees x is not an integer"},
  };
  for (const auto& c : cases) {
    const auto r = runCli(c.args);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_THAT(r.err, testing::HasSubstr(c.message));
    // One line of our own (a sanitizer build may append its report).
    EXPECT_EQ(r.err.rfind("lintra-cli ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("lintra-cli ", 1), std::string::npos) << r.err;
  }
}

// Painted examples given as a text matrix are no colour picture. The array error behind that had
// no text, and the line read "the gmm reward cannot be built: std::exception"; now it names the
// shape at fault, for every command that learns a GMM from examples.
TEST_F(RewardCli, ExamplesThatAreNoPictureAreNamedNotLeftBare) {
  std::ofstream(path("examples.txt")) << "abc\ndef\n";
  for (const char* command : {"optimum", "parse"}) {
    SCOPED_TRACE(command);
    QStringList args = {command,
                        "--image",
                        QString::fromStdString(path("images/f0.png")),
                        "--reward",
                        "gmm",
                        "--examples",
                        QString::fromStdString(path("examples.txt")),
                        "--out",
                        QString::fromStdString(path(std::string("bare/") + command))};
    if (std::string(command) == "parse")
      args << "--episodes"
           << "1";
    const auto r = runCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err.rfind(std::string("lintra-cli ") + command +
                              ": the gmm reward cannot be built: qimageFromArray: a (2, 3) array "
                              "is not an RGB image",
                          0),
              0u)
        << r.err;
    EXPECT_EQ(r.err.find("std::exception"), std::string::npos) << r.err;
  }
}

}  // namespace
}  // namespace lintra
