// The USB links of the current-generation decoders:
//   TUSB_ExchangeFSP  WinUSB, three pipes: requests out, answers in, stream in (packet 64);
//   TUSB_ExchangeHSP  WinUSB, two pipes: requests out, answers and stream in (packet 512);
//   TUSB_ExchangeHID  HID, 65-byte reports (report identifier 0 and 64 bytes).
// The decoder creates the link with the path the USB device manager gave it and calls
// CreateUSBDevice, which opens the device and starts the background reader; the reader cuts
// every input block into messages and delivers them by the rules of TLinkBase.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "links/link_base.h"
#include "links/usb/usb_backend.h"

// ---- Cutting an input block into messages ----------------------------------------------------

struct UsbMessageSpan {
  int32_t Offset = 0;
  int32_t Length = 0;
  friend bool operator==(const UsbMessageSpan&, const UsbMessageSpan&) = default;
};

// Why the rest of a block was dropped.
enum class UsbBlockDrop : uint8_t {
  None,
  UnknownCode,  // the bytes at the position are no message start
  Short,        // the block ends before the message head tells its length
  Oversized,    // the message would run past the end of the block
};

struct UsbBlockCut {
  std::vector<UsbMessageSpan> Messages;
  UsbBlockDrop Drop = UsbBlockDrop::None;
  int32_t DropOffset = 0;  // where the dropped rest begins
  int32_t DropLength = 0;  // the length the head gave there (0 for an unknown code)
};

// A block whose length is a multiple of packetSize holds one message per packet: its bytes from
// dataOffset on. Any other block holds messages one after another, each as long as
// CalculateAnswerLength (USB) says, the first at dataOffset and each next one dataOffset bytes
// behind the end of the one before. Pure; never reads outside `block`.
UsbBlockCut CutUsbBlock(std::span<const uint8_t> block, int32_t packetSize, int32_t dataOffset);

// The text of a string descriptor (two-byte head, then UTF-16LE): each character reduced to its
// low byte; bytes above 0x7F become "?".
std::string UsbStringDescriptorText(std::span<const uint8_t> descriptor);

// ---- The links -------------------------------------------------------------------------------

class TUSB_Exchange;

// The reader thread's loop of a USB link (the thread itself is the link's reader thread).
class TBackgroundReader {
 public:
  TBackgroundReader(TUSB_Exchange& link, uint8_t logFlag, int32_t number)
      : link_(link), logFlag_(logFlag), number_(number) {}
  // Reads blocks until the link stops it (44) or the device goes away (1).
  int32_t Execute();

 private:
  void DeliverBlock(int32_t count);

  TUSB_Exchange& link_;
  const uint8_t logFlag_;
  const int32_t number_;
};

class TUSB_Exchange : public TLinkBase {
 public:
  ~TUSB_Exchange() override;

  // Opens the device and starts the reader: 0; 1 when the device cannot be opened or set up;
  // 255 when the USB library cannot be started. deviceName (may be null) gets the device's name.
  virtual int32_t CreateUSBDevice(const std::string& devicePath, std::string* deviceName);
  virtual void CloseUSBDevice();
  virtual void ReleaseInterface();
  // Writes one request block (blocking, up to the write time-out; the stop event ends it).
  virtual usb::UsbStatus WriteRequestBlock(const uint8_t* bytes, int32_t length, int32_t* written);
  // Reads one input block of at most the buffer size; the stop event ends the read.
  virtual usb::UsbStatus ReadBlock(uint8_t* buffer, int32_t* count);
  // Where the message bytes begin in the packet that starts at `position`.
  virtual int32_t DataOffset(int32_t position, int32_t* offset) const;

  // Logs, sets Closing, stops the reader, releases the interface and closes the device; returns
  // the stop result (1 when the reader did not end in time), 0 when no reader ran.
  int32_t Close() override;

  int32_t packetSize() const { return packetSize_; }
  int32_t bufferSize() const { return bufferSize_; }
  // The longest wait for one answer: usbAnswerMs unless set here (a negative value: unset again).
  void SetAnswerWaitMs(int32_t ms) { answerWaitMs_.store(ms); }
  int32_t AnswerWaitMs() const;
  virtual bool DeviceOpen() const;

 protected:
  TUSB_Exchange(std::string className, int32_t bufferSize, uint8_t logFlag, int32_t number,
                int32_t packetSize, usb::IUsbBackend* backend);

  int32_t WriteRequest(const uint8_t* request, int32_t length) override;
  int32_t RequestWaitMs() const override;
  // The reader has a block it has not delivered yet, or the input pipe holds one it has not read.
  bool InputPending() override;
  // The pipe the reader reads (HSP and HID: answers and stream; FSP: the stream).
  virtual uint8_t ReaderPipe() const { return answerPipe_; }
  int32_t ReaderRun() override;
  void CloseTransport() override;

  // CreateUSBDevice of the WinUSB links: `pipes` pipes of interface 0 are wanted.
  int32_t OpenWinUsb(const std::string& devicePath, std::string* deviceName, int32_t pipes);
  // Completion code of a failed write, logged.
  int32_t WriteFailure(usb::UsbStatus status);
  void LogReadFailure(const char* operation, usb::UsbStatus status);
  void StartBackgroundReader();

  usb::IUsbBackend& backend_;
  std::unique_ptr<usb::IUsbDeviceHandle> device_;  // the WinUSB device
  uint8_t answerPipe_ = 0;                         // FSP: answers; HSP: everything that comes in
  uint8_t requestPipe_ = 0;
  uint8_t streamPipe_ = 0;  // FSP only
  const int32_t packetSize_;
  const int32_t bufferSize_;
  std::vector<uint8_t> buffer_;
  std::atomic<bool> readerReading_{false};     // the reader reads and delivers blocks
  std::atomic<bool> readerDelivering_{false};  // it holds a block it has not delivered yet

 private:
  friend class TBackgroundReader;
  std::unique_ptr<TBackgroundReader> backgroundReader_;
  std::atomic<bool> closed_{false};
  std::atomic<int32_t> answerWaitMs_{-1};
};

class TUSB_ExchangeFSP : public TUSB_Exchange {
 public:
  // backend: null for the process-wide one.
  TUSB_ExchangeFSP(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                   usb::IUsbBackend* backend = nullptr);
  ~TUSB_ExchangeFSP() override;

  // Writes the request and reads its answer from the answer pipe, both under the lock; no
  // waiter. The answer's error bit (0 or 128), or a failure code (8 when no answer came in time).
  // Every packet is placed among the requests still owed an answer and this one (PlaceAnswer,
  // answer_order.h): late answers are dropped; a packet that nothing tells apart fails this request
  // with 8, and the next request first reads the pipe until the device has been quiet.
  int32_t SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer, int32_t capacity,
                                   int32_t* answerLength) override;
  int32_t CreateUSBDevice(const std::string& devicePath, std::string* deviceName) override;
  void ReleaseInterface() override;
  usb::UsbStatus ReadBlock(uint8_t* buffer, int32_t* count) override;

 protected:
  uint8_t ReaderPipe() const override { return streamPipe_; }

 private:
  // Reads and drops what the answer pipe holds until it has been quiet for the late-answer window
  // and no answer is due any more to the last request; under the lock. 0, or the code of a
  // failed read.
  int32_t ResynchroniseLocked(std::vector<uint8_t>& packet);
  // The packets already waiting in the answer pipe before a request goes out: late answers of owed
  // requests, or answers nobody asked for; all dropped. 0, or the code of a failed read.
  int32_t DropWaitingAnswersLocked(std::vector<uint8_t>& packet);
  int32_t ReadFailure(usb::UsbStatus status);

  // Under the lock: the requests whose answer timed out and may still come, oldest first; a
  // resynchronisation due before the next request; when the last request went out.
  OwedRequests owed_{OwedRequests::WholeFrame, OwedRequests::OneUnit};
  bool resyncing_ = false;
  int64_t lastWriteMs_ = 0;
};

class TUSB_ExchangeHSP : public TUSB_Exchange {
 public:
  TUSB_ExchangeHSP(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                   usb::IUsbBackend* backend = nullptr);
  ~TUSB_ExchangeHSP() override;

  int32_t CreateUSBDevice(const std::string& devicePath, std::string* deviceName) override;
  void ReleaseInterface() override;
  usb::UsbStatus ReadBlock(uint8_t* buffer, int32_t* count) override;
};

// The HID report: identifier 0, then at most 64 request or message bytes.
constexpr int32_t kHidReportSize = 65;
constexpr int32_t kHidMaxRequest = 64;

class TUSB_ExchangeHID : public TUSB_Exchange {
 public:
  TUSB_ExchangeHID(int32_t bufferSize, uint8_t logFlag, int32_t number, int32_t packetSize,
                   usb::IUsbBackend* backend = nullptr);
  ~TUSB_ExchangeHID() override;

  int32_t CreateUSBDevice(const std::string& devicePath, std::string* deviceName) override;
  void CloseUSBDevice() override;
  // One 65-byte report; a request longer than 64 bytes is refused (BadArgument).
  usb::UsbStatus WriteRequestBlock(const uint8_t* bytes, int32_t length, int32_t* written) override;
  usb::UsbStatus ReadBlock(uint8_t* buffer, int32_t* count) override;
  int32_t DataOffset(int32_t position, int32_t* offset) const override;
  bool DeviceOpen() const override;

 protected:
  bool InputPending() override;

 private:
  std::unique_ptr<usb::IUsbDeviceHandle> readHandle_;
  std::unique_ptr<usb::IUsbDeviceHandle> writeHandle_;
};
