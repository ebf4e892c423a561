// A device that refuses or ignores one request of its bring-up, the same checks for every family
// whose reading thread brings the device up: the device answers the function with exception 1
// ("illegal function"), exception 6 ("busy") or not at all from before the channel opens; the
// channel tells the failure as a lost link (message 6) and tries again on its own, telling a run
// of refused tries once (no 7 and 6 on every try); once the device answers again the channel comes
// up (message 7 after the 6) and data arrive.
//
//   TEST_P(FamilyBringUpTest, FailedBringUpRetries) {
//     bringuptest::UseQuickRetries(*timeouts_);
//     model_->SetFault(c.function, c.fault, c.code);
//     ... open the channel ...
//     bringuptest::ExpectFailureThenRecovery(*decoder_, *model_, listener_);
//   }
//
// A device that pauses in its bring-up, the same checks for the USB, Ethernet and Wi-Fi families:
// one function is not answered (or refused) for a spell, from its first request on, of 1.5 to 20 s
// at the program's own time-outs; the time-outs and the spell are shortened alike, but for the
// waits whose end fails a try, which keep a margin the test machine's load cannot eat
// (UseSpellTimeouts, SpellNs). Once the device answers that function again, no try of the bring-up
// fails any more and data come (ExpectDataAfterSpell).
//
//   TEST_P(FamilySpellTest, DataSoonAfterTheDeviceAnswersAgain) {
//     bringuptest::UseSpellTimeouts(*timeouts_);
//     model_->SetSpell(c.function, c.Fault(), c.Code(), bringuptest::SpellNs(c));
//     ... open the channel ...
//     bringuptest::ExpectDataAfterSpell(*decoder_, *model_, listener_);
//   }
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_q7.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/late_answers.h"
#include "devicesim/q7_device_model.h"
#include "foundation/timeouts.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace bringuptest {

struct BringUpFault {
  devicesim::Q7DeviceModel::Fault fault;
  uint8_t code;  // the exception code (Fault::Exception)
  const char* name;
};

inline constexpr std::array<BringUpFault, 3> kBringUpFaults{{
    {devicesim::Q7DeviceModel::Fault::Exception, 1, "Exception1"},
    {devicesim::Q7DeviceModel::Fault::Exception, 6, "Exception6"},
    {devicesim::Q7DeviceModel::Fault::NoAnswer, 0, "Silence"},
}};

// Every function a bring-up sends whose failure stops it: the clock (16, before message 7), the
// start (3 and 16 for the first registers and the averaging, 4 for the firmware version, 5 for the
// measuring coil), the transducer's state (4, after message 7), the service information (17) and
// streaming on (5).
inline constexpr std::array<uint8_t, 5> kBringUpFunctions{
    {q7::READ_HOLDING_REGISTERS, q7::READ_INPUT_REGISTERS, q7::FORCE_SINGLE_COIL,
     q7::PRESET_MULTIPLE_REGISTERS, q7::REPORT_SLAVE_ID}};

struct BringUpCase {
  uint8_t function;
  BringUpFault fault;
};

inline std::vector<BringUpCase> AllBringUpCases() {
  std::vector<BringUpCase> cases;
  for (uint8_t function : kBringUpFunctions) {
    for (const BringUpFault& fault : kBringUpFaults) cases.push_back({function, fault});
  }
  return cases;
}

inline std::string BringUpCaseName(const BringUpCase& c) {
  return "Function" + std::to_string(c.function) + c.fault.name;
}

// ---- A spell of silence or refusal ----------------------------------------------------------------

// The program's own time-outs and the spells are shortened by this factor.
inline constexpr int32_t kSpellScale = 10;

// Spell lengths at the program's own time-outs, seconds: around and across the answer waits (5 s
// on USB) and the window of a late answer (2 s).
inline constexpr std::array<double, 7> kSpellSeconds{{1.5, 2.5, 4, 5, 7, 12, 20}};

struct SpellCase {
  uint8_t function;
  bool refusal;  // exception 6 ("busy") for the spell instead of silence
  double seconds;
  devicesim::Q7DeviceModel::Fault Fault() const {
    return refusal ? devicesim::Q7DeviceModel::Fault::Exception : devicesim::Q7DeviceModel::Fault::NoAnswer;
  }
  uint8_t Code() const { return refusal ? 6 : 0; }
};

inline std::vector<SpellCase> AllSpellCases() {
  std::vector<SpellCase> cases;
  for (uint8_t function : kBringUpFunctions) {
    for (bool refusal : {false, true}) {
      for (double seconds : kSpellSeconds) cases.push_back({function, refusal, seconds});
    }
  }
  return cases;
}

inline std::string SpellCaseName(const SpellCase& c) {
  return "Function" + std::to_string(c.function) + (c.refusal ? "Refused" : "Silent") +
         std::to_string(static_cast<int>(c.seconds * 1000)) + "ms";
}

inline void PrintTo(const SpellCase& c, std::ostream* out) {
  *out << SpellCaseName(c);
}

// The spell's length on the model's clock, shortened as the time-outs are.
inline int64_t SpellNs(const SpellCase& c) {
  return static_cast<int64_t>(c.seconds * 1e9) / kSpellScale;
}

// The shortest a wait whose end fails a try may be made here (an answer, a connection), and the
// shortest silence of a stream that counts as its loss: an answer the device gave, or data it
// streams, must not be timed out by the test machine's load, which comes on top of every wait
// (Ethernet's answer and connection waits of 1 s shortened to 100 ms, and its stream's silence of
// 2 s to 200 ms, failed tries after the unit answered again under the sanitizers beside busy loops).
inline constexpr int32_t kSpellShortestFailingWaitMs = 500;
inline constexpr int32_t kSpellShortestStreamSilenceMs = 1000;

// The program's own time-outs of a bring-up, shortened by kSpellScale: every answer wait, the window
// of a late answer, the pauses and state polls of the reading threads, the Ethernet and Wi-Fi
// connections; a wait whose end fails a try no shorter than kSpellShortestFailingWaitMs, a
// stream's silence no shorter than kSpellShortestStreamSilenceMs. Set before the channel opens.
inline void UseSpellTimeouts(Timeouts& t) {
  const Timeouts own;
  const auto scaled = [](int32_t ms) { return std::max(ms / kSpellScale, 1); };
  const auto failing = [&](int32_t ms) { return std::max(scaled(ms), kSpellShortestFailingWaitMs); };
  t.lateAnswerWindowMs = scaled(own.lateAnswerWindowMs);
  t.usbAnswerMs = failing(own.usbAnswerMs);
  t.readLoopPauseMs = scaled(own.readLoopPauseMs);
  t.readLoopPauseMaxMs = scaled(own.readLoopPauseMaxMs);
  t.q7IdPauseMs = scaled(own.q7IdPauseMs);
  t.q7StatePollMs = scaled(own.q7StatePollMs);
  t.d34LinkLostPauseMs = scaled(own.d34LinkLostPauseMs);
  t.ethConnectMs = failing(own.ethConnectMs);
  t.ethRetryPauseMs = scaled(own.ethRetryPauseMs);
  t.ethAnswerMs = failing(own.ethAnswerMs);
  t.ethStreamWaitMs = std::max(scaled(own.ethStreamWaitMs),
                               kSpellShortestStreamSilenceMs / std::max(own.ethStreamSilenceRounds, 1));
  t.wifiRequestMs = failing(own.wifiRequestMs);
  t.wifiLostPauseMs = scaled(own.wifiLostPauseMs);
  t.wifiSocketPauseMs = scaled(own.wifiSocketPauseMs);
  t.wifiSearchPauseMs = scaled(own.wifiSearchPauseMs);
  t.threadStopRoundMs = scaled(own.threadStopRoundMs);
}

// A loss is told once: never two messages 6 without a 7 between them.
inline void ExpectLossToldOnce(const RecordingListener& listener) {
  int32_t previous = 0;
  for (int32_t code : listener.MessageCodes()) {
    if (code != MESSAGE_DECODER_OFF && code != MESSAGE_DECODER_ON) continue;
    EXPECT_FALSE(code == MESSAGE_DECODER_OFF && previous == MESSAGE_DECODER_OFF)
        << "message 6 twice in a row: " << ::testing::PrintToString(listener.MessageCodes());
    previous = code;
  }
}

// The spell is set on the model and the channel opened (its thread bringing the device up). Waits
// for the spell's function to be answered again; from that answer on no try of the bring-up fails
// (the answer is taken for the request it answers, the firmware version is read, not passed over),
// and data come: `records` of them after that answer, with the firmware version the device has.
inline void ExpectDataAfterSpell(TDecoderQ7& decoder, devicesim::Q7DeviceModel& model,
                                 const RecordingListener& listener, uint16_t firmwareVersion,
                                 size_t records = 50) {
  std::atomic<uint64_t> failuresThen{0};
  std::atomic<size_t> dataThen{0};
  std::atomic<bool> answered{false};
  struct ObserverGone {
    devicesim::Q7DeviceModel& model;
    ~ObserverGone() { model.SetAnsweredAgainObserver(nullptr); }
  } gone{model};
  model.SetAnsweredAgainObserver([&] {
    failuresThen = decoder.BringUpFailures();
    dataThen = listener.DataCount();
    answered = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return answered.load(); }))
      << "the spell's function was never answered again; spell begun " << model.SpellBegun()
      << ", failed tries " << decoder.BringUpFailures() << ", messages "
      << ::testing::PrintToString(listener.MessageCodes());
  const bool dataCame =
      testsupport::Eventually([&] { return listener.DataCount() >= dataThen.load() + records; });
  EXPECT_EQ(decoder.BringUpFailures(), failuresThen.load())
      << "a try of the bring-up failed after the device answered again; messages "
      << ::testing::PrintToString(listener.MessageCodes());
  ASSERT_TRUE(dataCame) << "no data after the device answered again: records " << listener.DataCount() << " ("
                        << dataThen.load() << " then), failed tries " << decoder.BringUpFailures()
                        << ", messages " << ::testing::PrintToString(listener.MessageCodes());
  EXPECT_EQ(decoder.Stream.FirmwareVersion.load(), firmwareVersion);
  EXPECT_EQ(decoder.Params->DecoderOff.load(), 0);
  ExpectLossToldOnce(listener);
}

// The case as the test lists name it.
inline void PrintTo(const BringUpCase& c, std::ostream* out) {
  *out << BringUpCaseName(c);
}

// The pauses of a run of refused tries stay short (the doubling is capped at 40 ms), and a silent
// device costs two tries of the service information per bring-up rather than nine, so that a test
// sees many refused tries quickly. Set before the channel opens.
inline void UseQuickRetries(Timeouts& t) {
  t.readLoopPauseMaxMs = 40;
  t.q7IdAttempts = 2;
}

// The fault is set and the channel opened (its thread bringing the device up). Waits for the
// failure (message 6) and for `retries` more refused tries, and checks they were told once (one 6
// and at most one 7 so far, however many tries); lets the device answer again, and checks the
// channel comes up after it: message 7 after the last 6, data after that 7, and no loss told
// twice without a 7 between. silent: the device does not answer at all and the link stays (USB),
// so that every try waits an answer out and gets no pause beyond the shortest.
inline void ExpectFailureThenRecovery(TDecoderQ7& decoder, devicesim::Q7DeviceModel& model,
                                      const RecordingListener& listener, size_t records = 100,
                                      uint64_t retries = 6, bool silent = false) {
  const auto count = [&](int32_t code) {
    const std::vector<int32_t> codes = listener.MessageCodes();
    return std::count(codes.begin(), codes.end(), code);
  };
  ASSERT_TRUE(testsupport::Eventually([&] { return count(MESSAGE_DECODER_OFF) > 0; }))
      << "the failed bring-up was not told; messages " << ::testing::PrintToString(listener.MessageCodes());
  const uint64_t failedAtFirst = decoder.BringUpFailures();
  ASSERT_TRUE(testsupport::Eventually([&] { return decoder.BringUpFailures() >= failedAtFirst + retries; }))
      << "the refused bring-up was not tried again; tries " << decoder.BringUpFailures();
  EXPECT_EQ(listener.DataCount(), 0u) << "data came while the device refused its bring-up";
  // The spacing of the tries has grown to its longest over the run; the pause is what is left of
  // it after the failed try's own time (a silent device's try waited its answer time out).
  const Timeouts& t = CurrentTimeouts();
  EXPECT_TRUE(decoder.BringUpRetrying());
  const auto longest = static_cast<uint32_t>(std::max(t.readLoopPauseMs, t.readLoopPauseMaxMs));
  EXPECT_EQ(decoder.RetrySpacingMs(), longest);
  if (silent) {
    // Every try waited an answer out, longer than the spacing: no pause beyond the shortest.
    EXPECT_EQ(decoder.RetryPauseMs(), static_cast<uint32_t>(t.readLoopPauseMs));
  } else {
    EXPECT_GE(decoder.RetryPauseMs(), static_cast<uint32_t>(t.readLoopPauseMs));
    EXPECT_LE(decoder.RetryPauseMs(), longest);
  }
  EXPECT_EQ(count(MESSAGE_DECODER_OFF), 1)
      << "a run of refused tries told more than once: " << ::testing::PrintToString(listener.MessageCodes());
  EXPECT_LE(count(MESSAGE_DECODER_ON), 1) << "a run of refused tries told its coming up again: "
                                          << ::testing::PrintToString(listener.MessageCodes());

  model.ClearFaults();
  ASSERT_TRUE(testsupport::Eventually([&] {
    const std::vector<RecordingListener::Message> messages = listener.Messages();
    const auto lastOff = std::find_if(messages.rbegin(), messages.rend(),
                                      [](const auto& m) { return m.code == MESSAGE_DECODER_OFF; });
    const auto lastOn = std::find_if(messages.rbegin(), messages.rend(),
                                     [](const auto& m) { return m.code == MESSAGE_DECODER_ON; });
    return lastOn != messages.rend() && lastOn < lastOff &&
           listener.DataCount() >= lastOn->dataBefore + records;
  })) << "no message 7 and data after the failure; messages "
      << ::testing::PrintToString(listener.MessageCodes()) << ", records " << listener.DataCount();
  EXPECT_EQ(decoder.Params->DecoderOff.load(), 0);
  EXPECT_EQ(decoder.Connected.load(), 1u);
  // The run has ended: the next failure is news again, after the short pause.
  EXPECT_FALSE(decoder.BringUpRetrying());
  EXPECT_EQ(decoder.RetryPauseMs(), static_cast<uint32_t>(t.readLoopPauseMs));

  ExpectLossToldOnce(listener);
}

// ---- A spell of late answers ----------------------------------------------------------------------

// A device that answers late for a spell: `late` answers of its bring-up are held past their
// requests' time-out, each arriving while the next request waits (devicesim::LateAnswers), some of
// them refusals; then it answers promptly again.
struct LateCase {
  int late;
  std::set<int> refused;  // which of the late answers are refusals (exception 6)
};

inline std::vector<LateCase> AllLateCases() {
  return {{1, {}}, {1, {1}}, {2, {}}, {2, {2}}, {5, {}}, {5, {2, 4}}};
}

inline std::string LateCaseName(const LateCase& c) {
  std::string name = "Late" + std::to_string(c.late);
  for (int r : c.refused) name += "Refused" + std::to_string(r);
  return name;
}

inline void PrintTo(const LateCase& c, std::ostream* out) {
  *out << LateCaseName(c);
}

// The held answers come past the requests' time-out, within the window a resynchronisation waits
// for; the answer wait of the family's link is given.
inline devicesim::LateAnswers::Spell LateSpell(const LateCase& c, int32_t answerMs) {
  return {.count = c.late,
          .holdMs = answerMs + std::max(CurrentTimeouts().lateAnswerWindowMs, 2) / 2,
          .refused = c.refused};
}

// The spell was set on the simulator (late.Hold) and the channel opened (its thread bringing the
// device up). Waits for the device to answer promptly again; from then on data come (`records` of
// them), read with the firmware version and the multipliers the device has, and the channel is up.
// The multipliers: 10^exponent of the model's moment exponent (one component; none in float mode)
// or of each of its six (six components).
inline void ExpectDataAfterLateAnswers(TDecoderQ7& decoder, devicesim::LateAnswers& late,
                                       const devicesim::Q7DeviceModel::Config& device,
                                       const RecordingListener& listener, size_t records = 50) {
  std::atomic<size_t> dataThen{0};
  std::atomic<bool> prompt{false};
  struct ObserverGone {
    devicesim::LateAnswers& late;
    ~ObserverGone() { late.SetPromptAgainObserver(nullptr); }
  } gone{late};
  late.SetPromptAgainObserver([&] {
    dataThen = listener.DataCount();
    prompt = true;
  });
  ASSERT_TRUE(testsupport::Eventually([&] { return prompt.load(); }))
      << "the device never answered promptly again; held " << late.Held() << ", sent late " << late.SentLate()
      << ", messages " << ::testing::PrintToString(listener.MessageCodes());
  ASSERT_TRUE(testsupport::Eventually([&] { return listener.DataCount() >= dataThen.load() + records; }))
      << "no data after the device answered promptly again: records " << listener.DataCount() << " ("
      << dataThen.load() << " then), messages " << ::testing::PrintToString(listener.MessageCodes());
  EXPECT_EQ(decoder.Stream.FirmwareVersion.load(), device.firmwareVersion);
  if (device.sixComponents) {
    for (size_t i = 0; i < 6; ++i)
      EXPECT_FLOAT_EQ(decoder.Stream.Multipliers[i].load(), MomentExpFactor(device.momentExps[i])) << i;
  } else {
    // A device in float mode (status bit 3) sends float samples, multiplied by nothing.
    const bool floatMode = (device.statusWord & 0x0008) != 0;
    EXPECT_FLOAT_EQ(decoder.Stream.KoefUmn.load(), floatMode ? 0.0f : MomentExpFactor(device.momentExp));
  }
  EXPECT_EQ(decoder.Params->DecoderOff.load(), 0);
  ExpectLossToldOnce(listener);
}

}  // namespace bringuptest
