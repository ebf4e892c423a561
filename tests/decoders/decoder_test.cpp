// TDecoder: base results of the operations and the listener list under concurrent use.
#include "decoders/decoder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/support/eventually.h"

namespace {

// The parameters live in the fixture and so outlive the decoders, which are locals of the tests.
// Several tests change them after building a decoder and expect the new values to take effect, so
// the decoder has to keep using this object through the pointer it was given.
class DecoderTest : public ::testing::Test {
 protected:
  DecoderTest() {
    params.AveragingFactor = 100;
    params.SpeedMeasurementPeriod = 25;
    params.DatchikID = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE};
  }
  DecoderParams params;
};

TEST_F(DecoderTest, BaseResultsOfTheOperations) {
  testsupport::ScopedTimeouts timeouts;
  // Small retry values, set before the decoder is built, keep a read that cannot succeed from
  // slowing the test.
  timeouts->readIdAttempts = 2;
  timeouts->readIdPauseMs = 1;
  TDecoder d(1, 0, &params);
  std::array<uint8_t, kMaxAnswerSize> buf{};
  int32_t len = -5;
  const std::array<float, 6> six{};
  ServiceInfoBytes info{};
  double t = 0;
  uint16_t u16 = 0;
  int16_t i16 = 0;
  std::array<uint8_t, kHoldingRegistersSize> regs{};
  std::array<uint8_t, kCrossInfluenceAnswerSize> cross{};
  const uint8_t request[] = {GET_ID};

  // Each row wraps its call in a lambda, so nothing runs while the table is being built. The loop
  // below then makes the calls in table order on one decoder with shared buffers; a row therefore
  // runs after the effects of those above it, and the ones after Close run on a closed decoder.
  struct Case {
    const char* name;
    std::function<int32_t()> call;
    int32_t expected;
  };
  const Case cases[] = {
      {"SendRequest", [&] { return d.SendRequest(request, buf, len); }, 0},
      {"Open_Short", [&] { return d.Open_Short(); }, 0},
      {"Open", [&] { return d.Open(123, 1); }, 0},
      {"SetParametrs", [&] { return d.SetParametrs(0, 1, 10, 0, six); }, 0},
      {"StopMeasuring", [&] { return d.StopMeasuring(); }, 0},
      // A base decoder has no device: the empty answer is no service information.
      {"ReadTransducerParametrs", [&] { return d.ReadTransducerParametrs(info, nullptr); }, 4},
      {"SaveToEEPROM", [&] { return d.SaveToEEPROM(info); }, 0},
      {"SetDecoderParametrs", [&] { return d.SetDecoderParametrs(1, 10, six); }, 0},
      {"SetPopravka", [&] { return d.SetPopravka(six); }, 0},
      {"Close_Short", [&] { return d.Close_Short(); }, 0},
      {"Close", [&] { return d.Close(); }, 0},
      {"CloseServerConnector", [&] { return d.CloseServerConnector(); }, 0},
      {"GetMessage", [&] { return d.GetMessage(buf, len); }, 0},
      {"GetID", [&] { return d.GetID(buf, len); }, 0},
      {"ReadVersion", [&] { return d.ReadVersion(buf, len); }, 0},
      {"DecoderStop", [&] { return d.DecoderStop(buf, len); }, 0},
      {"ImportantOperationBeginPrepare", [&] { return d.ImportantOperationBeginPrepare(); }, 0},
      {"ImportantOperationEndPrepare", [&] { return d.ImportantOperationEndPrepare(); }, 0},
      {"FullDecoderStart", [&] { return d.FullDecoderStart(); }, 0},
      {"TestingTransducerAccess", [&] { return d.TestingTransducerAccess(t); }, 0},
      {"GetConnectionState", [&] { return d.GetConnectionState(); }, 0},
      {"SendRawCommand", [&] { return d.SendRawCommand(request); }, 0},
      {"SendDataToClient", [&] { return d.SendDataToClient(1.0, six); }, 1},  // no served channel
      {"PrepareForRead", [&] { return d.PrepareForRead(0); }, 0},
      {"ReadFullID", [&] { return d.ReadFullID(info); }, 0},
      {"TestOfConnection", [&] { return d.TestOfConnection(u16); }, 0},
      {"StreamingTransferReset", [&] { return d.StreamingTransferReset(); }, 0},
      {"ReadHoldingRegisters", [&] { return d.ReadHoldingRegisters(regs); }, -1},
      {"ReadDecoderTypeDetail", [&] { return d.ReadDecoderTypeDetail(i16); }, -1},
      {"SetSynchroTime", [&] { return d.SetSynchroTime(); }, 0},
      {"GetHoldingRegisterAddress", [&] { return int32_t{d.GetHoldingRegisterAddress(3)}; }, 0},
      {"GetInputRegisterAddress", [&] { return int32_t{d.GetInputRegisterAddress(1)}; }, 0},
      {"ReadFileRecord", [&] { return d.ReadFileRecord(1, 2, buf, len); }, 0},
      {"ReadCrossInfluenceTable", [&] { return d.ReadCrossInfluenceTable(cross); }, 0},
      {"SetFilterIndexToDecoder", [&] { return d.SetFilterIndexToDecoder(2); }, 0},
      {"GetBlockSampleCount", [&] { return int32_t{d.GetBlockSampleCount()}; }, 0},
      {"SetRollerDiameterToDecoder", [&] { return d.SetRollerDiameterToDecoder(40); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.expected) << c.name;

  EXPECT_DOUBLE_EQ(d.GetSamplePeriod(), 0.0002);
  // Ticks here run at 80 MHz, so 80,000,000 of them make one second.
  EXPECT_DOUBLE_EQ(d.TicksToSeconds(80'000'000), 1.0);
  // The count is unsigned: the top bit is a large time, not a negative one.
  EXPECT_GT(d.TicksToSeconds(0x8000'0000'0000'0000ull), 1e11);
  // The base class has no stream clock of its own: both conversions give zero even for non-zero
  // input. A family with stream times has to override them, as the served decoder of the server
  // tests does for StreamTicksToSeconds.
  EXPECT_EQ(d.StreamTicksToSeconds(12345), 0.0);
  EXPECT_EQ(d.SecondsToStreamTicks(1.0), 0u);
}

TEST_F(DecoderTest, StartAndStopAnswerDecoderOffWithoutDevice) {
  TDecoder d(2, 0, &params);
  std::array<uint8_t, 16> buf{};
  int32_t len = 0;
  const std::array<float, 6> six{};
  // Set after construction, so the operations must read the flag when they are called. The same
  // three calls answer 0 in the table of base results.
  params.DecoderOff = 1;
  EXPECT_EQ(d.DecoderStop(buf, len), RET_CODE_DECODER_OFF);
  EXPECT_EQ(d.SetDecoderParametrs(1, 10, six), RET_CODE_DECODER_OFF);
  EXPECT_EQ(d.ImportantOperationBeginPrepare(), RET_CODE_DECODER_OFF);
}

// Several conditions can hold at once, and only the strongest is reported: a lost server hides a
// switched-off decoder, which in turn hides a switched-off datchik. With all three flags set the
// answer is kConnectionServerLost.
TEST_F(DecoderTest, ConnectionStateByPriority) {
  struct Case {
    uint8_t serverLost, decoderOff, datchikOff;
    int32_t expected;
  };
  const Case cases[] = {
      {0, 0, 0, kConnectionOk},         {0, 0, 1, kConnectionDatchikOff}, {0, 1, 0, kConnectionDecoderOff},
      {0, 1, 1, kConnectionDecoderOff}, {1, 1, 0, kConnectionServerLost}, {1, 0, 0, kConnectionServerLost},
      {1, 1, 1, kConnectionServerLost},
  };
  TDecoder d(3, 0, &params);
  for (const Case& c : cases) {
    // One flag belongs to the decoder and two to the channel parameters. All three are written in
    // each round, so nothing carries over from the case before.
    d.RemoteServerLost = c.serverLost;
    params.DecoderOff = c.decoderOff;
    params.DatchikOff = c.datchikOff;
    // The casts make the flags print as digits, such as 011; an uint8_t would be streamed as a
    // character.
    EXPECT_EQ(d.GetConnectionState(), c.expected)
        << int(c.serverLost) << int(c.decoderOff) << int(c.datchikOff);
  }
}

TEST_F(DecoderTest, CompareTransducerIdUsesExactlyThreeBytes) {
  TDecoder d(1, 0, &params);
  EXPECT_TRUE(d.CompareTransducerID(std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
  // The two mismatches differ in the last and in the first byte, so a comparison that stops short
  // at either end fails here.
  EXPECT_FALSE(d.CompareTransducerID(std::array<uint8_t, 3>{0x12, 0x34, 0x57}));
  EXPECT_FALSE(d.CompareTransducerID(std::array<uint8_t, 3>{0x13, 0x34, 0x56}));
  params.DatchikID[3] = 0;  // beyond the serial number: no influence
  EXPECT_TRUE(d.CompareTransducerID(std::array<uint8_t, 3>{0x12, 0x34, 0x56}));
}

TEST_F(DecoderTest, BaseDifferencesCarryTheChannelValues) {
  TDecoder d(1, 0, &params);
  DecoderDifferences diff;
  ASSERT_EQ(d.GetDecoderDifferences(diff), 0);
  // Comparing the serialized image checks the fields together, including those that must stay
  // zero. The 100 at offset 16 and the 25 at offset 20 come from the fixture's parameters.
  const DecoderDifferencesImage image = SerializeDecoderDifferences(diff);
  const std::array<uint8_t, 36> golden{0,    0,    0,    0,   0,  0, 0, 0,  // no fixed delivery time
                                       0,    0,    0,    0,   12, 0, 0, 0,  // code 0, 12 samples per block
                                       100,  0,    0,    0,   25, 0, 0, 0,  // the channel's values
                                       10,   0,    0,    0,   0,  0, 0, 0,  // code 10, kind 0
                                       0x17, 0xB7, 0x51, 0x39};             // 0.0002 s
  EXPECT_EQ(image, golden);
}

// A family that records what reaches DecoderStart.
class RecordingDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  // The answer 7 differs from the base result 0, so a caller that returns 7 must have passed this
  // result on.
  int32_t DecoderStart(uint8_t mode, uint16_t averaging, uint32_t period,
                       std::span<const float, 6> corrections, uint8_t external) override {
    // The corrections arrive as a view of the caller's memory, so the value needed later is copied
    // out now.
    calls.push_back({mode, averaging, period, corrections[0], external});
    return 7;
  }
  struct Call {
    uint8_t mode;
    uint16_t averaging;
    uint32_t period;
    float firstCorrection;
    uint8_t external;
  };
  std::vector<Call> calls;
};

TEST_F(DecoderTest, EndPrepareRestartsWithTheStoredModeAndChannelValues) {
  RecordingDecoder d(1, 0, &params);
  // The mode is kept in the decoder, while the correction and the external flag are in the channel
  // parameters. All are set after construction, so the restart has to collect them at the time of
  // the call.
  d.StreamingMode = 1;
  params.Popravka[0] = -2.5f;
  params.VneshnDatchSkor = 1;
  EXPECT_EQ(d.ImportantOperationEndPrepare(), 7);
  // A fatal check, because the lines below index the first call; it also rules out a second start.
  ASSERT_EQ(d.calls.size(), 1u);
  EXPECT_EQ(d.calls[0].mode, 1);
  EXPECT_EQ(d.calls[0].averaging, 100);
  EXPECT_EQ(d.calls[0].period, 25u);
  EXPECT_EQ(d.calls[0].firstCorrection, -2.5f);
  EXPECT_EQ(d.calls[0].external, 1);
}

// ---- Listeners -------------------------------------------------------------------------------

class CountingListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord*) override { Hit(); }
  void ReceiveSpeed(double, float, float) override { Hit(); }
  void ReceiveTemperature(float) override { Hit(); }
  // The hit is counted before the callback runs, so a callback that removes its own listener is
  // still counted for this delivery.
  void ReceiveMessage(double, int32_t code, uint8_t) override {
    Hit();
    // The callback is optional, and calling an empty std::function would throw.
    if (onMessage) onMessage(code);
  }
  void ReceiveComponents(double, std::span<const float>) override { Hit(); }

  // Runs on the delivering thread while a test may set the removed flag from another, hence the
  // atomics. Tests that detach from outside set the flag only after RemoveListener has returned,
  // so a hit that sees it is a late call.
  void Hit() {
    calls.fetch_add(1);
    if (removed.load()) callsAfterRemoval.fetch_add(1);
  }

  std::atomic<int> calls{0};
  std::atomic<bool> removed{false};
  std::atomic<int> callsAfterRemoval{0};
  std::function<void(int32_t)> onMessage;
};

void Deliver(TDecoder& d, int32_t code) {
  d.ForEachListener([code](IDecoderListener& l) { l.ReceiveMessage(0.0, code, 0); });
}

TEST_F(DecoderTest, AddListenerGivesTheConnectedFlagAndDeliversInOrder) {
  TDecoder d(1, 0, &params);
  std::vector<int> order;
  CountingListener a, b;
  a.onMessage = [&](int32_t) { order.push_back(1); };
  b.onMessage = [&](int32_t) { order.push_back(2); };
  // Neither 0 nor 1, so the check below proves that AddListener wrote the output.
  uint32_t connected = 99;
  EXPECT_EQ(d.AddListener(&a, connected), 0);
  EXPECT_EQ(connected, 0u);
  // The output reports the flag as it stands when a listener is added: the first listener got 0,
  // the second gets 1.
  d.Connected = 1;
  EXPECT_EQ(d.AddListener(&b, connected), 0);
  EXPECT_EQ(connected, 1u);
  // A null pointer is answered with 0 like a success, but the count stays at 2, so delivery never
  // meets a null entry.
  EXPECT_EQ(d.AddListener(nullptr, connected), 0);  // ignored
  EXPECT_EQ(d.ListenerCount(), 2u);

  Deliver(d, MESSAGE_DECODER_ON);
  EXPECT_EQ(order, (std::vector<int>{1, 2}));

  EXPECT_EQ(d.RemoveListener(&a), 0);
  EXPECT_EQ(d.RemoveListener(&a), 1);  // no longer there
  Deliver(d, MESSAGE_DECODER_ON);
  // Only the second listener adds to the order now, which gives 1, 2 and then another 2.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 2}));
  EXPECT_EQ(a.calls.load(), 1);
}

TEST_F(DecoderTest, ListenerMayRemoveItselfAndOthersDuringDelivery) {
  TDecoder d(1, 0, &params);
  CountingListener a, b, c;
  uint32_t connected = 0;
  d.AddListener(&a, connected);
  d.AddListener(&b, connected);
  d.AddListener(&c, connected);
  // a removes itself and c, which comes later in the same delivery and must be skipped.
  a.onMessage = [&](int32_t) {
    // This runs inside ForEachListener on the delivering thread. RemoveListener must therefore not
    // wait here for the current delivery to end, since that delivery is waiting for this callback
    // to return.
    d.RemoveListener(&a);
    d.RemoveListener(&c);
    c.removed = true;
  };
  Deliver(d, 1);
  EXPECT_EQ(a.calls.load(), 1);
  // Removing an entry during the walk must not make it skip the neighbour: b follows a directly
  // and still gets its call.
  EXPECT_EQ(b.calls.load(), 1);
  EXPECT_EQ(c.calls.load(), 0);
  EXPECT_EQ(d.ListenerCount(), 1u);
  Deliver(d, 1);
  EXPECT_EQ(a.calls.load(), 1);
  EXPECT_EQ(b.calls.load(), 2);
}

// From another thread RemoveListener has a stricter duty than inside a callback: once it returns,
// no call to that listener may be running or still to come, because its owner may destroy it at
// once. One thread delivers without pause while several others attach and detach against it.
TEST_F(DecoderTest, ListenersDetachWhileAnotherThreadDelivers) {
  TDecoder d(1, 0, &params);
  std::atomic<bool> stop{false};
  std::atomic<long> deliveries{0};
  std::thread reader([&] {
    DecoderDataRecord record;
    while (!stop.load()) {
      d.ForEachListener([&](IDecoderListener& l) {
        l.ReceiveData(&record);
        l.ReceiveMessage(0.0, MESSAGE_BUFFER_LOSS, 0);
      });
      // Counted only after a full pass over the listeners, which is what lets the waits below
      // reason about whole passes.
      deliveries.fetch_add(1);
      std::this_thread::yield();
    }
  });

  // Several callers attach and detach their own listeners; each listener is destroyed right
  // after RemoveListener returns, so a late call would touch freed memory.
  constexpr int kCallers = 3;
  // Three callers with 1000 rounds each make 3000 pairs of attaching and detaching.
  constexpr int kRounds = 1000;
  std::atomic<int> violations{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&] {
      for (int i = 0; i < kRounds; ++i) {
        auto listener = std::make_unique<CountingListener>();
        uint32_t connected = 0;
        d.AddListener(listener.get(), connected);
        // Let the reader reach it now and then.
        const long seen = deliveries.load();
        // Two more deliveries are needed, not one: the first may belong to a pass that began
        // before the listener was added, while the second started after the count was read. Only
        // every tenth round waits, and for at most 1000 yields, so a slow reader cannot hang the
        // test.
        for (int spin = 0; spin < 1000 && deliveries.load() < seen + 2 && (i % 10 == 0); ++spin) {
          std::this_thread::yield();
        }
        EXPECT_EQ(d.RemoveListener(listener.get()), 0);
        // Set only after RemoveListener has returned; setting it earlier would count calls that
        // were still allowed.
        listener->removed = true;
        const long after = deliveries.load();
        // The listener is kept alive for up to two more deliveries, so that a late call is counted
        // instead of touching freed memory.
        for (int spin = 0; spin < 1000 && deliveries.load() < after + 2 && (i % 10 == 0); ++spin) {
          std::this_thread::yield();
        }
        // Read before the listener is destroyed at the end of this round.
        violations.fetch_add(listener->callsAfterRemoval.load());
      }
    });
  }
  // The callers are joined while the reader still runs. Stopping the reader first would leave
  // their waits without deliveries, and the threads would no longer overlap.
  for (std::thread& t : callers) t.join();
  stop = true;
  reader.join();

  EXPECT_EQ(violations.load(), 0);
  EXPECT_EQ(d.ListenerCount(), 0u);
  // Guards against an empty success: without any delivery the absence of violations would prove
  // nothing.
  EXPECT_GT(deliveries.load(), 0);
}

}  // namespace
