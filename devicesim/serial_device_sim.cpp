/*
 * Runs one device model behind a pty that stands for a serial adapter, answering requests and
 * sending the model's stream. The thread in Run does the reading and writing: received bytes
 * gather in rx_, TakeRequests cuts out PDUs for the model, and answers pass through answersOut_,
 * and delayed_ if a delay is set, to Queue. Queue appends frames to out_, which Flush writes as
 * the pacing allows. Other threads act through atomics or fields under mutex_, and most of them
 * then write to an eventfd so that the thread's poll returns early.
 */
#include "devicesim/serial_device_sim.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "devicesim/mapped_pty.h"
#include "foundation/crc.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

int64_t NowNs() {
  // The steady clock keeps due times and pacing unaffected when the system time is changed.
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

SerialDeviceSim::SerialDeviceSim(std::shared_ptr<Q7DeviceModel> model, Config config)
    : model_(std::move(model)), config_(config) {
  pty_.appear = config_.appear;
  // Non-blocking, because the thread reads it in rounds where nobody may have written to it.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

SerialDeviceSim::~SerialDeviceSim() {
  stop_ = true;
  Wake();
  // Joined before the lock, which Run needs to finish its round, and before wakeFd_ is closed,
  // which Run polls.
  if (thread_.joinable()) thread_.join();
  std::lock_guard lock(mutex_);
  if (pty_.present) pty_.Withdraw(config_.comNumber);
  pty_.Close();
  if (wakeFd_ >= 0) ::close(wakeFd_);
}

bool SerialDeviceSim::Start() {
  {
    std::lock_guard lock(mutex_);
    if (thread_.joinable()) return pty_.present;
    if (!pty_.Plug(config_.comNumber)) return false;
  }
  thread_ = std::thread(&SerialDeviceSim::Run, this);
  return true;
}

void SerialDeviceSim::PullOut() {
  std::lock_guard lock(mutex_);
  if (!pty_.present) return;
  pty_.Withdraw(config_.comNumber);
  // The thread polls the master outside the lock; it sees the adapter gone and closes the master
  // itself at the top of its next round (closing it here could hand its number to another file).
  if (!thread_.joinable()) pty_.Close();
  Wake();
}

bool SerialDeviceSim::PutBack() {
  PullOut();
  // Wait for the thread to let the old master go.
  return RetryEachMillisecond(2000, [this]() -> std::optional<bool> {
    {
      std::lock_guard lock(mutex_);
      if (pty_.master < 0) {
        // A failed Plug ends the retries with false; only a master that is still open is worth
        // another try.
        if (!pty_.Plug(config_.comNumber)) return false;
        Wake();
        return true;
      }
    }
    // Gets the thread out of its poll and to the top of its loop, where it closes the old master.
    Wake();
    return std::nullopt;
  });
}

bool SerialDeviceSim::Present() const {
  std::lock_guard lock(mutex_);
  return pty_.present;
}

std::string SerialDeviceSim::SlavePath() const {
  std::lock_guard lock(mutex_);
  return pty_.slave;
}

void SerialDeviceSim::SetSilent(bool silent) {
  silent_ = silent;
}

void SerialDeviceSim::CorruptNextAnswer(Corruption corruption) {
  std::lock_guard lock(mutex_);
  corruption_ = corruption;
}

void SerialDeviceSim::RewriteNextAnswer(std::function<Bytes(const Bytes&)> rewrite) {
  std::lock_guard lock(mutex_);
  rewrite_ = std::move(rewrite);
}

void SerialDeviceSim::SetByteByByte(bool on) {
  byteByByte_ = on;
}

void SerialDeviceSim::SetAnswerDelayMs(int32_t ms) {
  answerDelayMs_ = std::max(ms, 0);
}

void SerialDeviceSim::Send(Bytes bytes) {
  {
    std::lock_guard lock(mutex_);
    // Run moves these bytes behind whatever out_ already holds, so they do not split a frame. If
    // the adapter is out by then they are dropped.
    injected_.insert(injected_.end(), bytes.begin(), bytes.end());
  }
  Wake();
}

SerialDeviceSim::Bytes SerialDeviceSim::Frame(const Bytes& body) const {
  Bytes frame = body;
  if (!config_.virtualCom) AppendModbusCrc(frame);
  return frame;
}

std::vector<SerialDeviceSim::Bytes> SerialDeviceSim::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void SerialDeviceSim::Wake() {
  if (wakeFd_ < 0) return;
  const uint64_t one = 1;
  // The eventfd adds up writes, so several wakes before one read count as one. A write refused
  // because the counter is full loses nothing, as the descriptor is readable anyway.
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
}

// Only answers use up the one-time corruption and rewrite; stream frames pass unchanged and leave
// both for the next answer.
void SerialDeviceSim::Queue(Bytes frame, bool answer) {
  if (answer) {
    std::function<Bytes(const Bytes&)> rewrite;
    Corruption corruption = Corruption::None;
    {
      std::lock_guard lock(mutex_);
      // Swapping with empty values takes and resets them in one step under the lock, so each
      // applies to one answer.
      std::swap(rewrite, rewrite_);
      std::swap(corruption, corruption_);
    }
    const size_t n = frame.size();
    switch (corruption) {
      case Corruption::FlipByte:
        // With a CRC, a 4-byte frame has body bytes 0 and 1, so index 1 is still body; a 3-byte
        // frame has only byte 0 before its CRC.
        if (n > 1) frame[n > 3 ? 1 : 0] ^= 0xFF;
        break;
      case Corruption::WrongCrc:
        // Only the low byte changes, without a carry: FF becomes 00 and the high byte stays.
        if (n >= 2) frame[n - 2] = static_cast<uint8_t>(frame[n - 2] + 1);
        break;
      case Corruption::CrcHighFirst:
        if (n >= 2) std::swap(frame[n - 2], frame[n - 1]);
        break;
      case Corruption::None:
        break;
    }
    // Called without the lock, so the function may use this object's locking methods. It sees the
    // frame after any corruption, and an empty result sends nothing.
    if (rewrite) frame = rewrite(frame);
  }
  out_.insert(out_.end(), frame.begin(), frame.end());
}

void SerialDeviceSim::TakeRequests() {
  const size_t crc = config_.virtualCom ? 0 : 2;
  // head moves over taken and dropped bytes, and rx_ is erased once at the end instead of for each
  // request. An incomplete request stays at the front for the next read.
  size_t head = 0;
  while (head < rx_.size()) {
    const uint8_t* b = rx_.data() + head;
    const size_t n = rx_.size() - head;
    const int32_t length = Q7DeviceModel::RequestPduLength(std::span<const uint8_t>(b, n));
    if (length == 0) break;
    if (length < 0) {
      ++badBytes_;
      ++head;
      continue;
    }
    const size_t pdu = static_cast<size_t>(length);
    // The length covers the PDU alone: a 5-byte PDU needs 7 bytes held on a line with CRC, and 5
    // on virtual COM, where it is taken unchecked.
    if (n < pdu + crc) break;
    if (crc != 0 && !EndsInModbusCrc(b, pdu + crc)) {
      ++badBytes_;
      ++head;
      continue;
    }
    Bytes request(b, b + pdu);
    head += pdu + crc;
    ++goodRequests_;
    {
      std::lock_guard lock(mutex_);
      requests_.push_back(request);
    }
    // The request is already recorded and counted, but the model does not see it, so a write has
    // no effect while silent.
    if (silent_) continue;
    // Answers held back leave now, while this request waits; this one's may be held in turn.
    lateAnswers_.RequestArrived();
    lateAnswers_.Answer(model_->HandlePdu(request), [this](const Bytes& answer) { SendAnswer(answer); });
    // Picks up an answer given at once, so it is framed before the next request in rx_ is handled.
    TakeAnswers();
  }
  rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(head));
}

void SerialDeviceSim::SendAnswer(const Bytes& answer) {
  {
    std::lock_guard lock(mutex_);
    answersOut_.push_back(answer);
  }
  Wake();
}

void SerialDeviceSim::TakeAnswers() {
  std::deque<Bytes> answers;
  {
    std::lock_guard lock(mutex_);
    answers.swap(answersOut_);
  }
  for (Bytes& answer : answers) {
    // While any answer waits, later ones line up behind it even with no delay. If the delay drops
    // from 50 ms to 0 with one answer waiting, the next cannot overtake it.
    if (const int32_t delay = answerDelayMs_.load(); delay > 0 || !delayed_.empty()) {
      delayed_.push_back({NowNs() + static_cast<int64_t>(delay) * 1'000'000, Frame(answer)});
    } else {
      Queue(Frame(answer), true);
    }
  }
}

void SerialDeviceSim::Flush(int fd) {
  if (outHead_ >= out_.size()) {
    out_.clear();
    outHead_ = 0;
    return;
  }
  size_t allowed = out_.size() - outHead_;
  // One byte a call; Run then waits about 1 ms in poll before the next.
  if (byteByByte_) allowed = 1;
  if (config_.pacedBaud != 0) {
    // Tokens are bytes the line could have carried so far. At 115200 baud the rate is 11520 bytes
    // per second, so 1 ms adds 11.52: 11 bytes may leave and 0.52 is kept for the next round.
    const double rate = config_.pacedBaud / 10.0;  // bytes per second (start, 8 data, stop)
    const int64_t now = NowNs();
    if (tokensAtNs_ == 0) tokensAtNs_ = now;
    tokens_ += static_cast<double>(now - tokensAtNs_) * rate / 1e9;
    tokensAtNs_ = now;
    // A line keeps its rate: a thread that could not run for a while sends what the line would
    // have carried meanwhile (up to 0.1 s of it) at once, as a program reading late finds it.
    tokens_ = std::min(tokens_, std::max(rate * 0.1, 16.0));
    allowed = std::min(allowed, static_cast<size_t>(tokens_));
  }
  if (allowed == 0) return;
  const ssize_t n = ::write(fd, out_.data() + outHead_, allowed);
  // Only bytes the pty took are charged and passed over; after a partial write or a full buffer
  // the rest waits for the next round.
  if (n > 0) {
    outHead_ += static_cast<size_t>(n);
    bytesSent_ += static_cast<uint64_t>(n);
    if (config_.pacedBaud != 0) tokens_ -= static_cast<double>(n);
  } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
    // The slave is closed: what was on its way is lost.
    out_.clear();
    outHead_ = 0;
  }
  if (outHead_ >= out_.size()) {
    out_.clear();
    outHead_ = 0;
  }
}

void SerialDeviceSim::Run() {
  platform::SetCurrentThreadName("serialsim-line");
  while (!stop_) {
    int fd = -1;  // only this thread closes it
    {
      std::lock_guard lock(mutex_);
      if (!pty_.present) pty_.Close();
      if (pty_.master < 0) {
        out_.clear();
        outHead_ = 0;
        rx_.clear();
        slaveOpen_ = false;
        injected_.clear();
      } else if (!injected_.empty()) {
        // Moved under the lock while the adapter is in; from here on the bytes are paced like any
        // other output.
        out_.insert(out_.end(), injected_.begin(), injected_.end());
        injected_.clear();
      }
      fd = pty_.master;
    }
    if (fd < 0) {
      // Unplugged: the device's stream goes nowhere.
      streamLost_ += model_->ProduceStream().size();
      // Waits on the eventfd alone, so PutBack or the destructor ends the 5 ms early. The read
      // resets the counter, which would otherwise make each later poll return at once.
      pollfd w{wakeFd_, POLLIN, 0};
      ::poll(&w, 1, 5);
      uint64_t v;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
      continue;
    }
    const bool pending = outHead_ < out_.size();
    const bool paced = config_.pacedBaud != 0 || byteByByte_;
    // POLLOUT is asked for only when output may leave at full speed. On a paced line the pty is
    // writable nearly all the time, so poll would return at once and the loop would spin; there
    // the 1 ms time-out sets the rhythm.
    pollfd p[2] = {{fd, static_cast<short>(POLLIN | (pending && !paced && slaveOpen_ ? POLLOUT : 0)), 0},
                   {wakeFd_, POLLIN, 0}};
    int timeoutMs = 5;
    if (pending || model_->Streaming() || !delayed_.empty()) timeoutMs = 1;
    ::poll(p, 2, timeoutMs);
    if (p[1].revents & POLLIN) {
      uint64_t v;
      [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
    }
    bool hangup = (p[0].revents & (POLLHUP | POLLERR)) != 0;
    if ((p[0].revents & POLLIN) && ReadPending(fd, rx_)) hangup = true;
    if (hangup) {
      // The link has the slave closed (a recovery, or it never opened it): wait, drop what was
      // to be sent.
      if (slaveOpen_) ++hangups_;
      slaveOpen_ = false;
      rx_.clear();
      out_.clear();
      outHead_ = 0;
      delayed_.clear();
      streamLost_ += model_->ProduceStream().size();
      // The master would report its hang-up at once, so only the eventfd is polled here. Its
      // counter is left for the next round to read.
      pollfd w{wakeFd_, POLLIN, 0};
      ::poll(&w, 1, 2);
      continue;
    }
    slaveOpen_ = true;
    TakeRequests();
    TakeAnswers();  // held answers whose time ran out
    // Only the front is checked, which keeps answers in order: one with a shorter delay waits for
    // those before it.
    while (!delayed_.empty() && delayed_.front().dueNs <= NowNs()) {
      Queue(std::move(delayed_.front().frame), true);
      delayed_.pop_front();
    }
    // Taken after the answers, so an answer ready in this round goes into out_ ahead of new stream
    // messages.
    for (Bytes& message : model_->ProduceStream()) {
      if (silent_) {
        ++streamLost_;
        continue;
      }
      Queue(Frame(message), false);
      ++streamSent_;
    }
    Flush(fd);
  }
}

}  // namespace devicesim
