#include "ui/returns_plot.h"

#include <QPainter>
#include <QPolygonF>
#include <algorithm>
#include <cmath>

namespace lintra {

namespace {

constexpr int kMargin = 4;
constexpr int kLegendHeight = 14;

}  // namespace

ReturnsPlot::ReturnsPlot(QWidget* parent) : QWidget(parent) {
  setObjectName("returnsPlot");
  setToolTip("learning and greedy return of every episode of the run");
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
}

void ReturnsPlot::addReturns(double learning, double greedy) {
  learning_.push_back(learning);
  greedy_.push_back(greedy);
  update();
}

void ReturnsPlot::clear() {
  learning_.clear();
  greedy_.clear();
  update();
}

void ReturnsPlot::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), palette().base());
  painter.setPen(palette().mid().color());
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
  const QRectF area = QRectF(rect()).adjusted(kMargin, kMargin + kLegendHeight, -kMargin, -kMargin);

  painter.setPen(kLearningColor);
  painter.drawText(QPointF(kMargin + 2, kMargin + 11), "learning");
  painter.setPen(kGreedyColor);
  painter.drawText(QPointF(kMargin + 70, kMargin + 11), "greedy");
  if (learning_.empty() || area.width() <= 0 || area.height() <= 0) return;

  // Non-finite returns (an episode without a parse) would stretch the range to nothing.
  double low = INFINITY;
  double high = -INFINITY;
  for (const auto* series : {&learning_, &greedy_}) {
    for (const double value : *series) {
      if (!std::isfinite(value)) continue;
      low = std::min(low, value);
      high = std::max(high, value);
    }
  }
  if (!std::isfinite(low)) return;
  const double span = high - low;
  const auto count = static_cast<double>(std::max<std::size_t>(learning_.size() - 1, 1));
  const auto point = [&](std::size_t i, double value) {
    const double x = area.left() + area.width() * static_cast<double>(i) / count;
    const double y =
        span > 0 ? area.bottom() - area.height() * (value - low) / span : area.center().y();
    return QPointF(x, y);
  };
  painter.setRenderHint(QPainter::Antialiasing);
  for (const auto& [series, color] :
       {std::pair{&learning_, kLearningColor}, std::pair{&greedy_, kGreedyColor}}) {
    QPolygonF line;
    for (std::size_t i = 0; i < series->size(); ++i) {
      if (std::isfinite((*series)[i])) line << point(i, (*series)[i]);
    }
    QPen pen(color);
    pen.setWidthF(1.5);
    painter.setPen(pen);
    if (line.size() == 1) {
      painter.setBrush(color);
      painter.drawEllipse(line.front(), 2.0, 2.0);
    } else {
      painter.drawPolyline(line);
    }
  }
}

}  // namespace lintra
