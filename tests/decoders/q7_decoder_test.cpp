// TDecoderQ7 against the register model of the device, through an in-process link that hands each
// unit to the model: the start sequence, the stop, the service information with its retries, the
// messages and state, and the answers that are short or malformed.
#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_q7.h"
#include "devicesim/q7_device_model.h"
#include "foundation/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devicesim::Q7DeviceModel;

// A decoder whose link is the model itself: an exception answer gives 128, no answer 8.
class ModelQ7Decoder : public TDecoderQ7 {
 public:
  ModelQ7Decoder(DecoderParams* params, Q7DeviceModel& model, bool zeroOptionalAddresses = false)
      : TDecoderQ7(1, 0, params), model_(model), zeroOptional_(zeroOptionalAddresses) {}

  // The model answers inside the call, so no thread or wait is involved. Length is set on every
  // path: 0 when the model is silent, and at most the room in answer. An exception answer is
  // copied out as well, because the decoder needs its second byte to tell a busy device from other
  // refusals.
  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer, int32_t& length) override {
    const Bytes got = model_.HandlePdu(request);
    length = static_cast<int32_t>(std::min(got.size(), answer.size()));
    std::copy_n(got.begin(), length, answer.begin());
    // Must stay ahead of the next line, which indexes got[0] and would be undefined on an empty
    // vector.
    if (got.empty()) return RET_CODE_INPUT_TIMEOUT;
    return (got[0] & 0x80) ? RET_CODE_ANSWER_ERROR : RET_CODE_OK;
  }
  // The base fills the map first and the zeros go over it afterwards; the other way round the base
  // would put the addresses back. A virtual call from the base constructor would not reach this
  // override, so it has to run on the complete object.
  void InitRegisterAddresses() override {
    TDecoderQ7::InitRegisterAddresses();
    if (zeroOptional_) {
      HoldingAddresses[q7::kHoldingMinimumSpeed] = 0;
      HoldingAddresses[q7::kHoldingFilterIndex] = 0;
      HoldingAddresses[q7::kHoldingRollerDiameter] = 0;
    }
  }

 private:
  // Held by reference, so the model must outlive the decoder. The tests declare the model first,
  // which makes it the later of the two to be destroyed.
  Q7DeviceModel& model_;
  const bool zeroOptional_;
};

class Q7DecoderTest : public ::testing::Test {
 protected:
  // These parameters reappear as literal bytes in the expected start sequence, and the three
  // attempts are counted in the test of short answers, so a change here has to be carried over
  // there. The 1 ms pauses keep the retries quick.
  void SetUp() override {
    timeouts_->q7IdPauseMs = 1;
    timeouts_->q7IdAttempts = 3;
    timeouts_->q7StatePollMs = 1;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 500;
    params_.MinimumSpeed = 7;
    params_.FilterIndex = 2;
  }
  // The decoder works on the fixture's own params_: a test can change a field before the start,
  // and can read back there what a setter stored.
  std::unique_ptr<ModelQ7Decoder> Make(Q7DeviceModel& model, bool zeroOptional = false) {
    return MakeDecoder<ModelQ7Decoder>(&params_, model, zeroOptional);
  }
  static Q7DeviceModel::Config Config(uint16_t status = 0) {
    Q7DeviceModel::Config c;
    c.statusWord = status;
    return c;
  }
  // Looks for function 5 with the two address bytes 0. The coil's value is not examined, so
  // switching coil 0 on and switching it off both count. The size check keeps one-byte units such
  // as REPORT_SLAVE_ID from being read past their end.
  static bool TouchesCoil0(const std::vector<Bytes>& requests) {
    for (const Bytes& r : requests) {
      if (r.size() >= 3 && r[0] == 5 && r[1] == 0 && r[2] == 0) return true;
    }
    return false;
  }

  testsupport::ScopedTimeouts timeouts_;
  DecoderParams params_;
};

TEST_F(Q7DecoderTest, StartSequenceSendsTheUnitsInOrder) {
  Q7DeviceModel model(Config());
  auto d = Make(model);
  ASSERT_EQ(d->DecoderStartQ7(), RET_CODE_OK);
  // The full list is compared, so an extra, missing or reordered unit fails the test. Words travel
  // low byte first: 500 is 0x01F4 and goes out as F4 01, while the version is read at address
  // 0x11, which is 17.
  const std::vector<Bytes> expected = {
      {0x03, 0x00, 0x00, 0x05, 0x00},                                // five holding registers
      {0x04, 0x11, 0x00, 0x01, 0x00},                                // firmware version
      {0x10, 0x01, 0x00, 0x02, 0x00, 0x04, 0x01, 0x00, 0xF4, 0x01},  // AveragingFactor 1, period 500
      {0x06, 0x05, 0x00, 0x07, 0x00},                                // MinimumSpeed 7
      {0x06, 0x06, 0x00, 0x02, 0x00},                                // filter index 2
      {0x05, 0x02, 0x00, 0x00, 0x00},                                // external speed sensor off
      {0x05, 0x05, 0x00, 0x00, 0xFF},                                // computer connection on
      {0x05, 0x00, 0x00, 0x00, 0xFF},                                // measuring on
  };
  EXPECT_EQ(model.Requests(), expected);
  EXPECT_EQ(model.HoldingRegister(1), 1);
  EXPECT_EQ(model.HoldingRegister(2), 500);
  EXPECT_TRUE(model.Coil(0));
  // The model's configured version, brought back by the read at address 17.
  EXPECT_EQ(d->Stream.FirmwareVersion.load(), 35);
  EXPECT_EQ(d->Stream.FloatMode.load(), 0);
}

TEST_F(Q7DecoderTest, SelfMeasuringDeviceKeepsCoil0OnStartAndStop) {
  Q7DeviceModel model(Config(q7::kStatusSelfMeasuring | q7::kStatusFloatMode));
  auto d = Make(model);
  ASSERT_EQ(d->DecoderStartQ7(), RET_CODE_OK);
  EXPECT_EQ(d->Stream.FloatMode.load(), 1);
  ASSERT_EQ(d->StreamingTransferSet(), RET_CODE_OK);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  EXPECT_EQ(d->DecoderStop(answer, length), RET_CODE_OK);
  // The request record is not cleared between start and stop, so this one check covers both.
  EXPECT_FALSE(TouchesCoil0(model.Requests()));
  // Sparing coil 0 does not make the stop a no-op: coil 1 must be off and StreamingOn must be back
  // at 0.
  EXPECT_FALSE(model.Coil(1));
  EXPECT_EQ(d->Stream.StreamingOn.load(), 0);

  // A device that does not measure by itself gets coil 0 switched off by the stop.
  Q7DeviceModel plain(Config());
  auto p = Make(plain);
  ASSERT_EQ(p->DecoderStartQ7(), RET_CODE_OK);
  EXPECT_EQ(p->DecoderStop(answer, length), RET_CODE_OK);
  // The start sequence forced coils 0 and 5 on, so finding them off shows that the stop cleared
  // both.
  EXPECT_FALSE(plain.Coil(0));
  EXPECT_FALSE(plain.Coil(5));
}

TEST_F(Q7DecoderTest, OptionalSettersWithAddress0SendNothing) {
  // The first test sets neither of these fields, and its sequence has no write to holding 22.
  // Setting both gives the start a roller diameter to send, which the zero address must then hold
  // back.
  params_.Fenwey = 1;
  params_.RollerDiameter = 120;
  Q7DeviceModel model(Config());
  auto d = Make(model, /*zeroOptional=*/true);
  ASSERT_EQ(d->DecoderStartQ7(), RET_CODE_OK);
  EXPECT_EQ(model.RequestCount(q7::PRESET_SINGLE_REGISTER), 0u);
  // A setter without an address still returns OK, so a caller cannot tell from the code that
  // nothing was sent. The value is kept all the same: MinimumSpeed goes from the fixture's 7 to 9.
  EXPECT_EQ(d->SetMinimumSpeedToDecoder(9), RET_CODE_OK);
  EXPECT_EQ(d->SetFilterIndexToDecoder(1), RET_CODE_OK);
  EXPECT_EQ(d->SetRollerDiameterToDecoder(3), RET_CODE_OK);
  EXPECT_EQ(model.RequestCount(q7::PRESET_SINGLE_REGISTER), 0u);
  EXPECT_EQ(params_.MinimumSpeed, 9u);

  // With the base map the roller diameter goes to holding 22.
  Q7DeviceModel withMap(Config());
  auto m = Make(withMap);
  ASSERT_EQ(m->DecoderStartQ7(), RET_CODE_OK);
  EXPECT_EQ(withMap.HoldingRegister(22), 120);
}

TEST_F(Q7DecoderTest, FailuresOfTheStartSequence) {
  struct Case {
    const char* name;
    uint8_t function;
    Q7DeviceModel::Fault fault;
    // Depends on the fault: for Exception it is the exception code the model answers with, and the
    // NoAnswer rows leave it at 0.
    uint8_t value;
    int32_t rc;
    bool coilRequests;  // the sequence went on to the coils
  };
  // The coils come last in the sequence, so a failure in a read or in the double preset must end
  // the start before any coil is forced. Function 6 is the tolerated one: a refused minimum speed
  // or filter index neither stops the sequence nor changes its result.
  const std::vector<Case> cases = {
      {"holding read unanswered", 3, Q7DeviceModel::Fault::NoAnswer, 0, RET_CODE_INPUT_TIMEOUT, false},
      {"holding read short", 3, Q7DeviceModel::Fault::Short, 5, RET_CODE_DATA_DISTORSION, false},
      {"preset refused", 16, Q7DeviceModel::Fault::Exception, 4, RET_CODE_ANSWER_ERROR, false},
      {"preset unanswered", 16, Q7DeviceModel::Fault::NoAnswer, 0, RET_CODE_INPUT_TIMEOUT, false},
      {"version unanswered", 4, Q7DeviceModel::Fault::NoAnswer, 0, RET_CODE_INPUT_TIMEOUT, false},
      {"version refused", 4, Q7DeviceModel::Fault::Exception, 2, RET_CODE_ANSWER_ERROR, false},
      {"version short", 4, Q7DeviceModel::Fault::Short, 3, RET_CODE_DATA_DISTORSION, false},
      {"optional setter refused", 6, Q7DeviceModel::Fault::Exception, 2, RET_CODE_OK, true},
  };
  for (const Case& c : cases) {
    Q7DeviceModel model(Config());
    model.SetFault(c.function, c.fault, c.value);
    auto d = Make(model);
    // Raised beforehand so that the check below can see a failed read take it down; otherwise a 0
    // would prove nothing.
    d->Stream.ServiceInfoRead = 1;
    EXPECT_EQ(d->DecoderStartQ7(), c.rc) << c.name;
    EXPECT_EQ(model.RequestCount(q7::FORCE_SINGLE_COIL) > 0, c.coilRequests) << c.name;
    if (c.function == 3 || c.function == 4) {
      EXPECT_EQ(d->Stream.ServiceInfoRead.load(), 0) << c.name;
    }
    // Holds for the refused setter: the version is read before the setters are sent, so it must
    // survive their refusal.
    if (c.rc == RET_CODE_OK) EXPECT_EQ(d->Stream.FirmwareVersion.load(), Config().firmwareVersion) << c.name;
  }
}

TEST_F(Q7DecoderTest, ShortAndMalformedAnswersGive4) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  {
    Q7DeviceModel model(Config());
    model.SetFault(q7::REPORT_SLAVE_ID, Q7DeviceModel::Fault::Short, 30);
    auto d = Make(model);
    EXPECT_EQ(d->GetID(answer, length), RET_CODE_DATA_DISTORSION);
    // A rejected answer reports no bytes, so the caller cannot take the part that arrived for
    // data.
    EXPECT_EQ(length, 0);
    EXPECT_EQ(d->Stream.ServiceInfoRead.load(), 0);
    ServiceInfoBytes info{};
    EXPECT_EQ(d->ReadTransducerParametrs(info, nullptr), RET_CODE_DATA_DISTORSION);
    // GetID asks once and does not retry, while ReadTransducerParametrs uses up the three attempts
    // of q7IdAttempts, which makes four requests in all.
    EXPECT_EQ(model.RequestCount(q7::REPORT_SLAVE_ID), 1u + 3u);
  }
  {
    Q7DeviceModel model(Config());
    // The clock, the messages and the state all depend on a holding register read, so this one
    // fault has to fail all three calls.
    model.SetFault(q7::READ_HOLDING_REGISTERS, Q7DeviceModel::Fault::Short, 4);
    auto d = Make(model);
    double seconds = 0;
    EXPECT_EQ(d->GetDecoderCurrentTime(seconds), RET_CODE_DATA_DISTORSION);
    EXPECT_EQ(d->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
    EXPECT_EQ(d->GetState(answer, length), RET_CODE_DATA_DISTORSION);
  }
  {
    Q7DeviceModel model(Config());
    // Holding reads are whole again here, yet GetMessage still fails: it needs both kinds of read.
    model.SetFault(q7::READ_INPUT_REGISTERS, Q7DeviceModel::Fault::Short, 2);
    auto d = Make(model);
    EXPECT_EQ(d->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
    uint16_t state = 0;
    EXPECT_EQ(d->TestOfConnection(state), RET_CODE_DATA_DISTORSION);
  }
  {
    // A device that reports more than 10 messages.
    class CountingModel : public ModelQ7Decoder {
     public:
      using ModelQ7Decoder::ModelQ7Decoder;
      int32_t SendRequest(std::span<const uint8_t> r, std::span<uint8_t> a, int32_t& n) override {
        const int32_t rc = ModelQ7Decoder::SendRequest(r, a, n);
        // Patches the first register of a successful answer, which sits in bytes 2 and 3 behind
        // the function code and the byte count. The length check keeps the patch inside what was
        // received.
        if (rc == RET_CODE_OK && r[0] == q7::READ_INPUT_REGISTERS && n >= 4) {
          a[2] = static_cast<uint8_t>(badCount);
          // Going through uint16_t keeps the sign out of the shift: -1 becomes 0xFFFF and is
          // written as FF FF.
          a[3] = static_cast<uint8_t>(static_cast<uint16_t>(badCount) >> 8);
        }
        return rc;
      }
      int16_t badCount = 11;
    };
    Q7DeviceModel model(Config());
    auto d = MakeDecoder<CountingModel>(&params_, model);
    EXPECT_EQ(d->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
    // Read as a signed number this lies below the limit of 10, so a check of the upper bound alone
    // would let it through.
    d->badCount = -1;
    EXPECT_EQ(d->GetMessage(answer, length), RET_CODE_DATA_DISTORSION);
    d->badCount = 10;
    EXPECT_EQ(d->GetMessage(answer, length), RET_CODE_OK);
    // Nine bytes of head, which are one byte and an 8-byte tick count, then one byte for each of
    // the 10 messages. The 12-byte buffer below cannot hold these 19, and the call must fail
    // rather than cut the list.
    EXPECT_EQ(length, 19);
    std::array<uint8_t, 12> small{};
    EXPECT_EQ(d->GetMessage(small, length), RET_CODE_DATA_DISTORSION);
  }
}

TEST_F(Q7DecoderTest, BusyDeviceGives103) {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  Q7DeviceModel model(Config());
  model.SetServiceInfoReady(false);
  auto d = Make(model);
  EXPECT_EQ(d->GetID(answer, length), RET_CODE_NO_DATA);
  // The link returns RET_CODE_ANSWER_ERROR for this exception and the next alike. The decoder has
  // to look at the exception code to turn busy, and not an illegal address, into RET_CODE_NO_DATA.
  model.SetFault(q7::READ_FILE_RECORD, Q7DeviceModel::Fault::Exception, q7::kExceptionBusy);
  EXPECT_EQ(d->ReadFileRecord(3, 0, answer, length), RET_CODE_NO_DATA);
  model.SetFault(q7::READ_FILE_RECORD, Q7DeviceModel::Fault::Exception, q7::kExceptionIllegalAddress);
  EXPECT_EQ(d->ReadFileRecord(3, 0, answer, length), RET_CODE_ANSWER_ERROR);
}

TEST_F(Q7DecoderTest, ServiceInformationMomentExponentAndIdentifier) {
  struct Case {
    int16_t exponent;
    float koefUmn;
  };
  // The exponent acts as a power of ten for 2 (100) and -3 (0.001), but 4 gives a factor of 1, not
  // 10000.
  for (const Case& c : {Case{4, 1.0f}, Case{-3, 0.001f}, Case{2, 100.0f}}) {
    Q7DeviceModel::Config config = Config();
    config.momentExp = c.exponent;
    Q7DeviceModel model(config);
    auto d = Make(model);
    ASSERT_EQ(d->PrepareForRead(1), RET_CODE_OK) << c.exponent;
    EXPECT_FLOAT_EQ(d->Stream.KoefUmn.load(), c.koefUmn) << c.exponent;
    EXPECT_EQ(d->ServiceInfoCopy(), model.ServiceInfo());
    EXPECT_EQ(d->EstID.load(), 1);
    // After a successful GET_ID the stored copy answers without a request.
    const size_t before = model.RequestCount(q7::REPORT_SLAVE_ID);
    ServiceInfoBytes info{};
    std::string id;
    ASSERT_EQ(d->ReadTransducerParametrs(info, &id), RET_CODE_OK);
    EXPECT_EQ(model.RequestCount(q7::REPORT_SLAVE_ID), before);
    EXPECT_EQ(id, "123456");
  }
  // Differs from the model's identifier 123456 in the last byte only, and PrepareForRead must
  // answer 2 instead of OK.
  params_.DatchikID = {0x12, 0x34, 0x57};
  Q7DeviceModel model(Config());
  auto d = Make(model);
  EXPECT_EQ(d->PrepareForRead(1), 2);
}

TEST_F(Q7DecoderTest, ClockMessagesStateAndSettingsWithoutDevice) {
  Q7DeviceModel model(Config());
  auto d = Make(model);
  ASSERT_EQ(d->SetDecoderCurrentTime(10.0), RET_CODE_OK);
  // Ten seconds at 62500 ticks each are 625000. The model's clock runs on after being set, hence
  // lower bounds here and generous upper ones below.
  EXPECT_GE(model.ClockTicks(), 625000u);
  double seconds = 0;
  ASSERT_EQ(d->GetDecoderCurrentTime(seconds), RET_CODE_OK);
  EXPECT_GE(seconds, 10.0);
  EXPECT_LT(seconds, 100.0);
  // Ten hours on: past 2^31 ticks the 32-bit count still reads as a time, not a huge one.
  ASSERT_EQ(d->SetDecoderCurrentTime(36000.0), RET_CODE_OK);
  // 36000 s are 2250000000 ticks, above 2147483648 but below 4294967296, so the count fits 32 bits
  // only when taken as unsigned.
  ASSERT_EQ(d->GetDecoderCurrentTime(seconds), RET_CODE_OK);
  EXPECT_GE(seconds, 36000.0);
  EXPECT_LT(seconds, 36100.0);
  EXPECT_DOUBLE_EQ(d->StreamTicksToSeconds(62500), 1.0);
  EXPECT_EQ(d->SecondsToStreamTicks(2.0), 125000u);

  model.PushMessage(5);
  model.PushMessage(2);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  ASSERT_EQ(d->GetMessage(answer, length), RET_CODE_OK);
  ASSERT_EQ(length, 11);
  EXPECT_EQ(answer[0], 0);
  EXPECT_GE(byte_image::GetLe<int64_t>(answer, 1), 625000);
  EXPECT_EQ(answer[9], 5);
  EXPECT_EQ(answer[10], 2);
  ASSERT_EQ(d->GetMessage(answer, length), RET_CODE_OK);
  // An empty queue is no error: the nine-byte head still comes, without message bytes.
  EXPECT_EQ(length, 9);  // reading took them

  ASSERT_EQ(d->GetState(answer, length), RET_CODE_OK);
  EXPECT_EQ(length, 11);
  EXPECT_EQ(answer[9], q7::kStateTransducerOn | q7::kStateServiceInfoReady);

  // Corrections are added in software: nothing goes to the device.
  model.ClearRequests();
  const std::array<float, 6> corrections{1, 2, 3, 4, 5, 6};
  EXPECT_EQ(d->SetPopravka(corrections), RET_CODE_OK);
  EXPECT_TRUE(model.Requests().empty());
  EXPECT_FLOAT_EQ(d->GetChannelValues().Popravka[0], 1.0f);

  ASSERT_EQ(d->SetDecoderSynchroTime(1.0, 2.0), RET_CODE_OK);
  // 1.0 s is 62500 ticks, 0x0000F424, sent as 24 F4 00 00; the last two bytes are the low word of
  // 125000, 0x0001E848. The parentheses around Bytes keep the macro from splitting the list at its
  // commas.
  EXPECT_EQ(model.Requests().back(), (Bytes{0x15, 0x0D, 0x06, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x24, 0xF4,
                                            0x00, 0x00, 0x48, 0xE8}));
}

TEST_F(Q7DecoderTest, BringUpHelpersReportTransducerAndServiceInformation) {
  Q7DeviceModel model(Config());
  auto d = Make(model);
  RecordingListener listener;
  uint32_t connected = 0;
  d->AddListener(&listener, connected);
  platform::Event stop(platform::Event::Mode::Manual);

  params_.DatchikOff = 1;
  ASSERT_EQ(d->WaitTransducerOn(stop), RET_CODE_OK);
  EXPECT_EQ(params_.DatchikOff.load(), 0);
  ASSERT_EQ(d->WaitServiceInformation(stop, 1), RET_CODE_OK);
  EXPECT_EQ(d->Stream.ServiceInfoRead.load(), 1);
  EXPECT_EQ(listener.MessageCodes(), (std::vector<int32_t>{MESSAGE_DATCHIK_ON, MESSAGE_POLUCHEN_ID}));

  // A transducer that never comes: the stop ends the wait with both flags down.
  model.SetTransducerOn(false);
  params_.DatchikOff = 1;
  // Set before the call, so the wait ends without a second thread. The event is manual and stays
  // set, which is why this part has to come last.
  stop.Set();
  EXPECT_EQ(d->WaitTransducerOn(stop), 1);
  EXPECT_EQ(params_.DecoderOff.load(), 1);
  // It was 1 after the successful wait above, so the 0 is the work of this call.
  EXPECT_EQ(d->Stream.ServiceInfoRead.load(), 0);
  // The listener was declared after the decoder and is destroyed before it; without this the
  // decoder would be left with a pointer to a dead object.
  d->RemoveListener(&listener);
}

}  // namespace
