// The live data path's pure pieces: queue records (golden bytes) and sizes, the thinning of both
// live windows, the texts and rules of the refresh timer and the alarm test.
#include "channels/charts/live_path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "foundation/long_queue.h"
#include "foundation/ret_codes.h"

namespace {

using namespace livepath;

// Values 0 to 5 rise by one from v0, so a test can tell the components apart, and value 9 is fixed
// at 9.5: Record(1, 10, 6, 7, 8) holds 10 to 15, then 6, 7, 8 and 9.5.
DecoderDataRecord Record(double time, float v0, float v6 = 0, float v7 = 0, float v8 = 0) {
  DecoderDataRecord r;
  r.Time = time;
  for (int i = 0; i < 6; ++i) r.Values[i] = v0 + float(i);
  r.Values[6] = v6;
  r.Values[7] = v7;
  r.Values[8] = v8;
  r.Values[9] = 9.5f;
  return r;
}

// A round trip alone would still pass if the encoder and the decoder changed together, so the
// bytes are pinned too: the time as a little-endian double in eight bytes, then ten floats of four
// bytes, 48 in all.
TEST(LivePathRecords, GoldenBytesAndRoundTrip) {
  DisplayRecord d;
  d.time = 1.5;
  for (int i = 0; i < 10; ++i) d.values[size_t(i)] = float(i) + 0.5f;
  uint8_t bytes[DisplayRecord::kSize] = {};
  EncodeDisplayRecord(d, bytes);
  const uint8_t head[] = {0, 0, 0,    0,    0, 0, 0xF8, 0x3F,  // 1.5
                          0, 0, 0,    0x3F,                    // 0.5f
                          0, 0, 0xC0, 0x3F};                   // 1.5f
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 16), std::vector<uint8_t>(head, head + 16));
  // Value i starts at byte 8 + 4 * i, so value 9 takes bytes 44 to 47, the end of the record.
  EXPECT_EQ(std::vector<uint8_t>(bytes + 44, bytes + 48), (std::vector<uint8_t>{0, 0, 0x18, 0x41}));  // 9.5f
  const DisplayRecord back = DecodeDisplayRecord(bytes);
  EXPECT_EQ(back.time, d.time);
  EXPECT_EQ(back.values, d.values);

  uint8_t speed[SpeedRecord::kSize] = {};
  // The speed record has the same style in 16 bytes: the time first, the speed at byte 8 and the
  // power at byte 12. Negative values check that the sign bits land in the last byte of their
  // field.
  EncodeSpeedRecord({-2.0, 3.0f, -1.0f}, speed);
  EXPECT_EQ(std::vector<uint8_t>(speed, speed + 16),
            (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xC0, 0, 0, 0x40, 0x40, 0, 0, 0x80, 0xBF}));
  const SpeedRecord s = DecodeSpeedRecord(speed);
  EXPECT_EQ(s.time, -2.0);
  EXPECT_EQ(s.speed, 3.0f);
  EXPECT_EQ(s.power, -1.0f);
}

TEST(LivePathRecords, QueueBlocksAreTakenWholeWithTheOpenBlock) {
  // A block holds three display records, so seven puts fill two blocks and leave one record in a
  // block that is still open.
  TLongQueue queue(3 * int32_t(DisplayRecord::kSize), 1);
  for (int i = 0; i < 7; ++i) {
    DisplayRecord d;
    d.time = i;
    ASSERT_TRUE(PutDisplayRecord(queue, d));
  }
  const auto blocks = TakeDisplayBlocks(queue);
  std::vector<size_t> sizes;
  std::vector<double> times;
  for (const auto& b : blocks) {
    sizes.push_back(b.size());
    for (const auto& d : b) times.push_back(d.time);
  }
  EXPECT_EQ(sizes, (std::vector<size_t>{3, 3, 1}));
  EXPECT_EQ(times, (std::vector<double>{0, 1, 2, 3, 4, 5, 6}));
  // Taking moves the records out: a second take right after finds neither closed blocks nor an
  // open one.
  EXPECT_TRUE(TakeDisplayBlocks(queue).empty());
  EXPECT_EQ(queue.Count(), 0);
}

TEST(LivePathSizes, ThinningStepAndBlocks) {
  struct Case {
    uint32_t factor;
    int32_t interv;
    int32_t step;
    int32_t records;
  };
  // The steps follow 100 / factor and do not fall below 1 (100 / 200 would be 0). The records per
  // block follow interv * 10 / step: 300 * 10 / 100 = 30, while 5 * 10 / 100 would be 0 and is
  // raised to 1.
  const Case cases[] = {{1, 300, 100, 30},
                        {10, 300, 10, 300},
                        {0, 300, 100, 30},  // 0 counts as 1
                        {200, 300, 1, 3000},
                        {1, 5, 100, 1}};  // at least one record
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    EXPECT_EQ(ThinningStep(c.factor), c.step);
    EXPECT_EQ(DisplayRecordsPerBlock(c.interv, ThinningStep(c.factor)), c.records);
  }
  EXPECT_EQ(SpeedQueueNumber(3), 259);
  EXPECT_EQ(DisplayBacklogBlocks(30, 50), 9);      // 250 records in blocks of 30
  EXPECT_EQ(DisplayBacklogBlocks(30, 5000), 834);  // peak fixing at 5 kHz
  // 250 records would fit in a single block of 3000, yet 4 blocks are expected: the backlog has a
  // lower bound apart from the division.
  EXPECT_EQ(DisplayBacklogBlocks(3000, 50), 4);
}

// 5,000 records a second, times computed from the index (as the decoder's clock gives them).
double At(double start, int i) {
  // Multiplying keeps the rounding error of a time to that of one product. Adding 0.0002 thousands
  // of times would pile errors up and could move a record across a display step.
  return start + i * 0.0002;
}

TEST(LivePathThinning, SingleOneSecondAt5kHzGivesFiftyDisplayRecords) {
  SingleThinning thinning;
  int shown = 0;
  double sumOfShown = 0;
  for (int i = -100; i < 5000; ++i) {
    // The records before the common start come a second earlier.
    const double time = i < 0 ? At(9.0, i + 100) : At(10.0, i);
    // The values alternate between 1 and 2 after the start, and 7 and 8 are passed beside the
    // record, to come out as display values 1 and 2. The 100 early records run from 9.0 to 9.0198
    // s, before the start at 10 s.
    const FeedResult r = thinning.Feed(Record(time, 1.0f + float(i % 2), 20.0f), 10.0, false, false, 7, 8);
    if (i < 0) {
      EXPECT_EQ(r.outcome, Outcome::BeforeStart);
      continue;
    }
    EXPECT_EQ(r.outcome, Outcome::Accepted);
    if (r.display) {
      ++shown;
      sumOfShown += r.display->values[0];
      // The display record bears the time of the very record that completed the average, not the
      // middle of its step.
      EXPECT_NEAR(r.display->time, r.t, 1e-12);
      EXPECT_EQ(r.display->values[1], 7.0f);
      EXPECT_EQ(r.display->values[2], 8.0f);
      EXPECT_EQ(r.display->values[3], 20.0f) << "value 6 of the record";
    }
  }
  EXPECT_EQ(shown, 50);
  // 5000 records at one display record per 100 give 50. The tolerance is for steps that hold an
  // odd number of records: 50 ones and 51 twos average 152 / 101 = 1.505.
  EXPECT_NEAR(sumOfShown / shown, 1.5, 0.02) << "averages of the alternating 1 and 2";
}

TEST(LivePathThinning, PeakFixingShowsEveryRecord) {
  SingleThinning thinning;
  int shown = 0;
  for (int i = 0; i < 5000; ++i) {
    // One spike among equal values shows whether averaging is really off: mixed with 99 ones, 999
    // would sink to (99 + 999) / 100 = 10.98.
    const float v = i == 1234 ? 999.0f : 1.0f;
    const FeedResult r = thinning.Feed(Record(At(0.5, i), v), 0.5, false, true, 0, 0);
    ASSERT_TRUE(r.display.has_value());
    EXPECT_EQ(r.display->values[0], v) << "nothing averaged away";
    ++shown;
  }
  EXPECT_EQ(shown, 5000);
}

TEST(LivePathThinning, MultiDropsTheFirstRecordAndRecordsInAGap) {
  MultiThinning thinning;
  EXPECT_EQ(thinning.Feed(Record(9.9, 1), 10.0, false).outcome, Outcome::BeforeStart);
  EXPECT_EQ(thinning.Feed(Record(10.0, 1), 10.0, false).outcome, Outcome::First);
  int shown = 0;
  for (int i = 1; i < 5000; ++i) {
    // The gap covers 10.4 to 10.5998 s, a fifth of the second. About 0.8 s of accepted records at
    // 0.02 s per display record gives 40 at most, and the range below leaves room for the steps
    // cut at the gap's edges.
    const bool gap = i >= 2000 && i < 3000;
    const FeedResult r = thinning.Feed(Record(At(10.0, i), 1, 6, 7, 8), 10.0, gap);
    EXPECT_EQ(r.outcome, gap ? Outcome::InGap : Outcome::Accepted) << i;
    if (r.display) {
      ++shown;
      EXPECT_EQ(r.display->values[5], 6.0f) << "the average of component 6";
      EXPECT_EQ(r.display->values[6], 6.0f);
      EXPECT_EQ(r.display->values[7], 7.0f) << "the decoder's own value 7";
      EXPECT_EQ(r.display->values[9], 9.5f);
    }
  }
  EXPECT_GE(shown, 38);
  EXPECT_LE(shown, 40);
  // Time going back starts the display step again without showing.
  EXPECT_EQ(thinning.Feed(Record(10.5, 1), 10.0, false).outcome, Outcome::First);
}

TEST(LivePathThinning, MultiSpeedStep) {
  SpeedThinning speed;
  struct Step {
    double time;
    bool gap;
    Outcome outcome;
    bool record;
  };
  // The rows run in order on one object, as each depends on the previous speed time. 10.1 lies 0.1
  // s after the earlier times and gives a record; 10.05 then becomes the previous time, so 10.3
  // gives one again after the gap.
  const Step steps[] = {
      {9.0, false, Outcome::BeforeStart, false},
      {10.0, false, Outcome::Accepted, false},   // no previous speed time yet
      {10.01, false, Outcome::Accepted, false},  // under 0.02 s
      {10.1, false, Outcome::Accepted, true},
      {10.05, false, Outcome::Accepted, false},  // went back: kept as the previous time only
      {10.2, true, Outcome::InGap, false},
      {10.3, false, Outcome::Accepted, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.time);
    const SpeedThinning::Result r = speed.Feed(s.time, 1000, 5, 10.0, s.gap);
    EXPECT_EQ(r.outcome, s.outcome);
    ASSERT_EQ(r.record.has_value(), s.record);
    if (r.record) {
      EXPECT_NEAR(r.record->time, s.time - 10.0, 1e-12);
      EXPECT_EQ(r.record->speed, 1000.0f);
      EXPECT_EQ(r.record->power, 5.0f);
    }
  }
  // The sums take in each accepted row, also those without a speed record: 10.0, 10.01, 10.1,
  // 10.05 and 10.3 make 5, and 5 * 1000 = 5000. The rows before the start and in the gap are left
  // out.
  EXPECT_EQ(speed.Count(), 5);
  EXPECT_EQ(speed.SpeedSum(), 5000.0);
  speed.Reset();
  EXPECT_EQ(speed.Count(), 0);
}

TEST(LivePathThinning, SampleValuesByExtraQuantity) {
  const DecoderDataRecord r = Record(1, 10, 6, 7, 8);
  std::array<float, 8> v{};
  // The 99 marks places that the call leaves unwritten. Places 6 and 7 take the record's values 7
  // and 8, so its value 6 does not appear in the result.
  v.fill(99);
  FillSampleValues(r, 1, false, v);
  EXPECT_EQ(v, (std::array<float, 8>{10, 0, 0, 0, 0, 0, 0, 0})) << "values 6 and 7 are 0, never left over";
  FillSampleValues(r, 1, true, v);
  EXPECT_EQ(v, (std::array<float, 8>{10, 0, 0, 0, 0, 0, 7, 8}));
  FillSampleValues(r, 6, true, v);
  EXPECT_EQ(v, (std::array<float, 8>{10, 11, 12, 13, 14, 15, 7, 8}));
}

TEST(LivePathRecording, GateGivesSampleTimesOnlyWhileRecordingFromItsStart) {
  RecordingGate gate;
  struct Step {
    const char* name;
    void (*act)(RecordingGate&);
    double t;
    std::optional<double> at;
  };
  // One gate goes through the rows, so a row starts from the state the row above left. The
  // expected time is t less the start: 5.5 - 2 = 3.5, and 7 - 2 = 5 after the pause, which does
  // not shift the time base.
  const Step steps[] = {
      {"nothing records yet", [](RecordingGate&) {}, 5.0, std::nullopt},
      {"a start without a recorder", [](RecordingGate& g) { g.Start(2.0, false); }, 5.0, std::nullopt},
      {"started at 2 s: before the start", [](RecordingGate& g) { g.Start(2.0, true); }, 1.5, std::nullopt},
      {"at the start", [](RecordingGate&) {}, 2.0, 0.0},
      {"after it, re-based", [](RecordingGate&) {}, 5.5, 3.5},
      {"paused", [](RecordingGate& g) { g.Pause(); }, 6.0, std::nullopt},
      {"resumed", [](RecordingGate& g) { g.Resume(); }, 7.0, 5.0},
      {"stopped", [](RecordingGate& g) { g.Stop(); }, 8.0, std::nullopt},
      {"a new start is not paused",
       [](RecordingGate& g) {
         // Pausing first shows that Start clears the pause; otherwise the sample at 10.25 would be
         // refused instead of giving 0.25.
         g.Pause();
         g.Start(10.0, true);
       },
       10.25, 0.25},
  };
  for (const Step& s : steps) {
    s.act(gate);
    EXPECT_EQ(gate.SampleTime(s.t), s.at) << s.name;
  }
  // The sample of a record: the time, the values of FillSampleValues, nothing beyond them.
  const SampleRecord sample = MakeSample(Record(1, 10, 6, 7, 8), 0.5, 6, true);
  EXPECT_EQ(sample.Time, 0.5);
  const float expected[] = {10, 11, 12, 13, 14, 15, 7, 8, 0};
  for (int j = 0; j < 9; ++j) EXPECT_EQ(sample.Value(j), expected[j]) << j;
}

// The device's measuring start as the gate follows it: samples count once the start's request has
// come back; the device has started with its first data after that (a request that came back says
// nothing of a unit that has hung), told once; a failed request ends the wait for it, until its
// data come after all.
TEST(LivePathRecording, GateFollowsTheDevicesStartToItsFirstData) {
  RecordingGate gate;
  gate.Start(0.0, true);
  // The first request's token is kept in older while token takes the newest one, so that an answer
  // to an outdated request can be played back later.
  std::optional<RecordingGate::DeviceToken> token, older;
  struct Step {
    const char* name;
    std::function<void()> act;
    bool data;     // a record arrives after the act
    bool told;     // DataArrived says the device has just started
    bool started;  // then: DeviceStarted, DeviceStartPending, DeviceStartFailure, a sample counts
    bool pending;
    int32_t failure;
    bool counts;
  };
  // Two conditions are told apart here: samples count from the moment the request is back, but the
  // start stays pending until data arrive. A late answer to an older request must not open the
  // gate for the newer one, whose data may still be on the old clock.
  const Step steps[] = {
      {"no start sent", [] {}, true, false, true, false, 0, true},
      {"a start sent: data on the old clock", [&] { token.emplace(gate.AwaitDevice()); }, true, false, false,
       true, 0, false},
      {"its request back, no data yet", [&] { token->DeviceReady(0); }, false, false, false, true, 0, true},
      {"its first data", [] {}, true, true, true, false, 0, true},
      {"more data: told once", [] {}, true, false, true, false, 0, true},
      {"a start refused", [&] { gate.AwaitDevice().DeviceReady(RET_CODE_DECODER_OFF); }, false, false, false,
       false, RET_CODE_DECODER_OFF, true},
      {"its data after all", [] {}, true, true, true, false, 0, true},
      {"a start sent again",
       [&] {
         older = token;
         token.emplace(gate.AwaitDevice());
       },
       false, false, false, true, 0, false},
      {"an older request back late", [&] { older->DeviceReady(); }, true, false, false, true, 0, false},
      {"no device behind the start", [&] { gate.NoDevice(); }, false, false, true, false, 0, true},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    // DataArrived changes the gate's state, so the short circuit matters: in rows without data it
    // must not be called. It also has to come before the queries below, which expect its effect.
    EXPECT_EQ(s.data && gate.DataArrived(), s.told);
    EXPECT_EQ(gate.DeviceStarted(), s.started);
    EXPECT_EQ(gate.DeviceStartPending(), s.pending);
    EXPECT_EQ(gate.DeviceStartFailure(), s.failure);
    EXPECT_EQ(gate.SampleTime(1.0).has_value(), s.counts);
  }
}

TEST(LivePathRecording, BacklogDropsTheWaitingBlocksAtItsLimit) {
  TLongQueue queue(2 * int32_t(DisplayRecord::kSize), 1);
  DisplayBacklog backlog;
  backlog.SetLimit(3);
  // Records 0 to 5 fill three blocks. The put of record 6 meets the limit, drops them and is
  // stored itself, so 6 and 7 remain: the newest data survive, not the oldest.
  for (int i = 0; i < 8; ++i) {
    DisplayRecord d;
    d.time = i;
    backlog.Put(queue, d, 2, "LivePathRecording", 1);
  }
  // Blocks close at two records; the put that finds three blocks waiting drops them (6 records).
  EXPECT_EQ(backlog.Dropped(), 6);
  std::vector<double> times;
  for (const auto& b : TakeDisplayBlocks(queue))
    for (const auto& d : b) times.push_back(d.time);
  EXPECT_EQ(times, (std::vector<double>{6, 7}));
}

TEST(LivePathTexts, SpeedBatteryAndDecimals) {
  // Speeds under 4 show as zero, those under 1000 keep one decimal and larger ones are rounded to
  // whole numbers.
  const std::pair<float, const char*> speeds[] = {
      {3.9f, "0.0"}, {4.0f, "4.0"}, {999.94f, "999.9"}, {1000.4f, "1000"}, {2500.6f, "2501"}};
  for (const auto& [v, text] : speeds) EXPECT_EQ(SpeedText(v), text) << v;
  EXPECT_EQ(ShownSpeed(3.9f), 0.0f);
  EXPECT_EQ(BatteryText(87.4f), "87%");
  EXPECT_EQ(BatteryText(130.0f), "100%");

  struct Case {
    float a, b;
    int32_t live, single;
  };
  // The larger magnitude of the pair decides, and -n means n decimals. The live rule changes at
  // powers of ten (999 gives -1, 1000 gives 0), the single rule just above three times a power of
  // ten (300 gives -2, 301 gives -1).
  const Case cases[] = {{0, 0, 0, 0},       {3000, 0, 0, -1},  {3000.5f, 0, 0, 0}, {0.5f, 0, -4, -4},
                        {1000, -10, 0, -1}, {0, -999, -1, -1}, {300, 0, -1, -2},   {301, 0, -1, -1},
                        {30, 0, -2, -3},    {10, 5, -2, -3},   {3, 0, -3, -4},     {3.5f, 0, -3, -3},
                        {-1, 0.2f, -3, -4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << ", " << c.b);
    EXPECT_EQ(LiveDecimals(c.a, c.b), c.live);
    EXPECT_EQ(SingleDecimals(c.a, c.b), c.single);
  }
  EXPECT_EQ(TemperatureFromByte(0), std::nullopt);
  EXPECT_EQ(TemperatureFromByte(19), std::nullopt) << "-40.5 hides the temperature";
  // The byte counts half degrees from -50: 20 / 2 - 50 = -40 and 150 / 2 - 50 = 25.
  EXPECT_EQ(TemperatureFromByte(20), -40.0f);
  EXPECT_EQ(TemperatureFromByte(150), 25.0f);
}

TEST(LivePathTexts, AngleWrapDrawsAJump) {
  AngleWrap wrap;
  auto values = [](const std::vector<AnglePoint>& p) {
    // The jump is drawn 0.01 s before the new point, and 1.1 - 0.01 need not equal 1.09 exactly in
    // binary. Rounding to milliseconds allows an exact comparison.
    std::vector<std::pair<double, float>> out;
    for (const auto& x : p) out.push_back({std::round(x.time * 1000) / 1000, x.value});
    return out;
  };
  using V = std::vector<std::pair<double, float>>;
  EXPECT_EQ(values(wrap.Next(1.0, 350)), (V{{1.0, 350}})) << "the first value draws no jump";
  EXPECT_EQ(values(wrap.Next(1.1, 10)), (V{{1.09, 360}, {1.09, 0}, {1.1, 10}}));
  EXPECT_EQ(values(wrap.Next(1.2, 350)), (V{{1.19, 0}, {1.19, 360}, {1.2, 350}}));
  EXPECT_EQ(values(wrap.Next(1.3, 200)), (V{{1.3, 200}})) << "150 degrees: no wrap";
  // After Reset the 10 is a first value again, though it lies 190 degrees from the 200 before it.
  wrap.Reset();
  EXPECT_EQ(values(wrap.Next(2.0, 10)), (V{{2.0, 10}}));
}

class FakeLines : public platform::ModemLines {
 public:
  platform::SerialStatus SetDtr(bool on) override {
    calls.push_back(on ? "DTR on" : "DTR off");
    return platform::SerialStatus::Ok;
  }
  platform::SerialStatus SetRts(bool) override { return platform::SerialStatus::Ok; }
  platform::SerialStatus ReadModemStatus(platform::ModemStatus&) override {
    return platform::SerialStatus::Ok;
  }
  // A reference, so that the lines and the sound can write to one list and the test sees their
  // order. The list must outlive both fakes.
  std::vector<std::string>& calls;
  explicit FakeLines(std::vector<std::string>& c) : calls(c) {}
};
class FakeSound : public IAlarmSound {
 public:
  explicit FakeSound(std::vector<std::string>& c) : calls(c) {}
  void Start() override { calls.push_back("sound on"); }
  void Stop() override { calls.push_back("sound off"); }
  std::vector<std::string>& calls;
};

TEST(LivePathAlarm, Sequences) {
  struct Step {
    int component;  // 6: the speed
    float value;
    bool alarmLine;
    bool marked;
    std::vector<std::string> calls;
  };
  // The tracker keeps one bit per component. DTR follows the components tested with an alarm line,
  // while the sound lasts from the first bit set to the last one cleared: it plays on when
  // component 0 goes back inside, since bits 1 and 6 are still set.
  const std::vector<Step> steps = {
      {0, 50, true, false, {}},
      {0, 101, true, true, {"DTR on", "sound on"}},  // the first bit: DTR and sound
      {0, -150, true, true, {}},                     // still outside: DTR raised once only
      {1, 120, false, true, {}},                     // no AlarmLine: no DTR; the sound already plays
      {6, 600, false, true, {}},                     // speed: bit 6, never DTR
      {0, 100, true, false, {"DTR off"}},            // equal to the limit is inside
      {1, 0, false, false, {}},
      {6, 3, false, false, {"sound off"}},  // the last bit clears
      {6, 30000, false, true, {"sound on"}},
      {6, 30000, false, true, {}},
  };
  std::vector<std::string> calls;
  FakeLines lines(calls);
  FakeSound sound(calls);
  AlarmTracker alarm;
  for (size_t i = 0; i < steps.size(); ++i) {
    SCOPED_TRACE(i);
    const Step& s = steps[i];
    const bool marked =
        s.component == 6 ? alarm.TestSpeed(s.value, 500, true, &sound)
                         : alarm.TestComponent(s.component, s.value, 100, s.alarmLine, true, &lines, &sound);
    EXPECT_EQ(marked, s.marked);
    EXPECT_EQ(calls, s.calls);
    // Cleared per row, so a row lists just the calls it causes itself.
    calls.clear();
  }
  // A speed limit of 25500 means none; without EstZvuk nothing sounds.
  AlarmTracker quiet;
  EXPECT_FALSE(quiet.TestSpeed(30000, AlarmTracker::kNoSpeedLimit, true, &sound));
  EXPECT_TRUE(quiet.TestComponent(2, 200, 100, true, false, &lines, &sound));
  EXPECT_EQ(calls, (std::vector<std::string>{"DTR on"}));
  EXPECT_EQ(quiet.Bits(), 1u << 2);
  calls.clear();
  // Clear stops the sound even though this tracker did not start it. It is given no port lines, so
  // DTR stays as it was.
  quiet.Clear(&sound);
  EXPECT_EQ(quiet.Bits(), 0u);
  EXPECT_EQ(calls, (std::vector<std::string>{"sound off"}));
}

}  // namespace
