// Renders the light window in the states a user meets (start-up, painting examples, a run in
// progress, after a run, picking corners) to PNG files for the manual and the README.
// Usage: ui_screenshots [output folder]  (default docs/screenshots). Run it under a real display
// server, e.g. xvfb-run -a -s "-screen 0 1280x1024x24" with QT_QPA_PLATFORM=xcb.
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QRandomGenerator>
#include <QStatusBar>
#include <QTransform>
#include <cstdio>
#include <vector>

#include "ui/rl_window_light.h"

namespace {

using lintra::Color;
using lintra::PixmapWidget;
using lintra::RLWindowLight;

// Classes and colours of the bundled grammar grammars/four_color.xml.
const QStringList kClasses = {"wall", "window", "door", "sky"};
const std::vector<Color> kColors = {
    Color(128, 0, 0), Color(0, 0, 128), Color(128, 128, 0), Color(0, 128, 128)};

struct Layout {
  QRect sky;
  std::vector<QRect> windows;
  QRect door;
};

Layout facadeLayout(QSize size) {
  Layout layout;
  layout.sky = QRect(0, 0, size.width(), 70);
  const int floors = 3;
  const int tiles = 5;
  const int floorHeight = 100;
  const int tileWidth = size.width() / tiles;
  for (int f = 0; f < floors; ++f) {
    for (int t = 0; t < tiles; ++t) {
      layout.windows.emplace_back(
          t * tileWidth + 30, 70 + f * floorHeight + 22, tileWidth - 60, 62);
    }
  }
  layout.door = QRect(size.width() / 2 - 35, size.height() - 100, 70, 100);
  for (int t = 0; t < tiles; ++t) {
    if (t == tiles / 2) continue;
    layout.windows.emplace_back(t * tileWidth + 30, size.height() - 86, tileWidth - 60, 56);
  }
  return layout;
}

// A plain painted façade with some texture, so that the view looks like a photograph.
QPixmap facadePicture(QSize size, const Layout& layout) {
  QImage image(size, QImage::Format_RGB32);
  QRandomGenerator rng(42);
  for (int y = 0; y < size.height(); ++y) {
    for (int x = 0; x < size.width(); ++x) {
      const int n = static_cast<int>(rng.bounded(24)) - 12;
      const int brick = ((y / 9) % 2 == 0 ? (x / 23) : (x + 11) / 23) % 3 == 0 ? -10 : 0;
      image.setPixel(x, y, qRgb(176 + n + brick, 132 + n + brick, 104 + n + brick));
    }
  }
  QPainter painter(&image);
  QLinearGradient sky(0, 0, 0, layout.sky.height());
  sky.setColorAt(0, QColor(120, 170, 225));
  sky.setColorAt(1, QColor(190, 215, 240));
  painter.fillRect(layout.sky, sky);
  for (const QRect& w : layout.windows) {
    painter.fillRect(w.adjusted(-5, -5, 5, 8), QColor(226, 222, 210));
    QLinearGradient glass(w.topLeft(), w.bottomRight());
    glass.setColorAt(0, QColor(70, 90, 115));
    glass.setColorAt(1, QColor(30, 40, 55));
    painter.fillRect(w, glass);
    painter.fillRect(QRect(w.center().x() - 2, w.top(), 4, w.height()), QColor(226, 222, 210));
  }
  painter.fillRect(layout.door.adjusted(-6, -6, 6, 0), QColor(226, 222, 210));
  painter.fillRect(layout.door, QColor(92, 58, 36));
  return QPixmap::fromImage(image);
}

// What a good parse of the façade looks like: class colours blended over the picture, each
// terminal box outlined.
QPixmap segmentationPicture(const QPixmap& picture, const Layout& layout) {
  QImage image = picture.toImage();
  QPainter painter(&image);
  auto fill = [&](const QRect& r, const Color& c) {
    painter.setOpacity(0.5);
    painter.fillRect(r, QColor(c.r, c.g, c.b));
    painter.setOpacity(1.0);
    painter.setPen(QPen(Qt::black, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(r.adjusted(0, 0, -1, -1));
  };
  const QRect all(QPoint(0, 0), picture.size());
  painter.setOpacity(0.5);
  painter.fillRect(all, QColor(kColors[0].r, kColors[0].g, kColors[0].b));
  painter.setOpacity(1.0);
  fill(layout.sky, kColors[3]);
  for (const QRect& w : layout.windows) fill(w, kColors[1]);
  fill(layout.door, kColors[2]);
  return QPixmap::fromImage(image);
}

void send(QWidget* widget, QEvent::Type type, QPoint at, Qt::MouseButton button) {
  const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
  QMouseEvent event(type, QPointF(at), widget->mapToGlobal(QPointF(at)), button, held, {});
  QApplication::sendEvent(widget, &event);
}

// A mouse stroke through picture points, as a user would draw it.
void stroke(PixmapWidget* view, const std::vector<QPoint>& picturePoints) {
  const auto at = [view](QPoint p) {
    return view->pictureOffset() +
           QPoint(qRound(p.x() * view->zoomFactor()), qRound(p.y() * view->zoomFactor()));
  };
  send(view, QEvent::MouseButtonPress, at(picturePoints.front()), Qt::LeftButton);
  for (const QPoint& p : picturePoints) send(view, QEvent::MouseMove, at(p), Qt::NoButton);
  send(view, QEvent::MouseButtonRelease, at(picturePoints.back()), Qt::LeftButton);
}

void click(PixmapWidget* view, QPoint picturePoint, bool confirm = false) {
  const QPoint at = view->pictureOffset() + QPoint(qRound(picturePoint.x() * view->zoomFactor()),
                                                   qRound(picturePoint.y() * view->zoomFactor()));
  send(view, QEvent::MouseButtonPress, at, Qt::LeftButton);
  send(view, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  if (confirm) {
    send(view, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    send(view, QEvent::MouseButtonRelease, at, Qt::LeftButton);
  }
}

bool save(RLWindowLight& window, const QDir& folder, const char* name) {
  for (int i = 0; i < 5; ++i) QApplication::processEvents();
  window.imageView()->repaint();
  const QString path = folder.filePath(name);
  const bool ok = window.grab().save(path);
  std::printf("%s %s\n", ok ? "wrote" : "could not write", qPrintable(path));
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString("docs/screenshots");
  QDir().mkpath(out);
  const QDir folder(out);

  const QSize size(640, 480);
  const Layout layout = facadeLayout(size);
  const QPixmap facade = facadePicture(size, layout);
  const QString imagePath = QDir::temp().filePath("lintra_screenshot_facade.png");
  facade.save(imagePath);

  RLWindowLight window;
  window.fillCombo("reward", {"gmm", "rf", "hue", "custom"});
  window.form().grammarLine->setText("grammars/four_color.xml");
  window.fillCombo("dictionnary", kClasses, kColors);
  emit window.sigOpenImage(imagePath);
  window.form().imageLine->setText("images/facade.png");
  window.fillCombo("view", {"original"});
  window.form().outputLine->setText(QDir::homePath() + "/Pictures/lintra/untitled");
  window.episodesBox()->setValue(3000);
  bool ok = save(window, folder, "startup.png");

  // Examples: a few strokes per class, then a hard-constraint box around the door.
  PixmapWidget* view = window.imageView();
  const auto paintClass = [&](int index, const std::vector<std::vector<QPoint>>& strokes) {
    window.combo("dictionnary")->setCurrentIndex(index);
    for (const auto& s : strokes) stroke(view, s);
  };
  paintClass(
      0, {{{20, 180}, {60, 178}, {100, 182}}, {{400, 290}, {470, 288}}, {{30, 300}, {40, 360}}});
  paintClass(
      1, {{{50, 110}, {90, 130}, {120, 140}}, {{300, 215}, {340, 230}}, {{560, 320}, {600, 330}}});
  paintClass(3, {{{40, 30}, {200, 35}, {380, 25}, {600, 35}}});
  paintClass(2, {{{300, 400}, {330, 430}, {310, 460}}});
  window.form().selectionBox->setChecked(true);
  stroke(view,
         {{layout.door.right() + 4, layout.door.top() - 4},
          {300, 420},
          {layout.door.left() - 4, size.height() - 1}});
  ok = save(window, folder, "painting.png") && ok;
  window.form().selectionBox->setChecked(false);

  // A run in progress: the best segmentation so far is shown as it improves.
  const QPixmap segmentation = segmentationPicture(facade, layout);
  QStringList views = {"classification", "example", "original", "priorX", "priorY"};
  for (const QString& c : kClasses) views << "probas_" + c;
  views << "segmentation";
  window.fillCombo("view", views);
  window.combo("view")->setCurrentIndex(static_cast<int>(views.indexOf("segmentation")));
  window.slotOpenImage(segmentation);
  window.form().progressBar->setMaximum(3000);
  window.form().progressBar->setValue(1240);
  window.form().bestLabel->setNum(812.437);
  window.statusBar()->showMessage("Run interaction loop");
  ok = save(window, folder, "running.png") && ok;

  // After the run: every view is saved, the progress bar is back to 0.
  window.form().bestLabel->setNum(905.112);
  window.form().progressBar->setValue(0);
  window.statusBar()->clearMessage();
  ok = save(window, folder, "after_run.png") && ok;

  // Rectification: the four corners of a façade photographed at an angle.
  QImage slanted(size, QImage::Format_RGB32);
  slanted.fill(QColor(95, 105, 95));
  {
    QPainter painter(&slanted);
    QTransform warp;
    QPolygonF from;
    from << QPointF(0, 0) << QPointF(size.width(), 0) << QPointF(size.width(), size.height())
         << QPointF(0, size.height());
    QPolygonF to;
    to << QPointF(90, 40) << QPointF(560, 90) << QPointF(575, 420) << QPointF(70, 455);
    QTransform::quadToQuad(from, to, warp);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setTransform(warp);
    painter.drawPixmap(0, 0, facade);
  }
  window.fillCombo("view", {"original"});
  window.slotOpenImage(QPixmap::fromImage(slanted));
  window.combo("selection")->setCurrentIndex(1);
  view->grab();
  click(view, {575, 420});
  click(view, {90, 40});
  click(view, {70, 455});
  click(view, {560, 90}, /*confirm=*/true);
  window.statusBar()->showMessage(
      "four corners picked: the image is rectified to an upright façade");
  ok = save(window, folder, "rectify.png") && ok;
  return ok ? 0 : 1;
}
