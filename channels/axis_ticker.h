// Axis ticks spaced by the room the axis has: a chart row a few dozen pixels high gets two or
// three labelled ticks, a tall one ten; neighbouring labels never overlap, whatever the range
// or the size of the chart.
#pragma once

#include <qcustomplot.h>

#include <vector>

// The smallest "nice" step (1, 2, 2.5 or 5 times a power of ten) not below step.
double NiceStepAtLeast(double step);

// The ticks of [lower, upper] on an axis `pixels` long whose labels need `labelExtent` pixels
// along it (their height on a value axis, their width on a time axis): multiples of the
// smallest nice step that keeps neighbouring labels a quarter of a label apart. Empty for an empty or non-finite range.
std::vector<double> SpacedTicks(double lower, double upper, int pixels, int labelExtent);

// A ticker that places the ticks of its axis with SpacedTicks from the axis' length and the size
// of its labels at the moment of drawing.
class TRSpacedTicker : public QCPAxisTicker {
 public:
  explicit TRSpacedTicker(QCPAxis* axis) : axis_(axis) {}

 protected:
  QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
  QVector<double> createSubTickVector(int, const QVector<double>&) override { return {}; }

 private:
  QCPAxis* axis_;
};

// Gives the axis a TRSpacedTicker.
void UseSpacedTicks(QCPAxis* axis);
