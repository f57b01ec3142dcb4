#include "app/labelme.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <fstream>
#include <map>
#include <string>

#include "app/kernel2d.h"
#include "app/kernel_rl.h"
#include "app/result_files.h"
#include "numeric/image_convert.h"
#include "support/default_facade.h"
#include "support/log_capture.h"

namespace lintra {
namespace {

class LabelMeTest : public ::testing::Test {
 protected:
  std::string path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }
  std::string write(const std::string& name, const QByteArray& text) const {
    std::ofstream(path(name), std::ios::binary) << text.toStdString();
    return path(name);
  }
  // The default façade derived on a canvas of 480 x 360, its elements as a parse writes them.
  FacadeElements defaultFacade() {
    {
      const test::LogCapture quiet;
      kernel_.setGrammar("grammars/four_color.xml");
    }
    kernel_.driver().derive(
        kernel_.derivation(), test::defaultFacadeSequence(), 480, 360, kernel_.grammar());
    return ResultWriter(path("p")).writeElements(kernel_);
  }

  QTemporaryDir dir_;
  Kernel2D kernel_;
};

// Class colour (blue, green, red) of every pixel of the elements painted back, at `size`
// (nearest neighbour, as the label image of a parse at its original size is drawn).
cv::Mat classColours(const FacadeElements& facade, cv::Size size) {
  const cv::Mat labels =
      ImageScale::between(size, facade.size).toOriginal(paintElements(facade), Resample::kLabels);
  cv::Mat rgb(size, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < size.height; ++y) {
    for (int x = 0; x < size.width; ++x) {
      const int index = labels.at<int>(y, x);
      if (index == 0) continue;
      const Color& c = facade.classes[index - 1].color;
      rgb.at<cv::Vec3b>(y, x) = cv::Vec3b(c.b, c.g, c.r);
    }
  }
  return rgb;
}

// Pixels where two colour pictures of one size differ.
int differingPixels(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat difference, per_pixel;
  cv::absdiff(a, b, difference);
  // One row per pixel, one column per channel: a pixel differs where its row's largest is not 0.
  cv::reduce(difference.reshape(1, a.rows * a.cols), per_pixel, 1, cv::REDUCE_MAX);
  return cv::countNonZero(per_pixel);
}

// What the tool would show: one four-corner polygon per element, labelled with its class, over
// the picture the elements name, at that picture's size.
TEST_F(LabelMeTest, OnePolygonPerElementWithTheToolsFields) {
  FacadeElements facade = defaultFacade();
  const QJsonObject json = labelMeFromElements(facade, "../photo.jpg");
  EXPECT_EQ(json.value("imagePath").toString(), "../photo.jpg");
  EXPECT_TRUE(json.value("imageData").isNull());
  EXPECT_EQ(json.value("imageWidth").toInt(), 480);
  EXPECT_EQ(json.value("imageHeight").toInt(), 360);
  EXPECT_TRUE(json.value("version").isString());
  EXPECT_TRUE(json.value("flags").isObject());
  const QJsonArray shapes = json.value("shapes").toArray();
  ASSERT_EQ(shapes.size(), static_cast<qsizetype>(facade.elements.size()));
  for (qsizetype i = 0; i < shapes.size(); ++i) {
    const QJsonObject s = shapes[i].toObject();
    const FacadeElement& e = facade.elements[static_cast<std::size_t>(i)];
    EXPECT_EQ(s.value("label").toString().toStdString(), e.className);
    EXPECT_EQ(s.value("shape_type").toString(), "polygon");
    EXPECT_TRUE(s.contains("group_id") && s.contains("flags") && s.contains("description"));
    const QJsonArray points = s.value("points").toArray();
    ASSERT_EQ(points.size(), 4);
    // Corners at the centres of the first and last pixels of the box.
    EXPECT_EQ(points[0].toArray()[0].toInt(), e.box.x);
    EXPECT_EQ(points[0].toArray()[1].toInt(), e.box.y);
    EXPECT_EQ(points[2].toArray()[0].toInt(), e.box.x + e.box.width - 1);
    EXPECT_EQ(points[2].toArray()[1].toInt(), e.box.y + e.box.height - 1);
  }
}

// Written, read back as examples and painted: every element box shows its class, as the label
// image of the parse does; at the size parsed and for a parse of a picture twice as large.
class LabelMeRoundTrip : public LabelMeTest, public ::testing::WithParamInterface<int> {};

TEST_P(LabelMeRoundTrip, PaintedExamplesEqualTheParsesLabels) {
  FacadeElements facade = defaultFacade();
  const cv::Size original(480 * GetParam(), 360 * GetParam());
  facade.scale = ImageScale::between(original, facade.size);
  const std::string file =
      write("p_labelme.json", QJsonDocument(labelMeFromElements(facade, "photo.png")).toJson());
  const LabelMeAnnotation read = readLabelMe(file);
  EXPECT_EQ(read.imagePath, "photo.png");
  EXPECT_EQ(read.imageSize, original);
  ASSERT_EQ(read.shapes.size(), facade.elements.size());

  const Array<unsigned char> examples =
      loadPaintedExamples(file, kernel_.grammar().classMap(), original);
  const cv::Mat painted = matFromArray(examples, CV_8U);
  const cv::Mat expected = classColours(facade, original);
  ASSERT_EQ(painted.size(), expected.size());
  EXPECT_EQ(differingPixels(painted, expected), 0);
  // And each element's box shows its class there (boxes share their edge pixels: the centre).
  const cv::Mat labels = paintElements(facade);
  for (const FacadeElement& e : facade.elements) {
    const cv::Point centre = e.box.tl() + cv::Point(e.box.width / 2, e.box.height / 2);
    ASSERT_GT(labels.at<int>(centre), 0);
    const Color& c = facade.classes[static_cast<std::size_t>(labels.at<int>(centre)) - 1].color;
    EXPECT_EQ(facade.classes[static_cast<std::size_t>(labels.at<int>(centre)) - 1].name,
              e.className);
    EXPECT_EQ(painted.at<cv::Vec3b>(facade.scale.originalFromParsed(centre)),
              cv::Vec3b(c.b, c.g, c.r))
        << e.className << " " << e.box;
  }
}

INSTANTIATE_TEST_SUITE_P(Scales, LabelMeRoundTrip, ::testing::Values(1, 2), [](const auto& info) {
  return info.param == 1 ? std::string("AsParsed") : std::string("TwiceTheSize");
});

TEST_F(LabelMeTest, RectanglesAndPolygonsPaintAlikeLaterOverEarlier) {
  const ClassMap classes = {{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  const std::string file = write("r.json", R"({
    "shapes": [
      {"label": "wall", "shape_type": "rectangle", "points": [[9, 7], [0, 0]]},
      {"label": "window", "points": [[2, 2], [5, 2], [5, 4], [2, 4]]}],
    "imagePath": "a.png", "imageWidth": 12, "imageHeight": 9})");
  const cv::Mat bgr = matFromArray(loadPaintedExamples(file, classes, {12, 9}), CV_8U);
  for (int y = 0; y < 9; ++y) {
    for (int x = 0; x < 12; ++x) {
      cv::Vec3b want(0, 0, 0);
      if (x <= 9 && y <= 7) want = cv::Vec3b(0, 0, 128);                      // wall, BGR
      if (x >= 2 && x <= 5 && y >= 2 && y <= 4) want = cv::Vec3b(128, 0, 0);  // window
      EXPECT_EQ(bgr.at<cv::Vec3b>(y, x), want) << x << "," << y;
    }
  }
}

struct BadAnnotation {
  const char* name;
  const char* text;
  const char* message;  // a part of the error
};

class BadLabelMeFile : public LabelMeTest, public ::testing::WithParamInterface<BadAnnotation> {};

TEST_P(BadLabelMeFile, IsRefusedNamingTheFault) {
  const ClassMap classes = {{Color(128, 0, 0), "wall"}, {Color(0, 0, 128), "window"}};
  const std::string file = write("bad.json", GetParam().text);
  std::string error = "accepted";
  try {
    loadPaintedExamples(file, classes, {10, 10});
  } catch (const std::runtime_error& e) {
    error = e.what();
  }
  EXPECT_NE(error.find(GetParam().message), std::string::npos) << error;
  EXPECT_NE(error.find("bad.json"), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Faults,
    BadLabelMeFile,
    ::testing::Values(
        BadAnnotation{"LabelsNotInTheGrammar",
                      R"({"shapes": [{"label": "roof", "points": [[0,0],[1,0],[1,1]]},
                                     {"label": "wall", "points": [[0,0],[1,0],[1,1]]},
                                     {"label": "balcony", "points": [[0,0],[1,0],[1,1]]}],
                          "imageWidth": 10, "imageHeight": 10})",
                      "labels that are no class of the grammar: balcony, roof (its classes: "
                      "wall, window)"},
        BadAnnotation{"OtherImageSize",
                      R"({"shapes": [], "imageWidth": 20, "imageHeight": 10})",
                      "annotates an image of 20x10 pixels, the image is 10x10"},
        BadAnnotation{"LineHasNoArea",
                      R"({"shapes": [{"label": "wall", "shape_type": "line",
                                      "points": [[0,0],[5,5]]}],
                          "imageWidth": 10, "imageHeight": 10})",
                      "shape 0 (\"wall\") is a line"},
        BadAnnotation{"TooFewPoints",
                      R"({"shapes": [{"label": "wall", "points": [[0,0],[5,5]]}],
                          "imageWidth": 10, "imageHeight": 10})",
                      "has 2 points, a polygon needs 3"},
        BadAnnotation{"NoShapes", R"({"imageWidth": 10, "imageHeight": 10})", "\"shapes\""},
        BadAnnotation{"NoSize", R"({"shapes": []})", "imageWidth"},
        BadAnnotation{"NoJson", "[1, 2]", "no JSON object"}),
    [](const auto& info) { return std::string(info.param.name); });

// The window takes an annotation as it takes an example label image: named as the gmm reward's
// file, painted into the examples the colour model learns from and shows as the view "example".
TEST_F(LabelMeTest, AnnotationAsTheGmmRewardFile) {
  KernelRL kernel;
  {
    const test::LogCapture quiet;
    kernel.setGrammar("grammars/four_color.xml");
    kernel.openImage("images/default.png");
  }
  const std::string file = write("strokes.json", R"({
    "shapes": [
      {"label": "sky", "shape_type": "rectangle", "points": [[0, 0], [639, 40]]},
      {"label": "wall", "shape_type": "rectangle", "points": [[0, 120], [30, 470]]},
      {"label": "window", "points": [[150, 200], [180, 200], [180, 240], [150, 240]]},
      {"label": "door", "shape_type": "rectangle", "points": [[300, 420], [330, 470]]}],
    "imagePath": "../images/default.png", "imageWidth": 640, "imageHeight": 480})");
  RewardRequest request;
  request.imageFile = "images/default.png";
  request.kind = "gmm";
  request.modelFile = file;
  request.prefix = path("w");
  {
    const test::LogCapture quiet;
    ASSERT_TRUE(kernel.setReward(request));
  }
  EXPECT_TRUE(QFileInfo::exists(QString::fromStdString(path("w_gmm.txt"))));
  const QImage example = kernel.views().at("example");
  const Array<unsigned char> painted =
      loadPaintedExamples(file, kernel.grammar().classMap(), {640, 480});
  const cv::Mat shown = matFromArray(arrayFromQImage(example), CV_8U);
  const cv::Mat wanted = matFromArray(painted, CV_8U);
  ASSERT_EQ(shown.size(), wanted.size());
  EXPECT_EQ(differingPixels(shown, wanted), 0);
  EXPECT_EQ(example.pixelColor(160, 220), QColor(0, 0, 128));    // window
  EXPECT_EQ(example.pixelColor(310, 450), QColor(128, 128, 0));  // door
  EXPECT_EQ(example.pixelColor(400, 300), QColor(0, 0, 0));      // not annotated
}

TEST_F(LabelMeTest, BatchFindsAnAnnotationBeforeThePhotographOfTheSameName) {
  for (const char* name : {"a.png", "a.json", "b_examples.png", "b.json", "c.png"}) {
    write(name, "x");
  }
  const std::string dir = dir_.path().toStdString();
  EXPECT_EQ(findExamplesFile(dir, "a"), path("a.json"));
  EXPECT_EQ(findExamplesFile(dir, "b"), path("b_examples.png"));
  EXPECT_EQ(findExamplesFile(dir, "c"), path("c.png"));
  EXPECT_EQ(findExamplesFile(dir, "d"), "");
}

}  // namespace
}  // namespace lintra
