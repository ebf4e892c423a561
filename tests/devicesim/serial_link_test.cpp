// The RS-232 and virtual-COM links against the serial device simulator on a pty pair mapped to a
// COM number in a temporary registry: framing and resynchronisation, concurrent senders, the
// adapter pulled out and put back (also a USB adapter in a fake machine, numbered by the port list
// and back under another node), closing during a recovery, the port settings.
#include <asm/termbits.h>
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "decoders/q7/q7_requests.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_stream_messages.h"
#include "devicesim/serial_device_sim.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/serial_exchange.h"
#include "platform/serial_ports.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_machine.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::SerialDeviceSim;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

const Bytes kReadHolding = {0x03, 0x00, 0x00, 0x03, 0x00};  // status word, factor, period
const Bytes kReadInput = {0x04, 0x05, 0x00, 0x01, 0x00};    // the state register
constexpr int32_t kBlockLength = 54;                        // L of the data blocks in these tests

struct LinkResult {
  int32_t rc = -100;
  Bytes answer;
};

LinkResult Request(TLinkBase& link, const Bytes& request, int32_t capacity = kMaxLinkMessage) {
  std::array<uint8_t, kMaxLinkMessage> buffer{};
  int32_t length = 0;
  LinkResult r;
  r.rc = link.SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()), buffer.data(),
                                       capacity, &length);
  r.answer.assign(buffer.begin(), buffer.begin() + std::clamp(length, 0, kMaxLinkMessage));
  return r;
}

class SerialLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->threadStopRoundMs = 50;
    model_ = std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{});
  }
  void TearDown() override {
    if (link_) link_->Close();
    link_.reset();
    sim_.reset();
  }

  void StartSim(int com, bool virtualCom = false, uint32_t pacedBaud = 0) {
    sim_ = std::make_unique<SerialDeviceSim>(model_, SerialDeviceSim::Config{com, virtualCom, pacedBaud});
    ASSERT_TRUE(sim_->Start());
  }
  void OpenLink(int com, bool virtualCom = false, uint32_t baud = 115200, SerialPortSettings settings = {}) {
    if (virtualCom) {
      link_ = std::make_unique<TVCOM_Exchange>(300, 0, 1, baud, settings, com, kBlockLength);
    } else {
      link_ = std::make_unique<TRS232_Exchange>(300, 0, 1, baud, settings, com, kBlockLength);
    }
    platform::Event stop(platform::Event::Mode::Manual);
    ASSERT_TRUE(link_->WaitForConnection(stop, 20000));
  }
  // The model's answer to a request, framed as this line frames it.
  Bytes Expected(const Bytes& request) {
    Q7DeviceModel twin(Q7DeviceModel::Config{});
    return sim_->Frame(twin.HandlePdu(request));
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  std::shared_ptr<Q7DeviceModel> model_;
  std::unique_ptr<SerialDeviceSim> sim_;
  std::unique_ptr<TSerialExchange> link_;
};

// ---- Framing and resynchronisation on RS-232 ----------------------------------------------------------

struct FramingCase {
  const char* name;
  void (*arrange)(SerialDeviceSim& sim);
  int32_t capacity;
  int32_t rc;  // what the request returns
  // The stream message waiting in PAnswers afterwards (nullptr: none).
  Bytes (*queued)(const SerialDeviceSim& sim);
  uint64_t foreignFrames;  // frames delivered although their L is not the one set
};

Bytes Message103(const SerialDeviceSim& sim) {
  const std::array<int16_t, 2> codes = {5, 2};
  return sim.Frame(devicesim::MessageListMessage(1234, codes));
}

// A whole data block with a good CRC whose L is not the configured one.
Bytes BlockOfAnotherLength(const SerialDeviceSim& sim) {
  return sim.Frame(devicesim::StreamMessage(100, Bytes(kBlockLength + 2, 0x00)));
}

// A whole frame of a code no stream message has.
Bytes MessageOfCode104(const SerialDeviceSim& sim) {
  return sim.Frame(devicesim::StreamMessage(104, Bytes{1, 2, 3, 4, 5, 6}));
}

// Puts `before` in front of the next answer.
void BeforeNextAnswer(SerialDeviceSim& sim, Bytes before) {
  sim.RewriteNextAnswer([before](const Bytes& frame) {
    Bytes both = before;
    both.insert(both.end(), frame.begin(), frame.end());
    return both;
  });
}

const FramingCase kFramingCases[] = {
    {"TwoFramesInOneWrite",
     [](SerialDeviceSim& sim) {
       sim.RewriteNextAnswer([&sim](const Bytes& frame) {
         Bytes both = frame;
         const Bytes m = Message103(sim);
         both.insert(both.end(), m.begin(), m.end());
         return both;
       });
     },
     kMaxLinkMessage, RET_CODE_OK, Message103, 0},
    {"SplitByteByByte", [](SerialDeviceSim& sim) { sim.SetByteByByte(true); }, kMaxLinkMessage, RET_CODE_OK,
     nullptr, 0},
    {"FlippedByteBeforeValidFrame",
     [](SerialDeviceSim& sim) {
       sim.RewriteNextAnswer([](const Bytes& frame) {
         Bytes both = frame;
         both[3] ^= 0x5A;
         both.insert(both.end(), frame.begin(), frame.end());
         return both;
       });
     },
     kMaxLinkMessage, RET_CODE_OK, nullptr, 0},
    {"WrongCrc", [](SerialDeviceSim& sim) { sim.CorruptNextAnswer(SerialDeviceSim::Corruption::WrongCrc); },
     kMaxLinkMessage, RET_CODE_INPUT_TIMEOUT, nullptr, 0},
    {"CrcHighByteFirst",
     [](SerialDeviceSim& sim) { sim.CorruptNextAnswer(SerialDeviceSim::Corruption::CrcHighFirst); },
     kMaxLinkMessage, RET_CODE_INPUT_TIMEOUT, nullptr, 0},
    // Delivered whole (a wait for 100 takes it), for the decoder to tell the channel its blocks do
    // not fit, instead of being dropped byte by byte.
    {"DataBlockWithAnotherLengthBeforeTheAnswer",
     [](SerialDeviceSim& sim) {
       sim.RewriteNextAnswer([&sim](const Bytes& frame) {
         Bytes both = BlockOfAnotherLength(sim);
         both.insert(both.end(), frame.begin(), frame.end());
         return both;
       });
     },
     kMaxLinkMessage, RET_CODE_OK, BlockOfAnotherLength, 1},
    {"UnknownCodeBeforeTheAnswer", [](SerialDeviceSim& sim) { BeforeNextAnswer(sim, MessageOfCode104(sim)); },
     kMaxLinkMessage, RET_CODE_OK, MessageOfCode104, 1},
    // Without a matching CRC nothing tells such a frame from noise: dropped byte by byte.
    {"UnknownCodeWithABadCrcBeforeTheAnswer",
     [](SerialDeviceSim& sim) {
       Bytes bad = MessageOfCode104(sim);
       bad.back() ^= 0xFF;
       BeforeNextAnswer(sim, bad);
     },
     kMaxLinkMessage, RET_CODE_OK, nullptr, 0},
    {"LengthOver512BeforeTheAnswer",
     [](SerialDeviceSim& sim) {
       sim.RewriteNextAnswer([&sim](const Bytes& frame) {
         Bytes block(600, 0x00);
         Bytes both = sim.Frame(devicesim::StreamMessage(107, block));
         both.insert(both.end(), frame.begin(), frame.end());
         return both;
       });
     },
     kMaxLinkMessage, RET_CODE_OK, nullptr, 0},
    {"AnswerLongerThanTheBuffer", [](SerialDeviceSim&) {}, 8, RET_CODE_DATA_DISTORSION, nullptr, 0},
    {"Silence", [](SerialDeviceSim& sim) { sim.SetSilent(true); }, kMaxLinkMessage, RET_CODE_INPUT_TIMEOUT,
     nullptr, 0},
};

class SerialFramingTest : public SerialLinkTest, public ::testing::WithParamInterface<FramingCase> {};

TEST_P(SerialFramingTest, RequestOverThePty) {
  const FramingCase& c = GetParam();
  StartSim(3);
  OpenLink(3);
  GetParam().arrange(*sim_);
  const LinkResult r = Request(*link_, kReadHolding, c.capacity);
  EXPECT_EQ(r.rc, c.rc);
  if (c.rc == RET_CODE_OK) {
    EXPECT_EQ(r.answer, Expected(kReadHolding));  // the CRC bytes included
  }
  if (c.queued != nullptr) {
    std::array<uint8_t, kMaxLinkMessage> m{};
    int32_t length = 0;
    ASSERT_EQ(link_->WaitAnswer(100, m.data(), static_cast<int32_t>(m.size()), &length, 5000), RET_CODE_OK);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + length), c.queued(*sim_));
  } else {
    EXPECT_EQ(link_->QueuedCount(), 0u);
  }
  EXPECT_EQ(link_->ForeignFrames(), c.foreignFrames);
  // Whatever came before, the line is in step again: the next request is answered.
  sim_->SetSilent(false);
  sim_->SetByteByByte(false);
  const LinkResult again = Request(*link_, kReadInput);
  EXPECT_EQ(again.rc, RET_CODE_OK);
  EXPECT_EQ(again.answer, Expected(kReadInput));
}

INSTANTIATE_TEST_SUITE_P(Cases, SerialFramingTest, ::testing::ValuesIn(kFramingCases),
                         [](const ::testing::TestParamInfo<FramingCase>& info) { return info.param.name; });

TEST_F(SerialLinkTest, TwoSendersNeverInterleaveOnTheWire) {
  StartSim(3);
  OpenLink(3);
  constexpr int kEach = 40;
  std::atomic<int> failures{0};
  auto sender = [&](const Bytes& request) {
    for (int i = 0; i < kEach; ++i) {
      if (Request(*link_, request).rc != RET_CODE_OK) ++failures;
    }
  };
  std::thread a(sender, kReadHolding);
  std::thread b(sender, kReadInput);
  a.join();
  b.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(sim_->GoodRequests(), 2u * kEach);
  EXPECT_EQ(sim_->BadRequestBytes(), 0u);
  for (const Bytes& r : sim_->Requests()) EXPECT_TRUE(r == kReadHolding || r == kReadInput);
}

// ---- The adapter pulled out and put back, on both links -------------------------------------------

struct LineKind {
  const char* name;
  bool virtualCom;
  int com;
};
const LineKind kLineKinds[] = {{"Rs232", false, 3}, {"VirtualComOnCom12", true, 12}};

class SerialRecoveryTest : public SerialLinkTest, public ::testing::WithParamInterface<LineKind> {};

TEST_P(SerialRecoveryTest, PullOutReleasesTheRequestAndPutBackReopens) {
  const LineKind& k = GetParam();
  timeouts_->rs232AnswerMs = 20000;  // the request waits for the answer, not for its time-out
  timeouts_->vcomAnswerMs = 20000;
  StartSim(k.com, k.virtualCom);
  OpenLink(k.com, k.virtualCom);
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_OK);
  EXPECT_EQ(link_->Openings(), 1u);

  sim_->SetSilent(true);
  LinkResult pending;
  std::thread requester([&] { pending = Request(*link_, kReadHolding); });
  ASSERT_TRUE(Eventually([&] { return link_->WaitingCount() == 1u; }));
  const auto pulled = std::chrono::steady_clock::now();
  sim_->PullOut();
  requester.join();
  const auto released = std::chrono::steady_clock::now() - pulled;
  EXPECT_TRUE(pending.rc == RET_CODE_DECODER_OFF || pending.rc == RET_CODE_INPUT_TIMEOUT) << pending.rc;
  // Released by the lost port, long before the request's own 20 s.
  EXPECT_LT(released, std::chrono::milliseconds(10000));
  ASSERT_TRUE(Eventually([&] { return !link_->PortOpen(); }));

  sim_->SetSilent(false);
  ASSERT_TRUE(sim_->PutBack());
  const auto listed = std::chrono::steady_clock::now();
  ASSERT_TRUE(Eventually([&] { return link_->PortOpen() && link_->Openings() == 2u; }));
  RecordProperty("reopened_after_listed_ms",
                 static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      std::chrono::steady_clock::now() - listed)
                                      .count()));
  const LinkResult r = Request(*link_, kReadHolding);
  EXPECT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer, Expected(kReadHolding));
}

TEST_P(SerialRecoveryTest, CloseDuringRecoveryReleasesWithEndOfStream) {
  const LineKind& k = GetParam();
  StartSim(k.com, k.virtualCom);
  OpenLink(k.com, k.virtualCom);
  sim_->PullOut();
  ASSERT_TRUE(Eventually([&] { return !link_->PortOpen(); }));
  int32_t waited = -100;
  std::thread waiter([&] {
    std::array<uint8_t, kMaxLinkMessage> m{};
    int32_t length = 0;
    waited = link_->WaitAnswer(100, m.data(), static_cast<int32_t>(m.size()), &length);
  });
  ASSERT_TRUE(Eventually([&] { return link_->WaitingCount() == 1u; }));
  EXPECT_EQ(link_->Close(), RET_CODE_OK);
  waiter.join();
  EXPECT_EQ(waited, RET_CODE_END_POTOK);
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_END_POTOK);
}

INSTANTIATE_TEST_SUITE_P(Lines, SerialRecoveryTest, ::testing::ValuesIn(kLineKinds),
                         [](const ::testing::TestParamInfo<LineKind>& info) { return info.param.name; });

// ---- A USB adapter numbered by the port list, pulled out and put back under another node ---------

struct AdapterCase {
  const char* name;
  bool virtualCom;
  bool acm;   // a CDC-ACM device (ttyACM), else a USB-serial one (ttyUSB)
  bool byId;  // udev made its /dev/serial/by-id link; without, its USB identity numbers it
};
const AdapterCase kAdapters[] = {{"Rs232OnAnFtdiAdapter", false, false, true},
                                 {"VirtualComOnAnAcmDeviceWithoutUdev", true, true, false}};

class UsbAdapterRecoveryTest : public SerialLinkTest, public ::testing::WithParamInterface<AdapterCase> {
 protected:
  // The machine the adapter shows in, and the adapter: the simulator plugs it in and pulls it out
  // there, also as TearDown lets the simulator go, so both outlive the test's body.
  testsupport::FakeMachine machine_{env_.deviceRoot()};
  testsupport::FakeMachine::UsbSerial adapter_;
};

TEST_P(UsbAdapterRecoveryTest, TheAdapterKeepsItsNumberAndIsReopenedUnderItsNewNode) {
  const AdapterCase& k = GetParam();
  const std::string first = k.acm ? "ttyACM0" : "ttyUSB0";
  const std::string second = k.acm ? "ttyACM1" : "ttyUSB1";
  adapter_ =
      k.acm ? testsupport::FakeMachine::Acm(first, "3276") : testsupport::FakeMachine::Ftdi(first, "A9XK2L1");
  adapter_.byId = k.byId;
  SerialDeviceSim::Config config{0, k.virtualCom, 0, [this](const std::string& slave) {
                                   if (slave.empty()) {
                                     machine_.Unplug(adapter_.node);
                                   } else {
                                     machine_.Plug(adapter_, slave);
                                   }
                                 }};
  sim_ = std::make_unique<SerialDeviceSim>(model_, config);
  ASSERT_TRUE(sim_->Start());
  // A port choice numbers it; the link knows it by that number only.
  const std::vector<platform::SerialPortEntry> ports =
      platform::ListSerialPorts(platform::RegistryHive::CurrentUser(), true);
  ASSERT_EQ(ports.size(), 1u);
  const int com = ports[0].number;
  OpenLink(com, k.virtualCom);
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_OK);

  sim_->PullOut();
  ASSERT_TRUE(Eventually([&] { return !link_->PortOpen(); }));
  // Back in while the old node is still held: the kernel gives it the next one.
  adapter_.node = second;
  ASSERT_TRUE(sim_->PutBack());
  ASSERT_TRUE(Eventually([&] { return link_->PortOpen() && link_->Openings() == 2u; }));
  const LinkResult r = Request(*link_, kReadHolding);
  EXPECT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer, Expected(kReadHolding));
  const std::vector<platform::SerialPortEntry> again =
      platform::ListSerialPorts(platform::RegistryHive::CurrentUser(), true);
  ASSERT_EQ(again.size(), 1u);
  EXPECT_EQ(again[0].number, com);
  EXPECT_EQ(again[0].node, second);
}

INSTANTIATE_TEST_SUITE_P(Adapters, UsbAdapterRecoveryTest, ::testing::ValuesIn(kAdapters),
                         [](const ::testing::TestParamInfo<AdapterCase>& info) { return info.param.name; });

TEST_F(SerialLinkTest, SilentLineReleasesWaitersAndReopensThePort) {
  timeouts_->serialSilenceMs = 150;
  StartSim(3);
  OpenLink(3);
  std::array<uint8_t, kMaxLinkMessage> m{};
  int32_t length = 0;
  // A device that does not stream: every silent stretch releases the waiter with 1 and reopens.
  EXPECT_EQ(link_->WaitAnswer(100, m.data(), static_cast<int32_t>(m.size()), &length), RET_CODE_DECODER_OFF);
  ASSERT_TRUE(Eventually([&] { return link_->Openings() >= 3u; }));
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_OK);
}

TEST_F(SerialLinkTest, PortThatNeverAppearsIsWaitedForBoundedly) {
  link_ = std::make_unique<TRS232_Exchange>(300, 0, 1, 115200, SerialPortSettings{}, 9, kBlockLength);
  platform::Event stop(platform::Event::Mode::Manual);
  EXPECT_FALSE(link_->WaitForConnection(stop, 50));
  stop.Set();
  EXPECT_FALSE(link_->WaitForConnection(stop));
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_DECODER_OFF);  // nothing to write to
}

// ---- Virtual COM ------------------------------------------------------------------------------------

TEST_F(SerialLinkTest, VirtualComAnswersWithoutCrcAndCutsCommand17AtTheHeldBytes) {
  StartSim(12, true);
  OpenLink(12, true);
  LinkResult r = Request(*link_, kReadHolding);
  EXPECT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer.size(), 8u);  // 2 + 6, no CRC

  // A two-byte exception answer is cut at once, not held back for a third byte; it completes with
  // 128 and carries the device's code.
  model_->SetFault(3, Q7DeviceModel::Fault::Exception, 2);
  r = Request(*link_, kReadHolding);
  EXPECT_EQ(r.rc, RET_CODE_ANSWER_ERROR);
  EXPECT_EQ(r.answer, (Bytes{0x83, 0x02}));
  EXPECT_EQ(link_->ErrorByteOf(r.answer.data(), static_cast<int32_t>(r.answer.size())), 2);
  model_->ClearFaults();

  // An answer to 17 in two writes: the first part is the answer.
  sim_->RewriteNextAnswer([](const Bytes& frame) { return Bytes(frame.begin(), frame.begin() + 20); });
  r = Request(*link_, {q7::REPORT_SLAVE_ID});
  EXPECT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer.size(), 20u);
  EXPECT_EQ(r.answer[0], q7::REPORT_SLAVE_ID);
}

// ---- Settings ---------------------------------------------------------------------------------------

TEST_F(SerialLinkTest, ParityAndStopCodesBecomeTermiosFlags) {
  struct Row {
    uint8_t parity;
    uint8_t stop;
    uint32_t set;    // flags that must be set
    uint32_t clear;  // flags that must be clear
  };
  const Row rows[] = {
      {0, 0, 0, PARENB | CSTOPB},
      {1, 0, PARENB | PARODD, CMSPAR | CSTOPB},
      {2, 2, PARENB | CSTOPB, PARODD | CMSPAR},
      {3, 0, PARENB | PARODD | CMSPAR, CSTOPB},
      {4, 1, PARENB | CMSPAR | CSTOPB, PARODD},  // 1.5 stop bits: two
  };
  StartSim(3);
  for (const Row& row : rows) {
    SCOPED_TRACE(testing::Message() << "parity " << int(row.parity) << " stop " << int(row.stop));
    OpenLink(3, false, 115200, SerialPortSettings{8, row.parity, row.stop});
    ASSERT_TRUE(link_->Port().appliedTermios().has_value());
    const uint32_t cflag = link_->Port().appliedTermios()->cflag;
    EXPECT_EQ(cflag & row.set, row.set);
    EXPECT_EQ(cflag & row.clear, 0u);
    link_->Close();
    link_.reset();
  }
}

TEST_F(SerialLinkTest, OddRatesReadBackAndSetTheReadInterval) {
  StartSim(3);
  OpenLink(3, false, 921000);
  platform::TermiosImage now{};
  ASSERT_EQ(const_cast<platform::SerialPort&>(link_->Port()).ReadTermios(now), platform::SerialStatus::Ok);
  EXPECT_EQ(now.ospeed, 921000u);
  EXPECT_EQ(link_->ReadIntervalMs(), 0);
  EXPECT_EQ(Request(*link_, kReadHolding).rc, RET_CODE_OK);

  const struct {
    bool vcom;
    uint32_t baud;
    int32_t interval;
  } rows[] = {
      {false, 115200, 2}, {false, 230400, 1}, {false, 921600, 0}, {true, 921600, 2}, {true, 9600, 24}};
  for (const auto& row : rows) {
    std::unique_ptr<TSerialExchange> l;
    if (row.vcom) {
      l = std::make_unique<TVCOM_Exchange>(100, 0, 2, row.baud, SerialPortSettings{}, 30, kBlockLength);
    } else {
      l = std::make_unique<TRS232_Exchange>(100, 0, 2, row.baud, SerialPortSettings{}, 30, kBlockLength);
    }
    EXPECT_EQ(l->ReadIntervalMs(), row.interval) << row.baud;
    l->Close();
  }
}

TEST_F(SerialLinkTest, ReadSizeLeavesRoomForAPartialFrame) {
  const struct {
    bool vcom;
    int32_t asked;
    int32_t used;
  } rows[] = {{false, 10, 100},
              {false, 491, 491},
              {false, 20000, kSerialMaxReadSize},
              {true, 10, 10},
              {true, 9999, kSerialMaxReadSize}};
  for (const auto& row : rows) {
    std::unique_ptr<TSerialExchange> l;
    if (row.vcom) {
      l = std::make_unique<TVCOM_Exchange>(row.asked, 0, 2, 115200, SerialPortSettings{}, 30, kBlockLength);
    } else {
      l = std::make_unique<TRS232_Exchange>(row.asked, 0, 2, 115200, SerialPortSettings{}, 30, kBlockLength);
    }
    EXPECT_EQ(l->ReadSize(), row.used) << row.asked;
    EXPECT_LE(l->ReadSize() + kSerialLongestPartial, kSerialReaderBuffer);
    l->Close();
  }
}

}  // namespace
