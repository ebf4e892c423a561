// The serial links of the current-generation decoders: TRS232_Exchange (frames followed by their
// CRC-16/MODBUS, low byte first) and TVCOM_Exchange (a USB device seen as a virtual COM port,
// frames without CRC). Both are one serial link core, TSerialExchange, on the request/answer
// skeleton (links/link_base.h) and the platform's SerialPort; they differ only in the framing
// rules below.
//
// The reader thread opens the port as soon as it is listed (GetListCOM), reads it without pause,
// cuts the bytes into frames with CalculateAnswerLength and delivers them. A port that goes away
// or stays silent for serialSilenceMs releases every waiting request with 1, is closed and is
// reopened once it is listed again (polled every serialListPollMs); the messages it had already
// delivered stay queued for whoever takes them.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "links/link_base.h"
#include "platform/serial.h"
#include "platform/sync.h"

// The reader's buffer and the longest partial frame it keeps between two reads.
constexpr int32_t kSerialReaderBuffer = 10000;
constexpr int32_t kSerialLongestPartial = kMaxLinkMessage - 1;
// The largest read the reader makes: what is left of its buffer behind a kept partial frame.
constexpr int32_t kSerialMaxReadSize = kSerialReaderBuffer - kSerialLongestPartial;

// Port settings as the channel configuration stores them: byte 0 unused (8 data bits always),
// byte 1 the parity code, byte 2 the stop-bits code (platform::kParity*, platform::kStop*).
struct SerialPortSettings {
  uint8_t dataBits = 8;
  uint8_t parity = platform::kParityNone;
  uint8_t stopBits = platform::kStopOne;
};

class TSerialExchange : public TLinkBase {
 public:
  // What differs between the serial links.
  struct Framing {
    LinkKind kind = LinkKind::Rs232;          // the length rules (and with Rs232 the CRC)
    bool crc = true;                          // frames carry CRC-16/MODBUS, low byte first
    bool pauseAfterWrite = true;              // rs232RequestPauseMs after each request, holding the line
    int32_t minReadSize = 100;                // a smaller read size is raised to this (0: none)
    bool vcomReadInterval = false;            // read interval 2 ms above 115,200 baud (virtual COM)
    const char* readerName = "TRS232Reader";  // the reader's log tag
    const char* threadName = "rs232-reader";  // the reader's OS thread name
  };

  ~TSerialExchange() override;

  // Sets L, the length field a data-block message 100 must carry to be taken as a frame.
  void SetDataBlockLength(int32_t length) { dataBlockLength_.store(length); }
  int32_t DataBlockLength() const { return dataBlockLength_.load(); }

  // Waits for the connection event (set whenever the reader opens the port or reads bytes) or
  // the caller's stop event; false when the stop came first or waitMs (kInfinite: no limit)
  // ran out. The reading threads wait without limit; a synchronous opening waits
  // serialConnectWaitMs.
  bool WaitForConnection(platform::Event& stop, int32_t waitMs = platform::kInfinite);
  // Clears the port's input and output (ClearRS232); 0, or 1 while the port is not open.
  int32_t ClearRS232();
  // Sets Closing, stops the reader and closes the port. Returns 0 (the reader is joined in any
  // case).
  int32_t Close() override;

  int32_t ComNumber() const { return comNumber_; }
  int32_t ReadSize() const { return readSize_; }
  uint32_t BaudRate() const { return baudRate_; }
  const SerialPortSettings& Settings() const { return settings_; }
  // Read interval of the port (ms) after the first byte of a read.
  int32_t ReadIntervalMs() const;
  // The port's test tap (applied settings and termios); valid while the port is open.
  const platform::SerialPort& Port() const { return port_; }
  bool PortOpen() const { return portOpen_.load(); }
  // How often the reader has opened the port (a first opening and every recovery).
  uint64_t Openings() const { return openings_.load(); }
  // Threads inside WaitForConnection now (tests wait for a thread to reach its wait).
  int32_t ConnectionWaiters() const { return connectionWaiters_.load(); }
  // Frames delivered and bytes dropped by the cutter (diagnostics and tests).
  uint64_t FramesCut() const { return framesCut_.load(); }
  uint64_t BytesDropped() const { return bytesDropped_.load(); }
  // Of the frames cut, those delivered although their length or code is not one this link takes:
  // a data block whose L is not SetDataBlockLength's, or a code no stream message has, whole and
  // with a matching CRC (RS-232 only: without a CRC nothing tells such a frame from noise). A wait
  // for 100 takes them; the decoder says what they are.
  uint64_t ForeignFrames() const { return foreignFrames_.load(); }

 protected:
  // number: the channel (NKan). readSize: bytes asked for per read. comNumber: the n of "COMn".
  TSerialExchange(std::string className, Framing framing, int32_t readSize, uint8_t logFlag, int32_t number,
                  uint32_t baudRate, SerialPortSettings settings, int32_t comNumber, int32_t dataBlockLength);
  // Starts the reader; the constructors of the final classes call it.
  void Start();

  int32_t WriteRequest(const uint8_t* request, int32_t length) override;
  int32_t RequestWaitMs() const override;
  // Bytes the reader has read and not yet cut, or bytes waiting in the port.
  bool InputPending() override;
  int32_t ReaderRun() override;
  void CloseTransport() override;

 private:
  // Opens the port (0), or 1 when it cannot be had.
  int32_t CreateDevice();
  // Applies the settings; 0 or -1.
  int32_t InitComPort();
  void CloseDevice();
  // Closes the port and waits until it is listed, then opens and configures it: 0, or 44 on the
  // stop event.
  int32_t RecoveryCOMport();
  // One read into the buffer behind the held bytes: 0 and the count, 1 gone, 8 silent, 44 stop,
  // 3 other.
  int32_t ReadAnswer(uint8_t* buffer, int32_t size, int32_t& got, int32_t waitMs);
  // Cuts and delivers every complete frame at the head of the held bytes.
  void CutFrames();
  void DropHead(int32_t count);

  const Framing framing_;
  const int32_t readSize_;
  const uint32_t baudRate_;
  const SerialPortSettings settings_;
  const int32_t comNumber_;
  std::atomic<int32_t> dataBlockLength_;
  std::unique_ptr<platform::Event> connectionEvent_;
  platform::SerialPort port_;
  std::atomic<bool> portOpen_{false};
  std::unique_ptr<std::array<uint8_t, kSerialReaderBuffer>> buffer_;
  int32_t held_ = 0;                        // reader thread only
  std::atomic<bool> readerCutting_{false};  // the reader cuts and delivers bytes it has read
  std::atomic<uint64_t> openings_{0};
  std::atomic<int32_t> connectionWaiters_{0};
  std::atomic<uint64_t> framesCut_{0};
  std::atomic<uint64_t> bytesDropped_{0};
  std::atomic<uint64_t> foreignFrames_{0};
  bool closed_ = false;
};

// RS-232: CRC, 10 ms pause after each request, 200 ms answer wait, read size at least 100.
class TRS232_Exchange : public TSerialExchange {
 public:
  // The decoders pass 1 as the log flag: this link always logs.
  TRS232_Exchange(int32_t readSize, uint8_t logFlag, int32_t number, uint32_t baudRate,
                  SerialPortSettings settings, int32_t comNumber, int32_t dataBlockLength);
  ~TRS232_Exchange() override;
};

// Virtual COM: no CRC, no pause, 1000 ms answer wait, an answer to command 17 takes every byte
// held when its first three are there.
class TVCOM_Exchange : public TSerialExchange {
 public:
  TVCOM_Exchange(int32_t readSize, uint8_t logFlag, int32_t number, uint32_t baudRate,
                 SerialPortSettings settings, int32_t comNumber, int32_t dataBlockLength);
  ~TVCOM_Exchange() override;
};
