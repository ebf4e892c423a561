/*
 * Chooses axis ticks from the pixels the axis has, and reuses the last result while nothing it
 * depends on has changed. QCustomPlot calls generate, which measures the room first; if that, the
 * range or a label setting differs, the base class runs and calls back into createTickVector and
 * getTickLabel. The measured length is stored with the ticks, and the hook set by UseSpacedTicks
 * compares it with the length the finished layout really gave.
 */
#include "channels/charts/axis_ticker.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

// Scales step by its power of ten and tries the nice factors upwards: 0.3 has magnitude 0.1, so
// 0.1, 0.2 and 0.25 are too small and 0.5 is returned. Zero, negative and non-finite steps give 1,
// so a caller can divide by the result.
double NiceStepAtLeast(double step) {
  if (!(step > 0) || !std::isfinite(step)) return 1;
  const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
  // The small tolerance keeps a step that is already nice, but came out a hair too large in
  // floating point, from jumping to the next factor.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * magnitude >= step * (1 - 1e-9)) return m * magnitude;
  return 10 * magnitude;
}

std::vector<double> SpacedTicks(double lower, double upper, int pixels, int labelExtent) {
  if (!(upper > lower) || !std::isfinite(lower) || !std::isfinite(upper)) return {};
  const double span = upper - lower;
  // Label centres at least a label and a quarter apart (three pixels at the least): a clear gap.
  const double gap = labelExtent + std::max(3.0, labelExtent / 4.0);
  // For 0..100 on 200 pixels with labels 16 high, the gap is 16 + 4 = 20 pixels, the raw step 100
  // * 20 / 200 = 10, and the ticks are 0, 10 … 100.
  const double step = NiceStepAtLeast(span * gap / std::max(pixels, 1));
  std::vector<double> ticks;
  // Ticks are k * step, not a running sum, so rounding errors do not pile up. The tolerances keep
  // a tick lying on either end of the range, and k near zero is written as plain 0 because ceil
  // can give a negative zero.
  for (double k = std::ceil(lower / step - 1e-9); k * step <= upper + span * 1e-9; k += 1)
    ticks.push_back(std::abs(k) < 1e-12 ? 0.0 : k * step);
  return ticks;
}

int TextWidthCache::Width(const QFontMetrics& fm, const QFont& font, const QString& text) {
  if (font != font_ || widths_.size() > 1024) {
    widths_.clear();
    font_ = font;
  }
  auto it = widths_.constFind(text);
  if (it == widths_.constEnd()) it = widths_.insert(text, fm.horizontalAdvance(text));
  return *it;
}

TRSpacedTicker::Room TRSpacedTicker::RoomFor(const QCPRange& range) {
  if (axis_ == nullptr || axis_->axisRect() == nullptr) return {};
  const QFont font = axis_->tickLabelFont();
  if (!font_ || font != *font_) {
    const QFontMetrics fm(font);
    font_ = font;
    fontHeight_ = fm.height();
    digitWidth_ = fm.horizontalAdvance(QLatin1Char('0'));
    extentRange_.reset();  // measure the time labels again
  }
  const bool vertical = axis_->orientation() == Qt::Vertical;
  // The ticks are made before the plot lays its axis rect out again: after a resize the rect
  // still has its old size. The plot's viewport has the new one; the margins change little.
  const QCPAxisRect* rect = axis_->axisRect();
  const QCustomPlot* plot = axis_->parentPlot();
  const QMargins m = rect->margins();
  // Whether the rect is the plot's only one (counting the rects walks the plot's whole layout:
  // kept while the layout has as many elements).
  const int elements = plot != nullptr ? plot->plotLayout()->elementCount() : -1;
  if (elements != layoutElements_) {
    layoutElements_ = elements;
    alone_ = plot != nullptr && plot->axisRectCount() == 1;
  }
  const bool alone = alone_;
  Room room;
  room.extent = fontHeight_;
  room.pixels = alone ? plot->viewport().height() - m.top() - m.bottom() : rect->height();
  if (!vertical) {
    // The widest label the range can give: its ends and a value between them.
    const int precision = std::min(axis_->numberPrecision(), 6);
    // The widths depend on range, precision and scale, so a change in one of them measures again;
    // a font change gets here by having reset extentRange_. One digit's width is added as spare
    // room.
    if (range != extentRange_ || precision != extentPrecision_ || scale_ != extentScale_) {
      const QFontMetrics fm(font);
      int widest = 0;
      for (double v : {range.lower, range.upper, (range.lower + range.upper) / 2})
        widest = std::max(widest, labelWidths_.Width(fm, font, QString::number(v / scale_, 'g', precision)));
      extentRange_ = range;
      extentPrecision_ = precision;
      extentScale_ = scale_;
      extent_ = widest + digitWidth_;
    }
    room.extent = extent_;
    room.pixels = alone ? plot->viewport().width() - m.left() - m.right() : rect->width();
  }
  return room;
}

void TRSpacedTicker::generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                              QVector<double>& ticks, QVector<double>* subTicks,
                              QVector<QString>* tickLabels) {
  const Asked asked{range, RoomFor(range), locale, formatChar, precision, scale_};
  if (asked_ != asked) {
    QCPAxisTicker::generate(range, locale, formatChar, precision, madeTicks_, nullptr, &madeLabels_);
    asked_ = asked;
  }
  // Set on reuse too, so that the check after a replot compares with the room just measured.
  lastPixels_ = asked.room.pixels;
  ticks = madeTicks_;
  if (subTicks != nullptr) subTicks->clear();
  if (tickLabels != nullptr) *tickLabels = madeLabels_;
}

// The suggested step is ignored. Ticks are chosen in the label's unit and scaled back: with a
// scale of 60, a range of 0..600 is treated as 0..10, and a tick at 2 there is placed at 120.
QVector<double> TRSpacedTicker::createTickVector(double, const QCPRange& range) {
  if (axis_ == nullptr || axis_->axisRect() == nullptr) return {};
  const Room room = RoomFor(range);
  const int pixels = room.pixels;
  const int extent = room.extent;
  lastPixels_ = pixels;
  QVector<double> ticks;
  for (double t : SpacedTicks(range.lower / scale_, range.upper / scale_, pixels, extent))
    ticks.push_back(t * scale_);
  return ticks;
}

QString TRSpacedTicker::getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) {
  if (formatChar != labelFormat_ || precision != labelPrecision_ || scale_ != labelScale_ ||
      labels_.size() > 1024 || locale != labelLocale_) {
    labels_.clear();
    labelFormat_ = formatChar;
    labelPrecision_ = precision;
    labelScale_ = scale_;
    labelLocale_ = locale;
  }
  auto it = labels_.constFind(tick);
  if (it == labels_.constEnd())
    it = labels_.insert(tick, QCPAxisTicker::getTickLabel(tick / scale_, locale, formatChar, precision));
  return *it;
}

void UseSpacedTicks(QCPAxis* axis) {
  if (axis == nullptr) return;
  auto ticker = QSharedPointer<TRSpacedTicker>(new TRSpacedTicker(axis));
  axis->setTicker(ticker);
  QCustomPlot* plot = axis->parentPlot();
  QWeakPointer<TRSpacedTicker> weak = ticker;
  // The weak pointer keeps this hook from holding the ticker alive, and the check against
  // axis->ticker() silences it once the axis has been given another ticker. A difference of one
  // pixel is tolerated, so small layout shifts do not cause replot after replot.
  QObject::connect(plot, &QCustomPlot::afterReplot, axis, [axis, plot, weak] {
    const QSharedPointer<TRSpacedTicker> t = weak.toStrongRef();
    if (!t || axis->ticker() != t || axis->axisRect() == nullptr) return;
    const int length =
        axis->orientation() == Qt::Vertical ? axis->axisRect()->height() : axis->axisRect()->width();
    if (std::abs(length - t->LastPixels()) > 1) plot->replot(QCustomPlot::rpQueuedReplot);
  });
}
