// The Wi-Fi link of the transducers that carry their own radio. The PC finds them by a UDP
// broadcast of "Request" on every adapter that has an address (port P + 2 on both sides; each
// transducer answers with its 52-byte reply record), then talks to the chosen one over two sockets:
// TCP port P for raw MODBUS PDUs (one answer per request) and local UDP port P + 1 on which the
// transducer streams its records.
//
//   WifiAdapterList list;  uint32_t count = 0;
//   WIFI_GetListOfAvailableTransducers(5000, list, count);        // Qt-free; the configurator uses it
//
//   TWIFI_Exchange link(&listener, nKan, "S66WG-17", 5000, logFlag);   // the reader searches at once
//   link.SendRequestAndWaitAnswer(pdu, n, answer, sizeof answer, &length);   // 0, 128, 1, 4 or 44
//   link.WaitAnswer(stop, datagram, sizeof datagram, &length);                // the stream
//   link.Close();
//
// The reader thread "TWIFI_Reader" searches every wifiSearchPauseMs until a transducer of the
// configured name (empty: any) answers, binds the stream socket, connects the request socket and
// calls IWIFI_Listener::AdapterConnected. It alone sends the queued requests and reads their
// answers (each read to the length its function code gives), and sends the keep-alive 0xFF after
// wifiKeepAliveMs without requests. Any failure closes both sockets and the reader searches again.
// Every wait comes from CurrentTimeouts().
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/net.h"
#include "platform/sync.h"

// ---- Discovery records --------------------------------------------------------------------------

inline constexpr size_t kWifiReplyRecordSize = 52;
inline constexpr size_t kWifiMinReply = 20;  // a reply shorter than this (after the echo) is no reply
inline constexpr size_t kWifiMaxAdapters = 10;
inline constexpr size_t kWifiMaxTransducers = 4;
inline constexpr size_t kWifiDatagramCapacity = 4096;
inline constexpr const char* kWifiRequestText = "Request";  // sent without its terminating zero
inline constexpr size_t kWifiRequestLength = 7;

// The transducer's reply: [0..3] TargetIP (network order), [4..19] TransducerID, [20..50] Info
// (both zero-terminated), [51] Mask.
struct WifiReplyRecord {
  uint32_t TargetIP = 0;
  std::array<char, 16> TransducerID{};
  std::array<char, 31> Info{};
  uint8_t Mask = 0;

  // From up to 52 bytes; missing bytes count as 0, and both texts end with a zero whatever came.
  static WifiReplyRecord Parse(std::span<const uint8_t> bytes);
  std::array<uint8_t, kWifiReplyRecordSize> Bytes() const;
  std::string Id() const;
  std::string InfoText() const;
};

// One qualifying adapter and the transducers found on it.
struct WifiAdapterRecord {
  uint32_t Type = 0;                          // 71 wireless, 6 Ethernet
  std::string Description;                    // at most 199 characters
  std::string IpAddress;                      // dotted, at most 29
  std::string SubnetMask;                     // dotted, at most 29
  std::array<uint8_t, 10> HardwareAddress{};  // the adapter's bytes followed by a 0
  std::string AdapterName;                    // at most 259
  std::array<WifiReplyRecord, kWifiMaxTransducers> Transducers{};
  uint32_t TransducerCount = 0;
};
using WifiAdapterList = std::array<WifiAdapterRecord, kWifiMaxAdapters>;

// Every qualifying adapter (type 71 or 6, address not beginning with 0), with no transducers; -1
// when the system list cannot be had. All of them are given; callers with a fixed list take the
// first kWifiMaxAdapters.
int32_t GetListOfAvailableAdapters(std::vector<WifiAdapterRecord>& adapters);
int32_t GetListOfAvailableAdapters(WifiAdapterList& list, uint32_t& count);

// One search on one adapter: "Request" to the broadcast address (address OR NOT mask), port P + 2,
// then the first reply. 0 with at most one record found, 2 when no reply came in time, 1 on a
// socket failure (nothing found).
struct WifiSearchResult {
  int32_t result = 1;
  std::vector<WifiReplyRecord> found;
  uint32_t source = 0;  // sender of the reply taken (network order)
};
// stopFd (optional) ends the waits early, as a time-out.
WifiSearchResult SearchForTransducers(const std::string& address, const std::string& mask, uint16_t port,
                                      int stopFd = -1);

// Every adapter searched; the found records in their adapter's entries. -1 when the adapters cannot
// be listed.
int32_t SearchAllAdapters(uint32_t port, std::vector<WifiAdapterRecord>& adapters, int stopFd = -1);
// The same into the caller's list of 10 (adapters beyond the tenth are searched, not listed);
// count: the adapters listed. 0 or -1. Qt-free, for the configuration editor's selection too.
int32_t WIFI_GetListOfAvailableTransducers(uint32_t port, WifiAdapterList& list, uint32_t& count);

// ---- The link -----------------------------------------------------------------------------------

// What the Wi-Fi link reports to its decoder; the link calls only AdapterConnected.
class IWIFI_Listener {
 public:
  virtual ~IWIFI_Listener() = default;
  virtual bool WifiListenerPresent() { return true; }
  virtual void AdapterConnected() = 0;
  virtual void AdapterDisconnected(uint8_t neverConnected) = 0;
  virtual int32_t TransducerStationGet(uint8_t& connected) = 0;
};

class TWIFI_Exchange {
 public:
  // name: the transducer wanted (at most 19 characters; empty: any). Starts the reader.
  TWIFI_Exchange(IWIFI_Listener* listener, int32_t nKan, std::string name, uint32_t port, uint8_t logFlag);
  ~TWIFI_Exchange();
  TWIFI_Exchange(const TWIFI_Exchange&) = delete;
  TWIFI_Exchange& operator=(const TWIFI_Exchange&) = delete;

  // Queues the request for the reader and waits for it: 0 or 128 (the answer's bit 7) with the
  // answer; 1 at once when not connected, or when the exchange failed (the link searches again);
  // 4 when the answer does not fit capacity (nothing copied); 44 while closing.
  int32_t SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer, int32_t capacity,
                                   int32_t* answerLength);
  // One stream datagram from the found transducer (datagrams of other senders are skipped): 0 with
  // it; 1 when not connected or nothing came for wifiStreamSilenceMs (both sockets closed, the
  // reader searches again); 4 for a datagram longer than capacity (dropped); 44 when stop was
  // signalled or the link closes.
  int32_t WaitAnswer(platform::Event& stop, uint8_t* buffer, int32_t capacity, int32_t* length);

  // Completes every queued request with code (their buffers untouched). Returns 0.
  int32_t GeneralAnswer(int32_t code);
  // Removes the queued requests, completing each with 1, and the queued answers.
  int32_t ClearRequestsAndAnswers();
  // The link keeps no answers of its own; nothing to free.
  int32_t ClearAnswers() { return 0; }
  // Closing flag, both sockets closed, the reader stopped and joined, connected cleared. 0, or 1
  // when the reader did not end within the stop rounds (it has been joined all the same).
  int32_t Close();
  // The found transducer's reply record (zeros before the first discovery).
  void GetTransducerRecord(std::span<uint8_t, kWifiReplyRecordSize> destination) const;

  bool Connected() const { return connected_.load(); }
  bool Closing() const { return closing_.load(); }
  uint64_t Connections() const { return connections_.load(); }
  uint64_t KeepAlivesSent() const { return keepAlives_.load(); }
  uint64_t ForeignDatagrams() const { return foreign_.load(); }
  uint64_t Searches() const { return searches_.load(); }
  size_t QueuedRequests() const;
  uint32_t TargetAddress() const { return targetAddress_.load(); }

 private:
  struct Request {
    std::vector<uint8_t> bytes;
    uint8_t* answer = nullptr;
    int32_t capacity = 0;
    int32_t answerLength = 0;
    int32_t result = 0;
    platform::Event done{platform::Event::Mode::Manual};
  };
  using SocketPtr = std::shared_ptr<platform::Socket>;

  void ReaderMain();
  // The reader's search: 0 with the address and record of the first matching transducer, -1.
  int32_t CheckingWIFI_TransducerAvailability(uint32_t& address, WifiReplyRecord& record);
  bool OpenSockets();
  // Serves the oldest queued request: its result; -1 when none is queued.
  int32_t ToDoRequest();
  // The keep-alive: 0 when it went out.
  int32_t ExecuteRequest(const uint8_t* bytes, size_t n);
  // Reads one answer to its length within the deadline; 0 or a failure text.
  const char* ReadAnswer(const platform::Socket& s, std::vector<uint8_t>& answer);
  // Closes both sockets and clears the connected flag; the code for the caller (44 closing, else 1).
  int32_t Fail(const char* operation, const char* text);
  void CloseSocketR();
  void CloseSocketD();
  void CloseSockets();
  SocketPtr RequestSocket() const;
  SocketPtr StreamSocket() const;
  bool PauseWithTest(int32_t ms);
  int32_t StopPotok();
  void Complete(Request* request, int32_t code);
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  void LogAlways(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  IWIFI_Listener* const listener_;
  const int32_t nKan_;
  const std::string name_;
  const uint32_t port_;
  const uint8_t logFlag_;

  mutable std::mutex requestLock_;  // PCommandRequests and readerEnded_
  std::deque<Request*> requests_;
  bool readerEnded_ = false;
  mutable std::mutex socketLockR_;
  mutable std::mutex socketLockD_;
  SocketPtr requestSocket_;
  SocketPtr streamSocket_;
  mutable std::mutex recordLock_;
  WifiReplyRecord record_{};
  std::atomic<uint32_t> targetAddress_{0};

  std::atomic<bool> closing_{false};
  std::atomic<bool> connected_{false};
  std::atomic<bool> terminate_{false};
  platform::Event finishedEvent_{platform::Event::Mode::Manual};  // the reader has ended
  std::atomic<uint64_t> connections_{0};
  std::atomic<uint64_t> keepAlives_{0};
  std::atomic<uint64_t> foreign_{0};
  std::atomic<uint64_t> searches_{0};

  std::unique_ptr<platform::Event> stopEvent_;                // "StopCommandRead" (manual reset)
  std::unique_ptr<platform::Event> addQueueEvent_;            // "AddQueueEvent"
  platform::Event dropEvent_{platform::Event::Mode::Manual};  // set while the sockets are closed
  std::thread reader_;
  std::mutex joinLock_;
};
