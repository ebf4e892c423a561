// A chart widget that draws only while it can be seen, once per pass of the event loop.
//
// The live windows replot every chart and navigator on each refresh; a navigator switched off, a
// window whose chart part is hidden, or a window scrolled out of its MDI area or covered by another
// would be drawn into its buffer for nothing. A replot asked for while the widget cannot be seen is
// remembered and made when the widget is next painted (shown again or come into sight), before that paint.
//
// A replot asked for while the widget is visible is made after the events already posted: a
// refresh that changes the value axis' labels also posts the chart's new left margin, and the
// replot then draws the chart once, with that margin, instead of once before it and once after.
//
// A resize lays the plot out at once (its axis rect and ticks follow the new size) but draws it
// once, after the events already posted or at the next paint if that comes first: a layout pass
// that resizes a window's charts several times (a multi-component window's frames, the splitters,
// the MDI area) costs one drawing per chart instead of one per resize.
#pragma once

#include <qcustomplot.h>

#include <optional>

class QWidget;

// True while `widget` is shown but no part of it can be seen: clipped away by a parent (a window
// scrolled out of its MDI area) or covered by an opaque sibling above it or above a parent. The
// live windows leave such widgets alone until they are next painted. Qt's visible region also
// leaves out what the widget's own opaque children cover: ask it of a widget they leave some of
// uncovered (a chart has no children; the value panels keep gaps between their fields), or one
// covered whole by its fields reads as out of sight while they are seen.
bool ShownOutOfSight(const QWidget* widget);

class TRSeenPlot : public QCustomPlot {
 public:
  // A replot marks the plot for the window's next paint instead of painting it at once, so the
  // plots of all channels redrawn in one pass of the event loop reach the screen in one paint.
  // The bottom and left axes are TRSeenPlot axes (AddAxis). The top and right axes are hidden and
  // make no ticks (QCustomPlot makes the ticks and labels of every axis on every replot, shown or
  // not); one of them serves to place marks by a range of its own. Every layer is drawn into one
  // buffer that holds the plot's background, so a paint copies it; the axes' one-pixel dotted grids
  // are drawn as their dots.
  explicit TRSeenPlot(QWidget* parent = nullptr);

  // A new axis on a side of `rect`, outside those it has: as QCPAxisRect::addAxis, with tick labels
  // that are cheaper to draw from replot to replot (see TRAxis in seen_plot.cpp).
  static QCPAxis* AddAxis(QCPAxisRect* rect, QCPAxis::AxisType type);
  // Hides an axis that only places things by its range: it then makes no ticks on every replot.
  static void HideAxis(QCPAxis* axis);
  // A line graph on these axes (as QCustomPlot::addGraph) whose null points (NaN values) break
  // the line at every scale. QCustomPlot's adaptive sampling, which draws a pixel column of many
  // points as their minimum and maximum, would take a null point into its column's extremes and
  // join the line across the gap; this graph samples each stretch between null points alone.
  static QCPGraph* AddBrokenLineGraph(QCPAxis* keyAxis, QCPAxis* valueAxis);

  // A replot after the events posted so far while some of the widget can be seen; otherwise one
  // when it is next painted. Asking again before it is made asks for nothing more.
  void ReplotWhenSeen();

 protected:
  bool event(QEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  bool Seen() const;
  // The plot's background colour when it is plain and opaque (no picture): its buffer then holds it.
  std::optional<QColor> OpaqueBackground() const;

  class Buffer;

  bool waiting_ = false;  // hidden or out of sight: replot when next painted
  bool posted_ = false;   // visible: a replot event is on its way
  bool resized_ = false;  // resized since the last replot: the buffer has the old size
  bool owed_ = false;     // asked for and not made since: a replot made meanwhile serves
};
