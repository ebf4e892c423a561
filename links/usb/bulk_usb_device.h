// TBulkUsbDevice: the classic USB decoders' bulk driver (product 0011, D14; 0012, D24) as this
// system carries it over USB. The decoders speak to their driver in I/O-control functions (2
// requests, 4 start, 5 stop, 9 EEPROM, 15 pass-through) and read their stream as plain reads; the
// transfers under them are this project's mapping, kept in this one file:
//   interface 0, the FSP variant's three bulk pipes;
//   pipe 0 OUT: one I/O control as [function][input bytes];
//   pipe 1 IN: its output as one transfer of at most 1,000 bytes (zero-length when it has none);
//   pipe 2 IN: the stream, whole 64-byte records.
// The classic units have only been tried against the simulated device (devicesim).
//
// Every I/O control runs alone on the device (a lock) and ends within usbWriteMs + usbAnswerMs,
// so a dialog's request and the reading thread's never swap answers. Abort (removal, Close) ends
// pending transfers at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string_view>

#include "links/usb/usb_backend.h"
#include "platform/sync.h"

class TBulkUsbDevice {
 public:
  static constexpr int32_t kMaxOutput = 1000;
  static constexpr size_t kStreamRecord = 64;

  explicit TBulkUsbDevice(std::unique_ptr<usb::IUsbDeviceHandle> handle);
  ~TBulkUsbDevice();
  TBulkUsbDevice(const TBulkUsbDevice&) = delete;
  TBulkUsbDevice& operator=(const TBulkUsbDevice&) = delete;

  // Opens the device of the path through the process-wide backend; null (status set) when it fails
  // or the device lacks the three pipes.
  static std::unique_ptr<TBulkUsbDevice> Open(std::string_view path, usb::UsbStatus* status);

  // One I/O control. 0 with the output in out (got bytes; 0 when the device had none); 8 when the
  // request is not taken or no output comes within the time limits; 1 the device is gone; 44 the
  // cancel event or Abort; 4 an output larger than out; 3 any other failure.
  int32_t DoIoControl(uint8_t function, std::span<const uint8_t> input, std::span<uint8_t> out, int32_t& got,
                      platform::Event* cancel = nullptr);
  // One stream read of whole records into buffer within timeoutMs: 0 with got bytes (a multiple of
  // 64; bytes behind the last whole record are dropped); 8 when nothing came; 1 gone; 44 cancelled
  // or aborted; 3 any other failure. A read cut by its time-out hands over the records it got (0).
  int32_t ReadStream(std::span<uint8_t> buffer, int32_t& got, int32_t timeoutMs, platform::Event* cancel);
  // Drops the records already waiting in the stream pipe (left by a run before this opening, such
  // as the examination of the device): reads without waiting until one brings nothing, at most
  // maxReads. The number of bytes dropped.
  int64_t DropWaitingStream(int32_t maxReads = 64);
  // Pending and later transfers end (44): removal or Close.
  void Abort();

 private:
  static int32_t CodeOf(usb::UsbStatus status);

  std::unique_ptr<usb::IUsbDeviceHandle> handle_;
  uint8_t requestPipe_ = 0;
  uint8_t answerPipe_ = 0;
  uint8_t streamPipe_ = 0;
  std::mutex ioLock_;  // one I/O control at a time
};
