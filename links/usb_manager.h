// The USB device manager: one per process. It keeps the USB devices that are present, the
// decoders that want a device (listeners, each with one or more passports) and the registrations
// for arrival and removal reports; it hands a matching free device to a subscribing decoder at
// once and tells the right decoder when a device arrives or goes.
//
// Arrivals and removals come from the backend's monitor (udev, or the simulated backend), which
// a thread of the manager turns into USBDeviceEvent records for EventProcessing; the main window
// may call EventProcessing directly as well.
//
// Listener calls are made in the order in which the manager decides them, but never while the
// manager's list lock is held: a listener may call AddListener, RemoveListener, EventProcessing
// or Close from inside a call. After RemoveListener (L) returns, no call to L is in progress on
// another thread and none is made later, so L may be deleted; RemoveListener waits for a call in
// progress to L on another thread, so L must not, inside a call, wait for a thread that is
// removing L.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "links/usb/usb_backend.h"
#include "links/usb/usb_device_path.h"

// Event codes of a device report.
constexpr uint32_t DBT_DEVICEARRIVAL = 0x8000;
constexpr uint32_t DBT_DEVICEREMOVECOMPLETE = 0x8004;

constexpr size_t kUsbIdTextSize = 10;       // vendor ID, product ID and kind fields
constexpr size_t kUsbEventPathSize = 300;   // path of a USBDeviceEvent
constexpr size_t kUsbDevicePathSize = 400;  // path of an _AvailableDevice
constexpr size_t kUsbListenerPathSize = 300;

// Copies text into a fixed field: at most N - 1 bytes and a terminating zero.
template <size_t N>
void SetUsbText(char (&field)[N], std::string_view text) {
  const size_t n = text.size() < N - 1 ? text.size() : N - 1;
  for (size_t i = 0; i < n; ++i) field[i] = text[i];
  for (size_t i = n; i < N; ++i) field[i] = 0;
}
// The text of a fixed field, up to its first zero or its end.
template <size_t N>
std::string_view UsbText(const char (&field)[N]) {
  size_t n = 0;
  while (n < N && field[n] != 0) ++n;
  return std::string_view(field, n);
}

class IUSB_Listener;

// The device passport a decoder subscribes with.
struct USBPassport {
  TGUID InterfaceClassGuid;
  char VendorID[kUsbIdTextSize] = {};   // "04D8"
  char ProductID[kUsbIdTextSize] = {};  // "0052", "0053", "0011", "0012", "003F"
  char Kind[kUsbIdTextSize] = {};       // "USB" or "HID"
  uint8_t Alternate = 0;                // 1: a device is offered to SerialExamination first
  uintptr_t hDeviceNotify = 0;          // the registration; only in the manager's own copy
};
static_assert(offsetof(USBPassport, Alternate) == 46);

USBPassport MakeUSBPassport(const TGUID& guid, std::string_view vendor, std::string_view product,
                            std::string_view kind, uint8_t alternate);

// The record of one arrival or removal (320 bytes: code, class, upper-case path).
struct USBDeviceEvent {
  uint32_t EventCode = 0;
  TGUID InterfaceClassGuid;
  char DevicePath[kUsbEventPathSize] = {};
};
static_assert(sizeof(USBDeviceEvent) == 320);

constexpr size_t kUSBDeviceEventSize = 320;
// Zero-filled; the path upper-cased and cut to 299 characters.
USBDeviceEvent MakeUSBDeviceEvent(uint32_t eventCode, const TGUID& guid, std::string_view devicePath);
// The 320 bytes, little-endian: code at 0, class at 4 (Data1), 8, 10, 12 (Data4), path at 20.
std::array<uint8_t, kUSBDeviceEventSize> USBDeviceEventToBytes(const USBDeviceEvent& event);
// Nothing unless exactly 320 bytes are given.
std::optional<USBDeviceEvent> USBDeviceEventFromBytes(std::span<const uint8_t> bytes);

// One present device.
struct _AvailableDevice {
  IUSB_Listener* Listener = nullptr;  // the holder; null while the device is free
  TGUID InterfaceClassGuid;
  char VendorID[kUsbIdTextSize] = {};
  char ProductID[kUsbIdTextSize] = {};
  char Kind[kUsbIdTextSize] = {};
  uint8_t Flag = 0;
  char DevicePath[kUsbDevicePathSize] = {};
  char DecoderName[24] = {};   // filled by the configuration editor's discovery
  char TransducerID[16] = {};  // filled by the configuration editor's discovery
};

// One subscription.
struct ListenerRecord {
  IUSB_Listener* Listener = nullptr;
  TGUID InterfaceClassGuid;
  char VendorID[kUsbIdTextSize] = {};
  char ProductID[kUsbIdTextSize] = {};
  char Kind[kUsbIdTextSize] = {};
  uint8_t Connected = 0;
  uint8_t Marked = 0;  // another subscription of the same listener holds a device
  uint8_t Alternate = 0;
  char DevicePath[kUsbListenerPathSize] = {};
  uint64_t Id = 0;  // the manager's own number of the subscription
};

// What a USB decoder gives the manager.
class IUSB_Listener {
 public:
  // True when the offered device is the listener's own.
  virtual bool SerialExamination(const _AvailableDevice& device) = 0;
  // The listener now holds the device; duringSubscription is 1 inside AddListener.
  virtual void AdapterConnected(const _AvailableDevice& device, uint8_t duringSubscription) = 0;
  // The device is gone, or (duringSubscription 1) no device was found at subscription time.
  virtual void AdapterDisconnected(const _AvailableDevice& device, uint8_t duringSubscription) = 0;

 protected:
  virtual ~IUSB_Listener() = default;
};

// Appends to `list` the present devices of the kind, vendor and product (compared without case)
// as free devices with the class and their paths. 1 when the enumeration ran to its end, 0 when
// it failed (the devices found so far are in the list). `number` appears only in log lines.
int32_t GetUSBAdaptersList(const TGUID& guid, std::string_view vendor, std::string_view product,
                           std::string_view kind, std::vector<_AvailableDevice>* list, uint32_t number,
                           usb::IUsbBackend* backend = nullptr);

class TUSB_Manager {
 public:
  // backend: null for the process-wide one, looked up at each use.
  explicit TUSB_Manager(uint8_t logFlag, usb::IUsbBackend* backend = nullptr);
  ~TUSB_Manager();
  TUSB_Manager(const TUSB_Manager&) = delete;
  TUSB_Manager& operator=(const TUSB_Manager&) = delete;

  // 0 when a device was given to the listener, 1 when none was found, -1 without a listener or
  // passport.
  int32_t AddListener(IUSB_Listener* listener, const USBPassport* passport, uint8_t quiet);
  // Returns the number of subscriptions left; the last one leaves the manager empty (Close).
  int32_t RemoveListener(IUSB_Listener* listener);
  // One arrival (0x8000) or removal (0x8004); other codes are ignored, as are paths that are not
  // zero-terminated within the record or not of the device-path form.
  void EventProcessing(const USBDeviceEvent& event);
  // Empties every list and removes every registration; the manager stays usable.
  void Close();
  // Close, then waits for the thread of arrival and removal reports to end (at process exit;
  // not from inside a listener call).
  void Shutdown();

  // Copies of the lists, for diagnostics and tests.
  std::vector<_AvailableDevice> Devices() const;
  std::vector<ListenerRecord> Listeners() const;
  size_t PassportCount() const;
  size_t RegistrationCount() const;

 private:
  struct Registration {
    uintptr_t Handle;
    TGUID Guid;
    std::string Kind;
    std::string VendorID;
    std::string ProductID;
  };
  class MonitorThread;
  struct ActiveCall {
    IUSB_Listener* Listener;
    std::thread::id Thread;
  };

  usb::IUsbBackend& Backend() const;
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  void Register(USBPassport& copy);
  void ListenerFindAndSignAlternate(size_t record, uint8_t value);
  // The subscription that takes an arriving device (SerialExamination asked without the lock).
  std::optional<uint64_t> ListenerFindForAddDevice(const _AvailableDevice& device);
  std::optional<size_t> ListenerFindForDeleteDevice(const _AvailableDevice& device);

  void Arrival(const USBDeviceEvent& event, std::string_view path);
  void Removal(std::string_view path);
  void OnNotification(const usb::UsbNotification& notification);

  // Makes one listener call unless the listener has no subscription left.
  template <typename Call>
  bool CallListener(IUSB_Listener* listener, Call call);
  bool HasRecordLocked(const IUSB_Listener* listener) const;
  ListenerRecord* FindRecordLocked(uint64_t id);
  _AvailableDevice* FindDeviceLocked(std::string_view path);
  bool AddDeviceLocked(const _AvailableDevice& device);
  void CommitConnectionLocked(ListenerRecord& record, _AvailableDevice& device);
  // Empties the lists (under the lock); the monitor is stopped by the caller afterwards.
  void CloseLocked();
  // Stops the monitor thread and joins it, unless called on that thread or from inside an
  // ordered operation (whose listener call the thread may be waiting for): then the thread ends
  // by itself and is joined later.
  void StopMonitor();
  void JoinEndedMonitors(bool all);

  const uint8_t logFlag_;
  usb::IUsbBackend* const backend_;

  // Serialises AddListener and EventProcessing so that their listener calls keep their order;
  // re-entrant for calls made from inside a listener call.
  class SequenceLock;
  std::recursive_mutex sequence_;
  std::atomic<std::thread::id> sequenceOwner_{};
  int sequenceDepth_ = 0;  // under sequence_

  mutable std::mutex lock_;  // the lists below
  std::condition_variable callEnded_;
  std::vector<ListenerRecord> listeners_;  // ListenerList
  std::vector<_AvailableDevice> devices_;
  std::vector<USBPassport> passports_;
  std::vector<Registration> registrations_;
  std::vector<ActiveCall> activeCalls_;
  uint64_t nextRecordId_ = 1;
  uintptr_t nextRegistration_ = 1;

  std::mutex monitorLock_;  // never held while joining or while taking lock_
  std::unique_ptr<MonitorThread> monitor_;
  std::vector<std::unique_ptr<MonitorThread>> retiredMonitors_;
};

// The process-wide manager, made with the log flag on the first call; never deleted.
TUSB_Manager* GetUsbManager(uint8_t logFlag);
