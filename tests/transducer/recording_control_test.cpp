// Measuring and recording control of the main window on test windows that record the calls they
// get: the order of every operation, start and stop from idle and while measuring, the name
// prompt, user events, pauses (also the automatic one), the stop while paused, the experiment's
// global record, an archive that cannot take the experiment, the fragment save with its progress
// and interruption, the shortcuts, the start of the review program, and a stop (and a close) that
// goes on while the disk holds every write.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "archive/date_time.h"
#include "archive/direct_access.h"
#include "channels/charts/live_path.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/base_channel.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"
#include "tools/controlled_file_io.h"
#include "transducer/recording_rules.h"

namespace {

using namespace rectest;
using namespace transducer;

::testing::Environment* const kRecordingControlQt = ::testing::AddGlobalTestEnvironment(
    new testsupport::QtEnvironment("transducer_recording_control_test", true));

// Calls of every test window, in order: "<channel>:<operation>".
std::vector<std::string> gCalls;

// A channel window without a decoder whose clock the test sets; it records its calls and keeps
// the base window's recording operations, so the recorder really writes.
class TestWindow : public TFBaseChannel, public TNoChannelView {
 public:
  TestWindow(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel)
      : TFBaseChannel(hostWindow, host, config, channel) {
    SetView(this);
    State().SetPrepared(1);
  }
  double clock = 5.0;  // seconds of the computer clock
  int32_t points = 0;  // points held in memory
  double samplePeriod = 0.01;
  std::function<void()> onSave;  // runs when the window has saved its fragment
  std::optional<livepath::RecordingGate::DeviceToken> deviceStart_;

  double GetComputerCurrentTime() override { return clock; }
  // Set: PrepareStart sends a device start whose request the test lets through
  // (DeviceStartThrough), as a device's measuring start goes to its worker; until then the
  // window's samples are held back, and the device has started with its first sample after it.
  bool holdDeviceStart = false;
  void PrepareStart() override {
    Log("PrepareStart");
    if (holdDeviceStart) deviceStart_.emplace(Recording().Gate().AwaitDevice());
  }
  void DeviceStartThrough() {
    deviceStart_->DeviceReady();
    Host()->ChannelStateChanged(NKan - 1);  // as the start's completion tells the host
  }
  // The reading thread's live path: a record at every sample period of the clock's [from, to),
  // handed to the recorder as the recording's gate lets it; the clock ends at to.
  void Measure(double from, double to) {
    for (int64_t k = 0; from + double(k) * samplePeriod < to - 1e-9; ++k) {
      clock = from + double(k) * samplePeriod;
      DecoderDataRecord record{};
      record.Values[0] = float(clock);
      Live().RecordLiveSample(record, clock - HostSession().GlobalDeferedTime, 1, false, "TestWindow");
    }
    clock = to;
  }
  int32_t StartMeasuringKanala(int32_t full) override {
    Log("StartMeasuringKanala(" + std::to_string(full) + ")");
    State().SetActive(1);
    return 0;
  }
  int32_t StopMeasuringKanala(int32_t full) override {
    Log("StopMeasuringKanala(" + std::to_string(full) + ")");
    State().SetActive(0);
    return 0;
  }
  void PrepareZapis(const RecordingKinds& kinds) override {
    std::string k;
    for (uint8_t b : kinds) k += char('0' + b);
    Log("PrepareZapis(" + k + ")");
    TFBaseChannel::PrepareZapis(kinds);
  }
  void StartZapis(int32_t f) override {
    Log("StartZapis");
    TFBaseChannel::StartZapis(f);
  }
  void PriostZapis(int32_t f) override {
    Log("PriostZapis");
    TFBaseChannel::PriostZapis(f);
  }
  void ProdolZapis(int32_t f) override {
    Log("ProdolZapis");
    TFBaseChannel::ProdolZapis(f);
  }
  void StopZapisKanala(int32_t f) override {
    Log("StopZapisKanala(" + std::to_string(f) + ")");
    TFBaseChannel::StopZapisKanala(f);
  }
  void StopZapisFragment(double b, double e) override {
    Log("StopZapisFragment");
    TFBaseChannel::StopZapisFragment(b, e);
  }
  void CreateUserEvent(std::string_view text) override {
    Log("CreateUserEvent");
    TFBaseChannel::CreateUserEvent(text);
  }
  void ClearData() override { Log("ClearData"); }
  int32_t GetPointCount() override { return points; }
  // The points of [begin, end] to the recorder, a progress step per 100.
  int32_t SaveMeasurementResults(double begin, double end) override {
    Log("SaveMeasurementResults");
    for (int32_t i = 0; i < points; ++i) {
      const double t = i * samplePeriod;
      if (t < begin || t > end) continue;
      SampleRecord s;
      s.Time = t;
      for (int j = 0; j < 8; ++j) s.SetValue(j, float(NKan * 100 + i));
      SaveSample(s);
      if ((i + 1) % 100 == 0) Host()->StepProgress(false);
    }
    if (onSave) onSave();
    return 0;
  }
  // Recorded samples: this window plays the reading thread.
  void Feed(double from, double to) {
    for (double t = from; t < to - 1e-9; t += samplePeriod) {
      SampleRecord s;
      s.Time = t;
      SaveSample(s);
    }
  }

 private:
  void Log(const std::string& what) { gCalls.push_back(std::to_string(NKan) + ":" + what); }
};

class RecordingControlTest : public RecordingFixture {
 protected:
  void SetUp() override {
    RecordingFixture::SetUp();
    gCalls.clear();
  }
  void MakeStore(const std::string& extra = {}, const std::string& arxdir = {}) {
    // Type 12: no decoder is made; the test windows stand in for the channels.
    Store(2, extra, Key("Kanal1") + Dw("DecoderType", 12) + Key("Kanal2") + Dw("DecoderType", 12), arxdir);
  }
  MainFormOptions TestOptions() {
    MainFormOptions o = Options();
    o.makeWindow = [this](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                          QWidget*) -> TFBaseChannel* {
      auto* w = new TestWindow(hostWindow, host, &c, index + 1);
      windows[static_cast<size_t>(index)] = w;
      return w;
    };
    return o;
  }
  // The calls since the mark.
  static std::vector<std::string> CallsSince(size_t mark) {
    return std::vector<std::string>(gCalls.begin() + static_cast<std::ptrdiff_t>(mark), gCalls.end());
  }
  std::array<TestWindow*, kMaxChannels> windows{};
};

TEST_F(RecordingControlTest, StartZapisFromIdleStartsMeasuringAndItsStopStopsItAgain) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  AnswerName("Опыт");
  size_t mark = gCalls.size();
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  EXPECT_EQ(modalShown, 1);
  EXPECT_TRUE(form.Measuring);
  EXPECT_TRUE(form.MeasuringStartedByRecording);
  EXPECT_EQ(form.Session().RecordingActive, 1);
  ASSERT_NE(form.Saver(), nullptr);
  EXPECT_EQ(CallsSince(mark),
            (std::vector<std::string>{"1:PrepareStart", "2:PrepareStart", "1:StartMeasuringKanala(1)",
                                      "2:StartMeasuringKanala(1)", "1:PrepareZapis(11111122)",
                                      "2:PrepareZapis(11111122)", "1:StartZapis", "2:StartZapis"}));
  EXPECT_TRUE(form.AStopZapis->isEnabled());
  EXPECT_TRUE(form.APriostZapis->isEnabled());
  EXPECT_FALSE(form.AStartZapis->isEnabled());
  EXPECT_TRUE(form.PIdetZapis->isVisibleTo(&form));
  EXPECT_EQ(form.PIdetZapis->text(), QStringLiteral("Идет запись в файл"));

  mark = gCalls.size();
  form.AStopZapis->trigger();
  EXPECT_EQ(CallsSince(mark),
            (std::vector<std::string>{"1:StopZapisKanala(1)", "2:StopZapisKanala(1)",
                                      "1:StopMeasuringKanala(1)", "2:StopMeasuringKanala(1)"}));
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_FALSE(form.Measuring);
  EXPECT_FALSE(form.MeasuringStartedByRecording);
  EXPECT_EQ(form.Session().RecordingActive, 0);
  EXPECT_EQ(form.Saver(), nullptr);
  EXPECT_TRUE(form.AStartZapis->isEnabled());
  EXPECT_TRUE(form.AStartMeasur->isEnabled());
  EXPECT_TRUE(form.ASaveMeasurements->isEnabled());
  // The stop's line comes with its result, after measuring has stopped.
  EXPECT_EQ(From(Texts(form), "Начало измерений"),
            (std::vector<std::string>{"Начало измерений", "Начало записи в файл", "Конец измерений",
                                      "Конец записи в файл"}));
  // The experiment is in the catalog under its name.
  const fs::path dir = form.LastExperimentDirectory();
  EXPECT_TRUE(fs::is_regular_file(dir / "GlobalParametrs"));
  EXPECT_TRUE(fs::is_regular_file(dir / "Adapter1" / "AdapterEvents"));
  EXPECT_TRUE(boxes.empty());
  form.close();
}

// A recording that starts measuring begins once every device has its measuring start (its request
// through, and its first data after it): until then the window does not say it records, and the recording
// keeps its samples from its first moment on (before, it said so at once and lost the stretch until the
// devices' starts came).
TEST_F(RecordingControlTest, ARecordingThatStartsMeasuringBeginsWhenItsDevicesHaveTheirStarts) {
  MakeStore();
  timeouts->recordingDeviceStartMs = 3600 * 1000;  // the test lets the starts through
  TMainForm form(TestOptions());
  Start(form);
  for (TestWindow* w : {windows[0], windows[1]}) w->holdDeviceStart = true;
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(EventuallyPumped([&] { return form.Measuring; }));
  // Half a second of samples while the starts are on their way.
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(5.0, 5.5);
  Pump();
  EXPECT_TRUE(form.RecordingStarting());
  EXPECT_EQ(form.Session().RecordingActive, 0);
  EXPECT_EQ(form.Saver(), nullptr);
  EXPECT_FALSE(form.AStartZapis->isEnabled());
  EXPECT_EQ(Count(Texts(form), "Начало записи в файл"), 0);
  windows[0]->DeviceStartThrough();
  Pump();
  Pump();
  EXPECT_TRUE(form.RecordingStarting()) << "channel 1's request is through, but no data of it came since";
  windows[0]->Measure(5.5, 5.51);  // its first data after the start
  Pump();
  Pump();
  EXPECT_TRUE(form.RecordingStarting()) << "channel 2's start is still on its way";
  windows[1]->DeviceStartThrough();
  windows[1]->Measure(5.5, 5.51);
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_EQ(form.Session().RecordingActive, 1);
  EXPECT_EQ(Count(Texts(form), "Начало записи в файл"), 1);
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(5.51, 6.01);
  form.AStopZapis->trigger();
  ASSERT_TRUE(StopCameBack(form));
  const fs::path dir = form.LastExperimentDirectory();
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0);
    EXPECT_EQ(reader.RecordsPerLevel(0), 50);
    ASSERT_EQ(reader.First(0), 0);
    EXPECT_NEAR(reader.CurrentRecord(0).Time(), 0.0, 1e-9);
    EXPECT_NEAR(reader.CurrentRecord(0).Value(0), 5.51f, 1e-5)
        << "the sample measured as the recording began";
    reader.Close(0, 0);
  }
  EXPECT_TRUE(boxes.empty());
  form.close();
}

// A device whose start does not come through holds the recording no longer than the device-start
// wait: the recording then begins, the protocol says which channel is not measuring yet, and that
// channel's samples join the recording when its start comes.
TEST_F(RecordingControlTest, ADeviceStartThatDoesNotComeHoldsTheRecordingOnlyForItsWait) {
  MakeStore();
  timeouts->recordingDeviceStartMs = 50;
  TMainForm form(TestOptions());
  Start(form);
  windows[1]->holdDeviceStart = true;
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_EQ(form.Session().RecordingActive, 1);
  const std::vector<std::string> lines = Texts(form);
  EXPECT_EQ(Count(lines, "Начало записи в файл"), 1);
  EXPECT_EQ(Count(lines, "Канал-2. Устройство ещё не начало измерения: запись канала начнётся с его ответом"),
            1);
  EXPECT_EQ(Count(lines, "Канал-1. Устройство ещё не начало измерения: запись канала начнётся с его ответом"),
            0);
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(w->clock, w->clock + 0.2);
  windows[1]->DeviceStartThrough();
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(w->clock, w->clock + 0.3);
  form.AStopZapis->trigger();
  ASSERT_TRUE(StopCameBack(form));
  const fs::path dir = form.LastExperimentDirectory();
  for (int n : {1, 2}) {
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0);
    EXPECT_EQ(reader.RecordsPerLevel(0), n == 1 ? 50 : 30) << n;
    reader.Close(0, 0);
  }
  form.close();
}

TEST_F(RecordingControlTest, StartZapisWhileMeasuringLeavesMeasuringRunning) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.AStartMeasur->trigger();
  ASSERT_TRUE(form.Measuring);
  EXPECT_FALSE(form.AStartMeasur->isEnabled());
  EXPECT_TRUE(form.AStopMeasur->isEnabled());
  EXPECT_TRUE(form.AUstSob->isEnabled());
  EXPECT_FALSE(form.ASaveMeasurements->isEnabled());
  size_t mark = gCalls.size();
  form.StartZapis(1);  // a window's own control: no name asked
  ASSERT_TRUE(StartCameBack(form));
  EXPECT_EQ(modalShown, 0);
  EXPECT_FALSE(form.MeasuringStartedByRecording);
  EXPECT_EQ(CallsSince(mark),
            (std::vector<std::string>{"1:PrepareZapis(11111122)", "2:PrepareZapis(11111122)", "1:StartZapis",
                                      "2:StartZapis"}));
  mark = gCalls.size();
  form.StopZapis();  // a window's own control
  EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"1:StopZapisKanala(1)", "2:StopZapisKanala(1)"}));
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_TRUE(form.Measuring);
  // The name of a recording without a name is its folder's.
  EXPECT_EQ(CatalogValue(archive(), form.LastExperimentDirectory(), "ExperimentName"),
            fs::path(form.LastExperimentDirectory()).filename().string());
  form.AStopMeasur->trigger();
  EXPECT_FALSE(form.Measuring);
  form.close();
}

TEST_F(RecordingControlTest, SecondStartWhileThePromptIsOpenAndCancelLeaveEverythingAsItWas) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  const std::vector<std::string> before = Texts(form);
  int inner = 0;
  modal = [&](QDialog& d) {
    // While the prompt is open: the menu, the shortcut's action and a window's control.
    EXPECT_TRUE(form.NamePromptOpen());
    EXPECT_EQ(form.Session().RecordingActive, 0) << "not recording before the saver exists";
    form.AStartZapis->trigger();
    form.StartZapis(1);
    inner = modalShown;
    d.reject();
    return int(QDialog::Rejected);
  };
  const size_t mark = gCalls.size();
  form.AStartZapis->trigger();
  EXPECT_EQ(inner, 1) << "no second prompt";
  EXPECT_EQ(modalShown, 1);
  EXPECT_FALSE(form.NamePromptOpen());
  EXPECT_EQ(form.Session().RecordingActive, 0);
  EXPECT_FALSE(form.Measuring);
  EXPECT_EQ(form.Saver(), nullptr);
  EXPECT_TRUE(CallsSince(mark).empty());
  EXPECT_EQ(Texts(form), before);
  EXPECT_TRUE(form.AStartZapis->isEnabled());
  for (const auto& entry : fs::recursive_directory_iterator(archive()))
    EXPECT_EQ(entry.path().filename().string().rfind("Experiment", 0), std::string::npos) << entry.path();
  EXPECT_TRUE(form.LastExperimentDirectory().empty());
  form.close();
}

TEST_F(RecordingControlTest, UserEventHasOneTimeAndOneNumberOnEveryMeasuringWindow) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.StartMeasuring();
  windows[0]->clock = 7.25;
  windows[1]->clock = 7.5;  // the latest channel time makes the common time
  form.EEventLabel->setText(QStringLiteral("Удар"));
  const int32_t number = form.Session().CommonEventCounter;
  form.AUstSob->trigger();
  EXPECT_EQ(form.Session().CommonEventCounter, number + 1);
  for (int n : {1, 2}) {
    const TFBaseChannel* w = form.ChannelWindow(n);
    ASSERT_GE(w->Events().Count(), 1);
    const SobitieRecord& e = w->Events().At(static_cast<size_t>(w->Events().Count() - 1));
    EXPECT_EQ(e.TSobitia, kEventClick) << n;
    EXPECT_EQ(e.NSobitia, number) << n;
    EXPECT_DOUBLE_EQ(e.TimeSob, 7.5 - 5.0) << n;  // since the common start at 5.0
    EXPECT_EQ(e.TextUtf8(), "Удар") << n;
  }
  EXPECT_TRUE(form.AUstSob->isEnabled());
  // A window that does not measure gets no event.
  windows[1]->StopMeasuringKanala(0);
  const size_t mark = gCalls.size();
  form.AUstSob->trigger();
  EXPECT_EQ(CallsSince(mark), (std::vector<std::string>{"1:CreateUserEvent"}));
  form.StopMeasuring();
  form.close();
}

// StopMeasuring while paused, measuring started by hand or by the recording: the recording stops
// first, then measuring, each once.
TEST_F(RecordingControlTest, StopMeasuringWhilePausedStopsTheRecordingThenMeasuringOnce) {
  for (const bool startedByRecording : {false, true}) {
    SCOPED_TRACE(startedByRecording);
    gCalls.clear();
    MakeStore();
    TMainForm form(TestOptions());
    Start(form);
    if (!startedByRecording) form.StartMeasuring();
    form.StartZapis(1);
    ASSERT_TRUE(StartCameBack(form));
    ASSERT_EQ(form.MeasuringStartedByRecording, startedByRecording);
    form.APriostZapis->trigger();
    EXPECT_TRUE(form.APriostZapis->isChecked());
    EXPECT_EQ(form.Session().RecordingPaused, 1);
    EXPECT_EQ(form.PIdetZapis->text(), QStringLiteral("Запись приостановлена"));
    windows[0]->clock = 9.0;
    const int32_t counter = form.Session().CommonEventCounter;
    const size_t mark = gCalls.size();
    form.AStopMeasur->trigger();
    EXPECT_EQ(CallsSince(mark),
              (std::vector<std::string>{"1:StopZapisKanala(1)", "2:StopZapisKanala(1)",
                                        "1:StopMeasuringKanala(1)", "2:StopMeasuringKanala(1)"}));
    EXPECT_EQ(form.Session().CommonEventCounter, counter + 2) << "one step for each stop";
    EXPECT_DOUBLE_EQ(form.Session().MeasurementStopTime, 9.0 - 5.0);
    ASSERT_TRUE(StopCameBack(form));
    const std::vector<std::string> all = Texts(form);
    ASSERT_GE(all.size(), 3u);
    EXPECT_EQ(
        std::vector<std::string>(all.end() - 3, all.end()),
        (std::vector<std::string>{"Запись в файл приостановлена", "Конец измерений", "Конец записи в файл"}));
    EXPECT_FALSE(form.Measuring);
    EXPECT_EQ(form.Session().RecordingActive, 0);
    EXPECT_FALSE(form.APriostZapis->isChecked());
    EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form));
    form.close();
  }
}

// The panel in the menu bar's corner is drawn in the state's colour, not in the bar's grey:
// money green while recording, yellow while paused, green again after resuming.
TEST_F(RecordingControlTest, RecordingPanelIsGreenWhileRecordingAndYellowWhilePaused) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.StartZapis(1);
  ASSERT_TRUE(StartCameBack(form));
  // A pixel of the panel's face beside its centred text.
  auto face = [&form] {
    const QImage image = form.PIdetZapis->grab().toImage();
    return image.pixelColor(2, image.height() / 2);
  };
  const struct {
    const char* step;
    QColor colour;
  } kSteps[] = {{"recording", QColor(192, 220, 192)},
                {"paused", QColor(255, 255, 0)},
                {"resumed", QColor(192, 220, 192)}};
  for (const auto& step : kSteps) {
    SCOPED_TRACE(step.step);
    if (std::string(step.step) != "recording") form.APriostZapis->trigger();
    ASSERT_TRUE(form.PIdetZapis->isVisibleTo(&form));
    EXPECT_EQ(face().name().toStdString(), step.colour.name().toStdString());
  }
  form.StopMeasuring();
  form.close();
}

TEST_F(RecordingControlTest, AutomaticPauseAfterTheIntervalOffWhilePaused) {
  MakeStore(Dw("IntervZapisi", 1));
  TMainForm form(TestOptions());
  Start(form);
  form.StartZapis(1);
  ASSERT_TRUE(StartCameBack(form));
  EXPECT_TRUE(form.TimerZapis->isActive());
  EXPECT_EQ(form.TimerZapis->interval(), 1000);
  // The timer's firing pauses the recording.
  ASSERT_TRUE(EventuallyPumped([&] { return form.Session().RecordingPaused != 0; }));
  EXPECT_FALSE(form.TimerZapis->isActive()) << "off while paused";
  EXPECT_TRUE(form.APriostZapis->isChecked());
  form.APriostZapis->trigger();  // resume
  EXPECT_EQ(form.Session().RecordingPaused, 0);
  EXPECT_TRUE(form.TimerZapis->isActive());
  EXPECT_EQ(form.TimerZapis->interval(), 1000);
  ASSERT_TRUE(EventuallyPumped([&] { return form.Session().RecordingPaused != 0; }));
  const std::vector<std::string> lines = Texts(form);
  EXPECT_EQ(Count(lines, "Запись в файл приостановлена"), 2);
  EXPECT_EQ(Count(lines, "Запись в файл продолжена"), 1);
  // Pausing again while paused, or resuming while running, changes nothing.
  const size_t mark = gCalls.size();
  form.PriostZapis(true);
  EXPECT_TRUE(CallsSince(mark).empty());
  form.StopZapis(0.0);
  EXPECT_FALSE(form.TimerZapis->isActive());
  form.close();
}

// The experiment's global record as written for a recording and for a saved fragment.
TEST_F(RecordingControlTest, GlobalParametrsOfARecordingAndOfAFragment) {
  MakeStore(Dw("KUZ", 4) + Dw("IntervObnov", 300) + Dw("AxisMax", 60));
  TMainForm form(TestOptions());
  Start(form);
  form.Session().AllowableLewelsVisible = 1;
  form.StartZapis(1);
  ASSERT_TRUE(StartCameBack(form));
  form.StopZapis(0.0);
  ASSERT_TRUE(StopCameBack(form));
  const std::string recording =
      testsupport::ReadFile(fs::path(form.LastExperimentDirectory()) / "GlobalParametrs");
  const std::string expectRecording{
      "\x00\x00\x00\x00\x00\x00\x4e\x40"  // 60.0
      "\x02\x00\x00\x00"                  // KolKan
      "\xdc\x05\x00\x00"                  // 300 / 0.2 = 1500
      "\x04\x00\x00\x00"                  // KUZ
      "\x00\x01",
      22};
  EXPECT_EQ(recording, expectRecording);

  for (TestWindow* w : {windows[0], windows[1]}) w->points = 10;
  modal = [&](QDialog& d) {
    auto* dialog = dynamic_cast<TFSaveMeasurementDialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    dialog->EEndTime->setText(QStringLiteral("1"));
    dialog->OKBtnClick();
    EXPECT_TRUE(EventuallyPumped([&] { return dialog->Finished(); }));
    dialog->BExit->click();
    return dialog->result();
  };
  form.ASaveMeasurements->trigger();
  const std::string fragment =
      testsupport::ReadFile(fs::path(form.LastExperimentDirectory()) / "GlobalParametrs");
  std::string expectFragment = expectRecording;
  expectFragment[16] = '\x01';  // KUZ 1
  EXPECT_EQ(fragment, expectFragment);
  form.close();
}

// Today's day folder of the archive is a regular file: no experiment folder can be made.
TEST_F(RecordingControlTest, UnwritableArchiveLeavesMeasuringAsItWas) {
  for (const bool measuring : {false, true}) {
    SCOPED_TRACE(measuring);
    platform::TRequestRunner::JoinRetired();  // the last window's protocol write, before its day goes
    boxes.clear();
    MakeStore();
    TMainForm form(TestOptions());
    Start(form);
    const fs::path day =
        archive::ResolveArchivePath(archive(), archive::DatePrefix(archive::DateOf(archive::NowDateTime())));
    fs::remove_all(day);
    fs::create_directories(day.parent_path());
    testsupport::WriteFile(day, "not a folder");
    if (measuring) form.StartMeasuring();
    const size_t mark = gCalls.size();
    const std::vector<std::string> before = Texts(form);
    form.StartZapis(1);
    ASSERT_TRUE(StartCameBack(form));
    EXPECT_EQ(form.Session().RecordingActive, 0);
    EXPECT_EQ(form.Saver(), nullptr);
    EXPECT_EQ(form.Measuring, measuring);
    EXPECT_TRUE(CallsSince(mark).empty());
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Не удалось создать папку эксперимента"), std::string::npos);
    const std::vector<std::string> after = Texts(form);
    ASSERT_EQ(after.size(), before.size() + 1);
    EXPECT_EQ(after.back().rfind("Не удалось создать папку эксперимента", 0), 0u);
    EXPECT_EQ(form.Protocol().Document().lines.back().runs.at(0).colour, clRed);
    EXPECT_TRUE(form.AStartZapis->isEnabled());
    if (measuring) form.StopMeasuring();
    form.close();
  }
}

// Saving a fragment: steps on the event loop, the progress, the events and the data written.
TEST_F(RecordingControlTest, FragmentSaveWritesEveryWindowStepByStep) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.StartMeasuring();
  form.StopMeasuring();
  EXPECT_TRUE(form.ASaveMeasurements->isEnabled());
  // No points: nothing is offered.
  form.ASaveMeasurements->trigger();
  EXPECT_EQ(modalShown, 0);

  windows[0]->points = 250;
  windows[1]->points = 150;
  form.Session().MeasurementStopTime = 12.345;
  std::vector<std::string> stepsSeen;
  modal = [&](QDialog& d) {
    auto* dialog = dynamic_cast<TFSaveMeasurementDialog*>(&d);
    EXPECT_NE(dialog, nullptr);
    if (dialog == nullptr) return int(QDialog::Rejected);
    EXPECT_EQ(dialog->ProgressBar1->maximum(), 400);
    EXPECT_EQ(dialog->EBeginTime->text(), QStringLiteral("0"));
    EXPECT_TRUE(dialog->EEndTime->text() == QStringLiteral("12.35") ||
                dialog->EEndTime->text() == QStringLiteral("12,35"));
    dialog->EExperimentName->setText(QStringLiteral("Фрагмент"));
    dialog->EBeginTime->setText(QStringLiteral("0.5"));
    dialog->EEndTime->setText(QStringLiteral("2"));
    const size_t mark = gCalls.size();
    dialog->OKBtnClick();
    // Nothing of the windows ran inside the click: the steps come from the event loop.
    stepsSeen = CallsSince(mark);
    EXPECT_TRUE(form.FragmentSaving());
    EXPECT_FALSE(form.AStartZapis->isEnabled());
    EXPECT_FALSE(form.AStartMeasur->isEnabled());
    EXPECT_TRUE(dialog->PanelWait->isVisibleTo(dialog));
    EXPECT_FALSE(dialog->OKBtn->isEnabled());
    EXPECT_FALSE(dialog->BExit->isEnabled());
    EXPECT_TRUE(EventuallyPumped([&] { return dialog->Finished(); }));
    EXPECT_EQ(dialog->STWait->text(), QStringLiteral("Сохранение результатов измерений успешно завершено"));
    EXPECT_TRUE(dialog->BExit->isEnabled());
    EXPECT_FALSE(dialog->BInterrupt->isEnabled());
    // 100 per step of the main window and per 100 points saved by a window, up to the points.
    EXPECT_EQ(dialog->ProgressBar1->value(), 400);
    dialog->BExit->click();
    return dialog->result();
  };
  const size_t mark = gCalls.size();
  form.ASaveMeasurements->trigger();
  EXPECT_EQ(modalShown, 1);
  // The windows are prepared once the saver's start has come back from its runner.
  EXPECT_TRUE(stepsSeen.empty());
  EXPECT_EQ(CallsSince(mark),
            (std::vector<std::string>{"1:PrepareZapis(22222222)", "2:PrepareZapis(22222222)",
                                      "1:SaveMeasurementResults", "1:StopZapisFragment",
                                      "2:SaveMeasurementResults", "2:StopZapisFragment"}));
  EXPECT_FALSE(form.FragmentSaving());
  EXPECT_EQ(form.Saver(), nullptr);
  EXPECT_EQ(form.SaveDialog(), nullptr);
  EXPECT_TRUE(form.AStartZapis->isEnabled());
  const std::vector<std::string> lines = Texts(form);
  EXPECT_EQ(Count(lines, "Начало записи в файл"), 1);
  EXPECT_EQ(lines.back(), "Конец записи в файл");

  // The experiment: "Saved: " and the name, factor 1, every kind 2, the start and end marks.
  const fs::path dir = form.LastExperimentDirectory();
  EXPECT_EQ(CatalogValue(archive(), dir, "ExperimentName"), "Saved: Фрагмент");
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::vector<SobitieRecord> events = StoredEvents(dir, n);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events.front().TSobitia, 27);
    EXPECT_DOUBLE_EQ(events.front().TimeSob, 0.5);
    EXPECT_EQ(events.back().TSobitia, 28);
    EXPECT_DOUBLE_EQ(events.back().TimeSob, 2.0);
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0);
    for (int j = 0; j < 8; ++j) EXPECT_EQ(reader.ComponentKind(j), 2) << j;
    // Points 50..(150 or 200) of the window at 0.01 s: [0.5, 2.0] holds 151, the second window's 100.
    const int32_t expected = n == 1 ? 151 : 100;
    EXPECT_EQ(reader.RecordsPerLevel(0), expected);
    ASSERT_EQ(reader.First(0), 0);
    EXPECT_NEAR(reader.CurrentRecord(0).Time(), 0.5, 1e-9);
    EXPECT_FLOAT_EQ(reader.CurrentRecord(0).Value(0), float(n * 100 + 50));
    reader.Close(0, 0);
  }
  form.close();
}

TEST_F(RecordingControlTest, InterruptStopsAtTheNextWindowAndTheExperimentIsStillClosed) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.StartMeasuring();
  form.StopMeasuring();
  for (TestWindow* w : {windows[0], windows[1]}) w->points = 300;
  modal = [&](QDialog& d) {
    auto* dialog = dynamic_cast<TFSaveMeasurementDialog*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    // "Прервать" while the first window saves.
    windows[0]->onSave = [dialog] {
      dialog->BInterrupt->click();
      EXPECT_EQ(dialog->STWait->text(), QStringLiteral("Сохранение результатов измерений было прервано"));
      EXPECT_TRUE(dialog->BExit->isEnabled());
    };
    dialog->EExperimentName->setText(QStringLiteral("x"));
    dialog->EEndTime->setText(QStringLiteral("10"));
    dialog->OKBtnClick();
    EXPECT_TRUE(EventuallyPumped([&] { return !form.FragmentSaving(); }));
    EXPECT_EQ(dialog->STWait->text(), QStringLiteral("Сохранение результатов измерений было прервано"))
        << "the interruption's text stays";
    dialog->BExit->click();
    return dialog->result();
  };
  form.ASaveMeasurements->trigger();
  ASSERT_EQ(modalShown, 1);
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "2:SaveMeasurementResults"), 0);
  EXPECT_EQ(std::count(gCalls.begin(), gCalls.end(), "2:StopZapisFragment"), 1) << "its files are closed";
  const fs::path dir = form.LastExperimentDirectory();
  EXPECT_EQ(CatalogValue(archive(), dir, "ExperimentName"), "Saved: x");
  EXPECT_TRUE(fs::is_regular_file(dir / "GlobalParametrs"));
  for (int n : {1, 2})
    EXPECT_TRUE(fs::is_regular_file(dir / ("Adapter" + std::to_string(n)) / "AdapterParametrs")) << n;
  EXPECT_EQ(form.ChannelWindow(2)->Recording().Recorder(), nullptr);
  form.close();
}

// Closing the program while it records: the recording ends first, with its files and entry.
TEST_F(RecordingControlTest, CloseWhileRecordingEndsTheExperimentWhole) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  form.StartZapis(1);
  ASSERT_TRUE(StartCameBack(form));
  windows[0]->Feed(0, 0.5);
  EXPECT_TRUE(form.close());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Установлен режим записи измерений в файл"), std::string::npos);
  EXPECT_EQ(form.Session().RecordingActive, 0);
  EXPECT_EQ(form.Saver(), nullptr);
  ASSERT_TRUE(StopCameBack(form));  // the process waits for it at its end
  const fs::path dir = form.LastExperimentDirectory();
  EXPECT_TRUE(fs::is_regular_file(dir / "GlobalParametrs"));
  TDirectAccess reader(1, 0);
  ASSERT_EQ(reader.Open(true, 1, (dir / "Adapter1").string(), 8, nullptr), 0);
  EXPECT_EQ(reader.RecordsPerLevel(0), 50);
  const std::vector<std::string> lines = Texts(form);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(
      std::vector<std::string>(lines.end() - 3, lines.end()),
      (std::vector<std::string>{"Конец измерений", "Конец записи в файл", "Завершение работы программы "}));
}

// The disk fills while two windows record: the recorder ends the recording at the failed write
// and the window ends it too, at once and by itself: the controls are idle, one box and one red
// protocol line give the cause in words, and the experiment's stop event says why.
TEST_F(RecordingControlTest, AFullDiskEndsTheRecordingWithOneBoxAndOneRedLine) {
  MakeStore();
  recordingio::ControlledIo io;
  io.FillDiskAt(
      [](const std::string& path) {
        const fs::path p(path);
        return p.filename() == "Level0" && p.parent_path().filename() == "Adapter1";
      },
      3);
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  TMainForm form(options);
  Start(form);
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_NE(form.Saver(), nullptr);
  windows[0]->Feed(0, 30);  // 3000 samples: 30 level-0 blocks
  windows[1]->Feed(0, 30);
  ASSERT_TRUE(EventuallyPumped([&] { return form.Saver() == nullptr && !form.RecordingStopping(); }))
      << "the recording went on";
  for (int i = 0; i < 5; ++i) Pump();  // anything else the recorder might have posted

  EXPECT_TRUE(io.DiskFull());
  EXPECT_EQ(form.Session().RecordingActive, 0);
  EXPECT_FALSE(form.Measuring);  // it was started by the recording
  EXPECT_TRUE(form.AStartZapis->isEnabled());
  EXPECT_FALSE(form.AStopZapis->isEnabled());
  EXPECT_FALSE(form.APriostZapis->isEnabled());
  EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("на диске нет свободного места"), std::string::npos) << boxes[0];
  const std::vector<std::string> red = RedLines(form);
  ASSERT_EQ(red.size(), 1u) << red.back();
  EXPECT_NE(red[0].find("Ошибка записи файла"), std::string::npos) << red[0];
  EXPECT_NE(red[0].find("на диске нет свободного места"), std::string::npos) << red[0];
  EXPECT_EQ(Count(Texts(form), "Конец записи в файл"), 1);

  const fs::path dir = form.LastExperimentDirectory();
  for (int n = 1; n <= 2; ++n) {
    const std::vector<SobitieRecord> events = StoredEvents(dir, n);
    ASSERT_FALSE(events.empty()) << n;
    EXPECT_EQ(events.back().TextUtf8(), "Запись прервана: на диске нет свободного места") << n;
    // The window's own event list shows the stop as it is stored, with its cause.
    const TChannelEvents& shown = windows[static_cast<size_t>(n - 1)]->Events();
    std::vector<std::string> stops;
    for (const SobitieRecord& e : shown.All())
      if (e.TSobitia == kEventStop) stops.push_back(e.TextUtf8());
    EXPECT_EQ(stops, std::vector<std::string>{events.back().TextUtf8()}) << n;
    TDirectAccess reader(1, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0) << n;
    if (n == 1) {
      EXPECT_LT(reader.RecordsPerLevel(0), 3000);  // it ends at the failed write
    }
  }
  EXPECT_FALSE(CatalogValue(archive(), dir, "Date").empty());
  form.close();
}

// A pause on a loaded machine: a sample of channel 1 came later than the time the window takes for
// the pause (its reading thread ran between that moment and the window's pause). The pause comes
// after every sample recorded: each channel's first fragment ends at or before its pause event
// (before, channel 1 kept a record after it).
TEST_F(RecordingControlTest, APauseComesAfterEverySampleRecordedBeforeIt) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);
  AnswerName("Опыт");
  form.StartMeasuring();
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(w->clock, w->clock + 1.0);
  windows[0]->Measure(windows[0]->clock, windows[0]->clock + 0.05);  // channel 1 a little ahead
  windows[0]->clock = windows[1]->clock;  // the clock the pause's time is taken from
  form.APriostZapis->trigger();
  ASSERT_EQ(form.Session().RecordingPaused, 1);
  for (TestWindow* w : {windows[0], windows[1]}) w->clock += 0.5;
  form.APriostZapis->trigger();
  for (TestWindow* w : {windows[0], windows[1]}) w->Measure(w->clock, w->clock + 0.3);
  form.AStopZapis->trigger();
  ASSERT_TRUE(StopCameBack(form));
  const fs::path dir = form.LastExperimentDirectory();
  for (int n : {1, 2}) {
    SCOPED_TRACE(n);
    const std::vector<SobitieRecord> events = StoredEvents(dir, n);
    const auto pause = std::find_if(events.begin(), events.end(),
                                    [](const SobitieRecord& e) { return e.TSobitia == kEventPause; });
    ASSERT_NE(pause, events.end());
    TDirectAccess reader(n, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0);
    ASSERT_EQ(reader.FragmentCount(), 2u);
    EXPECT_LE(reader.Table().Fragments[0].FragmentEnd, pause->TimeSob + 1e-9)
        << "a record after the pause event";
    reader.Close(0, 0);
  }
  form.close();
}

// A loaded machine's disk: channel 2's writer is held as it puts its journal in place. The window
// says it records ("Идет запись в файл", "Начало записи в файл") only once every channel's files
// and journal are on the disk, so a kill from then on keeps every channel's samples (before, it
// said so as the writers were started, and a kill a moment later found no channel file at all).
TEST_F(RecordingControlTest, TheWindowSaysItRecordsOnceEveryChannelsFilesAreOnTheDisk) {
  MakeStore();
  recordingio::ControlledIo io;
  std::mutex m;
  std::condition_variable cv;
  bool held = false, released = false;
  io.onOperation = [&](recordingio::ControlledIo::Operation kind, const std::string& path) {
    const fs::path p(path);
    if (kind != recordingio::ControlledIo::Operation::kRename || p.filename() != archive::kJournalFileName ||
        p.parent_path().filename() != "Adapter2")
      return;
    std::unique_lock<std::mutex> lk(m);
    held = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
  };
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  TMainForm form(options);
  Start(form);
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  const bool reached = EventuallyPumped([&] {
    std::lock_guard<std::mutex> lk(m);
    return held;
  });
  auto release = [&] {
    std::lock_guard<std::mutex> lk(m);
    released = true;
    cv.notify_all();
  };
  if (!reached) release();
  ASSERT_TRUE(reached) << "channel 2's journal was never written";
  ASSERT_TRUE(EventuallyPumped([&] {
    return fs::exists(fs::path(form.LastExperimentDirectory()) / "Adapter1" / archive::kJournalFileName);
  }));
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_EQ(form.Session().RecordingActive, 1);
  EXPECT_TRUE(form.RecordingStarting());
  EXPECT_EQ(Count(Texts(form), "Начало записи в файл"), 0) << "said before channel 2's journal was there";
  EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form) &&
               form.PIdetZapis->text() == QStringLiteral("Идет запись в файл"));
  release();
  ASSERT_TRUE(StartCameBack(form));
  for (int n : {1, 2})
    EXPECT_TRUE(fs::exists(fs::path(form.LastExperimentDirectory()) / ("Adapter" + std::to_string(n)) /
                           archive::kJournalFileName))
        << n;
  EXPECT_EQ(Count(Texts(form), "Начало записи в файл"), 1);
  EXPECT_TRUE(form.PIdetZapis->isVisibleTo(&form));
  EXPECT_EQ(form.PIdetZapis->text(), QStringLiteral("Идет запись в файл"));
  form.AStopZapis->trigger();
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_EQ(From(Texts(form), "Начало записи в файл"),
            (std::vector<std::string>{"Начало записи в файл", "Конец измерений", "Конец записи в файл"}));
  form.close();
}

// The disk fills at each write of a fragment save, or is full (or has less room than the save's
// reserve) before it begins: the dialog says the save failed, never that it succeeded, and the
// save leaves nothing in the archive (the windows still hold the points): no catalog entry, no
// mark, no file, its folder gone and its number free again. Before, the experiment was listed
// whatever reached the disk (channels without their records that no reader opens), or left
// uncatalogued with its files and mark for the next start to list.
TEST_F(RecordingControlTest, AFragmentSaveOnADiskThatFillsSaysSoAndLeavesNothing) {
  struct Case {
    const char* file;
    const char* folder;  // "" for the experiment's and the archive's own files
    int skip;            // writes of that file that still fit
    int64_t freeBefore;  // >= 0: the disk is full before the save, with this much room left
  };
  const Case cases[] = {
      {"GlobalParametrs", "", 0, -1},
      {"Recording.ini", "", 0, -1},
      {"AdapterDifferences", "Adapter1", 0, -1},
      {"AdapterParametrs", "Adapter2", 0, -1},
      {"Level0", "Adapter1", 0, -1},
      {"Level0", "Adapter2", 2, -1},
      {"Level1", "Adapter1", 0, -1},
      {"BreakTable.rec", "Adapter1", 0, -1},
      {"AdapterEvents", "Adapter2", 0, -1},
      {"BreakTable", "Adapter1", 0, -1},
      {"Contents.ini", "", 0, -1},
      {"(full before the save)", "", 0, 0},
      {"(less room than the reserve)", "", 0, 600 << 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folder) + "/" + c.file + " after " + std::to_string(c.skip));
    // The last case's window handed its protocol's last write to a retired job: done before its
    // archive goes, as at the program's end.
    platform::TRequestRunner::JoinRetired();
    fs::remove_all(archive());
    fs::create_directories(archive());
    boxes.clear();
    MakeStore();
    recordingio::ControlledIo io;
    io.FillDiskAt(
        [c](const std::string& path) {
          const fs::path p(path);
          const std::string base = p.filename().string();
          if (base.find("reserve") != std::string::npos) return false;
          if (c.folder[0] != '\0' && p.parent_path().filename() != c.folder) return false;
          return base == c.file || base.rfind(std::string(c.file) + ".tmp", 0) == 0;
        },
        c.skip);
    if (c.freeBefore >= 0) io.FillDiskNow(uint64_t(c.freeBefore));
    MainFormOptions options = TestOptions();
    options.recorderIo = &io;
    TMainForm form(options);
    Start(form);
    form.StartMeasuring();
    form.StopMeasuring();
    windows[0]->points = 450;  // 4.5 s at 0.01 s: four whole level-0 blocks and half of one
    windows[1]->points = 350;
    QString status;
    modal = [&](QDialog& d) {
      auto* dialog = dynamic_cast<TFSaveMeasurementDialog*>(&d);
      if (dialog == nullptr) return int(QDialog::Rejected);
      dialog->EExperimentName->setText(QStringLiteral("Полный диск"));
      dialog->EEndTime->setText(QStringLiteral("4"));
      dialog->OKBtnClick();
      EXPECT_TRUE(EventuallyPumped([&] { return dialog->Finished() && !form.FragmentSaving(); }));
      status = dialog->STWait->text();
      dialog->BExit->click();
      return dialog->result();
    };
    form.ASaveMeasurements->trigger();
    ASSERT_TRUE(io.DiskFull()) << "the disk never filled";
    EXPECT_NE(status, QStringLiteral("Сохранение результатов измерений успешно завершено"));
    EXPECT_TRUE(status.contains(QStringLiteral("на диске нет свободного места"))) << status.toStdString();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("на диске нет свободного места"), std::string::npos) << boxes[0];
    EXPECT_NE(boxes[0].find(recorder_text::kSaveDiscarded), std::string::npos) << boxes[0];
    EXPECT_TRUE(form.ASaveMeasurements->isEnabled());

    // Nothing of the save is left: no catalog entry, no folder, nothing for the next start.
    const fs::path dir = form.LastExperimentDirectory();
    ASSERT_FALSE(dir.empty());
    EXPECT_TRUE(CatalogValue(archive(), dir, "Date").empty());
    EXPECT_FALSE(fs::exists(dir)) << "the failed save's folder is left";
    EXPECT_TRUE(FindInterruptedExperiments(archive()).empty());
    EXPECT_TRUE(CompleteInterruptedExperiments(archive()).empty());
    form.close();
  }
}

// Little room left on the archive's disk: one warning line and one box at the start, and the
// recording goes on.
TEST_F(RecordingControlTest, LittleFreeSpaceIsToldOnceAndTheRecordingGoesOn) {
  MakeStore();
  MainFormOptions options = TestOptions();
  std::atomic<int> asked{0};
  options.archiveFreeSpace = [&](const std::string&) {
    ++asked;
    return int64_t(64) << 10;
  };
  TMainForm form(options);
  Start(form);
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_NE(form.Saver(), nullptr);
  ASSERT_TRUE(EventuallyPumped([&] { return !boxes.empty(); }));
  for (int i = 0; i < 5; ++i) Pump();
  EXPECT_GE(asked.load(), 1);
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("На диске архива мало места"), std::string::npos) << boxes[0];
  const std::vector<std::string> red = RedLines(form);
  ASSERT_EQ(red.size(), 1u);
  EXPECT_NE(red[0].find("На диске архива мало места"), std::string::npos) << red[0];
  EXPECT_EQ(form.Session().RecordingActive, 1);
  EXPECT_TRUE(form.AStopZapis->isEnabled());
  form.AStopZapis->trigger();
  EXPECT_EQ(boxes.size(), 1u);
  form.close();
}

// A warning of little room still open when its recording ends (the disk filled, or the user
// stopped it) closes by itself: what it warned of is over, and when the disk filled, the box
// that says so is the only one left. The boxes are real here: the warning runs its own modal
// loop and the recording ends inside it, as on a bench where nobody closed the warning. Before,
// the warning stayed under the box of the fill, still saying the recording would fill the disk.
TEST_F(RecordingControlTest, AWarningOfLittleRoomStillOpenClosesWhenItsRecordingEnds) {
  for (const bool fill : {true, false}) {
    SCOPED_TRACE(fill ? "the disk fills" : "the recording is stopped");
    platform::TRequestRunner::JoinRetired();
    fs::remove_all(archive());
    fs::create_directories(archive());
    MakeStore();
    recordingio::ControlledIo io;
    if (fill)
      io.FillDiskAt(
          [](const std::string& path) {
            const fs::path p(path);
            return p.filename() == "Level0" && p.parent_path().filename() == "Adapter1";
          },
          3);
    MainFormOptions options = TestOptions();
    options.recorderIo = &io;
    options.archiveFreeSpace = [](const std::string&) { return int64_t(64) << 10; };
    TMainForm form(options);
    Start(form);

    std::vector<QString> opened;  // the boxes' texts in the order they opened
    bool warningLeftOpen = false;
    AnswerName("Опыт");
    const std::function<int(QDialog&)> name = modal;
    modal = [&](QDialog& d) {
      auto* box = qobject_cast<QMessageBox*>(&d);
      if (box == nullptr) return name(d);
      opened.push_back(box->text());
      if (!box->text().contains(QStringLiteral("мало места"))) return int(QMessageBox::Ok);
      QTimer::singleShot(0, &form, [&, box] {
        EXPECT_TRUE(EventuallyPumped([&] { return form.Saver() != nullptr && !form.RecordingStarting(); }));
        if (fill) {
          windows[0]->Feed(0, 30);
          windows[1]->Feed(0, 30);
        } else {
          form.AStopZapis->trigger();
        }
        EXPECT_TRUE(EventuallyPumped([&] {
          return form.Saver() == nullptr && !form.RecordingStopping() && opened.size() == (fill ? 2u : 1u);
        }));
        if (box->isVisible()) {
          warningLeftOpen = true;
          box->reject();
        }
      });
      return box->exec();
    };
    const platform::MessageBoxHandler answered = platform::SetMessageBoxHandler({});
    form.AStartZapis->trigger();
    const bool ended = EventuallyPumped([&] { return !opened.empty() && form.Saver() == nullptr; });
    platform::SetMessageBoxHandler(answered);
    modal = nullptr;
    ASSERT_TRUE(ended);
    EXPECT_FALSE(warningLeftOpen) << "the warning stayed open after its recording ended";
    ASSERT_EQ(opened.size(), fill ? 2u : 1u);
    EXPECT_TRUE(opened[0].contains(QStringLiteral("На диске архива мало места"))) << opened[0].toStdString();
    if (fill) {
      EXPECT_TRUE(opened[1].contains(QStringLiteral("на диске нет свободного места")))
          << opened[1].toStdString();
    }
    EXPECT_EQ(form.Session().RecordingActive, 0);
    form.close();
  }
}

// No two actions of the window share a shortcut (Qt would fire neither); the recording actions
// have theirs.
TEST_F(RecordingControlTest, ShortcutsAreUniqueAndAsStored) {
  MakeStore();
  TMainForm form(TestOptions());
  Start(form);  // the channel windows' frames bring actions of their own
  // A key belongs to one action of the window, or to one action of each channel frame (a frame's
  // own keys act only while it has the focus, so frames may share them, but not with the window).
  std::map<QString, QString> windowKeys;
  std::vector<std::pair<QString, QString>> frameKeys;
  for (QAction* a : form.findChildren<QAction*>()) {
    bool inFrame = false;
    for (QObject* o = a->parent(); o != nullptr && !inFrame; o = o->parent())
      inFrame = qobject_cast<QMdiSubWindow*>(o) != nullptr;
    for (const QKeySequence& k : a->shortcuts()) {
      const QString key = k.toString();
      if (inFrame) {
        frameKeys.emplace_back(key, a->text());
        continue;
      }
      EXPECT_EQ(windowKeys.count(key), 0u) << key.toStdString() << " of " << a->text().toStdString()
                                           << " and " << windowKeys[key].toStdString();
      windowKeys[key] = a->text();
    }
  }
  EXPECT_FALSE(frameKeys.empty()) << "the frames keep their other keys";
  for (const auto& [key, text] : frameKeys)
    EXPECT_EQ(windowKeys.count(key), 0u) << key.toStdString() << " of a frame's " << text.toStdString()
                                         << " and " << windowKeys[key].toStdString();
  const std::map<QAction*, QString> expected{{form.AStartMeasur, "F2"},    {form.AStopMeasur, "Alt+F2"},
                                             {form.AStartZapis, "F4"},     {form.APriostZapis, "Ctrl+F4"},
                                             {form.AStopZapis, ""},        {form.AUstSob, "F3"},
                                             {form.AClearDat, "Ctrl+F2"},  {form.ANull, "Shift+F2"},
                                             {form.ASaveMeasurements, ""}, {form.AProsmotr, "Shift+F4"}};
  for (const auto& [action, key] : expected)
    EXPECT_EQ(action->shortcut().toString(), key) << action->text().toStdString();
  EXPECT_EQ(form.AStopMeasur->toolTip(), QStringLiteral("Остановить измерения"));
  EXPECT_EQ(form.AStopZapis->text(), QStringLiteral("Прекратить запись в файл"));
  for (QAction* a :
       {form.AStopMeasur, form.AStopZapis, form.APriostZapis, form.AUstSob, form.ASaveMeasurements})
    EXPECT_FALSE(a->isEnabled()) << a->text().toStdString();
}

TEST_F(RecordingControlTest, ReviewStartsFromTheProgramFolderWithoutWaiting) {
  MakeStore();
  {
    TMainForm form(TestOptions());
    form.AProsmotr->trigger();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Ошибка запуска программы просмотра");
    form.close();
  }
  boxes.clear();
  // A review program that leaves a mark and waits for its removal: nothing waits for it.
  const fs::path mark = env.root() / "review-ran";
  const fs::path review = env.root() / "bin" / "Review";
  testsupport::WriteFile(review, "#!/bin/sh\ntouch '" + mark.string() + "'\nwhile [ -e '" + mark.string() +
                                     "' ]; do sleep 0.05; done\n");
  fs::permissions(review, fs::perms::owner_all);
  TMainForm form(TestOptions());
  form.AProsmotr->trigger();
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(testsupport::Eventually([&] { return fs::exists(mark); }));
  fs::remove(mark);  // the program ends
  form.close();
}

}  // namespace

// The stop of a recording on a disk that holds every write: the stop's command returns at once
// (the disk holds for 3 s, the command may take 1), the panel says the recording is stopping, the
// recording commands are off and a second stop, a new recording and a fragment save are refused.
// Once the disk goes on, "Конец записи в файл" comes with the result and every sample handed
// before the stop is in the files.
TEST_F(RecordingControlTest, AStopOnAHeldDiskLeavesTheWindowFreeAndLosesNothing) {
  MakeStore();
  recordingio::ControlledIo io;
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  TMainForm form(options);
  Start(form);
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_NE(form.Saver(), nullptr);
  windows[0]->Feed(0, 5);  // 500 samples each
  windows[1]->Feed(0, 5);
  windows[0]->points = 100;
  {
    recordingio::DiskHold held(io);
    held.Hold(std::chrono::seconds(3));
    const auto before = std::chrono::steady_clock::now();
    form.AStopZapis->trigger();
    const auto took = std::chrono::steady_clock::now() - before;
    EXPECT_LT(took, std::chrono::seconds(1)) << "the GUI thread waited for the disk";
    EXPECT_TRUE(form.RecordingStopping());
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_TRUE(form.RecordingStopping()) << "the disk still holds";
    EXPECT_EQ(form.PIdetZapis->text().toStdString(), "Остановка записи…");
    EXPECT_TRUE(form.PIdetZapis->isVisibleTo(&form));
    for (QAction* a : {form.AStartZapis, form.AStopZapis, form.APriostZapis, form.ASaveMeasurements})
      EXPECT_FALSE(a->isEnabled()) << a->objectName().toStdString();
    EXPECT_EQ(Count(Texts(form), "Конец записи в файл"), 0) << "it comes with the result";
    const size_t mark = gCalls.size();
    form.StopZapis();    // a second stop
    form.StartZapis(1);  // a window's own start
    ASSERT_TRUE(StartCameBack(form));
    form.ASaveMeasurementsExecute();
    EXPECT_EQ(CallsSince(mark), std::vector<std::string>{});
    EXPECT_EQ(form.Saver(), nullptr);
    EXPECT_EQ(modalShown, 1) << "no save dialog";
    held.Release();
  }
  ASSERT_TRUE(EventuallyPumped([&] { return !form.RecordingStopping(); }));
  EXPECT_EQ(Count(Texts(form), "Конец записи в файл"), 1);
  EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form));
  EXPECT_TRUE(form.AStartZapis->isEnabled());
  EXPECT_TRUE(form.ASaveMeasurements->isEnabled());
  const fs::path dir = form.LastExperimentDirectory();
  for (int n = 1; n <= 2; ++n) {
    EXPECT_EQ(form.LastRecordingStats()[size_t(n - 1)].written, 500u) << n;
    TDirectAccess reader(1, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0) << n;
    EXPECT_EQ(reader.RecordsPerLevel(0), 500) << n;
  }
  EXPECT_FALSE(CatalogValue(archive(), dir, "Date").empty());
  EXPECT_FALSE(fs::exists(dir / recording_mark::kFileName));
  form.close();
}

// The recording panel in the menu bar's corner tells the recording's state through every window
// arrangement: a maximised channel window puts its buttons into that corner and, restored by any
// arrangement, hands the corner back, which Qt shows again whatever it said. While recording the
// panel stays, while the stop is under way it says so, and once the recording has ended it stays
// away.
TEST_F(RecordingControlTest, TheRecordingPanelFollowsTheStateThroughEveryArrangement) {
  MakeStore();
  recordingio::ControlledIo io;
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  TMainForm form(options);
  Start(form);
  std::vector<std::pair<const char*, QAction*>> arrangements = {
      {"cascade", form.AWindowCascade},
      {"tiled vertically", form.AWindowTileVertical},
      {"tiled horizontally", form.AWindowTileHorizontal},
      {"two rows", form.APlaceInTwoRow},
  };
  // Each arrangement after the current channel's window was maximised; the panel as expected
  // after each.
  auto arrangeAll = [&](const char* when, bool shown, const char* text) {
    for (const auto& [name, action] : arrangements) {
      form.AWindowMaximized->trigger();
      Pump();
      EXPECT_EQ(form.PIdetZapis->isVisibleTo(&form), shown) << when << ", maximised";
      action->trigger();
      Pump();
      EXPECT_EQ(form.PIdetZapis->isVisibleTo(&form), shown) << when << ", " << name;
      if (shown) {
        EXPECT_EQ(form.PIdetZapis->text().toStdString(), text) << when << ", " << name;
      }
    }
  };
  form.AStartMeasur->trigger();
  Pump();
  arrangeAll("before the recording", false, "");
  AnswerName("Опыт");
  form.AStartZapis->trigger();
  ASSERT_TRUE(StartCameBack(form));
  windows[0]->Feed(0, 1);
  windows[1]->Feed(0, 1);
  arrangeAll("recording", true, "Идет запись в файл");
  {
    recordingio::DiskHold held(io);
    held.Hold(std::chrono::seconds(3));
    form.AStopZapis->trigger();
    ASSERT_TRUE(form.RecordingStopping());
    arrangeAll("stopping", true, "Остановка записи…");
    held.Release();
  }
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_FALSE(form.PIdetZapis->isVisibleTo(&form));
  arrangeAll("after the stop", false, "");
  EXPECT_TRUE(form.Measuring) << "measuring goes on";
  form.AStopMeasur->trigger();
  arrangeAll("after measuring", false, "");
  form.close();
}

// The program closes while the stop waits for a held disk: the close goes ahead at once and the
// window's end (the process's) waits for the files, which are whole.
TEST_F(RecordingControlTest, ACloseDuringAHeldStopEndsOnceTheFilesAreWhole) {
  MakeStore();
  recordingio::ControlledIo io;
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  fs::path dir;
  {
    auto form = std::make_unique<TMainForm>(options);
    Start(*form);
    AnswerName("Опыт");
    form->AStartZapis->trigger();
    ASSERT_TRUE(StartCameBack(*form));
    ASSERT_NE(form->Saver(), nullptr);
    dir = form->LastExperimentDirectory();
    windows[0]->Feed(0, 3);
    windows[1]->Feed(0, 3);
    recordingio::DiskHold held(io);
    held.Hold(std::chrono::seconds(3));
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(form->close());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "the close waited for the disk";
    EXPECT_TRUE(form->RecordingStopping());
    held.Release();
    form.reset();                             // at once: the stop goes on behind the window
    platform::TRequestRunner::JoinRetired();  // as the program's main ends: the stop has finished
  }
  for (int n = 1; n <= 2; ++n) {
    TDirectAccess reader(1, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0) << n;
    EXPECT_EQ(reader.RecordsPerLevel(0), 300) << n;
  }
  EXPECT_FALSE(CatalogValue(archive(), dir, "Date").empty());
  EXPECT_FALSE(fs::exists(dir / recording_mark::kFileName));
}

// The window goes while it records, without a close (its destruction ends the recording), on a
// disk that holds every write: its end never waits for the disk; the stop is written behind it,
// whole, once the disk goes on, and the program's end waits for that.
TEST_F(RecordingControlTest, TheWindowsEndDuringARecordingNeverWaitsForItsDisk) {
  MakeStore();
  recordingio::ControlledIo io;
  MainFormOptions options = TestOptions();
  options.recorderIo = &io;
  fs::path dir;
  recordingio::DiskHold held(io);
  {
    auto form = std::make_unique<TMainForm>(options);
    Start(*form);
    AnswerName("Опыт");
    form->AStartZapis->trigger();
    ASSERT_TRUE(StartCameBack(*form));
    ASSERT_NE(form->Saver(), nullptr);
    dir = form->LastExperimentDirectory();
    windows[0]->Feed(0, 3);
    windows[1]->Feed(0, 3);
    held.Hold(std::chrono::seconds(30));  // released by its own thread after 30 s at the latest
    form.reset();
  }
  EXPECT_TRUE(fs::exists(dir / recording_mark::kFileName)) << "the window's end waited for the held disk";
  held.Release();
  platform::TRequestRunner::JoinRetired();  // as the program's main ends: the stop has finished
  for (int n = 1; n <= 2; ++n) {
    TDirectAccess reader(1, 0);
    ASSERT_EQ(reader.Open(true, 1, (dir / ("Adapter" + std::to_string(n))).string(), 8, nullptr), 0) << n;
    EXPECT_EQ(reader.RecordsPerLevel(0), 300) << n;
  }
  EXPECT_FALSE(CatalogValue(archive(), dir, "Date").empty());
  EXPECT_FALSE(fs::exists(dir / recording_mark::kFileName));
}
