// Reading threads: the base thread's stop, catch-all and block timing, and the current-generation
// reading loop over the fake device, from stream block to listener.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/potok_read_base.h"
#include "decoders/potok_read_q7_base.h"
#include "devicesim/fake_stream_device.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/sync.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using namespace std::chrono_literals;
using testsupport::Eventually;

// Tests reading threads on two levels. BodyThread runs a body given by the test, which isolates
// starting, stopping, exceptions and block timing from any device. StreamLoop opens a fake decoder
// over a fake device whose samples count upwards, so a lost or repeated sample shows as a wrong
// step at the listener. Both use the shortened timeouts set here, which have to be in force before
// a thread or decoder is made.
class ShortTimeouts : public ::testing::Test {
 protected:
  void SetUp() override {
    Timeouts& t = *timeouts_;
    // The overstaying body below sleeps 400 ms against this wait. Raised beyond that, the stop
    // would no longer run out and its expected result of 1 would change.
    t.baseThreadStopMs = 100;
    t.threadStopRounds = 2;
    t.threadStopRoundMs = 50;
    t.readLoopPauseMs = 5;
    t.ioErrorPauseMs = 5;
    t.streamWaitSliceMs = 20;
  }
  testsupport::ScopedTimeouts timeouts_;
};

// A thread whose body is given by the test.
class BodyThread : public TPotokReadBASE {
 public:
  // body_ is initialised after the base class, so the thread must not run during construction.
  // Running threads are made through Create; where a test constructs this class directly, it
  // passes suspended as true.
  BodyThread(bool suspended, DecoderParams* params, std::function<void(BodyThread&)> body)
      : TPotokReadBASE(suspended, 0, params, 1), body_(std::move(body)) {}
  // Joins here and not in the base destructor: by then body_ and this Read override would be gone
  // while the thread might still be using them.
  ~BodyThread() override { JoinNow(); }
  void Read() override { body_(*this); }
  using TPotokReadBASE::PauseWithTest;

 private:
  std::function<void(BodyThread&)> body_;
};

using ReadingThreadBase = ShortTimeouts;

TEST_F(ReadingThreadBase, StopEndsAWaitingBodyAndJoinsOneThatOverstays) {
  DecoderParams params;
  // A body that waits on the stop event ends at once.
  auto waiting =
      TPotokReadBASE::Create<BodyThread>(false, &params, [](BodyThread& t) { t.PauseWithTest(60'000); });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(waiting->StopPotok(), 0);
  // The body asked for a pause of 60 s, so ending within 10 s shows that the stop cut it short.
  // The wide margin tolerates a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_TRUE(waiting->Finished());

  // A body that ignores the stop for longer than the wait: 1, but joined before StopPotok returns,
  // so nothing it uses can be freed under it.
  std::atomic<bool> bodyStarted{false};
  std::atomic<bool> bodyDone{false};
  auto stubborn = TPotokReadBASE::Create<BodyThread>(false, &params, [&](BodyThread&) {
    bodyStarted = true;
    std::this_thread::sleep_for(400ms);  // deaf to the stop for four times the stop wait
    bodyDone = true;
  });
  // Without this wait the stop could come before the body has begun, and there would be no
  // overstaying body to test.
  ASSERT_TRUE(Eventually([&] { return bodyStarted.load(); }));
  EXPECT_EQ(stubborn->StopPotok(), 1);
  // Read straight after StopPotok, without polling: it is true only if the stop really waited for
  // the body to finish.
  EXPECT_TRUE(bodyDone.load());
  EXPECT_TRUE(stubborn->Finished());

  // A suspended thread runs only once started; one never started stops at once.
  std::atomic<int> runs{0};
  auto suspended = TPotokReadBASE::Create<BodyThread>(true, &params, [&](BodyThread&) { ++runs; });
  std::this_thread::sleep_for(20ms);  // time for a thread that wrongly ran at once
  EXPECT_EQ(runs.load(), 0);
  suspended->Start();
  ASSERT_TRUE(Eventually([&] { return suspended->Finished(); }));
  EXPECT_EQ(runs.load(), 1);
  // Constructed suspended and never started, so its body must not run: StopPotok returns 0 and the
  // count stays at 1 from the thread before.
  auto never = std::make_unique<BodyThread>(true, &params, [&](BodyThread&) { ++runs; });
  EXPECT_EQ(never->StopPotok(), 0);
  EXPECT_EQ(runs.load(), 1);
}

// Throws one exception derived from std::exception and one plain int. A handler for std::exception
// alone would let the int leave the thread function, which calls std::terminate and ends the whole
// test program.
TEST_F(ReadingThreadBase, ExceptionsEndOnlyTheThread) {
  DecoderParams params;
  auto library =
      TPotokReadBASE::Create<BodyThread>(false, &params, [](BodyThread&) { throw std::runtime_error("x"); });
  auto other = TPotokReadBASE::Create<BodyThread>(false, &params, [](BodyThread&) { throw 42; });
  ASSERT_TRUE(Eventually([&] { return library->Finished() && other->Finished(); }));
  EXPECT_EQ(library->StopPotok(), 0);
  EXPECT_EQ(other->StopPotok(), 0);
}

// The body meets two pauses of 60 s, one called directly and one inside ReadTransducerParametrs
// through readIdPauseMs. One stop has to end both, and the second call has to report
// RET_CODE_END_POTOK.
TEST_F(ReadingThreadBase, DecoderPausesOnTheReadingThreadEndWithItsStop) {
  DecoderParams params;
  TDecoder decoder(1, 0, &params);
  params.DecoderObject = &decoder;
  timeouts_->readIdPauseMs = 60'000;
  // The start value is not the expected code, so a body that never reached the read would fail the
  // check. A plain int is enough because it is read only after StopPotok has joined the thread.
  int32_t idResult = -100;
  std::atomic<pid_t> tid{0};
  // Created suspended so that decoder.PotokRead can be set before the body runs; the decoder's
  // pauses find the thread to watch through that pointer.
  auto thread = TPotokReadBASE::Create<BodyThread>(true, &params, [&](BodyThread&) {
    tid = testsupport::CurrentThreadId();
    decoder.Pause(60'000);
    ServiceInfoBytes info;
    idResult = decoder.ReadTransducerParametrs(info, nullptr);
  });
  decoder.PotokRead = thread.get();
  thread->Start();
  // Stopped while it sleeps in the first pause (a stop before it ends the pauses the same).
  EXPECT_TRUE(Eventually([&] { return tid.load() != 0 && testsupport::ThreadIsWaiting(tid.load()); }));
  EXPECT_EQ(thread->StopPotok(), 0);
  EXPECT_EQ(idResult, RET_CODE_END_POTOK);
  // The thread is declared after the decoder and so destroyed first; clearing the pointer keeps
  // the decoder from holding a dead thread.
  decoder.PotokRead = nullptr;
}

TEST_F(ReadingThreadBase, PreciseTimeOfClassicBlocks) {
  DecoderParams params;
  TDecoder decoder(1, 0, &params);
  decoder.SamplesPerBlock = 12;
  decoder.AveragingFactor = 0;  // counts as 1: a block of 12 x 16000 ticks
  params.DecoderObject = &decoder;
  BodyThread thread(true, &params, [](BodyThread&) {});
  // At 80 million ticks a second, 16000 ticks are 0.0002 s, so the nominal block of 12 samples
  // lasts 192000 ticks or 2.4 ms.
  constexpr int64_t E = 12 * 16000;
  constexpr int64_t T1 = 80'000'000;
  constexpr int64_t T2 = T1 + E;
  // 1200 ticks late: 193200 / 12 / 80e6 gives a sample period of 0.00020125 s.
  constexpr int64_t T3 = T2 + E + 1200;
  constexpr int64_t T4 = T3 + E + 16000;
  // One tick past the limit of 16000 extra ticks that T4 just meets, so the measured period is
  // dropped for the nominal one.
  constexpr int64_t T5 = T4 + E + 16000 + 1;
  struct Step {
    const char* what;
    int64_t ticks;
    double samplePeriod;
  };
  const Step steps[] = {
      {"first block: nominal", T1, 0.0002},
      {"in step", T2, 0.0002},
      {"a little late", T3, (E + 1200) / 12.0 / 80e6},
      {"one output sample more than expected is still taken", T4, (E + 16000) / 12.0 / 80e6},
      {"a jump beyond it: nominal", T5, 0.0002},
      {"backwards: nominal", T1, 0.0002},
  };
  // The order of the steps matters: the thread remembers the previous block, and each period is
  // measured from the step before.
  for (const Step& s : steps) {
    double blockTime = 0;
    double period = 0;
    EXPECT_EQ(thread.GetPreciseTime(s.ticks, blockTime, period), 0) << s.what;
    // The block time follows the tick count even where the period falls back to nominal; T1 is
    // exactly 1 s.
    EXPECT_DOUBLE_EQ(blockTime, static_cast<double>(s.ticks) / 80e6) << s.what;
    EXPECT_NEAR(period, s.samplePeriod, 1e-15) << s.what;
  }

  struct Ms {
    uint8_t mode;
    double factor, seconds;
    int32_t ms;
  };
  // Mode 1 applies the factor (1.5 s x 2 gives 3000) and mode 0 ignores it (1500). Fractions are
  // cut towards zero, so 0.95 gives 0 and -1.5 gives -1. A value too large for the type gives
  // INT32_MAX, and NaN gives 0.
  const Ms ms[] = {{1, 2.0, 1.5, 3000}, {0, 2.0, 1.5, 1500},     {1, 0.5, 0.0019, 0},
                   {0, 1, -0.0015, -1}, {0, 1, 1e12, INT32_MAX}, {0, 1, std::nan(""), 0}};
  for (const Ms& m : ms) EXPECT_EQ(TPotokReadBASE::SecondsToMilliseconds(m.mode, m.factor, m.seconds), m.ms);
}

// A peer's tick counts are any 64-bit value (a remote push, a D28 or D24 stream): counts past the
// signed range, and a jump across it, are timed like any other jump, without overflow.
TEST_F(ReadingThreadBase, PreciseTimeOfTicksAcrossTheSignedRange) {
  DecoderParams params;
  TDecoder decoder(1, 0, &params);
  decoder.SamplesPerBlock = 12;
  decoder.AveragingFactor = 1;
  params.DecoderObject = &decoder;
  // Unsigned, so the sums and differences in the table wrap modulo 2^64 instead of overflowing. In
  // the last stream, E - 1 minus the largest count is exactly E, one block in step.
  constexpr uint64_t E = 12 * 16000;
  struct Step {
    uint64_t ticks;
    double samplePeriod;
  };
  struct Stream {
    const char* what;
    std::vector<Step> steps;
  };
  const Stream streams[] = {
      {"first block at 2^63", {{0x8000000000000000u, 0.0002}, {0x8000000000000000u + E, 0.0002}}},
      {"a jump from below 2^63 to above it", {{0x7000000000000000u, 0.0002}, {0x9000000000000000u, 0.0002}}},
      {"a jump back from above 2^63 to below it",
       {{0x9000000000000000u, 0.0002}, {0x7000000000000000u, 0.0002}}},
      {"a little late just across 2^63",
       {{0x8000000000000000u - E, 0.0002}, {0x8000000000000000u + 1200, (E + 1200) / 12.0 / 80e6}}},
      {"the largest count, then round to 0 in step", {{~uint64_t{0}, 0.0002}, {E - 1, 0.0002}}},
  };
  for (const Stream& s : streams) {
    SCOPED_TRACE(s.what);
    // A new thread for each stream, so that its first step has no earlier block and takes the
    // nominal period.
    BodyThread thread(true, &params, [](BodyThread&) {});
    for (const Step& step : s.steps) {
      double blockTime = 0;
      double period = 0;
      ASSERT_EQ(thread.GetPreciseTime(step.ticks, blockTime, period), 0);
      EXPECT_DOUBLE_EQ(blockTime, static_cast<double>(step.ticks) / 80e6);
      EXPECT_NEAR(period, step.samplePeriod, 1e-15);
    }
  }
}

TEST_F(ReadingThreadBase, MeasuringFlagsSpeedPeriodAndCorrections) {
  DecoderParams params;
  params.SpeedMeasurementPeriod = 100;
  params.Inversion = 1;
  TDecoder decoder(1, 0, &params);
  params.DecoderObject = &decoder;
  BodyThread thread(true, &params, [](BodyThread&) {});
  decoder.PotokRead = &thread;
  // The period is given in milliseconds at 80000 ticks each: 100 gives 8 million ticks, and the
  // 250 set below gives 20 million.
  EXPECT_DOUBLE_EQ(thread.SpeedPeriodTicks(), 8'000'000.0);
  const std::array<float, 6> corrections{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(decoder.SetParametrs(0, 1, 250, 0, corrections), 0);
  EXPECT_TRUE(thread.Measuring());
  EXPECT_DOUBLE_EQ(thread.SpeedPeriodTicks(), 20'000'000.0);
  decoder.StopMeasuring();
  EXPECT_FALSE(thread.Measuring());
  thread.SetPopravka(corrections);
  // The corrections are stored with their sign turned, so the sixth, 6, is kept as -6.
  EXPECT_EQ(params.Popravka[5], -6.0f);
  decoder.PotokRead = nullptr;
}

// ---- The current-generation loop over the fake device ---------------------------------------------

class StreamLoop : public ShortTimeouts {
 protected:
  void SetUp() override {
    ShortTimeouts::SetUp();
    params.AveragingFactor = 1;
    devicesim::FakeStreamDevice::Config config;
    config.samplesPerBlock = 27;
    config.blockPauseMs = 1;
    // Each sample carries its own index, so a received value tells which sample it was. The modulo
    // keeps it within int16_t, whose largest value is 32767.
    config.sample = [](uint64_t k, int) { return static_cast<int16_t>(k % 30000); };
    device = std::make_unique<devicesim::FakeStreamDevice>(config);
    decoder = MakeDecoder<devicesim::TFakeStreamDecoder>(1u, uint8_t{0}, &params, *device, false);
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
  }
  // The decoder goes first, since it was built over the device and its thread calls the listener.
  // Left to the fixture's destructor, the listener, declared last, would be destroyed before the
  // decoder.
  void TearDown() override {
    decoder.reset();
    device.reset();
    ShortTimeouts::TearDown();
  }
  // Consecutive records carry consecutive samples one sample period apart.
  static void ExpectContinuous(const std::vector<DecoderDataRecord>& data) {
    // Starts at 1 to compare with the record before; fewer than two records pass unchecked, so
    // callers wait for data first.
    for (size_t i = 1; i < data.size(); ++i) {
      // Whole numbers of this size are exact in float, so exact equality is sound. One lost block
      // of 27 would show as a step of 28.
      ASSERT_EQ(data[i].Values[0] - data[i - 1].Values[0], 1.0f) << i;
      ASSERT_NEAR(data[i].Time - data[i - 1].Time, 0.0002, 0.00002) << i;
    }
  }
  DecoderParams params;
  std::unique_ptr<devicesim::FakeStreamDevice> device;
  std::unique_ptr<devicesim::TFakeStreamDecoder> decoder;
  RecordingListener listener;
};

TEST_F(StreamLoop, BringUpThenBlocksReachTheListener) {
  ASSERT_EQ(decoder->Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 27 * 20; }));
  const std::vector<int32_t> codes = listener.MessageCodes();
  // The comparison below takes an iterator three past the beginning, which needs at least three
  // codes.
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<int32_t>(codes.begin(), codes.begin() + 3),
            (std::vector<int32_t>{MESSAGE_DECODER_ON, MESSAGE_DATCHIK_ON, MESSAGE_POLUCHEN_ID}));
  EXPECT_EQ(decoder->Connected.load(), 1u);
  EXPECT_EQ(params.DecoderOff.load(), 0);
  EXPECT_EQ(params.DatchikOff.load(), 0);
  EXPECT_EQ(decoder->EstID.load(), 1);
  const std::vector<DecoderDataRecord> data = listener.Data();
  ExpectContinuous(data);
  // The first block after the start only sets the time: the first sample heard is not sample 0.
  EXPECT_GE(data.front().Values[0], 27.0f);

  // The device falls silent; the thread still ends promptly on its own stop.
  device->StopStream();
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(decoder->Close(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
}

TEST_F(StreamLoop, LostAdapterIsReportedAndTheStreamComesBack) {
  ASSERT_EQ(decoder->Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 27 * 5; }));
  decoder->Unplug();
  ASSERT_TRUE(Eventually([&] { return params.DecoderOff.load() == 1; }));
  // A wait of its own, because the flag and the message are separate effects and the flag may be
  // seen before the listener has the message.
  ASSERT_TRUE(Eventually([&] {
    const auto c = listener.MessageCodes();
    return !c.empty() && c.back() == MESSAGE_DECODER_OFF;
  }));
  EXPECT_EQ(decoder->Connected.load(), 0u);
  EXPECT_FALSE(decoder->Thread()->ConnectedAnnounced());

  // Cleared after the loss is reported and before the adapter returns. Otherwise codes[0] would
  // belong to the first connection, and the gap in the sample count would fail the continuity
  // check.
  listener.Clear();
  decoder->PlugIn();
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 27 * 5; }));
  const std::vector<int32_t> codes = listener.MessageCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(codes[0], MESSAGE_DECODER_ON);
  ExpectContinuous(listener.Data());
  EXPECT_EQ(decoder->Close(), 0);
}

// A stream message with the error bit while the thread waits for the stream: the device's error
// byte never reads as a link failure (1 once meant "decoder off" and message 6, 3 a pause, 44 the
// thread's end); 2 is the transducer gone (message 4).
TEST_F(StreamLoop, ErrorStreamMessagesAreNoLinkFailure) {
  ASSERT_EQ(decoder->Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 27 * 5; }));
  const auto count = [&](int32_t code) {
    const auto c = listener.MessageCodes();
    return std::count(c.begin(), c.end(), code);
  };
  for (const uint8_t error : {uint8_t{1}, uint8_t{3}, uint8_t{4}, uint8_t{8}, uint8_t{44}, uint8_t{0xFF}}) {
    SCOPED_TRACE(int(error));
    decoder->CurrentLink()->Inject({kStreamData | 0x80, error, 0});
    // Counted after the injection, so the three further blocks, 81 records, show that the loop
    // went on delivering.
    const size_t before = listener.DataCount();
    ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= before + 27 * 3; }));
    EXPECT_EQ(params.DecoderOff.load(), 0);
  }
  // Checked after the whole series, so these totals cover all six error values.
  EXPECT_EQ(count(MESSAGE_DECODER_OFF), 0);
  EXPECT_EQ(count(MESSAGE_DATCHIK_OFF), 0);
  decoder->CurrentLink()->Inject({kStreamData | 0x80, kStreamErrorTransducerOff, 0});
  ASSERT_TRUE(Eventually([&] { return count(MESSAGE_DATCHIK_OFF) == 1; }));
  EXPECT_EQ(count(MESSAGE_DECODER_OFF), 0);
  EXPECT_EQ(decoder->Close(), 0);
}

TEST_F(StreamLoop, ListenersAddedAndRemovedWhileDataFlows) {
  ASSERT_EQ(decoder->Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() > 0; }));

  struct Counting : IDecoderListener {
    void ReceiveData(DecoderDataRecord*) override { Hit(); }
    void ReceiveSpeed(double, float, float) override { Hit(); }
    void ReceiveTemperature(float) override { Hit(); }
    void ReceiveMessage(double, int32_t, uint8_t) override { Hit(); }
    void ReceiveComponents(double, std::span<const float>) override { Hit(); }
    void Hit() {
      calls.fetch_add(1);
      // Any callback that arrives once the flag is up is late; the flag is raised only after
      // RemoveListener has returned.
      if (removed.load()) late.fetch_add(1);
    }
    std::atomic<int> calls{0};
    std::atomic<bool> removed{false};
    std::atomic<int> late{0};
  };

  std::atomic<int> lateCalls{0};
  std::atomic<int> heard{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < 3; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < 150; ++i) {
        // Each listener dies right after RemoveListener returns: a late call would touch freed memory.
        auto l = std::make_unique<Counting>();
        uint32_t connected = 0;
        decoder->AddListener(l.get(), connected);
        // Every tenth listener waits until it has been called, so the test cannot pass with nobody
        // hearing anything. The others are removed at once, which sets removal against a delivery
        // in progress.
        if (i % 10 == 0) Eventually([&] { return l->calls.load() > 0; }, 5s);
        EXPECT_EQ(decoder->RemoveListener(l.get()), 0);
        l->removed = true;
        if (l->calls.load() > 0) heard.fetch_add(1);
        lateCalls.fetch_add(l->late.load());
      }
    });
  }
  for (std::thread& t : callers) t.join();
  EXPECT_EQ(lateCalls.load(), 0);
  EXPECT_GT(heard.load(), 0);
  // Only the fixture's own listener is left, and its records must show no gap or repeat from the
  // coming and going of the others.
  EXPECT_EQ(decoder->ListenerCount(), 1u);
  ExpectContinuous(listener.Data());
  EXPECT_EQ(decoder->Close(), 0);
}

}  // namespace
