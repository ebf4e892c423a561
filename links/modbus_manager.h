// The serial MODBUS masters of the RS-485 lines. Several decoders share one COM port, so each
// master has one thread per port that takes queued requests in order, writes one frame, reads
// its answer and hands it back; senders block on their own event until then, and frames never
// interleave on the line.
//
// TMODBUS_Manager serves the current-generation RS-485 decoders (MODBUS RTU). There is one per
// COM port, shared by every channel on that port and counted by its users:
//
//   TMODBUS_Manager* m = GetModbusManager({115200, 8, 0, 0}, 5);   // COM5, made on first use
//   int32_t len = 0;
//   int32_t rc = m->SendRequest(frame, n, answer, &len);            // 0, 1, 3, 8, 44 or -1
//   CloseModbusManager(m);                                          // the last user stops it
//
// The sender builds the whole RTU frame (address, PDU, CRC) and checks the answer's address and
// CRC itself. The manager's thread ("RequestProcessing") opens the port, and ends an answer as soon
// as the bytes a complete answer to the request's function needs have come (ModbusAnswerLength);
// for a function of unknown length the line's quiet interval (2,304,000 / baud ms) ends it. No
// first byte within modbusAnswerMs gives 8. A request that got no answer may still be answered
// late: every answer frame is placed among the requests still owed one and the request under way
// (PlaceAnswer, answer_order.h, by unit address and PDU), so a late answer is dropped and the read
// goes on for the request's own, whether it came before the request went out or while it waits;
// one that nothing tells apart fails the request with 8, and the line is read until it has been
// quiet before the next request goes out (a resynchronisation, logged once). A port that
// goes away fails the current request with 1 and is reopened once it is listed again; requests
// queued while it is gone get 1 too (at the latest one modbusListPollMs after they were queued),
// so no sender waits for an adapter that may never come back.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "foundation/long_queue.h"
#include "links/answer_order.h"
#include "platform/serial.h"
#include "platform/sync.h"

// Port settings record read by both masters.
struct ModbusPortSettings {
  uint32_t baudRate = 115200;
  uint8_t dataBits = 8;
  uint8_t parity = 0;    // code as stored: see ManagerParity and TModbusMaster
  uint8_t stopBits = 0;  // 0 one, 2 two (platform::kStop*)
  bool operator==(const ModbusPortSettings&) const = default;
};

// The manager's parity mapping: code 1 is even, 2 odd, anything else none (platform::kParity*).
uint8_t ManagerParity(uint8_t code);
// The port settings the manager applies: 8 data bits, the mapped parity, the stop bits as they are.
platform::SerialSettings ManagerSerialSettings(const ModbusPortSettings& settings);
// Quiet interval of the manager's reads: 2,304,000 / baud ms (20 at 115,200, 240 at 9,600), at
// least 1 (and at least modbusQuietMinMs).
int32_t ManagerQuietIntervalMs(uint32_t baudRate);

// Length of a complete RTU answer (address .. CRC) to the function that byte 1 of the held bytes
// names, from the bytes held so far: 5 for an exception (bit 7 set); 8 for the writes 05, 06, 15
// and 16; 3 + byte count + 2 for 01-04, 17, 20, 21 and 23; 10 for 22. 0 while fewer bytes are held
// than the length needs to be known, -1 for a function of unknown answer length (the quiet interval
// ends such an answer).
int32_t ModbusAnswerLength(std::span<const uint8_t> held);
// Length of the complete answer a request frame (address .. CRC) foretells when it is answered
// without an exception: 8 for the writes 05, 06, 15 and 16, 3 + data bytes + 2 for the reads 01-04
// (a bit per coil or input, two bytes per register); 0 when the frame does not tell.
int32_t ExpectedAnswerLength(std::span<const uint8_t> request);

// What both masters do to resynchronise: reads and drops whatever comes until the port has been
// quiet for quietMs and the monotonic notBeforeMs has passed; dropped counts the bytes. Ok, Stopped
// or the failure of a read.
platform::SerialStatus ReadUntilQuiet(platform::SerialPort& port, int64_t quietMs, int64_t notBeforeMs,
                                      int stopFd, uint64_t& dropped);

// The answer buffer a sender hands to the manager holds at least this many bytes.
inline constexpr int32_t kModbusAnswerCapacity = 100;

class TMODBUS_Manager {
 public:
  // Starts TRequestProcessing, which opens COMn at once. Use GetModbusManager instead.
  TMODBUS_Manager(const ModbusPortSettings& settings, uint8_t comNumber);
  // Stops the thread (when still running) and closes the port.
  ~TMODBUS_Manager();
  TMODBUS_Manager(const TMODBUS_Manager&) = delete;
  TMODBUS_Manager& operator=(const TMODBUS_Manager&) = delete;

  // Serves the frame and returns its answer: on the caller's own thread when the line is idle
  // (nothing queued, no request in progress, the pause after the last one over, the port open),
  // otherwise queued and served by the thread, the caller blocked until then. answer holds at least
  // kModbusAnswerCapacity bytes. 0 (answer and its length stored), 1 the port is gone, 3 I/O
  // error, 8 no answer or the write did not finish, 44 the manager is closing, -1 the request
  // could not be queued or waited for.
  int32_t SendRequest(const uint8_t* frame, int32_t length, uint8_t* answer, int32_t* answerLength);

  // Stops the thread: the stop flag, the queue's stop, a wait of up to modbusStopWaitMs. 0, or 1
  // when the thread did not end in time (it is still joined before the object goes).
  int32_t Stop();

  uint8_t ComNumber() const { return comNumber_; }
  const ModbusPortSettings& Settings() const { return settings_; }
  bool Valid() const { return valid_; }
  bool PortOpen() const { return portOpen_.load(); }
  // How often the thread has opened the port (the first opening and every recovery).
  uint64_t Openings() const { return openings_.load(); }
  // Requests served with an answer (0), for tests and benches.
  uint64_t Served() const { return served_.load(); }
  // The port's test tap (applied settings and termios); read it while the port is open and idle.
  const platform::SerialPort& Port() const { return port_; }
  // Called on the serving thread after each request frame has been written, before its answer is
  // read (tests hold the thread there as a busy machine would).
  void SetWrittenObserver(std::function<void()> observer);

 private:
  struct Pending;
  void Run();  // TRequestProcessing::Execute
  int32_t CreateReadAndWriteDevice();
  int32_t InitComPort();
  int32_t RecoveryCOMport();
  // Completes every queued request with code.
  void FailQueued(int32_t code);
  int32_t Transact(Pending& request);
  // Transact, counted, with the pause before the next request set; lineMutex_ held.
  int32_t Serve(Pending& request);
  // Waits, lineMutex_ held, until the pause after the last served request is over; false on stop.
  bool AwaitNextRequestTime();
  int32_t ReadAnswer(const uint8_t* frame, int32_t length, uint8_t* answer, int32_t& got);
  // Before a request: the input already waiting is read and every whole answer in it placed among
  // the owed requests (late answers settle theirs); all of it is dropped.
  void DropWaitingInput();
  // Reads and drops everything until the line has been quiet for the late-answer window and no
  // answer is due any more to the last request written; then no answer is owed. 0, 1, 3 or 44.
  int32_t Resynchronise();
  bool Pause(int32_t ms);
  void Log(const char* operation, const char* format, ...) __attribute__((format(printf, 3, 4)));

  const ModbusPortSettings settings_;
  const uint8_t comNumber_;
  bool valid_ = false;
  std::atomic<bool> stopFlag_{false};
  platform::Event stopEvent_{platform::Event::Mode::Manual};
  platform::SerialPort port_;
  std::atomic<bool> portOpen_{false};
  TLongQueue queue_;
  std::thread thread_;
  std::atomic<bool> threadEnded_{false};
  platform::Event threadEndedEvent_{platform::Event::Mode::Manual};
  std::atomic<uint64_t> openings_{0};
  std::atomic<uint64_t> served_{0};
  // The line: held by whoever transacts on the port (a sender serving its own request, or the
  // thread, which holds it whenever it is not waiting for the queue).
  std::mutex lineMutex_;
  std::chrono::steady_clock::time_point nextRequestAt_{};  // under lineMutex_
  std::atomic<int32_t> queued_{0};                         // requests queued and not yet taken
  // Under lineMutex_: the request frames whose answer timed out and may still come, oldest first;
  // a resynchronisation due before the next request; when the last request went out.
  OwedRequests owed_;
  bool resyncing_ = false;
  int64_t lastWriteMs_ = 0;
  std::mutex observerMutex_;
  std::function<void()> writtenObserver_;
};

// The manager of COMn: made on first use with the caller's settings, otherwise the existing one
// with one more user (differing settings are logged and ignored). Null when comNumber is 0.
TMODBUS_Manager* GetModbusManager(const ModbusPortSettings& settings, uint8_t comNumber);
// Releases one user of the manager; the last one stops its thread (queued requests get 44),
// closes the port and deletes it. A pointer that is no live manager is ignored. The caller's own
// reading thread must have stopped before it releases.
void CloseModbusManager(TMODBUS_Manager* manager);
// Users of the manager of COMn (0 when there is none).
int32_t ModbusManagerUsers(uint8_t comNumber);
