#include "ui/pixmap_widget.h"

#include <QCursor>
#include <QMouseEvent>
#include <QPainter>
#include <QPalette>
#include <QPolygon>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "numeric/image_file.h"

namespace lintra {

namespace {

Color colorFromQColor(const QColor& c) {
  return Color(static_cast<std::uint8_t>(c.red()),
               static_cast<std::uint8_t>(c.green()),
               static_cast<std::uint8_t>(c.blue()),
               1.0);
}

}  // namespace

ColorRubberBand::ColorRubberBand(const QColor& color, QWidget* parent)
    : QRubberBand(QRubberBand::Rectangle, parent) {
  slotChangeColor(color);
}

void ColorRubberBand::slotChangeColor(QColor color) {
  color_ = color;
  QPalette palette = this->palette();
  palette.setColor(QPalette::All, QPalette::WindowText, color);
  setPalette(palette);
  update();
}

void ColorRubberBand::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setOpacity(0.5);
  painter.fillRect(rect(), color_);
  painter.setOpacity(1.0);
  painter.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::BevelJoin));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

std::array<QPoint, 4> orderCorners(const std::array<QPoint, 4>& corners) {
  double cx = 0.0;
  double cy = 0.0;
  for (const QPoint& p : corners) {
    cx += p.x() * 0.25;
    cy += p.y() * 0.25;
  }
  // With y pointing down, increasing atan2 turns clockwise on the screen.
  std::array<QPoint, 4> sorted = corners;
  std::stable_sort(sorted.begin(), sorted.end(), [cx, cy](const QPoint& a, const QPoint& b) {
    return std::atan2(a.y() - cy, a.x() - cx) < std::atan2(b.y() - cy, b.x() - cx);
  });
  // Ties on x + y (a square turned by 45 degrees) go to the upper corner.
  int first = 0;
  for (int i = 1; i < 4; ++i) {
    const int sum = sorted[i].x() + sorted[i].y();
    const int best = sorted[first].x() + sorted[first].y();
    if (sum < best || (sum == best && sorted[i].y() < sorted[first].y())) first = i;
  }
  std::array<QPoint, 4> ordered;
  for (int i = 0; i < 4; ++i) ordered[i] = sorted[(first + i) % 4];
  return ordered;
}

PixmapWidget::PixmapWidget(QWidget* parent)
    : QWidget(parent), band_(new ColorRubberBand(Qt::red, this)) {
  band_->hide();
}

PixmapWidget::~PixmapWidget() = default;

std::vector<std::pair<Color, QRect>> PixmapWidget::rectangles() const {
  std::vector<std::pair<Color, QRect>> result;
  result.reserve(boxes_.size());
  for (std::size_t i = 0; i < boxes_.size(); ++i) result.emplace_back(boxColors_[i], boxes_[i]);
  return result;
}

void PixmapWidget::setRectangles(const std::vector<std::pair<Color, QRect>>& boxes) {
  boxes_.clear();
  boxColors_.clear();
  for (const auto& [color, box] : boxes) {
    boxColors_.push_back(color);
    boxes_.push_back(box);
  }
  selectedBox_ = -1;
  update();
}

void PixmapWidget::selectBox(int index) {
  selectedBox_ = index >= 0 && index < static_cast<int>(boxes_.size()) ? index : -1;
  update();
}

int PixmapWidget::boxAt(QPoint pixel) const {
  for (int i = static_cast<int>(boxes_.size()) - 1; i >= 0; --i) {
    if (boxes_[static_cast<std::size_t>(i)].contains(pixel)) return i;
  }
  return -1;
}

bool PixmapWidget::deleteSelectedBox() {
  if (selectedBox_ < 0) return false;
  rememberForUndo();
  const auto at = static_cast<std::ptrdiff_t>(selectedBox_);
  boxes_.erase(boxes_.begin() + at);
  boxColors_.erase(boxColors_.begin() + at);
  selectedBox_ = -1;
  update();
  emit sigPainted();
  return true;
}

bool PixmapWidget::addAnnotations(const QImage& strokes,
                                  const std::vector<std::pair<Color, QRect>>& boxes) {
  if (!picture_ || picture_->isNull() ||
      (!strokes.isNull() && strokes.size() != picture_->size())) {
    return false;
  }
  rememberForUndo();
  if (!strokes.isNull()) {
    QImage painted = picture_->toImage().convertToFormat(QImage::Format_RGB32);
    const QImage from = strokes.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < painted.height(); ++y) {
      const auto* in = reinterpret_cast<const QRgb*>(from.constScanLine(y));
      auto* out = reinterpret_cast<QRgb*>(painted.scanLine(y));
      for (int x = 0; x < painted.width(); ++x) {
        if ((in[x] & 0xffffffu) != 0) out[x] = in[x] | 0xff000000u;
      }
    }
    *picture_ = QPixmap::fromImage(painted);
  }
  for (const auto& [color, box] : boxes) {
    const QRect inside = box.normalized().intersected(picture_->rect());
    if (inside.isEmpty()) continue;
    boxColors_.push_back(color);
    boxes_.push_back(inside);
  }
  update();
  emit sigPainted();
  return true;
}

void PixmapWidget::setCorners(const std::array<QPoint, 4>& corners) {
  corners_.assign(corners.begin(), corners.end());
  cornersComplete_ = false;
  newCornerSet_ = false;
  pointer_ = corners.back();
  setMouseTracking(true);
  update();
}

void PixmapWidget::setShownRectangles(const std::vector<std::pair<Color, QRect>>& boxes) {
  shownBoxes_ = boxes;
  update();
}

void PixmapWidget::clearCorners() {
  corners_.clear();
  cornersComplete_ = false;
  newCornerSet_ = true;
  setMouseTracking(false);
  update();
}

void PixmapWidget::setMode(int mode) {
  if (mode != kPaint && mode != kBoxes && mode != kRectify) return;
  mode_ = mode;
  updateCursor();
  update();
}

QPoint PixmapWidget::pictureFromWidget(QPointF widget_position) const {
  const double x = (widget_position.x() - offset_.x()) / static_cast<double>(zoom_);
  const double y = (widget_position.y() - offset_.y()) / static_cast<double>(zoom_);
  return QPoint(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)));
}

void PixmapWidget::setZoomFactor(float zoom) {
  if (zoom == zoom_) return;
  zoom_ = zoom;
  emit zoomFactorChanged(zoom);
  if (picture_) {
    setMinimumSize(picture_->size() * zoom_);
    if (parentWidget()) resize(parentWidget()->size());
    update();
  }
}

bool PixmapWidget::setImage(const QString& path) {
  QImage loaded;
  try {
    loaded = readQImageFile(path.toStdString());
  } catch (const ImageReadError&) {
    return false;
  }
  if (loaded.isNull()) return false;
  setImage(QPixmap::fromImage(loaded));
  return true;
}

void PixmapWidget::setImage(const QPixmap& picture) {
  // Another view of the same picture keeps the zoom the user chose.
  const bool keep_zoom = !fitted_ && picture_ && !picture_->isNull() &&
                         picture_->size() == picture.size() && parentWidget() != nullptr;
  picture_ = std::make_unique<QPixmap>(picture);
  clean_ = picture;
  underlay_ = QPixmap();
  selectedBox_ = -1;
  boxes_.clear();
  boxColors_.clear();
  shownBoxes_.clear();
  undo_.clear();
  redo_.clear();
  if (!picture_->isNull() && keep_zoom) {
    setMinimumSize(picture_->size() * zoom_);
  } else if (!picture_->isNull()) {
    fitted_ = parentWidget() != nullptr;
    // Installing again moves the filter to the front, so this stays idempotent.
    if (fitted_) parentWidget()->installEventFilter(this);
    setZoomFactor(fittingZoom());
    setMinimumSize(picture_->size() * zoom_);
  }
  update();
}

float PixmapWidget::fittingZoom() const {
  const QWidget* parent = parentWidget();
  if (parent == nullptr) return 1.2f;
  return static_cast<float>(std::min(0.95 * parent->width() / picture_->width(),
                                     0.95 * parent->height() / picture_->height()));
}

bool PixmapWidget::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && fitted_ && picture_ &&
      !picture_->isNull()) {
    setZoomFactor(fittingZoom());
  }
  return QWidget::eventFilter(watched, event);
}

void PixmapWidget::setColor(QColor color) {
  color_ = color;
  setBoxColor(color);
}

void PixmapWidget::setBoxColor(QColor color) {
  boxColor_ = color;
  band_->slotChangeColor(color);
}

void PixmapWidget::setErasing(bool erasing) {
  erasing_ = erasing;
  updateCursor();
}

void PixmapWidget::setUnderlay(const QPixmap& underlay) {
  underlay_ = underlay;
  update();
}

void PixmapWidget::setOpacity(double opacity) {
  opacity_ = std::clamp(opacity, 0.0, 1.0);
  update();
}

void PixmapWidget::setEdit(bool editable) {
  editable_ = editable;
  updateCursor();
}

void PixmapWidget::changeStrokeSize(int size) {
  strokeSize_ = std::clamp(size, 1, kMaxStrokeSize);
  updateCursor();
}

double PixmapWidget::penWidth() const { return std::max(1.0, strokeSize_ / double(zoom_)); }

void PixmapWidget::updateCursor() {
  if (!editable_ || mode_ != kPaint) {
    unsetCursor();
    return;
  }
  // A ring of the brush's diameter, dark and light so that it shows on any picture.
  const int d = strokeSize_ + 3;
  QPixmap ring(d, d);
  ring.fill(Qt::transparent);
  {
    QPainter painter(&ring);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 1));
    painter.drawEllipse(QRectF(0.5, 0.5, d - 1.0, d - 1.0));
    painter.setPen(QPen(Qt::black, 1));
    painter.drawEllipse(QRectF(1.5, 1.5, d - 3.0, d - 3.0));
  }
  setCursor(QCursor(ring, d / 2, d / 2));
}

QScrollArea* PixmapWidget::scrollArea() const {
  QWidget* viewport = parentWidget();
  return viewport ? qobject_cast<QScrollArea*>(viewport->parentWidget()) : nullptr;
}

void PixmapWidget::fitToParent() {
  if (!picture_ || picture_->isNull() || parentWidget() == nullptr) return;
  fitted_ = true;
  setZoomFactor(fittingZoom());
}

void PixmapWidget::showActualSize() {
  fitted_ = false;
  setZoomFactor(1.0f);
}

PixmapWidget::Edit PixmapWidget::current() const {
  return {picture_ ? *picture_ : QPixmap(), boxes_, boxColors_};
}

void PixmapWidget::restore(Edit edit) {
  *picture_ = std::move(edit.picture);
  boxes_ = std::move(edit.boxes);
  boxColors_ = std::move(edit.boxColors);
  selectedBox_ = -1;
  update();
  emit sigPainted();
}

void PixmapWidget::rememberForUndo() {
  if (!picture_ || picture_->isNull()) return;
  undo_.push_back(current());
  redo_.clear();
  // Each step holds a whole picture (shared until painted on): drop the oldest past the budget.
  const qsizetype step = qsizetype{picture_->width()} * picture_->height() * 4;
  const auto steps = static_cast<std::size_t>(std::max<qsizetype>(1, kHistoryBytes / step));
  if (undo_.size() > steps) undo_.erase(undo_.begin());
}

bool PixmapWidget::step(std::vector<Edit>& from, std::vector<Edit>& to) {
  if (from.empty()) return false;
  to.push_back(current());
  Edit edit = std::move(from.back());
  from.pop_back();
  restore(std::move(edit));
  return true;
}

bool PixmapWidget::undo() { return step(undo_, redo_); }

bool PixmapWidget::redo() { return step(redo_, undo_); }

QPen PixmapWidget::pen() const {
  // The eraser paints the clean picture itself: a texture brush of it lines up pixel for pixel
  // with the picture painted on.
  const bool erase = erasing_ && !clean_.isNull() && picture_ && clean_.size() == picture_->size();
  const QBrush brush = erase ? QBrush(clean_) : QBrush(color_);
  return QPen(brush, penWidth(), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

void PixmapWidget::mousePressEvent(QMouseEvent* event) {
  const Qt::MouseButton button = event->button();
  if (button == Qt::MiddleButton) {
    panFrom_ = event->globalPosition().toPoint();
    return;
  }
  if (!picture_ || picture_->isNull() || (button != Qt::LeftButton && button != Qt::RightButton)) {
    return;
  }
  const QPoint position = event->position().toPoint();
  if (button == Qt::LeftButton) {
    switch (mode_) {
      case kPaint:
        lastPoint_ = pictureFromWidget(event->position());
        if (editable_) rememberForUndo();
        break;
      case kBoxes:
        // A box is painted into the picture, so it needs the same permission as a stroke.
        if (editable_) {
          bandOrigin_ = position;
          bandActive_ = true;
          band_->setGeometry(QRect(bandOrigin_, QSize()));
          band_->show();
        }
        break;
      case kRectify:
        if (newCornerSet_) {
          setMouseTracking(true);
          newCornerSet_ = false;
          corners_.clear();
          cornersComplete_ = false;
        }
        if (corners_.size() < 4) corners_.push_back(pictureFromWidget(event->position()));
        pointer_ = pictureFromWidget(event->position());
        break;
    }
  } else if (mode_ == kRectify && !corners_.empty() && !cornersComplete_) {
    corners_.pop_back();
  }
  update();
  if (editable_) emit sigPainted();
}

void PixmapWidget::mouseMoveEvent(QMouseEvent* event) {
  if (panFrom_.x() >= 0 && (event->buttons() & Qt::MiddleButton)) {
    // The picture follows the hand: the scroll bars move the other way.
    const QPoint now = event->globalPosition().toPoint();
    if (QScrollArea* area = scrollArea()) {
      const QPoint delta = now - panFrom_;
      area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() - delta.x());
      area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() - delta.y());
    }
    panFrom_ = now;
    return;
  }
  if (!editable_ || !picture_ || picture_->isNull()) return;
  const QPoint position = event->position().toPoint();
  switch (mode_) {
    case kBoxes:
      if (bandActive_) {
        const QRect rect = QRect(bandOrigin_, position - QPoint(1, 1)).normalized();
        band_->setGeometry(rect);
        emit sigDrawRect(rect);
      }
      break;
    case kPaint:
      if (lastPoint_.x() >= 0) {
        const QPoint current = pictureFromWidget(event->position());
        {
          // Aliased: a blended edge pixel is in no class's colour and teaches nothing, and a
          // stroke one pixel wide at a high zoom would be nothing but blended pixels.
          QPainter painter(picture_.get());
          painter.setPen(pen());
          painter.drawLine(lastPoint_, current);
        }
        lastPoint_ = current;
        emit sigDrawPoint(current);
      }
      break;
    case kRectify:
      pointer_ = pictureFromWidget(event->position());
      break;
  }
  update();
}

void PixmapWidget::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::MiddleButton) panFrom_ = QPoint(-1, -1);
  if (event->button() != Qt::LeftButton) return;
  if (mode_ == kPaint) {
    const bool stroke = editable_ && lastPoint_.x() >= 0;
    lastPoint_ = QPoint(-1, -1);
    if (stroke) emit sigStrokeEnded();
  } else if (mode_ == kBoxes && bandActive_) {
    bandActive_ = false;
    band_->hide();
    const QPoint release = event->position().toPoint();
    // A click rather than a drag picks the box under it, so that it can be deleted.
    constexpr int kClickSlack = 4;
    if ((release - bandOrigin_).manhattanLength() < kClickSlack) {
      selectBox(boxAt(pictureFromWidget(event->position())));
      return;
    }
    addBox(pictureFromWidget(bandOrigin_), pictureFromWidget(event->position()));
  }
}

void PixmapWidget::addBox(QPoint first, QPoint second) {
  if (!picture_ || picture_->isNull()) return;
  // Dragging up or to the left must still give a box of positive size, and a box reaching past
  // the picture would constrain pixels that do not exist.
  const QRect box = QRect(QPoint(std::min(first.x(), second.x()), std::min(first.y(), second.y())),
                          QPoint(std::max(first.x(), second.x()), std::max(first.y(), second.y())))
                        .intersected(picture_->rect());
  if (box.isEmpty()) return;
  rememberForUndo();
  boxes_.push_back(box);
  boxColors_.push_back(colorFromQColor(boxColor_));
  update();
}

void PixmapWidget::mouseDoubleClickEvent(QMouseEvent* event) {
  if (mode_ != kRectify) {
    // The second click of a fast double click still paints or starts a box.
    mousePressEvent(event);
    return;
  }
  // Fewer than four corners cannot be ordered: the set stays open.
  if (event->button() != Qt::LeftButton || corners_.size() != 4 || newCornerSet_) return;
  confirmCorners();
}

void PixmapWidget::confirmCorners() {
  newCornerSet_ = true;
  setMouseTracking(false);
  cornersComplete_ = true;
  update();
  const std::array<QPoint, 4> ordered =
      orderCorners({corners_[0], corners_[1], corners_[2], corners_[3]});
  // Kept in that order, the confirmed set is drawn as the quadrilateral that is rectified
  // rather than as the bow tie that crossing clicks would give.
  corners_.assign(ordered.begin(), ordered.end());
  emit sigRectify(ordered[0], ordered[1], ordered[2], ordered[3]);
}

void PixmapWidget::wheelEvent(QWheelEvent* event) {
  if (!picture_ || picture_->isNull()) return;
  float zoom = zoom_ + static_cast<float>(event->angleDelta().y()) * 0.001f;
  zoom = std::max(zoom, 32.0f / static_cast<float>(picture_->width()));
  fitted_ = false;
  // The picture pixel under the cursor stays under it.
  const QPointF at = event->position();
  const QPointF pixel = (at - QPointF(offset_)) / zoom_;
  setZoomFactor(zoom);
  if (QScrollArea* area = scrollArea()) {
    const QPointF moved = pixel * zoom_ + QPointF(offset_) - at;
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->value() +
                                          static_cast<int>(std::lround(moved.x())));
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->value() +
                                        static_cast<int>(std::lround(moved.y())));
  }
  event->accept();
}

void PixmapWidget::outlineBox(QPainter& painter,
                              const QRect& box,
                              const QColor& color,
                              bool dashed) {
  // Cosmetic pens: the outline stays two screen pixels wide at every zoom. The box covers whole
  // pixels, so its outline runs along their outer edges.
  const QRectF edge(box.left(), box.top(), box.width(), box.height());
  QPen dark(QColor(0, 0, 0, 160), 4);
  dark.setCosmetic(true);
  painter.setPen(dark);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(edge);
  QPen line(color, 2, dashed ? Qt::DashLine : Qt::SolidLine);
  line.setCosmetic(true);
  painter.setPen(line);
  painter.drawRect(edge);
}

void PixmapWidget::paintEvent(QPaintEvent*) {
  if (!picture_ || picture_->isNull()) return;
  offset_.setX(std::max(0, static_cast<int>((width() - picture_->width() * zoom_) * 0.5)));
  offset_.setY(std::max(0, static_cast<int>((height() - picture_->height() * zoom_) * 0.5)));
  QPainter painter(this);
  painter.translate(offset_);
  painter.scale(zoom_, zoom_);
  painter.setRenderHint(QPainter::SmoothPixmapTransform, zoom_ < 1.0f);
  const bool blend = opacity_ < 1.0 && underlay_.size() == picture_->size();
  if (blend) painter.drawPixmap(0, 0, underlay_);
  painter.setOpacity(blend ? opacity_ : 1.0);
  painter.drawPixmap(0, 0, *picture_);
  painter.setOpacity(1.0);
  for (std::size_t i = 0; i < boxes_.size(); ++i) {
    const Color& c = boxColors_[i];
    outlineBox(painter, boxes_[i], QColor(c.r, c.g, c.b), false);
  }
  if (selectedBox_ >= 0 && selectedBox_ < static_cast<int>(boxes_.size())) {
    // White over the class colour, and wider: the box Delete would remove.
    QPen selected(Qt::white, 3, Qt::DotLine);
    selected.setCosmetic(true);
    painter.setPen(selected);
    const QRect& box = boxes_[static_cast<std::size_t>(selectedBox_)];
    painter.drawRect(QRectF(box.left(), box.top(), box.width(), box.height()));
  }
  for (const auto& [c, box] : shownBoxes_) outlineBox(painter, box, QColor(c.r, c.g, c.b), true);
  if (mode_ == kRectify && (!newCornerSet_ || cornersComplete_) && !corners_.empty()) {
    QPolygon polygon;
    for (const QPoint& corner : corners_) polygon << corner;
    // While a set is open the outline follows the mouse to show where the next corner goes.
    if (!newCornerSet_) polygon << pointer_;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(255, 0, 0, 128));
    QPen outline(QColor(0, 0, 255));
    outline.setCosmetic(true);
    painter.setPen(outline);
    painter.drawPolygon(polygon, Qt::OddEvenFill);
  }
}

}  // namespace lintra
