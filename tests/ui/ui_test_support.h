#pragma once

#include <QColor>
#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>
#include <vector>

namespace lintra::test {

// Mouse events sent straight to the widget, with the button state a real drag has (QTest's
// move does not carry pressed buttons to widgets on every platform).
void pressAt(QWidget* widget, QPoint position, Qt::MouseButton button = Qt::LeftButton);
void moveTo(QWidget* widget, QPoint position, Qt::MouseButtons buttons = Qt::LeftButton);
void releaseAt(QWidget* widget, QPoint position, Qt::MouseButton button = Qt::LeftButton);
void doubleClickAt(QWidget* widget, QPoint position);
// Press at the first point, move through the others, release at the last.
void drag(QWidget* widget, const std::vector<QPoint>& path);
// One wheel notch at the position: up (away from the user) for a positive count.
void wheelAt(QWidget* widget, QPoint position, int notches);

// A w x h picture of one colour written to path in the format its suffix names (or format).
void writeImage(const QString& path, int w, int h, QColor color, const char* format = nullptr);

}  // namespace lintra::test
