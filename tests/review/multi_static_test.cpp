// The review program's multi-component window over a channel written with TDirectAccess into a
// temporary archive: two fragments split by a gap, factors 1 and 10. Offscreen; boxes answered.
#include "review/multi_static.h"

#include <gtest/gtest.h>
#include <qcustomplot.h>

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPrinter>
#include <QSplitter>
#include <QTableView>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <cmath>
#include <filesystem>
#include <memory>
#include <vector>

#include "archive/direct_access.h"
#include "archive/ui/archive_globals.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/chart_marks.h"
#include "channels/charts/navigator_panel.h"
#include "channels/panels/value_table.h"
#include "channels/printing/base_printing.h"
#include "channels/recording/channel_config.h"
#include "channels/window/one_sensor.h"
#include "channels/window/value_one_sensor.h"
#include "channels/window_messages.h"
#include "foundation/dbg_print.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/registry.h"
#include "review/main_form.h"
#include "review/review_settings.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/pdf_text.h"

namespace {

namespace fs = std::filesystem;
using review::TFMultiStatic;

::testing::Environment* const kMultiStaticQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_multi_static_test", true));

// Only these two event types are dispatched, for receivers of the calling thread. Paints, resizes
// and deferred deletes stay queued, so a test that depends on one of those must send it itself, as
// the printing test does for DeferredDelete.
void DeliverMultiPosted() {
  QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // typed calls of charts and panels
}

// The posted calls handled until a shown window's preparation has come back from its runner.
void Prepare(const TFMultiStatic& w) {
  // The posted messages are delivered inside the polled condition because the end of the
  // preparation arrives as such a message. A plain wait on Preparing() would block the very thread
  // that has to handle it.
  EXPECT_TRUE(testsupport::Eventually([&w] {
    DeliverMultiPosted();
    return !w.Preparing();
  }));
  // One more pass, since the message that ended the wait may itself have posted further calls.
  DeliverMultiPosted();
}

// The charts moved to a range and drawn: the range is read on the window's view runner and comes
// back posted.
void MoveTo(TFMultiStatic& w, double from, double to) {
  // The level changes inside this call, while the curve data follows later. A test that looks only
  // at CurrentLevel() can therefore call SetTimeRange directly, but one that looks at drawn points
  // needs the wait below.
  w.SetTimeRange(from, to);
  EXPECT_TRUE(testsupport::Eventually([&w] {
    DeliverMultiPosted();
    return !w.ReadingView();
  }));
  DeliverMultiPosted();
}

// 5 kHz. A fragment of 20000 samples has its last one at 19999 x 0.0002 = 3.9998 s, which is why
// the tests expect 3.9998 and not 4.
constexpr double kPeriod = 0.0002;
// Fragment 1 from 0 to 4 s, a gap of kind 1, fragment 2 from 6 to 10 s.
constexpr int kFragmentSamples = 20000;
// With the same sample count the second fragment ends at 6 + 3.9998 = 9.9998 s, the end of the
// recording.
constexpr double kSecondStart = 6.0;

// Components: 1-6 follow the time, 7 is constant 6, 8 rises slowly (as the time).
float ValueOf(int component, double t) {
  // The index is zero-based while the list above counts from 1: index 6 is the constant and index
  // 7 the rising one. Index 0 gives 10 + sin(t) and index 5 gives 60 + sin(6t), so each force
  // curve stays within 1 of its own multiple of ten and a mixed-up component shows at once.
  if (component == 6) return 6.0f;
  if (component == 7) return float(t);
  return float((component + 1) * 10 + std::sin(t * (component + 1)));
}

// The copy includes the NaN points that break the line. Callers that count or compare real values
// have to filter them out first.
std::vector<QCPGraphData> Points(const QCPGraph* graph) {
  std::vector<QCPGraphData> out;
  for (auto it = graph->data()->constBegin(); it != graph->data()->constEnd(); ++it) out.push_back(*it);
  return out;
}

std::vector<QCPGraphData> Points(const TRBaseChart* chart) {
  return Points(chart->Graph());
}

// The file is the serialised records back to back with nothing before or after them. An empty list
// still creates a file of zero bytes, which the window accepts silently, whereas a missing file
// brings up a message box.
void WriteEvents(const fs::path& file, const std::vector<SobitieRecord>& events) {
  std::string bytes;
  for (const SobitieRecord& r : events) {
    const SobitieRecordImage image = SerializeSobitieRecord(r);
    bytes.append(reinterpret_cast<const char*>(image.data()), image.size());
  }
  testsupport::WriteFile(file, bytes);
}

// The same text goes into the short and the full field, so a test can look for it in either.
SobitieRecord Event(int32_t type, int32_t number, double time, const char* text) {
  SobitieRecord r;
  r.TSobitia = type;
  r.NSobitia = number;
  r.TimeSob = time;
  r.SetShortText(text);
  r.SetText(text);
  return r;
}

// A test writes the channel and event files, adjusts config_, and then calls Open. The order
// matters because preparation runs inside Open and takes the files and the configuration as they
// are at that moment. The window holds a pointer to config_, so it has to be gone before the
// fixture's members are destroyed.
class MultiStaticTest : public ::testing::Test {
 protected:
  void SetUp() override {
    experiment_ = env_.root() / "Experiment.001";
    // A process-wide setting, so it is set again for each test. The opened time axis is expected
    // to run from 0 to 10.
    GlobalSettingsRecord().AxisMax = 10;
    config_.DecoderType = 13;
    // Six force components and two further quantities make up the eight values of a sample. The
    // two kinds are drawn by different rules, so tests pick indices 0 to 5 or 6 and 7 on purpose.
    config_.ExtraQuantity = 2;
    config_.ComponentCount = 8;
    config_.SetIdText("ab12");
    config_.SetTransducerName("MK-8");
    config_.SetTransducerType("T8");
    for (int i = 0; i < 8; ++i) {
      config_.Sensors[size_t(i)] = SensorConfig::Default(i);
      config_.Sensors[size_t(i)].Decimals = -3;
    }
    config_.LegendMS = {2, 2, 2, 2, 2, 2, 2, 2};
  }
  void TearDown() override {
    // Tests that open the window several times delete it themselves and reset the pointer;
    // deleting null here then does nothing.
    delete window_;
    window_ = nullptr;
  }

  fs::path Folder(int channel = 1) const { return experiment_ / ("Adapter" + std::to_string(channel)); }

  // The channel's files, written as the recorder writes them.
  void WriteChannel(int32_t factor, int fragmentSamples = kFragmentSamples, int fragments = 2) {
    fs::create_directories(Folder());
    TDirectAccess writer(1, 0.0);
    const std::vector<uint8_t> kinds(8, 1);
    // The factor given here has to match the one passed to Open, since the window is told the
    // factor through its source. Zero means success, and a failed open ends the function before a
    // record is added.
    ASSERT_EQ(writer.Open(false, factor, Folder().string(), 8, kinds.data()), 0);
    auto add = [&](double t) {
      SampleRecord s;
      s.Time = t;
      for (int j = 0; j < 8; ++j) s.SetValue(j, ValueOf(j, t));
      writer.AddRecord(s);
    };
    double last = 0;
    for (int f = 0; f < fragments; ++f) {
      if (f > 0) {
        // Break closes the running fragment with its kind, which the reader later returns as
        // BreakKind, and Recovery lets recording go on. Both come before the first sample of the
        // next fragment.
        writer.Break(1);
        writer.Recovery();
      }
      // The second fragment starts at kSecondStart, later ones 2 s after the one before.
      const double start = f == 0 ? 0.0 : last + (f == 1 ? kSecondStart - last : 2.0);
      // The time is computed from the index and not summed up, so rounding does not build up over
      // 20000 steps. The assignment inside the call leaves the last sample's time in last, which
      // the next fragment's start and Close both use.
      for (int i = 0; i < fragmentSamples; ++i) add(last = start + i * kPeriod);
    }
    // Closing with the last sample's time makes the final fragment, and so the recording, end at
    // 9.9998 s in the usual layout.
    ASSERT_EQ(writer.Close(last), 0);
  }

  // Creates, shows and fully prepares the window. The source is set before show(), so the
  // experiment folder and factor are known when preparation starts. The returned reference is
  // valid until the test or TearDown deletes window_.
  TFMultiStatic& Open(int32_t factor = 1, QObject* hostWindow = nullptr, IMainHost* host = nullptr) {
    window_ = new TFMultiStatic(hostWindow, host, &config_, 1);
    review::StaticSource source;
    source.experimentFolder = experiment_;
    source.kuz = factor;
    // The print test looks for this name in the finished PDF.
    archive::SetExperimentName(source.experiment, "Опыт 7");
    window_->SetSource(source);
    window_->resize(1100, 900);
    window_->show();
    Prepare(*window_);
    return *window_;
  }

  // Needs a window whose open succeeded, because Reader() is null after a failed one. Fragments
  // are counted from 0.
  double FragmentEnd(int f) const { return window_->Reader()->Table().Fragments[size_t(f)].FragmentEnd; }

  testsupport::TempEnvironment env_;
  fs::path experiment_;
  ChannelConfig config_;
  TFMultiStatic* window_ = nullptr;
};

// ---- Level choice and the other rules -------------------------------------------------------------

TEST(MultiStaticRules, LevelChoiceTakesTheCoarsestLevelWithAThousandRecordsAcrossTheWidth) {
  review::LevelSteps steps{};
  // Each level doubles the time between records, from 0.0002 s at level 0 to 0.0256 s at level 7.
  for (int k = 0; k < int(steps.size()); ++k) steps[size_t(k)] = std::ldexp(0.0002, k);
  EXPECT_DOUBLE_EQ(steps[5], 0.0064);
  EXPECT_DOUBLE_EQ(steps[6], 0.0128);
  // For 10 s, level 5 gives 10 / 0.0064 = 1562 records and level 6 only 781, so 5 is taken. Widths
  // 0.2, 0.4 and 12.8 hit exactly 1000 records, which is still enough. At 0.1 s even level 0 has
  // only 500, and it is used anyway; at 1000 s the choice stops at level 7, the last one.
  struct Case {
    double width;
    int level;
  } cases[] = {{10, 5}, {0.1, 0}, {0.2, 0}, {0.4, 1}, {12.8, 6}, {1000, 7}};
  for (const Case& c : cases) EXPECT_EQ(review::ChooseLevel(steps, c.width), c.level) << c.width;

  // The navigator chooses by record counts, not by width. Of 10000, 5000 and 2500 records it takes
  // the level with 5000. A short recording with 3000 records at level 0 uses level 0, and one with
  // 70312 records left at level 7 uses level 7.
  struct NavCase {
    std::array<int32_t, 8> counts;
    int level;
  } nav[] = {{{40000, 20000, 10000, 5000, 2500, 1250, 625, 312}, 3},
             {{3000, 1500, 750, 375, 187, 93, 46, 23}, 0},
             {{9000000, 4500000, 2250000, 1125000, 562500, 281250, 140625, 70312}, 7}};
  for (const NavCase& c : nav) EXPECT_EQ(review::ChooseNavigatorLevel(c.counts), c.level);

  // The stride is the record count divided by the limit, rounded up: 2001 records at a limit of
  // 2000 already need every second one, and 3.4 million give 1700.
  EXPECT_EQ(review::ThinningStride(1500, 2000), 1);
  EXPECT_EQ(review::ThinningStride(2001, 2000), 2);
  EXPECT_EQ(review::ThinningStride(3.4e6, 2000), 1700);
}

TEST(MultiStaticRules, AllowableLevelsComeFromTheRecordedExtremes) {
  // The band is centred between the extremes and reaches 0.55 of the span to each side. In the
  // first row the centre is 5 and the span 2 x 100, giving 5 + 110 and 5 - 110. In the third the
  // span is 100 x 1, giving 5 + 55 and 5 - 55. In the fourth 100 x 0.05 = 5 is less than the
  // recorded span of 20, so 20 counts and the band is +/-11.
  struct Case {
    float max, min, change, configured;
    bool present;
    float upper, lower;
  } cases[] = {
      {10, 0, 0, 100, true, 115, -105},  // no recorded change: twice the configured span
      {10, 0, 0, 0, false, 0, 0},        // nothing to go by
      {10, 0, 1, 100, true, 60, -50},    // the span is at least 100 x the largest change
      {10, -10, 0.05f, 100, true, 11, -11}, {-4, -6, 0, 8, true, -5 + 8.8f, -5 - 8.8f},
  };
  for (const Case& c : cases) {
    const auto band = review::AllowableBandFromExtremes(c.max, c.min, c.change, c.configured);
    ASSERT_EQ(band.has_value(), c.present) << c.max << " " << c.change << " " << c.configured;
    // A row without a band has no limits to compare.
    if (!band) continue;
    EXPECT_NEAR(band->upper, c.upper, 1e-4);
    EXPECT_NEAR(band->lower, c.lower, 1e-4);
  }
}

TEST(MultiStaticRules, NavigatorNullPointsBreakTheLineAndSurviveTheReduction) {
  TRNavigatorPanel panel;
  GraphParametrs params;
  params.TimeWindow = 10;
  panel.InitNavigator(nullptr, &params);
  // More points than the series may hold, so that it has to be reduced while points are still
  // being added.
  const int n = TRNavigatorPanel::kPointLimit + 7000;
  for (int i = 0; i < n; ++i) {
    panel.AddValue(0, i, i % 7);
    // One null lies far back and one close to the end. The offset of 0.0001 puts each between two
    // neighbouring samples, so the keys stay in ascending order.
    if (i == 9000 || i == n - 3) panel.AddNull(0, i + 0.0001, i % 7);
  }
  int nulls = 0;
  // Lower than the first key, which is 0.
  double previous = -1;
  for (const QCPGraphData& d : Points(panel.Series(0))) {
    if (std::isnan(d.value)) ++nulls;
    EXPECT_GE(d.key, previous);
    previous = d.key;
  }
  EXPECT_EQ(nulls, 2);
  // More than the limit was added, so a count below it shows that the reduction really took place.
  EXPECT_LT(panel.PointCount(0), TRNavigatorPanel::kPointLimit);
  panel.AddNull(8, 1, 1);  // no such series: nothing
}

// ---- The window over a recording
// ----------------------------------------------------------------------------

TEST_F(MultiStaticTest, PreparationOpensTheChannelAndChoosesTheLevelByFactor) {
  // At factor 10 the level-0 records are 0.002 s apart. Level 2 then gives 10 / 0.008 = 1250
  // records across 10 s and level 3 only 625, hence level 2; at factor 1 the same rule ends at
  // level 5.
  struct Case {
    int32_t factor;
    double base;
    int level;
  } cases[] = {{1, 0.0002, 5}, {10, 0.002, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    // Removes the files of the previous pass, which were written with the other factor.
    fs::remove_all(experiment_);
    WriteChannel(c.factor);
    // An empty events file keeps the read error box away, so the check for no boxes below covers
    // the channel alone.
    WriteEvents(Folder() / "AdapterEvents", {});
    testsupport::FakeMainHost host;
    testsupport::RecordedBoxes boxes;
    TFMultiStatic& w = Open(c.factor, nullptr, &host);
    ASSERT_EQ(w.State().Prepared(), 1);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_NEAR(w.LevelSteps()[0], c.base, c.base * 1e-3);
    EXPECT_NEAR(w.LevelSteps()[7], c.base * 128, c.base * 0.2);
    EXPECT_EQ(w.CurrentLevel(), c.level);
    EXPECT_EQ(w.PCurrentLevel->text(), QStringLiteral("Level ") + QString::number(c.level));
    EXPECT_EQ(w.DrawnComponents(), 8);
    EXPECT_DOUBLE_EQ(w.RecordingStart(), 0.0);
    // The end is the time of the last sample at both factors, although at factor 10 the records
    // lie ten samples apart.
    EXPECT_NEAR(w.RecordingEnd(), 9.9998, 1e-9);
    EXPECT_EQ(w.DataFolder(), Folder());
    // Between 1,000 and 2,000 records across the 10 s (the gap takes 2 s of it).
    const size_t points = Points(w.ComponentChart(0)).size();
    // The two fragments cover 8 s: 8 / 0.0064 = 1250 points at factor 1 and 8 / 0.008 = 1000 at
    // factor 10.
    EXPECT_GT(points, 700u);
    EXPECT_LT(points, 2000u);
    EXPECT_EQ(w.ChartForTime()->xAxis->range().lower, 0.0);
    EXPECT_EQ(w.ChartForTime()->xAxis->range().upper, 10.0);
    const auto calls = host.Calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "IndicatorClicked 1"), calls.end());
    // The window goes before the host it was given leaves scope and before the next pass removes
    // the folder it reads from.
    delete window_;
    window_ = nullptr;
  }
}

TEST_F(MultiStaticTest, AFragmentEndsAtItsEndTimeFollowedByAGapAndDrawingResumes) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  const double end1 = FragmentEnd(0);
  EXPECT_NEAR(end1, 3.9998, 1e-9);
  // Indices 0 and 5 are force components, 6 is the constant and 7 the rising quantity, so both
  // drawing rules are checked at the gap.
  for (int p : {0, 5, 6, 7}) {
    SCOPED_TRACE(p);
    const auto pts = Points(w.ComponentChart(p));
    size_t i = 0;
    while (i < pts.size() && pts[i].key < end1) ++i;
    // Index i is now the first point not before the fragment's end. The assertion protects the
    // accesses to i + 1 and i + 2 below.
    ASSERT_LT(i + 2, pts.size());
    EXPECT_DOUBLE_EQ(pts[i].key, end1);
    EXPECT_FALSE(std::isnan(pts[i].value));
    // The NaN point lies 0.01 s after the end. That breaks the line inside the gap without moving
    // the fragment's last real point.
    EXPECT_NEAR(pts[i + 1].key, end1 + 0.01, 1e-9);
    EXPECT_TRUE(std::isnan(pts[i + 1].value));
    EXPECT_GE(pts[i + 2].key, kSecondStart);
    EXPECT_LT(pts[i + 2].key, kSecondStart + 0.01);
    EXPECT_FALSE(std::isnan(pts[i + 2].value));
  }
}

TEST_F(MultiStaticTest, AConstantFurtherQuantityGetsPointsOnlyAtStartFragmentEndsAndRangeEnd) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  // The range ends in the middle of the second fragment, so the last point comes from the range's
  // end and not from a fragment's. 8 / 0.0064 = 1250 records keep level 5; level 6 would have 625.
  MoveTo(w, 0, 8);
  ASSERT_EQ(w.CurrentLevel(), 5);
  std::vector<double> keys;
  for (const QCPGraphData& d : Points(w.ComponentChart(6)))
    if (!std::isnan(d.value)) {
      keys.push_back(d.key);
      EXPECT_FLOAT_EQ(float(d.value), 6.0f);
    }
  // First record, the fragment's end, the second fragment's first record, the last record in
  // range (twice: drawn, then once more to close the step).
  ASSERT_GE(keys.size(), 4u);
  ASSERT_LE(keys.size(), 5u);
  EXPECT_LT(keys[0], 0.01);
  EXPECT_DOUBLE_EQ(keys[1], FragmentEnd(0));
  EXPECT_GE(keys[2], kSecondStart);
  EXPECT_LT(keys[2], kSecondStart + 0.01);
  EXPECT_GT(keys.back(), 7.99);
  EXPECT_LE(keys.back(), 8.0);
  // A slowly rising quantity still follows: a new point whenever it moved by more than 0.1 from
  // the last one drawn, although no two neighbouring records differ by that much.
  std::vector<QCPGraphData> rising;
  for (const QCPGraphData& d : Points(w.ComponentChart(7)))
    if (!std::isnan(d.value)) rising.push_back(d);
  // The range holds 6 s of data. At 0.0064 s per record the value has moved by more than 0.1 after
  // 16 records, or 0.1024, which gives about 6 / 0.1024 = 58 points.
  EXPECT_GT(rising.size(), 50u);
  EXPECT_LT(rising.size(), 80u);
  // The force components take every record.
  EXPECT_GT(Points(w.ComponentChart(0)).size(), 900u);
}

TEST_F(MultiStaticTest, ARangeWiderThanTheCoarsestLevelAllowsIsThinned) {
  // One minute at 5 kHz: level 7 would put 2,343 records into the range.
  WriteChannel(1, 300000, 1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  MoveTo(w, 0, 60);
  ASSERT_EQ(w.CurrentLevel(), 7);
  const auto pts = Points(w.ComponentChart(0));
  // 2343 records exceed 2000, so the stride is 2 and about 1170 points remain.
  EXPECT_GE(pts.size(), 1000u);
  EXPECT_LE(pts.size(), 2000u);
  EXPECT_LT(pts.front().key, 0.1);
  // The recording's end is still drawn, followed by the break.
  ASSERT_GE(pts.size(), 2u);
  // The last record is drawn even when the stride would pass over it; otherwise the curve would
  // stop short of the recording's end.
  EXPECT_DOUBLE_EQ(pts[pts.size() - 2].key, w.RecordingEnd());
  EXPECT_TRUE(std::isnan(pts.back().value));
  EXPECT_LE(Points(w.Navigator()->Series(0)).size(), 6100u);
}

TEST_F(MultiStaticTest, AutoScaleFitsEachValueAxisToTheNewRange) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  // Limits of +/-0.5: the least fitted span is 0.2. Component 1 is 10 + sin(t).
  config_.Sensors[0].UpperLimit = 0.5f;
  config_.Sensors[0].LowerLimit = -0.5f;
  TFMultiStatic& w = Open();
  // Review mode is what switches the auto-scale on here, and the last part of the test switches it
  // off the same way.
  w.SetReviewMode(true);
  struct Case {
    double from, to, lower, upper;
  } cases[] = {{6, 6.5, 9.6, 10.35}, {7.5, 8, 10.7, 11.2}};
  // From 6 to 6.5 s the curve runs from about 9.72 to 10.21. From 7.5 to 8 s it only covers about
  // 10.94 to 11.0, less than the least span of 0.2, so the bounds leave room for the widened axis.
  for (const Case& c : cases) {
    MoveTo(w, c.from, c.to);
    const QCPRange r = w.ComponentChart(0)->ValueAxis()->range();
    EXPECT_GE(r.lower, c.lower) << c.from;
    EXPECT_LE(r.upper, c.upper) << c.from;
    EXPECT_EQ(w.GraphParams(0).AutoScale, 1) << "kept through the fill";
  }
  // Off: the axis stays where it was.
  const QCPRange kept = w.ComponentChart(0)->ValueAxis()->range();
  w.SetReviewMode(false);
  // A fit to this range would move the axis from about 11 back to about 10, so an unchanged range
  // shows that no fit was made.
  MoveTo(w, 6, 6.5);
  EXPECT_EQ(w.ComponentChart(0)->ValueAxis()->range(), kept);
}

TEST_F(MultiStaticTest, DataGapTestIncludesTheFragmentBounds) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  const auto& t = w.Reader()->Table();
  ASSERT_EQ(t.Header.FragmentCount, 2u);
  const double s1 = t.Fragments[0].FragmentStart, e1 = t.Fragments[0].FragmentEnd;
  const double s2 = t.Fragments[1].FragmentStart, e2 = t.Fragments[1].FragmentEnd;
  // The kind passed to Break by the writer comes back from the table.
  EXPECT_EQ(t.Fragments[0].BreakKind, 1u);
  // The result is 1 for a time inside a fragment, with both ends included, and 0 in the gap,
  // before the start and after the end. Callers must read it in that sense, whatever the method's
  // name suggests.
  struct Case {
    double time;
    int32_t in;
  } cases[] = {{s1, 1},         {2.0, 1}, {e1, 1}, {e1 + 0.001, 0}, {5.0, 0},
               {s2 - 0.001, 0}, {s2, 1},  {e2, 1}, {e2 + 0.5, 0},   {-1, 0}};
  for (const Case& c : cases) EXPECT_EQ(w.IsInDataGap(c.time), c.in) << c.time;
}

TEST_F(MultiStaticTest, TheNavigatorIsDrawnFromOneLevelWithANullAfterEachFragment) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  // 40,000 samples: level 3 holds 5,000 records, level 4 2,500.
  EXPECT_EQ(w.NavigatorLevel(), 3);
  const auto pts = Points(w.Navigator()->Series(0));
  std::vector<double> nulls;
  for (const QCPGraphData& d : pts)
    if (std::isnan(d.value)) nulls.push_back(d.key);
  ASSERT_EQ(nulls.size(), 2u);
  // Level 3 records are 0.0016 s apart, so the null follows the fragment's last record closely and
  // still lies before 4.0.
  EXPECT_GT(nulls[0], 3.99);
  EXPECT_LT(nulls[0], 4.0);
  EXPECT_GT(nulls[1], 9.99);
  EXPECT_GE(w.Navigator()->AxisMax(), 9.99);
  // Nearly all of the 5000 level-3 records are in the series; a coarser level could not reach this
  // count.
  EXPECT_GT(pts.size(), 4000u);
}

TEST_F(MultiStaticTest, AllowableLevelsOfTheWindowComeFromTheRecordedExtremes) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  // The extremes are set before Open, because the allowable levels are worked out while the window
  // is prepared. Both components have the same extremes and differ only in the largest change,
  // which selects the rule.
  config_.Sensors[0].RecordedMaximum = 20;
  config_.Sensors[0].RecordedMinimum = 10;
  config_.Sensors[0].RecordedLargestChange = 0;
  config_.Sensors[1].RecordedMaximum = 20;
  config_.Sensors[1].RecordedMinimum = 10;
  config_.Sensors[1].RecordedLargestChange = 1;
  TFMultiStatic& w = Open();
  // Component 1: twice the configured axis span (the limits +/-4096 give +/-4300.8).
  const float configured = 2 * 1.05f * 4096;
  // The centre is 15 and the configured span 8601.6, so the half band is 0.55 x 2 x 8601.6 =
  // 9461.76.
  EXPECT_NEAR(w.GraphParams(0).MaxY, 15 + 0.55f * 2 * configured, 0.5);
  EXPECT_NEAR(w.GraphParams(0).MinY, 15 - 0.55f * 2 * configured, 0.5);
  // A largest change of 1 makes the span 100, more than the recorded 10, so the band runs from -40
  // to 70.
  EXPECT_NEAR(w.GraphParams(1).MaxY, 15 + 55, 1e-3);
  EXPECT_NEAR(w.GraphParams(1).MinY, 15 - 55, 1e-3);
}

// A six-component recording of a 150 kN / 50 kNm transducer shown with auto-scale off: every
// value axis spans the allowable band of its stored extremes, whatever the measuring program's
// own setting (on by default, and never read by the review program), also after a scroll.
TEST_F(MultiStaticTest, DefaultValueAxesSpanTheStoredExtremes) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  GlobalSettingsRecord().EstAutoScale = 1;
  config_.ExtraQuantity = 0;
  for (int i = 0; i < 6; ++i) {
    SensorConfig& s = config_.Sensors[size_t(i)];
    const float extreme = i < 3 ? 150.3f : 50.1f;
    s.UpperLimit = i < 3 ? 150 : 50;
    s.LowerLimit = -s.UpperLimit;
    s.RecordedMaximum = extreme;
    s.RecordedMinimum = -extreme;
    // The change must not be 0, or the band would come from the configured span. 100 x 150.3 / 200
    // = 75.15 stays below the recorded span of 300.6, so the extremes alone decide.
    s.RecordedLargestChange = extreme / 200;  // 100 x the change is less than the span
  }
  TFMultiStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  // First the whole recording, then a short part of it: the axes must not follow the data in view.
  for (const auto& [from, to] : {std::pair{0.0, 10.0}, std::pair{6.0, 7.0}}) {
    MoveTo(w, from, to);
    for (int i = 0; i < 6; ++i) {
      const double band = 0.55 * 2 * (i < 3 ? 150.3 : 50.1);  // about +/-165 kN and +/-55 kNm
      const QCPRange r = w.ComponentChart(i)->ValueAxis()->range();
      EXPECT_NEAR(r.upper, band, 0.01) << "component " << i + 1 << " from " << from;
      EXPECT_NEAR(r.lower, -band, 0.01) << "component " << i + 1 << " from " << from;
    }
  }
}

// The review program's caption stays when the current channel's window is resized or maximised.
TEST_F(MultiStaticTest, ResizingKeepsTheHostsCaption) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  QWidget host;
  host.setWindowTitle(QStringLiteral("Программа просмотра записей измерений"));
  TFMultiStatic& w = Open(1, &host);
  ASSERT_EQ(w.State().Prepared(), 1);
  // Makes this window the current channel's, the case in which a resize could touch the host's
  // caption.
  w.HostSession().CurrentChannel = 1;
  w.resize(900, 700);
  w.showMaximized();
  QApplication::processEvents();
  EXPECT_EQ(host.windowTitle(), QStringLiteral("Программа просмотра записей измерений"));
}

// Opened, every component panel shows its value at the recording's start before any click.
TEST_F(MultiStaticTest, OpensWithTheValuesAtTheStart) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  // At time 0 every sine is 0, so the panels start with 10, 20 and so on up to 60. Only the
  // beginning of the text is compared, which leaves the number of decimals open.
  for (int i = 0; i < 6; ++i) {
    ASSERT_NE(w.Frame(i), nullptr);
    const QString text = w.Frame(i)->ValuePanel()->STValue->text();
    EXPECT_TRUE(text.startsWith(QString::number((i + 1) * 10)))
        << "component " << i + 1 << ": " << text.toStdString();
  }
}

// Switching between big and small value panels keeps every component's value at the cursor, the
// one the opening placed and one placed later: the new panels came up empty until the cursor moved.
TEST_F(MultiStaticTest, NewValuePanelsShowTheValuesAtTheCursor) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  // The negative value is no cursor time; it stands for the pass that leaves the cursor where
  // opening put it.
  for (const double cursor : {-1.0, 0.5}) {  // as opened, then placed
    if (cursor >= 0) {
      w.SetKursor(cursor, false, true);
      // The values at the cursor are read on the window's view runner.
      ASSERT_TRUE(testsupport::Eventually([&w] {
        DeliverMultiPosted();
        return !w.ReadingCursor();
      }));
    }
    // The texts before the switch are the reference, so the test does not depend on how the values
    // are formatted.
    std::vector<QString> shown;
    for (int i = 0; i < 6; ++i) shown.push_back(w.Frame(i)->ValuePanel()->STValue->text());
    // No posted message is delivered between the switch and the comparison, so the new panels have
    // to be filled within the call itself.
    for (bool big : {true, false}) {
      w.SetBigValuePanels(false, big, false);
      for (int i = 0; i < 6; ++i)
        EXPECT_EQ(w.Frame(i)->ValuePanel()->STValue->text(), shown[size_t(i)])
            << (big ? "big" : "small") << ", component " << i + 1 << ", cursor " << cursor;
    }
  }
}

TEST_F(MultiStaticTest, EventsGiveRowsAndMarkersAndGoToEventMovesTheCursor) {
  WriteChannel(1);
  // The second event lies at 5.0 s, inside the gap between the fragments. It still gets its row
  // and marker, and the cursor can go to it.
  WriteEvents(Folder() / "AdapterEvents",
              {Event(10, 1, 1.0, "start"), Event(15, 2, 5.0, "off"), Event(14, 4, 7.0, "mark")});
  testsupport::FakeMainHost host;
  TFMultiStatic& w = Open(1, nullptr, &host);
  ASSERT_EQ(w.Events().Count(), 3);
  ASSERT_EQ(w.EventRows().size(), 3u);
  EXPECT_EQ(w.EventRows()[2].number, 4);
  EXPECT_EQ(w.EventRows()[2].type, 14);
  EXPECT_EQ(w.EventRows()[1].shortText, "off");
  ASSERT_EQ(w.EventMarker()->Count(), 3);
  EXPECT_DOUBLE_EQ(w.EventMarker()->At(1).time, 5.0);

  // A known number returns 1 and puts the cursor at the event's own time. An unknown one returns 0
  // and uses the default time: at 2.5 s the selection is index 1, the event at 5.0, and at 8.25 s,
  // past all events, it is index 2, the last. Selected counts from 0, unlike the event numbers.
  struct Case {
    int32_t number;
    double defaultTime;
    int32_t found;
    double cursor;
    int32_t selected;
  } cases[] = {{4, 0, 1, 7.0, 2}, {2, 0, 1, 5.0, 1}, {3, 2.5, 0, 2.5, 1}, {9, 8.25, 0, 8.25, 2}};
  for (const Case& c : cases) {
    EXPECT_EQ(w.GoToEvent(c.number, c.defaultTime), c.found) << c.number;
    EXPECT_EQ(w.Events().Selected(), c.selected) << c.number;
    EXPECT_EQ(w.STXValue->text(), QString::number(c.cursor, 'f', 4)) << c.number;
    EXPECT_NEAR(w.Navigator()->CursorTime(), c.cursor, 1e-9);
    // The visible range has to contain the cursor wherever the jump led.
    const QCPRange r = w.ChartForTime()->xAxis->range();
    EXPECT_LE(r.lower, c.cursor);
    EXPECT_GE(r.upper, c.cursor);
  }
}

TEST_F(MultiStaticTest, TheEventListOfTheMainWindowMovesTheCursor) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {Event(10, 1, 1.0, "start"), Event(14, 2, 7.5, "mark")});
  // The form's settings go to a registry file in the temporary environment. This has to be in
  // place before the form is constructed.
  platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
  SetProgramFolderName(archive::kReviewProgramFolderName);
  fs::create_directories(env_.documents());
  testsupport::RecordedBoxes boxes;
  review::MainFormOptions options;
  options.programPath = (env_.root() / "bin" / "Review").string();
  {
    review::TMainForm form(options);
    DeliverMultiPosted();
    form.SetOpenExperiment(ExperimentInfo{}, experiment_, 1, 1);
    form.show();
    // The form serves as both host window and host interface. The window is deliberately not
    // stored in window_, so TearDown does not delete it.
    auto* w = new TFMultiStatic(&form, &form, &config_, 1);
    form.SetChannelWindow(1, w);
    Prepare(*w);
    ASSERT_EQ(w->State().Prepared(), 1);
    EXPECT_EQ(w->DataFolder(), Folder());
    ASSERT_EQ(form.EventList->topLevelItemCount(), 2);
    form.EventList->setCurrentItem(form.EventList->topLevelItem(1));
    form.EventListClick();
    EXPECT_EQ(w->STXValue->text(), QStringLiteral("7.5000"));
    form.EventList->setCurrentItem(form.EventList->topLevelItem(0));
    form.EventListDblClick();
    DeliverMultiPosted();
    EXPECT_EQ(w->STXValue->text(), QStringLiteral("1.0000"));
    // Closing releases the reader while the window itself still exists.
    w->CloseDataFile();
    EXPECT_EQ(w->Reader(), nullptr);
    EXPECT_GT(config_.Width, 0);
  }
  // The path is put back only after the block has ended and the form is gone, so the form's whole
  // life ran on the temporary file.
  platform::RegistryHive::SetCurrentUserPath({});
}

TEST_F(MultiStaticTest, TheValueTableFollowsTheLevelAndAClickMovesTheCursorOnly) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  // Set before Open, so the window comes up with the table in place of the value panels.
  config_.GridPanel = 1;
  TFMultiStatic& w = Open();
  TRValueTable* table = w.ValueTable();
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(w.PanelForGrid->isVisibleTo(&w));
  EXPECT_FALSE(w.Frame(0)->PanelForDigitalData->isVisibleTo(&w));
  EXPECT_EQ(table->Level(), 5);
  w.SetTimeRange(0, 1);  // 1 s: level 2
  EXPECT_EQ(w.CurrentLevel(), 2);
  EXPECT_EQ(table->Level(), 2);

  const int32_t top = table->TopRow();
  // A row below the first is used so that the clicked time is greater than 0. visualRect is in
  // viewport coordinates, which is why the press goes to the viewport and not to the table view.
  const QRect cell = table->StringGrid1->visualRect(table->StringGrid1->model()->index(3, 0));
  QMouseEvent press(QEvent::MouseButtonPress, cell.center(),
                    table->StringGrid1->viewport()->mapToGlobal(cell.center()), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(table->StringGrid1->viewport(), &press);
  const double clicked = table->ClickedTime();
  EXPECT_GT(clicked, 0.0);
  // The click reaches the window as a posted message; until it is delivered the cursor has not
  // moved.
  DeliverMultiPosted();
  EXPECT_EQ(w.STXValue->text(), QString::number(clicked, 'f', 4));
  EXPECT_DOUBLE_EQ(w.GetValueTableTime(), clicked);
  EXPECT_EQ(table->TopRow(), top) << "the table stays where it was";

  // Table mode again keeps the one table; off frees it and brings the panels back.
  w.SetBigValuePanels(true, true, true);
  w.CreateValuePanel(true, false, true);
  // The same pointer shows that the table was kept and not freed and built again.
  EXPECT_EQ(w.ValueTable(), table);
  w.CreateValuePanel(false, true, true);
  EXPECT_EQ(w.ValueTable(), nullptr);
  EXPECT_FALSE(w.PanelForGrid->isVisibleTo(&w));
  EXPECT_TRUE(w.Frame(0)->PanelForDigitalData->isVisibleTo(&w));
}

TEST_F(MultiStaticTest, APrintShowsTheChannelTitleAndTheExperimentName) {
  WriteChannel(1);
  WriteEvents(Folder() / "AdapterEvents", {});
  TFMultiStatic& w = Open();
  QTemporaryDir dir;
  const QString file = dir.filePath("static.pdf");
  auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
  printer->setOutputFormat(QPrinter::PdfFormat);
  printer->setOutputFileName(file);
  // The printer moves into the form. QPointer turns null when the form is deleted, so the test
  // never holds a dangling pointer.
  QPointer<TFMultiPrinting> form = w.PrintTo(std::move(printer));
  ASSERT_FALSE(form.isNull());
  // Printing waits for the form's own posted events, and the form's deletion for the
  // DeferredDelete sent next. Without an event loop running, neither would happen before the file
  // is opened.
  QCoreApplication::sendPostedEvents(form.data());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QFile pdf(file);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  QString all = pdftext::Read(pdf.readAll()).runs.join(QString());
  // The text comes back in separate runs whose spacing is not dependable. All white space is
  // removed, so the expected strings are written without any.
  all.removeIf([](QChar c) { return c.isSpace(); });
  // The identifier was set as ab12 and is expected in capitals.
  for (const char* text : {"Канал1", "MK-8", "T8", "ID=AB12", "Опыт7"})
    EXPECT_TRUE(all.contains(QString::fromUtf8(text))) << text << "\n" << all.toStdString();
}

// The three blocks build on each other: first no channel files at all, then a channel without an
// events file, then an empty events file. Each block has its own box recorder, so boxes of one
// step are not counted in the next.
TEST_F(MultiStaticTest, FailuresLeaveTheWindowEmptyOrWithoutEvents) {
  {
    // No channel folder: the open fails, nothing is drawn and the window never reports ready.
    testsupport::RecordedBoxes boxes;
    TFMultiStatic& w = Open();
    EXPECT_EQ(w.State().Prepared(), 0);
    EXPECT_EQ(w.Reader(), nullptr);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("TDirectAccess::Open"));
    // The box names the channel, the file and why.
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QStringLiteral("Ошибка открытия архивного файла\nКанал 1: ")))
        << boxes.shown[0].text.toStdString();
    EXPECT_TRUE(boxes.shown[0].text.endsWith(QStringLiteral("/Adapter1/Level0: файл или папка не найдены")))
        << boxes.shown[0].text.toStdString();
    // The empty window is deleted before the channel files are written, and the next block opens a
    // new one on them.
    delete window_;
    window_ = nullptr;
  }
  WriteChannel(1);
  {
    // No events file: the read box, no events, the window works.
    testsupport::RecordedBoxes boxes;
    TFMultiStatic& w = Open();
    // A missing events file does not stop the preparation, unlike a missing channel.
    EXPECT_EQ(w.State().Prepared(), 1);
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Подготовка к просмотру"));
    // The box names the open's own error (ENOENT), not a code of the failed handle.
    EXPECT_TRUE(boxes.shown[0].text.contains(QStringLiteral("KodOsh=00000002\nТекст=")));
    EXPECT_TRUE(boxes.shown[0].text.contains(QString::fromStdString((Folder() / "AdapterEvents").string())));
    EXPECT_EQ(w.Events().Count(), 0);
    delete window_;
    window_ = nullptr;
  }
  {
    // An empty events file: no rows, no markers, no box.
    WriteEvents(Folder() / "AdapterEvents", {});
    testsupport::RecordedBoxes boxes;
    TFMultiStatic& w = Open();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_TRUE(w.EventRows().empty());
    EXPECT_EQ(w.EventMarker()->Count(), 0);
  }
}

}  // namespace
