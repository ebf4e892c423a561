/*
 * Places axis ticks at round values far enough apart for their labels. TRSpacedTicker measures the
 * axis and its labels at each request, and SpacedTicks turns the pixel gap they need into a value
 * step through NiceStepAtLeast. The step QCustomPlot proposes is ignored.
 */
#include "channels/axis_ticker.h"

#include <QFontMetrics>
#include <algorithm>
#include <cmath>

double NiceStepAtLeast(double step) {
  // The negated test also catches NaN.
  if (!(step > 0) || !std::isfinite(step)) return 1;
  const double magnitude = std::pow(10.0, std::floor(std::log10(step)));
  // For 30 the magnitude is 10; 10, 20 and 25 fall short, so 50 is returned. The tolerance keeps a
  // step a rounding error above 20 from jumping to 25.
  for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
    if (m * magnitude >= step * (1 - 1e-9)) return m * magnitude;
  return 10 * magnitude;
}

std::vector<double> SpacedTicks(double lower, double upper, int pixels, int labelExtent) {
  if (!(upper > lower) || !std::isfinite(lower) || !std::isfinite(upper)) return {};
  const double span = upper - lower;
  // Label centres at least a label and a quarter apart (three pixels at the least): a clear gap.
  const double gap = labelExtent + std::max(3.0, labelExtent / 4.0);
  // For 0 to 100 on 200 pixels with 20-pixel labels, the gap is 25 pixels or 12.5 units, so the
  // step is 20.
  const double step = NiceStepAtLeast(span * gap / std::max(pixels, 1));
  std::vector<double> ticks;
  // Multiplying a whole k avoids accumulated rounding, and the tolerances keep ticks lying on the
  // range ends.
  for (double k = std::ceil(lower / step - 1e-9); k * step <= upper + span * 1e-9; k += 1)
    ticks.push_back(std::abs(k) < 1e-12 ? 0.0 : k * step);
  return ticks;
}

QVector<double> TRSpacedTicker::createTickVector(double, const QCPRange& range) {
  if (axis_ == nullptr || axis_->axisRect() == nullptr) return {};
  const QFontMetrics fm(axis_->tickLabelFont());
  const bool vertical = axis_->orientation() == Qt::Vertical;
  int extent = fm.height();
  int pixels = axis_->axisRect()->height();
  if (!vertical) {
    // The widest label the range can give: its ends and a value between them.
    const int precision = std::min(axis_->numberPrecision(), 6);
    extent = 0;
    for (double v : {range.lower, range.upper, (range.lower + range.upper) / 2})
      extent = std::max(extent, fm.horizontalAdvance(QString::number(v, 'g', precision)));
    extent += fm.horizontalAdvance(QLatin1Char('0'));
    pixels = axis_->axisRect()->width();
  }
  const std::vector<double> t = SpacedTicks(range.lower, range.upper, pixels, extent);
  return QVector<double>(t.begin(), t.end());
}

void UseSpacedTicks(QCPAxis* axis) {
  if (axis != nullptr) axis->setTicker(QSharedPointer<QCPAxisTicker>(new TRSpacedTicker(axis)));
}
