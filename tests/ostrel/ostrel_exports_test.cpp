// The library in-process: every export reaches its decoder operation with its arguments and
// returns its code; bad handles and pointers are refused with one code; the adapter turns data and
// messages into callbacks and tears down with 1, 2, 0; closes from callbacks and from other threads
// leave no callback behind; D34 on the simulated USB device through the exports, unplugged and
// plugged in again; a device error answer as a client sees it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "ostrel/listener_to_handler.h"
#include "ostrel/ostrel_core.h"
#include "ostrel/ostrel_in_process.h"
#include "tests/decoders/recording_listener.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using testsupport::Eventually;

using CreateParams = ostrel::ClientCreateParams;

// A debug log in a temporary Documents folder for the whole test program.
class LogEnvironment : public ::testing::Environment {
 public:
  // The folder is made before the first test runs, so it is there when the tests write to the log.
  void SetUp() override {
    env_ = std::make_unique<testsupport::TempEnvironment>();
    std::filesystem::create_directories(env_->documents() / "Transducer");
  }
  void TearDown() override { env_.reset(); }

 private:
  std::unique_ptr<testsupport::TempEnvironment> env_;
};
// Runs while globals are initialised, before the tests start. GoogleTest owns the object from here
// on, so nothing may delete it. The variable exists for the sake of the call.
[[maybe_unused]] ::testing::Environment* const kLogEnvironment =
    ::testing::AddGlobalTestEnvironment(new LogEnvironment);

// Flushes first so that lines still waiting are in the file. The result is the whole log since the
// program began, so a test must search for text of its own.
std::string LogText() {
  DbgPrintFlush();
  return testsupport::ReadFile(DbgPrintPath());
}

// A decoder that records which operation ran with which arguments and answers each with its own
// code.
class FakeDecoder : public TDecoder {
 public:
  // The first argument is the channel number that appears as NKan=5 in the log lines checked
  // below.
  explicit FakeDecoder(DecoderParams* params) : TDecoder(5, 1, params) {}

  // Each operation answers with a code from 21 to 30 that no other one uses, so a call sent to the
  // wrong operation shows in the returned code as well as in the note.
  int32_t Open(int64_t startCounter, uint8_t flag) override {
    Note("Open " + std::to_string(startCounter) + " " + std::to_string(flag));
    return 21;
  }
  int32_t Close() override {
    ++closes;
    Note("Close");
    return 7;  // the export gives 0 whatever Close gives
  }
  int32_t SetDecoderCurrentTime(double seconds) override {
    Note("SetDecoderCurrentTime " + std::to_string(seconds));
    return 22;
  }
  int32_t GetDecoderCurrentTime(double& seconds) override {
    seconds = 4321.5;
    Note("GetDecoderCurrentTime");
    return 23;
  }
  // Noting the first and the last correction is enough to show that all six arrive in order.
  int32_t SetDecoderParametrs(uint16_t averaging, uint16_t period, std::span<const float, 6> c) override {
    Note("SetDecoderParametrs " + std::to_string(averaging) + " " + std::to_string(period) + " " +
         std::to_string(c[0]) + " " + std::to_string(c[5]));
    return 24;
  }
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override {
    // Byte i holds i + 1, so a shifted or shortened copy would be seen.
    for (size_t i = 0; i < info.size(); ++i) info[i] = static_cast<uint8_t>(i + 1);
    if (idText) *idText = "a1b2c3dddd";  // longer than the identifier: cut to six digits
    // Shows whether a null text pointer of the client reaches the decoder as null.
    Note(std::string("ReadTransducerParametrs ") + (idText ? "text" : "notext"));
    return 25;
  }
  int32_t GetMessage(std::span<uint8_t> a, int32_t& n) override { return Fill("GetMessage", a, n, 26); }
  int32_t ReadBase(std::span<uint8_t> a, int32_t& n) override { return Fill("ReadBase", a, n, 27); }
  int32_t ReadSpeed(std::span<uint8_t> a, int32_t& n) override { return Fill("ReadSpeed", a, n, 28); }
  int32_t ReadTemperature(std::span<uint8_t> a, int32_t& n) override {
    return Fill("ReadTemperature", a, n, 29);
  }
  int32_t ReadComplex(std::span<uint8_t> a, int32_t& n) override { return Fill("ReadComplex", a, n, 30); }

  // Gives a copy under the lock, and an empty text when nothing was called, which is how the tests
  // prove that a refused call went no further.
  std::string Last() {
    std::lock_guard lock(m_);
    return calls_.empty() ? "" : calls_.back();
  }
  std::atomic<int> closes{0};

 private:
  // Fills all the room it is given, so the test sees that room.
  int32_t Fill(const char* name, std::span<uint8_t> a, int32_t& n, int32_t rc) {
    // The length reported is the room received, so the caller sees the size the export passed on.
    std::fill(a.begin(), a.end(), 0xAB);
    n = static_cast<int32_t>(a.size());
    Note(std::string(name) + " " + std::to_string(a.size()));
    return rc;
  }
  // Locked because an operation may run on another thread than the one that asks for Last.
  void Note(std::string s) {
    std::lock_guard lock(m_);
    calls_.push_back(std::move(s));
  }
  std::mutex m_;
  std::vector<std::string> calls_;
};

// What the callback saw.
struct Events {
  // The callback may run on another thread, so the lists are guarded by this mutex.
  std::mutex m;
  std::vector<uint32_t> codes;
  std::vector<std::array<uint8_t, 16>> messages;
  std::vector<void*> records;
  std::atomic<int> count{0};
};

int32_t Record(uint32_t event, void* record, uintptr_t user) {
  auto* e = reinterpret_cast<Events*>(user);
  std::lock_guard lock(e->m);
  e->codes.push_back(event);
  // Kept for comparing addresses. The pointer must not be read after the callback has returned, so
  // messages are copied below.
  e->records.push_back(record);
  if (event == ostrel::kEventMessage) {
    std::array<uint8_t, 16> bytes{};
    // Takes the 16 bytes of a message record as raw memory, so the test can look at the reserved
    // bytes too.
    std::memcpy(bytes.data(), record, bytes.size());
    e->messages.push_back(bytes);
  }
  ++e->count;
  return 0;
}

// Holds no ownership: after Adopt the decoder belongs to the library, and this pointer is the
// test's view of it.
struct FakeHandle {
  FakeDecoder* decoder = nullptr;
  void* handle = nullptr;
};

FakeHandle MakeFake(ostrel::Handler callback, uintptr_t user) {
  auto params = std::make_unique<DecoderParams>();
  auto decoder = MakeDecoder<FakeDecoder>(params.get());
  // Taken before the move, which leaves the local pointer empty. The decoder's pointer to its
  // parameters stays good, since moving the owner does not move the object.
  FakeDecoder* raw = decoder.get();
  void* handle = ostrel::Adopt(std::move(decoder), std::move(params), callback, user);
  return {raw, handle};
}

TEST(OstrelExports, EachExportReachesItsOperationAndReturnsItsCode) {
  Events events;
  FakeHandle f = MakeFake(&Record, reinterpret_cast<uintptr_t>(&events));
  ASSERT_EQ(f.handle, static_cast<void*>(f.decoder));  // the handle is the decoder's address
  void* h = f.handle;

  // The start counter is not an argument of the export, and the decoder gets 0 for it.
  EXPECT_EQ(_DecoderOpen(h, 1), 21);
  EXPECT_EQ(f.decoder->Last(), "Open 0 1");
  EXPECT_EQ(_DecoderOpen(h, 0), 21);
  EXPECT_EQ(f.decoder->Last(), "Open 0 0");
  EXPECT_EQ(_DecoderSetCurrentTime(h, 12.5), 22);
  EXPECT_EQ(f.decoder->Last(), "SetDecoderCurrentTime 12.500000");
  double now = 0;
  EXPECT_EQ(_DecoderGetCurrentTime(h, &now), 23);
  // 4321.5 has an exact binary form, so plain equality holds.
  EXPECT_EQ(now, 4321.5);
  // The factor and the period go on as 16 bits; higher bits are dropped.
  const float corrections[6] = {1.5f, 0, 0, 0, 0, -2.5f};
  // The low 16 bits of 0x12345 are 0x2345, which is 9029. Those of 0x10064 are 0x0064, which is
  // 100.
  EXPECT_EQ(_DecoderSetParametrs(h, 0x12345, 0x10064, corrections), 24);
  EXPECT_EQ(f.decoder->Last(), "SetDecoderParametrs 9029 100 1.500000 -2.500000");

  // Four bytes longer than the 60 that are copied, and filled with a mark that shows any write
  // beyond them.
  std::array<uint8_t, 64> info{};
  info.fill(0xEE);
  std::array<char, 10> id{};
  id.fill('#');
  EXPECT_EQ(_DecoderReadTranducerParametrs(h, info.data(), id.data()), 25);
  for (size_t i = 0; i < 60; ++i) ASSERT_EQ(info[i], i + 1);
  EXPECT_EQ(info[60], 0xEE);  // nothing past the 60 bytes
  EXPECT_STREQ(id.data(), "a1b2c3");
  EXPECT_EQ(id[7], '#');  // at most seven bytes of text
  // The identifier text may be left out. The service info may not: a null there is refused, as the
  // next test checks.
  EXPECT_EQ(_DecoderReadTranducerParametrs(h, info.data(), nullptr), 25);
  EXPECT_EQ(f.decoder->Last(), "ReadTransducerParametrs notext");

  // The five reads share one signature, so one loop can check them with their names and codes.
  struct Read {
    int32_t (*fn)(void*, uint8_t*, int32_t*);
    const char* operation;
    int32_t code;
  };
  // Called through lambdas (see below).
  const Read reads[] = {
      {[](void* h, uint8_t* b, int32_t* l) { return _DecoderGetMessage(h, b, l); }, "GetMessage", 26},
      {[](void* h, uint8_t* b, int32_t* l) { return _DecoderReadBase(h, b, l); }, "ReadBase", 27},
      {[](void* h, uint8_t* b, int32_t* l) { return _DecoderReadSpeed(h, b, l); }, "ReadSpeed", 28},
      {[](void* h, uint8_t* b, int32_t* l) { return _DecoderReadTemperature(h, b, l); }, "ReadTemperature",
       29},
      {[](void* h, uint8_t* b, int32_t* l) { return _DecoderReadComplex(h, b, l); }, "ReadComplex", 30}};
  for (const Read& r : reads) {
    SCOPED_TRACE(r.operation);
    // Longer than the 512 bytes an export may use. The fake fills all its room, so index 511 must
    // be written and index 512 must stay 0.
    std::array<uint8_t, 600> buffer{};
    int32_t length = -1;
    EXPECT_EQ(r.fn(h, buffer.data(), &length), r.code);
    // The operation was given exactly 512 bytes of room.
    EXPECT_EQ(f.decoder->Last(), std::string(r.operation) + " 512");
    EXPECT_EQ(length, 512);
    EXPECT_EQ(buffer[511], 0xAB);
    EXPECT_EQ(buffer[512], 0);
  }

  // Close gives 0 whatever the decoder's Close gave, twice.
  EXPECT_EQ(_DecoderClose(h), 0);
  EXPECT_EQ(_DecoderClose(h), 0);
  // Both closes reached the decoder. The second is not swallowed by the library.
  EXPECT_EQ(f.decoder->closes.load(), 2);
}

TEST(OstrelExports, BadHandlesAndPointersAreRefusedWithOneCode) {
  FakeHandle f = MakeFake(nullptr, 0);
  int unknownObject = 0;
  // Null, and the address of an object that was never given out as a handle.
  void* bad[] = {nullptr, &unknownObject};
  uint8_t buffer[512];
  int32_t length = 0;
  double t = 0;
  const float c[6] = {};
  char id[7];
  for (void* h : bad) {
    EXPECT_EQ(_DecoderOpen(h, 1), ostrel::kRefused);
    EXPECT_EQ(_DecoderClose(h), ostrel::kRefused);
    EXPECT_EQ(_DecoderSetCurrentTime(h, 1), ostrel::kRefused);
    EXPECT_EQ(_DecoderGetCurrentTime(h, &t), ostrel::kRefused);
    EXPECT_EQ(_DecoderSetParametrs(h, 1, 1, c), ostrel::kRefused);
    EXPECT_EQ(_DecoderReadTranducerParametrs(h, buffer, id), ostrel::kRefused);
    EXPECT_EQ(_DecoderGetMessage(h, buffer, &length), ostrel::kRefused);
    EXPECT_EQ(_DecoderReadBase(h, buffer, &length), ostrel::kRefused);
    EXPECT_EQ(_DecoderReadSpeed(h, buffer, &length), ostrel::kRefused);
    EXPECT_EQ(_DecoderReadTemperature(h, buffer, &length), ostrel::kRefused);
    EXPECT_EQ(_DecoderReadComplex(h, buffer, &length), ostrel::kRefused);
  }
  // From here on the handle is good, so a refusal is owed to the null pointer.
  void* h = f.handle;
  EXPECT_EQ(_DecoderGetCurrentTime(h, nullptr), ostrel::kRefused);
  EXPECT_EQ(_DecoderSetParametrs(h, 1, 1, nullptr), ostrel::kRefused);
  // The text pointer is valid here, so the missing info buffer is what is refused.
  EXPECT_EQ(_DecoderReadTranducerParametrs(h, nullptr, id), ostrel::kRefused);
  // Called through lambdas: the sanitizer's function-type check does not take a C-linkage
  // function through a pointer of C++ function type.
  int32_t (*reads[])(void*, uint8_t*, int32_t*) = {
      [](void* d, uint8_t* b, int32_t* l) { return _DecoderGetMessage(d, b, l); },
      [](void* d, uint8_t* b, int32_t* l) { return _DecoderReadBase(d, b, l); },
      [](void* d, uint8_t* b, int32_t* l) { return _DecoderReadSpeed(d, b, l); },
      [](void* d, uint8_t* b, int32_t* l) { return _DecoderReadTemperature(d, b, l); },
      [](void* d, uint8_t* b, int32_t* l) { return _DecoderReadComplex(d, b, l); }};
  for (auto read : reads) {
    // Each of the two pointers is left out in turn while the other one is valid.
    EXPECT_EQ(read(h, nullptr, &length), ostrel::kRefused);
    EXPECT_EQ(read(h, buffer, nullptr), ostrel::kRefused);
  }
  EXPECT_EQ(f.decoder->Last(), "");  // nothing reached the decoder
  // No forwarded operation returns the refusal code.
  EXPECT_NE(ostrel::kRefused, RET_CODE_DECODER_OFF);
  EXPECT_NE(ostrel::kRefused, RET_CODE_END_POTOK);
}

TEST(OstrelExports, CreateRefusesBadRecordsAndTypesWithALogLine) {
  CreateParams p;
  // 256 characters are one above the limit of 255. The indicator's 200 are one above 199 but below
  // 255, so that case can fail on the lower limit alone.
  const std::string longAddress(256, 'a');
  const std::string indicatorTooLong(200, 'b');
  struct Case {
    const char* name;
    uint8_t type;
    bool record;
    const void* portSettings;
    const char* address;
    const char* logText;
  };
  const Case cases[] = {
      {"no record", 4, false, nullptr, nullptr, "Нет записи параметров"},
      {"type 12", 12, true, nullptr, nullptr, "Тип декодера не поддерживается DecoderType=12"},
      {"type 13", 13, true, nullptr, nullptr, "Тип декодера не поддерживается DecoderType=13"},
      {"type 14", 14, true, nullptr, nullptr, "Тип декодера не поддерживается DecoderType=14"},
      {"type 19", 19, true, nullptr, nullptr, "Тип декодера не поддерживается DecoderType=19"},
      {"type 255", 255, true, nullptr, nullptr, "Тип декодера не поддерживается DecoderType=255"},
      {"serial without settings", 8, true, nullptr, nullptr, "Нет параметров порта"},
      {"network without address", 5, true, nullptr, nullptr, "Нет адреса сервера"},
      {"address over 255", 3, true, nullptr, longAddress.c_str(), "длиннее 255"},
      {"indicator address over 199", 18, true, nullptr, indicatorTooLong.c_str(), "длиннее 199"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both pointers are set again in each round, so nothing of an earlier case stays in the shared
    // record.
    p.PortSettings = c.portSettings;
    p.ServerAddress = c.address;
    EXPECT_EQ(_DecoderCreate(1, c.type, nullptr, 0, c.record ? &p : nullptr), nullptr);
    // The log is searched from its beginning, so every case needs a text that no other case
    // writes.
    EXPECT_NE(LogText().find(c.logText), std::string::npos) << c.logText;
  }
}

TEST(OstrelExports, CreateFillsTheRecordTheDecoderKeeps) {
  // The fields set below get values other than their neutral ones, so that a field left out or
  // swapped in the copy shows.
  CreateParams p;
  p.FilterIndex = 2;
  p.Popravka[0] = 0.25f;
  p.Popravka[5] = -1.0f;
  p.SpeedMeasurementPeriod = 700;
  p.AveragingFactor = 3;
  p.VneshnDatchSkor = 1;
  p.EthernetProtocolType = 1;
  p.ServerBasePortNumber = 9000;
  void* h = _DecoderCreate(6, kTypeSimulatorD34, nullptr, 0, &p);
  ASSERT_NE(h, nullptr);
  ostrel::HandleEntry* e = ostrel::FindHandle(h);
  ASSERT_NE(e, nullptr);
  const DecoderParams& d = *e->Params;
  // The decoder points at the very record held in the handle's entry, not at a copy, so that
  // record has to live as long as the decoder does.
  EXPECT_EQ(e->Decoder->Params, &d);
  EXPECT_EQ(e->Decoder->NKan, 6u);
  EXPECT_EQ(e->Decoder->DebugFlag, 1);  // the library's decoders log
  EXPECT_EQ(d.DecoderType, kTypeSimulatorD34);
  EXPECT_EQ(d.FilterIndex, 2u);
  EXPECT_EQ(d.Popravka[0], 0.25f);
  EXPECT_EQ(d.Popravka[5], -1.0f);
  EXPECT_EQ(d.SpeedMeasurementPeriod, 700u);
  EXPECT_EQ(d.AveragingFactor, 3);
  EXPECT_EQ(d.VneshnDatchSkor, 1);
  EXPECT_EQ(d.EthernetProtocolType, 1);
  // The client's record given here sets no multipliers. The library fills in 1, which leaves
  // values unchanged.
  for (float m : d.MultiplierFactors) EXPECT_EQ(m, 1.0f);
  EXPECT_EQ(d.ServerMode, 0);
  EXPECT_EQ(d.Inversion, 0);
  // 9000 was given above, yet the decoder's record holds 0.
  EXPECT_EQ(d.ServerBasePortNumber, 0u);  // the decoder never serves its channel
  EXPECT_EQ(d.DatchikID, (std::array<uint8_t, 7>{}));
}

// Calls the Notify functions directly, without opening the decoder, so what the callback sees is
// the work of the adapter alone.
TEST(OstrelAdapter, DataAndMessagesBecomeCallbacks) {
  Events events;
  FakeHandle f = MakeFake(&Record, reinterpret_cast<uintptr_t>(&events));
  DecoderDataRecord record;
  record.Time = 2.0;
  f.decoder->NotifyDataListeners(&record);
  f.decoder->NotifyMessageListeners(1.5, 300, 1);  // 300 arrives as its low byte, 44
  // Speed, temperature and component reports have no callback of their own. The list of codes
  // below stays at one data and one message event.
  f.decoder->NotifySpeedListeners(1, 2, 3);
  f.decoder->NotifyTemperatureListeners(20);
  const float values[2] = {1, 2};
  f.decoder->NotifyComponentListeners(1, values);
  std::lock_guard lock(events.m);
  // An ASSERT, since the lines below index into the lists and need both entries to be there.
  ASSERT_EQ(events.codes, (std::vector<uint32_t>{100, 103}));
  // The data record is handed on by address, not copied.
  EXPECT_EQ(events.records[0], &record);
  const std::array<uint8_t, 16>& m = events.messages[0];
  double time = 0;
  // Copied out because a byte array need not be aligned for a double.
  std::memcpy(&time, m.data(), 8);
  EXPECT_EQ(time, 1.5);
  EXPECT_EQ(m[8], 44);
  for (size_t i = 9; i < 16; ++i) EXPECT_EQ(m[i], 0) << i;  // no stack bytes reach the client
}

TEST(OstrelAdapter, NullCallbackCallsNothing) {
  FakeHandle f = MakeFake(nullptr, 0);
  DecoderDataRecord record;
  f.decoder->NotifyDataListeners(&record);
  f.decoder->NotifyMessageListeners(1, 7, 0);
  // The adapter is in the listener list even when it has no callback to call.
  EXPECT_EQ(f.decoder->ListenerCount(), 1u);
}

// Detach answers 1 when the adapter is not in the list, 2 when other listeners remain and 0 when
// it was the last one. It closes the decoder in the last case.
TEST(OstrelAdapter, TeardownGivesOneTwoZero) {
  DecoderParams params;
  auto decoder = MakeDecoder<FakeDecoder>(&params);
  RecordingListener other;
  uint32_t connected = 0;
  // This second listener keeps the list from becoming empty when the first adapter leaves.
  decoder->AddListener(&other, connected);
  {
    ostrel::TListenerToHandler adapter(decoder.get(), nullptr, 0);
    EXPECT_EQ(adapter.Detach(), 2);  // another listener remains: no close
    EXPECT_EQ(decoder->closes.load(), 0);
    EXPECT_EQ(adapter.Detach(), 1);  // not in the list any more
  }
  // Now the list is empty, so the next adapter is the last listener when it detaches.
  decoder->RemoveListener(&other);
  {
    ostrel::TListenerToHandler adapter(decoder.get(), nullptr, 0);
    EXPECT_EQ(adapter.Detach(), 0);  // the last listener: the decoder is closed
    EXPECT_EQ(decoder->closes.load(), 1);
  }
  // The listener lock is free again: a delivery from another thread goes through.
  std::thread([&] {
    // Done on another thread because a lock left held would stop that thread and the join would
    // hang, whereas the holding thread might pass a recursive lock unnoticed.
    DecoderDataRecord r;
    decoder->NotifyDataListeners(&r);
  }).join();
  const std::string log = LogText();
  // The adapters ran on channel 5, and these lines cover all three ways out of Detach.
  for (const char* line : {"Вход NKan=5", "Объект не найден NKan=5", "Список клиентов не пустой NKan=5",
                           "Закрытие адаптера NKan=5", "Выход RetCode=0 NKan=5"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line;
  }
}

// Blocks inside its callback until released.
struct Gate {
  // Set by the callback to say it is running, while release is set by the test to let it go.
  std::atomic<bool> inside{false};
  std::atomic<bool> release{false};
  std::atomic<int> calls{0};
};

int32_t Blocking(uint32_t, void*, uintptr_t user) {
  auto* g = reinterpret_cast<Gate*>(user);
  // Counted before inside is set, so a test that has seen inside also sees this call in the count.
  ++g->calls;
  g->inside = true;
  while (!g->release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  g->inside = false;
  return 0;
}

// A close from a thread other than the callback's must wait until the callback has returned, and
// from then on no delivery may reach the client until the handle is opened again.
TEST(OstrelClose, FromAnotherThreadWaitsForTheRunningCallbackAndNoneFollows) {
  Gate gate;
  FakeHandle f = MakeFake(&Blocking, reinterpret_cast<uintptr_t>(&gate));
  // Stands in for the reading thread of a decoder and stays in the callback until the gate opens.
  std::thread reader([&] {
    DecoderDataRecord r;
    f.decoder->NotifyDataListeners(&r);
  });
  ASSERT_TRUE(Eventually([&] { return gate.inside.load(); }));
  std::atomic<bool> returned{false};
  // 0 means the closing thread has not stored its number yet.
  std::atomic<pid_t> closer{0};
  std::thread closing([&] {
    closer = testsupport::CurrentThreadId();
    EXPECT_EQ(_DecoderClose(f.handle), 0);
    returned = true;
  });
  // Waits until the closing thread is really blocked. Without this, returned could be false just
  // because the thread had not got as far as the close.
  ASSERT_TRUE(Eventually([&] { return closer.load() != 0 && testsupport::ThreadIsWaiting(closer.load()); }));
  EXPECT_FALSE(returned.load());  // still held by the callback
  // Must come before the joins: both threads are waiting for it.
  gate.release = true;
  closing.join();
  reader.join();
  EXPECT_TRUE(returned.load());
  // Deliveries after the close: the count must stay at 1, the call that was running before.
  DecoderDataRecord r;
  f.decoder->NotifyDataListeners(&r);
  f.decoder->NotifyMessageListeners(0, 7, 0);
  EXPECT_EQ(gate.calls.load(), 1);
  // Reopened: callbacks again.
  EXPECT_EQ(_DecoderOpen(f.handle, 1), 21);
  // The gate is still released, so this callback returns at once on the test's own thread.
  f.decoder->NotifyDataListeners(&r);
  EXPECT_EQ(gate.calls.load(), 2);
}

// The results start at -1 and the flag at false, so a value that the callback never wrote can be
// told from a code of 0.
struct SelfClosing {
  void* handle = nullptr;
  void* other = nullptr;
  std::atomic<int> calls{0};
  std::atomic<int> closeResult{-1};
  std::atomic<int> openFromCallback{-1};
  std::atomic<int> otherCloseFromCallback{-1};
  std::atomic<int> otherReadFromCallback{-1};
  std::atomic<bool> createdFromCallback{false};
};

int32_t CloseInside(uint32_t, void*, uintptr_t user) {
  auto* s = reinterpret_cast<SelfClosing*>(user);
  ++s->calls;
  // Nothing but the close of the callback's own handle is allowed from a callback.
  s->openFromCallback = _DecoderOpen(s->handle, 1);
  // The handle of another decoder is refused as well, although that decoder has no callback
  // running.
  s->otherCloseFromCallback = _DecoderClose(s->other);
  uint8_t buffer[512];
  int32_t length = 0;
  s->otherReadFromCallback = _DecoderReadBase(s->other, buffer, &length);
  CreateParams p;
  s->createdFromCallback = _DecoderCreate(1, kTypeSimulatorD34, nullptr, 0, &p) != nullptr;
  // Comes last on purpose: the handle is still open during the calls above, so their refusals come
  // from being inside a callback and not from a closed handle.
  s->closeResult = _DecoderClose(s->handle);
  return 0;
}

// The close inside the callback cannot wait for that same callback to end. It stops further
// callbacks and returns 0, and the decoder's own Close is left for the next call from outside.
TEST(OstrelClose, FromInsideACallbackReturnsAtOnceAndTheNextOpenCompletesIt) {
  SelfClosing s;
  FakeHandle f = MakeFake(&CloseInside, reinterpret_cast<uintptr_t>(&s));
  FakeHandle other = MakeFake(nullptr, 0);
  s.handle = f.handle;
  s.other = other.handle;
  DecoderDataRecord r;
  // The callback runs on this thread within the call, so its results can be read right after it.
  f.decoder->NotifyDataListeners(&r);
  EXPECT_EQ(s.closeResult.load(), 0);
  EXPECT_EQ(s.openFromCallback.load(), ostrel::kRefused);
  EXPECT_EQ(s.otherCloseFromCallback.load(), ostrel::kRefused);
  EXPECT_EQ(s.otherReadFromCallback.load(), ostrel::kRefused);
  EXPECT_FALSE(s.createdFromCallback.load());
  // The refused close and read on the other handle never got to its decoder.
  EXPECT_EQ(other.decoder->Last(), "");
  EXPECT_EQ(f.decoder->closes.load(), 0);  // completed later, not inside the callback
  // The decoder is not closed yet and still delivers, but the client must not be called.
  f.decoder->NotifyDataListeners(&r);
  EXPECT_EQ(s.calls.load(), 1);  // no callback after the close
  EXPECT_EQ(_DecoderOpen(f.handle, 1), 21);
  EXPECT_EQ(f.decoder->closes.load(), 1);  // the pending close ran first
  // The reopened handle runs CloseInside again, with its close of the own handle. Over this and
  // the _DecoderClose after it, the decoder's close count must rise by exactly one.
  f.decoder->NotifyDataListeners(&r);
  EXPECT_EQ(s.calls.load(), 2);
  EXPECT_EQ(_DecoderClose(f.handle), 0);  // nothing pending: one plain close
  EXPECT_EQ(f.decoder->closes.load(), 1 + 1);
}

// ---- Simulator: many cycles racing closes -----------------------------------------------------

struct Racing {
  // Written before the first open, as the callback needs it to close itself.
  void* handle = nullptr;
  std::atomic<int> closeAt{3};
  std::atomic<int> inCycle{0};
  std::atomic<bool> closed{false};
  std::atomic<int> afterClose{0};
  std::atomic<int> total{0};
};

int32_t RacingCallback(uint32_t event, void*, uintptr_t user) {
  auto* r = reinterpret_cast<Racing*>(user);
  // Looked at first, before this callback changes any count.
  if (r->closed) ++r->afterClose;
  ++r->total;
  // Messages do not move inCycle. Equality makes the callback close once in a cycle, on data
  // record number closeAt.
  if (event == ostrel::kEventData && ++r->inCycle == r->closeAt) _DecoderClose(r->handle);
  return 0;
}

TEST(OstrelClose, TwoHundredCyclesRacingClosesFromCallbacksAndOtherThreads) {
  // A pass of 1 ms keeps 200 cycles short and brings the records close to the moment of the close.
  testsupport::ScopedTimeouts timeouts([](Timeouts& t) { t.simulatorPassMs = 1; });
  Racing r;
  CreateParams p;
  r.handle = _DecoderCreate(1, kTypeSimulatorD34, &RacingCallback, reinterpret_cast<uintptr_t>(&r), &p);
  ASSERT_NE(r.handle, nullptr);
  for (int cycle = 0; cycle < 200; ++cycle) {
    // The counters are reset while the handle is closed, so no callback can be changing them at
    // the same time.
    r.inCycle = 0;
    // Runs through 1 to 7, so the callback's own close comes at different places.
    r.closeAt = 1 + cycle % 7;
    r.closed = false;
    ASSERT_EQ(_DecoderOpen(r.handle, 1), 0);
    // Another thread closes at some point of the cycle; sometimes the callback is first.
    const int target = std::min(cycle % 5, r.closeAt.load());
    // The target is never above closeAt, because the count stops there once the callback has
    // closed. Cycle 7 has closeAt 1 and a remainder of 2, so the target is 1. Cycle 10 has closeAt
    // 4 and target 0, so this thread closes without waiting.
    std::thread other([&] {
      Eventually([&] { return r.inCycle.load() >= target; });
      EXPECT_EQ(_DecoderClose(r.handle), 0);
      // Raised after the close has returned. From here to the next open, a callback counts as an
      // error.
      r.closed = true;
    });
    other.join();
    // The cycle has been closed at least once by now, and one more close must still give 0.
    EXPECT_EQ(_DecoderClose(r.handle), 0);
  }
  EXPECT_EQ(r.afterClose.load(), 0);
  // Shows that the cycles did deliver: more than one callback for each cycle on average.
  EXPECT_GT(r.total.load(), 200);
}

// ---- D34 on the simulated USB device through the exports --------------------------------------

struct D34Events {
  // Guards the message list, which the callback extends while the test counts in it.
  std::mutex m;
  std::vector<int> messages;
  std::atomic<int> data{0};
  std::atomic<double> lastTime{0};
  std::atomic<bool> timesRise{true};
  bool Has(int code) { return Count(code) > 0; }
  // Counts repeats, which the replug test needs to tell the second "on" message from the first.
  size_t Count(int code) {
    std::lock_guard lock(m);
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), code));
  }
};

int32_t D34Callback(uint32_t event, void* record, uintptr_t user) {
  auto* e = reinterpret_cast<D34Events*>(user);
  if (event == ostrel::kEventData) {
    double t = 0;
    // The time is the first field of a data record, at offset 0.
    std::memcpy(&t, record, sizeof t);
    if (e->data.load() > 0 && !(t > e->lastTime.load())) e->timesRise = false;
    // Stored before data is raised, so a count above 0 means there is a time to compare with.
    e->lastTime = t;
    ++e->data;
  } else {
    std::lock_guard lock(e->m);
    // The code of a message record is the byte behind the 8-byte time.
    e->messages.push_back(static_cast<uint8_t*>(record)[8]);
  }
  return 0;
}

// A streaming Q7 device of the variant plugged into the simulated backend.
std::shared_ptr<devicesim::UsbSimDevice> PlugQ7Device(devicesim::UsbSimBackend& backend,
                                                      devicesim::UsbSimConfig usb,
                                                      std::shared_ptr<devicesim::Q7DeviceModel> model) {
  // The firmware shares the model with the caller, so a fault set on the model later changes how
  // the plugged device answers.
  auto device =
      devicesim::UsbSimDevice::Create(std::move(usb), std::make_shared<devicesim::Q7UsbFirmware>(model));
  device->StartStream(2);
  // An EXPECT, because ASSERT cannot be used in a function that returns a value. The callers look
  // at HasFailure and stop.
  EXPECT_TRUE(backend.Plug(device));
  return device;
}

TEST(OstrelD34, OpensStreamsAndReportsTheUnplugThroughTheExports) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickUsbTimeouts);
  // Declared before the scope that refers to it, so it is destroyed after that scope has ended.
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  auto device = PlugQ7Device(backend, devicesim::UsbSimConfig::Fsp("A1"), model);
  if (HasFailure()) return;

  D34Events events;
  CreateParams p;
  void* h = _DecoderCreate(1, kTypeD34Usb, &D34Callback, reinterpret_cast<uintptr_t>(&events), &p);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(_DecoderOpen(h, 1), 0);
  ASSERT_TRUE(Eventually([&] { return events.Has(MESSAGE_DECODER_ON); }));
  ASSERT_TRUE(Eventually([&] { return events.Has(MESSAGE_POLUCHEN_ID); }));
  // 200 records are enough to judge that the times rise.
  ASSERT_TRUE(Eventually([&] { return events.data.load() >= 200; }));
  EXPECT_TRUE(events.timesRise.load());

  ASSERT_TRUE(backend.Unplug(device));
  ASSERT_TRUE(Eventually([&] { return events.Has(MESSAGE_DECODER_OFF); }));
  // Plugged in again: the process-wide USB manager hands it back, data flow again.
  const int beforeReplug = events.data.load();
  ASSERT_TRUE(backend.Plug(device));
  // The first "on" message is still in the list, so the return of the device shows as a second
  // one.
  ASSERT_TRUE(Eventually([&] { return events.Count(MESSAGE_DECODER_ON) >= 2; }));
  // Measured from the count after the unplug, so records from before it cannot satisfy this.
  ASSERT_TRUE(Eventually([&] { return events.data.load() >= beforeReplug + 100; }));
  EXPECT_EQ(_DecoderClose(h), 0);
  const int after = events.data.load();
  EXPECT_EQ(_DecoderClose(h), 0);
  // No record arrived between the two closes or during the second one.
  EXPECT_EQ(events.data.load(), after);
  device->StopStream();
}

// A library client's view of a device error answer: the USB indicator (type 15, high-speed link)
// whose device refuses READ_INPUT_REGISTERS. _DecoderGetMessage returns 128 (above 100: the answer
// reported an error), not 1 ("not sent"); the channel keeps streaming, no message 6; once the
// device answers again the same call succeeds.
TEST(OstrelUsbIndicator, ExceptionAnswerIsAnErrorAnswerAndTheStreamGoesOn) {
  testsupport::ScopedTimeouts timeouts(devicesim::UseQuickUsbTimeouts);
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  auto model = std::make_shared<devicesim::Q7DeviceModel>(devicesim::Q7DeviceModel::Config{});
  devicesim::UsbSimConfig usb = devicesim::UsbSimConfig::Hsp("B1");
  // Has to be set here, since the configuration is moved into the device below.
  usb.Product = "Indicator D31";
  auto device = PlugQ7Device(backend, std::move(usb), model);
  if (HasFailure()) return;

  D34Events events;
  CreateParams p;
  void* h = _DecoderCreate(1, kTypeIndicatorD31Usb, &D34Callback, reinterpret_cast<uintptr_t>(&events), &p);
  ASSERT_NE(h, nullptr);
  ASSERT_EQ(_DecoderOpen(h, 1), 0);
  // Identification must be over and the stream running before faults are set, so that they hit the
  // request under test and not the opening.
  ASSERT_TRUE(Eventually([&] { return events.Has(MESSAGE_POLUCHEN_ID) && events.data.load() >= 50; }));

  std::array<uint8_t, 512> buffer{};
  int32_t length = -1;
  // Three Modbus exception codes: illegal function, illegal data value and device failure. The
  // client gets the same return code for each.
  for (const uint8_t code : {uint8_t{1}, uint8_t{3}, uint8_t{4}}) {
    SCOPED_TRACE(int(code));
    // The 4 is the Modbus function code of READ_INPUT_REGISTERS, so other requests are still
    // answered.
    model->SetFault(4, devicesim::Q7DeviceModel::Fault::Exception, code);
    EXPECT_EQ(_DecoderGetMessage(h, buffer.data(), &length), RET_CODE_ANSWER_ERROR);
    const int before = events.data.load();
    // 50 more records after every refusal show that the stream did not stop.
    ASSERT_TRUE(Eventually([&] { return events.data.load() >= before + 50; }));
  }
  EXPECT_FALSE(events.Has(MESSAGE_DECODER_OFF));
  // One "on" message in all: a link that dropped and came back would have added a second.
  EXPECT_EQ(events.Count(MESSAGE_DECODER_ON), 1u);
  model->ClearFaults();
  EXPECT_EQ(_DecoderGetMessage(h, buffer.data(), &length), 0);
  // 9 bytes are the tag and the eight bytes of ticks, the shortest answer, with no codes waiting.
  EXPECT_GE(length, 9);
  EXPECT_EQ(_DecoderClose(h), 0);
  device->StopStream();
}

}  // namespace
