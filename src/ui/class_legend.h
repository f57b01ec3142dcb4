#pragma once

#include <QSize>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <vector>

#include "grammar/color.h"

namespace lintra {

// One line under the picture naming every terminal class beside a swatch of its colour: what the
// colours of strokes, boxes, the classification and the segmentation mean.
class ClassLegend : public QWidget {
  Q_OBJECT

 public:
  explicit ClassLegend(QWidget* parent = nullptr);

  const QStringList& names() const { return names_; }
  const std::vector<Color>& colors() const { return colors_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {40, sizeHint().height()}; }

 public slots:
  // One name per colour, in the grammar's order.
  void setClasses(const QStringList& names, const std::vector<Color>& colors);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QStringList names_;
  std::vector<Color> colors_;
};

}  // namespace lintra
