/*
 * Puts the classic units on pseudo-terminals, with one worker thread per simulator doing the port
 * I/O. The RS-485 thread collects bytes in rx_, cuts out frames with a good CRC, lets the
 * addressed unit answer, applies the line fault and passes the frame through lateAnswers_ into
 * out_, from which it is written. The D11 thread works out how many frames are due by the clock,
 * fetches them from the unit and writes them. Both threads ask line_.Round() for the current
 * descriptor at the top of their loop, which is how pulling out and putting back reaches them.
 */
#include "devicesim/classic_line_sim.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "decoders/classic/classic_commands.h"
#include "devicesim/mapped_pty.h"
#include "foundation/crc.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

// Needs n of at least 2 and n bytes present in b; TakeRequests checks the latter before calling.
// The low CRC byte comes first on the wire.
bool GoodCrc(const ClassicLineSim::Bytes& b, size_t n) {
  const uint16_t crc = CrcModbusValue(b.data(), n - 2);
  return b[n - 2] == (crc & 0xFF) && b[n - 1] == (crc >> 8);
}

// True while the pty's slave is open (a hang-up otherwise).
bool SlaveOpen(int fd) {
  pollfd p{fd, POLLOUT, 0};
  ::poll(&p, 1, 0);
  // poll reports POLLHUP whether or not it was requested, and the zero time-out makes this a plain
  // look at the current state.
  return (p.revents & POLLHUP) == 0;
}

}  // namespace

// ---- RS-485 line -----------------------------------------------------------------------------------

ClassicLineSim::ClassicLineSim(Config config) : config_(config), line_(config.comNumber) {}

ClassicLineSim::~ClassicLineSim() {
  // The flag has to be set before the join, since the thread leaves its loop only on seeing it.
  // Without a successful Start there is nothing to join.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

void ClassicLineSim::AddDevice(uint8_t address, std::shared_ptr<ClassicDeviceModel> unit) {
  std::lock_guard lock(mutex_);
  // Replacing the unit at an address keeps that address's fault and recorded frames.
  units_[address].model = std::move(unit);
}

bool ClassicLineSim::Start() {
  if (thread_.joinable()) return true;
  // The pty must exist before the thread, which starts using line_ at once. When it cannot be
  // made, no thread is left behind and Start can be called again.
  if (!line_.Start()) return false;
  thread_ = std::thread(&ClassicLineSim::Run, this);
  return true;
}

void ClassicLineSim::PullOut() {
  line_.PullOut();
}

bool ClassicLineSim::PutBack() {
  return line_.PutBack();
}

std::string ClassicLineSim::SlavePath() const {
  return line_.Slave();
}

void ClassicLineSim::SetFault(uint8_t address, Fault fault) {
  std::lock_guard lock(mutex_);
  // Setting a fault for an address without a unit creates an entry with no model; Serve treats it
  // as absent until AddDevice fills it in.
  units_[address].fault = fault;
}

ClassicLineSim::Bytes ClassicLineSim::Frame(uint8_t address, uint8_t command, const Bytes& data) {
  Bytes frame(data.size() + classic::kFrame485Overhead);
  // The buffer is sized for the data plus overhead, then cut to the length BuildRequest returns.
  // Answers share the layout of requests, so the request builder serves both.
  frame.resize(classic::BuildRequest(classic::Framing::Frame485, address, command, data, frame));
  return frame;
}

ClassicLineSim::Bytes ClassicLineSim::ExceptionFrame(uint8_t address, uint8_t command, uint8_t error) {
  return Frame(address, static_cast<uint8_t>(command | classic::kFrame485ExceptionBit), {error});
}

std::vector<ClassicLineSim::Bytes> ClassicLineSim::RequestFrames(uint8_t address) const {
  std::lock_guard lock(mutex_);
  auto it = units_.find(address);
  return it == units_.end() ? std::vector<Bytes>{} : it->second.requests;
}

std::vector<ClassicLineSim::Bytes> ClassicLineSim::AnswerFrames(uint8_t address) const {
  std::lock_guard lock(mutex_);
  auto it = units_.find(address);
  return it == units_.end() ? std::vector<Bytes>{} : it->second.answers;
}

void ClassicLineSim::Serve(int fd, const Bytes& request) {
  const uint8_t address = request[0];
  const uint8_t command = request[1];
  std::shared_ptr<ClassicDeviceModel> model;
  Fault fault = Fault::None;
  {
    std::lock_guard lock(mutex_);
    auto it = units_.find(address);
    // An absent unit also leaves no trace in the request record.
    if (it == units_.end() || !it->second.model) return;
    it->second.requests.push_back(request);
    // The model is copied out so that mutex_ is free while the unit works; the shared pointer
    // keeps it alive if AddDevice replaces it meanwhile.
    model = it->second.model;
    fault = it->second.fault;
  }
  // Answers held back leave now, while this request waits.
  lateAnswers_.RequestArrived();
  FlushAnswers(fd);
  const ClassicDeviceModel::Answer answer =
      model->Handle(command, std::span<const uint8_t>(request.data() + 3, request.size() - 5));
  if (answer.kind == ClassicDeviceModel::Answer::Kind::Silent) return;
  // Changed before the frame is built, so the CRC matches the false address. Address 255 becomes
  // 0.
  const uint8_t from = fault == Fault::OtherAddress ? static_cast<uint8_t>(address + 1) : address;
  Bytes frame = answer.kind == ClassicDeviceModel::Answer::Kind::Exception
                    ? ExceptionFrame(from, command, answer.error)
                    : Frame(from, command, answer.data);
  const size_t n = frame.size();
  if (fault == Fault::WrongCrc) {
    // The sum is taken on the 16-bit value, so the carry reaches the high byte: wire bytes FF 12
    // mean 0x12FF and become 00 13.
    const uint16_t crc = static_cast<uint16_t>((frame[n - 2] | (frame[n - 1] << 8)) + 1);
    frame[n - 2] = static_cast<uint8_t>(crc & 0xFF);
    frame[n - 1] = static_cast<uint8_t>(crc >> 8);
  } else if (fault == Fault::CrcSwapped) {
    std::swap(frame[n - 2], frame[n - 1]);
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded after the fault is applied and before the frame is handed on. It is filed under the
    // address that was asked, even when the frame carries another one.
    units_[address].answers.push_back(frame);
  }
  // The callback takes mutex_, so this call must be made without holding it.
  lateAnswers_.Answer(frame, [this](const Bytes& f) {
    std::lock_guard lock(mutex_);
    out_.push_back(f);
  });
  FlushAnswers(fd);
}

void ClassicLineSim::FlushAnswers(int fd) {
  std::deque<Bytes> out;
  {
    std::lock_guard lock(mutex_);
    // Swapping the queue out keeps its order and releases mutex_ before the writes, which may
    // sleep or wait for room in the pty.
    out.swap(out_);
  }
  for (const Bytes& frame : out) WriteFrame(fd, frame);
}

void ClassicLineSim::WriteFrame(int fd, const Bytes& frame) {
  if (config_.pacedBaud != 0) {
    // The wait comes before the write, so the frame appears when its last byte would have arrived:
    // 13 bytes at 115,200 baud take about 1,128 us.
    std::this_thread::sleep_for(
        std::chrono::microseconds(static_cast<int64_t>(frame.size()) * 10'000'000 / config_.pacedBaud));
  }
  size_t done = 0;
  // Testing stop_ lets the destructor finish even when nobody drains a full pty.
  while (done < frame.size() && !stop_) {
    const ssize_t w = ::write(fd, frame.data() + done, frame.size() - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w < 0 && errno == EAGAIN) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
    } else {
      return;  // nobody has the port open: the answer goes nowhere
    }
  }
}

void ClassicLineSim::TakeRequests(int fd) {
  while (rx_.size() >= classic::kFrame485HeadSize) {
    // The third byte gives the data length. An incomplete frame stays in rx_ for the next read.
    const size_t length = static_cast<size_t>(rx_[2]) + classic::kFrame485Overhead;
    if (rx_.size() < length) return;
    if (!GoodCrc(rx_, length)) {
      ++badBytes_;
      // Dropping a single byte and trying again finds the next frame start after noise; discarding
      // the whole supposed frame could throw away a good request inside it.
      rx_.erase(rx_.begin());
      continue;
    }
    const Bytes request(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(length));
    rx_.erase(rx_.begin(), rx_.begin() + static_cast<std::ptrdiff_t>(length));
    Serve(fd, request);
  }
}

void ClassicLineSim::Run() {
  platform::SetCurrentThreadName("classicsim-line");
  uint8_t chunk[512];
  while (!stop_) {
    const int fd = line_.Round();
    if (fd < 0) {
      // Pulled out: nothing reaches the line.
      rx_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      continue;
    }
    // The 5 ms limit bounds how long a queued answer or a stop request waits on an idle line.
    pollfd p{fd, POLLIN, 0};
    ::poll(&p, 1, 5);
    // Tested before the hang-up, so bytes that arrived just before the port closed are still read
    // and served.
    if (p.revents & POLLIN) {
      // Reads until nothing is left; this relies on a non-blocking descriptor, as a blocking one
      // would hang on the last read.
      for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n <= 0) break;
        rx_.insert(rx_.end(), chunk, chunk + n);
      }
      TakeRequests(fd);
      FlushAnswers(fd);
    } else if (p.revents & (POLLHUP | POLLERR)) {
      // The port is closed: what was half-received is lost.
      rx_.clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    } else {
      FlushAnswers(fd);  // held answers whose time ran out
    }
  }
}

// ---- D11 stream ------------------------------------------------------------------------------------

D11StreamSim::D11StreamSim(std::shared_ptr<ClassicDeviceModel> unit, Config config)
    : unit_(std::move(unit)), config_(config), line_(config.comNumber) {}

D11StreamSim::~D11StreamSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool D11StreamSim::Start() {
  if (thread_.joinable()) return true;
  if (!line_.Start()) return false;
  thread_ = std::thread(&D11StreamSim::Run, this);
  return true;
}

void D11StreamSim::SetStalled(bool stalled) {
  stalled_ = stalled;
}

void D11StreamSim::PullOut() {
  line_.PullOut();
}

bool D11StreamSim::PutBack() {
  return line_.PutBack();
}

void D11StreamSim::InjectGarbage(Bytes bytes) {
  std::lock_guard lock(mutex_);
  // Several injections before the thread's next write join into one run of bytes.
  garbage_.insert(garbage_.end(), bytes.begin(), bytes.end());
}

bool D11StreamSim::WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (stop_) return false;
    const ssize_t w = ::write(fd, data + done, size - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
      bytesSent_ += static_cast<uint64_t>(w);
      continue;
    }
    // A full pty falls through to the wait below; other errors end the write. Bytes already
    // written stay counted in bytesSent_.
    if (w < 0 && errno != EAGAIN) return false;
    pollfd p{fd, POLLOUT, 0};
    ::poll(&p, 1, 5);
    if (p.revents & POLLHUP) return false;
  }
  return true;
}

void D11StreamSim::Run() {
  platform::SetCurrentThreadName("d11sim-stream");
  constexpr size_t kChunkFrames = 128;
  int64_t baseUs = 0;
  uint64_t sentSinceBase = 0;
  bool pacing = false;
  while (!stop_) {
    const int fd = line_.Round();
    if (fd < 0 || stalled_ || !SlaveOpen(fd)) {
      // Makes the next active round take a new time base, so the time spent stalled or closed is
      // not made up with a burst.
      pacing = false;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    if (!pacing) {
      baseUs = SteadyMicros();
      sentSinceBase = 0;
      pacing = true;
    }
    size_t frames = kChunkFrames;
    if (config_.bytesPerSecond != 0) {
      const int64_t elapsedUs = SteadyMicros() - baseUs;
      // Counted from the base and not from the last round, so rounding does not add up. At 10,470
      // bytes/s, 10 ms make 104 bytes due, which the last division turns into whole frames.
      const uint64_t dueFrames =
          static_cast<uint64_t>(elapsedUs) * config_.bytesPerSecond / 1'000'000 / d11::kFrameSize;
      if (dueFrames <= sentSinceBase) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      // A larger backlog goes out in chunks without sleeping, with stop, stall and pull-out
      // checked between them.
      frames = static_cast<size_t>(std::min<uint64_t>(dueFrames - sentSinceBase, kChunkFrames));
    }
    Bytes garbage;
    {
      std::lock_guard lock(mutex_);
      garbage.swap(garbage_);
    }
    // Garbage goes out between whole batches and does not count towards the pace, though BytesSent
    // includes it.
    if (!garbage.empty() && !WriteAll(fd, garbage.data(), garbage.size())) continue;
    // The unit's position moves on here, after the stall check, which is why a stall skips no
    // frames. FramesSent counts a batch only once it is written completely.
    const Bytes bytes = unit_->D11Frames(frames);
    if (!WriteAll(fd, bytes.data(), bytes.size())) continue;
    framesSent_ += frames;
    sentSinceBase += frames;
  }
}

}  // namespace devicesim
