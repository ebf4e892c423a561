#include "channels/charts/chart_marks.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPixmap>
#include <QStringList>
#include <algorithm>
#include <cmath>

namespace {

// The text of every mark: near black, readable on the white box.
constexpr QRgb kMarkTextColour = 0xFF202020;

}  // namespace

namespace {

// The layer name above `below`, made there (its layerables share the plot's buffer) when missing.
QString LayerAbove(QCustomPlot* plot, const QString& name, const QString& below) {
  if (plot->layer(name) == nullptr) {
    plot->addLayer(name, plot->layer(below), QCustomPlot::limAbove);
    plot->layer(name)->setMode(QCPLayer::lmLogical);
  }
  return name;
}

}  // namespace

QString MarkLineLayer(QCustomPlot* plot) {
  return LayerAbove(plot, QStringLiteral("markLines"), QStringLiteral("main"));
}

QString MarkLayer(QCustomPlot* plot) {
  MarkLineLayer(plot);
  return LayerAbove(plot, QStringLiteral("marks"), QStringLiteral("axes"));
}

TRMarkSeries::TRMarkSeries(QCustomPlot* plot, QCPAxis* keyAxis, QCPAxis* valueAxis)
    : QCPLayerable(plot, MarkLayer(plot)), keyAxis_(keyAxis), valueAxis_(valueAxis) {}

void TRMarkSeries::SetAxes(QCPAxis* keyAxis, QCPAxis* valueAxis) {
  keyAxis_ = keyAxis;
  valueAxis_ = valueAxis;
}

void TRMarkSeries::SetShape(Shape s, int width, int height) {
  shape_ = s;
  symbolWidth_ = width;
  symbolHeight_ = height;
}

int TRMarkSeries::Add(double time, double value, const QString& text, const QColor& colour, bool readout) {
  points_.push_back(Point{time, value, text, colour, false, readout});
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

namespace {

// The text without the blanks that pad it at its end (an event's text is kept padded to a
// fixed length): they are not drawn and take no room.
QString WithoutTrailingBlanks(const QString& text) {
  qsizetype end = text.size();
  while (end > 0 && text[end - 1].isSpace()) --end;
  return text.left(end);
}

// The text broken between words into lines no longer than room pixels; only a word longer than
// the room is elided.
QString WrappedText(const QString& text, const QFontMetrics& fm, int room) {
  QStringList lines;
  for (const QString& paragraph : text.split(QLatin1Char('\n'))) {
    QString line;
    for (const QString& word : paragraph.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
      const QString fitted =
          fm.horizontalAdvance(word) > room ? fm.elidedText(word, Qt::ElideRight, room) : word;
      const QString longer = line.isEmpty() ? fitted : line + QLatin1Char(' ') + fitted;
      if (!line.isEmpty() && fm.horizontalAdvance(longer) > room) {
        lines << line;
        line = fitted;
      } else {
        line = longer;
      }
    }
    lines << line;
  }
  while (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
  return lines.join(QLatin1Char('\n'));
}

}  // namespace

const TRMarkSeries::FittedMark& TRMarkSeries::Fit(const QString& text, const QFontMetrics& fm, int room,
                                                  bool wrap) const {
  if (markFont_ != fittedFont_ || fitted_.size() > 1024) {
    fitted_.clear();
    fittedFont_ = markFont_;
  }
  const QString key = QString::number(room) + (wrap ? QLatin1Char('w') : QLatin1Char('|')) + text;
  auto it = fitted_.constFind(key);
  if (it == fitted_.constEnd()) {
    FittedMark m;
    const QString shown = WithoutTrailingBlanks(text);
    if (!wrap)
      m.text = fm.elidedText(shown, Qt::ElideRight, room);
    else if (!shown.contains(QLatin1Char('\n')) && fm.horizontalAdvance(shown) <= room)
      m.text = shown;
    else
      m.text = WrappedText(shown, fm, room);
    m.extent = fm.boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignLeft | Qt::AlignTop, m.text).size();
    if (!m.text.contains(QLatin1Char('\n'))) {
      m.drawn.setText(m.text);
      m.drawn.setTextFormat(Qt::PlainText);
      m.drawn.setPerformanceHint(QStaticText::AggressiveCaching);
      m.drawn.prepare(QTransform(), markFont_);
    }
    it = fitted_.insert(key, m);
  }
  return *it;
}

TRMarkSeries::FittedMark TRMarkSeries::WholeFit(const QString& text, const QFontMetrics& fm, int room) const {
  FittedMark fit = Fit(text, fm, room, true);
  // Lines that would reach past the plot across the text (a low strip): one shortened line.
  const QRectF plot = QRectF(keyAxis_->axisRect()->rect());
  if (fit.extent.height() + 4 > (rotated_ ? plot.width() : plot.height())) fit = Fit(text, fm, room, false);
  return fit;
}

QRectF TRMarkSeries::MarkRect(QSize extent, const QPointF& at) const {
  const double w = extent.width() + 6;
  const double h = extent.height() + 4;
  // The box's width and height on the screen (a rotated mark stands on its end).
  const double bw = rotated_ ? h : w;
  const double bh = rotated_ ? w : h;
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

std::vector<TRMarkSeries::Placed> TRMarkSeries::LayOut() const {
  std::vector<Placed> out(points_.size());
  if (!marksVisible_ || !keyAxis_ || !valueAxis_ || !keyAxis_->axisRect()) return out;
  const QRectF plot = QRectF(keyAxis_->axisRect()->rect());
  const QCPRange keys = keyAxis_->range();
  const QFontMetrics fm(markFont_);
  // The room along the text: the plot's width, or its height for a mark on its end.
  const int room = int(rotated_ ? plot.height() : plot.width()) - 8;
  if (room < fm.averageCharWidth() * 3) return out;
  std::vector<QRectF> taken;
  bool dropped = false;
  for (size_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    if (!Drawn(p) || p.text.isEmpty() || !std::isfinite(p.time) || !std::isfinite(p.value)) continue;
    if (!keys.contains(p.time)) continue;  // outside the view: nothing to point at
    const FittedMark fit = WholeFit(p.text, fm, room);
    const QString text = fit.text;
    const QPointF at = PixelOf(p);
    const QRectF first = MarkRect(fit.extent, at);
    auto free = [&taken](const QRectF& b) {
      return std::none_of(taken.begin(), taken.end(), [&b](const QRectF& t) { return t.intersects(b); });
    };
    QRectF box;
    if (free(first)) {
      box = first;
    } else if (!rotated_) {
      // Stacked: the nearest free row above, else below, inside the plot.
      const double step = first.height() + 2;
      for (int k = 1; box.isNull() && k < 64; ++k) {
        for (double dy : {-k * step, k * step}) {
          const QRectF moved = first.translated(0, dy);
          if (moved.top() >= plot.top() && moved.bottom() <= plot.bottom() && free(moved)) {
            box = moved;
            break;
          }
        }
        if (first.top() - k * step < plot.top() && first.bottom() + k * step > plot.bottom()) break;
      }
    }
    if (box.isNull()) {
      dropped = true;  // no room for the whole text anywhere
      continue;
    }
    taken.push_back(box);
    out[i] = Placed{box, text, fit.drawn};
  }
  if (dropped) ShareRows(out, fm, room);
  return out;
}

void TRMarkSeries::ShareRows(std::vector<Placed>& out, const QFontMetrics& fm, int room) const {
  // Every mark keeps a label: the marks are dealt to the rows the plot has room for in the order
  // of their times, and the marks of one row share its width. A mark takes its whole text when
  // the row has room for it, else an equal share of what is left, its text shortened to it; boxes
  // stand as near their points as their neighbours let them, in time order.
  const QRectF plot = QRectF(keyAxis_->axisRect()->rect());
  const QCPRange keys = keyAxis_->range();
  struct Candidate {
    size_t index;
    QPointF at;
    QRectF first;  // where the whole label would stand alone
  };
  std::vector<Candidate> marks;
  for (size_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    if (!Drawn(p) || p.text.isEmpty() || !std::isfinite(p.time) || !std::isfinite(p.value)) continue;
    if (!keys.contains(p.time)) continue;
    const QPointF at = PixelOf(p);
    marks.push_back({i, at, MarkRect(WholeFit(p.text, fm, room).extent, at)});
  }
  std::stable_sort(marks.begin(), marks.end(),
                   [](const Candidate& a, const Candidate& b) { return a.at.x() < b.at.x(); });
  if (marks.empty()) return;
  constexpr double kGap = 2;
  const double padding = 6;  // the box's length beyond its text (MarkRect)
  const double least = padding + fm.horizontalAdvance(QStringLiteral("…")) + 2;
  // The lengths of n boxes that share `length` (kGap between them): the whole label where there is
  // room, else an equal share of the rest; 0 when not even a shortened label of each fits.
  const auto share = [&](const std::vector<double>& wanted, double length) {
    std::vector<double> sorted = wanted;
    std::sort(sorted.begin(), sorted.end());
    const double room = length - kGap * double(wanted.size() - 1);
    double cap = sorted.back();
    double used = 0;
    for (size_t j = 0; j < sorted.size(); ++j) {
      const double each = (room - used) / double(sorted.size() - j);
      if (sorted[j] > each) {
        cap = each;
        break;
      }
      used += sorted[j];
    }
    return cap < least ? 0.0 : cap;
  };
  if (rotated_) {
    // Marks on their end keep their whole texts side by side where the plot is wide enough for
    // them: in time order, each clear of the one before, as near its line as its neighbours let
    // it (a callout leads from the point to a box moved off its line).
    {
      std::vector<QRectF> boxes;
      for (const Candidate& c : marks) boxes.push_back(c.first);
      for (size_t j = 0; j < boxes.size(); ++j) {
        double left = std::max(boxes[j].left(), plot.left());
        if (j > 0) left = std::max(left, boxes[j - 1].right() + kGap);
        boxes[j].moveLeft(left);
      }
      for (size_t j = boxes.size(); j-- > 0;) {
        double right = std::min(boxes[j].right(), plot.right());
        if (j + 1 < boxes.size()) right = std::min(right, boxes[j + 1].left() - kGap);
        boxes[j].moveRight(right);
      }
      if (boxes.front().left() >= plot.left() - 0.5) {
        std::vector<Placed> placed(out.size());
        for (size_t j = 0; j < marks.size(); ++j) {
          const FittedMark fit = WholeFit(points_[marks[j].index].text, fm, room);
          placed[marks[j].index] = Placed{boxes[j], fit.text, fit.drawn};
        }
        out = std::move(placed);
        return;
      }
    }
    // Too many for the plot's width: those whose boxes would touch share the plot's height, one
    // above the other in time order, their texts shortened to their share.
    std::vector<Placed> placed(out.size());
    for (size_t g = 0; g < marks.size();) {
      size_t end = g + 1;
      while (end < marks.size() &&
             marks[end].first.left() < marks[end - 1].first.right() + kGap)  // touches the one before
        ++end;
      std::vector<double> wanted;
      for (size_t j = g; j < end; ++j) wanted.push_back(marks[j].first.height());
      const double cap = end - g == 1 ? wanted[0] : share(wanted, plot.height());
      if (cap <= 0) return;  // too many marks at one place: the greedy layout stands
      double top = plot.top();
      for (size_t j = g; j < end; ++j) {
        const Point& p = points_[marks[j].index];
        const FittedMark fit =
            Fit(p.text, fm, std::min(int(std::min(wanted[j - g], cap) - padding), room), false);
        QRectF box = MarkRect(fit.extent, marks[j].at);
        if (end - g > 1) {
          box.moveTop(top);
          top = box.bottom() + kGap;
        }
        placed[marks[j].index] = Placed{box, fit.text, fit.drawn};
      }
      g = end;
    }
    out = std::move(placed);
    return;
  }
  // Rows: the first marks' row, then the rows above and below it that lie inside the plot.
  const QRectF base = marks.front().first;
  const double step = base.height() + 2;
  std::vector<double> rows{0};
  for (int k = 1; k < 64; ++k) {
    bool any = false;
    for (double dy : {-k * step, k * step})
      if (base.top() + dy >= plot.top() && base.bottom() + dy <= plot.bottom()) {
        rows.push_back(dy);
        any = true;
      }
    if (!any) break;
  }
  const size_t rowCount = std::max<size_t>(1, std::min(rows.size(), marks.size()));
  std::vector<Placed> placed(out.size());
  for (size_t r = 0; r < rowCount; ++r) {
    std::vector<const Candidate*> row;
    for (size_t j = r; j < marks.size(); j += rowCount) row.push_back(&marks[j]);
    const size_t n = row.size();
    std::vector<double> wanted(n);
    for (size_t j = 0; j < n; ++j) wanted[j] = row[j]->first.width();
    const double cap = share(wanted, plot.width());
    if (cap <= 0) return;  // too many marks for the plot: the greedy layout stands
    // The boxes, each with its text fitted to its width.
    std::vector<QRectF> boxes(n);
    std::vector<FittedMark> fits(n);  // copies: a later Fit may move the cache's entries
    for (size_t j = 0; j < n; ++j) {
      const Point& p = points_[row[j]->index];
      const int textRoom = int(std::min(wanted[j], cap) - padding);
      fits[j] = Fit(p.text, fm, std::min(textRoom, room), false);
      const QRectF box = MarkRect(fits[j].extent, row[j]->at);
      boxes[j] = QRectF(row[j]->at.x() - box.width() / 2, row[j]->first.top() + rows[r], box.width(),
                        row[j]->first.height());
    }
    // Left to right, each clear of the one before; then back from the right edge.
    for (size_t j = 0; j < n; ++j) {
      double left = std::max(boxes[j].left(), plot.left());
      if (j > 0) left = std::max(left, boxes[j - 1].right() + kGap);
      boxes[j].moveLeft(left);
    }
    for (size_t j = n; j-- > 0;) {
      double right = std::min(boxes[j].right(), plot.right());
      if (j + 1 < n) right = std::min(right, boxes[j + 1].left() - kGap);
      boxes[j].moveRight(right);
    }
    for (size_t j = 0; j < n; ++j) {
      const QRectF& b = boxes[j];
      // No room after all (marks at many heights): the greedy layout stands.
      if (b.left() < plot.left() - 0.5 || b.top() < plot.top() - 0.5 || b.bottom() > plot.bottom() + 0.5)
        return;
      placed[row[j]->index] = Placed{b, fits[j].text, fits[j].drawn};
    }
  }
  for (size_t i = 0; i < placed.size(); ++i)
    for (size_t j = i + 1; j < placed.size(); ++j)
      if (!placed[i].box.isNull() && !placed[j].box.isNull() && placed[i].box.intersects(placed[j].box))
        return;
  out = std::move(placed);
}

QRectF TRMarkSeries::MarkBox(int index) const {
  if (index < 0 || index >= Count()) return QRectF();
  return LayOut()[size_t(index)].box;
}

QString TRMarkSeries::MarkText(int index) const {
  if (index < 0 || index >= Count()) return QString();
  return LayOut()[size_t(index)].text;
}

QVariantList TRMarkSeries::PlacedMarks() const {
  QVariantList list;
  const std::vector<Placed> marks = LayOut();
  for (size_t i = 0; i < marks.size(); ++i) {
    const Placed& m = marks[i];
    if (m.box.isNull()) continue;
    QVariantMap entry;
    entry.insert(QStringLiteral("box"), m.box);
    entry.insert(QStringLiteral("text"), m.text);
    entry.insert(QStringLiteral("whole"), WithoutTrailingBlanks(points_[i].text));
    entry.insert(QStringLiteral("font"), markFont_);
    entry.insert(QStringLiteral("rotated"), rotated_);
    entry.insert(QStringLiteral("textColour"), QColor(kMarkTextColour));
    entry.insert(QStringLiteral("back"), backColour_);
    list.push_back(entry);
  }
  return list;
}

int TRMarkSeries::HitTest(const QPointF& pixel) const {
  if (!visible() || !keyAxis_ || !valueAxis_) return -1;
  const std::vector<Placed> marks = LayOut();
  for (int i = Count() - 1; i >= 0; --i) {
    const Point& p = points_[size_t(i)];
    const QPointF at = PixelOf(p);
    const double rx = std::max(symbolWidth_ / 2.0, 3.0) + 1;
    const double ry = std::max(symbolHeight_ / 2.0, 3.0) + 1;
    if (std::fabs(pixel.x() - at.x()) <= rx && std::fabs(pixel.y() - at.y()) <= ry) return i;
    if (marks[size_t(i)].box.contains(pixel)) return i;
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

void TRMarkSeries::PaintMark(QPainter* painter, const QRectF& box, const QColor& colour,
                             const Placed& mark) const {
  // Dark text on the light box, framed in the point's colour: readable whatever the colour. The
  // frame is filled, not stroked: a wide pen around the box cost more than the rest of a replot.
  painter->fillRect(box, colour);
  painter->fillRect(box.adjusted(2, 2, -2, -2), backColour_);
  painter->setFont(markFont_);
  painter->setPen(QColor(kMarkTextColour));
  if (rotated_) {
    painter->save();
    painter->translate(box.left(), box.bottom());
    painter->rotate(-90);
    if (!mark.drawn.text().isEmpty())
      painter->drawStaticText(QPointF(3, 2), mark.drawn);
    else
      painter->drawText(QRectF(3, 2, box.height() - 6, box.width() - 4), Qt::AlignLeft | Qt::AlignTop,
                        mark.text);
    painter->restore();
  } else {
    if (!mark.drawn.text().isEmpty())
      painter->drawStaticText(box.topLeft() + QPointF(3, 2), mark.drawn);
    else
      painter->drawText(box.adjusted(3, 2, -3, -2), Qt::AlignLeft | Qt::AlignTop, mark.text);
  }
}

const QPixmap& TRMarkSeries::MarkPicture(QSize size, const QColor& colour, const Placed& mark,
                                         qreal pixelRatio) const {
  if (markFont_ != picturesFont_ || backColour_ != picturesBack_ || rotated_ != picturesRotated_ ||
      pixelRatio != picturesRatio_ || pictures_.size() > 256) {
    pictures_.clear();
    picturesFont_ = markFont_;
    picturesBack_ = backColour_;
    picturesRotated_ = rotated_;
    picturesRatio_ = pixelRatio;
  }
  const QString key =
      QStringLiteral("%1|%2|%3x%4").arg(mark.text).arg(colour.rgba()).arg(size.width()).arg(size.height());
  auto it = pictures_.constFind(key);
  if (it != pictures_.constEnd()) return *it;
  QPixmap picture(size * pixelRatio);
  picture.setDevicePixelRatio(pixelRatio);
  // Opaque colours give an opaque picture, copied rather than blended onto the chart.
  if (colour.alpha() != 255 || backColour_.alpha() != 255) picture.fill(Qt::transparent);
  {
    QPainter painter(&picture);
    PaintMark(&painter, QRectF(QPointF(0, 0), size), colour, mark);
  }
  return *pictures_.insert(key, picture);
}

void TRMarkSeries::draw(QCPPainter* painter) {
  if (!keyAxis_ || !valueAxis_ || points_.empty()) return;
  const std::vector<Placed> marks = LayOut();
  for (size_t i = 0; i < points_.size(); ++i) {
    const Point& p = points_[i];
    if (!Drawn(p) || !std::isfinite(p.time) || !std::isfinite(p.value)) continue;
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
    const QRectF box = marks[i].box;
    if (box.isNull()) continue;
    painter->setPen(QPen(Qt::black, 1));
    // The callout from the point to the nearer edge of the box (none when the box covers it), to
    // the edge's nearest point when the box stands beside the point.
    const double reach = std::clamp(at.x(), box.left(), box.right());
    if (box.bottom() <= at.y())
      painter->drawLine(at, QPointF(reach, box.bottom()));
    else if (box.top() >= at.y())
      painter->drawLine(at, QPointF(reach, box.top()));
    // On whole pixels (the box's size is whole already).
    const QRectF frame(std::round(box.left()), std::round(box.top()), box.width(), box.height());
    if (painter->modes().testFlag(QCPPainter::pmVectorized) ||
        painter->modes().testFlag(QCPPainter::pmNoCaching))
      PaintMark(painter, frame, p.colour, marks[i]);
    else
      painter->drawPixmap(frame.topLeft(), MarkPicture(frame.size().toSize(), p.colour, marks[i],
                                                       painter->device()->devicePixelRatioF()));
  }
}
