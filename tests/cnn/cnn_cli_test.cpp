#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <regex>

#include "run_cli.h"
#include "support/scratch_dir.h"
#include "view/charts.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using test::runCli;
using testing::HasSubstr;

QString q(const fs::path& p) { return QString::fromStdString(p.string()); }

// Synthetic façades (photo-like pictures with their truth label indexes) laid out as train-cnn
// reads photographs: images/NAME.png and labels/NAME.png.
class CnnCli : public testing::Test {
 protected:
  void synth(const std::string& part, int seed) {
    const fs::path tmp = dir_.path() / "synth" / ("s" + std::to_string(seed));
    const auto r =
        runCli({"synth", "--size", "160x120", "--seed", QString::number(seed), "--out", q(tmp)});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string name = "f" + std::to_string(seed) + ".png";
    fs::create_directories(dir_.path() / part / "images");
    fs::create_directories(dir_.path() / part / "labels");
    fs::rename(tmp.string() + ".png", dir_.path() / part / "images" / name);
    fs::rename(tmp.string() + "_truth_labels.png", dir_.path() / part / "labels" / name);
  }
  test::CliResult train(const QStringList& extra = {}) {
    return runCli(QStringList{"train-cnn",
                              "--images",
                              q(dir_.path() / "train/images"),
                              "--labels",
                              q(dir_.path() / "train/labels"),
                              "--out",
                              q(dir_.path() / "model/net.pt"),
                              "--height",
                              "96",
                              "--crop",
                              "96",
                              "--crops",
                              "1",
                              "--levels",
                              "3",
                              "--channels",
                              "8",
                              "--batch",
                              "2",
                              "--threads",
                              "2",
                              "--seed",
                              "3"} +
                  extra);
  }
  // Pixel accuracy of a label image written by a command against the truth of test façade `name`.
  double accuracyOf(const std::string& name, const fs::path& labels) {
    const fs::path out = dir_.path() / "eval" / name;
    const auto e = runCli({"evaluate",
                           "--truth",
                           q(dir_.path() / "test/labels" / (name + ".png")),
                           "--pred",
                           q(labels),
                           "--out",
                           q(out)});
    EXPECT_EQ(e.status, 0) << e.err;
    QFile file(q(out.string() + ".json"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << labels;
    return QJsonDocument::fromJson(file.readAll()).object().value("pixel_accuracy").toDouble();
  }
  // After − before of the mean IoU a "Class offsets: …; mean IoU on N validation pixels A -> B"
  // line reports; NaN without it.
  static double calibrationGain(const std::string& out) {
    const std::smatch m = [&] {
      std::smatch found;
      std::regex_search(
          out, found, std::regex(R"(Class offsets: [^\n]*pixels ([0-9.e-]+) -> ([0-9.e-]+))"));
      return found;
    }();
    return m.empty() ? std::nan("") : std::stod(m[2]) - std::stod(m[1]);
  }
  QStringList withNetwork(const QStringList& command) {
    return command + QStringList{"--reward", "cnn", "--model", q(dir_.path() / "model/net.pt")};
  }
  test::ScratchDir dir_{"cnn_cli"};
};

// A tiny network trained on a few synthetic façades in seconds gives evidence from which the
// parse recovers the truth of façades it has not seen.
TEST_F(CnnCli, TrainedNetworkParsesUnseenFacades) {
  // Sixteen façades: with fewer, a test façade's wall colour may be one the network never saw.
  for (int seed = 1; seed <= 16; ++seed) synth("train", seed);
  for (int seed : {21, 22}) synth("test", seed);
  const auto r = train({"--epochs", "25"});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_THAT(r.out, HasSubstr("Training on 13 labelled images, validating on 3"));
  EXPECT_THAT(r.out, HasSubstr("epoch 25/25"));
  EXPECT_THAT(r.out, HasSubstr("IoU wall "));
  for (const char* file : {"model/net.pt", "model/net_training.csv", "model/net_training.png"}) {
    EXPECT_TRUE(fs::exists(dir_.path() / file)) << file;
  }
  // One column per class's validation IoU, a row per epoch.
  std::ifstream csv(dir_.path() / "model/net_training.csv");
  std::string header, row;
  std::getline(csv, header);
  EXPECT_THAT(header, HasSubstr(",iou_wall,iou_window,iou_door,iou_sky"));
  int rows = 0;
  while (std::getline(csv, row)) ++rows;
  EXPECT_EQ(rows, 25);
  const cv::Mat curves = cv::imread((dir_.path() / "model/net_training.png").string());
  // Two plots stacked: the loss above, the validation measures below.
  EXPECT_EQ(curves.rows, 2 * plotCurves({}, {}).rows);
  // The class offsets are fitted on the validation images once trained, and never lose there.
  EXPECT_GE(calibrationGain(r.out), 0.0) << r.out;
  // They can be refitted on other labelled photos, into another model file.
  const auto c = runCli({"calibrate-cnn",
                         "--model",
                         q(dir_.path() / "model/net.pt"),
                         "--images",
                         q(dir_.path() / "test/images"),
                         "--labels",
                         q(dir_.path() / "test/labels"),
                         "--no-mirror",
                         "--out",
                         q(dir_.path() / "model/refit.pt")});
  ASSERT_EQ(c.status, 0) << c.err << c.out;
  EXPECT_THAT(c.out, HasSubstr("Calibrating on 2 labelled images\n"));
  EXPECT_GE(calibrationGain(c.out), 0.0) << c.out;
  EXPECT_TRUE(fs::exists(dir_.path() / "model/refit.pt"));
  // Every command that parses takes the reward: the learning run, the exact optimum and a batch.
  for (const std::string name : {"f21", "f22"}) {
    const QString image = q(dir_.path() / "test/images" / (name + ".png"));
    const fs::path parsed = dir_.path() / "parse" / name;
    const auto p =
        runCli(withNetwork({"parse", "--image", image, "--seed", "1", "--out", q(parsed)}));
    ASSERT_EQ(p.status, 0) << p.err;
    EXPECT_GT(accuracyOf(name, parsed.string() + "_labels.png"), 0.9) << name;
    const fs::path best = dir_.path() / "optimum" / name;
    const auto o = runCli(withNetwork({"optimum", "--image", image, "--out", q(best)}));
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_GT(accuracyOf(name, best.string() + "_labels.png"), 0.9) << name;
  }
  const auto b = runCli(withNetwork({"batch",
                                     "--images",
                                     q(dir_.path() / "test/images"),
                                     "--jobs",
                                     "2",
                                     "--seed",
                                     "1",
                                     "--out",
                                     q(dir_.path() / "batch")}));
  ASSERT_EQ(b.status, 0) << b.err << b.out;
  for (const std::string name : {"f21", "f22"}) {
    EXPECT_GT(accuracyOf(name, dir_.path() / "batch" / (name + "_labels.png")), 0.9) << name;
  }
  // scores writes its classification and one picture per class.
  const auto s = runCli(withNetwork({"scores",
                                     "--image",
                                     q(dir_.path() / "test/images/f21.png"),
                                     "--out",
                                     q(dir_.path() / "scores/f21")}));
  ASSERT_EQ(s.status, 0) << s.err;
  for (const char* suffix : {"_classification.png", "_probas_wall.png", "_probas_sky.png"}) {
    EXPECT_TRUE(fs::exists(dir_.path() / ("scores/f21" + std::string(suffix)))) << suffix;
  }
}

// Bad input stops before training, with one line naming the file or option at fault.
TEST_F(CnnCli, BadInputIsNamed) {
  synth("train", 1);
  synth("train", 2);
  const fs::path labels = dir_.path() / "train/labels/f2.png";
  cv::imwrite(labels.string(), cv::Mat(10, 10, CV_8UC1, cv::Scalar(1)));
  const struct {
    QStringList extra;
    int status;
    std::string message;
  } cases[] = {
      {{}, 1, "label image " + labels.string() + " is 10x10"},
      {{"--height", "0"}, 2, "--height 0 is not a positive number"},
      {{"--balance", "2"}, 2, "the class balance must be in 0 … 1"},
      {{"--val", q(dir_.path() / "nowhere")},
       1,
       "folder " + (dir_.path() / "nowhere").string() + " does not exist"},
  };
  for (const auto& c : cases) {
    const auto r = train(c.extra);
    EXPECT_EQ(r.status, c.status) << c.message;
    EXPECT_THAT(r.err, HasSubstr("lintra-cli train-cnn: "));
    EXPECT_THAT(r.err, HasSubstr(c.message));
  }
  const QStringList calibrate = {"calibrate-cnn",
                                 "--images",
                                 q(dir_.path() / "train/images"),
                                 "--labels",
                                 q(dir_.path() / "train/labels"),
                                 "--out",
                                 q(dir_.path() / "out.pt")};
  const auto no_model = runCli(calibrate);
  EXPECT_EQ(no_model.status, 2);
  EXPECT_THAT(no_model.err, HasSubstr("--model is required"));
  const auto missing = runCli(calibrate + QStringList{"--model", q(dir_.path() / "none.pt")});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(
      missing.err,
      HasSubstr("cannot read the network model file " + (dir_.path() / "none.pt").string()));
  EXPECT_FALSE(fs::exists(dir_.path() / "out.pt"));
}

}  // namespace
}  // namespace lintra
