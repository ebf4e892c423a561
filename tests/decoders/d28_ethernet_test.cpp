// The D28 network decoder against the loopback unit: the request rules, the stream at its times,
// the debounce of the transducer messages through the state request, and a lost link.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <memory>
#include <vector>

#include "decoders/classic/decoder_ethernet.h"
#include "decoders/decoder.h"
#include "devicesim/classic_device_model.h"
#include "devicesim/d28_unit_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/sync.h"
#include "recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using Bytes = std::vector<uint8_t>;
using devicesim::ClassicDeviceModel;
using devicesim::D28UnitSim;
using testsupport::Eventually;

size_t CountOf(const std::vector<int32_t>& codes, int32_t code) {
  return static_cast<size_t>(std::count(codes.begin(), codes.end(), code));
}

// The unit simulator serves `model_` over the loopback address, and the tests steer it from both
// sides: `model_` for the device's state, `unit_` for what goes over the link. A test calls Make
// first, then Open for the stream or Open_Short for requests alone.
class D28Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // The silent-unit check in RequestRules relies on this value: it expects a request to wait at
    // least 250 ms, so the two have to be changed together.
    timeouts_->d28AnswerMs = 300;
    timeouts_->d28RetryPauseMs = 100;
    timeouts_->d28StreamGapMs = 1000;
    timeouts_->remoteStreamMs = 500;
    model_ = std::make_shared<ClassicDeviceModel>(ClassicDeviceModel::Config{});
    unit_ = std::make_unique<D28UnitSim>(model_);
    ASSERT_TRUE(unit_->Start());
    params_.DecoderType = kTypeD28Ethernet;
    params_.AveragingFactor = 1;
    params_.SpeedMeasurementPeriod = 1000;
  }
  // Members are destroyed in reverse order, which would take `listener_` away before the decoder
  // that still holds its address. Closing and deleting the decoder here avoids that.
  void TearDown() override {
    if (decoder_) {
      decoder_->Close();
      decoder_.reset();
    }
  }
  // Port 0 stands for the simulator's own port. A test that has deleted `unit_` must pass a port,
  // since the default reads it from `unit_`. The listener is added before any opening, so messages
  // of the opening are recorded too.
  TDecoderETHERNET& Make(uint16_t port = 0) {
    decoder_ = CreateEthernetClassicDecoder(1, port != 0 ? port : unit_->port(), "127.0.0.1", 0, &params_);
    uint32_t connected = 0;
    decoder_->AddListener(&listener_, connected);
    return static_cast<TDecoderETHERNET&>(*decoder_);
  }
  int32_t Ask(const Bytes& request, Bytes* answer = nullptr, size_t room = kMaxAnswerSize) {
    std::vector<uint8_t> buffer(room);
    // Stays -1 if the request fails before setting a length, and the answer then comes out empty.
    int32_t length = -1;
    const int32_t rc = decoder_->SendRequest(request, buffer, length);
    buffer.resize(static_cast<size_t>(std::max(length, 0)));
    if (answer) *answer = buffer;
    return rc;
  }

  testsupport::ScopedTimeouts timeouts_;
  std::shared_ptr<ClassicDeviceModel> model_;
  std::unique_ptr<D28UnitSim> unit_;
  DecoderParams params_;
  std::unique_ptr<TDecoder> decoder_;
  RecordingListener listener_;
};

TEST_F(D28Test, RequestRules) {
  Make();
  Bytes answer;
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_DECODER_OFF);  // not connected
  ASSERT_EQ(decoder_->Open_Short(), 0);

  EXPECT_EQ(Ask({GET_STATE}, &answer), RET_CODE_OK);
  // Two bytes of length and the ten it announces. The state is the last byte: 2 + 1 reserved + 8
  // of ticks puts it at index 11.
  ASSERT_EQ(answer.size(), 12u);  // [uint16 10][reserved][ticks][state]
  EXPECT_EQ(answer[0], 10);
  EXPECT_EQ(answer[11], 1);

  unit_->ReplaceNextAnswer({1, 0, 0x42});  // a one-byte answer is the unit's code
  // The unit's code becomes the return value, and the three raw bytes are still handed to the
  // caller.
  EXPECT_EQ(Ask({GET_STATE}, &answer), 0x42);
  EXPECT_EQ(answer, (Bytes{1, 0, 0x42}));

  Bytes longer = {0x10, 0x01};  // 272 bytes: over the 262 of the answer buffer
  longer.resize(2 + 272, 7);
  unit_->ReplaceNextAnswer(longer);
  // Too long an answer fails only its own request. The surplus bytes must be read off the link, or
  // the next request would take them for its answer.
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(Ask({GET_STATE}, &answer), RET_CODE_OK);  // read to its end: still in step
  EXPECT_EQ(answer.size(), 12u);

  unit_->ReplaceNextAnswer({5, 0, 1, 2});  // fewer bytes than announced
  // Five bytes are announced and two come. The position in the byte stream is then lost, so the
  // link is given up and requests are refused until Open_Short is called.
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_IO_ERROR);
  EXPECT_FALSE(decoder_->Params->DecoderOff);  // only the link's own state changed
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_DECODER_OFF);

  ASSERT_EQ(decoder_->Open_Short(), 0);
  model_->SetSilent(true);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_IO_ERROR);
  // A little under the 300 ms answer time, to leave room for timer inaccuracy while still proving
  // that the request waited.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(250));
  model_->SetSilent(false);
  EXPECT_EQ(Ask({GET_STATE}), RET_CODE_DECODER_OFF);  // the late answer never reaches a request
  ASSERT_EQ(decoder_->Open_Short(), 0);
  EXPECT_EQ(Ask({GET_STATE}, &answer), RET_CODE_OK);
  EXPECT_EQ(answer.size(), 12u);
}

TEST_F(D28Test, StreamSamplesAtTheirTimesWithInversion) {
  // The decoder gets the address of `params_`, and this is set before it is created and opened.
  params_.Inversion = 1;
  TDecoderETHERNET& d = Make();
  EXPECT_EQ(d.Open(platform::PerformanceCounter(), 1), 0);
  const auto start = model_->LastStartBlock();
  ASSERT_TRUE(start);
  ASSERT_EQ(start->size(), kStartMeasuringDataSize);
  EXPECT_EQ((*start)[0], 1);  // streaming
  // Thirty frames, so the checks below cross many frame boundaries.
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 48 * 30; }));
  // A copy, because the stream goes on adding records while the loop below runs.
  const std::vector<DecoderDataRecord> got = listener_.Data();
  // Samples k, k + 1, ... negated; 48 to a frame, one sample period apart across the frames.
  const float first = -got[0].Values[0];
  // The first sample delivered need not be the model's sample 0, so its number is searched for.
  // The search is limited to 1000, and the assertion after it catches a value that is not found.
  uint64_t k0 = 0;
  while (D28UnitSim::SampleValue(k0) != first && k0 < 1000) ++k0;
  ASSERT_LT(k0, 1000u);
  for (size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].Values[0], -D28UnitSim::SampleValue(k0 + i)) << i;
    if (i > 0) {
      ASSERT_NEAR(got[i].Time - got[i - 1].Time, 0.0002, 1e-7) << i;
    }
  }
  EXPECT_FALSE(listener_.Speeds().empty());
  EXPECT_EQ(decoder_->GetConnectionState(), kConnectionOk);
  DecoderDifferences differences;
  d.GetDecoderDifferences(differences);
  EXPECT_EQ(differences.SamplesPerBlock, 48u);
  EXPECT_EQ(differences.DecoderKind, 5u);
}

TEST_F(D28Test, BouncingTransducerGivesOneMessagePerSettledState) {
  TDecoderETHERNET& d = Make();
  ASSERT_EQ(d.Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  // The state is changed before the messages are queued, because the decoder settles the bouncing
  // by asking the unit for its state and has to find the final one.
  model_->SetTransducerOn(false);
  // Five changes ending in off must come out as a single MESSAGE_DATCHIK_NOT_CONNECTED. The raw
  // MESSAGE_DATCHIK_OFF is not passed on, as the count of 0 at the end checks.
  unit_->QueueMessageList({MESSAGE_DATCHIK_OFF, MESSAGE_DATCHIK_ON, MESSAGE_DATCHIK_OFF, MESSAGE_DATCHIK_ON,
                           MESSAGE_DATCHIK_OFF});
  ASSERT_TRUE(
      Eventually([&] { return CountOf(listener_.MessageCodes(), MESSAGE_DATCHIK_NOT_CONNECTED) == 1; }));
  model_->SetTransducerOn(true);
  unit_->QueueMessageList({MESSAGE_DATCHIK_ON, MESSAGE_DATCHIK_OFF, MESSAGE_DATCHIK_ON});
  ASSERT_TRUE(Eventually([&] { return CountOf(listener_.MessageCodes(), MESSAGE_DATCHIK_ON) == 1; }));
  // An unrelated message that is passed straight through. Waiting for it gives a surplus
  // transducer message time to show up before the final counts.
  unit_->QueueMessageList({MESSAGE_BUFFER_LOSS});
  ASSERT_TRUE(Eventually([&] { return CountOf(listener_.MessageCodes(), MESSAGE_BUFFER_LOSS) == 1; }));
  const std::vector<int32_t> codes = listener_.MessageCodes();
  EXPECT_EQ(CountOf(codes, MESSAGE_DATCHIK_OFF), 0u);
  EXPECT_EQ(CountOf(codes, MESSAGE_DATCHIK_NOT_CONNECTED), 1u);
  EXPECT_EQ(CountOf(codes, MESSAGE_DATCHIK_ON), 1u);
}

TEST_F(D28Test, DroppedLinkGivesDecoderOffOnceThenOnAndData) {
  TDecoderETHERNET& d = Make();
  ASSERT_EQ(d.Open(platform::PerformanceCounter(), 1), 0);
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= 100; }));
  unit_->Drop();
  // No call reopens the link here: the decoder has to reconnect by itself. Waiting for the on
  // message first means the off message is already recorded when it is counted.
  ASSERT_TRUE(Eventually([&] { return CountOf(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 1; }));
  EXPECT_EQ(CountOf(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 1u);
  // Taken after the reconnection, so the hundred further samples must come over the new link.
  const size_t count = listener_.DataCount();
  ASSERT_TRUE(Eventually([&] { return listener_.DataCount() >= count + 100; }));

  // A frame length past the limit: no frame boundary is left, so the link goes the same way.
  unit_->SendOnStream({0xFF, 0xFF});
  // The counts run over the whole test, so the second loss brings each to 2.
  ASSERT_TRUE(Eventually([&] { return CountOf(listener_.MessageCodes(), MESSAGE_DECODER_ON) == 2; }));
  EXPECT_EQ(CountOf(listener_.MessageCodes(), MESSAGE_DECODER_OFF), 2u);
}

TEST_F(D28Test, UnreachableUnitFailsTheOpeningAndTheThreadKeepsTrying) {
  // The port has to be read before the simulator is deleted, and it was in use a moment ago, so it
  // is a valid number with no listener behind it.
  const uint16_t port = unit_->port();
  unit_.reset();  // nobody listens there now
  TDecoderETHERNET& d = Make(port);
  EXPECT_EQ(d.Open(platform::PerformanceCounter(), 1), RET_CODE_DECODER_OFF);
  EXPECT_EQ(decoder_->GetConnectionState(), kConnectionDecoderOff);
  const auto start = std::chrono::steady_clock::now();
  // The failed opening leaves the thread trying to connect, so Close has to end it in the middle
  // of its attempts, within a bounded time.
  decoder_->Close();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(d.Connections(), 0u);
}

}  // namespace
