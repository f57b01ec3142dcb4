#include "ui/class_legend.h"

#include <QFontMetrics>
#include <QPainter>
#include <algorithm>

namespace lintra {

namespace {

constexpr int kSwatch = 12;
constexpr int kGap = 4;       // between a swatch and its name
constexpr int kSpacing = 14;  // between one class and the next

// A class's number key, then its name.
QString entry(const QStringList& names, qsizetype i) {
  return QString("%1 %2").arg(i + 1).arg(names[i]);
}

}  // namespace

ClassLegend::ClassLegend(QWidget* parent) : QWidget(parent) {
  setObjectName("classLegend");
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ClassLegend::setClasses(const QStringList& names, const std::vector<Color>& colors) {
  names_ = names;
  colors_ = colors;
  colors_.resize(static_cast<std::size_t>(names_.size()));
  setToolTip(QString("the grammar's classes in their colours; keys 1 to %1 choose the class "
                     "to paint")
                 .arg(std::min<qsizetype>(9, names_.size())));
  updateGeometry();
  update();
}

QSize ClassLegend::sizeHint() const {
  const QFontMetrics metrics(font());
  int width = 0;
  for (qsizetype i = 0; i < names_.size(); ++i) {
    width += kSwatch + kGap + metrics.horizontalAdvance(entry(names_, i)) + kSpacing;
  }
  return {width, std::max(kSwatch, metrics.height()) + 4};
}

void ClassLegend::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const int middle = height() / 2;
  int x = 2;
  for (qsizetype i = 0; i < names_.size(); ++i) {
    const Color& c = colors_[static_cast<std::size_t>(i)];
    const QRect swatch(x, middle - kSwatch / 2, kSwatch, kSwatch);
    painter.fillRect(swatch, QColor(c.r, c.g, c.b));
    painter.setPen(palette().windowText().color());
    painter.drawRect(swatch.adjusted(0, 0, -1, -1));
    x += kSwatch + kGap;
    const QString label = entry(names_, i);
    painter.drawText(QRect(x, 0, metrics.horizontalAdvance(label) + 1, height()),
                     Qt::AlignVCenter | Qt::AlignLeft,
                     label);
    x += metrics.horizontalAdvance(label) + kSpacing;
  }
}

}  // namespace lintra
