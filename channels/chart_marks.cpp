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

void TRMarkSeries::Delete(int index) {
  if (index >= 0 && index < Count()) points_.erase(points_.begin() + index);
}

int TRMarkSeries::IndexOfTime(double time) const {
  for (int i = 0; i < Count(); ++i)
    if (points_[size_t(i)].time == time) return i;
  return -1;
}

QPointF TRMarkSeries::PixelOf(const Point& p) const {
  return QPointF(keyAxis_->coordToPixel(p.time), valueAxis_->coordToPixel(p.value));
}

QRectF TRMarkSeries::MarkRect(const Point& p, const QPointF& at) const {
  const QFontMetrics fm(markFont_);
  const QRect text = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, p.text);
  const double w = text.width() + 6;
  const double h = text.height() + 4;
  if (rotated_) {
    // Read from bottom to top along a vertical line that starts arrowLength above the point.
    return QRectF(at.x() - h / 2, at.y() - arrowLength_ - w, h, w);
  }
  return QRectF(at.x() - w / 2, at.y() - arrowLength_ - h, w, h);
}

int TRMarkSeries::HitTest(const QPointF& pixel) const {
  if (!visible() || !keyAxis_ || !valueAxis_) return -1;
  for (int i = Count() - 1; i >= 0; --i) {
    const Point& p = points_[size_t(i)];
    const QPointF at = PixelOf(p);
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

QRect TRMarkSeries::clipRect() const {
  if (keyAxis_ && keyAxis_->axisRect()) return keyAxis_->axisRect()->rect();
  return QCPLayerable::clipRect();
}

void TRMarkSeries::draw(QCPPainter* painter) {
  if (!keyAxis_ || !valueAxis_) return;
  for (const Point& p : points_) {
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
    painter->drawLine(at, QPointF(at.x(), box.bottom()));  // the callout
    painter->setFont(markFont_);
    if (rotated_) {
      // A transparent, rotated mark: the text alone, in the point's colour.
      painter->save();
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
