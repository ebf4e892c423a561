#include "devicesim/setup_responder.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "devicesim/mapped_pty.h"
#include "foundation/crc.h"
#include "platform/serial.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {
constexpr uint8_t kInitDevice = 0x64;
constexpr int kBurstQuietMs = 5;  // a request is the bytes that arrive without a pause this long

SetupResponder::Bytes WithCrc(SetupResponder::Bytes body) {
  const uint16_t crc = CrcModbusValue(body.data(), body.size());
  body.push_back(static_cast<uint8_t>(crc & 0xFF));
  body.push_back(static_cast<uint8_t>(crc >> 8));
  return body;
}

bool HasAddress(uint8_t code) {
  return code != 9;
}
}  // namespace

SetupResponder::SetupResponder(Config config)
    : config_(config), line_(config.line), address_(config.address) {}

SetupResponder::~SetupResponder() {
  stop_ = true;
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t w = ::write(wakeFd_, &one, sizeof one);
  }
  if (thread_.joinable()) thread_.join();
  if (master_ >= 0) {
    UnmapComPort(config_.comNumber);
    ::close(master_);
  }
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool SetupResponder::Start() {
  master_ = OpenRawPtyMaster(slave_);
  if (master_ < 0) return false;
  wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  MapComPort(config_.comNumber, slave_);
  thread_ = std::thread([this] { Run(); });
  return true;
}

void SetupResponder::SetFault(Fault fault) {
  std::lock_guard lock(mutex_);
  fault_ = fault;
}

void SetupResponder::PowerCycle() {
  std::lock_guard lock(mutex_);
  Apply();
}

void SetupResponder::Apply() {
  if (!pending_) return;
  line_ = pendingLine_;
  address_ = pendingAddress_;
  pending_ = false;
}

SetupResponder::Line SetupResponder::CurrentLine() const {
  std::lock_guard lock(mutex_);
  return line_;
}

uint8_t SetupResponder::Address() const {
  std::lock_guard lock(mutex_);
  return address_;
}

bool SetupResponder::Pending() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

std::vector<SetupResponder::Heard> SetupResponder::HeardRequests() const {
  std::lock_guard lock(mutex_);
  return heard_;
}

SetupResponder::Line SetupResponder::LineNow() const {
  Line line{};
  platform::TermiosImage t;
  if (platform::ReadTermiosOfFd(master_, t)) {
    line.speed = platform::TermiosSpeed(t);
    line.stopBits = platform::TermiosTwoStopBits(t) ? platform::kStopTwo : platform::kStopOne;
  }
  if (const auto applied = platform::LastAppliedSerialSettings(slave_)) line.parity = applied->parity;
  return line;
}

void SetupResponder::Send(Bytes frame) {
  size_t off = 0;
  while (off < frame.size() && !stop_) {
    const ssize_t n = ::write(master_, frame.data() + off, frame.size() - off);
    if (n > 0) {
      off += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
    pollfd p{master_, POLLOUT, 0};
    ::poll(&p, 1, 5);
  }
}

void SetupResponder::Run() {
  platform::SetCurrentThreadName("setup-respond");
  Bytes burst;
  uint8_t chunk[256];
  while (!stop_) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
    const int rc = ::poll(p, 2, burst.empty() ? 50 : kBurstQuietMs);
    if (stop_) break;
    bool got = false;
    if (rc > 0 && (p[0].revents & POLLIN)) {
      for (;;) {
        const ssize_t n = ::read(master_, chunk, sizeof chunk);
        if (n <= 0) break;
        burst.insert(burst.end(), chunk, chunk + n);
        got = true;
      }
    }
    if (rc > 0 && !got && (p[0].revents & (POLLHUP | POLLERR))) {
      // The slave is closed: a request written just before the close is still taken (a reboot
      // needs no answer); then nobody listens.
      if (!burst.empty()) Handle(burst);
      burst.clear();
      pollfd w{wakeFd_, POLLIN, 0};
      ::poll(&w, 1, 2);
      continue;
    }
    if (!got && !burst.empty()) {
      Handle(burst);
      burst.clear();
    }
  }
}

void SetupResponder::Handle(const Bytes& burst) {
  const Line line = LineNow();
  Bytes answer;
  bool send = false;
  {
    std::lock_guard lock(mutex_);
    const bool matched = line == line_;
    heard_.push_back({burst, line, matched});
    // At a speed, parity or stop bits of its own the decoder hears only noise.
    if (!matched || !CrcModbusFrameOk(burst.data(), burst.size())) return;
    const Bytes body(burst.begin(), burst.end() - 2);
    size_t at = 0;
    if (HasAddress(config_.code)) {
      if (body[0] != address_) return;
      at = 1;
    }
    if (at >= body.size()) return;
    const uint8_t command = body[at];
    if (command == 0x00) {
      if (config_.normalTestAnswer) {
        answer = body;
      } else {
        // The error answer: bit 7 of its first byte set, then the exception code.
        answer = {0x80, 0x01};
      }
      send = true;
    } else if (command == kInitDevice) {
      const bool q7 = config_.code == 9 || config_.code == 11;
      const size_t p0 = at + 1 + (q7 ? 0 : 1);  // after the length byte of D15/D21/D27
      if (body.size() < p0 + 6) return;
      pendingAddress_ = body[p0];
      pendingLine_.parity = static_cast<uint8_t>(body[p0 + 1] >> 1);
      pendingLine_.stopBits = (body[p0 + 1] & 1) ? platform::kStopTwo : platform::kStopOne;
      pendingLine_.speed = static_cast<uint32_t>(body[p0 + 2]) | (static_cast<uint32_t>(body[p0 + 3]) << 8) |
                           (static_cast<uint32_t>(body[p0 + 4]) << 16) |
                           (static_cast<uint32_t>(body[p0 + 5]) << 24);
      pending_ = true;
      answer = body;
      if (fault_ == Fault::EchoOffByOne) answer.back() ^= 0x01;
      send = true;
    } else if (command == 0x65 || command == 0x71 || command == 0x41) {
      ++reboots_;
      Apply();
      return;
    } else {
      return;
    }
    if (!send) return;
    answer = WithCrc(answer);
    switch (fault_) {
      case Fault::Silence:
        return;
      case Fault::WrongCrc:
        answer.back() = static_cast<uint8_t>(answer.back() + 1);
        break;
      case Fault::One:
        answer.resize(1);
        break;
      case Fault::Two:
        answer.resize(2);
        break;
      default:
        break;
    }
  }
  Send(std::move(answer));
}

}  // namespace devicesim
