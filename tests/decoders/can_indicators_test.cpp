// The CAN indicators end to end on the in-process virtual bus with simulated CAN units over the Q7
// register model (float mode, as the units stream): messages 7, 5 and 2, then the values; two
// indicators of one class each with their own unit; closing one keeps the other; opening again
// after both closed; a converter that does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/q7/decoder_can.h"
#include "decoders/q7/q7_requests.h"
#include "devicesim/can_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"

namespace {

using devicesim::CanUnitSim;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;

bool Has(const RecordingListener& l, int32_t code) {
  const auto codes = l.MessageCodes();
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

class CanIndicatorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Timeouts& t = *timeouts_;
    t.q7IdPauseMs = 1;
    t.q7StatePollMs = 5;
    t.readLoopPauseMs = 10;
    t.d34LinkLostPauseMs = 10;
    t.threadStopRoundMs = 50;
    bus_.SetPeer([this](uint32_t id, std::span<const uint8_t> data) {
      for (auto& unit : units_) unit->OnFrame(id, data);
    });
  }
  void TearDown() override { bus_.SetPeer(nullptr); }
  std::shared_ptr<Q7DeviceModel> AddUnit(bool six, uint32_t base, uint32_t requestId) {
    Q7DeviceModel::Config config = six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
    config.statusWord = 0x0008;  // float samples
    auto model = std::make_shared<Q7DeviceModel>(config);
    units_.push_back(std::make_unique<CanUnitSim>(bus_, model, CanUnitSim::Config{base, requestId, six}));
    return model;
  }
  static void Fill(DecoderParams& p, int32_t type) {
    p.DecoderType = static_cast<uint8_t>(type);
    p.AveragingFactor = 1;
    p.SpeedMeasurementPeriod = 500;
  }

  testsupport::ScopedTimeouts timeouts_;
  devicesim::UsbSimBackend usbBackend_;
  devicesim::UsbSimBackendScope usbScope_{usbBackend_};
  TUSB_Manager usb_{0, &usbBackend_};
  vci::VirtualCanBus bus_;
  vci::CanBackendScope scope_{bus_};
  std::vector<std::unique_ptr<CanUnitSim>> units_;
};

TEST_F(CanIndicatorTest, S73AndD31EndToEnd) {
  auto model6 = AddUnit(true, 0x200, 0x1F0);
  AddUnit(false, 0x100, 0x0F0);
  DecoderParams p6;
  DecoderParams p1;
  Fill(p6, kTypeIndicatorS73Can);
  Fill(p1, kTypeIndicatorD31Can);
  auto s73 = CreateIndicatorS73CAN(1, {0x1F0, 0x200, 500, 4}, 0, &p6, &usb_);
  auto d31 = CreateIndicatorD31CAN(2, {0x0F0, 0x100, 500, 4}, 0, &p1, &usb_);
  RecordingListener l6, l1;
  uint32_t connected = 0;
  s73->AddListener(&l6, connected);
  d31->AddListener(&l1, connected);
  ASSERT_EQ(s73->Open(0, 1), RET_CODE_OK);
  ASSERT_EQ(d31->Open(0, 1), RET_CODE_OK);
  EXPECT_NE(s73->Slot(), d31->Slot());
  EXPECT_NE(dynamic_cast<TPotokReadS73_CAN*>(s73->Thread()), nullptr);
  EXPECT_NE(dynamic_cast<TPotokReadD31_CAN*>(d31->Thread()), nullptr);
  for (RecordingListener* l : {&l6, &l1}) {
    ASSERT_TRUE(Eventually([&] { return Has(*l, MESSAGE_POLUCHEN_ID); }));
    EXPECT_TRUE(Has(*l, MESSAGE_DECODER_ON));
    EXPECT_TRUE(Has(*l, MESSAGE_DATCHIK_ON));
    ASSERT_TRUE(Eventually([&] { return l->DataCount() >= 100; }));
  }
  // Six values per record, the model's float samples as they are, in the model's order. (The
  // stamps are taken as the frames are handled, so a block may be dropped for its timing.)
  const auto data = l6.Data();
  const uint64_t made = model6->SamplesMade();
  uint64_t k = 0;
  for (size_t j = 0; j < 100; ++j) {
    while (k < made) {
      bool all = true;
      for (int c = 0; c < 6 && all; ++c) all = data[j].Values[c] == static_cast<float>(model6->Sample(k, c));
      if (all) break;
      ++k;
    }
    ASSERT_LT(k, made) << "record " << j << " is no later sample of the model";
    ++k;
  }
  // Closing one keeps the other.
  s73->Close();
  const size_t before = l1.DataCount();
  ASSERT_TRUE(Eventually([&] { return l1.DataCount() >= before + 50; }));
  d31->Close();
  // Both closed: a new opening works.
  RecordingListener again;
  auto d31b = CreateIndicatorD31CAN(3, {0x0F0, 0x100, 500, 4}, 0, &p1, &usb_);
  d31b->AddListener(&again, connected);
  ASSERT_EQ(d31b->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return again.DataCount() >= 20; }));
  d31b->Close();
}

TEST_F(CanIndicatorTest, ConverterNotOpenGives6AndNoThread) {
  bus_.SetConverterPresent(false);
  DecoderParams p;
  Fill(p, kTypeIndicatorS73Can);
  auto s73 = CreateIndicatorS73CAN(1, {0x1F0, 0x200, 500, 4}, 0, &p, &usb_);
  EXPECT_EQ(s73->Open(0, 1), 6);
  EXPECT_EQ(s73->Thread(), nullptr);
  EXPECT_EQ(s73->Open_Short(), 6);
  EXPECT_EQ(p.DecoderOff, 1);
  s73->Close();
}

// The connection for requests only: connected at once, no thread, requests reach the unit; after
// Close_Short the unit is gone and a request ends with 44.
TEST_F(CanIndicatorTest, OpenShortServesRequestsWithoutAThread) {
  auto model = AddUnit(true, 0x200, 0x1F0);
  model->SetHoldingRegister(1, 0x0064);
  DecoderParams p;
  Fill(p, kTypeIndicatorS73Can);
  auto s73 = CreateIndicatorS73CAN(1, {0x1F0, 0x200, 500, 4}, 0, &p, &usb_);
  ASSERT_EQ(s73->Open_Short(), RET_CODE_OK);
  EXPECT_EQ(p.DecoderOff, 0);
  EXPECT_EQ(s73->Thread(), nullptr);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const q7::Pdu read = q7::ReadHoldingRegistersPdu(0, 2, false);
  ASSERT_EQ(s73->SendRequest(read.view(), answer, length), RET_CODE_OK);
  ASSERT_EQ(length, 6);
  EXPECT_EQ(answer[0], 0x03);
  EXPECT_EQ(answer[1], 4);
  EXPECT_EQ(model->Requests().size(), 1u);
  EXPECT_EQ(s73->Close_Short(), RET_CODE_OK);
  EXPECT_EQ(p.DecoderOff, 1);
  EXPECT_EQ(s73->SendRequest(read.view(), answer, length), RET_CODE_END_POTOK);
  EXPECT_EQ(model->Requests().size(), 1u);
  // Connecting again after Close_Short works.
  ASSERT_EQ(s73->Open_Short(), RET_CODE_OK);
  ASSERT_EQ(s73->SendRequest(read.view(), answer, length), RET_CODE_OK);
  s73->Close();
}

}  // namespace
