/*
 * Draws marked points on a chart, each a triangle or ellipse with an optional text box joined to
 * it by a line. Points are kept in time and value coordinates and turned into pixels at each use,
 * so they follow zooming and resizing. Drawing, MarkBox and HitTest all take the box from
 * MarkRect, which keeps clicks in step with the picture. While either axis is missing nothing is
 * drawn or hit.
 */
#include "channels/chart_marks.h"

#include <QFontMetrics>
#include <cmath>

TRMarkSeries::TRMarkSeries(QCustomPlot* plot, QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPLayerable(plot, QStringLiteral("main")), keyAxis_(keyAxis), valueAxis_(valueAxis) {}

void TRMarkSeries::SetAxes(QCPAxis* keyAxis, QCPAxis* valueAxis) {
  keyAxis_ = keyAxis;
  valueAxis_ = valueAxis;
}

void TRMarkSeries::SetShape(Shape s, int width, int height) {
  shape_ = s;
  symbolWidth_ = width;
  symbolHeight_ = height;
}

int TRMarkSeries::Add(double time, double value, const QString& text, const QColor& colour) {
  points_.push_back(Point{time, value, text, colour, false});
  return Count() - 1;
}

// Later points move down by one, so indices kept from Add may no longer match. An index out of
// range is ignored.
void TRMarkSeries::Delete(int index) {
  if (index >= 0 && index < Count()) points_.erase(points_.begin() + index);
}

// The comparison is exact, so the time must be the very value given to Add. With duplicates the
// first added wins.
int TRMarkSeries::IndexOfTime(double time) const {
  for (int i = 0; i < Count(); ++i)
    if (points_[size_t(i)].time == time) return i;
  return -1;
}

// Both axes must be present; the callers check this first.
QPointF TRMarkSeries::PixelOf(const Point& p) const {
  return QPointF(keyAxis_->coordToPixel(p.time), valueAxis_->coordToPixel(p.value));
}

QRectF TRMarkSeries::MarkRect(const Point& p, const QPointF& at) const {
  const QFontMetrics fm(markFont_);
  // The large rectangle only gives the text room, so its line breaks are measured. The added 6 and
  // 4 are margins of 3 and 2 pixels on each side, the same ones draw uses.
  const QRect text = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, p.text);
  const double w = text.width() + 6;
  const double h = text.height() + 4;
  // The box's width and height on the screen (a rotated mark stands on its end).
  const double bw = rotated_ ? h : w;
  const double bh = rotated_ ? w : h;
  // For a point at (100, 50), a 60 by 20 box and an arrow of 10, the left is 70, the top 20 and
  // the bottom 40.
  QRectF box(at.x() - bw / 2, at.y() - arrowLength_ - bh, bw, bh);  // above the point
  if (!keyAxis_ || !keyAxis_->axisRect()) return box;
  const QRectF plot = QRectF(keyAxis_->axisRect()->rect());
  // Above when it fits, else below; when neither fits, the side with more room (pushed inside).
  if (box.top() < plot.top()) {
    const QRectF below(box.left(), at.y() + arrowLength_, bw, bh);
    if (below.bottom() <= plot.bottom() || plot.bottom() - at.y() > at.y() - plot.top()) box = below;
  }
  // Kept within the plot's sides and height where it is smaller than the plot.
  if (box.width() <= plot.width()) {
    if (box.left() < plot.left()) box.moveLeft(plot.left());
    if (box.right() > plot.right()) box.moveRight(plot.right());
  }
  if (box.height() <= plot.height()) {
    if (box.top() < plot.top()) box.moveTop(plot.top());
    if (box.bottom() > plot.bottom()) box.moveBottom(plot.bottom());
  }
  return box;
}

QRectF TRMarkSeries::MarkBox(int index) const {
  if (index < 0 || index >= Count() || !keyAxis_ || !valueAxis_) return QRectF();
  const Point& p = points_[size_t(index)];
  return MarkRect(p, PixelOf(p));
}

int TRMarkSeries::HitTest(const QPointF& pixel) const {
  if (!visible() || !keyAxis_ || !valueAxis_) return -1;
  // Later points are drawn over earlier ones, so the search runs backwards to find the one on top.
  for (int i = Count() - 1; i >= 0; --i) {
    const Point& p = points_[size_t(i)];
    const QPointF at = PixelOf(p);
    // Small symbols get a larger target: one 4 pixels wide is hit up to 4 pixels from its centre,
    // one 10 wide up to 6.
    const double rx = std::max(symbolWidth_ / 2.0, 3.0) + 1;
    const double ry = std::max(symbolHeight_ / 2.0, 3.0) + 1;
    if (std::fabs(pixel.x() - at.x()) <= rx && std::fabs(pixel.y() - at.y()) <= ry) return i;
    if (!p.hidden && marksVisible_ && !p.text.isEmpty() && MarkRect(p, at).contains(pixel)) return i;
  }
  return -1;
}

void TRMarkSeries::applyDefaultAntialiasingHint(QCPPainter* painter) const {
  applyAntialiasingHint(painter, mAntialiased, QCP::aeScatters);
}

// Limits painting to the axis rectangle, so symbols near its edge do not spill over the axis
// labels.
QRect TRMarkSeries::clipRect() const {
  if (keyAxis_ && keyAxis_->axisRect()) return keyAxis_->axisRect()->rect();
  return QCPLayerable::clipRect();
}

void TRMarkSeries::draw(QCPPainter* painter) {
  if (!keyAxis_ || !valueAxis_) return;
  for (const Point& p : points_) {
    // A NaN or infinite coordinate has no usable pixel position.
    if (p.hidden || !std::isfinite(p.time) || !std::isfinite(p.value)) continue;
    const QPointF at = PixelOf(p);
    painter->setPen(QPen(p.colour.darker(130), 1));
    painter->setBrush(p.colour);
    const double w = symbolWidth_ / 2.0;
    const double h = symbolHeight_ / 2.0;
    if (shape_ == Shape::Triangle) {
      const QPointF tri[3] = {QPointF(at.x() - w, at.y() + h), QPointF(at.x() + w, at.y() + h),
                              QPointF(at.x(), at.y() - h)};
      painter->drawPolygon(tri, 3);
    } else {
      painter->drawEllipse(at, w, h);
    }
    if (!marksVisible_ || p.text.isEmpty()) continue;
    const QRectF box = MarkRect(p, at);
    painter->setPen(QPen(Qt::black, 1));
    // The callout from the point to the nearer edge of the box (none when the box covers it).
    if (box.bottom() <= at.y())
      painter->drawLine(at, QPointF(at.x(), box.bottom()));
    else if (box.top() >= at.y())
      painter->drawLine(at, QPointF(at.x(), box.top()));
    painter->setFont(markFont_);
    if (rotated_) {
      // A transparent, rotated mark: the text alone, in the point's colour.
      painter->save();
      // With the origin at the lower left corner, the turn makes the text run upwards. The box
      // height then becomes the length available to the text, which is why height and width are
      // swapped in the rectangle below.
      painter->translate(box.left(), box.bottom());
      painter->rotate(-90);
      painter->setPen(p.colour);
      painter->drawText(QRectF(3, 2, box.height() - 6, box.width() - 4), Qt::AlignLeft | Qt::AlignTop,
                        p.text);
      painter->restore();
    } else {
      painter->setBrush(backColour_);
      painter->drawRect(box);
      painter->setPen(p.colour);
      painter->drawText(box.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop, p.text);
    }
  }
}
