#include "ui_test_support.h"

#include <QApplication>
#include <QMouseEvent>
#include <QTest>
#include <QWheelEvent>

namespace lintra::test {

namespace {

void send(QWidget* widget,
          QEvent::Type type,
          QPoint position,
          Qt::MouseButton button,
          Qt::MouseButtons buttons) {
  QMouseEvent event(
      type, QPointF(position), widget->mapToGlobal(QPointF(position)), button, buttons, {});
  QApplication::sendEvent(widget, &event);
}

}  // namespace

void pressAt(QWidget* widget, QPoint position, Qt::MouseButton button) {
  QTest::mousePress(widget, button, {}, position);
}

void moveTo(QWidget* widget, QPoint position, Qt::MouseButtons buttons) {
  send(widget, QEvent::MouseMove, position, Qt::NoButton, buttons);
}

void releaseAt(QWidget* widget, QPoint position, Qt::MouseButton button) {
  QTest::mouseRelease(widget, button, {}, position);
}

void doubleClickAt(QWidget* widget, QPoint position) {
  send(widget, QEvent::MouseButtonDblClick, position, Qt::LeftButton, Qt::LeftButton);
  send(widget, QEvent::MouseButtonRelease, position, Qt::LeftButton, Qt::NoButton);
}

void drag(QWidget* widget, const std::vector<QPoint>& path) {
  pressAt(widget, path.front());
  for (std::size_t i = 1; i < path.size(); ++i) moveTo(widget, path[i]);
  releaseAt(widget, path.back());
}

void wheelAt(QWidget* widget, QPoint position, int notches) {
  QWheelEvent wheel(QPointF(position),
                    widget->mapToGlobal(QPointF(position)),
                    QPoint(),
                    QPoint(0, 120 * notches),
                    Qt::NoButton,
                    Qt::NoModifier,
                    Qt::NoScrollPhase,
                    false);
  QApplication::sendEvent(widget, &wheel);
}

void writeImage(const QString& path, int w, int h, QColor color, const char* format) {
  QImage image(w, h, QImage::Format_RGB32);
  image.fill(color);
  image.save(path, format);
}

}  // namespace lintra::test
