// Rendering a façade-sized derivation: 1024 x 768, 12 floors of 16 tiles, each tile a wall
// margin and a window (384 leaves). The QPainter case paints the same rectangles and blends
// them the way a Qt user would, for comparison.

#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "view/viewer2d.h"

namespace {

using namespace lintra;

constexpr int kWidth = 1024;
constexpr int kHeight = 768;
constexpr int kFloors = 12;
constexpr int kTiles = 16;

Shape2D facade() {
  Shape2D d(cv::Mat(kHeight, kWidth, CV_8UC3, cv::Scalar(90, 120, 150)), "facade");
  const BasicShape2D floor(0, false, "floor");
  const BasicShape2D wall(1, false, "wall", Color(128, 0, 0));
  const BasicShape2D window(2, false, "window", Color(0, 0, 128));
  const double fh = double(kHeight) / kFloors;
  const double tw = double(kWidth) / kTiles;
  for (int f = 0; f < kFloors; ++f) {
    ShapeNode& fl = d.root().appendChild(AtomicShape2D(floor, Scope2D(0, f * fh, kWidth, fh)));
    for (int t = 0; t < kTiles; ++t) {
      fl.appendChild(AtomicShape2D(wall, Scope2D(t * tw, f * fh, tw * 0.3, fh), -1, -1, Axis::X));
      fl.appendChild(
          AtomicShape2D(window, Scope2D(t * tw + tw * 0.3, f * fh, tw * 0.7, fh), -1, -1, Axis::X));
    }
  }
  return d;
}

void BM_RenderAndCompose(benchmark::State& state) {
  const Shape2D d = facade();
  Viewer2D viewer;
  const bool outlines = state.range(0) != 0;
  for (auto _ : state) {
    viewer.render(d, outlines);
    benchmark::DoNotOptimize(viewer.composite(0.5).data);
  }
  state.counters["leaves"] = d.leafCount();
}
BENCHMARK(BM_RenderAndCompose)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

void BM_RenderLabelIndexes(benchmark::State& state) {
  const Shape2D d = facade();
  const std::map<std::string, int> indexes{{"wall", 1}, {"window", 2}};
  Viewer2D viewer;
  for (auto _ : state) {
    viewer.renderLabelIndexes(d, indexes);
    benchmark::DoNotOptimize(viewer.labelImage().data);
  }
}
BENCHMARK(BM_RenderLabelIndexes)->Unit(benchmark::kMillisecond);

void BM_AppearanceSimilarity(benchmark::State& state) {
  const Shape2D a = facade();
  const Shape2D b = a;
  for (auto _ : state) benchmark::DoNotOptimize(appearanceSimilarity(a, b));
}
BENCHMARK(BM_AppearanceSimilarity)->Unit(benchmark::kMillisecond);

void BM_QPainterRenderAndCompose(benchmark::State& state) {
  const Shape2D d = facade();
  const cv::Mat& image = d.image();
  for (auto _ : state) {
    QImage out(image.data, image.cols, image.rows, int(image.step), QImage::Format_BGR888);
    out = out.convertToFormat(QImage::Format_RGB32);
    QImage label(image.cols, image.rows, QImage::Format_RGB32);
    label.fill(Qt::black);
    {
      QPainter painter(&label);
      for (const ShapeNode& leaf : d.leaves()) {
        const AtomicShape2D& s = leaf.data();
        const QRect r(int(s.scope.x()),
                      int(kHeight - s.scope.y() - s.scope.height()),
                      int(s.scope.width()) + 1,
                      int(s.scope.height()) + 1);
        painter.fillRect(r, QColor(s.bs.color.r, s.bs.color.g, s.bs.color.b));
      }
    }
    QPainter painter(&out);
    painter.setOpacity(0.5);
    painter.drawImage(0, 0, label);
    benchmark::DoNotOptimize(out.constBits());
  }
}
BENCHMARK(BM_QPainterRenderAndCompose)->Unit(benchmark::kMillisecond);

}  // namespace
