// The decoder simulators end to end: the classic requests they answer (golden frames), Open with the
// clock set from the computer, the generator thread's data, speed, temperature and messages at the
// configured averaging factor, a clock that stays with the computer clock over many passes (the
// computer clock is a counter the test advances), and the factory.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdint>
#include <memory>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "decoders/simulator/decoder_simulator.h"
#include "decoders/simulator/potok_read_simulator.h"
#include "decoders/simulator/simulator_factory.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Eventually;

class SimulatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->simulatorPassMs = 1;  // passes of AveragingFactor ms
    timeouts_->preciseTimeRounds = 1;
  }

  // A simulator on a computer clock the test advances (nanoseconds of the performance counter).
  std::unique_ptr<TDecoderSimulatorBase> Make(int32_t type, uint16_t averaging) {
    params_.DecoderType = static_cast<uint8_t>(type);
    params_.AveragingFactor = averaging;
    params_.SpeedMeasurementPeriod = 1000;
    std::unique_ptr<TDecoder> decoder = CreateSimulatorDecoder(type, 1, 0, &params_);
    auto* sim = dynamic_cast<TDecoderSimulatorBase*>(decoder.get());
    if (sim == nullptr) return nullptr;
    decoder.release();
    sim->SetPerformanceCounterSource([this] { return counter_.load(); });
    return std::unique_ptr<TDecoderSimulatorBase>(sim);
  }
  // A simulator made by Make with the listener on its list, opened from kStart streaming (mode 1)
  // or polled (mode 0); nullptr when it was not made or did not open.
  std::unique_ptr<TDecoderSimulatorBase> MakeOpened(int32_t type, uint16_t averaging,
                                                    IDecoderListener& listener, uint8_t mode) {
    auto sim = Make(type, averaging);
    if (!sim) return nullptr;
    uint32_t connected = 0;
    sim->AddListener(&listener, connected);
    const int32_t opened = sim->Open(kStart, mode);
    EXPECT_EQ(opened, RET_CODE_OK);
    if (opened != RET_CODE_OK) return nullptr;
    return sim;
  }
  void Advance(int64_t ns) { counter_ += ns; }

  Bytes Request(TDecoder& d, Bytes request) {
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = -1;
    EXPECT_EQ(d.SendRequest(request, answer, length), RET_CODE_OK);
    return Bytes(answer.begin(), answer.begin() + std::max(length, 0));
  }

  static constexpr int64_t kStart = 5'000'000'000'000;  // counter at Open: computer time 0
  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
  std::atomic<int64_t> counter_{kStart};
};

Bytes Le64(uint64_t v) {
  Bytes b(8);
  byte_image::PutLe<uint64_t>(b, 0, v);
  return b;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

double SimulatedSeconds(TDecoder& d) {
  double seconds = -1;
  EXPECT_EQ(d.GetDecoderCurrentTime(seconds), RET_CODE_OK);
  return seconds;
}

TEST_F(SimulatorTest, AnswersTheClassicCommandsInTheUsbForm) {
  auto sim = Make(kTypeSimulatorD34, 1);
  ASSERT_TRUE(sim);
  const uint64_t t = 0x0102030405060708;
  ASSERT_EQ(Request(*sim, Cat({{SET_CURRENT_TIME}, Le64(t)})), (Bytes{1, 0, 0}));
  sim->Open(kStart, 1);  // builds the identification; sets the clock to the computer time 0
  ASSERT_EQ(sim->Close(), RET_CODE_OK);
  ASSERT_EQ(Request(*sim, Cat({{SET_CURRENT_TIME}, Le64(t)})), (Bytes{1, 0, 0}));
  const Bytes ticks = Le64(t);
  const Bytes zero4(4, 0);

  struct Case {
    const char* name;
    Bytes request;
    Bytes answer;
  };
  const Case cases[] = {
      {"GET_CURRENT_TIME", {GET_CURRENT_TIME}, Cat({{9, 0}, ticks, {0}})},
      {"GET_STATE", {GET_STATE}, Cat({{11, 0, 0}, ticks, {1, 0}})},
      {"GET_MESSAGE, nothing queued", {GET_MESSAGE}, Cat({{9, 0, 103}, ticks})},
      {"START_MEASURING", {START_MEASURING, 1, 2, 3}, {1, 0, 0}},
      {"STOP_MEASURING", {STOP_MEASURING}, {1, 0, 0}},
      {"SET_DECODER_PARAM", {SET_DECODER_PARAM, 1, 0, 2, 0, 0, 0, 0, 0}, {1, 0, 0}},
      {"READ_BASE", {READ_BASE}, Cat({{12, 0}, ticks, zero4})},
      {"READ_SPEED", {READ_SPEED}, Cat({{16, 0}, ticks, zero4, zero4})},
      {"READ_TEMPER", {READ_TEMPER}, Cat({{12, 0}, ticks, zero4})},
      {"READ_COMPLEX", {READ_COMPLEX}, Cat({{24, 0}, ticks, zero4, zero4, zero4, zero4})},
      {"READ_VERSION is not handled", {READ_VERSION}, {1, 0, 101}},
      {"NON_EXISTENT", {NON_EXISTENT}, {1, 0, 101}},
      {"an empty request", {}, {1, 0, 101}},
      // Fewer than eight bytes of time: refused, and the clock stays (checked by the next case).
      {"short SET_CURRENT_TIME", {SET_CURRENT_TIME, 1, 2, 3}, {1, 0, 4}},
      {"GET_CURRENT_TIME after it", {GET_CURRENT_TIME}, Cat({{9, 0}, ticks, {0}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Request(*sim, c.request), c.answer);
  }

  const Bytes id = Request(*sim, {GET_ID});
  ASSERT_EQ(id.size(), 62u);
  EXPECT_EQ(id[0], 60);
  EXPECT_EQ(id[1], 0);
  const ServiceInfoBytes expected = simulator::MakeServiceInfo1(params_.DatchikID);
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), id.begin() + 2));

  // An answer buffer too small for the answer gets what fits.
  std::array<uint8_t, 5> small{};
  int32_t length = 0;
  const Bytes getId{GET_ID};
  EXPECT_EQ(sim->SendRequest(getId, small, length), RET_CODE_OK);
  EXPECT_EQ(length, 5);
  EXPECT_EQ(small[0], 60);
  // Through the classic request skeleton the status byte 101 of READ_VERSION arrives as data.
  std::array<uint8_t, kMaxAnswerSize> data{};
  EXPECT_EQ(sim->ReadVersion(data, length), RET_CODE_OK);
  EXPECT_EQ(length, 1);
  EXPECT_EQ(data[0], 101);
}

TEST_F(SimulatorTest, MessageListHoldsFiftyCodesAndEmptiesOnRead) {
  auto sim = Make(kTypeSimulatorD34, 1);
  ASSERT_TRUE(sim);
  for (int i = 0; i < 60; ++i) EXPECT_EQ(sim->AppendMessage(static_cast<uint8_t>(i)), i < 50);
  EXPECT_EQ(sim->MessageCount(), 50u);
  const Bytes full = Request(*sim, {GET_MESSAGE});
  ASSERT_EQ(full.size(), 2u + 59u);
  EXPECT_EQ(full[0], 59);
  EXPECT_EQ(full[2], 103);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(full[11 + i], i);
  EXPECT_EQ(Request(*sim, {GET_MESSAGE}).size(), 2u + 9u);
}

TEST_F(SimulatorTest, DecoderDifferencesGoldenBytes) {
  struct Case {
    int32_t type;
    uint8_t kind;
  };
  for (const Case c : {Case{kTypeSimulatorD34, 4}, Case{kTypeSimulatorD38, 14}}) {
    auto sim = Make(c.type, 7);
    ASSERT_TRUE(sim);
    DecoderDifferences d;
    ASSERT_EQ(sim->GetDecoderDifferences(d), RET_CODE_OK);
    const DecoderDifferencesImage expected{0,  0, 0, 0, 0,      0, 0, 0, 2,    0,    0,    0,
                                           48, 0, 0, 0, 7,      0, 0, 0, 0xE8, 3,    0,    0,
                                           10, 0, 0, 0, c.kind, 0, 0, 0, 0x17, 0xB7, 0x51, 0x39};
    EXPECT_EQ(SerializeDecoderDifferences(d), expected) << c.type;
  }
}

// Counts what arrives and keeps the latest record; cheap enough for long runs.
class CountingSimListener : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord* record) override {
    std::lock_guard lock(mutex_);
    last_ = *record;
    ++data_;
  }
  void ReceiveSpeed(double, float, float) override { ++speeds_; }
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t, uint8_t) override {}
  void ReceiveComponents(double, std::span<const float>) override { ++components_; }

  uint64_t Data() const { return data_.load(); }
  DecoderDataRecord Last() const {
    std::lock_guard lock(mutex_);
    return last_;
  }
  std::atomic<uint64_t> data_{0};
  std::atomic<uint64_t> speeds_{0};
  std::atomic<uint64_t> components_{0};

 private:
  mutable std::mutex mutex_;
  DecoderDataRecord last_{};
};

TEST_F(SimulatorTest, OneComponentEndToEnd) {
  // Averaging factor 10: one sample per 2 ms, a speed every 50 samples, a temperature every 1500.
  RecordingListener listener;
  auto sim = MakeOpened(kTypeSimulatorD34, 10, listener, 1);  // streaming mode
  ASSERT_TRUE(sim);
  EXPECT_EQ(params_.DecoderObject.load(), sim.get());
  ASSERT_NE(sim->Generator(), nullptr);
  EXPECT_EQ(sim->PotokRead, sim->Generator());
  EXPECT_DOUBLE_EQ(SimulatedSeconds(*sim), 0.0);  // set to the computer time at Open

  // 3.2 s of computer time in steps of 0.1 s.
  for (int step = 1; step <= 32; ++step) {
    Advance(100'000'000);
    ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= static_cast<size_t>(step) * 50; })) << step;
  }
  ASSERT_TRUE(Eventually([&] { return listener.Temperatures().size() >= 1; }));
  const std::vector<DecoderDataRecord> data = listener.Data();
  ASSERT_EQ(data.size(), 1600u);

  // The service information was taken in and reported once, in streaming mode through the listener.
  EXPECT_EQ(sim->EstID.load(), 1);
  EXPECT_EQ(sim->ServiceInfoCopy(), simulator::MakeServiceInfo1(params_.DatchikID));
  ServiceInfoBytes info{};
  std::string serial;
  EXPECT_EQ(sim->ReadTransducerParametrs(info, &serial), RET_CODE_OK);
  EXPECT_EQ(serial, "027701");
  const std::vector<RecordingListener::Message> messages = listener.Messages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].code, MESSAGE_POLUCHEN_ID);
  EXPECT_DOUBLE_EQ(messages[0].time, 0.0);
  EXPECT_EQ(sim->MessageCount(), 0u);

  // Data: one record per 2 ms from 0, values sin(t / 2) x 60 x 1.05.
  double sum = 0;
  for (size_t i = 0; i < data.size(); ++i) {
    const double t = static_cast<double>(i) * 0.002;
    ASSERT_NEAR(data[i].Time, t, 1e-9) << i;
    ASSERT_FLOAT_EQ(data[i].Values[0], static_cast<float>(std::sin(t * 0.5) * 63.0)) << i;
    ASSERT_EQ(data[i].Values[1], 0.0f);
    if (i < 50) sum += data[i].Values[0];
  }

  // Speed every 0.1 s of simulated time, at the sample that completes the interval.
  const std::vector<RecordingListener::Speed> speeds = listener.Speeds();
  ASSERT_EQ(speeds.size(), 32u);
  for (size_t k = 0; k < speeds.size(); ++k) {
    const double t = (static_cast<double>(k + 1) * 50 - 1) * 0.002;
    EXPECT_NEAR(speeds[k].time, t, 1e-9) << k;
    EXPECT_FLOAT_EQ(speeds[k].speed, static_cast<float>((10000 + 10000 * std::sin(t * 0.25 + 1)) / 1.95))
        << k;
  }
  const float firstSpeed = speeds[0].speed;
  EXPECT_NEAR(speeds[0].power, sum / 50 * firstSpeed * std::numbers::pi / 30, 1e-2);
  // The records carry the current speed, power and temperature.
  EXPECT_EQ(data[48].Values[DecoderDataRecord::kSpeed], 0.0f);
  EXPECT_EQ(data[49].Values[DecoderDataRecord::kSpeed], firstSpeed);
  EXPECT_EQ(data[49].Values[DecoderDataRecord::kPower], speeds[0].power);
  EXPECT_EQ(data[1498].Values[DecoderDataRecord::kTemperature], 0.0f);
  EXPECT_FLOAT_EQ(data[1499].Values[DecoderDataRecord::kTemperature], 22.0f);
  EXPECT_EQ(listener.Temperatures(), std::vector<float>{22.0f});

  // The polled reads answer the latest values.
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  ASSERT_EQ(sim->ReadComplex(answer, length), RET_CODE_OK);
  ASSERT_EQ(length, 24);
  EXPECT_EQ(byte_image::GetLe<uint64_t>(answer, 0), 1600u * 160'000u);
  EXPECT_EQ(byte_image::GetFloat(answer, 8), data.back().Values[0]);
  EXPECT_EQ(byte_image::GetFloat(answer, 12), 22.0f);
  EXPECT_EQ(byte_image::GetFloat(answer, 16), speeds.back().speed);

  // A clean stop within the stop wait; Close forgets the thread.
  EXPECT_EQ(sim->Generator()->StopPotok(), 0);
  EXPECT_EQ(sim->Close(), RET_CODE_OK);
  EXPECT_EQ(sim->Generator(), nullptr);
  EXPECT_EQ(sim->PotokRead, nullptr);
  EXPECT_EQ(sim->RemoveListener(&listener), 0);
}

TEST_F(SimulatorTest, PollingModeQueuesTheServiceInformationMessage) {
  RecordingListener listener;
  auto sim = MakeOpened(kTypeSimulatorD34, 10, listener, 0);
  ASSERT_TRUE(sim);
  Advance(20'000'000);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 10; }));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  ASSERT_EQ(sim->GetMessage(answer, length), RET_CODE_OK);
  ASSERT_EQ(length, 10);
  EXPECT_EQ(answer[0], 103);
  EXPECT_EQ(byte_image::GetLe<uint64_t>(answer, 1), 10u * 160'000u);
  EXPECT_EQ(answer[9], MESSAGE_POLUCHEN_ID);
  ASSERT_EQ(sim->GetMessage(answer, length), RET_CODE_OK);
  EXPECT_EQ(length, 9);
  EXPECT_TRUE(listener.Messages().empty());
  EXPECT_EQ(sim->Close(), RET_CODE_OK);
}

TEST_F(SimulatorTest, SixComponentsInPhaseThroughReceiveData) {
  auto sim = Make(kTypeSimulatorD38, 1);
  ASSERT_TRUE(sim);
  RecordingListener listener;
  CountingSimListener counting;
  uint32_t connected = 0;
  sim->AddListener(&listener, connected);
  sim->AddListener(&counting, connected);
  ASSERT_EQ(sim->Open(kStart, 1), RET_CODE_OK);
  for (int step = 1; step <= 31; ++step) {  // 3.1 s, 500 samples of 0.2 ms per step
    Advance(100'000'000);
    ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= static_cast<size_t>(step) * 500; })) << step;
  }
  ASSERT_TRUE(Eventually([&] { return listener.Temperatures().size() >= 1; }));
  const std::vector<DecoderDataRecord> data = listener.Data();
  ASSERT_EQ(data.size(), 15'500u);
  const std::array<double, 6> amplitudes{150, 150, 150, 50, 50, 50};
  for (size_t i = 0; i < data.size(); i += 97) {
    const double t = static_cast<double>(i) * 0.0002;
    ASSERT_NEAR(data[i].Time, t, 1e-9);
    for (size_t k = 0; k < 6; ++k)
      ASSERT_FLOAT_EQ(data[i].Values[k], static_cast<float>(std::sin(t * 0.5) * amplitudes[k] * 1.002)) << i;
  }
  // The components arrive in the data records; ReceiveComponents stays for the Wi-Fi family.
  EXPECT_EQ(counting.components_.load(), 0u);
  const std::vector<RecordingListener::Speed> speeds = listener.Speeds();
  ASSERT_EQ(speeds.size(), 31u);
  for (const auto& s : speeds) EXPECT_EQ(s.power, 0.0f);
  EXPECT_NEAR(speeds[1].time - speeds[0].time, 0.1, 1e-9);
  EXPECT_FLOAT_EQ(listener.Temperatures()[0], static_cast<float>(std::sin(2.9998 / 400) + 22));
  EXPECT_EQ(listener.MessageCodes(), std::vector<int32_t>{MESSAGE_POLUCHEN_ID});

  ServiceInfoBytes info{};
  std::string serial;
  EXPECT_EQ(sim->ReadTransducerParametrs(info, &serial), RET_CODE_OK);
  EXPECT_EQ(serial, "e1e1e1d6d6d601");
  EXPECT_EQ(info, simulator::MakeIdentification6(params_.DatchikID));
  EXPECT_EQ(sim->Close(), RET_CODE_OK);
}

TEST_F(SimulatorTest, ClockStaysWithTheComputerClock) {
  // Many passes, each ending part-way through a sample period: the clock neither gains a sample per
  // pass nor loses the remainders, over ten seconds as over an hour.
  struct Case {
    const char* name;
    uint16_t averaging;
    int64_t stepNs;
    int steps;
  };
  const Case cases[] = {
      {"10 s at factor 1", 1, 200'300'000, 50},
      {"an hour at factor 50", 50, 100'000'700'000, 36},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    counter_ = kStart;
    CountingSimListener listener;
    auto sim = MakeOpened(kTypeSimulatorD34, c.averaging, listener, 1);
    ASSERT_TRUE(sim);
    const int64_t periodNs = int64_t{200'000} * c.averaging;
    for (int step = 1; step <= c.steps; ++step) {
      Advance(c.stepNs);
      const uint64_t due = static_cast<uint64_t>(c.stepNs * step / periodNs);
      ASSERT_TRUE(Eventually([&] { return listener.Data() >= due; })) << step;
    }
    const uint64_t total = static_cast<uint64_t>(c.stepNs * c.steps / periodNs);
    EXPECT_EQ(sim->Generator()->StopPotok(), 0);
    EXPECT_EQ(listener.Data(), total);
    double computer = 0;
    sim->GetComputerTime(computer);
    const double simulated = SimulatedSeconds(*sim);
    const double period = periodNs / 1e9;
    EXPECT_LE(simulated, computer + 1e-9);
    EXPECT_LT(computer - simulated, period);
    EXPECT_NEAR(listener.Last().Time, simulated - period, 1e-6);
    EXPECT_EQ(sim->Close(), RET_CODE_OK);
  }
}

TEST_F(SimulatorTest, SetParametrsSetsTheClockToTheComputerTime) {
  auto sim = Make(kTypeSimulatorD34, 1);
  ASSERT_TRUE(sim);
  ASSERT_EQ(sim->Open(kStart, 1), RET_CODE_OK);
  Advance(1'000'000'000);
  const std::array<float, 6> corrections{};
  // A new measurement start 0.25 s before now.
  ASSERT_EQ(sim->SetParametrs(counter_.load() - 250'000'000, 5, 500, 0, corrections), RET_CODE_OK);
  EXPECT_NEAR(SimulatedSeconds(*sim), 0.25, 1e-9);
  DecoderDifferences d;
  sim->GetDecoderDifferences(d);
  EXPECT_EQ(d.AveragingFactor, 5u);
  EXPECT_EQ(d.SpeedMeasurementPeriod, 500u);
  EXPECT_EQ(sim->Close(), RET_CODE_OK);
}

TEST_F(SimulatorTest, RequestsWhileTheGeneratorRuns) {
  // The GUI side sets and reads the clock and empties the message list while the generator advances
  // the one and fills the other; every answer stays whole.
  CountingSimListener listener;
  auto sim = MakeOpened(kTypeSimulatorD34, 1, listener, 0);
  ASSERT_TRUE(sim);
  std::atomic<bool> stop{false};
  std::thread clock([&] {
    while (!stop) {
      Advance(1'000'000);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(sim->SetDecoderCurrentTime(i * 0.5), RET_CODE_OK);
    sim->AppendMessage(MESSAGE_DATCHIK_ON);
    const Bytes list = Request(*sim, {GET_MESSAGE});
    ASSERT_GE(list.size(), 11u);
    ASSERT_EQ(list[0] + 2u, list.size());
    const Bytes now = Request(*sim, {GET_CURRENT_TIME});
    ASSERT_EQ(now.size(), 11u);
    if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // On a loaded machine the generator may not have had a turn yet: give it one (bounded).
  EXPECT_TRUE(Eventually([&] { return listener.Data() > 0; }));
  stop = true;
  clock.join();
  EXPECT_EQ(sim->Close(), RET_CODE_OK);
  EXPECT_GT(listener.Data(), 0u);
}

TEST(SimulatorRealClock, RunsAndStopsOnTheComputerClock) {
  // No counter handed in: the generator follows the real clock. Only loose bounds on time.
  for (int32_t type : {kTypeSimulatorD34, kTypeSimulatorD38}) {
    SCOPED_TRACE(type);
    DecoderParams params;
    params.AveragingFactor = 1;
    auto decoder = CreateSimulatorDecoder(type, 2, 0, &params);
    ASSERT_TRUE(decoder);
    CountingSimListener listener;
    uint32_t connected = 0;
    decoder->AddListener(&listener, connected);
    ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return listener.speeds_.load() >= 2; }));
    double computer = 0;
    decoder->GetComputerTime(computer);
    double simulated = 0;
    ASSERT_EQ(decoder->GetDecoderCurrentTime(simulated), RET_CODE_OK);
    EXPECT_LE(simulated, computer + 0.05);
    EXPECT_GT(simulated, computer - 5.0);
    EXPECT_EQ(decoder->Close(), RET_CODE_OK);
    const uint64_t after = listener.Data();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(listener.Data(), after);  // nothing runs once Close has returned
  }
}

TEST(SimulatorFactory, MakesTheTwoSimulatorTypesOnly) {
  for (int32_t type = -1; type <= kDecoderTypeCount; ++type) {
    SCOPED_TRACE(type);
    DecoderParams params;
    auto decoder = CreateSimulatorDecoder(type, 1, 0, &params);
    EXPECT_EQ(IsSimulatorType(type), decoder != nullptr);
    if (!decoder) continue;
    EXPECT_TRUE(decoder->Initialized());
    const DecoderTypeInfo* info = FindDecoderClass(type, 0);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->args, DecoderArgs::None);
    const std::string expected = info->className;
    EXPECT_EQ(expected == "TDecoderSIMULATOR", dynamic_cast<TDecoderSIMULATOR*>(decoder.get()) != nullptr);
    EXPECT_EQ(expected == "TDecoderSIMULATOR6", dynamic_cast<TDecoderSIMULATOR6*>(decoder.get()) != nullptr);
    EXPECT_EQ(decoder->SamplesPerBlock, 48u);
  }
  EXPECT_EQ(CreateSimulatorDecoder(kTypeSimulatorD34, 1, 0, nullptr), nullptr);
}

}  // namespace
