// Axis ticks spaced by the room the axis has: a chart row a few dozen pixels high gets two or
// three labelled ticks, a tall one ten; neighbouring labels never overlap, whatever the range
// or the size of the chart.
#pragma once

#include <qcustomplot.h>

#include <QFont>
#include <QFontMetrics>
#include <QHash>
#include <QString>
#include <optional>
#include <vector>

// Widths of tick-label texts in one font, each measured once (ticks and axis widths are made on
// every replot and their labels seldom change). A new font, or more than 1,024 texts, empties it.
class TextWidthCache {
 public:
  int Width(const QFontMetrics& fm, const QFont& font, const QString& text);

 private:
  QHash<QString, int> widths_;
  QFont font_;
};

// The smallest "nice" step (1, 2, 2.5 or 5 times a power of ten) not below step.
double NiceStepAtLeast(double step);

// The ticks of [lower, upper] on an axis `pixels` long whose labels need `labelExtent` pixels
// along it (their height on a value axis, their width on a time axis): multiples of the
// smallest nice step that keeps neighbouring labels a quarter of a label apart. Empty for an empty or
// non-finite range.
std::vector<double> SpacedTicks(double lower, double upper, int pixels, int labelExtent);

// A ticker that places the ticks of its axis with SpacedTicks from the axis' length and the size
// of its labels at the moment of drawing.
class TRSpacedTicker : public QCPAxisTicker {
 public:
  explicit TRSpacedTicker(QCPAxis* axis) : axis_(axis) {}
  // The axis length the last ticks were made for (ticks are made before the plot's layout, so a
  // resize is seen one replot late; UseSpacedTicks replots once more when it differs).
  int LastPixels() const { return lastPixels_; }
  // Labels in another unit: a tick at v is labelled v / scale, the ticks nice in that unit.
  void SetLabelScale(double scale) { scale_ = scale > 0 ? scale : 1; }
  double LabelScale() const { return scale_; }

  // The ticks and labels of the last call are given again while their range, the axis' length
  // and label size, and the label settings are the same: a live chart asks for them several
  // times a refresh (its margin, then the replot).
  void generate(const QCPRange& range, const QLocale& locale, QChar formatChar, int precision,
                QVector<double>& ticks, QVector<double>* subTicks, QVector<QString>* tickLabels) override;

 protected:
  QVector<double> createTickVector(double tickStep, const QCPRange& range) override;
  QVector<double> createSubTickVector(int, const QVector<double>&) override { return {}; }
  QString getTickLabel(double tick, const QLocale& locale, QChar formatChar, int precision) override;

 private:
  // The axis' length and the room a label needs along it, in pixels.
  struct Room {
    int pixels = 0;
    int extent = 0;
    bool operator==(const Room&) const = default;
  };
  Room RoomFor(const QCPRange& range);
  // What the ticks and labels depend on.
  struct Asked {
    QCPRange range;
    Room room;
    QLocale locale;
    QChar format;
    int precision = 0;
    double scale = 1;
    bool operator==(const Asked&) const = default;
  };

  QCPAxis* axis_;
  int lastPixels_ = 0;
  std::optional<Asked> asked_;  // what the kept ticks and labels were made for
  QVector<double> madeTicks_;
  QVector<QString> madeLabels_;
  // The label font's measures, and the time labels' widest extent for a range, kept.
  std::optional<QFont> font_;
  int fontHeight_ = 0;
  int digitWidth_ = 0;
  std::optional<QCPRange> extentRange_;
  int extentPrecision_ = -1;
  double extentScale_ = 0;
  int extent_ = 0;
  int layoutElements_ = -2;  // the plot layout's element count alone_ was found for
  bool alone_ = false;
  TextWidthCache labelWidths_;
  double scale_ = 1;
  // The labels made so far, by tick, for one locale, format, precision and scale: the same ticks
  // come back on every replot, and a number's text is dear to make.
  QHash<double, QString> labels_;
  QLocale labelLocale_;
  QChar labelFormat_;
  int labelPrecision_ = -1;
  double labelScale_ = 1;
};

// Gives the axis a TRSpacedTicker, and replots the axis' plot once more when a resize has left
// its ticks made for the old length.
void UseSpacedTicks(QCPAxis* axis);
