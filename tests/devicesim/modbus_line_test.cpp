// The serial MODBUS masters on pty lines mapped to COM numbers in a temporary registry: the RTU
// manager against the RTU line simulator (several models by address, faults per address, the
// adapter pulled out, closing with requests queued, sharing and counting per port), and the
// classic master against a raw peer that answers with scripted bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "foundation/crc.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/modbus_manager.h"
#include "links/modbus_master.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;
using testsupport::Eventually;
using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCom = 5;
const ModbusPortSettings kSettings{115200, 8, 0, 0};

std::shared_ptr<Q7DeviceModel> Model(uint16_t factor) {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto m = std::make_shared<Q7DeviceModel>(config);
  m->SetHoldingRegister(1, factor);
  return m;
}

struct Result {
  int32_t rc = -100;
  Bytes answer;
};

Result Send(TMODBUS_Manager* m, const Bytes& frame) {
  std::array<uint8_t, kModbusAnswerCapacity> buffer{};
  int32_t length = -1;
  Result r;
  r.rc = m->SendRequest(frame.data(), static_cast<int32_t>(frame.size()), buffer.data(), &length);
  r.answer.assign(buffer.begin(), buffer.begin() + std::clamp(length, 0, kModbusAnswerCapacity));
  return r;
}

// Read holding registers 0..2 of an address.
Bytes Read3(uint8_t address) {
  return RtuLineSim::Frame(address, {0x03, 0x00, 0x00, 0x00, 0x03});
}

// The descriptor this process holds open on path (-1: none).
int OpenFdOf(const std::string& path) {
  std::error_code error;
  const std::filesystem::path target = std::filesystem::canonical(path, error);
  if (error) return -1;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    std::error_code linkError;
    if (std::filesystem::read_symlink(entry.path(), linkError) == target && !linkError)
      return std::stoi(entry.path().filename().string());
  }
  return -1;
}

// Bytes that a read of the descriptor would return now.
int BytesReadable(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? n : -1;
}

class ModbusLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    timeouts_->modbusRecoveryPauseMs = 20;
    timeouts_->modbusListPollMs = 10;
    for (uint8_t a = 1; a <= 3; ++a) {
      models_[a] = Model(static_cast<uint16_t>(10 * a));
      line_.AddDevice(a, models_[a]);
    }
    ASSERT_TRUE(line_.Start());
  }
  void TearDown() override {
    while (manager_ != nullptr && ModbusManagerUsers(kCom) > 0) CloseModbusManager(manager_);
  }
  TMODBUS_Manager* Open(const ModbusPortSettings& settings = kSettings) {
    manager_ = GetModbusManager(settings, kCom);
    EXPECT_TRUE(Eventually([&] { return manager_->PortOpen(); }));
    return manager_;
  }

  testsupport::TempEnvironment env_;
  testsupport::ScopedTimeouts timeouts_;
  RtuLineSim line_{{.comNumber = kCom}};
  std::shared_ptr<Q7DeviceModel> models_[4];
  TMODBUS_Manager* manager_ = nullptr;
};

TEST_F(ModbusLineTest, EachAddressAnswersWithItsOwnBigEndianWords) {
  TMODBUS_Manager* m = Open();
  for (uint8_t a = 1; a <= 3; ++a) {
    const Result r = Send(m, Read3(a));
    ASSERT_EQ(r.rc, RET_CODE_OK);
    ASSERT_EQ(r.answer.size(), 3u + 6u + 2u);
    EXPECT_EQ(r.answer[0], a);
    EXPECT_EQ(r.answer[1], 0x03);
    EXPECT_EQ(r.answer[2], 6);
    EXPECT_EQ(r.answer[5], 0);  // register 1, high byte first
    EXPECT_EQ(r.answer[6], 10 * a);
    const uint16_t crc = CrcModbusValue(r.answer.data(), r.answer.size() - 2);
    EXPECT_EQ(r.answer[9], crc & 0xFF);
    EXPECT_EQ(r.answer[10], crc >> 8);
  }
  // Writes (05, 16) come back as their 8-byte echo.
  Result r = Send(m, RtuLineSim::Frame(2, {0x05, 0x00, 0x00, 0xFF, 0x00}));
  ASSERT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer.size(), 8u);
  EXPECT_TRUE(models_[2]->Coil(0));
  EXPECT_FALSE(models_[1]->Coil(0));
  r = Send(m, RtuLineSim::Frame(3, {0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x07}));
  ASSERT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer.size(), 8u);
  EXPECT_EQ(models_[3]->HoldingRegister(1), 7);
}

// The answer ends as soon as its function's length is held, not on the quiet interval.
TEST_F(ModbusLineTest, AnswerEndsByItsFunctionsLength) {
  timeouts_->modbusQuietMinMs = 5000;
  timeouts_->modbusAnswerMs = 10000;
  TMODBUS_Manager* m = Open();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) ASSERT_EQ(Send(m, Read3(1)).rc, RET_CODE_OK);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(5000));
}

// A serving thread that runs late (a busy machine) and finds its answer time over when it comes to
// read: the answer that has arrived meanwhile is taken, not reported as a time-out. (The read once
// looked at its deadline before its first read.) The answer time of 0 stands for a thread that ran
// past it; the observer holds the thread until the answer is in the port.
TEST_F(ModbusLineTest, AnAnswerThatArrivedIsTakenWhenTheTimeIsAlreadyOver) {
  TMODBUS_Manager* m = Open();
  ASSERT_EQ(Send(m, Read3(1)).rc, RET_CODE_OK);
  timeouts_->modbusAnswerMs = 0;
  // In the port means readable there: the pty hands what its peer wrote to the reading side a
  // moment later (later still on a loaded machine).
  const int port = OpenFdOf(line_.SlavePath());
  ASSERT_GE(port, 0) << "the manager holds no descriptor of " << line_.SlavePath();
  m->SetWrittenObserver([this, port, before = line_.AnswersSent()] {
    EXPECT_TRUE(Eventually([&] { return line_.AnswersSent() > before && BytesReadable(port) >= 11; }));
  });
  const Result r = Send(m, Read3(1));
  m->SetWrittenObserver(nullptr);
  ASSERT_EQ(r.rc, RET_CODE_OK);
  ASSERT_EQ(r.answer.size(), 11u);
  EXPECT_EQ(r.answer[6], 10);
}

struct LineFaultCase {
  const char* name;
  RtuLineSim::Fault fault;
  uint8_t value;
  int32_t rc;
  size_t length;    // bytes handed back on 0
  uint8_t address;  // byte 0 of the answer on 0
  bool crcGood;
};

// What the manager hands back for each fault of the device; the sender's checks act on it.
TEST_F(ModbusLineTest, FaultsOnTheLine) {
  timeouts_->modbusAnswerMs = 300;
  const LineFaultCase cases[] = {
      {"Foreign address", RtuLineSim::Fault::OtherAddress, 0, RET_CODE_OK, 11, 3, true},
      {"Wrong CRC", RtuLineSim::Fault::WrongCrc, 0, RET_CODE_OK, 11, 2, false},
      {"CRC high first", RtuLineSim::Fault::CrcHighFirst, 0, RET_CODE_OK, 11, 2, false},
      {"Flipped byte", RtuLineSim::Fault::FlipByte, 0, RET_CODE_OK, 11, 2, false},
      {"Short", RtuLineSim::Fault::Short, 3, RET_CODE_OK, 3, 2, false},
      {"Over 100 bytes", RtuLineSim::Fault::Over100, 0, RET_CODE_OK, 100, 2, false},
      {"Exception", RtuLineSim::Fault::Exception, 6, RET_CODE_OK, 5, 2, true},
      {"Silent", RtuLineSim::Fault::Silent, 0, RET_CODE_INPUT_TIMEOUT, 0, 0, false},
      {"Late (last: its answer comes a second later)", RtuLineSim::Fault::Late, 100, RET_CODE_INPUT_TIMEOUT,
       0, 0, false},
  };
  TMODBUS_Manager* m = Open();
  // An address nobody has is silent.
  EXPECT_EQ(Send(m, Read3(9)).rc, RET_CODE_INPUT_TIMEOUT);
  for (const LineFaultCase& c : cases) {
    SCOPED_TRACE(c.name);
    line_.SetFault(2, c.fault, c.value);
    const Result r = Send(m, Read3(2));
    line_.ClearFaults();
    ASSERT_EQ(r.rc, c.rc);
    ASSERT_EQ(r.answer.size(), c.length);
    if (c.rc == RET_CODE_OK) {
      EXPECT_EQ(r.answer[0], c.address);
      const bool crcGood = r.answer.size() >= 4 && CrcModbusValue(r.answer.data(), r.answer.size()) == 0;
      EXPECT_EQ(crcGood, c.crcGood);
    }
    // Whatever is left of a faulty answer never becomes the next request's answer.
    const Result next = Send(m, Read3(1));
    ASSERT_EQ(next.rc, RET_CODE_OK);
    ASSERT_EQ(next.answer.size(), 11u);
    EXPECT_EQ(next.answer[0], 1);
    EXPECT_EQ(next.answer[6], 10);
  }
}

TEST_F(ModbusLineTest, ConcurrentSendersPutOnlyWholeFramesOnTheLine) {
  TMODBUS_Manager* m = Open();
  // Four users of the one manager.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(GetModbusManager(kSettings, kCom), m);
  timeouts_->modbusRequestPauseMs = 0;
  std::atomic<int> bad{0};
  std::vector<std::thread> senders;
  for (uint8_t t = 0; t < 4; ++t) {
    senders.emplace_back([&, t] {
      const uint8_t a = static_cast<uint8_t>(t % 3 + 1);
      for (int i = 0; i < 40; ++i) {
        const Result r = Send(m, Read3(a));
        if (r.rc != RET_CODE_OK || r.answer.size() != 11 || r.answer[0] != a || r.answer[6] != 10 * a) ++bad;
      }
    });
  }
  for (auto& s : senders) s.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(line_.BadRequestBytes(), 0u);
  EXPECT_EQ(line_.GoodRequests(), 160u);
  for (int i = 0; i < 3; ++i) CloseModbusManager(m);
  EXPECT_EQ(ModbusManagerUsers(kCom), 1);
}

// The pause after a served request holds whether the next request is served on its sender's
// thread (an idle line) or queued to the manager's thread (several senders at once): n requests
// in a row take at least n - 1 pauses, and every one is answered.
TEST_F(ModbusLineTest, ThePauseAfterARequestHoldsWhicheverThreadServes) {
  TMODBUS_Manager* m = Open();
  constexpr int kPauseMs = 30;
  timeouts_->modbusRequestPauseMs = kPauseMs;
  ASSERT_EQ(Send(m, Read3(1)).rc, RET_CODE_OK);  // the pause starts from an answer
  const struct {
    const char* what;
    int senders;
    int each;
  } cases[] = {{"one sender", 1, 4}, {"three senders at once", 3, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const uint64_t served = m->Served();
    std::atomic<int> bad{0};
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<std::thread> senders;
    for (int t = 0; t < c.senders; ++t)
      senders.emplace_back([&] {
        for (int i = 0; i < c.each; ++i)
          if (Send(m, Read3(2)).rc != RET_CODE_OK) ++bad;
      });
    for (auto& s : senders) s.join();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const int requests = c.senders * c.each;
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(m->Served() - served, uint64_t(requests));
    // Each request after the first waits out a whole pause after the answer before it (the first
    // waits out what is left of the pause begun before t0, which a loaded machine may have spent).
    EXPECT_GE(ms, (requests - 1) * kPauseMs) << requests << " requests";
  }
  EXPECT_EQ(line_.BadRequestBytes(), 0u);
}

// The manager's parity mapping as the port applies it, and the stop bits as they are.
TEST_F(ModbusLineTest, ParityMappingReachesThePort) {
  const std::pair<uint8_t, uint8_t> cases[] = {{0, platform::kParityNone},
                                               {1, platform::kParityEven},
                                               {2, platform::kParityOdd},
                                               {4, platform::kParityNone}};
  for (const auto& [code, parity] : cases) {
    SCOPED_TRACE(static_cast<int>(code));
    TMODBUS_Manager* m = Open({57600, 7, code, platform::kStopTwo});
    ASSERT_EQ(Send(m, Read3(1)).rc, RET_CODE_OK);  // the port is set up and idle
    const auto& applied = m->Port().appliedSettings();
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->parity, parity);
    EXPECT_EQ(applied->dataBits, 8);
    EXPECT_EQ(applied->stopBits, platform::kStopTwo);
    EXPECT_EQ(applied->baudRate, 57600u);
    CloseModbusManager(m);
    manager_ = nullptr;
    EXPECT_EQ(ModbusManagerUsers(kCom), 0);
  }
}

TEST_F(ModbusLineTest, CountedUsersAndSettingsOfAPortInUse) {
  TMODBUS_Manager* m = Open();
  TMODBUS_Manager* again = GetModbusManager({9600, 8, 2, 0}, kCom);
  EXPECT_EQ(again, m);
  EXPECT_EQ(m->Settings(), kSettings);  // the later caller's settings are logged and ignored
  EXPECT_EQ(ModbusManagerUsers(kCom), 2);
  CloseModbusManager(again);
  // The other user still talks through it.
  EXPECT_EQ(Send(m, Read3(1)).rc, RET_CODE_OK);
  CloseModbusManager(m);
  manager_ = nullptr;
  EXPECT_EQ(ModbusManagerUsers(kCom), 0);
  // The port has been let go: another opener gets it.
  platform::SerialPort port;
  EXPECT_EQ(port.OpenCom(kCom), platform::SerialStatus::Ok);
  // A pointer that is no live manager is ignored.
  CloseModbusManager(m);
  EXPECT_EQ(GetModbusManager(kSettings, 0), nullptr);
}

TEST_F(ModbusLineTest, SecondPortHasItsOwnManager) {
  RtuLineSim other({.comNumber = 6});
  auto model = Model(600);
  other.AddDevice(1, model);
  ASSERT_TRUE(other.Start());
  TMODBUS_Manager* m5 = Open();
  TMODBUS_Manager* m6 = GetModbusManager(kSettings, 6);
  ASSERT_NE(m5, m6);
  ASSERT_TRUE(Eventually([&] { return m6->PortOpen(); }));
  const Result r6 = Send(m6, Read3(1));
  const Result r5 = Send(m5, Read3(1));
  ASSERT_EQ(r6.rc, RET_CODE_OK);
  ASSERT_EQ(r5.rc, RET_CODE_OK);
  EXPECT_EQ(r6.answer[6], 600 % 256);
  EXPECT_EQ(r5.answer[6], 10);
  EXPECT_EQ(other.Requests(1).size(), 1u);
  EXPECT_EQ(line_.Requests(1).size(), 1u);
  CloseModbusManager(m6);
  EXPECT_EQ(Send(m5, Read3(1)).rc, RET_CODE_OK);
}

TEST_F(ModbusLineTest, CloseWithRequestsQueuedCompletesThemWith44) {
  timeouts_->modbusAnswerMs = 60000;
  TMODBUS_Manager* m = Open();
  line_.SetFault(1, RtuLineSim::Fault::Silent);
  std::atomic<int32_t> results[3] = {-100, -100, -100};
  std::atomic<pid_t> tids[3] = {0, 0, 0};
  std::vector<std::thread> senders;
  senders.emplace_back([&] {
    tids[0] = testsupport::CurrentThreadId();
    results[0] = Send(m, Read3(1)).rc;
  });
  ASSERT_TRUE(Eventually([&] { return line_.Requests(1).size() == 1; }));  // the first is on the line
  for (int i = 1; i < 3; ++i) {
    senders.emplace_back([&, i] {
      tids[i] = testsupport::CurrentThreadId();
      results[i] = Send(m, Read3(2)).rc;
    });
  }
  ASSERT_TRUE(Eventually([&] {
    return tids[1] != 0 && tids[2] != 0 && testsupport::ThreadIsWaiting(tids[1]) &&
           testsupport::ThreadIsWaiting(tids[2]);
  }));
  CloseModbusManager(m);
  manager_ = nullptr;
  for (auto& s : senders) s.join();
  for (auto& r : results) EXPECT_EQ(r.load(), RET_CODE_END_POTOK);
  EXPECT_TRUE(line_.Requests(2).empty());
}

// How many of this process's threads carry the OS name.
int ThreadsNamedInProcess(const std::string& name) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::string comm;
    std::ifstream(task.path() / "comm") >> comm;
    count += comm == name ? 1 : 0;
  }
  return count;
}

// A caller that leaves the line's thread out of its CPU count looks for it by name as soon as
// Start returns. With the starter and the new thread on one CPU the starter runs on first, so a
// thread that named itself only once it got the CPU would still carry the starter's name here.
TEST_F(ModbusLineTest, TheLinesThreadIsNamedWhenStartReturns) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) {
      CPU_SET(cpu, &one);
      break;
    }
  }
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  struct RestoreCpus {
    cpu_set_t cpus;
    ~RestoreCpus() { sched_setaffinity(0, sizeof cpus, &cpus); }
  } restore{saved};
  const int before = ThreadsNamedInProcess("rtusim-line");  // the fixture's line
  for (int round = 0; round < 20; ++round) {
    RtuLineSim other({.comNumber = kCom + 1});
    ASSERT_TRUE(other.Start());
    EXPECT_EQ(ThreadsNamedInProcess("rtusim-line"), before + 1) << "round " << round;
  }
}

TEST_F(ModbusLineTest, PullOutGivesTheCurrentRequestOneAndServiceReturnsAfterRelisting) {
  timeouts_->modbusAnswerMs = 60000;
  TMODBUS_Manager* m = Open();
  line_.SetFault(1, RtuLineSim::Fault::Silent);
  std::atomic<int32_t> rc{-100};
  std::thread sender([&] { rc = Send(m, Read3(1)).rc; });
  ASSERT_TRUE(Eventually([&] { return line_.Requests(1).size() == 1; }));
  line_.PullOut();
  sender.join();
  EXPECT_EQ(rc.load(), RET_CODE_DECODER_OFF);
  // While the port is gone a new request does not wait for it: 1.
  EXPECT_EQ(Send(m, Read3(1)).rc, RET_CODE_DECODER_OFF);
  line_.ClearFaults();
  const uint64_t openings = m->Openings();
  ASSERT_TRUE(line_.PutBack());
  ASSERT_TRUE(Eventually([&] { return m->Openings() > openings && m->PortOpen(); }));
  const Result r = Send(m, Read3(1));
  EXPECT_EQ(r.rc, RET_CODE_OK);
  EXPECT_EQ(r.answer.size(), 11u);
}

// ---- The classic master on raw classic frames ---------------------------------------------------------

// A peer on a pty mapped to a COM number: for each whole classic request (k + 5 bytes) it sends the
// next scripted answer (none when the script is empty).
class ClassicPeer {
 public:
  explicit ClassicPeer(int com) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128] = {};
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
        ::ptsname_r(master_, name, sizeof name) != 0)
      return;
    termios t{};
    ::tcgetattr(master_, &t);
    ::cfmakeraw(&t);
    ::tcsetattr(master_, TCSANOW, &t);
    platform::RegistryHive::CurrentUser().WriteString(platform::kPortsKey, "COM" + std::to_string(com), name);
    thread_ = std::thread([this] { Run(); });
  }
  ~ClassicPeer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (master_ >= 0) ::close(master_);
  }
  void Answer(Bytes bytes) {
    std::lock_guard lock(mutex_);
    script_.push_back(std::move(bytes));
  }
  std::vector<Bytes> Requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  void Run() {
    Bytes rx;
    uint8_t chunk[512];
    while (!stop_) {
      pollfd p{master_, POLLIN, 0};
      ::poll(&p, 1, 5);
      if (!(p.revents & POLLIN)) {
        if (p.revents & POLLHUP) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        continue;
      }
      const ssize_t n = ::read(master_, chunk, sizeof chunk);
      if (n <= 0) continue;
      rx.insert(rx.end(), chunk, chunk + n);
      while (rx.size() >= 3 && rx.size() >= static_cast<size_t>(rx[2]) + 5) {
        const Bytes request(rx.begin(), rx.begin() + rx[2] + 5);
        rx.erase(rx.begin(), rx.begin() + rx[2] + 5);
        Bytes answer;
        {
          std::lock_guard lock(mutex_);
          requests_.push_back(request);
          if (!script_.empty()) {
            answer = std::move(script_.front());
            script_.erase(script_.begin());
          }
        }
        if (!answer.empty()) [[maybe_unused]]
          auto w = ::write(master_, answer.data(), answer.size());
      }
    }
  }
  int master_ = -1;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<Bytes> script_;
  std::vector<Bytes> requests_;
  std::thread thread_;
};

Bytes ClassicFrame(uint8_t address, char letter, Bytes data) {
  Bytes f(data.size() + 3);
  f[0] = address;
  f[1] = static_cast<uint8_t>(letter);
  f[2] = static_cast<uint8_t>(data.size());
  std::copy(data.begin(), data.end(), f.begin() + 3);
  uint8_t crc[2];
  CrcModbus(f.data(), static_cast<int16_t>(f.size()), crc);
  f.push_back(crc[0]);
  f.push_back(crc[1]);
  return f;
}

struct ClassicCase {
  const char* name;
  Bytes answer;  // what the peer sends ({}: nothing)
  int32_t capacity;
  int32_t rc;
  size_t length;  // bytes handed back on 0
};

// Sends the request once per case, the peer answering with the case's bytes, and checks what the
// sender gets: the code, the length, the bytes and nothing past them.
void ExpectClassicCases(TModbusMaster& master, ClassicPeer& peer, const Bytes& request,
                        std::span<const ClassicCase> cases) {
  for (const ClassicCase& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.answer.empty()) peer.Answer(c.answer);
    Bytes answer(256, 0xEE);
    int32_t length = -1;
    ASSERT_EQ(master.SendRequest(request.data(), answer.data(), &length, c.capacity), c.rc);
    ASSERT_EQ(static_cast<size_t>(length), c.length);
    if (c.rc == RET_CODE_OK) {
      EXPECT_TRUE(std::equal(answer.begin(), answer.begin() + length, c.answer.begin()));
      EXPECT_EQ(answer[static_cast<size_t>(length)], 0xEE);  // nothing past its own length
    }
  }
}

// The classic master on COM4 of a temporary registry, its peer on the pty behind it.
class ClassicMasterLine : public ::testing::Test {
 protected:
  void Start(uint32_t baud) {
    settings_ = ModbusPortSettings{baud, 8, 0, 0};
    ASSERT_EQ(master.InitComPort("COM4", &settings_, 0), 0);
    ASSERT_EQ(master.Port().appliedSettings()->baudRate, baud);
  }

  testsupport::TempEnvironment env_;
  ModbusPortSettings settings_{};
  ClassicPeer peer{4};
  TModbusMaster master{0, 1};
};

TEST_F(ClassicMasterLine, AnswersCopiedByTheirOwnLength) {
  // 300 baud: 'C' waits 563 ms for its 13 bytes, plenty for the peer on a loaded machine.
  Start(300);

  const Bytes c13 = ClassicFrame(7, 'C', Bytes(8, 0x11));  // 13 bytes, byte 2 = 8
  Bytes c11six = ClassicFrame(7, 'C', Bytes(6, 0x22));     // 11 bytes, byte 2 = 6
  Bytes c11five = c11six;
  c11five[2] = 5;
  Bytes c13big = c13;
  c13big[2] = 200;  // a length byte beyond what came
  const ClassicCase cases[] = {
      {"13 bytes", c13, 256, RET_CODE_OK, 13},
      {"11 bytes, byte 2 = 6", c11six, 256, RET_CODE_OK, 11},
      {"11 bytes, byte 2 = 5", c11five, 256, RET_CODE_DATA_DISTORSION, 0},
      {"length byte beyond the answer", c13big, 256, RET_CODE_DATA_DISTORSION, 0},
      {"answer beyond the capacity", c13, 12, RET_CODE_DATA_DISTORSION, 0},
      {"nothing", {}, 256, RET_CODE_INPUT_TIMEOUT, 0},
  };
  const Bytes request = ClassicFrame(7, 'C', {});
  ExpectClassicCases(master, peer, request, cases);
  EXPECT_EQ(peer.Requests().size(), std::size(cases));
  for (const Bytes& r : peer.Requests()) EXPECT_EQ(r, request);
  master.CloseModbusMaster();
  Bytes answer(256);
  int32_t length = 0;
  EXPECT_EQ(master.SendRequest(request.data(), answer.data(), &length), RET_CODE_END_POTOK);
}

// 'E' answers of any length are taken when their head is right: the sender gets its own length,
// or what came when fewer bytes came than its length byte promises.
TEST_F(ClassicMasterLine, EAnswersHoldTheirLengthOrWhatCame) {
  // 1200 baud: 'E' waits 693 ms for its 64 bytes.
  Start(1200);

  const Bytes e64 = ClassicFrame(7, 'E', Bytes(59, 0x33));  // 64 bytes, byte 2 = 59
  const Bytes e20 = ClassicFrame(7, 'E', Bytes(15, 0x44));  // 20 bytes, byte 2 = 15
  Bytes e40cut(e64.begin(), e64.begin() + 40);              // byte 2 = 59, 40 bytes came
  Bytes e20other = e20;
  e20other[0] = 8;
  const ClassicCase cases[] = {
      {"64 bytes", e64, 256, RET_CODE_OK, 64},
      {"20 bytes, byte 2 = 15", e20, 256, RET_CODE_OK, 20},
      {"40 of 64 bytes came", e40cut, 256, RET_CODE_OK, 40},
      {"what came beyond the capacity", e40cut, 39, RET_CODE_DATA_DISTORSION, 0},
      {"another address", e20other, 256, RET_CODE_DATA_DISTORSION, 0},
  };
  ExpectClassicCases(master, peer, ClassicFrame(7, 'E', {}), cases);
  master.CloseModbusMaster();
}

}  // namespace
