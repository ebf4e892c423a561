// What the USB links and the USB device manager need of the system's USB stack: opening a device
// by its path, pipe writes and reads with a time-out and a cancel event, enumeration of the
// devices present and a feed of arrivals and removals. The host backend puts libusb (WinUSB
// devices), hidapi (HID devices) and libudev (enumeration, arrivals and removals) behind it;
// the simulated backend of devicesim/ puts in-process devices behind it for tests and the demo.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sync.h"

namespace usb {

enum class UsbStatus : uint8_t {
  Ok,
  Timeout,       // the time ran out before the transfer completed
  Cancelled,     // the cancel event fired or the pipe was aborted
  NoDevice,      // the device has gone (unplugged)
  NotFound,      // no present device has that path
  AccessDenied,  // the device exists but may not be opened (permissions, claimed elsewhere)
  NoLibrary,     // the USB library could not be started
  BadArgument,   // a pipe, length or report that the device cannot take
  IoError,       // any other failure of the transfer
};

// A short English name of the status, for log lines.
const char* UsbStatusText(UsbStatus status);
// The Windows error number that stands for the status in log lines ("KodOsh"): 1167 for a
// device that is gone, 995 for a cancelled transfer, 121 for a time-out, and so on.
uint32_t UsbStatusCode(UsbStatus status);

enum class UsbPipeType : uint8_t { Control, Isochronous, Bulk, Interrupt };

// One pipe (endpoint) of interface 0, as WinUsb_QueryPipe reports it.
struct UsbPipeInfo {
  UsbPipeType PipeType = UsbPipeType::Bulk;
  uint8_t PipeId = 0;  // endpoint address; bit 7 set for IN
  uint16_t MaximumPacketSize = 0;
};

// Device speed as WinUsb_QueryDeviceInformation (DEVICE_SPEED) reports it.
constexpr uint8_t kUsbLowSpeed = 1;
constexpr uint8_t kUsbFullSpeed = 2;
constexpr uint8_t kUsbHighSpeed = 3;

// An opened device. Reads and writes of different pipes may run on different threads at once.
// Every blocking call ends on its time-out (platform::kInfinite: none), when `cancel` (may be
// null) is or becomes set (Cancelled), when the pipe is aborted (Cancelled) and when the device
// goes away (NoDevice).
//
// HID devices: the pipe argument is ignored. A write takes one report of 65 bytes whose byte 0
// is the report identifier 0; a read gives whole reports, each of 65 bytes beginning with its
// report identifier 0, as many as the reports already waiting and the capacity allow.
class IUsbDeviceHandle {
 public:
  virtual ~IUsbDeviceHandle() = default;

  // Pipe `index` (0, 1, 2, ... in descriptor order) of interface 0; false when there is none.
  virtual bool QueryPipe(int32_t index, UsbPipeInfo* info) = 0;
  // Raw string descriptor (head of two bytes, then UTF-16LE); *got gets the bytes returned.
  virtual UsbStatus GetStringDescriptor(uint8_t index, uint16_t language, uint8_t* buffer, int32_t size,
                                        int32_t* got) = 0;
  virtual UsbStatus QueryDeviceSpeed(uint8_t* speed) = 0;

  virtual UsbStatus WritePipe(uint8_t pipeId, const uint8_t* data, int32_t length, int32_t* written,
                              int32_t timeoutMs, platform::Event* cancel) = 0;
  // One transfer of at most `capacity` bytes: it ends with a short packet or a full buffer.
  virtual UsbStatus ReadPipe(uint8_t pipeId, uint8_t* buffer, int32_t capacity, int32_t* count,
                             int32_t timeoutMs, platform::Event* cancel) = 0;
  // Whether input has arrived on the IN pipe that no read has taken yet, as far as the stack can
  // tell without a transfer (false when it cannot).
  virtual bool InputWaiting(uint8_t /*pipeId*/) { return false; }
  // Pending and later transfers of the pipe end Cancelled.
  virtual void AbortPipe(uint8_t pipeId) = 0;
  // Gives the interface back to the system; later transfers end Cancelled.
  virtual void ReleaseInterface() = 0;
};

// One present device as the enumeration sees it.
struct UsbPresentDevice {
  std::string Kind;  // "USB" or "HID"
  uint16_t VendorId = 0;
  uint16_t ProductId = 0;
  std::string HardwareId;    // "USB\VID_04D8&PID_0052&REV_0100"
  std::string CompatibleId;  // "USB\Class_FF&SubClass_00&Prot_00"
  std::string PathStem;      // the device path without its class part (BuildUsbPathStem)
};

// One arrival or removal.
struct UsbNotification {
  bool Arrived = false;
  UsbPresentDevice Device;
};

// A feed of arrivals and removals. Fd() becomes readable when notifications wait; Receive takes
// one without blocking.
class IUsbMonitor {
 public:
  virtual ~IUsbMonitor() = default;
  virtual int Fd() const = 0;
  virtual bool Receive(UsbNotification* notification) = 0;
};

enum class UsbOpenMode : uint8_t { ReadWrite, Read, Write };

class IUsbBackend {
 public:
  virtual ~IUsbBackend() = default;
  virtual const char* Name() const = 0;
  // Appends the devices present; false when the enumeration could not run to its end (the
  // devices found so far are in the list either way).
  virtual bool Enumerate(std::vector<UsbPresentDevice>* devices) = 0;
  // Opens the device whose path stem equals that of `path` (compared without case).
  virtual std::unique_ptr<IUsbDeviceHandle> Open(std::string_view path, UsbOpenMode mode,
                                                 UsbStatus* status) = 0;
  // A new feed of arrivals and removals, or null when the system gives none.
  virtual std::unique_ptr<IUsbMonitor> CreateMonitor() = 0;
};

// The process-wide backend: the host backend unless another was installed. The host backend is
// made on first use and lives as long as the process.
IUsbBackend& CurrentUsbBackend();
// Installs a backend for the whole process (null: back to the host backend); returns the one
// that was installed. The caller keeps ownership and uninstalls it before freeing it.
IUsbBackend* SetUsbBackend(IUsbBackend* backend);
// The host backend itself.
IUsbBackend& HostUsbBackend();

}  // namespace usb
