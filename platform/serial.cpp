/*
 * Drives Linux serial ports through the kernel's termios2 ioctls. Open probes and locks a device,
 * Configure turns a settings record into a raw line setup by way of MakeTermios and ToKernel, and
 * Read and Write move bytes without blocking in the driver. When the driver has nothing to give or
 * no room, both wait in PollPort, which also watches the stop descriptor, and then try again.
 * Failures pass through Fail or FromIoErrno, which keep the errno and choose the status. A
 * successful Configure also records its settings in a process-wide map under a mutex, where
 * LastAppliedSerialSettings finds them by device.
 */
#include "platform/serial.h"

// The kernel's termios2 and BOTHER come from <asm/termbits.h>, which cannot live beside the C
// library's <termios.h>; this file therefore uses the ioctls (TCGETS2, TCSETS2, TCFLSH) only.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <map>
#include <mutex>

#include "platform/deadline.h"
#include "platform/serial_ports.h"

namespace platform {

// ToKernel and FromKernel copy the whole source array into the other one, so a difference in size
// would run past the end of the shorter.
static_assert(sizeof(TermiosImage::cc) == sizeof(termios2::c_cc));

namespace {

using Clock = std::chrono::steady_clock;

// Pairs a rate in bit/s with its c_cflag code. The codes are bit patterns, not numbers of bits, so
// both directions need the table: MakeTermios looks up by rate, TermiosSpeed by code.
struct StandardRate {
  uint32_t rate;
  uint32_t code;
};

// The array size must follow the number of rows: a surplus row does not compile, while a missing
// one leaves a zero entry at the end.
constexpr std::array<StandardRate, 30> kStandardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},         {150, B150},
    {200, B200},         {300, B300},         {600, B600},         {1200, B1200},       {1800, B1800},
    {2400, B2400},       {4800, B4800},       {9600, B9600},       {19200, B19200},     {38400, B38400},
    {57600, B57600},     {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000}, {1500000, B1500000},
    {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000}, {3500000, B3500000}, {4000000, B4000000},
}};

// TimedOut is not an error by itself: Read and Write go round once more and let their own limits
// decide how the call ends.
enum class PollResult { Ready, TimedOut, Stop, Failed };

// Waits up to waitMs (-1: no limit) for `events` on the port or a readable stop descriptor;
// the stop descriptor wins when both are ready. Failed leaves errno set.
PollResult PollPort(int fd, short events, int stopFd, int waitMs, short& revents) {
  // revents is written only for Ready. The deadline is fixed once, before the loop, so a wait
  // interrupted by signals goes on with the time that is left and does not start afresh.
  pollfd polls[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
  const nfds_t count = stopFd >= 0 ? 2 : 1;
  const Deadline deadline(waitMs);
  for (;;) {
    polls[0].revents = polls[1].revents = 0;
    const int rc = ::poll(polls, count, deadline.RemainingMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
      return PollResult::Failed;
    }
    if (rc == 0) return PollResult::TimedOut;
    if (count == 2 && (polls[1].revents & (POLLIN | POLLHUP | POLLERR))) return PollResult::Stop;
    // A descriptor that is not open makes poll succeed with POLLNVAL. Setting EBADF here lets
    // FromIoErrno turn it into NotOpen like any other failure.
    if (polls[0].revents & POLLNVAL) {
      errno = EBADF;
      return PollResult::Failed;
    }
    revents = polls[0].revents;
    return PollResult::Ready;
  }
}

struct termios2 ToKernel(const TermiosImage& image) {
  struct termios2 t {};
  t.c_iflag = image.iflag;
  t.c_oflag = image.oflag;
  t.c_cflag = image.cflag;
  t.c_lflag = image.lflag;
  t.c_line = image.line;
  std::copy(std::begin(image.cc), std::end(image.cc), std::begin(t.c_cc));
  t.c_ispeed = image.ispeed;
  t.c_ospeed = image.ospeed;
  return t;
}

TermiosImage FromKernel(const struct termios2& t) {
  TermiosImage image;
  image.iflag = t.c_iflag;
  image.oflag = t.c_oflag;
  image.cflag = t.c_cflag;
  image.lflag = t.c_lflag;
  image.line = t.c_line;
  std::copy(std::begin(t.c_cc), std::end(t.c_cc), std::begin(image.cc));
  image.ispeed = t.c_ispeed;
  image.ospeed = t.c_ospeed;
  return image;
}

// Whole milliseconds, rounded down: 1.9 ms counts as 1, so a quiet interval of 2 ms is not ended
// early. The steady clock keeps changes of the system time out of it.
int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Guards the map of AppliedByPath. As a local static it is built on first use, whichever thread
// comes first.
std::mutex& AppliedByPathMutex() {
  static std::mutex m;
  return m;
}
// The device a path leads to (links followed, as the by-id links and the nodes of a test's machine
// are), the path itself where it leads nowhere.
std::string DeviceKey(const std::string& path) {
  // The error_code form reports a path that cannot be resolved without throwing. Configure and
  // LastAppliedSerialSettings both take their key from here, so a link and the device node it
  // leads to share one entry.
  std::error_code ec;
  const std::filesystem::path device = std::filesystem::canonical(path, ec);
  return ec ? path : device.string();
}

// Hold AppliedByPathMutex for as long as the returned reference or an iterator into the map is in
// use. Close leaves the entry in place, so the last settings can still be read after the port is
// shut.
std::map<std::string, SerialSettings>& AppliedByPath() {
  static std::map<std::string, SerialSettings> applied;
  return applied;
}

}  // namespace

// Returns string literals, which the caller must not free. "?" is left for a value outside the
// enumeration.
const char* SerialStatusName(SerialStatus status) {
  switch (status) {
    case SerialStatus::Ok:
      return "Ok";
    case SerialStatus::Timeout:
      return "Timeout";
    case SerialStatus::Stopped:
      return "Stopped";
    case SerialStatus::Gone:
      return "Gone";
    case SerialStatus::Busy:
      return "Busy";
    case SerialStatus::NotFound:
      return "NotFound";
    case SerialStatus::BadSettings:
      return "BadSettings";
    case SerialStatus::NotOpen:
      return "NotOpen";
    case SerialStatus::NoModemLines:
      return "NoModemLines";
    case SerialStatus::IoError:
      return "IoError";
  }
  return "?";
}

bool MakeTermios(const SerialSettings& settings, TermiosImage& out) {
  // The range check must come before kSizes is indexed: 5 to 8 data bits give indexes 0 to 3.
  if (settings.baudRate == 0 || settings.parity > kParitySpace || settings.stopBits > kStopTwo ||
      settings.dataBits < 5 || settings.dataBits > 8) {
    return false;
  }
  static constexpr uint32_t kSizes[] = {CS5, CS6, CS7, CS8};

  TermiosImage t;
  t.iflag = 0;  // no break, parity, CR/NL or flow handling of input
  t.oflag = 0;  // no output processing
  t.lflag = 0;  // no canonical mode, echo or signals
  t.cflag = kSizes[settings.dataBits - 5] | CREAD | CLOCAL | HUPCL;

  switch (settings.parity) {
    case kParityOdd:
      t.cflag |= PARENB | PARODD;
      break;
    case kParityEven:
      t.cflag |= PARENB;
      break;
    case kParityMark:
      t.cflag |= PARENB | CMSPAR | PARODD;
      break;
    case kParitySpace:
      t.cflag |= PARENB | CMSPAR;
      break;
    default:
      break;
  }
  if (settings.stopBits != kStopOne) t.cflag |= CSTOPB;  // 1.5 and 2 both give two

  // Only an exact match replaces BOTHER: 921600 gets B921600, while 921000 keeps BOTHER and the
  // driver takes the rate from the speed fields below.
  uint32_t code = BOTHER;
  for (const StandardRate& r : kStandardRates) {
    if (r.rate == settings.baudRate) code = r.code;
  }
  t.cflag |= code;  // CIBAUD stays 0: the input speed follows the output speed
  t.ispeed = settings.baudRate;
  t.ospeed = settings.baudRate;

  t.cc[VMIN] = 1;  // a non-blocking read of an empty port is EAGAIN, not end of file
  t.cc[VTIME] = 0;
  out = t;
  return true;
}

int ComNumberFromName(std::string_view name) {
  // Four characters are the shortest name, "COM1"; twelve leave nine digits, so the largest
  // number, 999,999,999, fits an int.
  if (name.size() < 4 || name.size() > 12) return 0;
  for (size_t i = 0; i < 3; ++i) {
    // Setting bit 0x20 folds ASCII capitals to small letters, so "COM7", "com7" and "Com7" all
    // give 7.
    if ((name[i] | 0x20) != "com"[i]) return 0;
  }
  // Refuses "COM0" as well as leading zeros such as "COM07", so each number has one spelling and 0
  // is free to mean no port.
  if (name[3] == '0') return 0;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return 0;
    if (n > 99'999'999) return 0;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

SerialPort::~SerialPort() {
  Close();
}

// Stores the errno and hands the status back, so a caller can record and return in one expression.
// Relaxed order is enough, as no other data is published through the value.
SerialStatus SerialPort::Fail(int err, SerialStatus status) {
  lastError_.store(err, std::memory_order_relaxed);
  return status;
}

// For errors on a port that is already open. EIO and ENXIO mean a lost device here, whereas Open
// reads the same codes as no device at all.
SerialStatus SerialPort::FromIoErrno(int err) {
  lastError_.store(err, std::memory_order_relaxed);
  switch (err) {
    case EIO:
    case ENXIO:
    case ENODEV:
      return SerialStatus::Gone;
    case EBADF:
      return SerialStatus::NotOpen;
    default:
      return SerialStatus::IoError;
  }
}

SerialStatus SerialPort::OpenCom(int comNumber, RegistryHive& hive) {
  const std::string devicePath = ComPortPath(comNumber, hive);
  if (devicePath.empty()) {
    // Open is not reached on this path, so the earlier port is closed here; a failed OpenCom thus
    // leaves the object closed in either case.
    Close();
    return Fail(ENOENT, SerialStatus::NotFound);
  }
  return Open(devicePath);
}

SerialStatus SerialPort::Open(const std::string& devicePath) {
  Close();
  // Non-blocking, so that the open does not wait for a carrier and no read or write can hang.
  const int fd = ::open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    switch (err) {
      case ENOENT:
      case ENOTDIR:
      case ENXIO:
      case ENODEV:
      case EIO:  // a built-in UART without hardware behind it
        return Fail(err, SerialStatus::NotFound);
      case EBUSY:  // TIOCEXCL of another opener
        return Fail(err, SerialStatus::Busy);
      default:
        return Fail(err, SerialStatus::IoError);
    }
  }
  // Reading the termios record serves as a test that the path is a terminal; the values themselves
  // are not used.
  struct termios2 current {};
  if (::ioctl(fd, TCGETS2, &current) < 0) {
    const int err = errno;  // ENOTTY: not a terminal
    ::close(fd);
    return Fail(err, SerialStatus::IoError);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) < 0) {
    // The errno is saved before close, which may overwrite it.
    const int err = errno;
    ::close(fd);
    return Fail(err, err == EWOULDBLOCK ? SerialStatus::Busy : SerialStatus::IoError);
  }
  ::ioctl(fd, TIOCEXCL);  // keeps other users out as well; root passes it, the flock holds
  // The members are set only after the probe and the lock have succeeded, so every earlier return
  // leaves the port closed and its descriptor released.
  fd_ = fd;
  path_ = devicePath;
  lastError_.store(0, std::memory_order_relaxed);
  // The records described the device opened before. Close does not clear them, so they stay
  // readable until the next successful Open.
  appliedSettings_.reset();
  appliedTermios_.reset();
  return SerialStatus::Ok;
}

void SerialPort::Close() {
  if (fd_ < 0) return;
  // The exclusive flag belongs to the terminal, which outlives this descriptor when another
  // side keeps it (a pty master): clear it so that a later opener is not refused.
  ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);  // releases the flock
  fd_ = -1;
  path_.clear();
}

SerialStatus SerialPort::Configure(const SerialSettings& settings) {
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  TermiosImage image;
  if (!MakeTermios(settings, image)) return Fail(EINVAL, SerialStatus::BadSettings);
  struct termios2 t = ToKernel(image);
  if (::ioctl(fd_, TCSETS2, &t) < 0) {
    const int err = errno;
    if (err == EINVAL) return Fail(err, SerialStatus::BadSettings);
    return FromIoErrno(err);
  }
  // Recorded only once the driver has accepted the record: after a failed call these still hold
  // the last settings that took effect.
  appliedSettings_ = settings;
  appliedTermios_ = image;
  {
    std::lock_guard<std::mutex> lock(AppliedByPathMutex());
    AppliedByPath()[DeviceKey(path_)] = settings;
  }
  return SerialStatus::Ok;
}

bool ReadTermiosOfFd(int fd, TermiosImage& out) {
  struct termios2 t {};
  if (fd < 0 || ::ioctl(fd, TCGETS2, &t) < 0) return false;
  out = FromKernel(t);
  return true;
}

// For 9600 the table turns B9600 back into the rate; for a BOTHER record the rate stands in
// ospeed. A code without a row, such as B0, gives 0.
uint32_t TermiosSpeed(const TermiosImage& image) {
  const uint32_t code = image.cflag & CBAUD;
  if (code == BOTHER) return image.ospeed;
  for (const StandardRate& r : kStandardRates)
    if (r.code == code) return r.rate;
  return 0;
}

bool TermiosTwoStopBits(const TermiosImage& image) {
  return (image.cflag & CSTOPB) != 0;
}

std::optional<SerialSettings> LastAppliedSerialSettings(const std::string& path) {
  std::lock_guard<std::mutex> lock(AppliedByPathMutex());
  const auto it = AppliedByPath().find(DeviceKey(path));
  if (it == AppliedByPath().end()) return std::nullopt;
  // The settings are copied out while the lock is held, so a later Configure cannot change what
  // the caller got.
  return it->second;
}

SerialStatus SerialPort::ReadTermios(TermiosImage& out) {
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  struct termios2 t {};
  if (::ioctl(fd_, TCGETS2, &t) < 0) return FromIoErrno(errno);
  out = FromKernel(t);
  return SerialStatus::Ok;
}

SerialStatus SerialPort::Purge(PurgeWhat what) {
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  const int queue = what == PurgeWhat::Input ? TCIFLUSH : what == PurgeWhat::Output ? TCOFLUSH : TCIOFLUSH;
  if (::ioctl(fd_, TCFLSH, queue) < 0) return FromIoErrno(errno);
  return SerialStatus::Ok;
}

// Reads first and waits only on EAGAIN, unless waitFirst is set. After the opening check the stop
// descriptor is seen only in PollPort, so a stop raised while bytes keep coming takes effect at
// the next wait.
SerialStatus SerialPort::Read(void* buffer, size_t size, size_t& got, ReadLimits limits, int stopFd) {
  got = 0;
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  if (!limits.waitFirst && StopSignalled(stopFd)) return SerialStatus::Stopped;
  if (size == 0) return SerialStatus::Ok;

  auto* out = static_cast<uint8_t*>(buffer);
  const Deadline total(limits.totalMs);
  Clock::time_point lastByte{};
  bool hungUp = false;
  if (limits.waitFirst) {
    short revents = 0;
    switch (PollPort(fd_, POLLIN, stopFd, total.RemainingMs(), revents)) {
      case PollResult::Stop:
        return SerialStatus::Stopped;
      case PollResult::Failed:
        return FromIoErrno(errno);
      case PollResult::TimedOut:
        break;  // the read below gives EAGAIN and the limits end the call
      case PollResult::Ready:
        if (revents & (POLLHUP | POLLERR)) hungUp = true;
        break;
    }
  }
  for (;;) {
    const ssize_t n = ::read(fd_, out + got, size - got);
    if (n > 0) {
      got += static_cast<size_t>(n);
      lastByte = Clock::now();
      if (got == size) return SerialStatus::Ok;
      continue;  // take everything the driver holds before waiting
    }
    if (n == 0) return Fail(0, SerialStatus::Gone);  // end of file on a terminal: hung up
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return FromIoErrno(errno);
    if (hungUp) return Fail(0, SerialStatus::Gone);

    // Nothing more for now: decide whether the read is over.
    int waitMs = total.RemainingMs();
    // The interval rules come before the total limit, so bytes already complete by them end in Ok
    // even if the total time has just run out.
    if (got > 0 && limits.intervalMs == 0) return SerialStatus::Ok;
    if (got > 0 && limits.intervalMs > 0) {
      // With limits {1000, 2} and 5 bytes just read at 10 ms, quietLeft is 2 and the wait is
      // min(990, 2) = 2 ms. If nothing follows, the next round finds quietLeft at 0 and returns Ok
      // with got 5. A new byte renews lastByte and the interval starts again.
      const int quietLeft = limits.intervalMs - ElapsedMs(lastByte);
      if (quietLeft <= 0) return SerialStatus::Ok;
      waitMs = waitMs < 0 ? quietLeft : std::min(waitMs, quietLeft);
    }
    if (total.Passed()) return Fail(0, SerialStatus::Timeout);

    short revents = 0;
    switch (PollPort(fd_, POLLIN, stopFd, waitMs, revents)) {
      case PollResult::Stop:
        return SerialStatus::Stopped;
      case PollResult::Failed:
        return FromIoErrno(errno);
      case PollResult::TimedOut:
        break;  // the next round reads EAGAIN and checks the limits
      case PollResult::Ready:
        if (revents & (POLLHUP | POLLERR)) hungUp = true;  // read what is left, then Gone
        break;
    }
  }
}

// The first write is tried before the deadline is looked at. If the driver takes 200 of 300 bytes,
// the next call offers the other 100 from offset 200, and EAGAIN leads to a wait for room.
SerialStatus SerialPort::Write(const void* data, size_t size, size_t& written, int timeoutMs, int stopFd,
                               bool checkStop) {
  written = 0;
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  if (checkStop && StopSignalled(stopFd)) return SerialStatus::Stopped;
  if (size == 0) return SerialStatus::Ok;

  const auto* in = static_cast<const uint8_t*>(data);
  const Deadline total(timeoutMs);
  bool hungUp = false;
  for (;;) {
    const ssize_t n = ::write(fd_, in + written, size - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      if (written == size) return SerialStatus::Ok;
      continue;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return FromIoErrno(errno);
    }
    // After a hang-up poll returns at once every time. The flag allows one more write and then
    // ends the call, where the loop would otherwise spin until the time limit, or for ever without
    // one.
    if (hungUp) return Fail(0, SerialStatus::Gone);
    if (total.Passed()) return Fail(0, SerialStatus::Timeout);

    short revents = 0;
    switch (PollPort(fd_, POLLOUT, stopFd, total.RemainingMs(), revents)) {
      case PollResult::Stop:
        return SerialStatus::Stopped;
      case PollResult::Failed:
        return FromIoErrno(errno);
      case PollResult::TimedOut:
        break;
      case PollResult::Ready:
        if (revents & (POLLHUP | POLLERR)) hungUp = true;
        break;
    }
  }
}

// The request sets or clears just the lines named in bits, so DTR and RTS change independently and
// the present state need not be read first.
SerialStatus SerialPort::ModemBits(unsigned long request, int bits) {
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  if (::ioctl(fd_, request, &bits) < 0) {
    const int err = errno;
    if (err == ENOTTY || err == EINVAL) return Fail(err, SerialStatus::NoModemLines);
    return FromIoErrno(err);
  }
  return SerialStatus::Ok;
}

SerialStatus SerialPort::SetDtr(bool on) {
  return ModemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_DTR);
}

SerialStatus SerialPort::SetRts(bool on) {
  return ModemBits(on ? TIOCMBIS : TIOCMBIC, TIOCM_RTS);
}

SerialStatus SerialPort::ReadModemStatus(ModemStatus& out) {
  if (fd_ < 0) return Fail(EBADF, SerialStatus::NotOpen);
  int bits = 0;
  if (::ioctl(fd_, TIOCMGET, &bits) < 0) {
    const int err = errno;
    if (err == ENOTTY || err == EINVAL) return Fail(err, SerialStatus::NoModemLines);
    return FromIoErrno(err);
  }
  // Reached only when the ioctl succeeded; on NoModemLines or a failure the caller's record keeps
  // its old values.
  out.cts = (bits & TIOCM_CTS) != 0;
  out.dsr = (bits & TIOCM_DSR) != 0;
  out.ring = (bits & TIOCM_RI) != 0;
  out.dcd = (bits & TIOCM_CD) != 0;
  return SerialStatus::Ok;
}

}  // namespace platform
