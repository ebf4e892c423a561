// A recording that starts measuring, on two simulated channels (the single-component simulator,
// type 4) whose second unit hangs or refuses its start: the main window offscreen, its live
// windows, the recorder on a temporary archive. The recording waits for a device until its first
// data after its start come, not merely until the start's request came back (a unit that has hung
// answers no request of a current-generation decoder's start: that request does not reach it); a
// device that has not started when the wait is over, or whose start failed, is named in red, and
// its samples join the recording once they come.
#include <QCoreApplication>

#include "archive/direct_access.h"
#include "channels/recording/ds_saver.h"
#include "channels/window/base_channel.h"
#include "decoders/simulator/decoder_simulator.h"
#include "decoders/simulator/potok_read_simulator.h"
#include "foundation/ret_codes.h"
#include "tests/support/qt_environment.h"
#include "tests/transducer/recording_support.h"
#include "transducer/channel_window_factory.h"

namespace {

using namespace rectest;
using namespace transducer;

::testing::Environment* const kDeviceStartQt = ::testing::AddGlobalTestEnvironment(
    new testsupport::QtEnvironment("transducer_recording_device_start_test", true));

constexpr char kNotStartedLine[] =
    "Канал-2. Устройство ещё не начало измерения: запись канала начнётся с его ответом";

struct DeviceStartCase {
  const char* name;
  int32_t refusal;      // the second unit refuses its start with this code (0: it takes it)
  bool letGoInTheWait;  // the second unit sends again while the recording waits for it
  int32_t waitMs;       // the longest wait for the devices' starts
  std::string line;     // the red line of channel 2 ("": none)
};

void PrintTo(const DeviceStartCase& c, std::ostream* os) {
  *os << c.name;
}

class RecordingDeviceStartTest : public RecordingFixture,
                                 public ::testing::WithParamInterface<DeviceStartCase> {
 protected:
  MainFormOptions UnitOptions() {
    MainFormOptions o = Options();
    o.makeWindow = [this](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                          QWidget* parent) {
      units_[size_t(index)] = dynamic_cast<TDecoderSimulatorBase*>(c.DecoderObject.get());
      return CreateChannelWindow(hostWindow, host, c, index, -1, parent);
    };
    return o;
  }
  // Samples the recorder of channel n has taken so far (0 while nothing records).
  static uint64_t HandedTo(const TMainForm& form, int n) {
    const TDSaver* saver = form.Saver();
    const TDSChannel* ch = saver != nullptr ? saver->Channel(n) : nullptr;
    return ch != nullptr ? ch->Stats().handed : 0;
  }
  // The recorded times of channel n's first and last level-0 record, and how many there are.
  struct Recorded {
    int64_t records = 0;
    double first = -1;
  };
  static Recorded ReadBack(const fs::path& experiment, int n) {
    Recorded r;
    TDirectAccess reader(n, 0);
    if (reader.Open(true, 1, (experiment / ("Adapter" + std::to_string(n))).string(), 8, nullptr) != 0)
      return r;
    r.records = reader.RecordsPerLevel(0);
    if (r.records > 0 && reader.First(0) == 0) r.first = reader.CurrentRecord(0).Time();
    reader.Close(0, 0);
    return r;
  }
  // The protocol's lines of channel n about its device's start.
  static std::vector<std::string> DeviceLines(const std::vector<std::string>& lines, int n) {
    const std::string head = "Канал-" + std::to_string(n) + ". Устройство ";
    std::vector<std::string> out;
    for (const std::string& l : lines)
      if (l.rfind(head, 0) == 0) out.push_back(l);
    return out;
  }
  std::array<TDecoderSimulatorBase*, kMaxChannels> units_{};
};

TEST_P(RecordingDeviceStartTest, TheRecordingFollowsTheDevicesRealStart) {
  const DeviceStartCase& c = GetParam();
  timeouts->recordingDeviceStartMs = c.waitMs;
  Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 4));
  TMainForm form(UnitOptions());
  Start(form);
  ASSERT_TRUE(EventuallyPumped([&] {
    return form.ChannelWindow(1)->ShownStatusColour() == clLime &&
           form.ChannelWindow(2)->ShownStatusColour() == clLime;
  }));
  ASSERT_NE(units_[0], nullptr);
  ASSERT_NE(units_[1], nullptr);
  // The second unit hangs (as a stopped simulator) and, in some cases, refuses the start too.
  TDecoderSimulatorBase& second = *units_[1];
  second.HoldSamples(true);
  second.RefuseStart(c.refusal);

  const uint64_t generated = units_[0]->Generator()->SampleCount();
  form.StartZapis(1);  // a window's own recording control: no name asked
  // Channel 1 measures (its unit has sent samples since).
  ASSERT_TRUE(EventuallyPumped(
      [&] { return form.Measuring && units_[0]->Generator()->SampleCount() > generated + 100; }));
  if (c.letGoInTheWait) {
    // Channel 1 is measuring, channel 2 sends nothing: the recording waits.
    Pump();
    Pump();
    EXPECT_TRUE(form.RecordingStarting()) << "the recording did not wait for the hung unit";
    EXPECT_EQ(form.Session().RecordingActive, 0);
    EXPECT_EQ(Count(Texts(form), "Начало записи в файл"), 0);
    second.HoldSamples(false);
  }
  ASSERT_TRUE(StartCameBack(form));
  ASSERT_EQ(form.Session().RecordingActive, 1);
  std::vector<std::string> lines = Texts(form);
  EXPECT_EQ(Count(lines, "Начало записи в файл"), 1);
  EXPECT_EQ(DeviceLines(lines, 2),
            c.line.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.line});
  EXPECT_TRUE(DeviceLines(lines, 1).empty());

  // The unit sends again (and takes starts): its samples join the recording.
  second.RefuseStart(RET_CODE_OK);
  second.HoldSamples(false);
  ASSERT_TRUE(EventuallyPumped([&] { return HandedTo(form, 1) >= 2000 && HandedTo(form, 2) >= 2000; }));
  form.StopZapis(0.0);
  ASSERT_TRUE(StopCameBack(form));
  EXPECT_EQ(DeviceLines(Texts(form), 2).size(), c.line.empty() ? 0u : 1u)
      << "one line for the device, not one per sample or per state change";

  const fs::path dir = form.LastExperimentDirectory();
  const Recorded first = ReadBack(dir, 1);
  const Recorded joined = ReadBack(dir, 2);
  ASSERT_GT(first.records, 0);
  ASSERT_GT(joined.records, 0);
  // Channel 1 from the recording's start (within a generator pass, here with a margin a loaded
  // machine's scheduling cannot eat); channel 2 the same when the recording waited for it, else
  // from when it sent again.
  EXPECT_LT(first.first, 0.5);
  if (c.letGoInTheWait) {
    EXPECT_LT(joined.first, 0.5) << "the recording began before the unit had started";
  } else {
    EXPECT_GT(joined.first, 0.0);
  }
  EXPECT_TRUE(boxes.empty()) << boxes.front();
  form.close();
}

INSTANTIATE_TEST_SUITE_P(
    Units, RecordingDeviceStartTest,
    ::testing::Values(
        // Hung at the start, sending again while the recording waits: it waits for its first data.
        DeviceStartCase{"hung_then_sends", 0, true, 3600 * 1000, ""},
        // Still hung when the wait is over: the recording begins, the channel is named.
        DeviceStartCase{"hung_past_the_wait", 0, false, 200, kNotStartedLine},
        // The start refused (a unit that is off): the recording does not wait for it (the wait
        // would last an hour), and the line says why.
        DeviceStartCase{"start_refused", RET_CODE_DECODER_OFF, false, 3600 * 1000,
                        "Канал-2. Устройство не приняло старт измерения (устройство не подключено или занято "
                        "(код 1)): запись канала начнётся с его ответом"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
