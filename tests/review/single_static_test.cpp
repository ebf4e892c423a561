// The review program's static single-component window, offscreen, over recordings written by the
// channel writer into a temporary archive: the chart parameters from the recorded extremes, the
// level choice, extremes across fragments, the drawing with its fragment breaks, the preparation
// and the write-back of the view into "AdapterParametrs".
#include "review/single_static.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMessageBox>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "archive/direct_access.h"
#include "archive/ui/archive_globals.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/panels/value_table.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/value_complex.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "qcustomplot.h"
#include "review/archive_writeback.h"
#include "review/navigator_points.h"
#include "review/static_common.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"

namespace {

namespace fs = std::filesystem;

::testing::Environment* const kSingleStaticQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_single_static_test", true));

void DeliverSinglePosted() {
  QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // typed calls of charts and panels
}

SensorConfig Sensor(float max, float min, float change, float upper) {
  SensorConfig s;
  s.RecordedMaximum = max;
  s.RecordedMinimum = min;
  s.RecordedLargestChange = change;
  s.UpperLimit = upper;
  s.LowerLimit = -upper;
  return s;
}

// ---- Chart parameters from the recorded extremes ------------------------------------------------

TEST(StaticChartParamsTest, MainValueAxisFromTheRecordedExtremes) {
  const struct {
    const char* what;
    float max, min, change, upper;
    float axis;  // expected MaxY = -MinY
  } cases[] = {
      {"largest change 0: the upper limit, whatever the extremes", 30, -80, 0, 200, 210},
      {"extremes wider than half the change x 100", 30, -80, 0.5f, 200, 84},
      {"half the change x 100 wider than the extremes", 30, -80, 2, 200, 105},
      {"the minimum decides when it is the larger magnitude", 10, -40, 0.1f, 500, 42},
  };
  for (const auto& c : cases) {
    ChannelConfig config;
    config.Sensors[0] = Sensor(c.max, c.min, c.change, c.upper);
    const ComplexGraphParametrs p = review::StaticChartParams(config, 0, 12, 60);
    EXPECT_FLOAT_EQ(p.MaxY, c.axis) << c.what;
    EXPECT_FLOAT_EQ(p.MinY, -c.axis) << c.what;
    EXPECT_FLOAT_EQ(p.MinAutoSpan, 0.2f * c.upper) << c.what;
    EXPECT_FLOAT_EQ(p.UpperLimit, c.upper) << c.what;
    EXPECT_EQ(p.GraphColor, 0xFF0000) << c.what;
    EXPECT_EQ(p.ExtraQuantity, 0) << c.what;
    EXPECT_EQ(p.TimeTitle, QStringLiteral("Время (сек.)"));
  }
}

TEST(StaticChartParamsTest, FurtherQuantitiesByKind) {
  ChannelConfig config;
  config.Sensors[0] = Sensor(10, -10, 0, 100);
  config.Sensors[6] = Sensor(1500, 0, 0, 3000);  // speed: no change recorded
  config.Sensors[7] = Sensor(40, -90, 0, 50);    // power: no change recorded
  const struct {
    uint8_t kind;
    float extra1Max, extra1Min;
    float extra2Max;
    uint8_t extraAxis;
  } cases[] = {
      {1, 3300, -300, 0, 1},
      {2, 3300, -300, 1050, 0},
      {3, 3300, -300, 1050, 1},
  };
  for (const auto& c : cases) {
    config.ExtraQuantity = c.kind;
    const ComplexGraphParametrs p = review::StaticChartParams(config, 0, 12, 60);
    EXPECT_EQ(p.ExtraQuantity, c.kind);
    EXPECT_FLOAT_EQ(p.Extra1Max, c.extra1Max) << int(c.kind);
    EXPECT_FLOAT_EQ(p.Extra1Min, c.extra1Min) << int(c.kind);
    EXPECT_FLOAT_EQ(p.Extra1MinAutoSpan, 300) << int(c.kind);
    EXPECT_FLOAT_EQ(p.ExtraLimit, 3000) << int(c.kind);
    EXPECT_FLOAT_EQ(p.Extra2Max, c.extra2Max) << int(c.kind);
    EXPECT_FLOAT_EQ(p.Extra2Min, -c.extra2Max) << int(c.kind);
    EXPECT_EQ(p.AngleAxis, c.extraAxis) << int(c.kind);
  }
  // Recorded changes: the first quantity takes 100 x D when that is larger than its maximum, the
  // second half of it when that is larger than its extremes.
  config.ExtraQuantity = 2;
  config.Sensors[6] = Sensor(1500, 0, 20, 3000);
  config.Sensors[7] = Sensor(40, -90, 4, 50);
  const ComplexGraphParametrs p = review::StaticChartParams(config, 0, 12, 60);
  EXPECT_FLOAT_EQ(p.Extra1Max, 2200);
  EXPECT_FLOAT_EQ(p.Extra1Min, -200);
  EXPECT_FLOAT_EQ(p.Extra2Max, 1.05f * 200);
  EXPECT_FLOAT_EQ(p.Extra2MinAutoSpan, 40);
}

TEST(StaticChartParamsTest, FixingExtremumsShowsTheWholeRecordingFirst) {
  ChannelConfig config;
  config.LegendSS = {2, 0, 2};
  ComplexGraphParametrs p = review::StaticChartParams(config, 0, 12.5, 60);
  EXPECT_DOUBLE_EQ(p.StartTime, 0);
  EXPECT_DOUBLE_EQ(p.EndTime, 12.5);
  EXPECT_DOUBLE_EQ(p.TimeWindow, 60);
  EXPECT_EQ(p.SeriesVisible, (std::array<uint8_t, 3>{2, 0, 2})) << "the record's chart-view flags";
  config.FixingExtremums = 1;
  p = review::StaticChartParams(config, 0, 12.5, 60);
  EXPECT_DOUBLE_EQ(p.TimeWindow, 12.5);
}

TEST(StaticLevelTest, CoarsestLevelWithAThousandRecordsAcrossTheWidth) {
  review::LevelSteps steps{};
  for (int k = 0; k < 8; ++k) steps[size_t(k)] = std::ldexp(0.0002, k);
  EXPECT_EQ(review::ChooseLevel(steps, 10.0), 5) << "q = 0.01: step 5 = 0.0064, step 6 = 0.0128";
  EXPECT_EQ(review::ChooseLevel(steps, 0.1), 0) << "fewer than 1,000 level-0 records";
  EXPECT_EQ(review::ChooseLevel(steps, 1000.0), 7);
}

// ---- Recordings ---------------------------------------------------------------------------------------

// One recorded channel in a temporary experiment folder.
class StaticWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetProgramFolderName(archive::kReviewProgramFolderName);
    fs::create_directories(env_.documents() / archive::kReviewProgramFolderName);
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r);
      return QMessageBox::Ok;
    });
    GlobalSettingsRecord().AxisMax = 4;
    source_.experimentFolder = env_.root() / "Experiment.001";
    source_.kuz = 1;
    fs::create_directories(Folder());
  }
  void TearDown() override {
    window_.reset();
    platform::SetMessageBoxHandler(previousBox_);
  }

  fs::path Folder() const { return source_.experimentFolder / "Adapter1"; }
  fs::path ParamsFile() const { return Folder() / experiment_files::kAdapterParametrs; }

  // Fragments of samples 10 ms apart: value 1 = f(t), value 7 = the fragment's speed, value 8 =
  // the sample index.
  struct Fragment {
    double start;
    int samples;
    float speed;
  };
  void Record(const std::vector<Fragment>& fragments, double end, float (*main)(double) = nullptr) {
    TDirectAccess writer(1, 0);
    const std::vector<uint8_t> kinds(8, 1);
    ASSERT_EQ(writer.Open(false, 1, Folder().string(), 8, kinds.data()), 0);
    int index = 0;
    for (const Fragment& f : fragments) {
      for (int i = 0; i < f.samples; ++i, ++index) {
        SampleRecord s;
        s.Time = f.start + 0.01 * i;
        s.SetValue(0, main != nullptr ? main(s.Time) : float(s.Time));
        s.SetValue(6, f.speed);
        s.SetValue(7, float(index));
        writer.AddRecord(s);
      }
      writer.Break(12);
      writer.Recovery();
    }
    ASSERT_EQ(writer.Close(end), 0);
  }

  // The recorded channel record (1,843 bytes) and events.
  void WriteRecord() {
    const auto image = experiment_files::SerializeAdapterParametrs(config_);
    testsupport::WriteFile(ParamsFile(), std::string(image.begin(), image.end()));
    SobitieRecord e;
    e.TimeSob = 0.5;
    e.TSobitia = kEventClick;
    e.NSobitia = 3;
    e.SetShortText("12:00:00");
    e.SetText("Отметка");
    const std::vector<uint8_t> events = experiment_files::SerializeAdapterEvents(std::span(&e, 1));
    testsupport::WriteFile(Folder() / experiment_files::kAdapterEvents,
                           std::string(events.begin(), events.end()));
  }

  review::TFSingleStatic& Open() {
    window_ = std::make_unique<review::TFSingleStatic>(nullptr, nullptr, &config_, 1);
    window_->SetSource(source_);
    window_->resize(900, 500);
    window_->show();
    // The preparation's files are read on the window's runner; its result comes back posted.
    EXPECT_TRUE(testsupport::Eventually([this] {
      DeliverSinglePosted();
      return !window_->Preparing();
    }));
    DeliverSinglePosted();
    return *window_;
  }

  std::string Log() const {
    DbgPrintFlush();
    return testsupport::ReadFile(DbgPrintPath());
  }

  testsupport::TempEnvironment env_;
  review::StaticSource source_;
  ChannelConfig config_;
  std::unique_ptr<review::TFSingleStatic> window_;
  std::vector<platform::MessageBoxRequest> boxes_;
  platform::MessageBoxHandler previousBox_;
};

// The drawn points of the main graph (the breaks left out).
// The chart's view read on the window's view runner has come back and is drawn.
void Drawn(const review::TFSingleStatic& w) {
  EXPECT_TRUE(testsupport::Eventually([&w] {
    DeliverSinglePosted();
    return !w.ReadingView();
  }));
  DeliverSinglePosted();
}

int Points(const review::TFSingleStatic& w) {
  int n = 0;
  for (auto it = w.Chart()->Graph()->data()->constBegin(); it != w.Chart()->Graph()->data()->constEnd(); ++it)
    n += std::isnan(it->value) ? 0 : 1;
  return n;
}

float Triangle(double t) {
  // Rises to 50 at 0.5 s in the first fragment; falls to -70 at 2.3 s in the second.
  if (t < 1.0) return float(100 * (t <= 0.5 ? t : 1.0 - t));
  return float(-100 * (t <= 2.3 ? t - 1.6 : 3.0 - t));
}

TEST_F(StaticWindowTest, ExtremesAcrossFragmentsWithTheirTimes) {
  Record({{0.0, 100, 5}, {1.6, 100, 9}}, 2.6, Triangle);
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, Folder().string(), 0, nullptr), 0);

  review::RecordedExtremes all = review::ComputeRecordedExtremes(reader, 0, 0.0, 2.6, 2, -1);
  ASSERT_EQ(all.result, 0);
  EXPECT_FLOAT_EQ(all.values.maxima[0], 50);
  EXPECT_NEAR(all.values.maxTimes[0], 0.5, 1e-9);
  EXPECT_FLOAT_EQ(all.values.minima[0], -70);
  EXPECT_NEAR(all.values.minTimes[0], 2.3, 1e-9);
  EXPECT_FLOAT_EQ(all.values.maxima[6], 9) << "the speed of the second fragment";
  EXPECT_FLOAT_EQ(all.values.minima[6], 5);
  EXPECT_NEAR(all.values.minTimes[6], 0.0, 1e-9);
  EXPECT_FLOAT_EQ(all.values.maxima[7], 199) << "the last record of the last fragment takes part";
  EXPECT_NEAR(all.values.maxTimes[7], 2.59, 1e-9);

  // A range that ends inside the first fragment: the second never takes part.
  review::RecordedExtremes first = review::ComputeRecordedExtremes(reader, 0, 0.2, 0.905, 0, -1);
  ASSERT_EQ(first.result, 0);
  EXPECT_FLOAT_EQ(first.values.maxima[0], 50);
  EXPECT_NEAR(first.values.minTimes[0], 0.9, 1e-9);
  EXPECT_FLOAT_EQ(first.values.maxima[6], 0) << "kind 0: the further quantities stay out";

  // Nothing recorded after the end.
  EXPECT_EQ(review::ComputeRecordedExtremes(reader, 0, 5.0, 6.0, 0, -1).result, TDirectAccess::kEndOfData);
}

TEST_F(StaticWindowTest, PreparationWithFixingExtremumsDrawsLevelZeroOverTheWholeRecording) {
  Record({{0.0, 300, 5}}, 3.0);
  config_.FixingExtremums = 1;
  config_.DecoderOff = 1;
  config_.Sensors[0] = Sensor(3, 0, 0.01f, 10);
  WriteRecord();

  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(config_.DecoderOff, 0) << "level 0 positions at its first record";
  EXPECT_EQ(w.CurrentLevel(), 0);
  EXPECT_EQ(w.PCurrentLevel->text(), QStringLiteral("Level 0"));
  const QCPRange r = w.Chart()->TimeAxis()->range();
  EXPECT_DOUBLE_EQ(r.lower, 0);
  EXPECT_DOUBLE_EQ(r.upper, 3.0) << "as wide as the recording's end time";
  EXPECT_EQ(Points(w), 300) << "every level-0 record";
  EXPECT_EQ(w.Events().Count(), 1);
  EXPECT_EQ(w.IsInDataGap(1.0), 1);
  EXPECT_EQ(w.IsInDataGap(2.99), 1);
  EXPECT_EQ(w.IsInDataGap(2.995), 0);

  // The recorded extremes of the main quantity only (kind 0) open the extremes window once their
  // walk has come back from the window's runner.
  w.ShowGlobalExtremums();
  ASSERT_TRUE(testsupport::Eventually([&w] {
    DeliverSinglePosted();
    return w.GlobalExtremumWindow() != nullptr;
  }));
  EXPECT_TRUE(boxes_.empty());
}

// The extremes walk a whole level of the recording, on the window's runner through the file seam:
// with the seam's reads held, the press comes back at once with no extremes window yet, a second
// press meanwhile starts no second walk, and the extremes appear once the disk goes on. A window
// that goes during the walk goes at once, and the walk ends behind it.
TEST_F(StaticWindowTest, TheExtremesAreWalkedOffTheGuiThreadOnce) {
  Record({{0.0, 100, 5}, {1.6, 100, 9}}, 2.6, Triangle);
  WriteRecord();
  recordingio::ControlledIo io;
  std::atomic<int> opened{0};
  io.onOpen = [&opened](const std::string&, bool) { ++opened; };
  source_.io = &io;
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  auto extremesShown = [&w] {
    DeliverSinglePosted();
    return w.GlobalExtremumWindow() != nullptr;
  };
  // A GUI thread that walked the level itself would wait for the disk until this hold gives up.
  recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kReads);
  const int before = opened.load();
  hold.Hold(std::chrono::milliseconds(5000));
  w.ShowGlobalExtremums();
  EXPECT_EQ(w.GlobalExtremumWindow(), nullptr) << "the press waited for the walk";
  ASSERT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; })) << "the walk reached the disk";
  w.ShowGlobalExtremums();
  DeliverSinglePosted();
  EXPECT_EQ(w.GlobalExtremumWindow(), nullptr);
  hold.Release();
  ASSERT_TRUE(testsupport::Eventually(extremesShown));
  EXPECT_TRUE(boxes_.empty());
  auto shown = [&w](int row) {
    return w.GlobalExtremumWindow()->ValueLabels[size_t(row)]->text().trimmed().replace(',', '.').toDouble();
  };
  EXPECT_NEAR(shown(0), 50, 0.01) << "the maximum of the recording";
  EXPECT_NEAR(shown(1), -70, 0.01) << "the minimum of the recording";
  const int oneWalk = opened.load() - before;
  ASSERT_GT(oneWalk, 0) << "the walk opened no files of its own";
  // One press more: the walks run in order, so when its extremes are back a walk of the second
  // press would have run too.
  delete w.GlobalExtremumWindow();
  ASSERT_EQ(w.GlobalExtremumWindow(), nullptr);
  w.ShowGlobalExtremums();
  ASSERT_TRUE(testsupport::Eventually(extremesShown));
  EXPECT_EQ(opened.load() - before, 2 * oneWalk) << "the second press while the walk ran walked again";

  // A walk whose reader cannot be opened shows the reader's box and no extremes.
  delete w.GlobalExtremumWindow();
  io.failOpen = true;
  w.ShowGlobalExtremums();
  ASSERT_TRUE(testsupport::Eventually([this] {
    DeliverSinglePosted();
    return !boxes_.empty();
  }));
  EXPECT_EQ(boxes_[0].title, QString::fromUtf8(archive::kOpenErrorCaption));
  EXPECT_EQ(w.GlobalExtremumWindow(), nullptr);
  io.failOpen = false;
  boxes_.clear();

  // The window goes while its walk waits for the disk.
  hold.Hold(std::chrono::milliseconds(5000));
  const uint64_t waiting = io.ReadsSeen();
  w.ShowGlobalExtremums();
  ASSERT_TRUE(testsupport::Eventually([&io, waiting] { return io.ReadsSeen() > waiting; }));
  const auto start = std::chrono::steady_clock::now();
  window_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  hold.Release();
  platform::TRequestRunner::JoinRetired();
  QCoreApplication::sendPostedEvents();
}

// A later range is read on the window's view runner through the file seam: with the disk's reads
// held a scroll comes back at once and the chart keeps what it showed; the ranges of a quick scroll
// made meanwhile are not read one by one (the range it stops at is read once the disk goes on, and
// drawn); a window that goes while its range is read goes at once.
TEST_F(StaticWindowTest, ALaterRangeIsReadOffTheGuiThreadAndAQuickScrollReadsWhereItStops) {
  // Five minutes of 10 ms records: a range far from the last one read lies beyond the blocks the
  // reader read ahead, so its reading waits for the disk.
  Record({{0.0, 30000, 5}}, 300.0);
  WriteRecord();
  recordingio::ControlledIo io;
  // The window and what it handed over go before the seam, whatever fails.
  struct WindowGoesFirst {
    std::unique_ptr<review::TFSingleStatic>& window;
    ~WindowGoesFirst() {
      window.reset();
      platform::TRequestRunner::JoinRetired();
    }
  } goesFirst{window_};
  source_.io = &io;
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  auto viewDrawn = [&w] {
    DeliverSinglePosted();
    return !w.ReadingView();
  };
  auto keys = [&w] {
    std::vector<double> out;
    for (auto it = w.Chart()->Graph()->data()->constBegin(); it != w.Chart()->Graph()->data()->constEnd();
         ++it)
      if (!std::isnan(it->value)) out.push_back(it->key);
    return out;
  };
  // One range alone: the reads it takes.
  uint64_t seen = io.ReadsSeen();
  w.SetTimeRangeAll(100, 104);
  ASSERT_TRUE(testsupport::Eventually(viewDrawn));
  const uint64_t oneRange = io.ReadsSeen() - seen;
  ASSERT_GT(oneRange, 0u) << "the range was not read through the seam";
  const std::vector<double> shown = keys();
  ASSERT_GE(shown.size(), 399u);
  EXPECT_GE(shown.front(), 100 - 1e-9);
  EXPECT_LE(shown.back(), 104 + 1e-9);

  // A GUI thread that read the range itself would wait for the disk until this hold gives up.
  recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kReads);
  hold.Hold(std::chrono::milliseconds(5000));
  w.SetTimeRangeAll(200, 204);
  EXPECT_TRUE(w.ReadingView()) << "the scroll waited for its range";
  ASSERT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; })) << "the range reached the disk";
  DeliverSinglePosted();
  EXPECT_EQ(keys(), shown) << "the chart changed while its range was read";
  seen = io.ReadsSeen();
  for (int i = 1; i <= 100; ++i) w.SetTimeRangeAll(200 + 0.5 * i, 204 + 0.5 * i);  // stops at 250..254
  EXPECT_EQ(w.CurrentLevel(), 0);
  hold.Release();
  ASSERT_TRUE(testsupport::Eventually(viewDrawn));
  EXPECT_LE(io.ReadsSeen() - seen, 3 * oneRange) << "the ranges on the way were read one by one";
  const std::vector<double> last = keys();
  ASSERT_GE(last.size(), 399u);
  EXPECT_GE(last.front(), 250 - 1e-9);
  EXPECT_LE(last.back(), 254 + 1e-9);
  EXPECT_EQ(w.LastViewResult(), 0) << "the range ended before the recording";
  EXPECT_TRUE(boxes_.empty());

  // A window goes while its range waits for the disk (a window of its own: this one's reader keeps
  // the blocks it read).
  review::TFSingleStatic& other = Open();
  ASSERT_EQ(other.State().Prepared(), 1);
  hold.Hold(std::chrono::milliseconds(5000));
  other.SetTimeRangeAll(150, 154);
  ASSERT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; })) << "the range reached the disk";
  const auto start = std::chrono::steady_clock::now();
  window_.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1000));
  hold.Release();
  platform::TRequestRunner::JoinRetired();
  QCoreApplication::sendPostedEvents();
}

// With auto-scale off the main value axis spans the stored extremes (+/-1.05 x the larger one),
// whatever the measuring program's own setting, also after a scroll and a zoom.
TEST_F(StaticWindowTest, DefaultValueAxisSpansTheStoredExtremes) {
  Record({{0.0, 3000, 5}}, 30.0, Triangle);
  GlobalSettingsRecord().EstAutoScale = 1;
  config_.Sensors[0] = Sensor(150.3f, -120, 0.5f, 150);
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  const double axis = 1.05 * 150.3;
  auto expectAxis = [&](const char* when) {
    const QCPRange r = w.Chart()->ValueAxis()->range();
    EXPECT_NEAR(r.upper, axis, 0.01) << when;
    EXPECT_NEAR(r.lower, -axis, 0.01) << when;
  };
  expectAxis("opened");
  w.SetTimeRangeAll(10, 14);
  Drawn(w);
  expectAxis("scrolled");
  w.Chart()->TimeAxis()->setRange(0, 30);
  w.OnChartZoomed();
  Drawn(w);
  expectAxis("zoomed out");
}

// Opened, the window shows the values at the cursor's first place (the recording's start) before
// any click, and its level panel is readable: dark text on the tool bar's light face.
TEST_F(StaticWindowTest, OpensWithTheValuesAtTheStartAndAReadableLevelPanel) {
  Record({{0.0, 300, 5}}, 3.0, [](double t) { return float(12.5 + t); });
  config_.Sensors[0] = Sensor(20, 0, 0.01f, 20);
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  ASSERT_NE(w.ValuePanel(), nullptr);
  EXPECT_TRUE(w.ValuePanel()->LValue->text().startsWith(QStringLiteral("12")))
      << w.ValuePanel()->LValue->text().toStdString();
  EXPECT_TRUE(w.ValuePanel()->STTime->text().startsWith(QStringLiteral("0.0")));

  const QImage level = w.PCurrentLevel->grab().toImage();
  int darkest = 255;
  for (int y = 0; y < level.height(); ++y)
    for (int x = 0; x < level.width(); ++x) darkest = std::min(darkest, qGray(level.pixel(x, y)));
  const int face = qGray(level.pixel(level.width() / 2, level.height() - 3));  // below the text
  EXPECT_GT(face - darkest, 120) << "the text stands out from the panel";
}

TEST_F(StaticWindowTest, PrintedStartIsTheExperimentsDateWithItsStartTime) {
  source_.experiment.Date = 46000.0;
  source_.experiment.TimeStart = 45998.25;  // 06:00 of another day's record
  review::TFSingleStatic w(nullptr, nullptr, &config_, 1);
  w.SetSource(source_);
  EXPECT_DOUBLE_EQ(w.ExperimentStart(), 46000.25);
}

TEST_F(StaticWindowTest, LevelFollowsTheVisibleWidth) {
  Record({{0.0, 3000, 5}}, 30.0);
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  // AxisMax 4 s of 10 ms records: 400 level-0 records, so level 0.
  EXPECT_EQ(w.CurrentLevel(), 0);
  // A zoom out to 30 s (the chart has set its axis and reports the zoom).
  w.Chart()->TimeAxis()->setRange(0, 30);
  w.OnChartZoomed();
  EXPECT_EQ(w.CurrentLevel(), 1) << "step 0.02 <= 0.03 < step 2";
  EXPECT_EQ(w.PCurrentLevel->text(), QStringLiteral("Level 1"));
  Drawn(w);
  EXPECT_EQ(Points(w), 1500);
}

TEST_F(StaticWindowTest, FragmentEndDrawsTheLastValuesThereAndBreaksEverySeries) {
  // Constant speed per fragment, a gap from 0.99 to 2.0.
  Record({{0.0, 100, 5}, {2.0, 100, 9}}, 3.0);
  config_.ExtraQuantity = 1;
  config_.Sensors[6] = Sensor(9, 0, 0, 100);
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  w.Chart()->SetTimeRange(0, 3.5);
  w.ChartReflection();
  Drawn(w);
  EXPECT_EQ(w.LastViewResult(), TDirectAccess::kEndOfData);

  std::vector<std::pair<double, double>> speed;
  for (auto it = w.Chart()->Extra1Series()->data()->constBegin();
       it != w.Chart()->Extra1Series()->data()->constEnd(); ++it)
    speed.emplace_back(it->key, it->value);
  ASSERT_EQ(speed.size(), 6u);
  const std::vector<std::pair<double, double>> expected{{0.0, 5}, {0.99, 5}, {1.0, NAN},
                                                        {2.0, 9}, {2.99, 9}, {3.0, NAN}};
  // The first point, the fragment's end and its break; the same in the second fragment.
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NEAR(speed[i].first, expected[i].first, 1e-6) << i;
    if (std::isnan(expected[i].second))
      EXPECT_TRUE(std::isnan(speed[i].second)) << i;
    else
      EXPECT_DOUBLE_EQ(speed[i].second, expected[i].second) << i;
  }
  // The main graph breaks at the fragment's end too.
  int gaps = 0;
  for (auto it = w.Chart()->Graph()->data()->constBegin(); it != w.Chart()->Graph()->data()->constEnd(); ++it)
    gaps += std::isnan(it->value) ? 1 : 0;
  EXPECT_EQ(gaps, 2);
  // The navigator's line breaks there as well.
  int navigatorGaps = 0;
  for (auto it = w.Navigator()->Series(0)->data()->constBegin();
       it != w.Navigator()->Series(0)->data()->constEnd(); ++it)
    navigatorGaps += std::isnan(it->value) ? 1 : 0;
  EXPECT_EQ(navigatorGaps, 2);
}

TEST_F(StaticWindowTest, TheNavigatorOfALongRecordingIsThinnedToItsBudgetWithTheRecordedValues) {
  // 820,000 samples in two fragments: level 7 holds about 6,400 records, more than the navigator
  // takes. Its points are records of level 7 as stored, each fragment's last one with its break.
  Record({{0, 400000, 1}, {4005, 420000, 2}}, 4005 + 4199.99,
         [](double t) { return float(std::fmod(t * 7.0, 50.0)); });
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  TDirectAccess walker(1, 0);
  ASSERT_EQ(walker.Open(true, 1, Folder().string(), 0, nullptr), 0);
  ASSERT_GT(walker.RecordsPerLevel(7), int32_t(review::kNavigatorPointBudget));
  std::map<double, float> level7;
  for (int32_t rc = walker.First(7); rc == TDirectAccess::kDone || rc == TDirectAccess::kFragmentEnd;
       rc = walker.Next(7))
    level7[walker.CurrentRecord(7).Time()] = walker.CurrentRecord(7).Value(0);
  const int8_t decimals = w.State().DisplayDecimals()[0];
  int values = 0, breaks = 0;
  for (auto it = w.Navigator()->Series(0)->data()->constBegin();
       it != w.Navigator()->Series(0)->data()->constEnd(); ++it) {
    if (std::isnan(it->value)) {
      ++breaks;
      continue;
    }
    ++values;
    const auto record = level7.find(it->key);
    ASSERT_NE(record, level7.end()) << it->key;
    EXPECT_EQ(float(it->value), RoundToDigits(record->second, decimals, false)) << it->key;
  }
  EXPECT_LE(values, int(review::kNavigatorPointBudget) + 4);
  EXPECT_GT(values, int(review::kNavigatorPointBudget) / 2);
  EXPECT_EQ(breaks, 2);
}

TEST_F(StaticWindowTest, ARepeatedRecordTimeIsDrawnAndLogged) {
  {
    TDirectAccess writer(1, 0);
    const std::vector<uint8_t> kinds(8, 1);
    ASSERT_EQ(writer.Open(false, 1, Folder().string(), 8, kinds.data()), 0);
    for (double t : {0.0, 0.01, 0.01, 0.02, 0.03}) {
      SampleRecord s;
      s.Time = t;
      s.SetValue(0, 2.5f);
      writer.AddRecord(s);
    }
    ASSERT_EQ(writer.Close(0.04), 0);
  }
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  EXPECT_EQ(Points(w), 5);
  const std::string log = Log();
  EXPECT_NE(log.find("Vrema=0.010000 OldVrema=0.010000 Value=2.5000 Prohod=2"), std::string::npos) << log;
}

// Switching between the big and the small value panels (top or left) keeps the values at the
// cursor, the one the opening placed and one placed later: a new panel came up empty (its power
// unit at its default) until the cursor moved.
TEST_F(StaticWindowTest, ANewValuePanelShowsTheValuesAtTheCursor) {
  Record({{0.0, 300, 5}}, 3.0, [](double t) { return float(12.5 + t); });
  config_.Sensors[0] = Sensor(20, 0, 0.01f, 20);
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  const struct {
    const char* name;
    bool big, left;
  } rows[] = {
      {"small at the top", false, false}, {"big at the left", true, true}, {"big at the top", true, false}};
  for (const double cursor : {-1.0, 1.0}) {
    if (cursor >= 0) {
      w.SetKursor(cursor, false, true);
      // The values at the cursor are read on the window's view runner.
      ASSERT_TRUE(testsupport::Eventually([&w] {
        DeliverSinglePosted();
        return !w.ReadingCursor();
      }));
    }
    ASSERT_NE(w.ValuePanel(), nullptr);
    const QString value = w.ValuePanel()->LValue->text();
    const QString time = w.ValuePanel()->STTime->text();
    ASSERT_FALSE(value.isEmpty());
    ASSERT_FALSE(time.isEmpty());
    for (const auto& row : rows) {
      const std::string name = std::string(row.name) + (cursor < 0 ? ", as opened" : ", the cursor placed");
      w.SetBigValuePanels(false, row.big, row.left);
      ASSERT_NE(w.ValuePanel(), nullptr) << name;
      EXPECT_EQ(w.ValuePanel()->LValue->text(), value) << name;
      EXPECT_EQ(w.ValuePanel()->STTime->text(), time) << name;
    }
  }
}

TEST_F(StaticWindowTest, TableModeShowsTheValueTableOnTheWindowsReader) {
  Record({{0.0, 300, 5}}, 3.0);
  config_.GridPanel = 1;
  WriteRecord();
  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  ASSERT_NE(w.ValueTable(), nullptr);
  EXPECT_TRUE(w.PanelForGrid->isVisible());
  EXPECT_EQ(w.ValueTable()->Level(), 0);
  EXPECT_EQ(w.ValueTable()->RowCount(), 301);
  EXPECT_EQ(w.ValuePanel(), nullptr);

  // A wider range: the table follows the level.
  w.Chart()->SetTimeRange(0, 30);
  w.ChartReflection();
  EXPECT_EQ(w.ValueTable()->Level(), 1);

  // Back to the value frame: the table goes.
  w.SetBigValuePanels(false, true, true);
  EXPECT_EQ(w.ValueTable(), nullptr);
  EXPECT_FALSE(w.PanelForGrid->isVisible());
  EXPECT_NE(w.ValuePanel(), nullptr);
}

TEST_F(StaticWindowTest, NoReaderLeavesTheWindowEmptyAndUnready) {
  source_.experimentFolder = env_.root() / "Missing";
  review::TFSingleStatic& w = Open();
  EXPECT_EQ(w.State().Prepared(), 0);
  ASSERT_EQ(boxes_.size(), 1u);
  // The box names the channel, the file and why.
  EXPECT_EQ(boxes_[0].text,
            QStringLiteral("Ошибка открытия архивного файла\nКанал 1: ") +
                QString::fromStdString((env_.root() / "Missing" / "Adapter1" / "Level0").string()) +
                QStringLiteral(": файл или папка не найдены"));
  EXPECT_EQ(boxes_[0].title, QStringLiteral("TDirectAccess::Open"));
  EXPECT_EQ(w.Reader(), nullptr);
}

// A level whose reading stops at a damaged block: the box names the channel and the level's file
// after the reader's own text (before, it named neither).
TEST_F(StaticWindowTest, ABlockThatCannotBeReadIsToldWithItsChannelAndFile) {
  Record({{0.0, 500, 100.0f}}, 5.0);
  WriteRecord();
  {
    // Level 0's third block says it holds a byte count that no number of records makes.
    std::string level0 = testsupport::ReadFile(Folder() / "Level0");
    const size_t block = 4 + 100 * (12 + 4 * 8);
    ASSERT_GT(level0.size(), 3 * block);
    level0[2 * block] = 7;
    testsupport::WriteFile(Folder() / "Level0", level0);
  }
  Open();
  ASSERT_FALSE(boxes_.empty());
  const QString text = boxes_[0].text;
  EXPECT_TRUE(text.startsWith(QStringLiteral("Ошибка чтения архивных данных\nCurrentLevel=0")))
      << text.toStdString();
  EXPECT_TRUE(
      text.endsWith(QStringLiteral("\nКанал 1: ") + QString::fromStdString((Folder() / "Level0").string())))
      << text.toStdString();
}

// ---- Write-back
// -------------------------------------------------------------------------------------------------

TEST_F(StaticWindowTest, ClosingWritesOnlyThePlacementAndViewFlags) {
  Record({{0.0, 100, 5}}, 1.0);
  config_.Left = 10;
  config_.Top = 20;
  config_.Width = 700;
  config_.Height = 400;
  config_.ExtraQuantity = 2;
  config_.DecoderOff = 1;
  WriteRecord();
  const std::string before = testsupport::ReadFile(ParamsFile());
  ASSERT_EQ(before.size(), 1843u);

  review::TFSingleStatic& w = Open();
  ASSERT_EQ(w.State().Prepared(), 1);
  EXPECT_EQ(config_.DecoderOff, 0);
  w.setGeometry(30, 40, 800, 450);
  config_.GridPanel = 1;  // the main window's view state
  config_.RollerDiameter = 0x5A5A;
  w.CloseDataFile();

  const std::string after = testsupport::ReadFile(ParamsFile());
  ASSERT_EQ(after.size(), 1843u) << "the file keeps its length";
  bool changed = false;
  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i] == before[i]) continue;
    EXPECT_GE(i, review::kViewBytesOffset) << "byte " << i;
    EXPECT_LT(i, review::kViewBytesEnd) << "byte " << i;
    changed = true;
  }
  EXPECT_TRUE(changed);
  ChannelConfig read;
  ASSERT_EQ(experiment_files::ReadAdapterParametrs(ParamsFile(), read), experiment_files::ReadResult::kOk);
  EXPECT_EQ(read.Width, 800);
  EXPECT_EQ(read.Height, 450);
  EXPECT_EQ(read.GridPanel, 1);
  EXPECT_EQ(read.DecoderOff, 1) << "the review's own flag stays out of the recording";

  // An unchanged view leaves the file untouched.
  const auto stamp = fs::last_write_time(ParamsFile());
  EXPECT_EQ(w.WriteArchiveFile(), review::WritebackResult::kUnchanged);
  EXPECT_EQ(fs::last_write_time(ParamsFile()), stamp);
  EXPECT_EQ(testsupport::ReadFile(ParamsFile()), after);
}

// Real files whose writes fail as on a read-only archive.
class ReadOnlyIo final : public review::WritebackFileIo {
 public:
  int OpenExisting(const fs::path& path) override {
    return review::PosixWritebackFileIo().OpenExisting(path);
  }
  void Close(int fd) override { review::PosixWritebackFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t o) override {
    return review::PosixWritebackFileIo().ReadAt(fd, b, n, o);
  }
  int64_t WriteAt(int, const void*, size_t, uint64_t) override {
    ++writes;
    return -EROFS;
  }
  int writes = 0;
};

TEST_F(StaticWindowTest, FailedWriteBackIsLoggedOnly) {
  WriteRecord();
  const std::string before = testsupport::ReadFile(ParamsFile());
  config_.Left = 99;

  ReadOnlyIo io;
  EXPECT_EQ(review::WriteArchiveViewBytes(ParamsFile(), config_, "TFSingleStatic::WriteArchiveFile", &io),
            review::WritebackResult::kFailed);
  EXPECT_EQ(io.writes, 1) << "one positioned write";
  EXPECT_EQ(testsupport::ReadFile(ParamsFile()), before);
  const std::string log = Log();
  EXPECT_NE(log.find("TFSingleStatic::WriteArchiveFile"), std::string::npos) << log;
  EXPECT_NE(log.find("Ошибка завершения операции WriteFile в файле"), std::string::npos) << log;
  EXPECT_NE(log.find("KodOsh=0000001e"), std::string::npos) << log;  // EROFS
  EXPECT_NE(log.find("Текст=диск доступен только для чтения"), std::string::npos)
      << "the cause in Russian: " << log;

  // A missing file is never created; a path below a regular file fails the same quiet way.
  const fs::path missing = Folder() / "Missing" / "AdapterParametrs";
  EXPECT_EQ(review::WriteArchiveViewBytes(missing, config_, "t"), review::WritebackResult::kFailed);
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_EQ(review::WriteArchiveViewBytes(ParamsFile() / "x", config_, "t"),
            review::WritebackResult::kFailed);
  EXPECT_TRUE(boxes_.empty()) << "no message box";

  // A file too short to hold the view bytes is left alone.
  testsupport::WriteFile(ParamsFile(), std::string(100, 'x'));
  EXPECT_EQ(review::WriteArchiveViewBytes(ParamsFile(), config_, "t"), review::WritebackResult::kFailed);
  EXPECT_EQ(testsupport::ReadFile(ParamsFile()), std::string(100, 'x'));
}

}  // namespace
