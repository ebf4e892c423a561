/*
 * Recomputes where QCustomPlot draws the tick labels of a chart and reports those that are cut,
 * crossed or overlapped. DrawnTickLabels turns an axis' current ticks, label texts and font into
 * boxes; CheckAxisLabels tests these against the chart's own rectangle, then against what SightOf
 * says is visible, then against the other axes of the same side. Base lines and boxes are all in
 * the chart widget's pixels, so they compare without any mapping. The plot is only read, so the
 * ticks must already be those of the last replot.
 */
#include "tools/walk/walk_axis_checks.h"

#include <qcustomplot.h>

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

namespace walk {

namespace {

// Pixels a label may pass a border by before it counts as cut (antialiased edges, rounding).
constexpr int kAxisSlack = 1;

// How far a label's near edge stands from the axis' base line (QCustomPlot: its out-ticks, then
// the padding).
int LabelDistance(const QCPAxis* axis) {
  // Only the longer of the two out-lengths counts, and ticks that point inwards add nothing:
  // out-lengths 5 and 2 with padding 5 give 10, out-lengths 0 and 0 give 5.
  return std::max(0, std::max(axis->tickLengthOut(), axis->subTickLengthOut())) + axis->tickLabelPadding();
}

// Where the axis' base line runs, across the axis (x for a vertical axis, y for a horizontal one).
int BaseLine(const QCPAxis* axis) {
  // An offset moves the line away from the plot area, so it is subtracted at the left and top and
  // added at the right and bottom. With the rect's left at 60 and an offset of 40, a left axis has
  // its line at x = 20.
  const QRect r = axis->axisRect()->rect();
  switch (axis->axisType()) {
    case QCPAxis::atLeft:
      return r.left() - axis->offset();
    case QCPAxis::atRight:
      return r.right() + axis->offset();
    case QCPAxis::atTop:
      return r.top() - axis->offset();
    case QCPAxis::atBottom:
      return r.bottom() + axis->offset();
  }
  return 0;
}

// Several axes can share a side, so the colour and the offset are added to tell them apart in a
// finding.
QString AxisName(const QCPAxis* axis) {
  const QString side = axis->axisType() == QCPAxis::atLeft    ? QStringLiteral("left")
                       : axis->axisType() == QCPAxis::atRight ? QStringLiteral("right")
                       : axis->axisType() == QCPAxis::atTop   ? QStringLiteral("top")
                                                              : QStringLiteral("bottom");
  return QStringLiteral("%1 axis (%2, offset %3)")
      .arg(side, axis->basePen().color().name())
      .arg(axis->offset());
}

// The box arithmetic in DrawnTickLabels holds only for unrotated labels outside the axis rect, so
// other axes yield no labels at all. The null test of the axis rect has to come before its layout
// is read.
bool Drawn(const QCPAxis* axis) {
  return axis->visible() && axis->tickLabels() && axis->axisRect() != nullptr &&
         axis->axisRect()->layout() != nullptr && axis->tickLabelSide() == QCPAxis::lsOutside &&
         qFuzzyIsNull(axis->tickLabelRotation());
}

}  // namespace

std::vector<DrawnTickLabel> DrawnTickLabels(const QCPAxis* axis) {
  std::vector<DrawnTickLabel> out;
  if (!Drawn(axis)) return out;
  const QVector<double> ticks = axis->tickVector();
  const QVector<QString> labels = axis->tickVectorLabels();
  // The plot measures its labels with the font a twentieth of a point larger (a rounding fix of
  // QCustomPlot's), with the text centred in a box of no size.
  QFont font = axis->tickLabelFont();
  // A font sized in pixels reports a point size of -1 and is left as it is.
  if (font.pointSizeF() > 0) font.setPointSizeF(font.pointSizeF() + 0.05);
  const QFontMetrics fm(font);
  const QRect viewport = axis->parentPlot()->viewport();
  const bool vertical = axis->orientation() == Qt::Vertical;
  const int base = BaseLine(axis);
  const int distance = LabelDistance(axis);
  // Ticks and labels are paired by index; the smaller size keeps the index valid in both.
  for (int i = 0; i < std::min(ticks.size(), labels.size()); ++i) {
    if (labels[i].isEmpty() || !axis->range().contains(ticks[i])) continue;
    // Centring in an empty box puts the left edge at a negative x. Moving the rectangle to the
    // origin leaves only its size to matter below.
    QRect bounds = fm.boundingRect(0, 0, 0, 0, Qt::TextDontClip | Qt::AlignHCenter, labels[i]);
    bounds.moveTopLeft(QPoint(0, 0));
    const double position = axis->coordToPixel(ticks[i]);
    QPointF topLeft;
    switch (axis->axisType()) {
      case QCPAxis::atLeft:
        // With the base line at 60, a distance of 10 and a label 30 wide and 15 high at position
        // 100, the corner is (20, 93): half the height is truncated from 7.5 to 7.
        topLeft = QPointF(base - distance - bounds.width(), position - int(bounds.height() / 2.0));
        break;
      case QCPAxis::atRight:
        topLeft = QPointF(base + distance, position - int(bounds.height() / 2.0));
        break;
      case QCPAxis::atTop:
        topLeft = QPointF(position - int(bounds.width() / 2.0), base - distance - bounds.height());
        break;
      case QCPAxis::atBottom:
        topLeft = QPointF(position - int(bounds.width() / 2.0), base + distance);
        break;
    }
    const QRect box(topLeft.toPoint(), bounds.size());
    // The plot leaves out a label that would reach past its viewport along the axis.
    if (vertical ? (box.top() < viewport.top() || box.top() + box.height() > viewport.bottom())
                 : (box.left() < viewport.left() || box.left() + box.width() > viewport.right()))
      continue;
    out.push_back({labels[i], box});
  }
  return out;
}

std::vector<Problem> CheckAxisLabels(QWidget* window) {
  std::vector<Problem> out;
  if (window == nullptr) return out;
  for (QCustomPlot* plot : window->findChildren<QCustomPlot*>()) {
    if (!plot->isVisible()) continue;
    // A chart with no part in sight is skipped, otherwise each of its labels would count as cut.
    if (SightOf(plot, plot->rect()).visible.isEmpty()) continue;
    // For a chart 400 px wide, x from -1 to 400 is accepted.
    const QRect inside = plot->rect().adjusted(-kAxisSlack, -kAxisSlack, kAxisSlack, kAxisSlack);
    auto report = [&](const QString& what) { out.push_back({WidgetPath(plot), what}); };
    for (QCPAxisRect* rect : plot->axisRects()) {
      if (rect->layout() == nullptr) continue;
      const QList<QCPAxis*> axes = rect->axes();
      for (QCPAxis* axis : axes) {
        const std::vector<DrawnTickLabel> labels = DrawnTickLabels(axis);
        bool reported = false;  // one finding per axis: the first label that is cut
        for (const DrawnTickLabel& l : labels) {
          if (reported) break;
          if (!inside.contains(l.box)) {
            report(QStringLiteral("%1: tick label \"%2\" cut by the chart's edge (drawn at %3..%4 x %5..%6, "
                                  "the chart is %7x%8)")
                       .arg(AxisName(axis), l.text)
                       .arg(l.box.left())
                       .arg(l.box.right())
                       .arg(l.box.top())
                       .arg(l.box.bottom())
                       .arg(plot->width())
                       .arg(plot->height()));
            reported = true;
            continue;
          }
          const Sight sight = SightOf(plot, l.box);
          // Being partly hidden is not enough: the label must also pass the visible area by more
          // than the slack.
          if (sight.hidden &&
              !sight.visible.adjusted(-kAxisSlack, -kAxisSlack, kAxisSlack, kAxisSlack).contains(l.box)) {
            const QRect visible = sight.visible;
            report(QStringLiteral("%1: tick label \"%2\" cut by %3 (drawn at %4..%5 x %6..%7, visible "
                                  "%8..%9 x %10..%11)")
                       .arg(AxisName(axis), l.text, sight.by)
                       .arg(l.box.left())
                       .arg(l.box.right())
                       .arg(l.box.top())
                       .arg(l.box.bottom())
                       .arg(visible.left())
                       .arg(visible.right())
                       .arg(visible.top())
                       .arg(visible.bottom()));
            reported = true;
            continue;
          }
          // The neighbours on the same side: their base line must not run through the label, nor
          // may their labels overlap it.
          for (QCPAxis* other : axes) {
            // The neighbour needs only to be visible. One without tick labels still has a base
            // line that can cross this label, while its label list below is empty.
            if (other == axis || !other->visible() || other->axisType() != axis->axisType()) continue;
            const int line = BaseLine(other);
            const bool vertical = axis->orientation() == Qt::Vertical;
            // Both ends are taken across the axis, the direction in which BaseLine gives its
            // coordinate.
            const int from = vertical ? l.box.left() : l.box.top();
            const int to = vertical ? l.box.right() : l.box.bottom();
            // A line that merely touches the label's edge passes: for a label at 20..50 only lines
            // from 21 to 49 count.
            if (from + kAxisSlack <= line && line <= to - kAxisSlack) {
              report(QStringLiteral("%1: tick label \"%2\" crossed by the %3 at %4 (drawn at %5..%6)")
                         .arg(AxisName(axis), l.text, AxisName(other))
                         .arg(line)
                         .arg(from)
                         .arg(to));
              reported = true;
              break;
            }
            // Both boxes shrink by the slack on every side, so a shared strip of up to 2 px is
            // tolerated: 20..50 against 49..80 passes, against 48..80 it is reported.
            for (const DrawnTickLabel& o : DrawnTickLabels(other)) {
              if (!l.box.adjusted(kAxisSlack, kAxisSlack, -kAxisSlack, -kAxisSlack)
                       .intersects(o.box.adjusted(kAxisSlack, kAxisSlack, -kAxisSlack, -kAxisSlack)))
                continue;
              report(QStringLiteral("%1: tick label \"%2\" overlaps \"%3\" of the %4")
                         .arg(AxisName(axis), l.text, o.text, AxisName(other)));
              reported = true;
              break;
            }
            // The break above leaves only the loop over the neighbour's labels; this one stops the
            // search through further axes.
            if (reported) break;
          }
        }
      }
    }
  }
  return out;
}

}  // namespace walk
