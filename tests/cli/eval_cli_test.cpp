#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "run_cli.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;
using testing::HasSubstr;

QJsonObject readJson(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return QJsonDocument::fromJson(file.readAll()).object();
}

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

class EvalCli : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lintra_eval_cli_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "img");
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A synthetic façade with its truth and painted examples under img/.
  void synth(const std::string& name, int seed) {
    const auto r = runCli({"synth",
                           "--size",
                           "160x120",
                           "--seed",
                           QString::number(seed),
                           "--out",
                           q(dir_ / "img" / name)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  fs::path dir_;
};

TEST_F(EvalCli, EvaluatesAFolderAndReportsBadFilesOneByOne) {
  synth("f1", 1);
  synth("f2", 2);
  synth("f3", 3);
  fs::create_directories(dir_ / "pred");
  fs::copy_file(dir_ / "img/f1_truth_labels.png", dir_ / "pred/f1_labels.png");
  cv::imwrite((dir_ / "pred/f2_labels.png").string(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)));
  const auto r = runCli({"evaluate",
                         "--truth",
                         q(dir_ / "img"),
                         "--pred",
                         q(dir_ / "pred"),
                         "--out",
                         q(dir_ / "report/ev")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("f2_labels.png against"));
  EXPECT_THAT(r.err, HasSubstr("sizes differ: truth 160x120, prediction 10x10"));
  EXPECT_THAT(r.err, HasSubstr("f3_truth_labels.png: no prediction"));
  // The pair that could be read is still evaluated and written.
  EXPECT_THAT(r.out, HasSubstr("1 image evaluated"));
  EXPECT_THAT(r.out, HasSubstr("Pixel accuracy 1.0000"));
  const QJsonObject json = readJson(dir_ / "report/ev.json");
  EXPECT_DOUBLE_EQ(json["pixel_accuracy"].toDouble(), 1.0);
  EXPECT_EQ(json["errors"].toArray().size(), 2);
  EXPECT_TRUE(fs::exists(dir_ / "report/ev.csv"));
  EXPECT_FALSE(cv::imread((dir_ / "report/ev_confusion.png").string()).empty());

  const auto mixed =
      runCli({"evaluate", "--truth", q(dir_ / "img"), "--pred", q(dir_ / "pred/f1_labels.png")});
  EXPECT_EQ(mixed.status, 1);
  EXPECT_THAT(mixed.err, HasSubstr("must be two files or two folders"));
  EXPECT_EQ(runCli({"evaluate", "--truth", q(dir_ / "img")}).status, 2);
}

// A colour label picture parsed with the simple reward: the same reward in every process.
class OptimumCli : public EvalCli {
 protected:
  void SetUp() override {
    EvalCli::SetUp();
    cv::Mat labels(90, 120, CV_8UC3, cv::Scalar(0, 0, 128));         // wall
    labels(cv::Rect(0, 0, 120, 25)).setTo(cv::Scalar(128, 128, 0));  // sky
    for (int x = 10; x < 110; x += 40) {
      labels(cv::Rect(x, 40, 20, 25)).setTo(cv::Scalar(128, 0, 0));  // windows
    }
    image_ = dir_ / "labels.png";
    cv::imwrite(image_.string(), labels);
  }
  fs::path image_;
};

TEST_F(OptimumCli, IsNeverBelowAParseAndReplays) {
  const auto o =
      runCli({"optimum", "--image", q(image_), "--reward", "simple", "--out", q(dir_ / "o/best")});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* suffix : {"_sequence.txt", "_labels.png", "_best.png", "_optimum.json"}) {
    EXPECT_TRUE(fs::exists(dir_ / ("o/best" + std::string(suffix)))) << suffix;
  }
  const double optimum = readJson(dir_ / "o/best_optimum.json")["best_return"].toDouble();
  EXPECT_GT(optimum, 0.0);
  EXPECT_LE(optimum, 120.0 * 90.0);  // at most every pixel right

  for (const char* seed : {"1", "2"}) {
    const auto p = runCli({"parse",
                           "--image",
                           q(image_),
                           "--reward",
                           "simple",
                           "--episodes",
                           "60",
                           "--seed",
                           seed,
                           "--optimum",
                           "--out",
                           q(dir_ / "p" / seed)});
    ASSERT_EQ(p.status, 0) << p.err;
    const QJsonObject summary = readJson(dir_ / "p" / (std::string(seed) + "_summary.json"));
    const QJsonObject recorded = summary["optimum"].toObject();
    EXPECT_DOUBLE_EQ(recorded["optimum"].toDouble(), optimum);
    EXPECT_LE(summary["best_return"].toDouble(), optimum + 1e-6);
    EXPECT_NEAR(recorded["return_over_optimum"].toDouble(),
                summary["best_return"].toDouble() / optimum,
                1e-12);
  }

  // The replay file rebuilds the same labels.
  const auto replay =
      runCli({"replay", q(dir_ / "o/best_sequence.txt"), "--out", q(dir_ / "o/replayed")});
  ASSERT_EQ(replay.status, 0) << replay.err;
  const auto same = runCli({"evaluate",
                            "--truth",
                            q(dir_ / "o/best_labels.png"),
                            "--pred",
                            q(dir_ / "o/replayed_labels.png")});
  EXPECT_THAT(same.out, HasSubstr("Pixel accuracy 1.0000"));
}

TEST_F(OptimumCli, RefusesGrammarsItCannotTreatExactly) {
  const auto r = runCli({"optimum",
                         "--image",
                         q(image_),
                         "--grammar",
                         "grammars/facade_rich.xml",
                         "--reward",
                         "simple",
                         "--out",
                         q(dir_ / "o/rich")});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, HasSubstr("cannot be computed exactly"));
  EXPECT_THAT(r.err, HasSubstr("Set operator"));
  EXPECT_FALSE(fs::exists(dir_ / "o/rich_sequence.txt"));
}

TEST_F(EvalCli, BatchIsolatesAFailureAndResumes) {
  synth("f1", 1);
  synth("f2", 2);
  synth("f3", 3);
  std::ofstream(dir_ / "img/bad.png") << "not a picture";
  fs::copy_file(dir_ / "img/f1_examples.png", dir_ / "img/bad_examples.png");
  const QStringList args{"batch",
                         "--images",
                         q(dir_ / "img"),
                         "--reward",
                         "gmm",
                         "--examples",
                         q(dir_ / "img"),
                         "--episodes",
                         "30",
                         "--seed",
                         "1",
                         "--jobs",
                         "2",
                         "--truth",
                         q(dir_ / "img"),
                         "--out",
                         q(dir_ / "out")};
  const auto first = runCli(args);
  EXPECT_EQ(first.status, 1);
  EXPECT_THAT(first.err, HasSubstr("1 of 4 images failed"));
  const auto rows = [&]() {
    std::ifstream in(dir_ / "out/batch.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  };
  std::vector<std::string> table = rows();
  ASSERT_EQ(table.size(), 7u);  // header, 4 images, mean of the images, pooled pixels
  EXPECT_THAT(table[1], HasSubstr("bad.png,failed"));
  EXPECT_THAT(table[1], HasSubstr("bad.png"));  // the parse's own message names the file
  for (int i = 2; i <= 4; ++i) {
    EXPECT_THAT(table[i], HasSubstr(",done,"));
    EXPECT_THAT(table[i], HasSubstr(",optimum,"));  // the default search takes the exact optimum
  }
  EXPECT_THAT(table[5], HasSubstr("mean_per_image,"));
  EXPECT_THAT(table[5], HasSubstr("3 images evaluated"));
  EXPECT_THAT(table[6], HasSubstr("pooled,"));
  EXPECT_TRUE(fs::exists(dir_ / "out/f2_labels.png"));
  EXPECT_TRUE(fs::exists(dir_ / "out/batch_evaluation.json"));

  const auto stamp = fs::last_write_time(dir_ / "out/f2_summary.json");
  const auto again = runCli(args);
  EXPECT_EQ(again.status, 1);
  table = rows();
  ASSERT_EQ(table.size(), 7u);
  for (int i = 2; i <= 4; ++i) EXPECT_THAT(table[i], HasSubstr(",skipped,"));
  EXPECT_EQ(fs::last_write_time(dir_ / "out/f2_summary.json"), stamp);
  EXPECT_THAT(table[5], HasSubstr("3 images evaluated"));

  // Every second image from the second: f1 and f3 of bad, f1, f2, f3.
  QStringList shard = args;
  shard << "--shard"
        << "1/2";
  const auto part = runCli(shard);
  EXPECT_EQ(part.status, 0) << part.err;
  std::ifstream in(dir_ / "out/batch_shard1of2.csv");
  std::string header, a, b, extra;
  std::getline(in, header);
  std::getline(in, a);
  std::getline(in, b);
  EXPECT_THAT(a, HasSubstr("f1.png,skipped"));
  EXPECT_THAT(b, HasSubstr("f3.png,skipped"));
  EXPECT_EQ(runCli({"batch",
                    "--images",
                    q(dir_ / "img"),
                    "--reward",
                    "gmm",
                    "--shard",
                    "2/2",
                    "--out",
                    q(dir_ / "out")})
                .status,
            1);
}

}  // namespace
}  // namespace lintra
