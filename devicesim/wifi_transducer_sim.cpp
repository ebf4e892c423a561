/*
 * Plays a Wi-Fi transducer for a PC-side link: a single thread answers searches, takes requests on
 * TCP and, while the model streams, sends timed data records by UDP. Run waits on the sockets,
 * then holds mutex_ while it serves discovery, TCP, finished answers and the stream, in that
 * order, so Pump already sees what a request changed in the model. Controls reach that state under
 * the same mutex_ or through atomics. A search also decides where the stream goes. Answers pass
 * from the model through lateAnswers_ into out_, which has a lock of its own, and FlushAnswers
 * writes them.
 */
#include "devicesim/wifi_transducer_sim.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>

#include "devicesim/eth_unit_sim.h"
#include "foundation/byte_image.h"
#include "platform/net_adapters.h"
#include "platform/thread_name.h"

namespace devicesim {
namespace {

// At the base rate a sample lasts 12.5 ticks (200 000 / 16 000), so clock counts have to be
// derived from a sample's place in the run; adding a rounded step per sample would drift.
constexpr int64_t kNsPerTick = 16'000;
constexpr int64_t kBaseSampleNs = 200'000;
constexpr uint8_t kKeepAlive = 0xFF;
constexpr const char* kRequest = "Request";
constexpr size_t kRequestLength = 7;
// A stall of the simulator's thread longer than this many samples is skipped, not caught up.
constexpr uint64_t kMaxCatchUp = 2000;

int64_t SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cuts the text to field - 1 bytes so that at least one zero follows it. That zero is not written
// here: the caller's buffer must be zero-filled.
void PutText(std::vector<uint8_t>& out, size_t at, const std::string& text, size_t field) {
  const size_t n = std::min(text.size(), field - 1);
  std::memcpy(out.data() + at, text.data(), n);
}

}  // namespace

// ---- Record builders ------------------------------------------------------------------------------

std::array<uint8_t, 16> WifiTransducerSim::Sample(const std::array<int16_t, 6>& values, uint16_t speedWord,
                                                  uint16_t extra) {
  std::array<uint8_t, 16> s{};
  for (size_t c = 0; c < 6; ++c) byte_image::PutLe<int16_t>(s, 2 * c, values[c]);
  byte_image::PutLe<uint16_t>(s, 12, speedWord);
  byte_image::PutLe<uint16_t>(s, 14, extra);
  return s;
}

WifiTransducerSim::Bytes WifiTransducerSim::DataRecord(uint32_t ticks, uint8_t number,
                                                       const std::vector<std::array<uint8_t, 16>>& samples,
                                                       uint16_t temperature16) {
  // 173 bytes are the 3-byte head plus the length 170. Ten slots of 16 bytes fill 9 to 168, which
  // puts the temperature at 169. Samples past the tenth are ignored, and missing ones leave zeros.
  Bytes r(173, 0);
  r[0] = 100;
  byte_image::PutLe<uint16_t>(r, 1, 170);
  byte_image::PutLe<uint32_t>(r, 3, ticks);
  r[7] = number;
  for (size_t i = 0; i < 10 && i < samples.size(); ++i)
    std::copy(samples[i].begin(), samples[i].end(), r.begin() + 9 + 16 * static_cast<std::ptrdiff_t>(i));
  byte_image::PutLe<uint16_t>(r, 169, temperature16);
  return r;
}

WifiTransducerSim::Bytes WifiTransducerSim::MessageRecord(uint32_t ticks, int16_t count,
                                                          const std::vector<uint16_t>& codes) {
  Bytes r(9 + 2 * codes.size(), 0);
  r[0] = 103;
  // The length counts what follows the 3-byte head: three codes give 15 bytes and a length of 12.
  // The count field is written as given and need not match the codes.
  byte_image::PutLe<uint16_t>(r, 1, static_cast<uint16_t>(r.size() - 3));
  byte_image::PutLe<uint32_t>(r, 3, ticks);
  byte_image::PutLe<int16_t>(r, 7, count);
  for (size_t i = 0; i < codes.size(); ++i) byte_image::PutLe<uint16_t>(r, 9 + 2 * i, codes[i]);
  return r;
}

WifiTransducerSim::Bytes WifiTransducerSim::ReplyRecord(uint32_t targetIp, const std::string& id,
                                                        const std::string& info, uint8_t mask) {
  Bytes r(52, 0);
  // Copied as it lies in memory, so the address must already be in network order.
  std::memcpy(r.data(), &targetIp, 4);
  PutText(r, 4, id, 16);
  PutText(r, 20, info, 31);
  r[51] = mask;
  return r;
}

namespace {

// The lowest port the system hands out to sockets bound to port 0 (32768 when it cannot be read).
uint32_t EphemeralPortsStart() {
  uint32_t low = 32768;
  if (std::FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    unsigned first = 0;
    unsigned last = 0;
    // The bound keeps FreePortBase's range from becoming empty: 10011 still leaves the eight
    // candidates 10000 to 10007.
    if (std::fscanf(f, "%u %u", &first, &last) == 2 && first > 10010) low = first;
    std::fclose(f);
  }
  return low;
}

}  // namespace

// Tries random ports until all three sockets can be held at once, and returns 0 after 1000
// failures. The caller gets a number, not a reservation, so the result of Start still counts.
uint16_t WifiTransducerSim::FreePortBase() {
  std::mt19937 random(static_cast<uint32_t>(SteadyNowNs()));
  // Keeps P + 2 below the ephemeral range: from 32768, end is 32765, P is at most 32764 and P + 2
  // at most 32766.
  const uint32_t end = std::min<uint32_t>(EphemeralPortsStart(), 65536) - 3;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    const auto p = static_cast<uint16_t>(10000 + random() % (end - 10000));
    platform::Socket tcp = platform::TcpListen("0.0.0.0", p);
    platform::Socket u1 = platform::UdpBind("", static_cast<uint16_t>(p + 1), false, false);
    platform::Socket u2 = platform::UdpBind("", static_cast<uint16_t>(p + 2), false, false);
    if (tcp.valid() && u1.valid() && u2.valid()) return p;
  }
  return 0;
}

std::array<uint8_t, 16> WifiTransducerSim::SampleOf(uint64_t k) const {
  std::array<int16_t, 6> v{};
  for (int c = 0; c < 6; ++c) v[static_cast<size_t>(c)] = model_->Sample(k, c);
  return Sample(v, config_.speedWord(k), config_.extraWord(k));
}

// ---- Life -----------------------------------------------------------------------------------------

WifiTransducerSim::WifiTransducerSim(std::shared_ptr<Q7DeviceModel> model, Config config)
    : model_(std::move(model)), config_(std::move(config)) {
  platform::ParseIpv4(config_.address, address_);
}

WifiTransducerSim::~WifiTransducerSim() {
  Stop();
}

// Binds the sockets before the thread exists, so Run needs no failure path for them. After a false
// return no thread runs, and Stop has nothing to join.
bool WifiTransducerSim::Start() {
  const uint16_t p = config_.port;
  discovery_ = platform::UdpBind("127.255.255.255", static_cast<uint16_t>(p + 2), true, false);
  replies_ = platform::UdpBind(config_.address, 0, false, false);
  stream_ = platform::UdpBind(config_.address, 0, false, false);
  listen_ = platform::TcpListen(config_.address, p);
  if (!discovery_.valid() || !replies_.valid() || !stream_.valid() || !listen_.valid()) return false;
  thread_ = std::thread([this] { Run(); });
  return true;
}

// Nothing resets the manual event stop_, so a stopped simulator cannot be started again: the new
// thread would leave Run at once. Calling it twice is fine, but not from the serving thread, which
// would join itself.
void WifiTransducerSim::Stop() {
  stop_.Set();
  if (thread_.joinable()) thread_.join();
}

// ---- Controls -------------------------------------------------------------------------------------

void WifiTransducerSim::SetDiscovery(Discovery mode, Bytes custom) {
  std::lock_guard lock(mutex_);
  discovery_mode_ = mode;
  custom_ = std::move(custom);
}

void WifiTransducerSim::SetReplyTargetIp(uint32_t networkOrder) {
  std::lock_guard lock(mutex_);
  replyTarget_ = networkOrder;
  replyTargetSet_ = true;
}

// SetDrop(10, 3) loses datagrams 10, 11, 12, then 20, 21, 22, and so on, counted over the
// simulator's life and not from this call. Clearing dropLeft_ ends a burst under way.
void WifiTransducerSim::SetDrop(uint32_t everyN, uint32_t burst) {
  std::lock_guard lock(mutex_);
  dropEvery_ = everyN;
  dropBurst_ = burst;
  dropLeft_ = 0;
}

void WifiTransducerSim::SetDuplicateEvery(uint32_t n) {
  std::lock_guard lock(mutex_);
  duplicateEvery_ = n;
}

void WifiTransducerSim::SetSwapEvery(uint32_t n) {
  std::lock_guard lock(mutex_);
  swapEvery_ = n;
}

void WifiTransducerSim::SetJunkBetweenRecords(bool on) {
  std::lock_guard lock(mutex_);
  junk_ = on;
}

void WifiTransducerSim::SetSilent(bool silent) {
  silent_ = silent;
}

void WifiTransducerSim::SetByteByByte(bool on) {
  byteByByte_ = on;
}

void WifiTransducerSim::SetAnswersSilent(bool silent) {
  answersSilent_ = silent;
}

// The lock keeps these bytes from landing inside an answer, as WriteAnswer runs under it too.
// Without a connection they are discarded.
void WifiTransducerSim::SendOnTcp(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  if (conn_.valid()) platform::WriteAll(conn_, bytes.data(), bytes.size(), 1000);
}

// refused_ keeps ServeTcp out until Listen. rx_ is cleared so that half a request from the old
// connection is not joined to the first bytes of the next.
void WifiTransducerSim::Refuse() {
  std::lock_guard lock(mutex_);
  refused_ = true;
  listen_.Close();
  conn_.Close();
  rx_.clear();
}

bool WifiTransducerSim::Listen() {
  std::lock_guard lock(mutex_);
  refused_ = false;
  if (!listen_.valid()) listen_ = platform::TcpListen(config_.address, config_.port);
  return listen_.valid();
}

void WifiTransducerSim::DropConnection() {
  std::lock_guard lock(mutex_);
  conn_.Close();
  rx_.clear();
}

// Goes past EmitDatagram, so the drop, swap and duplicate patterns neither touch this datagram nor
// count it.
void WifiTransducerSim::SendDatagram(const Bytes& bytes) {
  std::lock_guard lock(mutex_);
  SendOut(bytes);
}

// Reads the target under the lock but sends without it, from a socket of its own, so serving goes
// on meanwhile. Before the first search the target is 127.0.0.1.
void WifiTransducerSim::SendForeign(const Bytes& bytes, const std::string& from) {
  platform::Socket s = platform::UdpBind(from, 0, false, false);
  uint32_t pc = 0;
  {
    std::lock_guard lock(mutex_);
    pc = havePc_ ? pcAddress_ : 0;
  }
  if (pc == 0) platform::ParseIpv4("127.0.0.1", pc);
  if (s.valid())
    platform::UdpSendTo(s, pc, static_cast<uint16_t>(config_.port + 1), bytes.data(), bytes.size(), 1000);
}

void WifiTransducerSim::QueueMessages(const std::vector<uint16_t>& codes) {
  std::lock_guard lock(mutex_);
  messages_.push_back(codes);
}

std::vector<WifiTransducerSim::SentRecord> WifiTransducerSim::SentRecords() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

// ---- Serving --------------------------------------------------------------------------------------

void WifiTransducerSim::Run() {
  platform::SetCurrentThreadName("wifisim-pump");
  while (!stop_.IsSet()) {
    int fds[3] = {-1, -1, -1};
    size_t count = 0;
    {
      // The descriptors are gathered under the lock, but the wait runs without it; otherwise the
      // controls would be shut out while the simulator idles.
      std::lock_guard lock(mutex_);
      for (const platform::Socket* s : {&discovery_, &listen_, &conn_})
        if (s->valid()) fds[count++] = s->fd();
    }
    platform::Event* events[1] = {&stop_};
    const int which = platform::WaitAny(events, 1, std::span<const int>(fds, count));
    if (which == 0) break;
    // What woke the wait does not matter: the steps below all run, and their receive, accept and
    // read calls use a zero wait.
    std::lock_guard lock(mutex_);
    ServeDiscovery();
    ServeTcp();
    FlushAnswers();  // held answers whose time ran out
    Pump();
  }
}

void WifiTransducerSim::ServeDiscovery() {
  std::array<uint8_t, 4096> buffer{};
  for (;;) {
    size_t n = 0;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    if (platform::UdpReceiveFrom(discovery_, buffer.data(), buffer.size(), n, from, fromPort, 0) !=
        platform::NetResult::Ok)
      return;
    // A prefix test: bytes after the word are accepted, while other datagrams leave the stream's
    // target alone.
    if (n < kRequestLength || std::memcmp(buffer.data(), kRequest, kRequestLength) != 0) continue;
    ++searches_;
    // The latest searcher gets the stream. Its port is not kept, because the reply goes to
    // fromPort but the stream to P + 1.
    pcAddress_ = from;
    havePc_ = true;
    const Bytes record =
        ReplyRecord(replyTargetSet_ ? replyTarget_ : address_, config_.id, config_.info, config_.mask);
    Bytes echo(kRequest, kRequest + kRequestLength);
    std::vector<Bytes> out;
    switch (discovery_mode_) {
      case Discovery::Reply:
        out.push_back(record);
        break;
      case Discovery::None:
        break;
      case Discovery::EchoOnly:
        out.push_back(echo);
        break;
      case Discovery::EchoThenReply:
        // Echo and record leave as one datagram of 7 + 52 = 59 bytes, not as two.
        echo.insert(echo.end(), record.begin(), record.end());
        out.push_back(echo);
        break;
      case Discovery::Custom:
        out.push_back(custom_);
        break;
    }
    for (const Bytes& d : out) platform::UdpSendTo(replies_, from, fromPort, d.data(), d.size(), 1000);
  }
}

void WifiTransducerSim::WriteAnswer(const Bytes& bytes) {
  if (!byteByByte_) {
    platform::WriteAll(conn_, bytes.data(), bytes.size(), 1000);
    return;
  }
  // The pause between writes helps the bytes leave as separate segments. mutex_ is held
  // throughout, so a 100-byte answer delays stream and controls by at least 30 ms.
  for (uint8_t b : bytes) {
    platform::WriteAll(conn_, &b, 1, 1000);
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
}

void WifiTransducerSim::ServeTcp() {
  if (refused_) return;
  if (listen_.valid()) {
    platform::Socket accepted;
    if (platform::TcpAccept(listen_, accepted, 0) == platform::NetResult::Ok) {
      // A new connection replaces the present one. Raising connections_ also makes FlushAnswers
      // discard answers still queued for the old one.
      conn_ = std::move(accepted);
      rx_.clear();
      ++connections_;
    }
  }
  if (!conn_.valid()) return;
  std::array<uint8_t, 1024> buffer{};
  for (;;) {
    size_t got = 0;
    const platform::NetResult r = platform::ReadSome(conn_, buffer.data(), buffer.size(), got, 0);
    if (r == platform::NetResult::Timeout) break;
    if (r != platform::NetResult::Ok) {
      conn_.Close();
      rx_.clear();
      return;
    }
    rx_.insert(rx_.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  // One read may bring part of a request or several, so whole ones are taken off the front. 0xFF
  // counts as a keep-alive at a request boundary only; inside a request it stays data.
  while (!rx_.empty()) {
    if (rx_[0] == kKeepAlive) {
      ++keepAlives_;
      rx_.erase(rx_.begin());
      continue;
    }
    int32_t length = Q7DeviceModel::RequestPduLength(rx_);
    // Zero waits for more bytes. A negative length takes the whole buffer as one request, so the
    // loop cannot get stuck on it.
    if (length == 0) break;
    if (length < 0) length = static_cast<int32_t>(rx_.size());
    if (rx_.size() < static_cast<size_t>(length)) break;
    const Bytes pdu(rx_.begin(), rx_.begin() + length);
    rx_.erase(rx_.begin(), rx_.begin() + length);
    if (!answersSilent_) lateAnswers_.RequestArrived();  // held answers leave while this request waits
    const Bytes answer = model_->HandlePdu(pdu);
    ++served_;
    if (!answer.empty() && !answersSilent_) {
      // The connection number is captured now, not when the answer is released. The callback takes
      // outMutex_ alone: mutex_ is held here, and locking it again from inside Answer would
      // deadlock.
      lateAnswers_.Answer(answer, [this, connection = connections_.load()](const Bytes& a) {
        std::lock_guard lock(outMutex_);
        out_.push_back({connection, a});
      });
    }
    FlushAnswers();
  }
}

// Swapping the queue out keeps slow writes from blocking those who add answers. Both tests below
// are needed: the number catches a reconnect, valid() a connection closed with no successor yet.
void WifiTransducerSim::FlushAnswers() {
  std::deque<Outgoing> out;
  {
    std::lock_guard lock(outMutex_);
    out.swap(out_);
  }
  for (const Outgoing& o : out) {
    // An answer of a connection that has gone goes with it.
    if (o.connection == connections_.load() && conn_.valid()) WriteAnswer(o.answer);
  }
}

void WifiTransducerSim::SendOut(const Bytes& datagram) {
  uint32_t pc = havePc_ ? pcAddress_ : 0;
  if (pc == 0) platform::ParseIpv4("127.0.0.1", pc);
  platform::UdpSendTo(stream_, pc, static_cast<uint16_t>(config_.port + 1), datagram.data(), datagram.size(),
                      100);
  ++datagrams_;
}

// The order of the checks decides which fault wins. The index advances even in silence or a drop,
// so the patterns keep their phase. With a swap every 4 the PC sees 1 2 3 5 4 6 7 9 8.
void WifiTransducerSim::EmitDatagram(Bytes datagram) {
  const uint64_t index = ++datagramIndex_;
  if (silent_) return;
  if (dropLeft_ > 0) {
    --dropLeft_;
    ++dropped_;
    return;
  }
  if (dropEvery_ != 0 && index % dropEvery_ == 0) {
    dropLeft_ = dropBurst_ > 0 ? dropBurst_ - 1 : 0;
    ++dropped_;
    return;
  }
  // The datagram that releases a held one is itself neither held nor duplicated. If it is dropped
  // above, the held one waits for the next survivor.
  if (!held_.empty()) {
    SendOut(datagram);
    SendOut(held_);
    held_.clear();
    return;
  }
  if (swapEvery_ != 0 && index % swapEvery_ == 0) {
    held_ = std::move(datagram);
    return;
  }
  SendOut(datagram);
  if (duplicateEvery_ != 0 && index % duplicateEvery_ == 0) SendOut(datagram);
}

void WifiTransducerSim::Pump() {
  const bool streaming = model_->Streaming();
  if (!streaming) {
    streaming_ = false;
    pending_.clear();
    pendingRecords_ = 0;
    return;
  }
  const int64_t now = SteadyNowNs();
  // Register 1 multiplies the 200 µs base: 5 gives 1 ms. Values below 1 count as 1, which also
  // keeps the division below from meeting zero.
  const int64_t periodNs = kBaseSampleNs * std::max<int64_t>(model_->HoldingRegister(1), 1);
  if (!streaming_) {
    streaming_ = true;
    runStartNs_ = now;
    runStartTicks_ = model_->ClockTicks();
    runSamples_ = 0;
  }
  // The + 1 makes sample 0 due at the start itself: 2.5 ms into a run with a 1 ms period, samples
  // 0, 1 and 2 are due.
  const uint64_t due = static_cast<uint64_t>((now - runStartNs_) / periodNs) + 1;
  if (due > runSamples_ + kMaxCatchUp) {
    // Both counters jump alike and leave one sample to make: from 100 with 5000 due, 4899 are
    // skipped. The PC sees the gap in numbers and ticks.
    sampleIndex_ += due - runSamples_ - 1;
    runSamples_ = due - 1;
  }
  const auto ticksOf = [&](uint64_t runSample) {
    // Computed from the run's start, so rounding does not add up: at 200 µs, samples 1, 2, 3 lie
    // 12, 25, 37 ticks in. The sum wraps at 32 bits.
    return runStartTicks_ + static_cast<uint32_t>(static_cast<int64_t>(runSample) * periodNs / kNsPerTick);
  };
  for (; runSamples_ < due; ++runSamples_, ++sampleIndex_) {
    const uint64_t k = sampleIndex_;
    std::vector<std::array<uint8_t, 16>> history(10);
    for (uint64_t i = 0; i < 10; ++i) {
      // Slot 9 is the newest sample. The test avoids unsigned underflow early on: for k = 3, slots
      // 6 to 9 hold samples 0 to 3 and the others stay zero.
      if (k + i >= 9) history[i] = SampleOf(k + i - 9);
    }
    const uint32_t ticks = ticksOf(runSamples_);
    const auto number = static_cast<uint8_t>(k % 256);
    const Bytes record = DataRecord(ticks, number, history, config_.temperature16);
    // Logged when made, before EmitDatagram decides, so dropped and silenced records are listed
    // too.
    sent_.push_back({k, number, ticks});
    // Junk goes between records of one datagram, never first: two records then make 173 + 3 + 173
    // = 349 bytes.
    if (junk_ && !pending_.empty()) {
      const uint8_t junk[3] = {0x00, 0x55, 0xAA};
      pending_.insert(pending_.end(), junk, junk + 3);
    }
    pending_.insert(pending_.end(), record.begin(), record.end());
    if (++pendingRecords_ >= std::max<uint32_t>(config_.recordsPerDatagram, 1)) {
      EmitDatagram(std::move(pending_));
      // A moved-from vector has unspecified contents; clear makes it surely empty for the next
      // record.
      pending_.clear();
      pendingRecords_ = 0;
    }
  }
  while (!messages_.empty()) {
    const std::vector<uint16_t> codes = std::move(messages_.front());
    messages_.pop_front();
    // Stamped with the clock of the next sample due and sent as a datagram of its own. Messages
    // queued while the model is not streaming wait for the next run.
    const Bytes record = MessageRecord(ticksOf(runSamples_), static_cast<int16_t>(codes.size()), codes);
    SendOut(record);
  }
}

void UseQuickWifiTimeouts(Timeouts& t) {
  t.wifiSearchPauseMs = 50;
  t.wifiSocketPauseMs = 1;
  t.wifiLostPauseMs = 10;
  t.q7IdPauseMs = 1;
  t.q7StatePollMs = 5;
  t.readLoopPauseMs = 10;
  t.threadStopRoundMs = 20;
}

// ---- The loopback as the only adapter -------------------------------------------------------------

UseLoopbackAdapter::UseLoopbackAdapter() {
  platform::SetNetAdapterProvider([](std::vector<platform::NetAdapter>& adapters) {
    platform::NetAdapter lo;
    lo.type = platform::kAdapterTypeEthernet;
    lo.name = "lo";
    lo.description = "Loopback";
    lo.address = "127.0.0.1";
    lo.mask = "255.0.0.0";
    adapters.assign(1, lo);
    return true;
  });
}

// Installs an empty provider, not the one that was there before, so two of these objects must not
// overlap in life.
UseLoopbackAdapter::~UseLoopbackAdapter() {
  platform::SetNetAdapterProvider({});
}

}  // namespace devicesim
