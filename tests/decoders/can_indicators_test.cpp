// The CAN indicators end to end on the in-process virtual bus with simulated CAN units over the Q7
// register model (float mode, as the units stream): messages 7, 5 and 2, then the values; two
// indicators of one class each with their own unit; closing one keeps the other; opening again
// after both closed; a converter that does not open.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <ostream>
#include <thread>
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
#include "tests/decoders/bring_up_failures.h"
#include "tests/decoders/channel_fixture.h"
#include "tests/decoders/exception_answers.h"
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
    decodertest::UseQuickQ7Timeouts(*timeouts_);
    timeouts_->d34LinkLostPauseMs = 10;
    bus_.SetPeer([this](uint32_t id, std::span<const uint8_t> data) {
      for (auto& unit : units_) unit->OnFrame(id, data);
    });
  }
  void TearDown() override { bus_.SetPeer(nullptr); }
  std::shared_ptr<Q7DeviceModel> AddUnit(bool six, uint32_t base, uint32_t requestId,
                                         int16_t sampleBase = -1) {
    Q7DeviceModel::Config config = six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
    config.statusWord = 0x0008;  // float samples
    if (sampleBase >= 0) {
      // Samples in [sampleBase, sampleBase + 1000): each unit's values are told apart.
      config.sample = [sampleBase](uint64_t k, int c) {
        return static_cast<int16_t>(sampleBase +
                                    static_cast<int16_t>((k * 7 + static_cast<uint64_t>(c) * 100) % 1000));
      };
    }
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

// The interface the converter's opening met keeps its own bit rate (no right to set it, a driver that
// takes none): the channel says so once, as message 60, and runs; set or already right, nothing.
TEST_F(CanIndicatorTest, AnInterfaceThatKeepsItsOwnRateIsSaidOnceAndTheChannelRuns) {
  struct Case {
    vci::CanRateResult result;
    size_t said;
  };
  for (const Case c : {Case{vci::CanRateResult::NotPermitted, 1}, Case{vci::CanRateResult::NotSupported, 1},
                       Case{vci::CanRateResult::Applied, 0}, Case{vci::CanRateResult::Unchanged, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.result));
    units_.clear();
    AddUnit(false, 0x100, 0x0F0);
    bus_.SetRateOutcome({"can0", 500000, 250000, c.result, 0});
    DecoderParams p;
    Fill(p, kTypeIndicatorD31Can);
    auto d31 = CreateIndicatorD31CAN(2, {0x0F0, 0x100, 500000, 4}, 0, &p, &usb_);
    RecordingListener l;
    uint32_t connected = 0;
    d31->AddListener(&l, connected);
    ASSERT_EQ(d31->Open(0, 1), RET_CODE_OK);
    ASSERT_TRUE(Eventually([&] { return l.DataCount() >= 20; }));
    const auto codes = l.MessageCodes();
    EXPECT_EQ(static_cast<size_t>(std::count(codes.begin(), codes.end(), MESSAGE_CAN_OWN_BIT_RATE)), c.said);
    d31->Close();
  }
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

// Two indicators of one class share their manager, each on its own unit: each gets only its own
// unit's values; closing one keeps the other (and the manager); after both are closed a new one
// opens and works.
class CanSameClassTest : public CanIndicatorTest, public ::testing::WithParamInterface<bool> {
 protected:
  std::unique_ptr<TDecoderQ7> Make(uint32_t nKan, uint32_t requestId, uint32_t base, DecoderParams& p) {
    if (GetParam()) return CreateIndicatorS73CAN(nKan, {requestId, base, 500, 4}, 0, &p, &usb_);
    return CreateIndicatorD31CAN(nKan, {requestId, base, 500, 4}, 0, &p, &usb_);
  }
};

TEST_P(CanSameClassTest, EachGetsItsOwnFrames) {
  const bool six = GetParam();
  const int components = six ? 6 : 1;
  AddUnit(six, 0x100, 0x0F0, 0);
  AddUnit(six, 0x300, 0x2F0, 3000);
  DecoderParams pa, pb;
  Fill(pa, six ? kTypeIndicatorS73Can : kTypeIndicatorD31Can);
  Fill(pb, six ? kTypeIndicatorS73Can : kTypeIndicatorD31Can);
  auto a = Make(1, 0x0F0, 0x100, pa);
  auto b = Make(2, 0x2F0, 0x300, pb);
  RecordingListener la, lb;
  uint32_t connected = 0;
  a->AddListener(&la, connected);
  b->AddListener(&lb, connected);
  ASSERT_EQ(a->Open(0, 1), RET_CODE_OK);
  ASSERT_EQ(b->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return la.DataCount() >= 50 && lb.DataCount() >= 50; }));
  // The values of one unit never reach the other.
  auto range = [&](const RecordingListener& l) {
    float lo = 1e9f, hi = -1e9f;
    for (const auto& r : l.Data()) {
      for (int c = 0; c < components; ++c) {
        lo = std::min(lo, r.Values[c]);
        hi = std::max(hi, r.Values[c]);
      }
    }
    return std::pair(lo, hi);
  };
  const auto [loA, hiA] = range(la);
  const auto [loB, hiB] = range(lb);
  EXPECT_LT(hiA, loB) << "unit A " << loA << ".." << hiA << ", unit B " << loB << ".." << hiB;

  // Closing one keeps the other.
  a->Close();
  const size_t before = lb.DataCount();
  ASSERT_TRUE(Eventually([&] { return lb.DataCount() >= before + 50; }));
  b->Close();
  // Both closed: a new opening of the class works.
  DecoderParams pc;
  Fill(pc, six ? kTypeIndicatorS73Can : kTypeIndicatorD31Can);
  auto c = Make(3, 0x0F0, 0x100, pc);
  RecordingListener lc;
  c->AddListener(&lc, connected);
  ASSERT_EQ(c->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return lc.DataCount() >= 20; }));
  c->Close();
}

// A device error answer fails its request only: the unit stays in its manager and streams on, no
// message 6 (the CAN indicators once took 1, 3 and 8 alike for a unit that does not answer).
TEST_P(CanSameClassTest, ExceptionAnswersLeaveTheChannelRunning) {
  const bool six = GetParam();
  auto model = AddUnit(six, 0x100, 0x0F0);
  DecoderParams p;
  Fill(p, six ? kTypeIndicatorS73Can : kTypeIndicatorD31Can);
  auto decoder = Make(1, 0x0F0, 0x100, p);
  RecordingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  ASSERT_TRUE(Eventually([&] { return listener.DataCount() >= 50; }));
  exceptiontest::ExpectExceptionAnswersLeaveTheChannelRunning(*decoder, *model, listener);
  decoder->RemoveListener(&listener);
  decoder->Close();
}

INSTANTIATE_TEST_SUITE_P(Classes, CanSameClassTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "S73" : "D31";
                         });

// A unit that answers late for a spell, of either class: one, two or five answers of its bring-up
// past their requests' time-out, each while the next request waits, some of them refusals. Data
// come soon after it answers promptly again, with the version and the multipliers it has.
struct CanLateCase {
  bool six;
  bringuptest::LateCase late;
};

void PrintTo(const CanLateCase& c, std::ostream* out) {
  *out << (c.six ? "S73" : "D31") << bringuptest::LateCaseName(c.late);
}

class CanLateAnswersTest : public CanIndicatorTest, public ::testing::WithParamInterface<CanLateCase> {};

TEST_P(CanLateAnswersTest, DataSoonAfterTheUnitAnswersPromptlyAgain) {
  const CanLateCase& c = GetParam();
  timeouts_->canAnswerMs = 300;
  timeouts_->lateAnswerWindowMs = 300;
  AddUnit(c.six, 0x100, 0x0F0);
  units_.back()->Late().Hold(bringuptest::LateSpell(c.late, timeouts_->canAnswerMs));
  DecoderParams p;
  Fill(p, c.six ? kTypeIndicatorS73Can : kTypeIndicatorD31Can);
  std::unique_ptr<TDecoderQ7> decoder;
  if (c.six) {
    decoder = CreateIndicatorS73CAN(1, {0x0F0, 0x100, 500, 4}, 0, &p, &usb_);
  } else {
    decoder = CreateIndicatorD31CAN(1, {0x0F0, 0x100, 500, 4}, 0, &p, &usb_);
  }
  RecordingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  ASSERT_EQ(decoder->Open(0, 1), RET_CODE_OK);
  Q7DeviceModel::Config device = c.six ? Q7DeviceModel::SixComponent(2) : Q7DeviceModel::Config{};
  device.statusWord = 0x0008;  // float samples, as AddUnit makes them
  bringuptest::ExpectDataAfterLateAnswers(*decoder, units_.back()->Late(), device, listener);
  decoder->RemoveListener(&listener);
  decoder->Close();
}

std::vector<CanLateCase> CanLateCases() {
  std::vector<CanLateCase> cases;
  for (bool six : {false, true}) {
    for (const bringuptest::LateCase& late : bringuptest::AllLateCases()) cases.push_back({six, late});
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Spells, CanLateAnswersTest, ::testing::ValuesIn(CanLateCases()),
                         [](const ::testing::TestParamInfo<CanLateCase>& info) {
                           return std::string(info.param.six ? "S73" : "D31") +
                                  bringuptest::LateCaseName(info.param.late);
                         });

// A request that waits for an answer (the unit does not answer) is released with 44 by
// ClearRequestsAndAnswers before its record goes, and so is one waiting when the unit is removed.
TEST_F(CanIndicatorTest, ClearAndCloseReleaseAWaitingRequestWith44) {
  timeouts_->canAnswerMs = 600000;
  DecoderParams p;
  Fill(p, kTypeIndicatorS73Can);
  auto s73 = CreateIndicatorS73CAN(1, {0x1F0, 0x200, 500, 4}, 0, &p, &usb_);  // no unit answers
  ASSERT_EQ(s73->Open_Short(), RET_CODE_OK);
  for (const bool close : {false, true}) {
    SCOPED_TRACE(close ? "Close_Short" : "ClearRequestsAndAnswers");
    std::atomic<int32_t> rc{-100};
    std::thread request([&] {
      std::array<uint8_t, kMaxAnswerSize> answer{};
      int32_t length = 0;
      const q7::Pdu read = q7::ReadHoldingRegistersPdu(0, 2, false);
      rc = s73->SendRequest(read.view(), answer, length);
    });
    std::shared_ptr<TLinkBase> unit = s73->UnitLink();
    ASSERT_NE(unit, nullptr);
    ASSERT_TRUE(Eventually([&] { return unit->WaitingCount() == 1; }));
    if (close) {
      s73->Close_Short();
    } else {
      s73->ClearRequestsAndAnswers();
    }
    request.join();
    EXPECT_EQ(rc.load(), RET_CODE_END_POTOK);
  }
  s73->Close();
}

}  // namespace
