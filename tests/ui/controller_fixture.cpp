#include "controller_fixture.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <cmath>
#include <map>
#include <opencv2/imgcodecs.hpp>

#include "support/log_capture.h"
#include "ui_test_support.h"

namespace lintra::test {

void ControllerTest::SetUp() {
  ASSERT_TRUE(dir_.isValid());
  kernel_ = std::make_unique<ScriptedKernel>();
  window().form().outputLine->setText(prefix());
  // Fits to the strokes arrive when the event loop turns: only the tests of them ask for them.
  window().form().actionLiveClassification->setChecked(false);
}

void ControllerTest::TearDown() {
  kernel_.reset();
  QApplication::processEvents();
}

void ControllerTest::openFacade(int width, int height) {
  SyntheticFacadeOptions options;
  options.width = width;
  options.height = height;
  options.seed = 3;
  facade_ = synthesizeFacade(kernel_->grammar(), options);
  image_ = file("facade.png");
  examples_ = file("facade_examples.png");
  ASSERT_TRUE(cv::imwrite(image_.toStdString(), facade_.image));
  ASSERT_TRUE(cv::imwrite(examples_.toStdString(), facade_.examples));
  window().form().imageLine->setText(image_);
  window().slotGetImage();
  ASSERT_EQ(kernel_->derivation().name(), image_.toStdString());
  ASSERT_EQ(window().combo("view")->currentText(), "original");
}

QPoint ControllerTest::widgetAt(int x, int y) const {
  const PixmapWidget* view = window().imageView();
  return view->pictureOffset() + QPoint(static_cast<int>((x + 0.25) * view->zoomFactor()),
                                        static_cast<int>((y + 0.25) * view->zoomFactor()));
}

void ControllerTest::selectClass(const std::string& name) {
  QComboBox* dictionary = window().combo("dictionnary");
  const int index = dictionary->findText(QString::fromStdString(name));
  ASSERT_GE(index, 0) << name;
  dictionary->setCurrentIndex(index);
}

QImage ControllerTest::showPlainView(const QString& name, QColor color) {
  QImage picture(facade_.image.cols, facade_.image.rows, QImage::Format_RGB888);
  picture.fill(color);
  kernel_->setView(name.toStdString(), picture);
  QComboBox* views = window().combo("view");
  views->addItem(name);
  views->setCurrentText(name);
  return picture;
}

std::string ControllerTest::rewardOutput() {
  const test::LogCapture logged;
  const int result = kernel_->slotSetReward();
  const std::string output = logged.text();
  EXPECT_EQ(result, 1) << kernel_->warnings.join("\n").toStdString();
  return output;
}

int ControllerTest::paintExamples() {
  // Largest leaf of every class, in picture pixels (y down).
  std::map<std::string, QRect> largest;
  const int height = facade_.image.rows;
  for (const auto& leaf : facade_.truth.leaves()) {
    const AtomicShape2D& shape = leaf.data();
    const Scope2D& s = shape.scope;
    const QRect box(static_cast<int>(s.x()),
                    height - static_cast<int>(s.y() + s.height()),
                    static_cast<int>(s.width()),
                    static_cast<int>(s.height()));
    QRect& best = largest[shape.bs.name];
    if (box.width() * box.height() > best.width() * best.height()) best = box;
  }
  PixmapWidget* view = window().imageView();
  // Three picture pixels wide (the brush's size is in screen pixels), so that the stroke's middle
  // is pure class colour.
  view->changeStrokeSize(static_cast<int>(std::ceil(3 * view->zoomFactor())));
  view->grab();
  int painted = 0;
  for (const auto& [name, box] : largest) {
    if (window().combo("dictionnary")->findText(QString::fromStdString(name)) < 0) continue;
    selectClass(name);
    const QPoint c = box.center();
    const int reach = std::max(1, std::min(box.width(), box.height()) / 3);
    drag(view,
         {widgetAt(c.x() - reach, c.y()),
          widgetAt(c.x(), c.y()),
          widgetAt(c.x() + reach, c.y()),
          widgetAt(c.x(), c.y() + reach / 2)});
    ++painted;
  }
  return painted;
}

}  // namespace lintra::test
