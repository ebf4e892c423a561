// TModbusMaster: the serial master of the classic RS-485 decoders. One per COM port, shared by
// the classic decoders on that port; its thread TRW_Modbus takes queued requests in order.
//
// A classic frame is [address][command letter][k][k data bytes][CRC low][CRC high], k + 5 bytes;
// every answer has the same form, with bit 7 of the letter set on an error. The master knows how
// long the answer to each letter is (ClassicAnswerLength) and reads exactly that many bytes within
// a time-out made from that length and the baud rate (ClassicReadTimeoutMs). The sender builds the
// frame and checks the answer's CRC. An answer's head is placed among the requests still owed an
// answer and the one under way (PlaceAnswer, answer_order.h): a late answer is read past and
// dropped, one that nothing tells apart fails the request with 8 and the line is read until quiet
// before the next request.
//
//   TModbusMaster master(0, 1);
//   master.InitComPort("COM4", &settings, 0);                 // 0 or -1
//   int32_t len = 0;
//   master.SendRequest(frame, answer, &len, sizeof answer);   // 0, 1, 3, 4, 8, 44 or -1
//   master.CloseModbusMaster();
//
// A port that goes away (a USB-serial adapter pulled out) is closed and every request gets 1 (the
// decoders are off) until it is listed again (GetListCOM), when the next request opens it again
// with the same settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/long_queue.h"
#include "links/answer_order.h"
#include "links/modbus_manager.h"
#include "platform/serial.h"
#include "platform/sync.h"

// Answer bytes the classic command of this letter gets: 'B' 37, 'C' 13, 'E' 64, 'H' 15, 'g' 65,
// 'h' and 'j' 17, 'i' 21, 'k' 29, 'l' 256, any other 6.
int32_t ClassicAnswerLength(uint8_t letter);
// Read time-out of one answer: bytes x 13,000 / baud ms, raised to at least 20 ms above 9,600
// baud and to at least 100 ms otherwise.
int32_t ClassicReadTimeoutMs(int32_t answerBytes, uint32_t baudRate);
// Whether a read of got bytes answers the request with this address and letter when expected
// bytes were asked for: all of them, or fewer with the right head (address, letter without bit 7)
// and either byte 2 + 5 == got or the letter 'E'.
bool ClassicAnswerAccepted(const uint8_t* answer, int32_t got, int32_t expected, uint8_t address,
                           uint8_t letter);

class TModbusMaster {
 public:
  TModbusMaster(uint8_t logFlag, int32_t number);
  ~TModbusMaster();  // CloseModbusMaster
  TModbusMaster(const TModbusMaster&) = delete;
  TModbusMaster& operator=(const TModbusMaster&) = delete;

  // Opens and configures "COMn" (data bits, parity 0 none / 1 odd / 2 even and stop bits passed
  // as they are) and starts TRW_Modbus. 0 or -1. settings must outlive the master.
  int32_t InitComPort(const std::string& portName, const ModbusPortSettings* settings, int32_t timeoutMode);
  // Queues the frame and blocks until it is served. On 0 the answer holds byte 2 + 5 bytes (4 when
  // fewer came), an 'E' answer min(byte 2 + 5, bytes received); they must fit capacity (else 4).
  // 1 the port is gone, 3 port failure, 4 a short or malformed answer, 8 nothing received, 44 the
  // master is closing, -1 not queued.
  int32_t SendRequest(const uint8_t* frame, uint8_t* answer, int32_t* answerLength, int32_t capacity = 256);
  // Stops the thread (queued requests get 44) and closes the port.
  void CloseModbusMaster();

  int32_t number() const { return number_; }
  const platform::SerialPort& Port() const { return port_; }

 private:
  struct Pending;
  void Run();  // TRW_Modbus
  int32_t Transact(Pending& request);
  // Opens the port where it is not open, then configures it: 0, or -1 (logged).
  int32_t OpenPort(const std::string& portName, const ModbusPortSettings& settings);
  bool PortOpen() const;
  // The port opened again once it is listed (TRW_Modbus); false while it is not there.
  bool ReopenPort();
  // The port went away: closed (opened again by a later request), 1 for the request.
  int32_t PortGone(const char* operation);
  // Before a request: the whole frames waiting are placed (a late answer settles its request),
  // then both directions are purged.
  void DropWaitingInput();
  // Reads and drops until the line has been quiet for the late-answer window; then nothing is owed.
  int32_t Resynchronise();
  void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

  TLongQueue queue_;
  std::string portName_;
  int32_t timeoutMode_ = 0;
  const int32_t number_;
  platform::SerialPort port_;
  // Opening and closing the port (a decoder's InitComPort, TRW_Modbus's reopening after a loss);
  // the reads and writes of TRW_Modbus go without it.
  mutable std::mutex portMutex_;
  std::thread thread_;
  const ModbusPortSettings* settings_ = nullptr;
  const uint8_t logFlag_;
  platform::Event stopEvent_{platform::Event::Mode::Manual};
  std::atomic<bool> started_{false};
  std::atomic<bool> threadEnded_{false};
  platform::Event threadEndedEvent_{platform::Event::Mode::Manual};
  // The thread's: requests whose answer timed out and may still come, oldest first (their frames);
  // a resynchronisation due before the next request.
  // Answers are placed by their head (address, letter, byte count).
  OwedRequests owed_;
  bool resyncing_ = false;
  // Late answers read past before a request's own, at most.
  static constexpr int32_t kMaxLateFrames = 8;
};
