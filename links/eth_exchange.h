// The Ethernet link of the current-generation units: requests go out on a request socket (port
// P) and their answers are read back at once on it; with the maker's own framing and streaming the
// unit also sends its stream messages ([code][uint16 L, low byte first][L bytes]) on a stream
// socket (P + 1), which the reader thread "TETH_Reader" cuts and delivers to the waiters (the
// request/answer skeleton of link_base.h). The reader also keeps the connection: it connects,
// reconnects after a loss, and tells the decoder through IETH_Listener when the unit comes and
// goes.
//
//   TETH_Exchange link(&listener, /*ownFraming*/ 1, logFlag, /*streaming*/ 1, nKan, 5000, "10.0.0.7", 512);
//   link.SendRequestAndWaitAnswer(pdu, n, answer, sizeof answer, &length);   // 0, 128, 1 or 4
//   link.WaitAnswer(100, block, sizeof block, &length);                     // stream messages
//   link.Close();
//
// Requests are serialised; each answer is read to the length its head gives (MODBUS TCP: after the
// 7-byte application header) within ethAnswerMs, however it is cut into segments. A head that
// gives no length, an answer longer than 512 bytes, a stream message longer than 509 bytes or one
// with an unknown code drops the connection (the reader reconnects). Every wait comes from
// CurrentTimeouts().
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "links/link_base.h"
#include "platform/net.h"

// What the Ethernet link reports to its decoder.
class IETH_Listener {
 public:
  virtual ~IETH_Listener() = default;
  // The first operation of the interface; the link never calls it.
  virtual bool EthListenerPresent() { return true; }
  // The unit is connected (both sockets when streaming).
  virtual void AdapterConnected() = 0;
  // The unit is not reachable: first is 1 when the link has not been connected since it started,
  // 0 after a loss.
  virtual void AdapterDisconnected(uint8_t first) = 0;
  // 0 and whether the decoder counts its transducer as connected; non-zero when it cannot tell.
  virtual int32_t TransducerStationGet(uint8_t& connected) = 0;
};

class TETH_Exchange : public TLinkBase {
 public:
  // ownFraming: 1 the maker's framing, 0 MODBUS TCP (the request socket only). streaming: the
  // decoder wants the stream (own framing only). Starts the reader, which connects.
  TETH_Exchange(IETH_Listener* listener, uint8_t ownFraming, uint8_t logFlag, uint8_t streaming,
                int32_t number, int32_t port, std::string host, int32_t bufferSize);
  ~TETH_Exchange() override;

  // One request on the request socket. 0 (or 128 for an exception answer, copied too) with the
  // answer; 1 when the unit is not connected or the exchange failed (the connection is dropped);
  // 4 when the answer does not fit capacity (read whole and dropped; the connection stays).
  int32_t SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer, int32_t capacity,
                                   int32_t* answerLength) override;

  bool Connected() const { return connected_.load(); }
  // How often the reader has reported the unit connected.
  uint64_t Connections() const { return connections_.load(); }
  bool OwnFraming() const { return ownFraming_; }
  // The decoder has switched the unit's streaming on (or off, for an operation that stops the
  // unit). The stream's silence counts from the last switch on or the last data, whichever is
  // later; while streaming is off on the current connection silence is no loss (a bring-up may take
  // longer than the silence window). A new connection starts with streaming off.
  void StreamSwitchedOn();
  void StreamSwitchedOff();
  bool StreamOn() const { return streamOn_.load(); }
  // How many silence windows ended without data while streaming was on.
  uint64_t SilentWindows() const { return silentWindows_.load(); }

 protected:
  int32_t ReaderRun() override;
  void CloseTransport() override;

 private:
  // Connects the sockets the framing needs (under socketsLock_): true when all are connected.
  bool Connect();
  // Marks the connection lost: both sockets shut down (the reader closes them), connected cleared.
  void DropConnection(const char* why);
  // Reads one stream message and delivers it; false when the connection must go.
  bool ReadStreamMessage();
  bool Pause(int32_t ms);

  IETH_Listener* const listener_;
  const bool ownFraming_;
  const bool streaming_;
  const int32_t port_;
  const std::string host_;
  const int32_t bufferSize_;

  std::mutex requestLock_;  // one request at a time, and the sockets while one is used
  platform::Socket requestSocket_;
  platform::Socket streamSocket_;
  std::atomic<bool> connected_{false};
  std::atomic<bool> lost_{false};  // a request dropped the connection; the reader reconnects
  std::atomic<uint64_t> connections_{0};
  std::atomic<bool> streamOn_{false};        // streaming switched on for this connection
  std::atomic<uint64_t> streamSwitches_{0};  // how often it was switched on
  std::atomic<uint64_t> silentWindows_{0};
};
