// The live charts' history over a long measurement: the older points kept as minimum/maximum
// pairs by levels (a spike in old history still drawn), null points kept as gaps with their edges,
// the newest points exact, the point count bounded over a working day, the picture at the whole
// history's scale the same as with every point, and the extra quantities' series bounded alike.
#include "channels/charts/chart_history.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QImage>
#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "channels/charts/base_chart.h"
#include "channels/charts/complex_chart.h"
#include "chart_test_support.h"

namespace {

[[maybe_unused]] auto* const kChartHistoryEnv =
    ::testing::AddGlobalTestEnvironment(new charttest::QtEnvironment);

struct HeldPoint {
  double t;
  double v;
};

std::vector<HeldPoint> HeldPoints(const QCPGraph* graph) {
  std::vector<HeldPoint> out;
  for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it)
    out.push_back({it->key, it->value});
  return out;
}

void SetLiveParams(GraphParametrs& params, bool autoScale) {
  params.StartTime = 0;
  params.TimeWindow = 60;
  params.MaxY = 150;
  params.MinY = -150;
  params.UpperLimit = 120;
  params.LowerLimit = -120;
  params.AutoScale = autoScale ? 1 : 0;
  params.MinAutoSpan = 2;
}

class HistoryChart : public ::testing::Test {
 protected:
  void Start(bool compaction, bool autoScale = false) {
    SetLiveParams(params, autoScale);
    chart.resize(800, 300);
    chart.show();
    chart.InitBaseChart(nullptr, false, &params, 0);
    chart.SetHistoryCompaction(compaction);
    QCoreApplication::processEvents();
    chart.Chart1()->replot();
  }
  // As the multi-component window feeds its charts: the points of a refresh (300 ms) without
  // scrolling, then the time axis moved to the newest.
  void FeedLive(int from, int to, const std::function<double(int)>& value) {
    for (int i = from; i < to; ++i) {
      chart.AddPointNoScroll(i * 0.02, value(i));
      if (i % 15 == 14) chart.SetTimeRange(std::max(0.0, i * 0.02 - 57), std::max(60.0, i * 0.02 + 3));
    }
  }
  GraphParametrs params;
  TRBaseChart chart;
};

// A small shape, so a few ten thousand points make three levels.
TRLiveHistory::Shape SmallShape() {
  TRLiveHistory::Shape s;
  s.recentPoints = 1000;
  s.chunkPoints = 256;
  s.levelPoints = 1024;
  s.groupPoints = 8;
  return s;
}

struct Feed {
  const char* name;
  int points;
  std::function<double(int)> value;  // NaN: a break
};

double Wave(int i) {
  return 100 * std::sin(i * 0.01) + 10 * std::sin(i * 0.37) + (i % 7);
}

class HistoryFeeds : public HistoryChart, public ::testing::WithParamInterface<Feed> {};

// Whatever the feed: every held point is one of the fed points; the newest points are all there;
// every break is kept with the point before and after it; and for every fed point a held point of
// the same stretch (no break between) within one coarsest bucket reaches at least as high and one
// at least as low, so the drawn envelope is the fed one.
TEST_P(HistoryFeeds, CoarseLevelsKeepEnvelopeGapsAndRecentPoints) {
  const Feed& feed = GetParam();
  Start(true, true);
  const TRLiveHistory::Shape shape = SmallShape();
  chart.SetHistoryShape(shape);
  const double step = 0.02;
  std::vector<HeldPoint> fed;
  for (int i = 0; i < feed.points; ++i) {
    const double v = feed.value(i);
    if (std::isnan(v)) {
      chart.AddBreak();
      fed.push_back({fed.back().t + 0.01, v});
    } else {
      chart.AddPoint(i * step, v);
      fed.push_back({i * step, v});
    }
  }
  const std::vector<HeldPoint> held = HeldPoints(chart.Graph());
  ASSERT_GE(chart.History().Levels(), 2) << "the feed is long enough for two levels";
  EXPECT_LT(held.size(), fed.size() / 2);

  // The newest points exact.
  const size_t recent = size_t(shape.recentPoints);
  ASSERT_GE(held.size(), recent);
  for (size_t k = 1; k <= recent; ++k) {
    const HeldPoint& h = held[held.size() - k];
    const HeldPoint& f = fed[fed.size() - k];
    ASSERT_EQ(h.t, f.t) << k;
    ASSERT_TRUE(h.v == f.v || (std::isnan(h.v) && std::isnan(f.v))) << k;
  }
  EXPECT_LE(chart.ExactHistoryStartTime(), fed[fed.size() - recent].t);

  // Every held point is a fed point (same time, same value), in order.
  size_t j = 0;
  for (const HeldPoint& h : held) {
    while (j < fed.size() &&
           !(fed[j].t == h.t && (fed[j].v == h.v || (std::isnan(fed[j].v) && std::isnan(h.v)))))
      ++j;
    ASSERT_LT(j, fed.size()) << "held point t=" << h.t << " v=" << h.v << " was never fed";
    ++j;
  }

  // Breaks and their edges.
  std::vector<double> fedBreaks, heldBreaks;
  for (size_t i = 0; i < fed.size(); ++i)
    if (std::isnan(fed[i].v)) fedBreaks.push_back(fed[i].t);
  for (const HeldPoint& h : held)
    if (std::isnan(h.v)) heldBreaks.push_back(h.t);
  EXPECT_EQ(heldBreaks, fedBreaks);
  const auto heldAt = [&](const HeldPoint& f) {
    return std::any_of(held.begin(), held.end(),
                       [&](const HeldPoint& h) { return h.t == f.t && h.v == f.v; });
  };
  for (size_t i = 0; i < fed.size(); ++i) {
    if (!std::isnan(fed[i].v)) continue;
    if (i > 0 && !std::isnan(fed[i - 1].v)) {
      EXPECT_TRUE(heldAt(fed[i - 1])) << "end of line before break " << i;
    }
    if (i + 1 < fed.size() && !std::isnan(fed[i + 1].v)) {
      EXPECT_TRUE(heldAt(fed[i + 1])) << "start after break " << i;
    }
  }

  // The envelope: the coarsest bucket spans about groupPoints x 4^(levels-1) fed points (twice
  // that is looked at on either side).
  const double bucket = 2 * step * shape.groupPoints * std::pow(4.0, chart.History().Levels() - 1);
  size_t lo = 0;
  for (size_t i = 0; i < fed.size(); ++i) {
    const HeldPoint& f = fed[i];
    if (std::isnan(f.v)) continue;
    while (lo < held.size() && held[lo].t < f.t - bucket) ++lo;
    bool above = false, below = false;
    // Look both ways from f's time, stopping at breaks.
    size_t c = size_t(std::lower_bound(held.begin(), held.end(), f.t,
                                       [](const HeldPoint& h, double t) { return h.t < t; }) -
                      held.begin());
    for (size_t k = c; k < held.size() && held[k].t <= f.t + bucket && !std::isnan(held[k].v); ++k) {
      above = above || held[k].v >= f.v;
      below = below || held[k].v <= f.v;
    }
    for (size_t k = c; k-- > lo && !std::isnan(held[k].v);) {
      above = above || held[k].v >= f.v;
      below = below || held[k].v <= f.v;
    }
    ASSERT_TRUE(above && below) << feed.name << ": fed point " << i << " t=" << f.t << " v=" << f.v
                                << " is outside the held envelope";
  }

  // The automatic value axis still matches a walk over the visible points.
  const double tmin = chart.TimeAxis()->range().lower;
  const auto r = TRBaseChart::MinMaxOfRange(chart.Graph(), tmin, chart.Graph()->dataCount() - 1);
  const double span = r.max - r.min;
  EXPECT_NEAR(chart.ValueAxis()->range().upper, r.max + 0.05 * span, 1e-9);
  EXPECT_NEAR(chart.ValueAxis()->range().lower, r.min - 0.05 * span, 1e-9);
}

INSTANTIATE_TEST_SUITE_P(
    Feeds, HistoryFeeds,
    ::testing::Values(Feed{"wave with an old spike up and down", 40000,
                           [](int i) {
                             return i == 777 ? 5000.0 : i == 1300 ? -5000.0 : i == 9001 ? 3000.0 : Wave(i);
                           }},
                      Feed{"steps with breaks", 40000,
                           [](int i) {
                             if (i % 2500 == 1234 || i == 1235 + 2500) return std::nan("");
                             return double((i / 300) % 5) * 20.0 - 40.0 + (i % 3);
                           }},
                      Feed{"noise with runs of breaks", 30000,
                           [](int i) {
                             if (i >= 5000 && i < 5004) return std::nan("");
                             return double((i * 7919) % 201) - 100.0;
                           }}),
    [](const ::testing::TestParamInfo<Feed>& info) { return "Feed" + std::to_string(info.index); });

// A working day at the live windows' display rate (one point per 20 ms, 1.44 million points):
// the graph holds a small part of them, from the first seconds on, nothing dropped.
TEST_F(HistoryChart, WorkingDayIsHeldInBoundedPoints) {
  Start(true);
  const int points = 8 * 3600 * 50;
  FeedLive(0, points, Wave);
  EXPECT_LE(chart.Graph()->dataCount(), 150'000);
  EXPECT_EQ(chart.HistoryStartTime(), 0.0);
  EXPECT_LT(chart.Graph()->data()->constBegin()->key, 1.0);
  EXPECT_EQ(chart.Graph()->data()->at(chart.Graph()->dataCount() - 1)->key, (points - 1) * 0.02);
  // The last five minutes and more are exact.
  EXPECT_LE(chart.ExactHistoryStartTime(), (points - 1) * 0.02 - 300);
}

// The container's storage follows the points held: the slots a compaction frees are taken by
// the points added after it, so over a working day the storage stays within twice the most points
// held (the list's growth step), not piling freed slots up in front of the points.
struct StorageOfHistory : QCPGraphDataContainer {
  using QCPGraphDataContainer::mData;
};

TEST(HistoryStorage, WorkingDayStorageFollowsThePointsHeld) {
  for (const int perSecond : {50, 10}) {  // the value graph, the extra quantities
    SCOPED_TRACE(perSecond);
    StorageOfHistory data;
    TRLiveHistory history(&data);
    history.SetEnabled(true);
    int most = 0;
    const int points = 8 * 3600 * perSecond;
    for (int i = 0; i < points; ++i) {
      data.add(QCPGraphData(double(i) / perSecond, Wave(i)));
      if (history.Due()) history.Compact(TRLiveHistory::View{});
      most = std::max(most, data.size());
      if ((i + 1) % (1800 * perSecond) == 0) {
        SCOPED_TRACE(i);
        EXPECT_LE(data.mData.capacity(), 2 * most + 1);  // the list grows to twice what it holds, and one
      }
    }
    EXPECT_GT(history.Levels(), 1);
  }
}

// Compaction stays off unless asked for: a review window or Quillon keeps every point.
TEST_F(HistoryChart, WithoutCompactionEveryPointIsKept) {
  Start(false);
  chart.SetHistoryShape(SmallShape());
  FeedLive(0, 20000, Wave);
  EXPECT_EQ(chart.Graph()->dataCount(), 20000);
  EXPECT_EQ(chart.History().Levels(), 0);
}

// A stretch the chart shows at full zoom is not compacted under the user's eyes; it is once the
// view moves on.
TEST_F(HistoryChart, ShownStretchWaitsUntilOutOfSight) {
  Start(true);
  chart.SetHistoryShape(SmallShape());
  chart.SetTimeRange(0, 20);  // points 0..1000 at 0.02 s, 0.025 s per pixel: a bucket is wider
  for (int i = 0; i < 6000; ++i) chart.AddPointNoScroll(i * 0.02, Wave(i));
  for (int i = 0; i < 1000; ++i) {
    ASSERT_EQ(chart.Graph()->data()->at(i)->key, i * 0.02) << i;
  }
  chart.SetTimeRange(100, 120);
  for (int i = 6000; i < 6600; ++i) chart.AddPointNoScroll(i * 0.02, Wave(i));
  EXPECT_GE(chart.History().Levels(), 1);
  EXPECT_LT(chart.Graph()->dataCount(), 6600 - 1000);
}

// Drawn at a scale that reaches the newest point, the compacted chart is the chart of every
// point: the curve's envelope per pixel column is the same. A bucket is far narrower than a pixel
// there, so only a signal that swings across the plot within a bucket could move it; the fast wave
// (a period of 2.5 pixel columns at the whole history's scale) is held to the whole view.
struct LookCase {
  const char* name;
  std::function<double(int)> value;
  std::vector<std::pair<double, double>> views;  // fractions of the fed time span
};

class HistoryLooks : public HistoryChart, public ::testing::WithParamInterface<LookCase> {};

TEST_P(HistoryLooks, CompactedChartLooksTheSame) {
  const LookCase& look = GetParam();
  TRBaseChart full;
  GraphParametrs fullParams;
  SetLiveParams(fullParams, false);
  full.resize(800, 300);
  full.show();
  full.InitBaseChart(nullptr, false, &fullParams, 0);
  Start(true);
  const int points = 200'000;
  for (int i = 0; i < points; ++i) {
    chart.AddPoint(i * 0.02, look.value(i));
    full.AddPoint(i * 0.02, look.value(i));
  }
  ASSERT_GE(chart.History().Levels(), 2);
  ASSERT_EQ(full.Graph()->dataCount(), points);
  const auto picture = [](TRBaseChart& c, double t0, double t1) {
    c.SetTimeRange(t0, t1);
    c.ValueAxis()->setRange(-150, 150);
    return c.Chart1()->toPixmap(800, 300).toImage();
  };
  const double end = (points - 1) * 0.02;
  for (const auto& [f0, f1] : look.views) {
    const double t0 = f0 * end, t1 = f1 * end;
    const QImage a = picture(chart, t0, t1);
    const QImage b = picture(full, t0, t1);
    ASSERT_EQ(a.size(), b.size());
    // The curve's envelope per pixel column: its topmost and bottommost ink (the curve is blue;
    // grid, axes and labels are grey or black).
    const auto envelope = [](const QImage& im, int x) {
      int top = -1, bottom = -1;
      for (int y = 0; y < im.height(); ++y) {
        const QColor c = im.pixelColor(x, y);
        if (c.blue() > c.red() + 60 && c.blue() > c.green() + 60) {
          if (top < 0) top = y;
          bottom = y;
        }
      }
      return std::pair{top, bottom};
    };
    // Ink may move to the neighbouring column where a steep connecting line crosses the columns'
    // border at another height: the envelope is compared over a column and its two neighbours.
    const auto around = [&](const QImage& im, int x) {
      int top = im.height(), bottom = -1;
      for (int n = std::max(x - 1, 0); n <= std::min(x + 1, im.width() - 1); ++n) {
        const auto [t, b] = envelope(im, n);
        if (t >= 0) top = std::min(top, t);
        bottom = std::max(bottom, b);
      }
      return std::pair{top, bottom};
    };
    int moved = 0, worst = 0;
    for (int x = 0; x < a.width(); ++x) {
      const auto [ta, ba] = around(a, x);
      const auto [tb, bb] = around(b, x);
      const int d = std::max(std::abs(ta - tb), std::abs(ba - bb));
      worst = std::max(worst, d);
      moved += d > 1 ? 1 : 0;
    }
    EXPECT_LE(moved, a.width() / 100)
        << look.name << " " << t0 << ".." << t1 << ": columns whose envelope moved; worst " << worst;
    EXPECT_LE(worst, 3) << look.name << " " << t0 << ".." << t1;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, HistoryLooks,
    ::testing::Values(LookCase{"slow wave with ripple, noise and spikes",
                               [](int i) {
                                 if (i == 1234) return 140.0;
                                 if (i == 4321) return -140.0;
                                 return 90 * std::sin(i * 0.0002) + 8 * std::sin(i * 0.37) + (i % 7);
                               },
                               {{0.0, 1.0}, {0.5, 1.0}, {0.75, 1.0}, {1.0 - 60.0 / 4000, 1.0}}},
                      LookCase{"fast wave", [](int i) { return Wave(i); }, {{0.0, 1.0}}}),
    [](const ::testing::TestParamInfo<LookCase>& info) { return "Signal" + std::to_string(info.index); });

// The extra quantities of the single-component chart (speed and power) are held the same way.
TEST(ComplexHistory, ExtraSeriesAreBoundedToo) {
  ComplexGraphParametrs params;
  SetLiveParams(params, false);
  params.ExtraQuantity = 2;
  params.Extra1Max = 100;
  params.Extra2Max = 100;
  TRComplexChart chart;
  chart.resize(800, 300);
  chart.show();
  chart.InitComplexChart(nullptr, false, &params, 0);
  chart.SetHistoryCompaction(true);
  chart.SetHistoryShape(SmallShape());
  chart.Chart1()->replot();
  for (int i = 0; i < 40000; ++i) {
    chart.AddMainPoint(i * 0.02, float(Wave(i)));
    chart.AddExtraPoints(i * 0.02, float(i == 100 ? 999 : 10 + i % 3), float(i == 200 ? -999 : 20 + i % 5));
    if (i % 15 == 14) chart.FollowPoint(i * 0.02, false);
  }
  EXPECT_LT(chart.Graph()->dataCount(), 10000);
  for (QCPGraph* s : {chart.Extra1Series(), chart.Extra2Series()}) {
    ASSERT_NE(s, nullptr);
    EXPECT_LT(s->dataCount(), 10000);
    EXPECT_EQ(s->data()->at(s->dataCount() - 1)->key, 39999 * 0.02);
  }
  const auto has = [](const QCPGraph* s, double t, double v) {
    for (auto it = s->data()->constBegin(); it != s->data()->constEnd(); ++it)
      if (it->key == t && it->value == v) return true;
    return false;
  };
  EXPECT_TRUE(has(chart.Extra1Series(), 100 * 0.02, 999));
  EXPECT_TRUE(has(chart.Extra2Series(), 200 * 0.02, -999));
  chart.ClearGraph();
  EXPECT_EQ(chart.Extra1Series()->dataCount(), 0);
  EXPECT_EQ(chart.History().Levels(), 0);
}

}  // namespace
