#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <filesystem>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "app/evaluation.h"
#include "app/kernel2d.h"
#include "numeric/image_file.h"

namespace lintra {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;

// Five classes; "roof" never appears in the pictures below.
EvaluationClasses fiveClasses() {
  EvaluationClasses classes;
  classes.names = {"wall", "window", "door", "sky", "roof"};
  const Color colours[] = {{128, 0, 0}, {0, 0, 128}, {128, 128, 0}, {0, 128, 128}, {50, 50, 50}};
  for (int c = 0; c < 5; ++c) classes.colour_to_class[colours[c]] = c;
  return classes;
}

// Class letters of a 4 x 2 picture, rows from the top: w wall, n window, d door, s sky,
// x the colour 7 7 7 (no class), k black (no class).
cv::Mat paint(const std::vector<std::string>& rows) {
  cv::Mat image(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC3);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      cv::Vec3b bgr;
      switch (rows[y][x]) {
        case 'w':
          bgr = {0, 0, 128};
          break;
        case 'n':
          bgr = {128, 0, 0};
          break;
        case 'd':
          bgr = {0, 128, 128};
          break;
        case 's':
          bgr = {128, 128, 0};
          break;
        case 'x':
          bgr = {7, 7, 7};
          break;
        default:
          bgr = {0, 0, 0};
          break;
      }
      image.at<cv::Vec3b>(y, x) = bgr;
    }
  }
  return image;
}

// The same picture as class indexes (1 + class, 0 for no class), one channel.
cv::Mat indexes(const std::vector<std::string>& rows) {
  const std::string letters = "wnds";
  cv::Mat image(static_cast<int>(rows.size()), static_cast<int>(rows[0].size()), CV_8UC1);
  for (int y = 0; y < image.rows; ++y) {
    for (int x = 0; x < image.cols; ++x) {
      const std::size_t c = letters.find(rows[y][x]);
      image.at<std::uint8_t>(y, x) = c == std::string::npos ? 0 : static_cast<std::uint8_t>(c + 1);
    }
  }
  return image;
}

const std::vector<std::string> kTruth = {"wwnn", "dxsw"};
const std::vector<std::string> kPred = {"wnnn", "wwsk"};

// truth wall: (0,0)->wall, (1,0)->window, (3,1)->no class; window: both right; door -> wall;
// sky -> sky; the x pixel is ignored although the prediction there says wall.
void expectKnownCounts(const ConfusionMatrix& m) {
  const int wall = 0, window = 1, door = 2, sky = 3, roof = 4, none = 5;
  EXPECT_EQ(m.count(wall, wall), 1);
  EXPECT_EQ(m.count(wall, window), 1);
  EXPECT_EQ(m.count(wall, none), 1);
  EXPECT_EQ(m.count(window, window), 2);
  EXPECT_EQ(m.count(door, wall), 1);
  EXPECT_EQ(m.count(sky, sky), 1);
  EXPECT_EQ(m.ignored(), 1);
  EXPECT_EQ(m.counted(), 7);
  EXPECT_DOUBLE_EQ(*m.pixelAccuracy(), 4.0 / 7.0);
  EXPECT_DOUBLE_EQ(*m.recall(wall), 1.0 / 3.0);
  EXPECT_DOUBLE_EQ(*m.recall(door), 0.0);
  EXPECT_FALSE(m.recall(roof).has_value());
  // wall: 1 right, 3 truth, 2 predicted (the ignored pixel does not count) -> 1 / 4.
  EXPECT_DOUBLE_EQ(*m.iou(wall), 0.25);
  EXPECT_DOUBLE_EQ(*m.iou(window), 2.0 / 3.0);
  EXPECT_DOUBLE_EQ(*m.iou(door), 0.0);
  EXPECT_DOUBLE_EQ(*m.iou(sky), 1.0);
  // The missing class is left out of the means instead of counting as 0 or 1.
  EXPECT_FALSE(m.iou(roof).has_value());
  EXPECT_DOUBLE_EQ(*m.meanIoU(), (0.25 + 2.0 / 3.0 + 0.0 + 1.0) / 4.0);
  EXPECT_DOUBLE_EQ(*m.meanRecall(), (1.0 / 3.0 + 1.0 + 0.0 + 1.0) / 4.0);
}

TEST(ConfusionMatrix, ColourImagesGiveKnownCounts) {
  const EvaluationClasses classes = fiveClasses();
  ConfusionMatrix m(classes.names);
  const LabelImage truth = decodeLabelImage(paint(kTruth), classes);
  const LabelImage pred = decodeLabelImage(paint(kPred), classes);
  m.add(truth, pred);
  expectKnownCounts(m);
  EXPECT_EQ(truth.describeUnknown(), "1 pixels in 1 colours of no class (7 7 7: 1)");
  EXPECT_EQ(pred.unknownPixels(), 1);  // black
}

TEST(ConfusionMatrix, IndexImagesGiveTheSameCounts) {
  const EvaluationClasses classes = fiveClasses();
  ConfusionMatrix m(classes.names);
  // Truth in colours, prediction as indexes: the two formats mix.
  cv::Mat pred = indexes(kPred);
  pred.at<std::uint8_t>(1, 3) = 9;  // beyond the class count: no class, like 0
  m.add(decodeLabelImage(paint(kTruth), classes), decodeLabelImage(pred, classes));
  expectKnownCounts(m);
  const LabelImage decoded = decodeLabelImage(pred, classes);
  EXPECT_TRUE(decoded.index_image);
  EXPECT_THAT(decoded.describeUnknown(), HasSubstr("index 9: 1"));
}

// LabelMe's label PNGs are 16-bit RGBA: each colour component is the 8-bit one times 257.
TEST(ConfusionMatrix, SixteenBitColourImagesDecodeAsTheirEightBitColours) {
  const EvaluationClasses classes = fiveClasses();
  cv::Mat bgra;
  cv::cvtColor(paint(kTruth), bgra, cv::COLOR_BGR2BGRA);
  bgra.convertTo(bgra, CV_16U, 257.0);
  ConfusionMatrix m(classes.names);
  m.add(decodeLabelImage(bgra, classes), decodeLabelImage(paint(kPred), classes));
  expectKnownCounts(m);
}

TEST(ConfusionMatrix, SumsOverImagesAndRefusesOtherSizes) {
  const EvaluationClasses classes = fiveClasses();
  ConfusionMatrix one(classes.names);
  one.add(decodeLabelImage(paint(kTruth), classes), decodeLabelImage(paint(kPred), classes));
  ConfusionMatrix total(classes.names);
  total.add(one);
  total.add(one);
  EXPECT_EQ(total.count(1, 1), 4);
  EXPECT_EQ(total.ignored(), 2);
  EXPECT_DOUBLE_EQ(*total.pixelAccuracy(), 4.0 / 7.0);

  const LabelImage small = decodeLabelImage(paint({"ww"}), classes);
  try {
    one.add(decodeLabelImage(paint(kTruth), classes), small);
    FAIL() << "sizes differ";
  } catch (const EvaluationError& e) {
    EXPECT_THAT(e.what(), HasSubstr("truth 4x2, prediction 2x1"));
  }
  EXPECT_EQ(one.counted(), 7);  // unchanged by the refused pair
}

TEST(ConfusionMatrix, NothingCountedHasNoMeasures) {
  const EvaluationClasses classes = fiveClasses();
  ConfusionMatrix m(classes.names);
  m.add(decodeLabelImage(paint({"xx"}), classes), decodeLabelImage(paint({"ww"}), classes));
  EXPECT_EQ(m.ignored(), 2);
  EXPECT_FALSE(m.pixelAccuracy().has_value());
  EXPECT_FALSE(m.meanIoU().has_value());
  EXPECT_THAT(formatEvaluation(m), HasSubstr("Pixel accuracy n/a"));
}

TEST(EvaluationClasses, FollowTheGrammarsLabelNumbering) {
  Kernel2D kernel;
  ASSERT_NO_THROW(kernel.setGrammar("grammars/four_color.xml"));
  const EvaluationClasses classes = EvaluationClasses::fromGrammar(kernel.grammar());
  // The label-index pictures of a derivation number the same classes from 1.
  std::map<std::string, int> expected;
  for (int c = 0; c < classes.count(); ++c) expected[classes.names[c]] = c + 1;
  const std::map<std::string, int> indexes = kernel.labelIndexes();
  for (const auto& [name, index] : expected) EXPECT_EQ(indexes.at(name), index) << name;
  EXPECT_EQ(classes.count(), 4);
  EXPECT_EQ(classes.colour_to_class.at(Color(0, 0, 128)), expected.at("window") - 1);
}

class EvaluationFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("lintra_eval_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "truth");
    fs::create_directories(dir_ / "pred");
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string write(const std::string& relative, const cv::Mat& image) {
    const std::string path = (dir_ / relative).string();
    EXPECT_TRUE(cv::imwrite(path, image));
    return path;
  }
  fs::path dir_;
};

TEST_F(EvaluationFiles, PairsTruthWithParseOutputsByName) {
  write("truth/a_truth_labels.png", paint(kTruth));
  write("truth/a.png", paint(kPred));  // the synthetic photograph: not a truth file
  write("truth/b_truth_labels.png", paint(kTruth));
  write("truth/c_truth_labels.png", paint(kTruth));
  write("pred/a_labels.png", indexes(kPred));
  write("pred/a_best.png", paint(kTruth));
  write("pred/b.png", paint(kPred));
  const FilePairing pairing = pairFiles((dir_ / "truth").string(), (dir_ / "pred").string());
  ASSERT_EQ(pairing.pairs.size(), 2u);
  EXPECT_EQ(fs::path(pairing.pairs[0].second).filename(), "a_labels.png");
  EXPECT_EQ(fs::path(pairing.pairs[1].second).filename(), "b.png");
  ASSERT_EQ(pairing.unmatched.size(), 1u);
  EXPECT_EQ(fs::path(pairing.unmatched[0]).filename(), "c_truth_labels.png");

  // Without "_truth_labels" files every image is a truth file, matched by the same name.
  write("pred/a.png", paint(kPred));
  const FilePairing plain = pairFiles((dir_ / "pred").string(), (dir_ / "truth").string());
  EXPECT_EQ(plain.pairs.size() + plain.unmatched.size(), 4u);
}

TEST_F(EvaluationFiles, PairErrorsNameTheFile) {
  const EvaluationClasses classes = fiveClasses();
  const std::string truth = write("truth/a.png", paint(kTruth));
  const std::string small = write("pred/small.png", paint({"ww"}));
  std::ofstream((dir_ / "pred/broken.png").string()) << "not a picture";
  const std::string pred = write("pred/a.png", paint(kPred));

  const PairEvaluation ok = evaluatePair(truth, pred, classes);
  expectKnownCounts(ok.matrix);
  ASSERT_EQ(ok.warnings.size(), 2u);
  EXPECT_THAT(ok.warnings[0], HasSubstr("a.png: 1 pixels in 1 colours of no class (7 7 7: 1)"));
  EXPECT_THAT(ok.warnings[1], HasSubstr("0 0 0: 1"));

  // The error type in front of its message: a file that is no image is the image reader's error.
  const auto message = [&](const std::string& p) {
    try {
      evaluatePair(truth, p, classes);
    } catch (const EvaluationError& e) {
      return "EvaluationError: " + std::string(e.what());
    } catch (const ImageReadError& e) {
      return "ImageReadError: " + std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_THAT(message(small), HasSubstr("EvaluationError: "));
  EXPECT_THAT(message(small), HasSubstr("small.png against"));
  EXPECT_THAT(message(small), HasSubstr("sizes differ"));
  EXPECT_THAT(
      message((dir_ / "pred/broken.png").string()),
      HasSubstr("ImageReadError: " + (dir_ / "pred/broken.png").string() + ": not an image"));
  EXPECT_THAT(message((dir_ / "pred/gone.png").string()),
              HasSubstr("ImageReadError: " + (dir_ / "pred/gone.png").string() + ": no such file"));
}

struct ForeignLabels {
  const char* name;
  std::vector<std::string> truth;
  std::vector<std::string> pred;
  const char* refused;  // "truth", "pred" or "" (accepted)
  const char* message;
};

void PrintTo(const ForeignLabels& c, std::ostream* os) { *os << c.name; }

class ForeignLabelPictures : public EvaluationFiles,
                             public testing::WithParamInterface<ForeignLabels> {};

// Figures over a picture mostly of no class would look plausible and mean nothing: a truth with
// no class pixel, or either picture drawn in another grammar's colours, is refused by name.
TEST_P(ForeignLabelPictures, AreRefusedNamingTheFile) {
  const ForeignLabels& c = GetParam();
  const std::string truth = write("truth/t.png", paint(c.truth));
  const std::string pred = write("pred/p.png", paint(c.pred));
  if (std::string(c.refused).empty()) {
    EXPECT_NO_THROW(evaluatePair(truth, pred, fiveClasses()));
    return;
  }
  try {
    evaluatePair(truth, pred, fiveClasses());
    ADD_FAILURE() << "evaluated";
  } catch (const EvaluationError& e) {
    const std::string& path = std::string(c.refused) == "truth" ? truth : pred;
    EXPECT_EQ(std::string(e.what()).rfind(path + ": " + c.message, 0), 0u) << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    ForeignLabelPictures,
    testing::Values(
        ForeignLabels{"TruthWithoutClassPixel",
                      {"xxxx", "kkkk"},
                      kPred,
                      "truth",
                      "no pixel is of a class of the grammar (8 pixels in 2 colours"},
        ForeignLabels{"TruthMostlyForeign", {"xxxx", "xwns"}, kPred, "truth", "62 % of the pixels"},
        ForeignLabels{"PredictionMostlyForeign", kTruth, {"xxxk", "kkws"}, "pred", "75 % of the"},
        ForeignLabels{"HalfForeignIsAccepted", kTruth, {"xxxx", "wnds"}, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(EvaluationFiles, WritesCsvJsonAndPicture) {
  const EvaluationClasses classes = fiveClasses();
  EvaluationReport report;
  report.total = ConfusionMatrix(classes.names);
  report.pairs.push_back(evaluatePair(
      write("truth/a.png", paint(kTruth)), write("pred/a.png", paint(kPred)), classes));
  report.total.add(report.pairs[0].matrix);
  report.errors.push_back("c.png: no prediction");
  const std::string prefix = (dir_ / "out").string();
  writeEvaluationCsv(report.total, prefix + ".csv");
  writeEvaluationJson(report, prefix + ".json");

  std::ifstream csv(prefix + ".csv");
  std::string header, wall;
  std::getline(csv, header);
  std::getline(csv, wall);
  EXPECT_EQ(header, "truth,wall,window,door,sky,roof,no class,truth pixels,recall,iou");
  EXPECT_EQ(wall, "wall,1,1,0,0,0,1,3,0.333333,0.250000");

  std::ifstream in(prefix + ".json");
  std::stringstream text;
  text << in.rdbuf();
  const QJsonObject json = QJsonDocument::fromJson(QByteArray::fromStdString(text.str())).object();
  EXPECT_DOUBLE_EQ(json["pixel_accuracy"].toDouble(), 4.0 / 7.0);
  EXPECT_EQ(json["ignored_pixels"].toInt(), 1);
  EXPECT_TRUE(json["iou"].toArray()[4].isNull());
  EXPECT_EQ(json["errors"].toArray().size(), 1);
  EXPECT_EQ(json["pairs"].toArray().size(), 1);

  // One cell per (truth, prediction) pair plus the no-class column, names beside them.
  const cv::Mat picture = renderConfusion(report.total);
  EXPECT_GT(picture.cols, 6 * 72);
  EXPECT_GT(picture.rows, 5 * 72);
  // A fully right row (window) is darker on its diagonal cell than a wrong one (door's).
  EXPECT_LT(cv::mean(picture(cv::Rect(picture.cols - 10 - 5 * 72 + 10, 70 + 72 + 5, 8, 8)))[1],
            cv::mean(picture(cv::Rect(picture.cols - 10 - 4 * 72 + 10, 70 + 2 * 72 + 5, 8, 8)))[1]);
}

}  // namespace
}  // namespace lintra
