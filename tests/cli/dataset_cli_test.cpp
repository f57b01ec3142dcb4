#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <set>

#include "run_cli.h"
#include "support/scratch_dir.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;
using testing::HasSubstr;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

QJsonObject readJson(const fs::path& path) {
  QFile file(QString::fromStdString(path.string()));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path;
  return QJsonDocument::fromJson(file.readAll()).object();
}

// Truth and prediction over four rows of 10x3 pixels: the truth in ECP colours (window, wall,
// shop, and a colour of no palette), the prediction as the label indexes of four_color.xml
// (wall 1, window 2, door 3, sky 4).
class DatasetCli : public testing::Test {
 protected:
  void SetUp() override {
    cv::Mat truth(12, 10, CV_8UC3);
    truth.rowRange(0, 3).setTo(cv::Scalar(0, 0, 255));    // window
    truth.rowRange(3, 6).setTo(cv::Scalar(0, 255, 255));  // wall
    truth.rowRange(6, 9).setTo(cv::Scalar(0, 255, 0));    // shop
    truth.rowRange(9, 12).setTo(cv::Scalar(9, 9, 9));     // no ECP colour
    cv::imwrite(dir_.file("truth.png"), truth);
    cv::Mat pred(12, 10, CV_8UC1, cv::Scalar(1));
    pred.rowRange(0, 3).setTo(2);
    pred.rowRange(6, 9).setTo(3);
    cv::imwrite(dir_.file("pred.png"), pred);
  }
  test::CliResult evaluate(const QStringList& more) {
    QStringList args{"evaluate",
                     "--truth",
                     q(dir_.file("truth.png")),
                     "--pred",
                     q(dir_.file("pred.png")),
                     "--out",
                     q(dir_.file("ev"))};
    return runCli(args + more);
  }
  test::ScratchDir dir_{"dataset_cli"};
};

TEST_F(DatasetCli, EvaluatesADatasetsOwnLabels) {
  // The shop is no class of the grammar: ignored, and so is the colour of no palette.
  const auto plain = evaluate({"--palette", "ecp"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("Ignored (no class of the grammar):"));
  EXPECT_THAT(plain.out, HasSubstr("shop"));
  EXPECT_THAT(plain.out, HasSubstr("9 9 9: 30"));  // reported
  QJsonObject json = readJson(dir_.file("ev.json"));
  EXPECT_EQ(json["counted_pixels"].toDouble(), 60.0);
  EXPECT_EQ(json["ignored_pixels"].toDouble(), 60.0);
  EXPECT_DOUBLE_EQ(json["pixel_accuracy"].toDouble(), 1.0);

  // Mapped to the door the shop counts, and is predicted right.
  const auto mapped = evaluate({"--palette", "ECP", "--map", "shop=door"});
  ASSERT_EQ(mapped.status, 0) << mapped.err;
  json = readJson(dir_.file("ev.json"));
  EXPECT_EQ(json["counted_pixels"].toDouble(), 90.0);
  EXPECT_EQ(json["ignored_pixels"].toDouble(), 30.0);
  EXPECT_DOUBLE_EQ(json["pixel_accuracy"].toDouble(), 1.0);
  const QJsonArray door_row = json["confusion"].toArray()[2].toArray();
  EXPECT_EQ(door_row[2].toDouble(), 30.0);

  // Mapped to the wall it counts as wrongly predicted door.
  ASSERT_EQ(evaluate({"--palette", "ecp", "--map", "shop=wall"}).status, 0);
  json = readJson(dir_.file("ev.json"));
  EXPECT_NEAR(json["pixel_accuracy"].toDouble(), 60.0 / 90.0, 1e-9);
}

TEST_F(DatasetCli, RefusesPalettesAndMappingsThatDoNotFit) {
  struct Case {
    QStringList args;
    int status;
    std::string message;
  };
  for (const Case& c : {Case{{"--palette", "cityscapes"}, 1, "neither a built-in palette"},
                        Case{{"--palette", "ecp", "--map", "shop=store"}, 1, "no class store"},
                        Case{{"--palette", "ecp", "--map", "tree=wall"}, 1, "has no class tree"},
                        Case{{"--palette", "ecp", "--map", "shop"}, 1, "\"shop\" is not"},
                        Case{{"--map", "shop=door"}, 1, "--map needs --palette"}}) {
    const auto r = evaluate(c.args);
    EXPECT_EQ(r.status, c.status) << c.args.join(" ").toStdString();
    EXPECT_THAT(r.err, HasSubstr(c.message)) << c.args.join(" ").toStdString();
  }
}

// A palette file and text-matrix labels: the trainers read them through the same reader.
TEST_F(DatasetCli, TrainsFromTextMatrixLabelsThroughAPaletteFile) {
  fs::create_directories(dir_.path() / "images");
  fs::create_directories(dir_.path() / "labels");
  // Four bands of the four classes' colours, labelled 0..3 by the dataset.
  const cv::Scalar colours[] = {{40, 40, 160}, {160, 60, 20}, {20, 160, 160}, {230, 200, 150}};
  cv::Mat image(16, 12, CV_8UC3);
  std::ofstream labels(dir_.path() / "labels/f.txt");
  for (int y = 0; y < 16; ++y) {
    image.row(y).setTo(colours[y / 4]);
    for (int x = 0; x < 12; ++x) labels << (x == 0 ? "" : " ") << (x == 11 ? -1 : y / 4);
    labels << "\n";
  }
  labels.close();
  cv::imwrite((dir_.path() / "images/f.png").string(), image);
  std::ofstream(dir_.file("palette.txt")) << "# bands\n0 brick\n1 glass\n2 gate\n3 air\n";
  const auto r = runCli({"train-gmm",
                         "--images",
                         q(dir_.path() / "images"),
                         "--labels",
                         q(dir_.path() / "labels"),
                         "--palette",
                         q(dir_.file("palette.txt")),
                         "--map",
                         "brick=wall,glass=window,gate=door,air=sky",
                         "--stride",
                         "1",
                         "--seed",
                         "1",
                         "--out",
                         q(dir_.file("model.txt"))});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // Column 11 is unlabelled (-1): 16 of 192 pixels of no class, each class 44 pixels.
  EXPECT_THAT(r.out, HasSubstr("16 sampled label pixels of no class ignored"));
  for (const char* name : {"wall", "window", "door", "sky"}) {
    EXPECT_THAT(r.out, HasSubstr(std::string(name) + ": 44 samples of 44 labelled pixels"));
  }
  EXPECT_TRUE(fs::exists(dir_.file("model.txt")));
}

// Two synthetic façades parsed by a batch: what each keep mode leaves, per-image constraints.
class BatchKeep : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "img");
    for (const char* name : {"a", "a_b"}) {  // "a_" begins the files of both
      const auto r = runCli(
          {"synth", "--size", "120x90", "--seed", "4", "--out", q(dir_.path() / "img" / name)});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  test::CliResult batch(const std::string& out, const QStringList& more) {
    const QStringList args{"batch",
                           "--images",
                           q(dir_.path() / "img"),
                           "--reward",
                           "hue",
                           "--episodes",
                           "20",
                           "--seed",
                           "1",
                           "--jobs",
                           "2",
                           "--out",
                           q(dir_.path() / out)};
    return runCli(args + more);
  }
  std::set<std::string> files(const std::string& out) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_.path() / out)) {
      names.insert(e.path().filename().string());
    }
    return names;
  }
  test::ScratchDir dir_{"batch_keep"};
};

TEST_F(BatchKeep, KeepsWhatEachModeSays) {
  const std::set<std::string> minimal{"_labels.png", "_summary.json", "_sequence.txt"};
  std::set<std::string> results = minimal;
  results.insert({"_elements.json", "_best.png", "_parse.log"});
  struct Case {
    std::string mode;
    const std::set<std::string>* kept;  // nullptr: every file a parse writes
  };
  std::map<std::string, std::size_t> counts;
  for (const Case& c : {Case{"", &results}, Case{"minimal", &minimal}, Case{"all", nullptr}}) {
    const std::string out = "out_" + (c.mode.empty() ? std::string("default") : c.mode);
    const auto r = batch(out, c.mode.empty() ? QStringList{} : QStringList{"--keep", q(c.mode)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::set<std::string> names = files(out);
    counts[c.mode] = names.size();
    for (const char* image : {"a", "a_b"}) {
      for (const std::string& suffix : minimal) {
        EXPECT_TRUE(names.count(image + suffix)) << c.mode << ": " << image << suffix;
      }
    }
    if (!c.kept) continue;
    for (const std::string& name : names) {
      if (name.rfind("batch", 0) == 0) continue;
      const std::string suffix = name.substr(name.rfind("a_b_", 0) == 0 ? 3 : 1);
      EXPECT_TRUE(c.kept->count(suffix)) << c.mode << " keeps " << name;
    }
    EXPECT_EQ(names.size(), 2 * c.kept->size() + 1) << c.mode;  // and batch.csv
    // A resumed batch finds what it needs in what was kept.
    const auto again =
        batch(out, c.mode.empty() ? QStringList{} : QStringList{"--keep", q(c.mode)});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_THAT(again.out, HasSubstr("skipped a_b (already parsed)"));
  }
  EXPECT_GT(counts["all"], counts[""] + 4);
  EXPECT_EQ(batch("out_bad", {"--keep", "some"}).status, 2);
}

TEST_F(BatchKeep, PassesEachImageItsConstraints) {
  fs::create_directories(dir_.path() / "boxes");
  std::ofstream(dir_.path() / "boxes/a_constraints.txt") << "# a door\n  door:10,60,20,30\n";
  std::ofstream(dir_.path() / "boxes/a_b.txt") << "window:1,2,3\n";
  const auto r = batch(
      "out",
      {"--constraints", q(dir_.path() / "boxes"), "--policy", "softmax", "--search", "learn"});
  EXPECT_EQ(r.status, 1);
  std::ifstream in(dir_.path() / "out/batch.csv");
  std::string header, a, a_b;
  std::getline(in, header);
  std::getline(in, a);
  std::getline(in, a_b);
  EXPECT_THAT(a, HasSubstr("a.png,done"));
  EXPECT_THAT(a_b, HasSubstr("a_b.png,failed"));
  EXPECT_THAT(a_b, HasSubstr("a_b.txt:1:"));
  const std::string summary =
      QJsonDocument(readJson(dir_.path() / "out/a_summary.json")).toJson().toStdString();
  EXPECT_THAT(summary, HasSubstr("door:10,60,20,30"));
  EXPECT_THAT(summary, HasSubstr("\"policy\": \"softmax\""));
}

// The batch reads its truth (synth's label indexes) through a palette: with the wall ignored,
// only the other classes' pixels are counted.
TEST_F(BatchKeep, ReadsTheTruthThroughAPalette) {
  std::ofstream(dir_.file("synth_palette.txt")) << "1 brick\n2 window\n3 door\n4 sky\n";
  const auto counted = [&](const std::string& out, const QStringList& more) {
    const auto r = batch(out, QStringList{"--truth", q(dir_.path() / "img")} + more);
    EXPECT_EQ(r.status, 0) << r.err;
    const QJsonObject json = readJson(dir_.path() / out / "batch_evaluation.json");
    return std::pair{json["counted_pixels"].toDouble(), json["ignored_pixels"].toDouble()};
  };
  const auto [all, none] = counted("plain", {});
  EXPECT_EQ(all, 2 * 120 * 90);
  EXPECT_EQ(none, 0.0);
  const auto [walls_out, walls] = counted(
      "palette", {"--palette", q(dir_.file("synth_palette.txt")), "--map", "brick=ignored"});
  EXPECT_GT(walls, 0.0);
  EXPECT_EQ(walls_out + walls, all);
  EXPECT_EQ(batch("x", {"--palette", "ecp"}).status, 1);  // no --truth to read
}

TEST_F(BatchKeep, ScoresAFolderImageByImage) {
  const auto r = runCli({"scores",
                         "--image",
                         q(dir_.path() / "img"),
                         "--reward",
                         "hue",
                         "--out",
                         q(dir_.path() / "scores")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::set<std::string> names = files("scores");
  for (const char* image : {"a", "a_b"}) {
    EXPECT_TRUE(names.count(std::string(image) + "_classification.png")) << image;
    EXPECT_TRUE(names.count(std::string(image) + "_probas_window.png")) << image;
  }
  // Not the truth or example pictures of the folder.
  EXPECT_FALSE(names.count("a_truth_labels_classification.png"));
}

}  // namespace
}  // namespace lintra
