#pragma once

#include <QColor>
#include <QPainter>
#include <QPen>
#include <QPixmap>
#include <QPoint>
#include <QRect>
#include <QRubberBand>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <memory>
#include <utility>
#include <vector>

#include "grammar/color.h"

namespace lintra {

// The half-transparent rectangle that follows the mouse while a box is dragged.
class ColorRubberBand : public QRubberBand {
  Q_OBJECT

 public:
  ColorRubberBand(const QColor& color, QWidget* parent);

  QColor color() const { return color_; }

 public slots:
  // Stores the colour and makes it the palette's foreground in every colour group.
  void slotChangeColor(QColor color);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QColor color_;
};

// Orders four corners of a convex quadrilateral, given in any order, as top-left, top-right,
// bottom-right, bottom-left on the screen (y down). The corners are first sorted clockwise around
// their centroid, so that clicks in a crossing order still give a simple polygon; the first corner
// is the one with the smallest x + y (the upper one on ties).
std::array<QPoint, 4> orderCorners(const std::array<QPoint, 4>& corners);

// Shows one picture, zoomed to fit and centred, on which the user paints strokes in the class
// colour (mode kPaint), draws constraint boxes (kBoxes) or clicks the four corners of a façade
// for rectification (kRectify). Strokes are painted into the picture itself; boxes are outlines
// drawn over it, so that they neither hide the picture nor count as painted examples.
class PixmapWidget : public QWidget {
  Q_OBJECT

 public:
  enum Mode { kPaint = 1, kBoxes = 2, kRectify = 3 };

  explicit PixmapWidget(QWidget* parent = nullptr);
  ~PixmapWidget() override;

  // The picture shown (with the user's strokes and boxes), or nullptr before the first one.
  QPixmap* picture() { return picture_.get(); }
  const QPixmap* picture() const { return picture_.get(); }

  // Boxes drawn since the picture was set, in drawing order, with their colour (alpha 1.0), in
  // picture pixels (y down). Every box is normalised (left <= right, top <= bottom) and clipped
  // to the picture.
  std::vector<std::pair<Color, QRect>> rectangles() const;
  // The boxes become `boxes` (drawn, undoable from here on), as if drawn since the picture was
  // set; the edit history stays.
  void setRectangles(const std::vector<std::pair<Color, QRect>>& boxes);
  // The drawn box at the index is selected (outlined brighter) for deleteSelectedBox; -1 selects
  // none. A click without a drag in box mode selects the box under it.
  void selectBox(int index);
  int selectedBox() const { return selectedBox_; }
  // Boxes outlined (dashed) over the picture but not part of it: the boxes of another view shown
  // over this one. Forgotten with the picture.
  void setShownRectangles(const std::vector<std::pair<Color, QRect>>& boxes);
  const std::vector<std::pair<Color, QRect>>& shownRectangles() const { return shownBoxes_; }

  // Rectification corners entered so far, in click order (at most four); once confirmed, in the
  // emitted order.
  const std::vector<QPoint>& corners() const { return corners_; }
  // True once a set of four corners was confirmed by a double click.
  bool cornersComplete() const { return cornersComplete_; }
  void clearCorners();

  // Four corners shown as an open set in rectify mode, as if clicked: a double click confirms
  // them.
  void setCorners(const std::array<QPoint, 4>& corners);

  int mode() const { return mode_; }
  // 1 paint, 2 boxes, 3 rectify; other values are ignored.
  void setMode(int mode);

  float zoomFactor() const { return zoom_; }
  QColor color() const { return color_; }
  // The colour of the next box: the class colour even where strokes stay neutral.
  QColor boxColor() const { return boxColor_; }
  // While erasing, a stroke puts back the clean picture's pixels instead of painting.
  bool isErasing() const { return erasing_; }
  // What the eraser puts back: the picture as set, or the one given here (the view the strokes
  // were painted on, when the picture shown already holds strokes).
  void setCleanPicture(const QPixmap& clean) { clean_ = clean; }
  // A picture of the same size drawn under the shown one, which is blended over it at the
  // opacity (0 to 1): a segmentation looked at against the photograph. Forgotten with the
  // picture.
  void setUnderlay(const QPixmap& underlay);
  bool hasUnderlay() const { return !underlay_.isNull(); }
  double opacity() const { return opacity_; }
  bool isEditable() const { return editable_; }
  // The brush's diameter in screen pixels: the same on screen at every zoom.
  int strokeSize() const { return strokeSize_; }
  // The brush's width in picture pixels at the zoom shown.
  double penWidth() const;
  // Top-left corner of the drawn picture in the widget, as of the last paint.
  QPoint pictureOffset() const { return offset_; }

  // Widget position -> picture pixel: undoes offset and zoom, rounding halves away from zero.
  QPoint pictureFromWidget(QPointF widget_position) const;

  ColorRubberBand* rubberBand() const { return band_; }

  // The strokes and boxes painted since the picture was set can be taken back one at a time and
  // put again, while their history fits kHistoryBytes.
  static constexpr qsizetype kHistoryBytes = qsizetype{256} << 20;
  static constexpr int kMaxStrokeSize = 200;
  bool canUndo() const { return !undo_.empty(); }
  bool canRedo() const { return !redo_.empty(); }

 signals:
  void zoomFactorChanged(float zoom);
  // A press while editable: the picture may have been painted on.
  void sigPainted();
  // A stroke (painted or erased) or a box edit has ended: the annotations are complete again.
  void sigStrokeEnded();
  // The box being dragged, in widget coordinates.
  void sigDrawRect(QRect rect);
  // The end of the stroke being drawn, in picture coordinates.
  void sigDrawPoint(QPoint point);
  // A confirmed set of corners: top-left, top-right, bottom-right, bottom-left.
  void sigRectify(QPoint top_left, QPoint top_right, QPoint bottom_right, QPoint bottom_left);

 public slots:
  void setZoomFactor(float zoom);
  // Loads and shows a file. A file that cannot be decoded leaves the current picture, boxes and
  // zoom untouched and returns false.
  bool setImage(const QString& path);
  // Shows a copy of the picture and forgets the boxes; a new zoom fits it into the parent.
  void setImage(const QPixmap& picture);
  // The stroke colour, and the box colour with it.
  void setColor(QColor color);
  void setBoxColor(QColor color);
  void setEdit(bool editable);
  void setErasing(bool erasing);
  void setOpacity(double opacity);
  // The selected box goes (undoably); false when none is selected.
  bool deleteSelectedBox();
  // The strokes of a picture of the same size (every pixel not black is a stroke in its colour)
  // painted over the picture, and the boxes added, as one undoable edit; false for another size.
  bool addAnnotations(const QImage& strokes, const std::vector<std::pair<Color, QRect>>& boxes);
  // 1 to kMaxStrokeSize screen pixels; the brush cursor follows.
  void changeStrokeSize(int size);
  // Fits the picture into the parent again (and follows its size) / shows it pixel for pixel.
  void fitToParent();
  void showActualSize();
  // The last stroke or box taken back / put again; false when there is none. Emits sigPainted.
  bool undo();
  bool redo();

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  // A picture fitted to its parent stays fitted when the parent grows or shrinks.
  bool eventFilter(QObject* watched, QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

 private:
  // The picture and its boxes, as one step of the edit history holds them.
  struct Edit {
    QPixmap picture;
    std::vector<QRect> boxes;
    std::vector<Color> boxColors;
  };
  Edit current() const;
  void restore(Edit edit);
  // Restores the last edit of `from`, the current state going onto `to`.
  bool step(std::vector<Edit>& from, std::vector<Edit>& to);
  // Before a stroke or a box: the picture as it was goes on the undo history.
  void rememberForUndo();

  QPen pen() const;
  // The zoom at which the picture fills 95 % of the parent, keeping its aspect.
  float fittingZoom() const;
  // A circle of the brush's size while painting is possible, the arrow otherwise.
  void updateCursor();
  // The scroll area the widget sits in, if any (to zoom about the cursor and to pan).
  QScrollArea* scrollArea() const;
  void addBox(QPoint first, QPoint second);
  // The last drawn box holding the picture pixel, -1 when none does.
  int boxAt(QPoint pixel) const;
  // Outlines of a box in its colour over a dark edge, so that it shows on any picture.
  static void outlineBox(QPainter& painter, const QRect& box, const QColor& color, bool dashed);
  void confirmCorners();

  bool editable_ = false;
  std::unique_ptr<QPixmap> picture_;
  QColor color_ = Qt::black;
  QColor boxColor_ = Qt::black;
  bool erasing_ = false;
  QPixmap clean_;     // what the eraser puts back
  QPixmap underlay_;  // drawn under the picture when the opacity is below 1
  double opacity_ = 1.0;
  int selectedBox_ = -1;
  QPoint offset_{0, 0};
  QPoint lastPoint_{-1, -1};
  float zoom_ = 1.0f;
  bool fitted_ = false;     // the zoom follows the parent's size until the user zooms
  QPoint panFrom_{-1, -1};  // where a middle-button drag was last, in global coordinates
  std::vector<QRect> boxes_;
  std::vector<Color> boxColors_;
  std::vector<std::pair<Color, QRect>> shownBoxes_;
  std::vector<Edit> undo_;  // oldest first
  std::vector<Edit> redo_;  // the most recently undone last
  ColorRubberBand* band_;   // child widget, owned by Qt
  QPoint bandOrigin_{0, 0};
  bool bandActive_ = false;
  QPoint pointer_{0, 0};
  bool newCornerSet_ = true;
  std::vector<QPoint> corners_;
  int strokeSize_ = 4;
  int mode_ = kPaint;
  bool cornersComplete_ = false;
};

}  // namespace lintra
