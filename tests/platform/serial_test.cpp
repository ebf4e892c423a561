#include "platform/serial.h"

#include <asm/termbits.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "platform/sync.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_modem_lines.h"
#include "tests/support/temp_env.h"

using platform::Event;
using platform::kParityEven;
using platform::kParityMark;
using platform::kParityNone;
using platform::kParityOdd;
using platform::kParitySpace;
using platform::kSerialNoLimit;
using platform::kStopOne;
using platform::kStopOneAndHalf;
using platform::kStopTwo;
using platform::MakeTermios;
using platform::ReadLimits;
using platform::SerialPort;
using platform::SerialSettings;
using platform::SerialStatus;
using platform::TermiosImage;
using testsupport::Eventually;

namespace {

using namespace std::chrono_literals;

// A pseudo-terminal pair: the port under test opens the slave by path; the test plays the
// device on the master.
class PtyPair {
 public:
  PtyPair() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    char name[128] = {};
    EXPECT_EQ(::ptsname_r(master_, name, sizeof name), 0);
    slave_ = name;
  }
  ~PtyPair() { CloseMaster(); }
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  const std::string& slave() const { return slave_; }
  void CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
  }
  void Send(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Reads from the master until n bytes came or a generous limit passed.
  std::string Receive(size_t n) {
    std::string out;
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (out.size() < n && std::chrono::steady_clock::now() < until) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      char buf[4096];
      const ssize_t got = ::read(master_, buf, std::min(sizeof buf, n - out.size()));
      if (got > 0) out.append(buf, static_cast<size_t>(got));
    }
    return out;
  }

 private:
  int master_ = -1;
  std::string slave_;
};

// True once the thread is asleep in the kernel (its poll), as /proc reports it.
bool Sleeping(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end = text.rfind(')');  // the name may hold spaces; the state follows it
  return end != std::string::npos && end + 2 < text.size() && text[end + 2] == 'S';
}

// Runs body on a thread and waits until that thread blocks (or has finished).
class BlockedCall {
 public:
  explicit BlockedCall(std::function<SerialStatus()> body)
      : thread_([this, body = std::move(body)] {
          tid_ = ::gettid();
          result_ = static_cast<int>(body());
        }) {
    EXPECT_TRUE(
        Eventually([&] { return result_.load() != -1 || (tid_.load() != 0 && Sleeping(tid_.load())); }));
  }
  ~BlockedCall() { thread_.join(); }
  bool Running() const { return result_.load() == -1; }
  // Waits (generously) for the call to end and gives its result.
  SerialStatus Result() {
    EXPECT_TRUE(Eventually([&] { return result_.load() != -1; }));
    return static_cast<SerialStatus>(result_.load());
  }

 private:
  std::atomic<pid_t> tid_{0};
  std::atomic<int> result_{-1};
  std::thread thread_;
};

// Waits until the port holds n unread bytes, so that a read with a short limit finds them.
bool Holds(const SerialPort& port, int n) {
  return Eventually([&] {
    int queued = 0;
    return ::ioctl(port.fd(), FIONREAD, &queued) == 0 && queued >= n;
  });
}

constexpr uint32_t kSpeedBits = CBAUD;  // CBAUDEX included: BOTHER and the high rates
constexpr uint32_t kLineBits = PARENB | PARODD | CMSPAR | CSTOPB | CSIZE;

struct TermiosRow {
  SerialSettings settings;
  uint32_t lineBits;   // expected cflag & kLineBits
  uint32_t speedCode;  // expected cflag & kSpeedBits
};

const TermiosRow kTermiosRows[] = {
    {{115200, kParityNone, kStopOne}, CS8, B115200},
    {{115200, kParityOdd, kStopOne}, CS8 | PARENB | PARODD, B115200},
    {{9600, kParityEven, kStopOne}, CS8 | PARENB, B9600},
    {{19200, kParityMark, kStopOne}, CS8 | PARENB | CMSPAR | PARODD, B19200},
    {{57600, kParitySpace, kStopOne}, CS8 | PARENB | CMSPAR, B57600},
    {{230400, kParityNone, kStopOneAndHalf}, CS8 | CSTOPB, B230400},
    {{921600, kParityEven, kStopTwo}, CS8 | PARENB | CSTOPB, B921600},
    {{921000, kParityNone, kStopOne}, CS8, BOTHER},
    {{250000, kParityOdd, kStopTwo}, CS8 | PARENB | PARODD | CSTOPB, BOTHER},
    {{50, kParityNone, kStopOne}, CS8, B50},
    {{4000000, kParityNone, kStopOne}, CS8, B4000000},
    {{9600, kParityEven, kStopOne, 7}, CS7 | PARENB, B9600},
    {{1200, kParityNone, kStopTwo, 5}, CS5 | CSTOPB, B1200},
};

TEST(MakeTermiosTest, CodesMapToFlags) {
  for (const TermiosRow& row : kTermiosRows) {
    SCOPED_TRACE(testing::Message() << row.settings.baudRate << " parity " << int(row.settings.parity)
                                    << " stop " << int(row.settings.stopBits));
    TermiosImage t;
    ASSERT_TRUE(MakeTermios(row.settings, t));
    EXPECT_EQ(t.cflag & kLineBits, row.lineBits);
    EXPECT_EQ(t.cflag & kSpeedBits, row.speedCode);
    EXPECT_EQ(t.cflag & CIBAUD, 0u);  // input speed follows the output speed
    EXPECT_EQ(t.ispeed, row.settings.baudRate);
    EXPECT_EQ(t.ospeed, row.settings.baudRate);
    // Raw: receiver on, modem control ignored, no flow control, no processing of any kind.
    EXPECT_EQ(t.cflag & (CREAD | CLOCAL), static_cast<uint32_t>(CREAD | CLOCAL));
    EXPECT_EQ(t.cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.iflag, 0u);
    EXPECT_EQ(t.oflag, 0u);
    EXPECT_EQ(t.lflag, 0u);
    EXPECT_EQ(t.cc[VMIN], 1);
    EXPECT_EQ(t.cc[VTIME], 0);
  }
}

TEST(MakeTermiosTest, CodesOutOfRangeAreRefused) {
  const SerialSettings bad[] = {{115200, 5, kStopOne},
                                {115200, 255, kStopOne},
                                {115200, kParityNone, 3},
                                {0, kParityNone, kStopOne},
                                {115200, kParityNone, kStopOne, 4},
                                {115200, kParityNone, kStopOne, 9}};
  for (const SerialSettings& s : bad) {
    TermiosImage t;
    t.oflag = 0x1234;
    EXPECT_FALSE(MakeTermios(s, t));
    EXPECT_EQ(t.oflag, 0x1234u);  // untouched
  }
}

TEST(ComNumberFromNameTest, OnlyComNamesGiveANumber) {
  const struct {
    const char* name;
    int number;
  } rows[] = {{"COM1", 1},       {"COM12", 12}, {"com3", 3},          {"Com255", 255}, {"COM", 0},
              {"COM0", 0},       {"COM03", 0},  {"COM-1", 0},         {"COM3 ", 0},    {"LPT1", 0},
              {"/dev/ttyS0", 0}, {"", 0},       {"COM12345678901", 0}};
  for (const auto& row : rows) EXPECT_EQ(platform::ComNumberFromName(row.name), row.number) << row.name;
}

TEST(SerialPortTest, ConfigureAppliesTheTableOnAPty) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  EXPECT_FALSE(port.appliedTermios().has_value());
  for (const TermiosRow& row : kTermiosRows) {
    SCOPED_TRACE(testing::Message() << row.settings.baudRate << " parity " << int(row.settings.parity)
                                    << " stop " << int(row.settings.stopBits));
    ASSERT_EQ(port.Configure(row.settings), SerialStatus::Ok);
    TermiosImage expected;
    ASSERT_TRUE(MakeTermios(row.settings, expected));
    ASSERT_TRUE(port.appliedTermios().has_value());
    EXPECT_EQ(port.appliedTermios()->cflag, expected.cflag);
    EXPECT_EQ(port.appliedSettings()->parity, row.settings.parity);
    EXPECT_EQ(port.appliedSettings()->dataBits, row.settings.dataBits);

    // What the driver kept: a pty keeps the speed and the stop bits, drops the parity flag and
    // always has 8 data bits.
    TermiosImage now;
    ASSERT_EQ(port.ReadTermios(now), SerialStatus::Ok);
    EXPECT_EQ(now.ospeed, row.settings.baudRate);
    EXPECT_EQ(now.cflag & CSTOPB, row.lineBits & CSTOPB);
    EXPECT_EQ(now.cflag & PARENB, 0u);
    EXPECT_EQ(now.cflag & CSIZE, static_cast<uint32_t>(CS8));
  }
  EXPECT_EQ(port.Configure({115200, 7, kStopOne}), SerialStatus::BadSettings);
  EXPECT_EQ(port.appliedSettings()->baudRate, kTermiosRows[std::size(kTermiosRows) - 1].settings.baudRate);
}

TEST(SerialPortTest, SecondOpenerOfTheSamePortIsRefused) {
  PtyPair pty;
  SerialPort first, second;
  ASSERT_EQ(first.Open(pty.slave()), SerialStatus::Ok);
  EXPECT_EQ(second.Open(pty.slave()), SerialStatus::Busy);
  EXPECT_FALSE(second.IsOpen());
  first.Close();
  EXPECT_EQ(second.Open(pty.slave()), SerialStatus::Ok);  // free again once closed
}

TEST(SerialPortTest, OpenFindsItsDevice) {
  testsupport::TempDir dir;
  PtyPair pty;
  platform::RegistryHive hive(dir / "registry.reg");
  ASSERT_EQ(hive.WriteString(platform::kPortsKey, "COM7", pty.slave()), platform::RegStatus::Ok);
  testsupport::WriteFile(dir / "plain", "x");

  SerialPort port;
  ASSERT_EQ(port.OpenCom(7, hive), SerialStatus::Ok);
  EXPECT_EQ(port.path(), pty.slave());
  port.Close();

  const struct {
    int com;
    std::string path;  // used when com is 0
    SerialStatus status;
  } rows[] = {
      {-1, "", SerialStatus::NotFound},                                 // names no port
      {250, "", SerialStatus::NotFound},                                // /dev/ttyS249 does not exist
      {0, (dir / "missing").string(), SerialStatus::NotFound},          //
      {0, (dir / "plain" / "below").string(), SerialStatus::NotFound},  // a path below a file
      {0, (dir / "plain").string(), SerialStatus::IoError},             // not a terminal
  };
  for (const auto& row : rows) {
    const SerialStatus got = row.com != 0 ? port.OpenCom(row.com, hive) : port.Open(row.path);
    EXPECT_EQ(got, row.status) << row.com << " " << row.path;
    EXPECT_FALSE(port.IsOpen());
  }
}

TEST(SerialPortTest, WriteAndReadRoundTrip) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({921000, kParityNone, kStopOne}), SerialStatus::Ok);
  ASSERT_EQ(port.Purge(), SerialStatus::Ok);

  std::string frame;
  for (int i = 0; i < 300; ++i)
    frame.push_back(static_cast<char>(i));  // every byte value, 0x0d and 0x11 included
  size_t written = 0;
  ASSERT_EQ(port.Write(frame.data(), frame.size(), written, 5000), SerialStatus::Ok);
  EXPECT_EQ(written, frame.size());
  EXPECT_EQ(pty.Receive(frame.size()), frame);

  // Exactly the asked size, with no interval rule: the read goes on until the buffer is full.
  pty.Send(frame.substr(0, 100));
  std::thread late([&] { pty.Send(frame.substr(100)); });
  std::vector<char> buf(frame.size());
  size_t got = 0;
  EXPECT_EQ(port.Read(buf.data(), buf.size(), got, {20000, kSerialNoLimit}), SerialStatus::Ok);
  late.join();
  EXPECT_EQ(std::string(buf.data(), got), frame);

  // Interval 0: what has arrived, at once.
  pty.Send("abc");
  ASSERT_TRUE(Holds(port, 3));
  ASSERT_EQ(port.Read(buf.data(), buf.size(), got, {20000, 0}), SerialStatus::Ok);
  EXPECT_EQ(std::string(buf.data(), got), "abc");

  // Interval n: the read ends once the line is quiet, with what came.
  pty.Send("defg");
  ASSERT_EQ(port.Read(buf.data(), buf.size(), got, {20000, 20}), SerialStatus::Ok);
  EXPECT_EQ(std::string(buf.data(), got), "defg");

  // A purge drops what was not read.
  pty.Send("stale");
  ASSERT_TRUE(Holds(port, 5));
  ASSERT_EQ(port.Purge(platform::PurgeWhat::Input), SerialStatus::Ok);
  EXPECT_EQ(port.Read(buf.data(), buf.size(), got, {30, 0}), SerialStatus::Timeout);
  EXPECT_EQ(got, 0u);
}

TEST(SerialPortTest, TimeLimitsEndSilentReadsAndStuckWrites) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({115200, kParityNone, kStopOne}), SerialStatus::Ok);

  char buf[16];
  size_t got = 99;
  EXPECT_EQ(port.Read(buf, sizeof buf, got, {40, 10}), SerialStatus::Timeout);
  EXPECT_EQ(got, 0u);

  // A partial answer when the total limit runs out is reported with its count.
  pty.Send("xy");
  ASSERT_TRUE(Holds(port, 2));
  EXPECT_EQ(port.Read(buf, sizeof buf, got, {60, kSerialNoLimit}), SerialStatus::Timeout);
  EXPECT_EQ(std::string(buf, got), "xy");

  // The master reads nothing, so the pty's buffer fills and the write cannot finish.
  const std::vector<char> big(1 << 20, 'z');
  size_t written = 0;
  EXPECT_EQ(port.Write(big.data(), big.size(), written, 100), SerialStatus::Timeout);
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
}

TEST(SerialPortTest, StopDescriptorEndsABlockedReadAndWrite) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({115200, kParityNone, kStopOne}), SerialStatus::Ok);
  Event stop(Event::Mode::Manual);

  {
    char buf[16];
    size_t got = 0;
    BlockedCall reader([&] { return port.Read(buf, sizeof buf, got, {kSerialNoLimit, 0}, stop.fd()); });
    EXPECT_TRUE(reader.Running());
    stop.Set();
    EXPECT_EQ(reader.Result(), SerialStatus::Stopped);
  }

  // Already set: ends at once, even with data waiting.
  pty.Send("q");
  char buf[4];
  size_t got = 0;
  EXPECT_EQ(port.Read(buf, sizeof buf, got, {kSerialNoLimit, 0}, stop.fd()), SerialStatus::Stopped);

  stop.Reset();
  const std::vector<char> big(1 << 20, 'z');  // more than the pty holds: the master reads nothing
  size_t written = 0;
  {
    BlockedCall writer(
        [&] { return port.Write(big.data(), big.size(), written, kSerialNoLimit, stop.fd()); });
    EXPECT_TRUE(writer.Running());
    stop.Set();
    EXPECT_EQ(writer.Result(), SerialStatus::Stopped);
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
}

// A read that waits first (the answer to a request just written): it takes an answer that comes
// later in one piece, ends on its limit when none comes, ends on the stop descriptor while it
// waits, and ends with Stopped when the stop is already set even with bytes waiting (the stop
// still wins the wait).
TEST(SerialPortTest, AReadThatWaitsFirstKeepsTheLimitsAndTheStop) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({115200, kParityNone, kStopOne}), SerialStatus::Ok);
  Event stop(Event::Mode::Manual);
  char buf[32];
  size_t got = 0;

  std::thread late([&] { pty.Send("answer"); });
  EXPECT_EQ(port.Read(buf, 6, got, {20000, 0, true}, stop.fd()), SerialStatus::Ok);
  late.join();
  EXPECT_EQ(std::string(buf, got), "answer");

  EXPECT_EQ(port.Read(buf, sizeof buf, got, {40, 0, true}, stop.fd()), SerialStatus::Timeout);
  EXPECT_EQ(got, 0u);

  {
    BlockedCall reader([&] { return port.Read(buf, sizeof buf, got, {kSerialNoLimit, 0, true}, stop.fd()); });
    EXPECT_TRUE(reader.Running());
    stop.Set();
    EXPECT_EQ(reader.Result(), SerialStatus::Stopped);
  }
  pty.Send("q");
  ASSERT_TRUE(Holds(port, 1));
  EXPECT_EQ(port.Read(buf, sizeof buf, got, {kSerialNoLimit, 0, true}, stop.fd()), SerialStatus::Stopped);
  EXPECT_EQ(got, 0u);
}

TEST(SerialPortTest, HangUpIsSeenAsGone) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({115200, kParityNone, kStopOne}), SerialStatus::Ok);

  // A reader blocked without a time limit is woken by the hang-up.
  {
    char buf[16];
    size_t got = 0;
    BlockedCall reader([&] { return port.Read(buf, sizeof buf, got, {kSerialNoLimit, 0}); });
    EXPECT_TRUE(reader.Running());
    pty.CloseMaster();
    EXPECT_EQ(reader.Result(), SerialStatus::Gone);
  }

  char buf[4] = {1, 2, 3, 4};
  size_t n = 0;
  EXPECT_EQ(port.Read(buf, sizeof buf, n, {1000, 0}), SerialStatus::Gone);
  EXPECT_EQ(port.Write(buf, sizeof buf, n, 1000), SerialStatus::Gone);
  port.Close();
}

TEST(SerialPortTest, ModemLinesOfAPtyAreAbsentButNotFatal) {
  PtyPair pty;
  SerialPort port;
  ASSERT_EQ(port.Open(pty.slave()), SerialStatus::Ok);
  ASSERT_EQ(port.Configure({115200, kParityNone, kStopOne}), SerialStatus::Ok);

  // The way an alarm line is raised: any ModemLines, a missing line counting as done.
  const auto raise = [](platform::ModemLines& lines) {
    const SerialStatus s = lines.SetDtr(true);
    return s == SerialStatus::Ok || s == SerialStatus::NoModemLines;
  };
  EXPECT_TRUE(raise(port));
  EXPECT_EQ(port.SetDtr(true), SerialStatus::NoModemLines);
  EXPECT_EQ(port.SetRts(false), SerialStatus::NoModemLines);
  platform::ModemStatus status;
  EXPECT_EQ(port.ReadModemStatus(status), SerialStatus::NoModemLines);

  testsupport::FakeModemLines fake;
  EXPECT_TRUE(raise(fake));
  EXPECT_TRUE(fake.dtr);
  fake.result = SerialStatus::Gone;
  EXPECT_FALSE(raise(fake));

  // The port works on after the refused line calls.
  size_t written = 0;
  ASSERT_EQ(port.Write("ok", 2, written, 5000), SerialStatus::Ok);
  EXPECT_EQ(pty.Receive(2), "ok");
}

TEST(SerialPortTest, ClosedPortSaysNotOpen) {
  SerialPort port;
  char buf[2];
  size_t n = 0;
  platform::ModemStatus status;
  TermiosImage t;
  EXPECT_EQ(port.Read(buf, sizeof buf, n, {10, 0}), SerialStatus::NotOpen);
  EXPECT_EQ(port.Write(buf, sizeof buf, n, 10), SerialStatus::NotOpen);
  EXPECT_EQ(port.Configure({}), SerialStatus::NotOpen);
  EXPECT_EQ(port.Purge(), SerialStatus::NotOpen);
  EXPECT_EQ(port.SetDtr(true), SerialStatus::NotOpen);
  EXPECT_EQ(port.ReadModemStatus(status), SerialStatus::NotOpen);
  EXPECT_EQ(port.ReadTermios(t), SerialStatus::NotOpen);
}

}  // namespace
