#include "ui/pixmap_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <algorithm>
#include <array>
#include <memory>
#include <random>

#include "ui_test_support.h"

namespace lintra {
namespace {

using test::doubleClickAt;
using test::drag;
using test::moveTo;
using test::pressAt;
using test::releaseAt;

QPixmap plainPicture(int w, int h, QColor color = Qt::white) {
  QPixmap picture(w, h);
  picture.fill(color);
  return picture;
}

// A picture shown at zoom 1 with its top-left corner at the widget's origin, so that widget
// and picture coordinates coincide.
class PixmapWidgetTest : public testing::Test {
 protected:
  void SetUp() override {
    view_.setImage(plainPicture(200, 150));
    view_.setZoomFactor(1.0f);
    view_.resize(200, 150);
    view_.grab();  // runs a paint, which fixes the picture offset
    view_.setEdit(true);
  }
  QColor pixel(int x, int y) const { return view_.picture()->toImage().pixelColor(x, y); }

  PixmapWidget view_;
};

struct ZoomCase {
  const char* name;
  QSize parent;
  QSize picture;
  float zoom;
};

void PrintTo(const ZoomCase& c, std::ostream* os) {
  *os << "parent " << c.parent.width() << "x" << c.parent.height() << ", picture "
      << c.picture.width() << "x" << c.picture.height();
}

class PixmapWidgetZoomTest : public testing::TestWithParam<ZoomCase> {};

TEST_P(PixmapWidgetZoomTest, FitsThePictureIntoItsParent) {
  const ZoomCase& c = GetParam();
  QWidget parent;
  parent.resize(c.parent);
  auto* view = new PixmapWidget(&parent);
  QSignalSpy zoomed(view, &PixmapWidget::zoomFactorChanged);
  view->setImage(plainPicture(c.picture.width(), c.picture.height()));
  EXPECT_FLOAT_EQ(view->zoomFactor(), c.zoom);
  EXPECT_EQ(view->minimumSize(), c.picture * c.zoom);
  ASSERT_EQ(zoomed.count(), 1);
  EXPECT_FLOAT_EQ(zoomed.at(0).at(0).toFloat(), c.zoom);
}

INSTANTIATE_TEST_SUITE_P(
    Cases,
    PixmapWidgetZoomTest,
    testing::Values(ZoomCase{"TwiceAsWideAsParent", {400, 300}, {800, 100}, 0.475f},
                    ZoomCase{"TallPicture", {400, 300}, {100, 600}, 0.475f},
                    ZoomCase{"SmallPictureIsEnlarged", {400, 400}, {100, 200}, 1.9f}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PixmapWidget, WithoutParentShowsAtFixedZoom) {
  PixmapWidget view;
  view.setImage(plainPicture(50, 40));
  EXPECT_FLOAT_EQ(view.zoomFactor(), 1.2f);
}

TEST(PixmapWidget, UndecodableFileKeepsThePictureAndItsBoxes) {
  PixmapWidget view;
  view.setImage(plainPicture(50, 40, Qt::green));
  view.setEdit(true);
  view.setMode(PixmapWidget::kBoxes);
  view.setZoomFactor(1.0f);
  view.resize(50, 40);
  view.grab();
  drag(&view, {{5, 5}, {10, 10}, {20, 20}});
  ASSERT_EQ(view.rectangles().size(), 1u);

  EXPECT_FALSE(view.setImage(QString(LINTRA_SOURCE_DIR) + "/CMakeLists.txt"));
  EXPECT_FALSE(view.setImage(QString("/nonexistent/picture.png")));
  ASSERT_NE(view.picture(), nullptr);
  EXPECT_EQ(view.picture()->size(), QSize(50, 40));
  EXPECT_EQ(view.rectangles().size(), 1u);
  EXPECT_FLOAT_EQ(view.zoomFactor(), 1.0f);
}

TEST(PixmapWidget, WheelZoomStopsAtThirtyTwoPixelsWide) {
  PixmapWidget view;
  view.setImage(plainPicture(1000, 500));
  view.setZoomFactor(1.0f);
  for (int i = 0; i < 10; ++i) {
    test::wheelAt(&view, QPoint(5, 5), -1);
  }
  EXPECT_NEAR(view.zoomFactor(), 0.032f, 1e-6);
  EXPECT_EQ(view.minimumSize(), QSize(32, 16));

  test::wheelAt(&view, QPoint(5, 5), 1);
  EXPECT_NEAR(view.zoomFactor(), 0.152f, 1e-6);
}

TEST_F(PixmapWidgetTest, StrokePaintsInTheClassColour) {
  const QColor wall(200, 30, 40);
  view_.setColor(wall);
  view_.changeStrokeSize(5);
  QSignalSpy painted(&view_, &PixmapWidget::sigPainted);
  QSignalSpy points(&view_, &PixmapWidget::sigDrawPoint);

  drag(&view_, {{20, 40}, {60, 40}, {100, 40}});

  EXPECT_EQ(pixel(40, 40), wall);
  EXPECT_EQ(pixel(80, 41), wall);
  EXPECT_EQ(pixel(40, 60), QColor(Qt::white));  // far from the stroke
  EXPECT_EQ(painted.count(), 1);
  ASSERT_EQ(points.count(), 2);
  EXPECT_EQ(points.last().at(0).toPoint(), QPoint(100, 40));

  // After the release a move without a press draws nothing.
  moveTo(&view_, {100, 100}, Qt::NoButton);
  EXPECT_EQ(pixel(100, 70), QColor(Qt::white));
}

TEST_F(PixmapWidgetTest, StrokeFollowsZoomAndOffset) {
  view_.setZoomFactor(2.0f);
  view_.resize(600, 400);  // picture 400 x 300 drawn centred: offset (100, 50)
  view_.grab();
  ASSERT_EQ(view_.pictureOffset(), QPoint(100, 50));
  view_.setColor(Qt::blue);
  drag(&view_, {{120, 110}, {180, 110}});  // picture (10, 30) to (40, 30)
  EXPECT_EQ(pixel(25, 30), QColor(Qt::blue));
  EXPECT_EQ(pixel(25, 60), QColor(Qt::white));
  EXPECT_EQ(view_.pictureFromWidget(QPointF(101, 51)), QPoint(1, 1));  // 0.5 rounds away from 0
}

TEST_F(PixmapWidgetTest, ReadOnlyViewIgnoresMoves) {
  view_.setEdit(false);
  QSignalSpy points(&view_, &PixmapWidget::sigDrawPoint);
  QSignalSpy rects(&view_, &PixmapWidget::sigDrawRect);
  QSignalSpy painted(&view_, &PixmapWidget::sigPainted);
  drag(&view_, {{20, 40}, {60, 40}, {100, 40}});
  view_.setMode(PixmapWidget::kBoxes);
  drag(&view_, {{20, 40}, {60, 80}, {100, 100}});
  EXPECT_EQ(pixel(60, 40), QColor(Qt::white));
  EXPECT_EQ(pixel(60, 80), QColor(Qt::white));
  EXPECT_TRUE(view_.rectangles().empty());
  EXPECT_EQ(points.count() + rects.count() + painted.count(), 0);
}

struct BoxCase {
  const char* name;
  QPoint press;
  QPoint release;
  QRect stored;
};

void PrintTo(const BoxCase& c, std::ostream* os) {
  *os << "(" << c.press.x() << ", " << c.press.y() << ") to (" << c.release.x() << ", "
      << c.release.y() << ")";
}

class PixmapWidgetBoxTest : public PixmapWidgetTest, public testing::WithParamInterface<BoxCase> {};

TEST_P(PixmapWidgetBoxTest, StoresNormalisedBoxInPictureCoordinates) {
  const BoxCase& c = GetParam();
  view_.setMode(PixmapWidget::kBoxes);
  const QColor window(0, 0, 255);
  view_.setColor(window);
  QSignalSpy rects(&view_, &PixmapWidget::sigDrawRect);
  drag(&view_, {c.press, (c.press + c.release) / 2, c.release});

  const auto boxes = view_.rectangles();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].second, c.stored);
  EXPECT_EQ(boxes[0].first, Color(0, 0, 255, 1.0));
  // Outlined on screen along the stored edge; the picture itself is not painted on.
  EXPECT_EQ(pixel(c.stored.center().x(), c.stored.center().y()), QColor(Qt::white));
  EXPECT_EQ(view_.grab().toImage().pixelColor(c.stored.left(), c.stored.center().y()), window);
  ASSERT_EQ(rects.count(), 2);
  EXPECT_GE(rects.last().at(0).toRect().width(), 0);
  EXPECT_FALSE(view_.rubberBand()->isVisible());
}

INSTANTIATE_TEST_SUITE_P(
    Drags,
    PixmapWidgetBoxTest,
    testing::Values(BoxCase{"DownRight", {10, 20}, {19, 29}, QRect(QPoint(10, 20), QPoint(19, 29))},
                    BoxCase{"UpLeft", {19, 29}, {10, 20}, QRect(QPoint(10, 20), QPoint(19, 29))},
                    BoxCase{"UpRight", {30, 90}, {80, 40}, QRect(QPoint(30, 40), QPoint(80, 90))},
                    BoxCase{"PastThePicture",
                            {150, 100},
                            {260, 190},
                            QRect(QPoint(150, 100), QPoint(199, 149))}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PixmapWidgetTest, BoxesAreOutlinesOverThePictureNotPaintedIntoIt) {
  view_.setMode(PixmapWidget::kBoxes);
  view_.setColor(Qt::red);
  drag(&view_, {{40, 30}, {80, 70}, {120, 90}});
  ASSERT_EQ(view_.rectangles().size(), 1u);
  const QRect box = view_.rectangles()[0].second;
  // Not an example of the class: the picture itself is untouched, inside and on the edge.
  for (const QPoint p : {box.center(), box.topLeft(), box.bottomRight()}) {
    EXPECT_EQ(pixel(p.x(), p.y()), QColor(Qt::white)) << p.x() << "," << p.y();
  }
  // On screen: an outline in the class colour along the edge, the inside left as it is.
  const QImage shown = view_.grab().toImage();
  EXPECT_EQ(shown.pixelColor(box.left(), box.center().y()), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(box.right(), box.center().y()), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(box.center().x(), box.top()), QColor(Qt::red));
  EXPECT_EQ(shown.pixelColor(box.center()), QColor(Qt::white));
}

TEST_F(PixmapWidgetTest, ShownBoxesAreOutlinedButNotDrawnBoxes) {
  const QRect box(QPoint(30, 20), QPoint(90, 60));
  view_.setShownRectangles({{Color(0, 255, 0, 1.0), box}});
  EXPECT_TRUE(view_.rectangles().empty());
  const QImage shown = view_.grab().toImage();
  // Dashed: the colour shows on the edge somewhere, never inside.
  int green = 0;
  for (int y = box.top(); y <= box.bottom(); ++y) {
    green += shown.pixelColor(box.left(), y) == QColor(Qt::green) ? 1 : 0;
  }
  EXPECT_GT(green, 0);
  EXPECT_LT(green, box.height());
  EXPECT_EQ(shown.pixelColor(box.center()), QColor(Qt::white));
  // They go with the picture.
  view_.setImage(plainPicture(200, 150));
  EXPECT_TRUE(view_.shownRectangles().empty());

  view_.setRectangles({{Color(0, 0, 255, 1.0), box}});
  ASSERT_EQ(view_.rectangles().size(), 1u);
  EXPECT_EQ(view_.rectangles()[0].second, box);
  EXPECT_FALSE(view_.canUndo());  // given, not drawn
}

TEST_F(PixmapWidgetTest, BoxesKeepTheirOwnColoursUntilTheNextPicture) {
  view_.setMode(PixmapWidget::kBoxes);
  view_.setColor(Qt::red);
  drag(&view_, {{10, 10}, {30, 30}});
  view_.setColor(Qt::green);
  drag(&view_, {{50, 50}, {70, 70}});
  const auto boxes = view_.rectangles();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].first, Color(255, 0, 0, 1.0));
  EXPECT_EQ(boxes[1].first, Color(0, 255, 0, 1.0));
  EXPECT_EQ(view_.rubberBand()->color(), QColor(Qt::green));

  view_.setImage(plainPicture(200, 150));
  EXPECT_TRUE(view_.rectangles().empty());
}

TEST_F(PixmapWidgetTest, StrokesAndBoxesAreUndoneAndRedoneInOrder) {
  EXPECT_FALSE(view_.undo());
  view_.setColor(Qt::red);
  drag(&view_, {{20, 40}, {100, 40}});
  view_.setMode(PixmapWidget::kBoxes);
  view_.setColor(Qt::blue);
  drag(&view_, {{120, 100}, {150, 130}});
  ASSERT_EQ(view_.rectangles().size(), 1u);
  ASSERT_EQ(view_.grab().toImage().pixelColor(120, 115), QColor(Qt::blue));

  QSignalSpy painted(&view_, &PixmapWidget::sigPainted);
  ASSERT_TRUE(view_.undo());  // the box
  EXPECT_EQ(view_.grab().toImage().pixelColor(120, 115), QColor(Qt::white));
  EXPECT_TRUE(view_.rectangles().empty());
  EXPECT_EQ(pixel(60, 40), QColor(Qt::red));
  ASSERT_TRUE(view_.undo());  // the stroke
  EXPECT_EQ(pixel(60, 40), QColor(Qt::white));
  EXPECT_FALSE(view_.canUndo());
  EXPECT_EQ(painted.count(), 2);  // the controller learns that the examples changed

  ASSERT_TRUE(view_.redo());
  EXPECT_EQ(pixel(60, 40), QColor(Qt::red));
  EXPECT_TRUE(view_.canRedo());
  // A new stroke after an undo makes the undone box unreachable, as in any editor.
  view_.setMode(PixmapWidget::kPaint);
  drag(&view_, {{20, 80}, {60, 80}});
  EXPECT_FALSE(view_.canRedo());
  EXPECT_FALSE(view_.redo());
  // A new picture starts a new history.
  view_.setImage(plainPicture(200, 150));
  EXPECT_FALSE(view_.canUndo());
}

TEST(PixmapWidget, TheBrushKeepsItsScreenSizeAtEveryZoomAndShowsAsTheCursor) {
  PixmapWidget view;
  view.setImage(plainPicture(100, 80));
  const struct {
    int size;
    float zoom;
    double width;  // in picture pixels
  } cases[] = {{10, 1.0f, 10.0}, {10, 2.0f, 5.0}, {10, 0.1f, 100.0}, {1, 4.0f, 1.0}};
  for (const auto& c : cases) {
    view.changeStrokeSize(c.size);
    view.setZoomFactor(c.zoom);
    EXPECT_NEAR(view.penWidth(), c.width, 1e-4) << c.size << " at " << c.zoom;
  }
  view.changeStrokeSize(0);
  EXPECT_EQ(view.strokeSize(), 1);
  view.changeStrokeSize(100000);
  EXPECT_EQ(view.strokeSize(), PixmapWidget::kMaxStrokeSize);

  view.setEdit(false);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
  view.setEdit(true);
  EXPECT_EQ(view.cursor().shape(), Qt::BitmapCursor);  // the brush's ring
  view.setMode(PixmapWidget::kRectify);
  EXPECT_EQ(view.cursor().shape(), Qt::ArrowCursor);
}

TEST(PixmapWidget, AThinStrokeAtAHighZoomPaintsPixelsInTheClassColour) {
  // One picture pixel wide: blended edges would leave no pixel in the colour of the class.
  for (const float zoom : {1.0f, 3.8f, 8.0f}) {
    PixmapWidget view;
    view.setImage(plainPicture(60, 40));
    view.setZoomFactor(zoom);
    view.resize(static_cast<int>(60 * zoom), static_cast<int>(40 * zoom));
    view.grab();
    view.setEdit(true);
    view.changeStrokeSize(3);
    view.setColor(QColor(0, 0, 128));
    drag(&view,
         {QPoint(static_cast<int>(10 * zoom), static_cast<int>(20 * zoom)),
          QPoint(static_cast<int>(50 * zoom), static_cast<int>(20 * zoom))});
    const QImage painted = view.picture()->toImage();
    int exact = 0;
    for (int x = 10; x <= 50; ++x) {
      for (int y = 18; y <= 22; ++y) exact += painted.pixelColor(x, y) == QColor(0, 0, 128);
    }
    EXPECT_GE(exact, 40) << "at zoom " << zoom;
  }
}

// The widget in a scroll area, as the window holds it.
class PixmapWidgetInViewerTest : public testing::Test {
 protected:
  void SetUp() override {
    area_.setWidgetResizable(true);
    area_.resize(300, 200);
    area_.setWidget(view_);
    area_.show();
    view_->setImage(plainPicture(600, 400));
    QApplication::processEvents();
  }
  QScrollArea area_;
  PixmapWidget* view_ = new PixmapWidget;  // owned by the scroll area
};

TEST_F(PixmapWidgetInViewerTest, AZoomOfTheUsersOwnStaysAcrossViewsOfTheSameSize) {
  const float fitted = view_->zoomFactor();
  view_->showActualSize();
  EXPECT_FLOAT_EQ(view_->zoomFactor(), 1.0f);
  view_->setImage(plainPicture(600, 400, Qt::red));
  EXPECT_FLOAT_EQ(view_->zoomFactor(), 1.0f);
  // Another size is another picture: fitted again.
  view_->setImage(plainPicture(300, 400));
  EXPECT_LT(view_->zoomFactor(), 1.0f);
  view_->setImage(plainPicture(600, 400));
  view_->fitToParent();
  EXPECT_FLOAT_EQ(view_->zoomFactor(), fitted);
}

TEST_F(PixmapWidgetInViewerTest, TheMiddleButtonPansAndTheWheelZoomsAboutTheCursor) {
  view_->showActualSize();
  QApplication::processEvents();
  QScrollBar* across = area_.horizontalScrollBar();
  QScrollBar* down = area_.verticalScrollBar();
  ASSERT_GT(across->maximum(), 0);
  across->setValue(100);
  down->setValue(50);
  pressAt(view_, {200, 150}, Qt::MiddleButton);
  moveTo(view_, {170, 130}, Qt::MiddleButton);
  releaseAt(view_, {170, 130}, Qt::MiddleButton);
  EXPECT_EQ(across->value(), 130);
  EXPECT_EQ(down->value(), 70);

  // The picture pixel under the cursor before a wheel notch is under it after.
  const QPoint cursor(across->value() + 60, down->value() + 40);  // in widget coordinates
  const QPoint before = view_->pictureFromWidget(cursor);
  const QPoint origin(across->value(), down->value());
  test::wheelAt(view_, cursor, 1);
  QApplication::processEvents();
  const QPoint shifted = cursor + QPoint(across->value(), down->value()) - origin;
  const QPoint after = view_->pictureFromWidget(shifted);
  EXPECT_NEAR(after.x(), before.x(), 1);
  EXPECT_NEAR(after.y(), before.y(), 1);
}

std::array<QPoint, 4> quad() {
  // top-left, top-right, bottom-right, bottom-left of a slanted façade
  return {QPoint(100, 50), QPoint(500, 70), QPoint(520, 370), QPoint(90, 350)};
}

TEST(OrderCorners, AnyClickOrderGivesTopLeftClockwise) {
  const std::array<QPoint, 4> expected = quad();
  std::array<int, 4> order = {0, 1, 2, 3};
  int permutations = 0;
  do {
    std::array<QPoint, 4> clicked;
    for (int i = 0; i < 4; ++i) clicked[i] = expected[order[i]];
    EXPECT_EQ(orderCorners(clicked), expected)
        << "clicked " << order[0] << order[1] << order[2] << order[3];
    ++permutations;
  } while (std::next_permutation(order.begin(), order.end()));
  EXPECT_EQ(permutations, 24);
}

TEST(OrderCorners, UprightRectangleAndRotatedSquare) {
  const std::array<QPoint, 4> rect = {QPoint(0, 0), QPoint(10, 0), QPoint(10, 5), QPoint(0, 5)};
  EXPECT_EQ(orderCorners({rect[2], rect[0], rect[3], rect[1]}), rect);
  // A diamond: the left and top corners tie on x + y; the upper one starts.
  const std::array<QPoint, 4> diamond = {
      QPoint(10, 0), QPoint(20, 10), QPoint(10, 20), QPoint(0, 10)};
  EXPECT_EQ(orderCorners({diamond[3], diamond[1], diamond[0], diamond[2]}), diamond);
  EXPECT_EQ(orderCorners({diamond[2], diamond[3], diamond[0], diamond[1]}), diamond);
}

class PixmapWidgetCornerTest : public PixmapWidgetTest {
 protected:
  void SetUp() override {
    PixmapWidgetTest::SetUp();
    view_.setImage(plainPicture(600, 400));
    view_.setZoomFactor(1.0f);
    view_.resize(600, 400);
    view_.grab();
    view_.setMode(PixmapWidget::kRectify);
  }
  void click(QPoint p) {
    pressAt(&view_, p);
    releaseAt(&view_, p);
  }
};

TEST_F(PixmapWidgetCornerTest, RandomClickOrderIsEmittedOrdered) {
  std::array<QPoint, 4> clicks = quad();
  std::mt19937 rng(7);
  std::shuffle(clicks.begin(), clicks.end(), rng);
  QSignalSpy rectify(&view_, &PixmapWidget::sigRectify);
  for (int i = 0; i < 3; ++i) click(clicks[i]);
  pressAt(&view_, clicks[3]);
  releaseAt(&view_, clicks[3]);
  doubleClickAt(&view_, clicks[3]);

  ASSERT_EQ(rectify.count(), 1);
  const std::array<QPoint, 4> expected = quad();
  for (int i = 0; i < 4; ++i) EXPECT_EQ(rectify.at(0).at(i).toPoint(), expected[i]) << i;
  EXPECT_TRUE(view_.cornersComplete());
  // Kept on screen, in the emitted order, until the controller clears them.
  EXPECT_EQ(view_.corners(), std::vector<QPoint>(expected.begin(), expected.end()));

  // The next click starts a new set.
  click({300, 200});
  EXPECT_EQ(view_.corners().size(), 1u);
  EXPECT_FALSE(view_.cornersComplete());
}

TEST_F(PixmapWidgetCornerTest, FifthCornerIgnoredRightClickRemovesTheLast) {
  const std::array<QPoint, 4> corners = quad();
  // bottom-left, bottom-right, top-right, top-left
  for (const QPoint& p : {corners[3], corners[2], corners[1], corners[0]}) click(p);
  click({300, 200});
  ASSERT_EQ(view_.corners().size(), 4u);
  EXPECT_EQ(view_.corners().back(), corners[0]);

  pressAt(&view_, {300, 200}, Qt::RightButton);
  ASSERT_EQ(view_.corners().size(), 3u);
  EXPECT_EQ(view_.corners().back(), corners[1]);

  // Three corners cannot be confirmed.
  QSignalSpy rectify(&view_, &PixmapWidget::sigRectify);
  doubleClickAt(&view_, corners[1]);
  EXPECT_EQ(rectify.count(), 0);
  EXPECT_EQ(view_.corners().size(), 3u);

  view_.clearCorners();
  EXPECT_TRUE(view_.corners().empty());
}

TEST_F(PixmapWidgetCornerTest, CornersDoNotPaintThePicture) {
  for (const QPoint& p : quad()) click(p);
  moveTo(&view_, {300, 300}, Qt::NoButton);
  doubleClickAt(&view_, quad()[3]);
  const QImage image = view_.picture()->toImage();
  EXPECT_EQ(image.pixelColor(300, 200), QColor(Qt::white));
  // The polygon is drawn on the widget, over the picture.
  const QImage shown = view_.grab().toImage();
  const QColor inside = shown.pixelColor(300, 200);
  EXPECT_GT(inside.red(), inside.blue());
  EXPECT_LT(inside.green(), 200);
}

}  // namespace
}  // namespace lintra

namespace lintra {
namespace {

// A picture whose every pixel differs from its neighbours, so that "put back" means exactly.
QPixmap gradientPicture(int w, int h) {
  QImage image(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb(x % 256, y % 256, (x + y) % 256));
  }
  return QPixmap::fromImage(image);
}

TEST_F(PixmapWidgetTest, TheEraserPutsBackTheCleanPictureAsOneUndoableStroke) {
  const QPixmap clean = gradientPicture(200, 150);
  view_.setImage(clean);
  view_.setZoomFactor(1.0f);
  view_.resize(200, 150);
  view_.grab();
  view_.setColor(Qt::red);
  view_.changeStrokeSize(9);
  drag(&view_, {{20, 40}, {100, 40}, {180, 40}});
  ASSERT_EQ(pixel(60, 40), QColor(Qt::red));
  QSignalSpy ended(&view_, &PixmapWidget::sigStrokeEnded);

  view_.setErasing(true);
  drag(&view_, {{10, 40}, {60, 40}, {100, 40}});
  const QImage cleanImage = clean.toImage();
  for (int x : {20, 60, 95}) {
    for (int y : {37, 40, 43}) {
      EXPECT_EQ(pixel(x, y), cleanImage.pixelColor(x, y)) << x << "," << y;
    }
  }
  EXPECT_EQ(pixel(150, 40), QColor(Qt::red));  // beyond the eraser's reach
  EXPECT_EQ(ended.count(), 1);

  ASSERT_TRUE(view_.undo());
  EXPECT_EQ(pixel(60, 40), QColor(Qt::red));

  // Given another clean picture (the view strokes were painted on), the eraser puts that back.
  view_.setCleanPicture(plainPicture(200, 150, Qt::gray));
  drag(&view_, {{140, 40}, {170, 40}});
  EXPECT_EQ(pixel(150, 40), QColor(Qt::gray));
}

TEST_F(PixmapWidgetTest, AClickSelectsTheBoxUnderItAndDeleteRemovesItUndoably) {
  view_.setMode(PixmapWidget::kBoxes);
  view_.setColor(Qt::red);
  drag(&view_, {{10, 10}, {60, 60}});
  view_.setColor(Qt::blue);
  drag(&view_, {{40, 40}, {120, 100}});
  ASSERT_EQ(view_.rectangles().size(), 2u);
  const auto first = view_.rectangles()[0];

  struct Click {
    QPoint at;
    int selected;
  };
  // Where two boxes overlap the one drawn last is on top; outside any, none is selected.
  for (const Click& c : {Click{{50, 50}, 1}, Click{{20, 20}, 0}, Click{{180, 140}, -1}}) {
    drag(&view_, {c.at, c.at});
    EXPECT_EQ(view_.selectedBox(), c.selected) << c.at.x() << "," << c.at.y();
    EXPECT_EQ(view_.rectangles().size(), 2u);  // a click draws no box
  }
  EXPECT_FALSE(view_.deleteSelectedBox());

  const QImage unselected = view_.grab().toImage();
  drag(&view_, {{100, 90}, {100, 90}});
  ASSERT_EQ(view_.selectedBox(), 1);
  EXPECT_NE(view_.grab().toImage(), unselected);  // the selected box is outlined apart
  QSignalSpy painted(&view_, &PixmapWidget::sigPainted);
  ASSERT_TRUE(view_.deleteSelectedBox());
  ASSERT_EQ(view_.rectangles().size(), 1u);
  EXPECT_EQ(view_.rectangles()[0], first);
  EXPECT_EQ(view_.selectedBox(), -1);
  EXPECT_EQ(painted.count(), 1);
  ASSERT_TRUE(view_.undo());
  EXPECT_EQ(view_.rectangles().size(), 2u);
}

TEST_F(PixmapWidgetTest, AResultIsBlendedOverItsUnderlayAtTheOpacity) {
  view_.setUnderlay(plainPicture(200, 150, Qt::black));
  ASSERT_TRUE(view_.hasUnderlay());
  struct Case {
    double opacity;
    int grey;  // of a white picture over black
  };
  for (const Case& c : {Case{1.0, 255}, Case{0.0, 0}, Case{0.5, 128}}) {
    view_.setOpacity(c.opacity);
    const QColor shown = view_.grab().toImage().pixelColor(100, 75);
    EXPECT_NEAR(shown.red(), c.grey, 2) << c.opacity;
  }
  // The underlay belongs to the picture: the next one is shown as it is.
  view_.setImage(plainPicture(200, 150));
  EXPECT_FALSE(view_.hasUnderlay());
  EXPECT_EQ(view_.grab().toImage().pixelColor(100, 75), QColor(Qt::white));
  // An underlay of another size is not drawn.
  view_.setUnderlay(plainPicture(20, 15, Qt::black));
  EXPECT_EQ(view_.grab().toImage().pixelColor(100, 75), QColor(Qt::white));
}

TEST_F(PixmapWidgetTest, LoadedAnnotationsArePaintedAndAddedAsOneEdit) {
  QImage strokes(200, 150, QImage::Format_RGB32);
  strokes.fill(Qt::black);
  for (int x = 30; x < 60; ++x) strokes.setPixelColor(x, 20, QColor(0, 0, 255));
  QSignalSpy painted(&view_, &PixmapWidget::sigPainted);
  const std::vector<std::pair<Color, QRect>> boxes = {{Color(0, 0, 255), QRect(5, 5, 20, 10)},
                                                      {Color(255, 0, 0), QRect(190, 140, 30, 30)}};

  ASSERT_TRUE(view_.addAnnotations(strokes, boxes));
  EXPECT_EQ(pixel(40, 20), QColor(0, 0, 255));
  EXPECT_EQ(pixel(40, 21), QColor(Qt::white));  // black is no stroke
  ASSERT_EQ(view_.rectangles().size(), 2u);
  EXPECT_EQ(view_.rectangles()[1].second, QRect(190, 140, 10, 10));  // clipped to the picture
  EXPECT_EQ(painted.count(), 1);

  ASSERT_TRUE(view_.undo());
  EXPECT_EQ(pixel(40, 20), QColor(Qt::white));
  EXPECT_TRUE(view_.rectangles().empty());
  EXPECT_FALSE(view_.addAnnotations(QImage(20, 20, QImage::Format_RGB32), {}));
  EXPECT_FALSE(view_.canUndo());
}

TEST_F(PixmapWidgetTest, AStrokeEndsOnReleaseOnlyWhereStrokesArePainted) {
  QSignalSpy ended(&view_, &PixmapWidget::sigStrokeEnded);
  drag(&view_, {{20, 40}, {60, 40}});
  EXPECT_EQ(ended.count(), 1);
  view_.setEdit(false);
  drag(&view_, {{20, 80}, {60, 80}});
  EXPECT_EQ(ended.count(), 1);
}

}  // namespace
}  // namespace lintra
