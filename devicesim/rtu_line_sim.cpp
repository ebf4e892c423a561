/*
 * Puts several device models on one pty and plays the slave side of a MODBUS RTU line, with faults
 * chosen per address. Start plugs the pty and launches Run, the thread that does the reading and
 * writing. TakeRequests cuts the received bytes into frames whose CRC matches, Answer asks the
 * model and applies the fault, and FlushLater writes the frames that lateAnswers_ has let go.
 * mutex_ guards the device table, the pty and lateOut_, while rx_ and late_ belong to the thread
 * and need no lock. It is held only for short copies, so model calls, paced sleeps and writes run
 * without it.
 */
#include "devicesim/rtu_line_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "devicesim/mapped_pty.h"
#include "foundation/crc.h"
#include "platform/sync.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

constexpr char kRtuLineThreadName[] = "rtusim-line";

bool CrcGood(const RtuLineSim::Bytes& b, size_t n) {
  // Four bytes are the least a frame can have: address, function and the two CRC bytes.
  return n >= 4 && EndsInModbusCrc(b.data(), n);
}

}  // namespace

RtuLineSim::RtuLineSim(Config config) : config_(config) {}

RtuLineSim::~RtuLineSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  // Taken only after the join: Run locks mutex_ in each round, so joining with it held could
  // deadlock.
  std::lock_guard lock(mutex_);
  if (pty_.present) UnmapComPort(config_.comNumber);
  pty_.Close();
}

void RtuLineSim::AddDevice(uint8_t address, std::shared_ptr<Q7DeviceModel> model) {
  std::lock_guard lock(mutex_);
  // Reuses the entry if the address is known, so a fault set before the model was added still
  // applies.
  devices_[address].model = std::move(model);
}

bool RtuLineSim::Start() {
  {
    std::lock_guard lock(mutex_);
    // The thread outlives PullOut, so a second Start plugs nothing and just reports whether the
    // adapter is in.
    if (thread_.joinable()) return pty_.present;
    if (!pty_.Plug(config_.comNumber)) return false;
  }
  thread_ = std::thread(&RtuLineSim::Run, this);
  // Named here as well as by itself: the thread may not have run yet when Start returns, and a
  // caller that tells it by its name (a benchmark that leaves the simulator out of the CPU it
  // counts) looks for it at once.
  pthread_setname_np(thread_.native_handle(), kRtuLineThreadName);
  return true;
}

void RtuLineSim::PullOut() {
  std::lock_guard lock(mutex_);
  if (!pty_.present) return;
  pty_.present = false;
  UnmapComPort(config_.comNumber);
  // A running thread may be polling this descriptor, so it is left to Run to close at the top of
  // its next round. Only without a thread is it closed here.
  if (!thread_.joinable()) pty_.Close();
}

bool RtuLineSim::PutBack() {
  PullOut();
  return RetryEachMillisecond(4000, [this]() -> std::optional<bool> {
    std::lock_guard lock(mutex_);
    // The old master is still open until Run has seen present cleared; an empty result asks for
    // another try. Plugging earlier would overwrite a descriptor the thread still uses.
    if (pty_.master >= 0) return std::nullopt;
    return pty_.Plug(config_.comNumber);
  });
}

std::string RtuLineSim::SlavePath() const {
  std::lock_guard lock(mutex_);
  return pty_.slave;
}

void RtuLineSim::SetFault(uint8_t address, Fault fault, uint8_t value) {
  std::lock_guard lock(mutex_);
  // An address without a model gets an entry here too, but Answer stays silent for it until
  // AddDevice supplies one.
  devices_[address].fault = fault;
  devices_[address].value = value;
}

void RtuLineSim::ClearFaults() {
  std::lock_guard lock(mutex_);
  for (auto& [address, device] : devices_) device.fault = Fault::None;
}

RtuLineSim::Bytes RtuLineSim::Frame(uint8_t address, const Bytes& pdu) {
  Bytes frame;
  frame.reserve(pdu.size() + 3);
  frame.push_back(address);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  AppendModbusCrc(frame);
  return frame;
}

// Works from the function code in b[1] and, for variable requests, from their byte count, so the
// length is known before the whole frame is in. The result includes the address and the CRC.
int32_t RtuLineSim::RequestLength(const Bytes& b) {
  if (b.size() < 2) return 0;
  switch (b[1]) {
    case 0x01:
    case 0x02:
    case 0x03:
    case 0x04:
    case 0x05:
    case 0x06:
      return 8;
    case 0x0F:
    case 0x10:
      // b[6] is the byte count: writing two registers with 0x10 carries 4 data bytes, so 7 + 4 + 2
      // = 13.
      return b.size() < 7 ? 0 : 7 + b[6] + 2;
    case 0x11:
      return 4;
    case 0x14:
    case 0x15:
      return b.size() < 3 ? 0 : 3 + b[2] + 2;
    case 0x16:
      return 10;
    case 0x17:
      return b.size() < 11 ? 0 : 11 + b[10] + 2;
    default:
      return -1;
  }
}

std::vector<RtuLineSim::Bytes> RtuLineSim::Requests(uint8_t address) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(address);
  return it == devices_.end() ? std::vector<Bytes>{} : it->second.requests;
}

void RtuLineSim::WriteOut(int fd, const Bytes& bytes) {
  // Sleeping before the write makes the frame readable about when its last byte would have
  // arrived: 8 bytes at 9600 baud wait 8 x 10,000,000 / 9600 = 8333 us. The thread reads no
  // requests meanwhile.
  if (config_.pacedBaud != 0) {
    // The bytes' time on the wire, ten bits each.
    const auto us = static_cast<int64_t>(bytes.size()) * 10'000'000 / config_.pacedBaud;
    std::this_thread::sleep_for(std::chrono::microseconds(us));
  }
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    // The pty's buffer is full: wait up to 100 ms for room, then give up the rest of the frame.
    if (n < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      if (::poll(&p, 1, 100) > 0 && !(p.revents & (POLLHUP | POLLERR))) continue;
    }
    return;  // the slave is closed: the answer goes nowhere
  }
}

// Needs a whole frame of at least 4 bytes with a matching CRC, as TakeRequests passes it; the PDU
// then has at least its function code.
void RtuLineSim::Answer(int fd, const Bytes& request) {
  const uint8_t address = request[0];
  const Bytes pdu(request.begin() + 1, request.end() - 2);
  std::shared_ptr<Q7DeviceModel> model;
  Fault fault = Fault::None;
  uint8_t value = 0;
  {
    // Copies what is needed, so SetFault or Requests on another thread need not wait for the
    // model, and the shared pointer keeps the model alive if AddDevice replaces it meanwhile.
    std::lock_guard lock(mutex_);
    auto it = devices_.find(address);
    if (it == devices_.end() || !it->second.model) return;
    it->second.requests.push_back(pdu);
    model = it->second.model;
    fault = it->second.fault;
    value = it->second.value;
  }
  // Answers held back leave now, while this request waits.
  lateAnswers_.RequestArrived();
  Bytes answer = model->HandlePdu(pdu);
  // A silent device has still carried out the request. The flush is for earlier answers that
  // RequestArrived may just have released.
  if (answer.empty() || fault == Fault::Silent) {
    FlushLater(fd);
    return;
  }
  Bytes frame;
  // Faults in this switch change the content before Frame computes the CRC, so the CRC matches.
  // Those in the next switch damage the finished frame.
  switch (fault) {
    case Fault::Exception:
      frame = Frame(address, {static_cast<uint8_t>(pdu[0] | 0x80), value});
      break;
    case Fault::OtherAddress:
      frame = Frame(static_cast<uint8_t>(address + 1), answer);
      break;
    case Fault::Over100: {
      Bytes body = answer;
      // Longer answers are cut to the same size. The count byte becomes 117 - 2 = 115, the bytes
      // that follow it.
      body.resize(117, 0x5A);  // 1 + 117 + 2 = 120 bytes
      if (body.size() > 1) body[1] = static_cast<uint8_t>(body.size() - 2);
      frame = Frame(address, body);
      break;
    }
    default:
      frame = Frame(address, answer);
      break;
  }
  const size_t n = frame.size();
  switch (fault) {
    case Fault::FlipByte:
      frame[n - 3] ^= 0xFF;
      break;
    case Fault::WrongCrc: {
      // The CRC is joined low byte first so that the carry works: bytes FF 12 are 0x12FF, which
      // becomes 0x1300 and goes out as 00 13.
      uint16_t crc = static_cast<uint16_t>(frame[n - 2] | (frame[n - 1] << 8));
      ++crc;
      frame[n - 2] = static_cast<uint8_t>(crc & 0xFF);
      frame[n - 1] = static_cast<uint8_t>(crc >> 8);
      break;
    }
    case Fault::CrcHighFirst:
      std::swap(frame[n - 2], frame[n - 1]);
      break;
    case Fault::Short:
      frame.resize(std::min<size_t>(n, value == 0 ? 3 : value));
      break;
    case Fault::Late:
      // A value of 20 gives 200 ms, and 0 counts as 1, giving 10 ms. Run sends the frame when due,
      // and the line serves other requests until then.
      late_.push_back({platform::MonotonicMs() + (value == 0 ? 1 : value) * 10, std::move(frame)});
      return;
    default:
      break;
  }
  // Through the line's late answers: a held one leaves when the next request comes.
  lateAnswers_.Answer(frame, [this](const Bytes& f) { SendLater(f); });
  FlushLater(fd);
}

void RtuLineSim::SendLater(const Bytes& frame) {
  // Only queues the frame: callers may be on another thread, and leaving the writes to the line's
  // thread keeps frames from mixing.
  std::lock_guard lock(mutex_);
  lateOut_.push_back(frame);
}

void RtuLineSim::FlushLater(int fd) {
  std::deque<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    out.swap(lateOut_);
  }
  for (const Bytes& frame : out) {
    WriteOut(fd, frame);
    ++answersSent_;
  }
}

// Finds frames without relying on pauses between them. When the CRC fails, one byte is dropped and
// the search starts again at the next: a stray 00 before a good 8-byte request costs one bad byte,
// then the request is found.
void RtuLineSim::TakeRequests(int fd) {
  while (!rx_.empty()) {
    const int32_t length = RequestLength(rx_);
    if (length == 0) return;
    if (length < 0) {
      // A function of unknown request length: a whole frame when everything held checks.
      if (CrcGood(rx_, rx_.size())) {
        const Bytes request = std::move(rx_);
        rx_.clear();
        ++goodRequests_;
        Answer(fd, request);
        return;
      }
      // More bytes may still complete the frame. An RTU frame has at most 256 bytes, so with 300
      // held the head cannot be the start of just one, and bytes are dropped.
      if (rx_.size() < 300) return;
      ++badBytes_;
      rx_.erase(rx_.begin());
      continue;
    }
    if (rx_.size() < static_cast<size_t>(length)) return;
    if (!CrcGood(rx_, static_cast<size_t>(length))) {
      ++badBytes_;
      rx_.erase(rx_.begin());
      continue;
    }
    const Bytes request(rx_.begin(), rx_.begin() + length);
    rx_.erase(rx_.begin(), rx_.begin() + length);
    ++goodRequests_;
    Answer(fd, request);
  }
}

void RtuLineSim::Run() {
  platform::SetCurrentThreadName(kRtuLineThreadName);
  while (!stop_) {
    int fd = -1;
    {
      std::lock_guard lock(mutex_);
      if (!pty_.present) pty_.Close();
      fd = pty_.master;
    }
    if (fd < 0) {
      rx_.clear();
      late_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    int timeoutMs = 5;
    const int64_t now = platform::MonotonicMs();
    // Each clamp can only lower the time-out, so the earliest due answer decides: 3 ms and 9 ms
    // left give 3, and an overdue one gives 0. The 5 ms ceiling also bounds how late stop_, a
    // pull-out or a queued answer is noticed.
    for (const Due& d : late_) timeoutMs = static_cast<int>(std::clamp<int64_t>(d.atMs - now, 0, timeoutMs));
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, timeoutMs);
    bool hangup = (p.revents & (POLLHUP | POLLERR)) != 0;
    if (p.revents & POLLIN) {
      // Requests that came in before the hang-up are still handed to their models.
      if (ReadPending(fd, rx_)) hangup = true;
      TakeRequests(fd);
    }
    if (hangup) {
      // The master has the slave closed (a recovery): what was half-received or due is lost.
      rx_.clear();
      late_.clear();
      // With the slave closed poll reports the hang-up at once, so without this sleep the loop
      // would spin.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    FlushLater(fd);  // held answers whose time ran out
    // Read again because models and paced writes may have taken time since the poll.
    const int64_t after = platform::MonotonicMs();
    // Delays differ by address, so late_ is not sorted by time and has to be scanned whole. After
    // an erase the index stays, as the next entry has moved into its place.
    for (size_t i = 0; i < late_.size();) {
      if (late_[i].atMs <= after) {
        WriteOut(fd, late_[i].bytes);
        late_.erase(late_.begin() + static_cast<std::ptrdiff_t>(i));
      } else {
        ++i;
      }
    }
  }
}

}  // namespace devicesim
