// The CAN link on the in-process virtual bus behind the converter library: request fragments,
// answer reassembly, the stream messages of both kinds and their per-unit gate, foreign
// identifiers, RemoveUnit waking a waiter, time stamps, several units, the managers' counting, and
// a converter that cannot be opened. (SocketCAN: tests/platform/socket_can_test.cpp.)
#include "links/can_manager.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/vci_can/virtual_can_bus.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using Bytes = std::vector<uint8_t>;
using testsupport::Eventually;

constexpr int32_t kBase = 0x100;
constexpr int32_t kRequestId = 0x0F0;

class CanManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bus_.SetPeer([this](uint32_t id, std::span<const uint8_t> data) {
      std::lock_guard lock(mutex_);
      sent_.push_back({id, Bytes(data.begin(), data.end())});
      if (answer_ && id == static_cast<uint32_t>(kRequestId) && data.size() < 8) answer_();
    });
  }
  void TearDown() override {
    if (manager_) {
      for (int32_t s = 0; s < kCanUnitSlots; ++s) RemoveCanUnit(manager_, s);
    }
  }
  struct Sent {
    uint32_t id;
    Bytes data;
  };
  std::vector<Sent> Sent_() {
    std::lock_guard lock(mutex_);
    return sent_;
  }
  void Inject(uint32_t id, const Bytes& data) { bus_.Inject(id, data); }
  int32_t AddUnit(CanManagerKind kind, int32_t base = kBase, int32_t requestId = kRequestId) {
    if (!manager_) manager_ = GetCanManager(kind, 4, 500, 0);
    int32_t slot = -1;
    EXPECT_EQ(manager_->AddUnit(this, base, requestId, slot), RET_CODE_OK);
    return slot;
  }
  int32_t Wait(int32_t slot, Bytes& out, int32_t command = 100) {
    std::array<uint8_t, 512> buffer{};
    int32_t length = 0;
    const int32_t rc = manager_->WaitAnswer(slot, command, buffer.data(), 512, &length);
    out.assign(buffer.begin(), buffer.begin() + std::max(length, 0));
    return rc;
  }

  testsupport::ScopedTimeouts timeouts_;
  vci::VirtualCanBus bus_;
  vci::CanBackendScope scope_{bus_};
  std::mutex mutex_;
  std::vector<Sent> sent_;
  std::function<void()> answer_;
  TCAN_Manager* manager_ = nullptr;
};

TEST_F(CanManagerTest, RequestFragments) {
  EXPECT_EQ(TCAN_Manager::FrameSizes(5), (std::vector<int32_t>{5}));
  EXPECT_EQ(TCAN_Manager::FrameSizes(8), (std::vector<int32_t>{8, 0}));
  EXPECT_EQ(TCAN_Manager::FrameSizes(13), (std::vector<int32_t>{8, 5}));
  const int32_t slot = AddUnit(CanManagerKind::Single);
  answer_ = [&] { Inject(kBase + 6, {0x03, 0x00}); };
  Bytes request(13);
  for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i + 1);
  request[0] = 0x03;
  std::array<uint8_t, 64> answer{};
  int32_t length = 0;
  ASSERT_EQ(manager_->SendRequestAndWaitAnswer(slot, request.data(), 13, answer.data(), 64, &length),
            RET_CODE_OK);
  const auto sent = Sent_();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].id, static_cast<uint32_t>(kRequestId));
  EXPECT_EQ(sent[0].data, Bytes(request.begin(), request.begin() + 8));
  EXPECT_EQ(sent[1].data, Bytes(request.begin() + 8, request.end()));
}

TEST_F(CanManagerTest, AnswersReassembledAndBounded) {
  const int32_t slot = AddUnit(CanManagerKind::Single);
  struct Case {
    std::vector<size_t> frames;
    size_t total;
  };
  for (const Case& c : {Case{{8, 8, 4}, 20}, Case{{8, 8, 0}, 16}}) {
    SCOPED_TRACE(c.total);
    answer_ = [&] {
      uint8_t next = 0x04;
      for (size_t n : c.frames) {
        Bytes frame(n);
        for (auto& b : frame) b = next++;
        Inject(kBase + 6, frame);
      }
    };
    const uint8_t request[5] = {0x04, 0, 0, 0, 1};
    std::array<uint8_t, 64> answer{};
    int32_t length = 0;
    ASSERT_EQ(manager_->SendRequestAndWaitAnswer(slot, request, 5, answer.data(), 64, &length), RET_CODE_OK);
    ASSERT_EQ(length, static_cast<int32_t>(c.total));
    for (size_t i = 0; i < c.total; ++i) EXPECT_EQ(answer[i], 0x04 + i);
  }
  // More than 512 bytes: 4 for the requester.
  answer_ = [&] {
    for (int i = 0; i < 65; ++i) Inject(kBase + 6, Bytes(8, 0x04));
    Inject(kBase + 6, Bytes{});
  };
  const uint8_t request[5] = {0x04, 0, 0, 0, 1};
  std::array<uint8_t, 600> answer{};
  int32_t length = 0;
  EXPECT_EQ(manager_->SendRequestAndWaitAnswer(slot, request, 5, answer.data(), 600, &length),
            RET_CODE_DATA_DISTORSION);
  // No answer: 8.
  timeouts_->canAnswerMs = 50;
  answer_ = nullptr;
  EXPECT_EQ(manager_->SendRequestAndWaitAnswer(slot, request, 5, answer.data(), 600, &length),
            RET_CODE_INPUT_TIMEOUT);
}

TEST_F(CanManagerTest, StreamGateSingleAndSixComponentBlocksAndForeignFrames) {
  const int32_t slot = AddUnit(CanManagerKind::Single);
  // Streaming off: stream frames give nothing; a later answer is still served.
  for (int d = 0; d <= 5; ++d) Inject(kBase + d, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  answer_ = [&] { Inject(kBase + 6, {0x03, 0x00}); };
  const uint8_t request[5] = {0x03, 0, 0, 0, 1};
  std::array<uint8_t, 64> answer{};
  int32_t length = 0;
  ASSERT_EQ(manager_->SendRequestAndWaitAnswer(slot, request, 5, answer.data(), 64, &length), RET_CODE_OK);
  EXPECT_EQ(length, 2);
  // Streaming on: a data block of 13 bytes, speed 15, temperature 11, a message list entry.
  SetCANCurrentTime(100.0);
  manager_->CANStreamingOn(slot);
  Inject(0x555, Bytes{9, 9, 9, 9});  // foreign: nothing
  Inject(kBase + 0, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  Bytes m;
  ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
  ASSERT_EQ(m.size(), 13u);
  EXPECT_EQ(m[0], 100);
  EXPECT_EQ(byte_image::GetLe<uint16_t>(m, 1), 10);
  const uint32_t t = byte_image::GetLe<uint32_t>(m, 3);
  EXPECT_GE(t, 100u * 62500u);
  EXPECT_LT(t, 101u * 62500u);  // the stamp continues from the time set
  EXPECT_EQ(m[8], 1);
  EXPECT_EQ(Bytes(m.begin() + 9, m.end()), (Bytes{1, 2, 3, 4}));
  Inject(kBase + 3, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
  EXPECT_EQ(m.size(), 15u);
  EXPECT_EQ(m[0], 101);
  Inject(kBase + 4, Bytes{1, 2, 3, 4});
  ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
  EXPECT_EQ(m.size(), 11u);
  Inject(kBase + 5, Bytes{7, 8});
  ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
  EXPECT_EQ(m, (Bytes{103, 6, 0, m[3], m[4], m[5], m[6], 7, 8}));

  // A six-component unit beside it: one block per B + 2 frame, from the last B + 0 and B + 1.
  TCAN_Manager* six = GetCanManager(CanManagerKind::Six, 4, 500, 0);
  int32_t slot6 = -1;
  ASSERT_EQ(six->AddUnit(this, 0x200, 0x1F0, slot6), RET_CODE_OK);
  six->CANStreamingOn(slot6);
  Inject(0x200, Bytes{0, 0, 0, 0, 9, 9, 9, 9});  // replaced by the next B + 0
  Inject(0x200, Bytes{1, 1, 1, 1, 4, 4, 4, 4});
  Inject(0x201, Bytes{2, 2, 2, 2, 5, 5, 5, 5});
  Inject(0x202, Bytes{3, 3, 3, 3, 6, 6, 6, 6});
  std::array<uint8_t, 512> b{};
  int32_t n = 0;
  ASSERT_EQ(six->WaitAnswer(slot6, 100, b.data(), 512, &n), RET_CODE_OK);
  ASSERT_EQ(n, 35);
  EXPECT_EQ(b[7], 0);
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(b[10], 1);
  EXPECT_EQ(Bytes(b.begin() + 11, b.begin() + 35),
            (Bytes{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6}));
  // Nothing of it reached the single-component unit, and its gate is its own.
  six->CANStreamingOff(slot6);
  Inject(kBase + 4, Bytes{1, 2, 3, 4});
  ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
  EXPECT_EQ(m[0], 102);
  RemoveCanUnit(six, slot6);
  EXPECT_EQ(six, nullptr);
}

// Two units of one kind each get their own frames; removing one wakes its waiter with 44 and keeps
// the other; the last removal deletes the manager, and a new one works.
TEST_F(CanManagerTest, UnitsOfOneKindAndTheirRemoval) {
  const int32_t a = AddUnit(CanManagerKind::Single, 0x100, 0x0F0);
  const int32_t b = AddUnit(CanManagerKind::Single, 0x300, 0x2F0);
  EXPECT_EQ(manager_->Units(), 2);
  // Other settings join the existing manager.
  EXPECT_EQ(GetCanManager(CanManagerKind::Single, 9, 125, 0), manager_);
  manager_->CANStreamingOn(a);
  manager_->CANStreamingOn(b);
  Inject(0x300, Bytes{3, 3, 3, 3});
  Inject(0x100, Bytes{1, 1, 1, 1});
  Bytes m;
  ASSERT_EQ(Wait(a, m), RET_CODE_OK);
  EXPECT_EQ(m[9], 1);
  ASSERT_EQ(Wait(b, m), RET_CODE_OK);
  EXPECT_EQ(m[9], 3);
  std::atomic<int32_t> rc{-100};
  std::thread waiter([&] {
    Bytes got;
    rc = Wait(a, got);
  });
  ASSERT_TRUE(Eventually([&] { return manager_->WaitingCount(a) == 1; }));
  RemoveCanUnit(manager_, a);
  waiter.join();
  EXPECT_EQ(rc.load(), RET_CODE_END_POTOK);
  ASSERT_NE(manager_, nullptr);
  Inject(0x300, Bytes{5, 5, 5, 5});
  ASSERT_EQ(Wait(b, m), RET_CODE_OK);
  EXPECT_EQ(m[9], 5);
  RemoveCanUnit(manager_, b);
  EXPECT_EQ(manager_, nullptr);
  const int32_t c = AddUnit(CanManagerKind::Single, 0x100, 0x0F0);
  manager_->CANStreamingOn(c);
  Inject(0x100, Bytes{7, 7, 7, 7});
  ASSERT_EQ(Wait(c, m), RET_CODE_OK);
  EXPECT_EQ(m[9], 7);
}

// Two units answer at once, their answer frames interleaved on the bus: each unit's answer is put
// together from its own frames (the assembly is per unit).
TEST_F(CanManagerTest, InterleavedAnswersOfTwoUnits) {
  const int32_t a = AddUnit(CanManagerKind::Six, 0x100, 0x0F0);
  const int32_t b = AddUnit(CanManagerKind::Six, 0x300, 0x2F0);
  std::atomic<int> requests{0};
  bus_.SetPeer([&](uint32_t, std::span<const uint8_t> data) {
    if (data.size() < 8 && ++requests == 2) {
      Inject(0x106, Bytes{0x03, 8, 1, 1, 1, 1, 1, 1});
      Inject(0x306, Bytes{0x03, 8, 2, 2, 2, 2, 2, 2});
      Inject(0x306, Bytes{2, 2});
      Inject(0x106, Bytes{1, 1});
    }
  });
  struct Got {
    std::atomic<int32_t> rc{-100};
    std::array<uint8_t, 64> answer{};
    int32_t length = 0;
  };
  Got ga, gb;
  const uint8_t request[5] = {0x03, 0, 0, 0, 4};
  std::thread ta(
      [&] { ga.rc = manager_->SendRequestAndWaitAnswer(a, request, 5, ga.answer.data(), 64, &ga.length); });
  std::thread tb(
      [&] { gb.rc = manager_->SendRequestAndWaitAnswer(b, request, 5, gb.answer.data(), 64, &gb.length); });
  ta.join();
  tb.join();
  ASSERT_EQ(ga.rc.load(), RET_CODE_OK);
  ASSERT_EQ(gb.rc.load(), RET_CODE_OK);
  EXPECT_EQ(Bytes(ga.answer.begin(), ga.answer.begin() + ga.length),
            (Bytes{0x03, 8, 1, 1, 1, 1, 1, 1, 1, 1}));
  EXPECT_EQ(Bytes(gb.answer.begin(), gb.answer.begin() + gb.length),
            (Bytes{0x03, 8, 2, 2, 2, 2, 2, 2, 2, 2}));
  bus_.SetPeer(nullptr);
}

// Close releases every unit's waiters with 44 (before their records go).
TEST_F(CanManagerTest, CloseReleasesWaitersWith44) {
  timeouts_->canAnswerMs = 600000;
  const int32_t a = AddUnit(CanManagerKind::Single, 0x100, 0x0F0);
  const int32_t b = AddUnit(CanManagerKind::Single, 0x300, 0x2F0);
  std::atomic<int32_t> streamRc{-100}, requestRc{-100};
  std::thread stream([&] {
    Bytes got;
    streamRc = Wait(a, got);
  });
  std::thread request([&] {
    const uint8_t pdu[5] = {0x03, 0, 0, 0, 1};  // nobody answers
    std::array<uint8_t, 64> answer{};
    int32_t length = 0;
    requestRc = manager_->SendRequestAndWaitAnswer(b, pdu, 5, answer.data(), 64, &length);
  });
  ASSERT_TRUE(Eventually([&] { return manager_->WaitingCount(a) == 1 && manager_->WaitingCount(b) == 1; }));
  manager_->Close();
  stream.join();
  request.join();
  EXPECT_EQ(streamRc.load(), RET_CODE_END_POTOK);
  EXPECT_EQ(requestRc.load(), RET_CODE_END_POTOK);
  EXPECT_EQ(manager_->Units(), 2);  // the units stay until they are removed
}

// A later request for the manager with another port and bit rate joins the existing one, and the
// log says so.
TEST_F(CanManagerTest, OtherSettingsJoinTheManagerWithALogLine) {
  testsupport::TempEnvironment env;
  SetProgramFolderName("CanManagerTest");
  std::filesystem::create_directories(env.documents() / "CanManagerTest");
  dbgprint_detail::ResetForTests();
  AddUnit(CanManagerKind::Single);
  EXPECT_EQ(GetCanManager(CanManagerKind::Single, 9, 125, 0), manager_);
  EXPECT_EQ(manager_->ComPort(), 4);
  EXPECT_EQ(manager_->BitRate(), 500);
  DbgPrintFlush();
  const std::string log = testsupport::ReadFile(env.documents() / "CanManagerTest" / "DbgPrint.txt");
  EXPECT_NE(log.find("Другие настройки CAN игнорируются COM9 Скорость=125 (в работе COM4 Скорость=500)"),
            std::string::npos)
      << log;
}

TEST_F(CanManagerTest, ClosedConverterRefusesUnits) {
  bus_.SetConverterPresent(false);
  TCAN_Manager* m = GetCanManager(CanManagerKind::Six, 4, 500, 0);
  EXPECT_FALSE(m->IsOpen());
  int32_t slot = -1;
  EXPECT_EQ(m->AddUnit(this, kBase, kRequestId, slot), 6);
  EXPECT_EQ(RemoveCanUnit(m, 0), RET_CODE_DATA_DISTORSION);
  EXPECT_EQ(m, nullptr);  // no unit left: the manager goes
}

// Blocks handed over in bursts (three at once every three periods, as a converter that delivers
// several frames together) get stamps one period apart on average, each after the previous one and
// less than two periods later, so the data processing times every one; the stamps stay near the
// arrivals, also across the wrap of the 32-bit clock; a gap or a reset starts the grid at the
// arrival.
TEST(CanBlockStamps, BurstsAreLaidOnTheSampleGrid) {
  constexpr double kPeriod = 25.0;  // 0.4 ms in 62,500 Hz ticks
  for (const uint32_t start : {1000u, 0xFFFFF000u}) {
    SCOPED_TRACE(start);
    CanBlockStamps stamps;
    uint32_t previous = 0;
    for (uint32_t burst = 0; burst < 400; ++burst) {
      const uint32_t arrival = start + burst * 75;
      for (int i = 0; i < 3; ++i) {
        const uint32_t stamp = stamps.Next(arrival, kPeriod);
        if (burst > 0 || i > 0) {
          const auto step = static_cast<int32_t>(stamp - previous);
          ASSERT_GT(step, 0) << burst;
          ASSERT_LT(step, 2 * kPeriod) << burst;
        }
        ASSERT_LT(std::abs(static_cast<int32_t>(stamp - arrival)), 16 * kPeriod) << burst;
        previous = stamp;
      }
    }
    const uint32_t late = previous + 1000 * 25;
    EXPECT_EQ(stamps.Next(late, kPeriod), late);
    EXPECT_EQ(stamps.Next(late, kPeriod), late + 25);
    stamps.Reset();
    EXPECT_EQ(stamps.Next(start, kPeriod), start);
  }
}

// A unit with its sample period set: blocks that arrive together are stamped about one period
// apart (without it they carry nearly one time).
TEST_F(CanManagerTest, BlocksArrivingTogetherAreStampedOnTheGrid) {
  const int32_t slot = AddUnit(CanManagerKind::Six, 0x200, 0x1F0);
  manager_->SetBlockPeriod(slot, 0.0004);
  manager_->CANStreamingOn(slot);
  for (int i = 0; i < 3; ++i) {
    for (uint32_t f = 0; f < 3; ++f) Inject(0x200 + f, Bytes{1, 2, 3, 4, 5, 6, 7, 8});
  }
  std::vector<uint32_t> stamps;
  for (int i = 0; i < 3; ++i) {
    Bytes m;
    ASSERT_EQ(Wait(slot, m), RET_CODE_OK);
    ASSERT_EQ(m.size(), 35u);
    stamps.push_back(byte_image::GetLe<uint32_t>(m, 3));
  }
  // At least a period (25 ticks) apart, less a little pull towards arrivals that came together
  // (on a busy machine they may come later and lie further apart; the exact grid is the stamps'
  // own test).
  EXPECT_GE(static_cast<int32_t>(stamps[1] - stamps[0]), 23);
  EXPECT_GE(static_cast<int32_t>(stamps[2] - stamps[1]), 23);
}

}  // namespace
