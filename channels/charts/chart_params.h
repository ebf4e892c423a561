// Settings records of one chart, filled by the owner window and read (and partly written) by the
// chart for its whole life, and the colour helpers shared by the charts and the value frames.
#pragma once

#include <QColor>
#include <QString>
#include <array>
#include <cstdint>

#include "channels/recording/host.h"

// 0x00BBGGRR as the configuration stores it, to a Qt colour and back.
inline QColor ToQColor(TColor c) {
  return QColor(int(c & 0xFF), int((c >> 8) & 0xFF), int((c >> 16) & 0xFF));
}
inline QColor ToQColor(int32_t c) {
  return ToQColor(static_cast<TColor>(c));
}
inline TColor FromQColor(const QColor& c) {
  return RgbColor(uint8_t(c.red()), uint8_t(c.green()), uint8_t(c.blue()));
}

// Settings of one chart (one per component in the multi-component window).
struct GraphParametrs {
  double StartTime = 0;    // s; the time axis never starts before it
  double EndTime = 0;      // s; time of the latest data, kept current by the window
  double TimeWindow = 60;  // default length of the time axis, s
  int32_t GraphColor = int32_t(RgbColor(0, 0, 255));  // graph, its points and the zero line
  float UpperLimit = 0;                               // height of the maximum line
  float LowerLimit = 0;                               // height of the minimum line
  float MaxY = 100;                                   // value axis at start and after a reset
  float MinY = 0;
  uint8_t AutoScale = 0;          // the value axis follows the data (written by the chart)
  uint8_t LimitLinesVisible = 0;  // maximum, zero and minimum lines shown (written by the chart)
  QString ValueTitle;             // "<quantity> (<unit>)", also the graph's legend title
  QString TimeTitle;
  int32_t Decimals = 0;   // rounding power of the value texts of the tool windows
  float MinAutoSpan = 0;  // smallest span of the value axis when scaled automatically
};

// The single-component chart's record: the main quantity plus up to two extra quantities.
struct ComplexGraphParametrs : GraphParametrs {
  uint8_t ExtraQuantity = 0;  // 0 none; 1, 2 or 3 as the channel's ExtraQuantity
  float ExtraLimit = 0;       // upper limit of the first extra quantity
  float Extra1Min = 0;
  float Extra1Max = 0;
  float Extra2Min = 0;
  float Extra2Max = 0;
  std::array<uint8_t, 3> SeriesVisible{2, 2, 2};  // main, first, second group: 0 hidden, 2 shown
  QString Extra1Title;
  QString Extra2Title;
  float Extra1MinAutoSpan = 0;
  float Extra2MinAutoSpan = 0;
  uint8_t AngleAxis = 0;
};
