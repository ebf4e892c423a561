// A point series with a text mark at each point: the event marks and value marks of a chart and
// its temporary measuring series. Few points (tens), each with its own colour and text; a point can
// be hidden ("null") and shown again. Drawn by QCustomPlot as one layerable on the chart's main
// layer, clipped to the plot area.
//
// The marks stand on a layer of their own above the curves ("marks", made on the plot's first
// series, above "main", the event marks' lines and the axes, whose ticks would cross them, below
// the legend), so no curve crosses a label whenever the curve was added, on the screen and in
// print.
//
// Marks are laid out to stay readable: the text is dark on a light box framed in the point's
// colour; a point outside the time axis' range draws nothing; a mark that would cover an earlier
// one is stacked above or below it; a text longer than the plot goes on more lines, broken between
// words (the blanks that pad a text at its end take no room). No mark loses its label for want of
// room (ShareRows): marks standing on their end whose boxes would touch stand side by side, each
// whole, as near their lines as their neighbours let them, or where the plot is too narrow for
// that share its height, one above the other on their own lines; upright marks that find no free
// row for a whole label (a low strip of event marks close together) are dealt to the rows in time
// order and share each row's width. Shared, a text is shortened to its share.
#pragma once

#include <qcustomplot.h>

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QPixmap>
#include <QPointF>
#include <QSize>
#include <QString>
#include <vector>

// The layers of a plot's marks, made once: the event marks' lines ("markLines") right above "main"
// (the curves and the other items), the marks with their labels ("marks") above the axes. Their
// names, for setLayer; a layerable put on "markLines" is drawn above every curve and below every
// label.
QString MarkLineLayer(QCustomPlot* plot);
QString MarkLayer(QCustomPlot* plot);

class TRMarkSeries : public QCPLayerable {
  Q_OBJECT
  // The marks as drawn, for checks of what a chart shows: a list of maps with "box" (QRectF, in
  // the plot's pixels), "text" (the text drawn, its lines broken by "\n"), "whole" (the point's
  // whole text), "font" (QFont), "rotated" (bool: the text runs up along a vertical box),
  // "textColour" and "back" (QColor).
  Q_PROPERTY(QVariantList placedMarks READ PlacedMarks)
  // Whether a mark shortened for want of room opens its whole text on a click (SetWholeTextOnClick).
  Q_PROPERTY(bool wholeTextOnClick READ WholeTextOnClick)

 public:
  enum class Shape { Circle, Triangle };
  struct Point {
    double time = 0;
    double value = 0;
    QString text;
    QColor colour;
    bool hidden = false;
    // A reading of a point the user clicked ("X=…, Y=…"): shown on the screen, left out where
    // readouts are not shown (a printed chart), unlike a mark the user set.
    bool readout = false;
  };

  // The series lives on plot's marks layer (MarkLayer) and is freed with the plot.
  TRMarkSeries(QCustomPlot* plot, QCPAxis* keyAxis, QCPAxis* valueAxis);

  void SetAxes(QCPAxis* keyAxis, QCPAxis* valueAxis);
  QCPAxis* KeyAxis() const { return keyAxis_; }
  QCPAxis* ValueAxis() const { return valueAxis_; }

  void SetTitle(const QString& t) { title_ = t; }
  const QString& Title() const { return title_; }
  void SetShape(Shape s, int width, int height);
  void SetMarksVisible(bool on) { marksVisible_ = on; }
  bool MarksVisible() const { return marksVisible_; }
  void SetMarkFont(const QFont& f) { markFont_ = f; }
  void SetMarksRotated(bool on) { rotated_ = on; }  // text along a vertical line
  void SetArrowLength(int pixels) { arrowLength_ = pixels; }
  int ArrowLength() const { return arrowLength_; }
  void SetMarkBackColour(const QColor& c) { backColour_ = c; }  // keep it light: the text is dark
  // The owner opens a mark's whole text in its editor on a click: a mark shortened to share a low
  // strip's one row is read whole there (and in the event list a right click selects).
  void SetWholeTextOnClick(bool on) { wholeTextOnClick_ = on; }
  bool WholeTextOnClick() const { return wholeTextOnClick_; }
  void SetTag(int tag) { tag_ = tag; }
  int Tag() const { return tag_; }

  int Count() const { return int(points_.size()); }
  const Point& At(int index) const { return points_[size_t(index)]; }
  Point& At(int index) { return points_[size_t(index)]; }
  int Add(double time, double value, const QString& text, const QColor& colour, bool readout = false);
  // Whether readouts are drawn (on by default; a chart's printed picture leaves them out).
  void SetReadoutsShown(bool on) { readoutsShown_ = on; }
  void Delete(int index);
  void Clear() { points_.clear(); }
  // Index of the first point at exactly this time, -1 when none.
  int IndexOfTime(double time) const;

  // Where the mark of a point is drawn, in pixels: above the point when it fits in the plot, else
  // below it; moved sideways (and up or down) to stay inside the plot, and away from the marks of
  // the points before it. Empty for a bad index and for a point whose mark is not drawn.
  QRectF MarkBox(int index) const;
  // The text a point's mark shows (elided when the plot is too small for it); empty when none.
  QString MarkText(int index) const;
  QVariantList PlacedMarks() const;

  // Index of the point whose symbol or mark lies under the pixel (the last drawn wins), or -1.
  int HitTest(const QPointF& pixel) const;

 protected:
  void applyDefaultAntialiasingHint(QCPPainter* painter) const override;
  void draw(QCPPainter* painter) override;
  QRect clipRect() const override;

 private:
  struct Placed {
    QRectF box;  // empty: no mark
    QString text;
    QStaticText drawn;  // the text laid out once for drawing (empty for a text of several lines)
  };
  std::vector<Placed> LayOut() const;
  // The layout when some marks found no room for their whole text: every mark gets a box (upright:
  // the boxes of a row side by side in time order; on end: touching boxes one above the other),
  // texts shortened to their share. Leaves `out` as it is when not even a shortened label of
  // each fits.
  void ShareRows(std::vector<Placed>& out, const QFontMetrics& fm, int room) const;
  // The text of a mark as drawn in `room` pixels and the size of its box's text: broken between
  // words into lines no longer than the room (wrap), or shortened to one line of it.
  struct FittedMark {
    QString text;
    QSize extent;
    QStaticText drawn;
  };
  const FittedMark& Fit(const QString& text, const QFontMetrics& fm, int room, bool wrap) const;
  // The whole text on its lines where the plot has room across them, else one shortened line.
  FittedMark WholeFit(const QString& text, const QFontMetrics& fm, int room) const;
  QRectF MarkRect(QSize extent, const QPointF& at) const;
  // The box and text of a mark, the box on whole pixels.
  void PaintMark(QPainter* painter, const QRectF& box, const QColor& colour, const Placed& mark) const;
  // The same drawn once into a picture of the box's size, kept for the next replots: a mark stays
  // the same from replot to replot while the chart scrolls under it.
  const QPixmap& MarkPicture(QSize size, const QColor& colour, const Placed& mark, qreal pixelRatio) const;
  QPointF PixelOf(const Point& p) const;

  // Whether a point is drawn: not hidden, and not a readout while readouts are not shown.
  bool Drawn(const Point& p) const { return !p.hidden && (readoutsShown_ || !p.readout); }

  QPointer<QCPAxis> keyAxis_;
  QPointer<QCPAxis> valueAxis_;
  bool readoutsShown_ = true;
  QString title_;
  Shape shape_ = Shape::Circle;
  int symbolWidth_ = 7;
  int symbolHeight_ = 7;
  bool marksVisible_ = true;
  bool rotated_ = false;
  int arrowLength_ = 10;
  QFont markFont_;
  QColor backColour_ = QColor(255, 255, 225);
  int tag_ = 0;
  bool wholeTextOnClick_ = false;
  std::vector<Point> points_;
  // The marks' texts fitted so far for fittedFont_, by room and text (the marks are laid out on
  // every replot; eliding and measuring a text is the dear part).
  mutable QHash<QString, FittedMark> fitted_;
  mutable QFont fittedFont_;
  // The marks' pictures drawn so far, by text, colour and size, for
  // picturesFont_, picturesBack_, picturesRotated_ and picturesRatio_.
  mutable QHash<QString, QPixmap> pictures_;
  mutable QFont picturesFont_;
  mutable QColor picturesBack_;
  mutable bool picturesRotated_ = false;
  mutable qreal picturesRatio_ = 0;
};
