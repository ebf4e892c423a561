/*
 * Finds transducers by a UDP broadcast on each network adapter and keeps a link to one of them: a
 * TCP socket for requests and answers, a UDP socket for stream data. A reader thread owns the
 * cycle of search, connect, serve the queue and search again after a loss. Callers of
 * SendRequestAndWaitAnswer queue a request and block until that thread, or a drop of the link,
 * completes it, while WaitAnswer reads stream datagrams in the caller's own thread. A failure on
 * either socket drops both, and connected_ and dropEvent_ tell the other threads. For shutdown
 * closing_ is raised first, then the sockets go, then the thread is stopped and joined.
 */
#include "links/wifi_exchange.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdarg>
#include <cstring>

#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/link_base.h"
#include "platform/net_adapters.h"
#include "platform/thread_name.h"

namespace {

using platform::NetResult;
using Clock = std::chrono::steady_clock;

constexpr uint8_t kKeepAlive = 0xFF;

// The limit counts bytes, not characters, so a multi-byte character at the limit may be split.
std::string Cut(const std::string& text, size_t most) {
  return text.size() > most ? text.substr(0, most) : text;
}

// Bytes are printed in memory order, which for a network-order value is the written order on any
// host: C0 A8 00 05 gives 192.168.0.5. The longest result has 15 characters, so the buffer is
// large enough.
std::string Octets(uint32_t networkOrder) {
  const auto* b = reinterpret_cast<const uint8_t*>(&networkOrder);
  char text[32];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

// Rounds up, so 0.3 ms left gives 1 and a wait does not become a zero-time poll just before the
// deadline. A deadline already passed gives 0, not a negative number.
int32_t LeftMs(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int32_t>(std::clamp<int64_t>(left, 0, 0x7fffffff));
}

// The search for the terminator stops at N, so a field filled to its last byte is not read past
// its end.
template <size_t N>
std::string TextOf(const std::array<char, N>& field) {
  return std::string(field.data(), strnlen(field.data(), N));
}

}  // namespace

// ---- Records --------------------------------------------------------------------------------------

WifiReplyRecord WifiReplyRecord::Parse(std::span<const uint8_t> bytes) {
  // The fixed offsets below need a full record, so the input is first copied over zeros. With 30
  // bytes received, Info gets its first 10 bytes (20 to 29), the rest of it is zero and Mask is 0.
  std::array<uint8_t, kWifiReplyRecordSize> b{};
  std::copy_n(bytes.begin(), std::min(bytes.size(), b.size()), b.begin());
  WifiReplyRecord r;
  std::memcpy(&r.TargetIP, b.data(), 4);  // kept in network order, as it came
  std::memcpy(r.TransducerID.data(), b.data() + 4, r.TransducerID.size());
  std::memcpy(r.Info.data(), b.data() + 20, r.Info.size());
  r.Mask = b[51];
  // Terminators are forced into the last byte of both text fields. A sender that fills a field
  // completely loses that byte, and Bytes() then differs there from what was received.
  r.TransducerID.back() = 0;
  r.Info.back() = 0;
  return r;
}

// Mirrors the layout used by Parse: address at 0, TransducerID from 4, Info from 20, Mask at 51.
// The two must change together.
std::array<uint8_t, kWifiReplyRecordSize> WifiReplyRecord::Bytes() const {
  std::array<uint8_t, kWifiReplyRecordSize> b{};
  std::memcpy(b.data(), &TargetIP, 4);
  std::memcpy(b.data() + 4, TransducerID.data(), TransducerID.size());
  std::memcpy(b.data() + 20, Info.data(), Info.size());
  b[51] = Mask;
  return b;
}

std::string WifiReplyRecord::Id() const {
  return TextOf(TransducerID);
}

std::string WifiReplyRecord::InfoText() const {
  return TextOf(Info);
}

// ---- Discovery ------------------------------------------------------------------------------------

int32_t GetListOfAvailableAdapters(std::vector<WifiAdapterRecord>& adapters) {
  constexpr const char* kTag = "GetListOfAvailableAdapters";
  // Cleared before the system is asked, so a failure leaves an empty list rather than the previous
  // one.
  adapters.clear();
  std::vector<platform::NetAdapter> system;
  if (!platform::ListNetAdapters(system)) {
    DbgPrintf(1, kTag, "GetAdaptersInfo failed with error %d", errno);
    return -1;
  }
  for (const platform::NetAdapter& a : system) {
    if (a.type != platform::kAdapterTypeWireless && a.type != platform::kAdapterTypeEthernet) continue;
    // An adapter without an address shows up as an empty text or one starting with '0', such as
    // 0.0.0.0. No broadcast address can be derived from it.
    if (a.address.empty() || a.address[0] == '0') continue;
    WifiAdapterRecord r;
    r.Type = a.type;
    r.Description = Cut(a.description, 199);
    r.IpAddress = Cut(a.address, 29);
    r.SubnetMask = Cut(a.mask, 29);
    // At most 8 bytes are taken; a longer hardware address is cut.
    std::copy_n(a.hardware.begin(), std::min<size_t>(a.hardwareLength, 8), r.HardwareAddress.begin());
    r.AdapterName = Cut(a.name, 259);
    adapters.push_back(std::move(r));
  }
  return 0;
}

// Fixed-size variant: adapters beyond the capacity of the list are dropped. Entries from count
// onward are left as they were, so the caller must read no further than count, which is 0 on
// failure.
int32_t GetListOfAvailableAdapters(WifiAdapterList& list, uint32_t& count) {
  std::vector<WifiAdapterRecord> all;
  count = 0;
  if (GetListOfAvailableAdapters(all) != 0) return -1;
  count = static_cast<uint32_t>(std::min(all.size(), list.size()));
  std::copy_n(all.begin(), count, list.begin());
  return 0;
}

// Sends one request and returns at most one record, since the first usable reply ends the loop.
// Once the request is sent, result is 0 for a reply or an empty datagram, 1 for a receive error
// and 2 for a timeout or a stop. A result of 0 therefore does not prove that found has an entry.
WifiSearchResult SearchForTransducers(const std::string& address, const std::string& mask, uint16_t port,
                                      int stopFd) {
  constexpr const char* kTag = "SearchForTransducers";
  const Timeouts& t = CurrentTimeouts();
  WifiSearchResult out;
  DbgPrintf(1, kTag, "Поиск беспроводной сети - вход --------------------------");
  DbgPrintf(1, kTag, "IPAddress=%s  SubnetMask=%s", address.c_str(), mask.c_str());
  uint32_t ip = 0;
  uint32_t netmask = 0;
  if (!platform::ParseIpv4(address, ip) || !platform::ParseIpv4(mask, netmask)) {
    DbgPrintf(1, kTag, "Нет привязки сокета");
    DbgPrintf(1, kTag, "Поиск беспроводной сети - выход --------------------------");
    return out;
  }
  const uint32_t broadcast = ip | ~netmask;
  DbgPrintf(1, kTag, "BroadcastAddres = %s", Octets(broadcast).c_str());
  // The three channels use neighbouring ports. With port 5000, requests go to 5000, the stream
  // arrives on 5001 and the search uses 5002, both as local port and as destination.
  const uint16_t searchPort = static_cast<uint16_t>(port + 2);
  // Several searchers and transducers share the port on one host: the address is reused.
  platform::Socket s = platform::UdpBind("", searchPort, true, true);
  if (!s.valid()) {
    DbgPrintf(1, kTag, "Нет привязки сокета");
    DbgPrintf(1, kTag, "Поиск беспроводной сети - выход --------------------------");
    return out;
  }
  DbgPrintf(1, kTag, "Посылка запроса Request");
  const NetResult sent = platform::UdpSendTo(s, broadcast, searchPort, kWifiRequestText, kWifiRequestLength,
                                             t.wifiSearchSendMs, stopFd);
  if (sent != NetResult::Ok) {
    if (sent == NetResult::Timeout || sent == NetResult::Stopped) {
      DbgPrintf(1, kTag, "WSAWaitForMultipleEvents Timeout=1000");
      out.result = 2;
    } else {
      DbgPrintf(1, kTag, "WSASendTo failed with error: %d", errno);
    }
    DbgPrintf(1, kTag, "Поиск беспроводной сети - выход --------------------------");
    return out;
  }
  std::vector<uint8_t> buffer(kWifiDatagramCapacity);
  // Datagrams that are too short are skipped, and the wait for the next one starts again with the
  // full wifiSearchReplyMs.
  for (;;) {
    size_t n = 0;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    const NetResult r = platform::UdpReceiveFrom(s, buffer.data(), buffer.size(), n, from, fromPort,
                                                 t.wifiSearchReplyMs, stopFd);
    if (r == NetResult::Timeout || r == NetResult::Stopped) {
      DbgPrintf(1, kTag, "WSAWaitForMultipleEvents Timeout=1000");
      out.result = 2;
      break;
    }
    if (r != NetResult::Ok) {
      DbgPrintf(1, kTag, "WSARecv failed with error: %d", errno);
      out.result = 1;
      break;
    }
    n = std::min(n, buffer.size());
    DbgPrintf(1, kTag, "Read %d bytes", static_cast<int>(n));
    if (n == 0) {
      DbgPrintf(1, kTag, "Connection closed");
      out.result = 0;
      break;
    }
    // This check also keeps the comparison below within the bytes received.
    if (n < kWifiRequestLength) continue;
    size_t at = 0;
    // The socket listens on the port it broadcasts to, so its own request can come back. A bare
    // echo leaves 0 bytes for the length check below; if a record follows the text in the same
    // datagram, parsing starts right after the text.
    if (std::memcmp(buffer.data(), kWifiRequestText, kWifiRequestLength) == 0) {
      DbgPrintf(1, kTag, "Эхо запроса Request - пропускаем");
      at = kWifiRequestLength;
    }
    if (n - at < kWifiMinReply) continue;
    // At most the 52 bytes of one record, never past the datagram; a shorter one is zero-filled.
    const size_t take = std::min(n - at, kWifiReplyRecordSize);
    WifiReplyRecord record = WifiReplyRecord::Parse(std::span<const uint8_t>(buffer.data() + at, take));
    // A mismatch is only logged. The record is still returned, and its TargetIP, not the source
    // address, is what the link later connects to.
    if (record.TargetIP != from) {
      DbgPrintf(1, kTag, "Ответ пришёл не от TargetIP: TargetIP=%s Source=%s",
                Octets(record.TargetIP).c_str(), Octets(from).c_str());
    }
    out.found.push_back(record);
    out.source = from;
    out.result = 0;
    break;
  }
  DbgPrintf(1, kTag, "Поиск беспроводной сети - выход --------------------------");
  return out;
}

// Adapters are searched one after another, so their waiting times add up. A failed search leaves
// that adapter with a count of 0; only a failure to list the adapters makes the whole call return
// -1.
int32_t SearchAllAdapters(uint32_t port, std::vector<WifiAdapterRecord>& adapters, int stopFd) {
  if (GetListOfAvailableAdapters(adapters) != 0) return -1;
  for (WifiAdapterRecord& a : adapters) {
    const WifiSearchResult r =
        SearchForTransducers(a.IpAddress, a.SubnetMask, static_cast<uint16_t>(port), stopFd);
    a.TransducerCount = static_cast<uint32_t>(std::min(r.found.size(), a.Transducers.size()));
    std::copy_n(r.found.begin(), a.TransducerCount, a.Transducers.begin());
  }
  return 0;
}

int32_t WIFI_GetListOfAvailableTransducers(uint32_t port, WifiAdapterList& list, uint32_t& count) {
  std::vector<WifiAdapterRecord> all;
  count = 0;
  if (SearchAllAdapters(port, all) != 0) return -1;
  // Every adapter has been searched by now, including those that do not fit into the list and are
  // dropped here.
  count = static_cast<uint32_t>(std::min(all.size(), list.size()));
  std::copy_n(all.begin(), count, list.begin());
  return 0;
}

// ---- TWIFI_Exchange -------------------------------------------------------------------------------

TWIFI_Exchange::TWIFI_Exchange(IWIFI_Listener* listener, int32_t nKan, std::string name, uint32_t port,
                               uint8_t logFlag)
    : listener_(listener),
      nKan_(nKan),
      name_(Cut(name, 19)),
      port_(port),
      logFlag_(logFlag),
      stopEvent_(std::make_unique<platform::Event>(platform::Event::Mode::Manual, false,
                                                   "StopCommandRead_" + std::to_string(nKan))),
      addQueueEvent_(SozdEvent("AddQueueEvent", nKan)) {
  // A set dropEvent_ means there are no sockets. It stays so until OpenSockets has both of them.
  dropEvent_.Set();
  Log("TWIFI_Exchange", "Создание потока TWIFI_Reader-1 NKan=%d", nKan_);
  // Started in the constructor body, after all members are initialised, because ReaderMain uses
  // the events, locks and queue at once.
  reader_ = std::thread([this] { ReaderMain(); });
}

// Close joins the reader, so no thread of this object is still running when the members are
// destroyed. It may have been called before: the join is skipped if the thread is already joined.
TWIFI_Exchange::~TWIFI_Exchange() {
  Close();
  GeneralAnswer(RET_CODE_END_POTOK);
}

void TWIFI_Exchange::Log(const char* operation, const char* format, ...) const {
  if (!logFlag_) return;
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TWIFI_Exchange", operation, format, args);
  va_end(args);
}

// Passes level 1 whatever logFlag_ says.
void TWIFI_Exchange::LogAlways(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(1, "TWIFI_Exchange", operation, format, args);
  va_end(args);
}

size_t TWIFI_Exchange::QueuedRequests() const {
  std::lock_guard lock(requestLock_);
  return requests_.size();
}

// The lock covers only the copying of the pointer, so network calls run outside it. The copy keeps
// the socket object alive if CloseSocketR resets the member meanwhile; the result is null when
// there is no connection.
TWIFI_Exchange::SocketPtr TWIFI_Exchange::RequestSocket() const {
  std::lock_guard lock(socketLockR_);
  return requestSocket_;
}

TWIFI_Exchange::SocketPtr TWIFI_Exchange::StreamSocket() const {
  std::lock_guard lock(socketLockD_);
  return streamSocket_;
}

void TWIFI_Exchange::CloseSocketR() {
  std::lock_guard lock(socketLockR_);
  Log("CloseSocketR", "Закрытие сокета запросов");
  // A thread still using the socket keeps its own reference; shutting down wakes it.
  if (requestSocket_) requestSocket_->Shutdown();
  requestSocket_.reset();
}

// There is no shutdown here, unlike for the request socket: a thread waiting in WaitAnswer is
// woken by dropEvent_, which CloseSockets sets beforehand.
void TWIFI_Exchange::CloseSocketD() {
  std::lock_guard lock(socketLockD_);
  Log("CloseSocketD", "Закрытие сокета для потокового приема");
  streamSocket_.reset();
}

void TWIFI_Exchange::CloseSockets() {
  // Must come before GeneralAnswer. If the flag were cleared after it, a request could enter the
  // emptied queue and stay there with nobody to complete it until a later connection. The function
  // may run in the reader, in a stream caller or in Close, and repeating it finds only empty
  // pointers.
  connected_ = false;
  dropEvent_.Set();
  CloseSocketR();
  CloseSocketD();
  // Requests queued meanwhile would wait for a connection that may never come back.
  GeneralAnswer(closing_ ? RET_CODE_END_POTOK : RET_CODE_DECODER_OFF);
}

// Drops the whole link and returns the code that tells the caller why: shutdown or loss.
// GeneralAnswer reaches only queued requests, so a request already taken from the queue must still
// be completed by the caller of Fail.
int32_t TWIFI_Exchange::Fail(const char* operation, const char* text) {
  Log(operation, "%s", text);
  CloseSockets();
  if (closing_) {
    Log(operation, "Идет закрытие: уходим(RET_CODE_END_POTOK)!");
    return RET_CODE_END_POTOK;
  }
  Log(operation, "Нет закрытия: декодер отключился(RET_CODE_DECODER_OFF)!");
  return RET_CODE_DECODER_OFF;
}

// The result is stored before the event is set. After Set the waiting thread may return and its
// Request, a local variable there, is gone, so the pointer must not be used again.
void TWIFI_Exchange::Complete(Request* request, int32_t code) {
  request->result = code;
  request->done.Set();
}

int32_t TWIFI_Exchange::SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                                 int32_t capacity, int32_t* answerLength) {
  if (answerLength) *answerLength = 0;
  if (!connected_) {
    Log("SendRequestAndWaitAnswer", "Декодер не подключен - пропускаем");
    return RET_CODE_DECODER_OFF;
  }
  if (request == nullptr || length <= 0) return RET_CODE_DATA_DISTORSION;
  Request r;
  r.bytes.assign(request, request + length);
  r.answer = answer;
  // A null answer buffer counts as capacity 0, so even a one-byte answer ends with
  // RET_CODE_DATA_DISTORSION instead of being copied.
  r.capacity = answer ? std::max(capacity, 0) : 0;
  {
    std::lock_guard lock(requestLock_);
    if (readerEnded_ || closing_) return RET_CODE_END_POTOK;
    // The connection may have gone since the check above; its loss completes what is queued
    // after clearing the flag, so a request seen here is either refused or completed.
    if (!connected_) return RET_CODE_DECODER_OFF;
    requests_.push_back(&r);
  }
  addQueueEvent_->Set();
  r.done.Wait();
  if (answerLength) *answerLength = r.answerLength;
  return r.result;
}

// Completes whatever is queued, but not the request the reader is working on, which has already
// left the queue. Holding the lock during Complete does not block the woken callers, as they do
// not take it again.
int32_t TWIFI_Exchange::GeneralAnswer(int32_t code) {
  std::lock_guard lock(requestLock_);
  Log("GeneralAnswer", "Вход CompletionCode=%d PCommandRequests->Count=%d", code,
      static_cast<int>(requests_.size()));
  for (Request* r : requests_) Complete(r, code);
  requests_.clear();
  Log("GeneralAnswer", "Выход");
  return 0;
}

int32_t TWIFI_Exchange::ClearRequestsAndAnswers() {
  std::lock_guard lock(requestLock_);
  // A caller still waits on each of them: it is told the request was not served.
  for (Request* r : requests_) Complete(r, RET_CODE_DECODER_OFF);
  requests_.clear();
  return 0;
}

void TWIFI_Exchange::GetTransducerRecord(std::span<uint8_t, kWifiReplyRecordSize> destination) const {
  std::lock_guard lock(recordLock_);
  const auto bytes = record_.Bytes();
  std::copy(bytes.begin(), bytes.end(), destination.begin());
}

// A sleep that a stop request cuts short; false means the thread must leave. The event is
// manual-reset and is not reset here, so once it is set, later pauses return false at once.
bool TWIFI_Exchange::PauseWithTest(int32_t ms) {
  Log("PauseWithTest", "Пауза %d mc", ms);
  if (stopEvent_->Wait(std::max(ms, 0))) {
    Log("PauseWithTest", "Запрошен выход из потока SetEvent NKan=%d", nKan_);
    return false;
  }
  return true;
}

// Takes the first match in adapter order. An empty name_ accepts any transducer, otherwise the ID
// must be equal, including letter case. The outputs are written only on a match, and searches_
// counts failed attempts too.
int32_t TWIFI_Exchange::CheckingWIFI_TransducerAvailability(uint32_t& address, WifiReplyRecord& record) {
  searches_.fetch_add(1);
  std::vector<WifiAdapterRecord> adapters;
  if (SearchAllAdapters(port_, adapters, stopEvent_->fd()) != 0) return -1;
  for (size_t i = 0; i < adapters.size(); ++i) {
    for (uint32_t j = 0; j < adapters[i].TransducerCount; ++j) {
      const WifiReplyRecord& e = adapters[i].Transducers[j];
      Log("CheckingWIFI_TransducerAvailability", "Есть датчик в списке i=%u j=%u NKan=%d",
          static_cast<unsigned>(i), j, nKan_);
      Log("CheckingWIFI_TransducerAvailability", "TransducerName=%s; TransducerID=%s; Info=%s; Mask=%.02x",
          name_.c_str(), e.Id().c_str(), e.InfoText().c_str(), e.Mask);
      bool take = false;
      if (name_.empty()) {
        Log("CheckingWIFI_TransducerAvailability", "Подошел любой NKan=%d", nKan_);
        take = true;
      } else if (name_ == e.Id()) {
        Log("CheckingWIFI_TransducerAvailability", "Подошел конкретный NKan=%d", nKan_);
        take = true;
      }
      if (take) {
        address = e.TargetIP;
        record = e;
        Log("CheckingWIFI_TransducerAvailability", "Датчик найден. TargetIP = %s", Octets(address).c_str());
        return 0;
      }
    }
  }
  Log("CheckingWIFI_TransducerAvailability", "Датчик не найден NKan=%d", nKan_);
  return -1;
}

// Both sockets are built as locals and published only when both are ready. An early return
// therefore leaves the members untouched. The stream socket is bound first, so it can already
// receive when the transducer accepts the connection.
bool TWIFI_Exchange::OpenSockets() {
  const Timeouts& t = CurrentTimeouts();
  Log("ReaderMain", "Открытие сокета D");
  // Reused: a stream wait of the previous connection may still hold the old socket a moment.
  auto stream = std::make_shared<platform::Socket>(
      platform::UdpBind("", static_cast<uint16_t>(port_ + 1), true, false));
  if (!stream->valid()) {
    Log("ReaderMain", "connect function failed with error: %ld\n", static_cast<long>(errno));
    return false;
  }
  if (!PauseWithTest(t.wifiSocketPauseMs)) return false;
  Log("ReaderMain", "Открытие сокета R");
  auto request = std::make_shared<platform::Socket>();
  if (platform::TcpConnect(platform::Ipv4Text(targetAddress_.load()), static_cast<uint16_t>(port_), *request,
                           t.wifiRequestMs, stopEvent_->fd()) != NetResult::Ok) {
    Log("ReaderMain", "connect function failed with error: %ld\n", static_cast<long>(errno));
    return false;
  }
  if (!PauseWithTest(t.wifiSocketPauseMs)) return false;
  {
    std::lock_guard lock(socketLockD_);
    streamSocket_ = std::move(stream);
  }
  {
    std::lock_guard lock(socketLockR_);
    requestSocket_ = std::move(request);
  }
  // Reset after both sockets are published and before ReaderMain raises connected_. In the reverse
  // order WaitAnswer could pass its connection check and then react to the previous drop.
  dropEvent_.Reset();
  return true;
}

// Returns null on success, otherwise the text that the caller logs through Fail.
const char* TWIFI_Exchange::ReadAnswer(const platform::Socket& s, std::vector<uint8_t>& answer) {
  const Timeouts& t = CurrentTimeouts();
  // One deadline covers all the reads of an answer. With a limit of 1000 ms and a first read that
  // took 300, about 700 ms remain for the rest.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(t.wifiRequestMs, 0));
  answer.assign(kWifiDatagramCapacity, 0);
  size_t got = 0;
  NetResult r = platform::ReadSome(s, answer.data(), answer.size(), got, LeftMs(deadline), stopEvent_->fd());
  if (r == NetResult::Stopped) return "Поступил сигнал о завершении потока";
  if (r == NetResult::Timeout) return "WSAWaitForMultipleEvents Timeout=1000";
  if (r == NetResult::Closed) return "Прочитана запись нулевой длины = потеря связи-1";
  if (r != NetResult::Ok) return "WSARecv operation failed with error";
  // The answer's length by its function code; a segment cut short is completed within the same
  // time. An unknown function keeps what the first read gave.
  for (;;) {
    // The length is worked out again after each extra piece until it is known. If it is 9 and 5
    // bytes are here, exactly 4 more are read. If enough bytes are here already, or the length
    // exceeds the buffer, what was read is kept as it is, surplus included.
    const int32_t total = CalculateAnswerLength(
        LinkKind::EthernetRequest, std::span<const uint8_t>(answer.data(), got), AnswerLengthRules{});
    if (total == kAnswerNeedsMoreBytes) {
      size_t more = 0;
      r = platform::ReadSome(s, answer.data() + got, answer.size() - got, more, LeftMs(deadline),
                             stopEvent_->fd());
      if (r != NetResult::Ok) break;
      got += more;
      continue;
    }
    if (total > static_cast<int32_t>(got) && static_cast<size_t>(total) <= answer.size()) {
      r = platform::ReadExact(s, answer.data() + got, static_cast<size_t>(total) - got, LeftMs(deadline),
                              stopEvent_->fd());
      if (r == NetResult::Ok) got = static_cast<size_t>(total);
    }
    break;
  }
  // r holds the outcome of the last read, so an answer whose remainder failed to arrive is
  // reported as a failure and its partial bytes are not passed on.
  if (r == NetResult::Stopped) return "Поступил сигнал о завершении потока";
  if (r == NetResult::Timeout) return "WSAWaitForMultipleEvents Timeout=1000";
  if (r == NetResult::Closed) return "Прочитана запись нулевой длины = потеря связи-1";
  if (r != NetResult::Ok) return "WSARecv operation failed with error";
  answer.resize(got);
  Log("ToDoRequest", "Read %d bytes", static_cast<int>(got));
  return nullptr;
}

int32_t TWIFI_Exchange::ToDoRequest() {
  constexpr const char* kOp = "ToDoRequest";
  const Timeouts& t = CurrentTimeouts();
  Request* request = nullptr;
  {
    std::lock_guard lock(requestLock_);
    if (requests_.empty()) {
      Log(kOp, "Нет запроса");
      return -1;
    }
    // Once off the queue, the request is out of reach of GeneralAnswer. Every path below must call
    // Complete exactly once, or its caller would wait forever.
    request = requests_.front();
    requests_.pop_front();
  }
  const SocketPtr s = RequestSocket();
  if (!connected_ || !s) {
    Log(kOp, "Декодер не подключен - пропускаем");
    Complete(request, RET_CODE_DECODER_OFF);
    return RET_CODE_DECODER_OFF;
  }
  // Whatever waits unread (a late answer, the keep-alive's) belongs to no request.
  if (const size_t stale = platform::DrainInput(*s); stale > 0)
    Log(kOp, "Сброшено %d байт", static_cast<int>(stale));
  const NetResult sent =
      platform::WriteAll(*s, request->bytes.data(), request->bytes.size(), t.wifiRequestMs, stopEvent_->fd());
  const char* failure = nullptr;
  if (sent == NetResult::Stopped)
    failure = "Поступил сигнал о завершении потока";
  else if (sent == NetResult::Timeout)
    failure = "WSAWaitForMultipleEvents Timeout=1000";
  else if (sent != NetResult::Ok)
    failure = "WSASendTo operation failed with error";
  std::vector<uint8_t> answer;
  if (failure == nullptr) failure = ReadAnswer(*s, answer);
  if (failure != nullptr) {
    // Fail comes before Complete, so the link is already dropped when the caller wakes up.
    const int32_t code = Fail(kOp, failure);
    Complete(request, code);
    return code;
  }
  // The high bit of the first byte marks an error answer: 0x83 gives RET_CODE_ANSWER_ERROR, 0x03
  // gives RET_CODE_OK. The bytes of an error answer are still copied for the caller.
  int32_t code = (answer[0] & 0x80) ? RET_CODE_ANSWER_ERROR : RET_CODE_OK;
  // Nothing is copied in part. The code set here replaces even RET_CODE_ANSWER_ERROR, and the
  // connection stays up.
  if (static_cast<int32_t>(answer.size()) > request->capacity) {
    Log(kOp, "Ответ не помещается в буфер Len=%d Capacity=%d", static_cast<int>(answer.size()),
        request->capacity);
    code = RET_CODE_DATA_DISTORSION;
  } else {
    std::copy(answer.begin(), answer.end(), request->answer);
    request->answerLength = static_cast<int32_t>(answer.size());
  }
  Complete(request, code);
  return code;
}

int32_t TWIFI_Exchange::ExecuteRequest(const uint8_t* bytes, size_t n) {
  constexpr const char* kOp = "ExecuteRequest";
  const SocketPtr s = RequestSocket();
  if (!connected_ || !s) {
    Log(kOp, "Декодер не подключен - пропускаем");
    return RET_CODE_DECODER_OFF;
  }
  const NetResult sent = platform::WriteAll(*s, bytes, n, CurrentTimeouts().wifiRequestMs, stopEvent_->fd());
  if (sent == NetResult::Ok) return RET_CODE_OK;
  if (sent == NetResult::Stopped) return Fail(kOp, "Поступил сигнал о завершении потока");
  if (sent == NetResult::Timeout) return Fail(kOp, "WSAWaitForMultipleEvents Timeout=1000");
  return Fail(kOp, "WSASend failed with error");
}

// Each pass does one of two things: without a connection it searches and connects, with one it
// waits for requests. Losses lead back to the search after a pause; every exit from the loop goes
// through the final clean-up below it.
void TWIFI_Exchange::ReaderMain() {
  platform::SetCurrentThreadName("link-reader");
  constexpr const char* kOp = "Execute";
  Log(kOp, "Старт потока NKan=%d", nKan_);
  for (;;) {
    const Timeouts& t = CurrentTimeouts();
    if (terminate_) {
      Log(kOp, "Установлен признак WIFI_Reader_Terminate = конец потока NKan=%d", nKan_);
      break;
    }
    if (!connected_) {
      Log(kOp, "Проверка доступности WIFI датчика NKan=%d", nKan_);
      uint32_t address = 0;
      WifiReplyRecord record;
      if (CheckingWIFI_TransducerAvailability(address, record) != 0) {
        Log(kOp, "Датчик не найден - повтор NKan=%d", nKan_);
        if (!PauseWithTest(t.wifiSearchPauseMs)) break;
        continue;
      }
      if (terminate_) continue;
      targetAddress_ = address;
      {
        std::lock_guard lock(recordLock_);
        record_ = record;
      }
      if (!OpenSockets()) {
        CloseSockets();
        if (terminate_ || !PauseWithTest(t.wifiSearchPauseMs)) break;
        continue;
      }
      Log(kOp, "Есть коннект = WIFI адаптер подключился NKan=%d", nKan_);
      // Raised last, because other threads take it as leave to use the sockets and targetAddress_.
      connected_ = true;
      connections_.fetch_add(1);
      // The listener runs in this thread. If it called SendRequestAndWaitAnswer, it would wait for
      // the very thread it is holding up.
      if (listener_) listener_->AdapterConnected();
      continue;
    }
    // The order matters: index 0 is the stop and 1 the queue, and any other result is handled as
    // an idle period.
    platform::Event* events[2] = {stopEvent_.get(), addQueueEvent_.get()};
    const int which = platform::WaitAny(events, std::max(t.wifiKeepAliveMs, 0));
    if (which == 0 || terminate_) {
      Log(kOp, "Поступил сигнал о завершении потока NKan=%d", nKan_);
      break;
    }
    if (which != 1) {
      // A second without requests: the keep-alive (no answer is read).
      const int32_t rc = ExecuteRequest(&kKeepAlive, 1);
      if (rc == RET_CODE_OK) {
        keepAlives_.fetch_add(1);
        continue;
      }
      if (rc == RET_CODE_END_POTOK) break;
      Log(kOp, "Передать сигнал не удалось = декодер отключился");
      // ExecuteRequest can also report the loss without having called Fail, when another thread
      // dropped the link first, so the sockets are closed here in either case.
      CloseSockets();
      if (!PauseWithTest(t.wifiLostPauseMs)) break;
      continue;
    }
    // Every request queued by now, oldest first.
    bool end = false;
    for (;;) {
      const int32_t rc = ToDoRequest();
      if (rc == -1) break;
      if (rc == RET_CODE_END_POTOK) {
        GeneralAnswer(RET_CODE_END_POTOK);
        end = true;
        break;
      }
      if (rc == RET_CODE_DECODER_OFF && !connected_) {
        GeneralAnswer(RET_CODE_DECODER_OFF);
        Log(kOp, "Обработать запрос не удалось = декодер отключился");
        CloseSockets();
        if (!PauseWithTest(t.wifiLostPauseMs)) {
          Log(kOp, "Установлено событие StopCommandRead = конец потока");
          end = true;
        }
        break;
      }
    }
    if (end) break;
  }
  {
    // Set under the lock that guards adding. A request is either in the queue by now and completed
    // by the GeneralAnswer below, or it finds the flag and is refused.
    std::lock_guard lock(requestLock_);
    readerEnded_ = true;
  }
  GeneralAnswer(RET_CODE_END_POTOK);
  Log(kOp, "Выход из потока TWIFI_Reader");
  // Set last, so whoever sees it knows that the queued callers have been released.
  finishedEvent_.Set();
}

// Delivers one datagram from the connected transducer per call. Setting stop ends only this wait;
// silence or a socket error drops the whole link, after which the reader searches anew.
int32_t TWIFI_Exchange::WaitAnswer(platform::Event& stop, uint8_t* buffer, int32_t capacity,
                                   int32_t* length) {
  constexpr const char* kOp = "WaitAnswer";
  if (length) *length = 0;
  const SocketPtr s = StreamSocket();
  if (!connected_ || !s) {
    Log(kOp, "Декодер не подключен - пропускаем");
    return closing_ ? RET_CODE_END_POTOK : RET_CODE_DECODER_OFF;
  }
  const Timeouts& t = CurrentTimeouts();
  // The stall limit runs from the call: datagrams of other senders do not extend it.
  const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(t.wifiStreamSilenceMs, 0));
  const uint32_t target = targetAddress_.load();
  std::vector<uint8_t> datagram(kWifiDatagramCapacity);
  for (;;) {
    // The result index counts the events first and then the descriptors: 0 is the caller's stop, 1
    // a dropped link, 2 the stream socket.
    platform::Event* events[2] = {&stop, &dropEvent_};
    const int fds[1] = {s->fd()};
    const int which = platform::WaitAny(events, LeftMs(deadline), fds);
    if (which == 0) {
      Log(kOp, "Поступил сигнал о завершении потока");
      return RET_CODE_END_POTOK;
    }
    if (which == 1 || closing_) {
      // The link dropped the sockets meanwhile (a failed request, Close).
      if (closing_) {
        Log(kOp, "Идет закрытие: уходим(RET_CODE_END_POTOK)!");
        return RET_CODE_END_POTOK;
      }
      // The link is already down here, so Fail is not called again.
      return RET_CODE_DECODER_OFF;
    }
    if (which == platform::kWaitTimeout) {
      Log(kOp, "=================== Пауза в приеме %d мс ============== NKan=%d", t.wifiStreamSilenceMs,
          nKan_);
      return Fail(kOp, "Нет потоковых данных");
    }
    if (which != 2) return Fail(kOp, "WSARecv operation failed with error");
    size_t n = 0;
    uint32_t from = 0;
    uint16_t fromPort = 0;
    // The time limit is 0 because a socket may be reported ready and still have nothing to read.
    // Such a case returns to the wait above, where the stop events and the deadline still apply.
    const NetResult r = platform::UdpReceiveFrom(*s, datagram.data(), datagram.size(), n, from, fromPort, 0);
    if (r == NetResult::Timeout) continue;
    if (r != NetResult::Ok) return Fail(kOp, "WSARecv operation failed with error");
    if (n == 0) return Fail(kOp, "Прочитана запись нулевой длины = потеря связи-1");
    // Any host can send to this UDP port, so datagrams from other addresses are counted and
    // skipped before they reach the caller.
    if (from != target) {
      foreign_.fetch_add(1);
      Log(kOp, "Датаграмма не от датчика пропущена Source=%s", Octets(from).c_str());
      continue;
    }
    n = std::min(n, datagram.size());
    // The datagram has already left the socket, so it is lost to the caller; length stays 0 and
    // the link is kept.
    if (static_cast<int32_t>(n) > capacity || buffer == nullptr) {
      Log(kOp, "Датаграмма не помещается в буфер Len=%d Capacity=%d", static_cast<int>(n), capacity);
      return RET_CODE_DATA_DISTORSION;
    }
    std::copy_n(datagram.begin(), n, buffer);
    if (length) *length = static_cast<int32_t>(n);
    return RET_CODE_OK;
  }
}

int32_t TWIFI_Exchange::StopPotok() {
  const Timeouts& t = CurrentTimeouts();
  // The flag is raised before the event, so a reader woken by the event finds it set.
  terminate_ = true;
  stopEvent_->Set();
  int32_t rc = 0;
  int32_t i = 0;
  // Waits in rounds only to log progress: 5 rounds of 200 ms give about one second. Running out of
  // rounds sets rc to 1, but the join below still waits until the thread has ended.
  for (; !finishedEvent_.IsSet() && i < std::max(t.threadStopRounds, 1); ++i) {
    Log("StopPotok", "Ожидание конца потока, проход %d", i);
    finishedEvent_.Wait(std::max(t.threadStopRoundMs, 1));
  }
  if (!finishedEvent_.IsSet()) {
    Log("StopPotok", "Не удалось завершить поток TWIFI_Reader");
    rc = 1;
  } else {
    Log("StopPotok", "Есть завершение потока TWIFI_Reader i=%u", static_cast<unsigned>(i));
  }
  std::lock_guard lock(joinLock_);
  // The lock lets several threads stop the link; the later ones find nothing to join. It must not
  // be reached from the reader itself, for example from the listener's callback, since a thread
  // cannot join itself.
  if (reader_.joinable()) reader_.join();
  return rc;
}

int32_t TWIFI_Exchange::Close() {
  // Raised first, so that requests released from here on get RET_CODE_END_POTOK and not
  // RET_CODE_DECODER_OFF.
  closing_ = true;
  {
    std::lock_guard lock(requestLock_);
    Log("Close", "Завершение работы PCommandRequests->Count=%u", static_cast<unsigned>(requests_.size()));
  }
  // Done before the thread is stopped: shutting down the request socket wakes a reader blocked on
  // it, and dropEvent_ releases the stream callers.
  CloseSockets();
  const int32_t rc = StopPotok();
  // The reader may have completed a connection after CloseSockets and raised the flag again. Now
  // that it is joined, the value stays false.
  connected_ = false;
  return rc;
}
