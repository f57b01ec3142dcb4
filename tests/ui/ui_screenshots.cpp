// Drives the real program (controller, window, learning thread) through the states a user
// meets and saves the window at each: start-up with the bundled image, the window over the whole
// screen, the live classification of the strokes, painted examples with the brush cursor, a run
// in progress, while the reward is built, after the run, after the exact optimum, four corners
// picked on a slanted façade, after the rectification. Usage: ui_screenshots [output folder]
// (default docs/screenshots), from the repository root, under a display server: xvfb-run -a -s
// "-screen 0 1366x768x24" with QT_QPA_PLATFORM=xcb.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "ui/kernel_rl_qt_light.h"
#include "ui_test_support.h"

namespace {

using lintra::KernelRLQtLight;
using lintra::PixmapWidget;
using lintra::RLWindowLight;

constexpr const char* kImage = "images/default.png";
constexpr const char* kTruth = "images/default_truth_labels.png";

class Shooter {
 public:
  Shooter(KernelRLQtLight& kernel, QDir folder)
      : window_(*kernel.lightWindow()), folder_(std::move(folder)) {}

  bool save(const char* name) { return write(name, window_.grab()); }
  // The window with the brush cursor drawn where the mouse is over the view, as the screen shows
  // it (a grab holds no cursor).
  bool saveWithCursor(const char* name, QPoint in_view) {
    settle();
    const PixmapWidget* view = window_.imageView();
    QPixmap shot = window_.grab();
    const QCursor cursor = view->cursor();
    QPainter(&shot).drawPixmap(view->mapTo(&window_, in_view) - cursor.hotSpot(), cursor.pixmap());
    return write(name, shot);
  }
  bool write(const char* name, const QPixmap& shot) {
    settle();
    const QString path = folder_.filePath(name);
    const bool ok = shot.save(path);
    std::printf("%s %s\n", ok ? "wrote" : "could not write", path.toLocal8Bit().constData());
    return ok;
  }
  void settle(int ms = 200) {
    window_.imageView()->grab();  // fixes the picture offset used by widgetAt
    QTest::qWait(ms);
  }
  QPoint widgetAt(QPoint p) const {
    const PixmapWidget* view = window_.imageView();
    return view->pictureOffset() + QPoint(static_cast<int>((p.x() + 0.25) * view->zoomFactor()),
                                          static_cast<int>((p.y() + 0.25) * view->zoomFactor()));
  }
  void open(const QString& path) {
    window_.form().imageLine->setText(path);
    window_.slotGetImage();
  }
  // One stroke along each of the three largest regions of every class of the truth, in its
  // middle, as a user paints examples.
  void paintStrokes(const cv::Mat& truth) {
    PixmapWidget* view = window_.imageView();
    QComboBox* dictionary = window_.combo("dictionnary");
    for (int label = 1; label <= dictionary->count(); ++label) {
      cv::Mat regions, stats, centroids;
      const int n = cv::connectedComponentsWithStats(truth == label, regions, stats, centroids);
      std::vector<int> order;
      for (int i = 1; i < n; ++i) order.push_back(i);
      std::sort(order.begin(), order.end(), [&](int a, int b) {
        return stats.at<int>(a, cv::CC_STAT_AREA) > stats.at<int>(b, cv::CC_STAT_AREA);
      });
      if (order.empty()) continue;
      dictionary->setCurrentIndex(label - 1);
      for (std::size_t k = 0; k < std::min<std::size_t>(3, order.size()); ++k) {
        const int i = order[k];
        const int w = stats.at<int>(i, cv::CC_STAT_WIDTH);
        const int h = stats.at<int>(i, cv::CC_STAT_HEIGHT);
        // The point deepest inside the region: the middle of its bounding box may lie outside
        // it (the wall surrounds the windows), and the stroke must stay on its own class.
        cv::Mat depth;
        cv::distanceTransform(regions == i, depth, cv::DIST_L2, 3);
        double deepest = 0.0;
        cv::Point at;
        cv::minMaxLoc(depth, nullptr, &deepest, nullptr, &at);
        const QPoint c(at.x, at.y);
        const int room = std::max(0, static_cast<int>(deepest) - 4);
        const QPoint reach = w >= h ? QPoint(std::min({w / 3, 40, room}), 0)
                                    : QPoint(0, std::min({h / 3, 40, room}));
        lintra::test::drag(view, {widgetAt(c - reach), widgetAt(c), widgetAt(c + reach)});
      }
      if (order.size() > 1) continue;
      // One large region (the wall, the sky): a few more strokes spread over it.
      cv::Mat inside = regions == order[0];
      cv::erode(inside, inside, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(61, 21)));
      std::vector<cv::Point> points;
      cv::findNonZero(inside, points);
      for (const std::size_t at : {points.size() / 5, points.size() * 4 / 5}) {
        if (at >= points.size()) continue;
        const QPoint c(points[at].x, points[at].y);
        lintra::test::drag(view,
                           {widgetAt(c - QPoint(25, 0)), widgetAt(c), widgetAt(c + QPoint(25, 0))});
      }
    }
  }
  // A constraint box around the lowest of the large windows of the truth, drawn right to left.
  void drawWindowBox(const cv::Mat& truth) {
    cv::Mat regions, stats, centroids;
    const int n = cv::connectedComponentsWithStats(truth == 2, regions, stats, centroids);
    int best = 0;
    for (int i = 1; i < n; ++i) {
      if (stats.at<int>(i, cv::CC_STAT_AREA) < 800) continue;
      if (best == 0 || stats.at<int>(i, cv::CC_STAT_TOP) > stats.at<int>(best, cv::CC_STAT_TOP))
        best = i;
    }
    if (best == 0) return;
    const QRect box(stats.at<int>(best, cv::CC_STAT_LEFT),
                    stats.at<int>(best, cv::CC_STAT_TOP),
                    stats.at<int>(best, cv::CC_STAT_WIDTH),
                    stats.at<int>(best, cv::CC_STAT_HEIGHT));
    window_.combo("dictionnary")->setCurrentText("window");
    window_.form().selectionBox->setChecked(true);
    lintra::test::drag(
        window_.imageView(),
        {widgetAt(box.bottomRight()), widgetAt(box.center()), widgetAt(box.topLeft())});
    window_.form().selectionBox->setChecked(false);
  }
  void clickCorners(const std::vector<QPoint>& corners) {
    PixmapWidget* view = window_.imageView();
    for (const QPoint& p : corners) {
      lintra::test::pressAt(view, widgetAt(p));
      lintra::test::releaseAt(view, widgetAt(p));
    }
    lintra::test::moveTo(view, widgetAt(corners.back()), Qt::NoButton);
  }
  void confirmCorners(QPoint last) {
    lintra::test::doubleClickAt(window_.imageView(), widgetAt(last));
  }

 private:
  RLWindowLight& window_;
  QDir folder_;
};

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const QDir folder(argc > 1 ? argv[1] : "docs/screenshots");
  QDir().mkpath(folder.path());
  const cv::Mat truth = cv::imread(kTruth, cv::IMREAD_UNCHANGED);
  if (truth.empty() || truth.channels() != 1) {
    std::fprintf(stderr, "ui_screenshots: %s is missing or not a label-index image\n", kTruth);
    return 1;
  }
  const QString prefix = QDir::temp().filePath("lintra-screenshots/facade");
  QDir().mkpath(QFileInfo(prefix).path());

  KernelRLQtLight kernel;
  RLWindowLight& window = *kernel.lightWindow();
  window.form().outputLine->setText(prefix);
  Shooter shot(kernel, folder);
  bool ok = true;

  shot.open(kImage);
  ok = shot.save("startup.png") && ok;
  // The whole screen's room: the picture grows with the window.
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  window.setGeometry(screen);
  window.imageView()->fitToParent();
  ok = shot.save("screen.png") && ok;

  shot.paintStrokes(truth);
  shot.drawWindowBox(truth);
  // The strokes' colour model, fitted while painting, over the picture.
  QTest::qWaitFor([&] { return !kernel.isRefitting(); }, 60000);
  window.combo("view")->setCurrentText("classification");
  window.form().opacitySlider->setValue(60);
  ok = shot.save("live_classification.png") && ok;
  window.form().opacitySlider->setValue(100);
  window.combo("view")->setCurrentText("original");
  const QPoint brush = shot.widgetAt(QPoint(300, 420));
  lintra::test::moveTo(window.imageView(), brush, Qt::NoButton);
  ok = shot.saveWithCursor("painting.png", brush) && ok;

  // The bundled façade has no sky to paint: the question before the run is answered yes, as a
  // user who knows it would.
  QTimer answer;
  answer.setInterval(100);
  QObject::connect(&answer, &QTimer::timeout, [] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box != nullptr && box->button(QMessageBox::Yes) != nullptr) {
      box->button(QMessageBox::Yes)->click();
    }
  });
  answer.start();
  // Once, while the run's set-up works off the window thread.
  bool building_shot = false;
  QTimer building;
  building.setInterval(20);
  QObject::connect(&building, &QTimer::timeout, [&] {
    if (building_shot || !kernel.isBusy()) return;
    building_shot = true;
    ok = shot.save("building.png") && ok;
  });
  building.start();
  window.episodesBox()->setValue(3000);
  QTest::mouseClick(window.form().runButton, Qt::LeftButton);
  building.stop();
  QTest::qWaitFor([&] { return window.form().progressBar->value() >= 900; }, 120000);
  ok = shot.save("running.png") && ok;
  QTest::qWaitFor([&] { return !kernel.isRunning(); }, 600000);
  ok = shot.save("after_run.png") && ok;

  // The same façade by the exact search: no episode, the status bar names the optimum.
  window.combo("search")->setCurrentText("optimum");
  QTest::mouseClick(window.form().runButton, Qt::LeftButton);
  QTest::qWaitFor([&] { return !kernel.isRunning(); }, 600000);
  ok = shot.save("optimum.png") && ok;
  window.combo("search")->setCurrentText("Q-learning");

  // A façade photographed from below and to the left: the bundled image under a perspective.
  const cv::Mat upright = cv::imread(kImage);
  const std::vector<cv::Point2f> from = {{0, 0}, {639, 0}, {639, 479}, {0, 479}};
  const std::vector<cv::Point2f> to = {{70, 40}, {590, 10}, {610, 470}, {40, 430}};
  cv::Mat slanted;
  cv::warpPerspective(upright,
                      slanted,
                      cv::getPerspectiveTransform(from, to),
                      upright.size(),
                      cv::INTER_LINEAR,
                      cv::BORDER_CONSTANT,
                      cv::Scalar(205, 215, 220));
  const QString slantedPath = QFileInfo(prefix).path() + "/slanted.png";
  cv::imwrite(slantedPath.toStdString(), slanted);
  shot.open(slantedPath);
  window.combo("selection")->setCurrentText("rectify");
  const std::vector<QPoint> corners = {{70, 40}, {590, 10}, {610, 470}, {40, 430}};
  shot.clickCorners(corners);
  ok = shot.save("rectify.png") && ok;
  shot.confirmCorners(corners.back());
  ok = shot.save("rectified.png") && ok;
  return ok ? 0 : 1;
}
