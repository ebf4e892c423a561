/*
 * Paints each tool button picture from lines and filled shapes on a transparent square pixmap and
 * packs two renderings into one icon, one in colour and one in greys. MakeToolIcon asks Render for
 * each of the two, and Render opens a painter on a fresh pixmap and passes it to Draw, where a
 * switch picks the shapes. Nothing is kept between calls, so each call draws its icon anew.
 */
#include "transducer/tool_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace transducer {

namespace {

// The coordinates in Draw are plain numbers for a 48 by 48 square and do not follow this constant:
// a smaller value would cut the pictures off, a larger one would leave them in the upper left
// corner.
constexpr int kSize = 48;  // drawn large, scaled down by the style

void Draw(ToolIcon kind, QPainter& p, bool enabled) {
  const QColor ink = enabled ? QColor(40, 40, 40) : QColor(160, 160, 160);
  auto tint = [enabled](QColor c) { return enabled ? c : QColor(190, 190, 190); };
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(ink, 3));
  // Runs from 8 to 40 on both axes, centred on 24. The pen of 3 adds 1.5 outside, so an outline
  // reaches from 6.5 to 41.5 and is not cut at the edge.
  const QRectF box(8, 8, 32, 32);
  switch (kind) {
    case ToolIcon::StartMeasuring: {
      QPainterPath tri;
      tri.moveTo(12, 8);
      tri.lineTo(40, 24);
      tri.lineTo(12, 40);
      tri.closeSubpath();
      p.setBrush(tint(QColor(0, 150, 0)));
      p.drawPath(tri);
      break;
    }
    case ToolIcon::StopMeasuring:
      p.setBrush(tint(QColor(70, 70, 70)));
      p.drawRect(box.adjusted(2, 2, -2, -2));
      break;
    case ToolIcon::StartRecording:
      p.setBrush(tint(QColor(220, 0, 0)));
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      break;
    case ToolIcon::PauseRecording:
      p.setBrush(tint(QColor(200, 120, 0)));
      p.drawRect(QRectF(12, 9, 9, 30));
      p.drawRect(QRectF(27, 9, 9, 30));
      break;
    case ToolIcon::StopRecording:
      p.setBrush(tint(QColor(220, 0, 0)));
      p.drawEllipse(box.adjusted(1, 1, -1, -1));
      p.setBrush(tint(Qt::white));
      // Without this the inner square would get the dark outline of the outer shape.
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(17, 17, 14, 14));
      break;
    case ToolIcon::UserEvent: {
      p.drawLine(QPointF(12, 42), QPointF(12, 6));
      QPainterPath flag;
      flag.moveTo(13, 7);
      flag.lineTo(40, 14);
      flag.lineTo(13, 22);
      flag.closeSubpath();
      p.setBrush(tint(QColor(230, 180, 0)));
      p.drawPath(flag);
      break;
    }
    case ToolIcon::ClearData:
      p.setBrush(Qt::NoBrush);
      p.drawPolyline(QPolygonF({QPointF(6, 34), QPointF(16, 20), QPointF(26, 28), QPointF(40, 10)}));
      p.setPen(QPen(tint(QColor(200, 0, 0)), 4));
      p.drawLine(QPointF(14, 14), QPointF(38, 38));
      p.drawLine(QPointF(38, 14), QPointF(14, 38));
      break;
    case ToolIcon::SaveMeasurements:
      p.setBrush(tint(QColor(40, 80, 170)));
      p.drawRoundedRect(box, 3, 3);
      p.setBrush(tint(Qt::white));
      p.setPen(Qt::NoPen);
      p.drawRect(QRectF(15, 10, 18, 11));
      p.drawRect(QRectF(14, 28, 20, 10));
      break;
    case ToolIcon::ViewFile:
      p.setBrush(tint(Qt::white));
      p.drawRect(QRectF(10, 6, 26, 34));
      p.setPen(QPen(tint(QColor(0, 0, 160)), 2.5));
      p.drawPolyline(QPolygonF({QPointF(14, 30), QPointF(20, 20), QPointF(26, 26), QPointF(32, 14)}));
      // Back from the thin curve pen to the outline pen; the empty brush keeps the page and its
      // curve visible through the lens.
      p.setPen(QPen(ink, 3));
      p.setBrush(Qt::NoBrush);
      p.drawEllipse(QRectF(24, 24, 14, 14));
      p.drawLine(QPointF(35, 35), QPointF(44, 44));
      break;
    case ToolIcon::AutoScale:
      p.drawLine(QPointF(24, 6), QPointF(24, 42));
      p.setBrush(ink);
      p.drawPolygon(QPolygonF({QPointF(24, 4), QPointF(16, 14), QPointF(32, 14)}));
      p.drawPolygon(QPolygonF({QPointF(24, 44), QPointF(16, 34), QPointF(32, 34)}));
      p.drawLine(QPointF(8, 24), QPointF(40, 24));
      break;
  }
}

QPixmap Render(ToolIcon kind, bool enabled) {
  QPixmap pixmap(kSize, kSize);
  // A new pixmap has undefined contents until it is filled.
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  Draw(kind, p, enabled);
  return pixmap;
}

}  // namespace

QIcon MakeToolIcon(ToolIcon kind) {
  QIcon icon;
  icon.addPixmap(Render(kind, true), QIcon::Normal);
  icon.addPixmap(Render(kind, false), QIcon::Disabled);
  return icon;
}

}  // namespace transducer
