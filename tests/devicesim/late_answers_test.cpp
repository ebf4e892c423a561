// A device that answers late, on every link that can hold a late answer: the simulator holds one,
// two or five answers past their requests' time-out (devicesim::LateAnswers), each arriving while
// the next request waits, some of them refusals, then answers promptly again. The requests are
// those of a bring-up: reads whose answers look alike (the firmware version, the state, an
// exponent: one register each) and unalike, writes answered with their echo, the identification.
// On every link an answer is taken only by the request it answers: every answer a request gets is
// the device's answer to that very request (so a value is never read as another one's), and once
// the device answers promptly again the requests get their answers, each its own.
#include "devicesim/late_answers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "decoders/decoder_codes.h"
#include "devicesim/can_unit_sim.h"
#include "devicesim/classic_line_sim.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/rtu_line_sim.h"
#include "devicesim/serial_device_sim.h"
#include "devicesim/usb_sim_backend.h"
#include "devicesim/wifi_transducer_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/can_manager.h"
#include "links/eth_exchange.h"
#include "links/modbus_manager.h"
#include "links/modbus_master.h"
#include "links/serial_exchange.h"
#include "links/usb/usb_device_path.h"
#include "links/usb_exchange.h"
#include "links/wifi_exchange.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::LateAnswers;
using devicesim::Q7DeviceModel;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

// Every answer wait of the links; a late answer comes half an answer wait after it, at the latest
// (LateAnswers holds it until the next request or this long); a resynchronisation waits for the
// window of quiet.
constexpr int32_t kAnswerMs = 400;
constexpr int32_t kWindowMs = 600;
constexpr int32_t kHoldMs = kAnswerMs + kAnswerMs / 2;

void UseLateTimeouts(Timeouts& t) {
  t.lateAnswerWindowMs = kWindowMs;
  t.usbAnswerMs = kAnswerMs;
  t.rs232AnswerMs = kAnswerMs;
  t.vcomAnswerMs = kAnswerMs;
  t.serialSilenceMs = 10 * kAnswerMs;  // the port stays open through the spell
  t.modbusAnswerMs = kAnswerMs;
  t.canAnswerMs = kAnswerMs;
  t.ethAnswerMs = kAnswerMs;
  t.ethRetryPauseMs = 20;
  t.wifiRequestMs = kAnswerMs;
  t.threadStopRoundMs = 50;
}

// The device's model: transducer on, service information ready, so that every request of the
// script has an answer.
std::shared_ptr<Q7DeviceModel> ReadyModel(const Q7DeviceModel::Config& config) {
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetTransducerOn(true);
  model->SetServiceInfoReady(true);
  return model;
}

// One link against its simulator, the device's answers held as the test says.
class LinkRig {
 public:
  virtual ~LinkRig() = default;
  // The simulator up and the link connected.
  virtual void Start() = 0;
  // One request (a PDU) and the PDU of its answer, the link's framing taken off.
  virtual int32_t Ask(const Bytes& pdu, Bytes& answer) = 0;
  virtual LateAnswers& Late() = 0;
  virtual Q7DeviceModel::Config ModelConfig() const { return Q7DeviceModel::Config{}; }
  // Answers come padded with zeros behind their own bytes.
  virtual bool PadsAnswers() const { return false; }
  // Whether the answer is the device's answer `expected`.
  bool Same(const Bytes& answer, const Bytes& expected) const {
    if (!PadsAnswers() || answer.size() <= expected.size()) return answer == expected;
    return std::equal(expected.begin(), expected.end(), answer.begin()) &&
           std::all_of(answer.begin() + static_cast<std::ptrdiff_t>(expected.size()), answer.end(),
                       [](uint8_t b) { return b == 0; });
  }

 protected:
  static int32_t Send(TLinkBase& link, const Bytes& request, Bytes& answer) {
    answer.assign(kMaxLinkMessage, 0);
    int32_t length = 0;
    const int32_t rc = link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                                     answer.data(), kMaxLinkMessage, &length);
    answer.resize(static_cast<size_t>(std::clamp(length, 0, kMaxLinkMessage)));
    return rc;
  }
};

class UsbRig : public LinkRig {
 public:
  explicit UsbRig(devicesim::UsbSimVariant variant) : variant_(variant) {}
  ~UsbRig() override {
    if (link_) link_->Close();
    if (device_) backend_.Unplug(device_);
  }
  void Start() override {
    using devicesim::UsbSimConfig;
    model_ = ReadyModel(ModelConfig());
    const UsbSimConfig config = variant_ == devicesim::UsbSimVariant::Fsp   ? UsbSimConfig::Fsp("L1")
                                : variant_ == devicesim::UsbSimVariant::Hsp ? UsbSimConfig::Hsp("L1")
                                                                            : UsbSimConfig::Hid("L1");
    device_ = devicesim::UsbSimDevice::Create(config, std::make_shared<devicesim::Q7UsbFirmware>(model_));
    ASSERT_TRUE(backend_.Plug(device_));
    switch (variant_) {
      case devicesim::UsbSimVariant::Fsp:
        link_ = std::make_unique<TUSB_ExchangeFSP>(512, 0, 1, 64, &backend_);
        break;
      case devicesim::UsbSimVariant::Hsp:
        link_ = std::make_unique<TUSB_ExchangeHSP>(512, 0, 1, 512, &backend_);
        break;
      case devicesim::UsbSimVariant::Hid:
        link_ = std::make_unique<TUSB_ExchangeHID>(6500, 0, 1, 65, &backend_);
        break;
    }
    const TGUID guid = variant_ == devicesim::UsbSimVariant::Hid ? kHidClassGuid : kWinUsbDecoderClassGuid;
    ASSERT_EQ(link_->CreateUSBDevice(BuildUsbDevicePath(device_->Present().PathStem, guid), nullptr),
              RET_CODE_OK);
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override { return Send(*link_, pdu, answer); }
  LateAnswers& Late() override { return device_->Late(); }
  // A HID report carries its message padded with zeros to 64 bytes.
  bool PadsAnswers() const override { return variant_ == devicesim::UsbSimVariant::Hid; }

 private:
  const devicesim::UsbSimVariant variant_;
  devicesim::UsbSimBackend backend_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::shared_ptr<devicesim::UsbSimDevice> device_;
  std::unique_ptr<TUSB_Exchange> link_;
};

class SerialRig : public LinkRig {
 public:
  explicit SerialRig(bool virtualCom) : virtualCom_(virtualCom) {}
  ~SerialRig() override {
    if (link_) link_->Close();
  }
  void Start() override {
    constexpr int kComNumber = 41;
    model_ = ReadyModel(ModelConfig());
    sim_ = std::make_unique<devicesim::SerialDeviceSim>(
        model_, devicesim::SerialDeviceSim::Config{.comNumber = kComNumber, .virtualCom = virtualCom_});
    ASSERT_TRUE(sim_->Start());
    if (virtualCom_) {
      link_ = std::make_unique<TVCOM_Exchange>(300, 0, 1, 115200, SerialPortSettings{}, kComNumber, 54);
    } else {
      link_ = std::make_unique<TRS232_Exchange>(300, 0, 1, 115200, SerialPortSettings{}, kComNumber, 54);
    }
    platform::Event stop(platform::Event::Mode::Manual);
    ASSERT_TRUE(link_->WaitForConnection(stop, 20000));
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override {
    const int32_t rc = Send(*link_, pdu, answer);
    if (!virtualCom_ && answer.size() >= 2) answer.resize(answer.size() - 2);  // the CRC
    return rc;
  }
  LateAnswers& Late() override { return sim_->Late(); }

 private:
  const bool virtualCom_;
  testsupport::TempEnvironment env_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<devicesim::SerialDeviceSim> sim_;
  std::unique_ptr<TSerialExchange> link_;
};

class RtuRig : public LinkRig {
 public:
  ~RtuRig() override {
    if (manager_) CloseModbusManager(manager_);
  }
  void Start() override {
    model_ = ReadyModel(ModelConfig());
    line_.AddDevice(kAddress, model_);
    ASSERT_TRUE(line_.Start());
    manager_ = GetModbusManager(ModbusPortSettings{115200, 8, 0, 0}, kComNumber);
    ASSERT_NE(manager_, nullptr);
    ASSERT_TRUE(Eventually([&] { return manager_->PortOpen(); }));
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override {
    const Bytes frame = devicesim::RtuLineSim::Frame(kAddress, pdu);
    answer.assign(kModbusAnswerCapacity, 0);
    int32_t length = 0;
    const int32_t rc =
        manager_->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), answer.data(), &length);
    answer.resize(static_cast<size_t>(std::clamp(length, 0, kModbusAnswerCapacity)));
    if (rc != RET_CODE_OK) return rc;
    // The unit's own frame with a right CRC (the decoder checks these), its PDU handed back.
    if (answer.size() < 4 || answer[0] != kAddress ||
        answer != devicesim::RtuLineSim::Frame(kAddress, {answer.begin() + 1, answer.end() - 2}))
      return RET_CODE_DATA_DISTORSION;
    answer = Bytes(answer.begin() + 1, answer.end() - 2);
    return (answer[0] & 0x80) ? RET_CODE_ANSWER_ERROR : RET_CODE_OK;
  }
  LateAnswers& Late() override { return line_.Late(); }

 private:
  static constexpr uint8_t kAddress = 4;
  static constexpr uint8_t kComNumber = 42;
  testsupport::TempEnvironment env_;
  std::shared_ptr<Q7DeviceModel> model_;
  devicesim::RtuLineSim line_{{.comNumber = kComNumber}};
  TMODBUS_Manager* manager_ = nullptr;
};

class CanRig : public LinkRig {
 public:
  ~CanRig() override {
    if (manager_) RemoveCanUnit(manager_, slot_);
    bus_.SetPeer(nullptr);
  }
  void Start() override {
    model_ = ReadyModel(ModelConfig());
    unit_ = std::make_unique<devicesim::CanUnitSim>(bus_, model_, devicesim::CanUnitSim::Config{});
    bus_.SetPeer([this](uint32_t id, std::span<const uint8_t> data) { unit_->OnFrame(id, data); });
    manager_ = GetCanManager(CanManagerKind::Single, 4, 500, 0);
    ASSERT_NE(manager_, nullptr);
    ASSERT_EQ(manager_->AddUnit(this, 0x100, 0x0F0, slot_), RET_CODE_OK);
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override {
    answer.assign(kMaxLinkMessage, 0);
    int32_t length = 0;
    const int32_t rc = manager_->SendRequestAndWaitAnswer(slot_, pdu.data(), static_cast<int32_t>(pdu.size()),
                                                          answer.data(), kMaxLinkMessage, &length);
    answer.resize(static_cast<size_t>(std::clamp(length, 0, kMaxLinkMessage)));
    return rc;
  }
  LateAnswers& Late() override { return unit_->Late(); }

 private:
  vci::VirtualCanBus bus_;
  vci::CanBackendScope scope_{bus_};
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<devicesim::CanUnitSim> unit_;
  TCAN_Manager* manager_ = nullptr;
  int32_t slot_ = -1;
};

class EthRig : public LinkRig, public IETH_Listener {
 public:
  explicit EthRig(bool ownFraming) : own_(ownFraming) {}
  ~EthRig() override {
    if (link_) link_->Close();
  }
  void AdapterConnected() override {}
  void AdapterDisconnected(uint8_t) override {}
  int32_t TransducerStationGet(uint8_t& on) override {
    on = 0;
    return 0;
  }
  void Start() override {
    model_ = ReadyModel(ModelConfig());
    unit_ =
        std::make_unique<devicesim::EthUnitSim>(model_, devicesim::EthUnitSim::Config{.ownFraming = own_});
    ASSERT_TRUE(unit_->Start());
    link_ = std::make_unique<TETH_Exchange>(this, own_ ? 1 : 0, 0, 0, 1, unit_->port(), "127.0.0.1", 512);
    ASSERT_TRUE(Eventually([&] { return link_->Connected(); }));
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override {
    // A request finds the link reconnecting after a time-out; it is the decoder that waits then.
    if (!Eventually([&] { return link_->Connected(); })) return RET_CODE_DECODER_OFF;
    Bytes frame;
    if (!own_) frame = {0, 0, 0, 0, 0, static_cast<uint8_t>(pdu.size() + 1), 1};
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const int32_t rc = Send(*link_, frame, answer);
    if (!own_ && answer.size() >= 7) answer.erase(answer.begin(), answer.begin() + 7);
    return rc;
  }
  LateAnswers& Late() override { return unit_->Late(); }

 private:
  const bool own_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<devicesim::EthUnitSim> unit_;
  std::unique_ptr<TETH_Exchange> link_;
};

class WifiRig : public LinkRig, public IWIFI_Listener {
 public:
  ~WifiRig() override {
    if (link_) link_->Close();
  }
  void AdapterConnected() override {}
  void AdapterDisconnected(uint8_t) override {}
  int32_t TransducerStationGet(uint8_t& on) override {
    on = 0;
    return 0;
  }
  Q7DeviceModel::Config ModelConfig() const override { return Q7DeviceModel::S66WG(); }
  void Start() override {
    devicesim::UseQuickWifiTimeouts(CurrentTimeouts());
    UseLateTimeouts(CurrentTimeouts());
    const uint16_t port = devicesim::WifiTransducerSim::FreePortBase();
    model_ = ReadyModel(ModelConfig());
    sim_ = std::make_unique<devicesim::WifiTransducerSim>(model_,
                                                          devicesim::WifiTransducerSim::Config{.port = port});
    ASSERT_TRUE(sim_->Start());
    link_ = std::make_unique<TWIFI_Exchange>(this, 1, "", port, 0);
    ASSERT_TRUE(Eventually([&] { return link_->Connected(); }));
  }
  int32_t Ask(const Bytes& pdu, Bytes& answer) override {
    if (!Eventually([&] { return link_->Connected(); })) return RET_CODE_DECODER_OFF;
    answer.assign(kWifiDatagramCapacity, 0);
    int32_t length = 0;
    const int32_t rc =
        link_->SendRequestAndWaitAnswer(pdu.data(), static_cast<int32_t>(pdu.size()), answer.data(),
                                        static_cast<int32_t>(answer.size()), &length);
    answer.resize(static_cast<size_t>(std::max(length, 0)));
    return rc;
  }
  LateAnswers& Late() override { return sim_->Late(); }

 private:
  devicesim::UseLoopbackAdapter loopback_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<devicesim::WifiTransducerSim> sim_;
  std::unique_ptr<TWIFI_Exchange> link_;
};

struct LinkFamily {
  const char* name;
  std::function<std::unique_ptr<LinkRig>()> make;
};

const LinkFamily kFamilies[] = {
    {"UsbFullSpeed", [] { return std::make_unique<UsbRig>(devicesim::UsbSimVariant::Fsp); }},
    {"UsbHighSpeed", [] { return std::make_unique<UsbRig>(devicesim::UsbSimVariant::Hsp); }},
    {"UsbHid", [] { return std::make_unique<UsbRig>(devicesim::UsbSimVariant::Hid); }},
    {"Rs232", [] { return std::make_unique<SerialRig>(false); }},
    {"VirtualCom", [] { return std::make_unique<SerialRig>(true); }},
    {"ModbusRtu", [] { return std::make_unique<RtuRig>(); }},
    {"Can", [] { return std::make_unique<CanRig>(); }},
    {"EthernetOwnFraming", [] { return std::make_unique<EthRig>(true); }},
    {"ModbusTcp", [] { return std::make_unique<EthRig>(false); }},
    {"WiFi", [] { return std::make_unique<WifiRig>(); }},
};

struct Spell {
  int late;
  std::set<int> refused;  // which of the late answers are refusals (exception 6)
};

struct LateCase {
  const LinkFamily* family;
  Spell spell;
};

std::string LateCaseName(const LateCase& c) {
  std::string name = std::string(c.family->name) + "Late" + std::to_string(c.spell.late);
  for (int r : c.spell.refused) name += "Refused" + std::to_string(r);
  return name;
}

std::string CaseName(const ::testing::TestParamInfo<LateCase>& info) {
  return LateCaseName(info.param);
}

void PrintTo(const LateCase& c, std::ostream* out) {
  *out << LateCaseName(c);
}

std::vector<LateCase> AllCases() {
  const Spell spells[] = {{1, {}}, {1, {1}}, {2, {}}, {2, {2}}, {5, {}}, {5, {2, 4}}};
  std::vector<LateCase> cases;
  for (const LinkFamily& f : kFamilies) {
    for (const Spell& s : spells) cases.push_back({&f, s});
  }
  return cases;
}

// The requests of a bring-up on the register map of the layout.
std::vector<Bytes> Script(Q7DeviceModel::Layout layout) {
  const bool s66 = layout == Q7DeviceModel::Layout::S66WG;
  const uint8_t version = s66 ? 30 : 17;
  const uint8_t state = s66 ? 18 : 5;
  const uint8_t exponent = s66 ? 6 : 1;
  const uint8_t clock = s66 ? 8 : 3;
  return {
      {4, version, 0, 1, 0},                // the firmware version
      {4, state, 0, 1, 0},                  // the state: its answer looks like the version's
      {4, exponent, 0, 1, 0},               // an exponent: the same again
      {3, 0, 0, 3, 0},                      // the first holding registers
      {5, 5, 0, 0, 0},                      // a coil written, answered with its echo
      {6, 5, 0, 7, 0},                      // a register written
      {16, clock, 0, 2, 0, 4, 1, 2, 3, 4},  // the clock set
      {17},                                 // the identification
  };
}

class LateAnswersOnEveryLink : public ::testing::TestWithParam<LateCase> {
 protected:
  void SetUp() override { UseLateTimeouts(*timeouts_); }
  testsupport::ScopedTimeouts timeouts_;
};

TEST_P(LateAnswersOnEveryLink, EachAnswerIsTakenByItsOwnRequest) {
  const LateCase& c = GetParam();
  std::unique_ptr<LinkRig> rig = c.family->make();
  rig->Start();
  if (HasFatalFailure()) return;
  const Q7DeviceModel::Config config = rig->ModelConfig();
  Q7DeviceModel twin(config);  // the device's answer to each request
  twin.SetTransducerOn(true);
  twin.SetServiceInfoReady(true);
  const std::vector<Bytes> script = Script(config.layout);

  int n = 0;
  int refusals = 0;
  // One request of the script; false when its answer is another request's.
  const auto ask = [&](bool mustAnswer) {
    const Bytes& request = script[static_cast<size_t>(n++) % script.size()];
    Bytes answer;
    const int32_t code = rig->Ask(request, answer);
    SCOPED_TRACE("request " + std::to_string(n) + " function " + std::to_string(request[0]));
    if (code == RET_CODE_OK) {
      const Bytes expected = twin.HandlePdu(request);
      EXPECT_TRUE(rig->Same(answer, expected))
          << "the answer of another request: " << ::testing::PrintToString(answer) << ", not "
          << ::testing::PrintToString(expected);
    } else if (code == RET_CODE_ANSWER_ERROR) {
      // The device refused the requests of the spell whose answers it gave as refusals; every one of
      // them is answered, so the n-th answer of the spell is the n-th request's.
      EXPECT_TRUE(rig->Same(answer, Bytes{static_cast<uint8_t>(request[0] | 0x80), 6}))
          << ::testing::PrintToString(answer);
      EXPECT_EQ(c.spell.refused.count(n), 1u) << "another request's refusal";
      ++refusals;
    } else {
      // No answer (a time-out, or a link that closed its exchange to resynchronise).
      EXPECT_TRUE(code == RET_CODE_INPUT_TIMEOUT || code == RET_CODE_DECODER_OFF) << code;
    }
    if (mustAnswer) {
      EXPECT_EQ(code, RET_CODE_OK);
    }
    return code;
  };

  rig->Late().Hold({.count = c.spell.late, .holdMs = kHoldMs, .refused = c.spell.refused});
  while (!(rig->Late().SpellOver() && rig->Late().Held() == 0) && n < 100 && !HasFailure()) ask(false);
  ASSERT_LT(n, 100) << "the spell never ended";
  // The device answers promptly again: the requests get their answers soon, each its own.
  ASSERT_TRUE(Eventually([&] { return ask(false) == RET_CODE_OK; })) << "no answer after the spell";
  for (size_t i = 0; i < script.size() && !HasFailure(); ++i) ask(true);
  EXPECT_EQ(rig->Late().SentLate(), static_cast<uint64_t>(c.spell.late)) << "held answers lost";
  EXPECT_LE(refusals, static_cast<int>(c.spell.refused.size()));
}

INSTANTIATE_TEST_SUITE_P(Links, LateAnswersOnEveryLink, ::testing::ValuesIn(AllCases()), CaseName);

// The classic RS-485 master against a line of classic units whose answers come late for a spell:
// the state, the version and the service information asked in turn, each answer showing only its
// command. A late answer of another command goes by and the request reads on for its own; every
// answer taken is its request's own command's, and once the unit answers promptly again every
// request gets its answer.
TEST(ClassicMasterLateAnswers, EachAnswerIsTakenByItsOwnRequest) {
  testsupport::ScopedTimeouts timeouts;
  timeouts->lateAnswerWindowMs = 600;
  constexpr int kComNumber = 43;
  constexpr uint8_t kAddress = 3;
  // At 2,400 baud the master waits 100 to 352 ms for these answers; a late one comes after 500 ms.
  const ModbusPortSettings settings{2400, 8, 0, 0};
  const std::vector<uint8_t> commands{GET_STATE, READ_VERSION, GET_ID};
  const Spell spells[] = {{1, {}}, {1, {1}}, {2, {}}, {2, {2}}, {5, {}}, {5, {2, 4}}};
  for (const Spell& spell : spells) {
    SCOPED_TRACE("late " + std::to_string(spell.late) + ", refused " +
                 ::testing::PrintToString(spell.refused));
    testsupport::TempEnvironment env;
    devicesim::ClassicLineSim line({.comNumber = kComNumber});
    line.AddDevice(kAddress,
                   std::make_shared<devicesim::ClassicDeviceModel>(devicesim::ClassicDeviceModel::Config{}));
    ASSERT_TRUE(line.Start());
    TModbusMaster master(0, 1);
    ASSERT_EQ(master.InitComPort("COM" + std::to_string(kComNumber), &settings, 0), 0);
    line.Late().Hold({.count = spell.late, .holdMs = 500, .refused = spell.refused});
    int n = 0;
    const auto ask = [&](bool mustAnswer) -> int32_t {
      const uint8_t command = commands[static_cast<size_t>(n++) % commands.size()];
      const Bytes request = devicesim::ClassicLineSim::Frame(kAddress, command, {});
      std::array<uint8_t, 256> answer{};
      int32_t length = 0;
      const int32_t code = master.SendRequest(request.data(), answer.data(), &length);
      SCOPED_TRACE("request " + std::to_string(n) + " command " + std::to_string(command));
      if (code == RET_CODE_OK) {
        EXPECT_GE(length, 3);
        EXPECT_EQ(answer[0], kAddress);
        EXPECT_EQ(answer[1] & 0x7F, command) << "the answer of another request";
        if (answer[1] & 0x80) {
          EXPECT_EQ(spell.refused.count(n), 1u) << "another request's refusal";
        }
      } else {
        EXPECT_TRUE(code == RET_CODE_INPUT_TIMEOUT || code == RET_CODE_DATA_DISTORSION) << code;
      }
      if (mustAnswer) {
        EXPECT_EQ(code, RET_CODE_OK);
      }
      return code;
    };
    while (!(line.Late().SpellOver() && line.Late().Held() == 0) && n < 100 && !::testing::Test::HasFailure())
      ask(false);
    ASSERT_LT(n, 100) << "the spell never ended";
    ASSERT_TRUE(Eventually([&] { return ask(false) == RET_CODE_OK; })) << "no answer after the spell";
    for (size_t i = 0; i < commands.size(); ++i) ask(true);
    EXPECT_EQ(line.Late().SentLate(), static_cast<uint64_t>(spell.late));
    master.CloseModbusMaster();
  }
}

}  // namespace
