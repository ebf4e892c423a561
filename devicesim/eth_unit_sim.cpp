/*
 * Runs a simulated Ethernet unit on one thread that polls its sockets with a pause of about a
 * millisecond. A pass accepts newcomers, cuts whole requests out of the received bytes, has the
 * model answer them, and writes answers and stream messages. Answers travel through LateAnswers
 * into a queue with its own lock, marked with the number of their connection, so that one held
 * back does not reach a later connection. A pass holds mutex_ from start to end, so calls that
 * take it land between passes.
 */
#include "devicesim/eth_unit_sim.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>

#include "devicesim/loopback_ports.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

constexpr size_t kMbap = 7;

}  // namespace

EthUnitSim::EthUnitSim(std::shared_ptr<Q7DeviceModel> model, Config config)
    : model_(std::move(model)), config_(config) {}

EthUnitSim::~EthUnitSim() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
}

bool EthUnitSim::Start() {
  if (port_ == 0) {
    platform::Socket r;
    platform::Socket d;
    uint16_t p = 0;
    if (!ListenPortPair(1, r, d, p)) return false;
    std::lock_guard lock(mutex_);
    listenR_ = std::move(r);
    listenD_ = std::move(d);
    port_ = p;
  }
  thread_ = std::thread([this] { Run(); });
  return true;
}

void EthUnitSim::Refuse() {
  std::lock_guard lock(mutex_);
  listenR_.Close();
  listenD_.Close();
  conR_.Close();
  conD_.Close();
  rx_.clear();
}

bool EthUnitSim::Listen() {
  std::lock_guard lock(mutex_);
  listenR_ = platform::TcpListen("127.0.0.1", port_);
  listenD_ = platform::TcpListen("127.0.0.1", static_cast<uint16_t>(port_ + 1));
  // False when either port could not be taken; the other one, if it was, goes on listening.
  return listenR_.valid() && listenD_.valid();
}

void EthUnitSim::Drop() {
  std::lock_guard lock(mutex_);
  conR_.Close();
  conD_.Close();
  rx_.clear();
}

void EthUnitSim::SetSilent(bool silent) {
  silent_ = silent;
}

void EthUnitSim::SetByteByByte(bool on) {
  byteByByte_ = on;
}

void EthUnitSim::RewriteNextAnswer(Bytes bytes) {
  std::lock_guard lock(mutex_);
  rewrite_ = std::move(bytes);
  rewriteSet_ = true;
}

void EthUnitSim::SendOnStream(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (conD_.valid()) Write(conD_, bytes, false);
}

void EthUnitSim::BadLengthNextAnswer(LengthFault fault) {
  std::lock_guard lock(mutex_);
  lengthFault_ = fault;
  lengthFaultSet_ = true;
}

void EthUnitSim::SendGarbage(Garbage kind) {
  // The length is little-endian behind the code: 58 02 is 2 x 256 + 88 = 600.
  const Bytes bytes =
      kind == Garbage::UnknownCode ? Bytes{0x5A, 4, 0, 1, 2, 3, 4} : Bytes{100, 0x58, 0x02, 1, 2, 3};
  SendOnStream(bytes);
}

EthUnitSim::Bytes EthUnitSim::LastRequest() {
  std::lock_guard lock(mutex_);
  return lastRequest_;
}

void EthUnitSim::Write(platform::Socket& socket, const Bytes& bytes, bool segments) {
  if (!segments) {
    platform::WriteAll(socket, bytes.data(), bytes.size(), 1000);
    return;
  }
  // The callers hold mutex_, so a 20-byte answer sent this way keeps it for at least 2 ms.
  for (uint8_t b : bytes) {
    platform::WriteAll(socket, &b, 1, 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
}

void EthUnitSim::Serve() {
  // Requests on the request connection, as many as are whole.
  uint8_t chunk[1024];
  for (;;) {
    // Reads until nothing is left without blocking. A result of 0 means the peer has closed:
    // whatever is buffered is dropped, whole requests included.
    const ssize_t n = ::recv(conR_.fd(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n == 0) {
      conR_.Close();
      rx_.clear();
      return;
    }
    if (n < 0) break;
    rx_.insert(rx_.end(), chunk, chunk + n);
  }
  for (;;) {
    Bytes pdu;
    Bytes head;
    if (config_.ownFraming) {
      // 0 means the bytes so far do not settle the length, so they stay for the next pass; a
      // negative result takes all that is buffered as one request.
      int32_t length = Q7DeviceModel::RequestPduLength(rx_);
      if (length == 0) return;
      if (length < 0) length = static_cast<int32_t>(rx_.size());
      if (rx_.size() < static_cast<size_t>(length)) return;
      pdu.assign(rx_.begin(), rx_.begin() + length);
      lastRequest_ = pdu;
      rx_.erase(rx_.begin(), rx_.begin() + length);
    } else {
      if (rx_.size() < kMbap) return;
      // The big-endian field at bytes 4 and 5 counts the unit identifier and the PDU. A 5-byte PDU
      // gives 6, so the request is 12 bytes long and its PDU starts at byte 7.
      const size_t length = (static_cast<size_t>(rx_[4]) << 8 | rx_[5]);
      if (length == 0 || rx_.size() < 6 + length) return;
      head.assign(rx_.begin(), rx_.begin() + kMbap);
      pdu.assign(rx_.begin() + kMbap, rx_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
      lastRequest_.assign(rx_.begin(), rx_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
      rx_.erase(rx_.begin(), rx_.begin() + 6 + static_cast<std::ptrdiff_t>(length));
    }
    // In silence the request is still consumed and kept as the last one, but the model does not
    // see it.
    if (silent_) continue;
    // Answers held back leave now, while this request waits (on the connection they were asked on).
    lateAnswers_.RequestArrived();
    Bytes answer = model_->HandlePdu(pdu);
    if (answer.empty()) continue;
    if (!config_.ownFraming) {
      // The added 1 is the unit identifier, the last byte of head. The rest of head is the
      // request's own, so the transaction number comes back unchanged.
      const size_t length = answer.size() + 1;
      head[4] = static_cast<uint8_t>(length >> 8);
      head[5] = static_cast<uint8_t>(length);
      answer.insert(answer.begin(), head.begin(), head.end());
    }
    if (lengthFaultSet_) {
      lengthFaultSet_ = false;
      // h is where the function code stands. Under MODBUS TCP a cut answer keeps the full length
      // in its header, so the reader waits for bytes that do not come.
      const size_t h = config_.ownFraming ? 0 : kMbap;
      if (lengthFault_ == LengthFault::NoLength) {
        answer[h] = 0x30;
      } else {
        answer.resize(std::min(answer.size(), h + 2));
      }
    }
    // Applied last, so the replacement stands for header and PDU together and overrides a length
    // fault on the same answer.
    if (rewriteSet_) {
      answer = rewrite_;
      rewriteSet_ = false;
    }
    // The connection number is captured now, because connections_ may have moved on when a held
    // answer is handed over. The queue has its own mutex since mutex_ is already held here.
    lateAnswers_.Answer(answer, [this, connection = connections_.load()](const Bytes& a) {
      std::lock_guard lock(outMutex_);
      out_.push_back({connection, a});
    });
    FlushAnswers();
    ++served_;
  }
}

EthUnitSim::Bytes EthUnitSim::Busy(const Bytes& answer, bool ownFraming) {
  if (ownFraming) return LateAnswers::ModbusBusy(answer);
  // The application header of the answer, its length field for the three bytes that follow.
  Bytes busy(answer.begin(),
             answer.begin() + static_cast<std::ptrdiff_t>(std::min<size_t>(answer.size(), kMbap)));
  busy.resize(kMbap, 0);
  busy[4] = 0;
  busy[5] = 3;
  // The top bit marks an exception: function 03 is refused with 83 06.
  busy.push_back(static_cast<uint8_t>((answer.size() > kMbap ? answer[kMbap] : 0) | 0x80));
  busy.push_back(6);
  return busy;
}

void EthUnitSim::FlushAnswers() {
  std::deque<Outgoing> out;
  {
    std::lock_guard lock(outMutex_);
    // Swapped out so that slow writes do not hold up whoever queues an answer.
    out.swap(out_);
  }
  // Both tests count: after a Drop the number stays the same until a newcomer arrives, and conR_
  // is then invalid.
  for (const Outgoing& o : out) {
    // An answer of a connection that has gone goes with it.
    if (o.connection == connections_.load() && conR_.valid()) Write(conR_, o.answer, byteByByte_);
  }
}

void EthUnitSim::Pump() {
  if (!config_.ownFraming) return;
  // Messages are taken from the model even with no reader or in silence, and are then dropped.
  for (const Bytes& message : model_->ProduceStream()) {
    if (!conD_.valid() || silent_) continue;
    Write(conD_, message, false);
    ++streamed_;
  }
}

void EthUnitSim::Run() {
  platform::SetCurrentThreadName("ethsim-unit");
  while (!stop_) {
    {
      std::lock_guard lock(mutex_);
      platform::Socket s;
      if (listenR_.valid() && platform::TcpAccept(listenR_, s, 0) == platform::NetResult::Ok) {
        conR_ = std::move(s);
        // The remains of a cut-off request would otherwise be read as the head of the newcomer's
        // first one.
        rx_.clear();
        ++connections_;
      }
      if (listenD_.valid() && platform::TcpAccept(listenD_, s, 0) == platform::NetResult::Ok)
        conD_ = std::move(s);
      if (conR_.valid()) Serve();
      FlushAnswers();  // held answers whose time ran out
      Pump();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace devicesim
