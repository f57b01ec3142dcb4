// The annotation layer through the controller: strokes, boxes and corners saved and loaded,
// the eraser across views, the live classification, the blend of result views, the legend, and
// what the window says of a missing grammar or model file.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <map>
#include <string>
#include <vector>

#include "controller_fixture.h"
#include "ui_test_support.h"

namespace lintra {
namespace {

using test::ControllerTest;

QImage rgbOf(const QPixmap* picture) {
  return picture->toImage().convertToFormat(QImage::Format_RGB32);
}

int countNotBlack(const QImage& image) {
  int n = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) n += (image.pixel(x, y) & 0xffffffu) != 0;
  }
  return n;
}

TEST_F(ControllerTest, StrokesBoxesAndCornersSavedAreLoadedBackOntoTheClearedPicture) {
  openFacade();
  kernel_->slotRectify(QPoint(10, 8), QPoint(190, 8), QPoint(190, 142), QPoint(10, 142));
  ASSERT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  ASSERT_EQ(window().combo("view")->currentText(), "rectification");
  PixmapWidget* view = window().imageView();
  view->grab();
  selectClass("window");
  view->changeStrokeSize(6);
  test::drag(view, {widgetAt(40, 40), widgetAt(200, 60), widgetAt(400, 80)});
  window().form().selectionBox->setChecked(true);
  test::drag(view, {widgetAt(300, 300), widgetAt(500, 420)});
  const auto boxes = window().rectangles();
  ASSERT_EQ(boxes.size(), 1u);
  const QImage strokes = kernel_->strokesPicture();
  ASSERT_GT(countNotBlack(strokes), 0);

  ASSERT_TRUE(kernel_->saveStrokes());
  const QString saved = KernelRLQt::strokesFile(prefix());
  QFile json(KernelRLQt::boxesFile(prefix()));
  ASSERT_TRUE(json.open(QIODevice::ReadOnly));
  const QJsonObject root = QJsonDocument::fromJson(json.readAll()).object();
  ASSERT_EQ(root["boxes"].toArray().size(), 1);
  EXPECT_EQ(root["boxes"].toArray()[0].toObject()["class"].toString(), "window");
  EXPECT_EQ(root["boxes"].toArray()[0].toObject()["width"].toInt(), boxes[0].second.width());
  ASSERT_EQ(root["corners"].toArray().size(), 4);
  EXPECT_EQ(root["corners"].toArray()[1].toArray()[0].toInt(), 190);

  kernel_->slotClearStrokes();
  ASSERT_TRUE(kernel_->strokesPicture().isNull());
  ASSERT_TRUE(window().rectangles().empty());
  ASSERT_TRUE(kernel_->loadStrokes(saved));
  EXPECT_TRUE(kernel_->warnings.isEmpty()) << kernel_->warnings.join("\n").toStdString();
  EXPECT_EQ(kernel_->strokesPicture(), strokes);
  EXPECT_EQ(window().rectangles(), boxes);
  ASSERT_TRUE(kernel_->rectifiedCorners().has_value());
  EXPECT_EQ((*kernel_->rectifiedCorners())[2], QPoint(190, 142));
  EXPECT_FALSE(kernel_->hasUnsavedStrokes());  // they are in the file they came from
  // Loaded strokes and boxes teach the next reward as painted ones do.
  EXPECT_NE(rewardOutput().find("1 hard constraint detected"), std::string::npos);
  // They came as one edit.
  ASSERT_TRUE(kernel_->loadStrokes(saved));
  ASSERT_TRUE(view->undo());
  EXPECT_EQ(window().rectangles(), boxes);
  EXPECT_FALSE(view->canUndo());
}

TEST_F(ControllerTest, StrokesThatDoNotFitOrABrokenBoxesFileAreRefusedNamingTheFile) {
  openFacade();
  struct Case {
    const char* name;
    QSize size;
    const char* json;  // beside the strokes; nullptr for none
    const char* says;
  };
  const std::vector<Case> cases = {
      {"small", {20, 20}, nullptr, "20 x 20 pixels but the picture shown is 200 x 150"},
      {"badjson", {200, 150}, "{ not json", "is not a boxes file of Lintra"},
      {"badclass",
       {200, 150},
       R"({"boxes": [{"class": "moat", "x": 1, "y": 1, "width": 5, "height": 5}]})",
       "the class \"moat\" of a box is not one of the grammar's"},
      {"threecorners", {200, 150}, R"({"corners": [[1, 1], [2, 2], [3, 3]]})", "3 corners"},
  };
  for (const Case& c : cases) {
    kernel_->warnings.clear();
    const QString strokes = file(QString(c.name) + "_strokes.png");
    test::writeImage(strokes, c.size.width(), c.size.height(), Qt::black);
    if (c.json != nullptr) {
      QFile out(KernelRLQt::boxesFileBeside(strokes));
      ASSERT_TRUE(out.open(QIODevice::WriteOnly));
      out.write(c.json);
    }
    EXPECT_FALSE(kernel_->loadStrokes(strokes)) << c.name;
    ASSERT_EQ(kernel_->warnings.size(), 1) << c.name;
    EXPECT_TRUE(kernel_->warnings[0].contains(c.says)) << kernel_->warnings[0].toStdString();
    EXPECT_TRUE(
        kernel_->warnings[0].contains(c.json ? KernelRLQt::boxesFileBeside(strokes) : strokes))
        << kernel_->warnings[0].toStdString();
    EXPECT_FALSE(window().imageView()->canUndo()) << c.name;  // nothing was painted
  }
  EXPECT_EQ(KernelRLQt::boxesFileBeside("/a/b_strokes.png"), "/a/b_boxes.json");
  EXPECT_EQ(KernelRLQt::boxesFileBeside("/a/b.png"), "/a/b_boxes.json");
}

TEST_F(ControllerTest, TheEraserPutsBackThePictureTheStrokesWerePaintedOnAfterAViewSwitch) {
  openFacade();
  const QImage clean = rgbOf(window().imageView()->picture());
  ASSERT_GE(paintExamples(), 2);
  showPlainView("elsewhere", Qt::gray);
  window().combo("view")->setCurrentText("original");
  ASSERT_NE(rgbOf(window().imageView()->picture()), clean);

  window().form().eraserButton->click();
  ASSERT_TRUE(window().imageView()->isErasing());
  ASSERT_TRUE(window().form().actionEraser->isChecked());
  PixmapWidget* view = window().imageView();
  view->changeStrokeSize(PixmapWidget::kMaxStrokeSize);
  // Sweeps over the whole picture with the widest brush.
  for (int y = 0; y < 150; y += 20) test::drag(view, {widgetAt(0, y), widgetAt(199, y)});
  EXPECT_EQ(rgbOf(view->picture()), clean);
  EXPECT_EQ(countNotBlack(kernel_->strokesPicture()), 0);
  window().form().eraserButton->click();
  EXPECT_FALSE(view->isErasing());
}

TEST_F(ControllerTest, TheClassificationFollowsTheStrokesAndAFitOfGoneStrokesIsDropped) {
  openFacade();
  window().form().actionLiveClassification->setChecked(true);
  QSignalSpy refreshed(kernel_.get(), &KernelRLQt::sigClassificationRefreshed);
  ASSERT_GE(paintExamples(), 3);
  ASSERT_TRUE(
      QTest::qWaitFor([&] { return refreshed.count() > 0 && !kernel_->isRefitting(); }, 20000));
  ASSERT_TRUE(kernel_->viewNames().contains("classification"));
  EXPECT_TRUE(window().combo("view")->findText("classification") >= 0);
  EXPECT_EQ(window().combo("view")->currentText(), "original");  // the user's view stays
  // The fitted model labels the façade much as its truth does.
  const QImage classes =
      kernel_->views().at("classification").convertToFormat(QImage::Format_RGB32);
  const cv::Mat& truth = facade_.examples;
  ASSERT_EQ(classes.size(), QSize(truth.cols, truth.rows));
  std::map<std::string, QColor> colors;
  for (const BasicShape2D& symbol : kernel_->grammar().terminalSymbols()) {
    colors[symbol.name] = QColor(symbol.color.r, symbol.color.g, symbol.color.b);
  }
  int agree = 0;
  int total = 0;
  for (const auto& leaf : facade_.truth.leaves()) {
    const AtomicShape2D& shape = leaf.data();
    const Scope2D& s = shape.scope;
    const QPoint middle(static_cast<int>(s.x() + s.width() / 2),
                        truth.rows - 1 - static_cast<int>(s.y() + s.height() / 2));
    ++total;
    agree += classes.pixelColor(middle) == colors[shape.bs.name];
  }
  EXPECT_GT(agree, total * 6 / 10) << agree << " of " << total;

  // A fit still running when the image is opened anew is of strokes that are gone.
  kernel_->setView("classification", QImage());
  test::drag(window().imageView(), {widgetAt(5, 5), widgetAt(30, 5)});
  window().slotGetImage();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !kernel_->isRefitting(); }, 20000));
  QTest::qWait(50);
  EXPECT_FALSE(kernel_->viewNames().contains("classification"));
}

TEST_F(ControllerTest, ResultViewsAreBlendedOverTheImageAtTheSlidersOpacity) {
  openFacade();
  showPlainView("segmentation", Qt::red);
  PixmapWidget* view = window().imageView();
  ASSERT_TRUE(view->hasUnderlay());
  window().form().opacitySlider->setValue(0);
  const QImage original = kernel_->views().at("original").convertToFormat(QImage::Format_RGB32);
  view->setZoomFactor(1.0f);
  view->grab();  // places the picture at this zoom
  const QPoint at = view->pictureOffset() + QPoint(40, 30);
  EXPECT_EQ(view->grab().toImage().pixelColor(at), original.pixelColor(40, 30));
  window().form().opacitySlider->setValue(100);
  EXPECT_EQ(view->grab().toImage().pixelColor(at), QColor(Qt::red));
  // The image itself and the pictures painted on are never blended.
  window().combo("view")->setCurrentText("original");
  EXPECT_FALSE(view->hasUnderlay());
}

TEST_F(ControllerTest, TheLegendNamesTheGrammarsClassesInTheirColours) {
  const ClassLegend* legend = window().form().classLegend;
  QComboBox* dictionary = window().combo("dictionnary");
  ASSERT_GT(dictionary->count(), 1);
  ASSERT_EQ(legend->names().size(), dictionary->count());
  for (int i = 0; i < dictionary->count(); ++i) {
    EXPECT_EQ(legend->names()[i], dictionary->itemText(i));
    const Color& c = legend->colors()[static_cast<std::size_t>(i)];
    EXPECT_EQ(QColor(c.r, c.g, c.b),
              dictionary->itemIcon(i).pixmap(QSize(10, 10)).toImage().pixelColor(0, 0));
  }
}

TEST_F(ControllerTest, AMissingGrammarIsNamedAndTheOneLoadedStays) {
  const std::string held = kernel_->grammarFile();
  const int classes = window().combo("dictionnary")->count();
  const QString missing = file("nowhere.xml");
  EXPECT_FALSE(kernel_->slotSetGrammar(missing));
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].startsWith("Settings Error!: Grammar file " + missing +
                                              " does not exist"))
      << kernel_->warnings[0].toStdString();
  EXPECT_TRUE(kernel_->warnings[0].contains(QString::fromStdString(held)));
  EXPECT_EQ(kernel_->grammarFile(), held);
  EXPECT_EQ(window().combo("dictionnary")->count(), classes);

  // Typed without Return, it stops the Run before anything is set up.
  openFacade();
  kernel_->warnings.clear();
  window().form().grammarLine->setText(missing);
  kernel_->slotRun();
  EXPECT_FALSE(kernel_->isRunning());
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].contains(missing));
}

TEST_F(ControllerTest, AGrammarLoadsOffTheWindowThread) {
  int ticks_while_busy = 0;
  QTimer ticker;
  ticker.setInterval(0);
  QObject::connect(&ticker, &QTimer::timeout, [&] { ticks_while_busy += kernel_->isBusy(); });
  ticker.start();
  // A grammar that includes itself many levels deep takes a while; any grammar is read by the
  // worker, and the window thread turns meanwhile.
  for (int i = 0; i < 5 && ticks_while_busy == 0; ++i) {
    ASSERT_TRUE(kernel_->slotSetGrammar(QString::fromStdString(kernel_->grammarFile())));
  }
  ticker.stop();
  EXPECT_GT(ticks_while_busy, 0);
  EXPECT_FALSE(kernel_->isBusy());
}

struct MissingModelCase {
  const char* kind;
  const char* says;
};

void PrintTo(const MissingModelCase& c, std::ostream* os) { *os << c.kind; }

class ControllerMissingModelTest : public ControllerTest,
                                   public testing::WithParamInterface<MissingModelCase> {};

TEST_P(ControllerMissingModelTest, AKindWithoutItsModelFileSaysWhatToChoose) {
  const MissingModelCase& c = GetParam();
  openFacade();
  window().combo("reward")->setCurrentText(c.kind);
  window().form().rewardFileLine->clear();
  for (const bool run : {true, false}) {
    kernel_->warnings.clear();
    if (run) {
      kernel_->slotRun();
    } else {
      kernel_->slotSetReward();
    }
    EXPECT_FALSE(kernel_->isRunning());
    ASSERT_EQ(kernel_->warnings.size(), 1);
    const QString& warning = kernel_->warnings[0];
    EXPECT_TRUE(warning.startsWith(QString("Settings Error!: The %1 reward needs ").arg(c.kind)))
        << warning.toStdString();
    EXPECT_TRUE(warning.contains(c.says)) << warning.toStdString();
    EXPECT_TRUE(warning.contains("\"reward file\"")) << warning.toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds,
                         ControllerMissingModelTest,
                         testing::Values(MissingModelCase{"gmm", "or paint examples"},
                                         MissingModelCase{"rf", "a forest file"},
                                         MissingModelCase{"custom", "score files"}),
                         [](const auto& info) { return std::string(info.param.kind); });

TEST_F(ControllerTest, AnImageIsDecodedOffTheWindowThreadAndNotedOnlyOnceItIsOpened) {
  openFacade();
  EXPECT_FALSE(window().decodesOpenedImages());
  const QString title = window().windowTitle();
  const QStringList recent = window().recentImages();
  ASSERT_EQ(QFileInfo(recent.value(0)), QFileInfo(image_));
  const QString broken = file("broken.png");
  {
    QFile out(broken);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write("not a picture");
  }
  window().form().imageLine->setText(broken);
  window().slotGetImage();
  ASSERT_EQ(kernel_->warnings.size(), 1);
  EXPECT_TRUE(kernel_->warnings[0].contains(broken + " cannot be read as an image"))
      << kernel_->warnings[0].toStdString();
  EXPECT_EQ(kernel_->derivation().name(), image_.toStdString());
  EXPECT_EQ(window().imageFile(), image_);
  EXPECT_EQ(window().windowTitle(), title);
  EXPECT_EQ(window().recentImages(), recent);
  EXPECT_EQ(window().outputPrefix(), prefix());
}

TEST_F(ControllerTest, DeleteRemovesTheClickedBoxFromTheWindow) {
  openFacade();
  selectClass("window");
  window().form().selectionBox->setChecked(true);
  PixmapWidget* view = window().imageView();
  view->grab();
  test::drag(view, {widgetAt(20, 20), widgetAt(60, 60)});
  test::drag(view, {widgetAt(100, 20), widgetAt(150, 60)});
  ASSERT_EQ(window().rectangles().size(), 2u);
  test::drag(view, {widgetAt(30, 30), widgetAt(30, 30)});
  ASSERT_EQ(view->selectedBox(), 0);
  window().form().actionDeleteBox->trigger();
  ASSERT_EQ(window().rectangles().size(), 1u);
  EXPECT_EQ(window().rectangles()[0].second.left(), 100);
  EXPECT_EQ(window().form().actionDeleteBox->shortcut(), QKeySequence(QKeySequence::Delete));
}

}  // namespace
}  // namespace lintra
