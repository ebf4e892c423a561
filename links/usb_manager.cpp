/*
 * Matches USB devices to the listeners that subscribe for them, and tells a listener when its
 * device comes or goes. AddListener registers a new passport, enumerates the devices present and
 * tries to give out a free one; later changes travel from the backend through MonitorThread and
 * OnNotification to EventProcessing, which splits them into Arrival and Removal. Decisions are
 * made on shared lists under lock_, while listener calls go through CallListener with lock_
 * released, so state is looked up again afterwards. Locks are taken in the order sequence_, lock_,
 * monitorLock_. Close, or removing the last subscription, empties the lists and stops the thread.
 */
#include "links/usb_manager.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/process_exit.h"
#include "platform/thread_name.h"

namespace {

using byte_image::GetU16;
using byte_image::GetU32;
using byte_image::PutU16;
using byte_image::PutU32;

constexpr const char* kAdaptersTag = "GetUSBAdaptersList";

// Keeps the low 32 bits for the %08x log fields, so on a 64-bit platform two objects can print the
// same value. Fit for log lines, not for telling objects apart.
unsigned PointerText(const void* p) {
  return static_cast<unsigned>(reinterpret_cast<uintptr_t>(p));
}

// Serves passports, devices and listener records alike through the four field names they share.
// Alternate is left out, so two subscriptions that differ only there share one passport and one
// registration. Text is compared without case: "04d8" equals "04D8".
template <typename A, typename B>
bool SameIds(const A& a, const B& b) {
  return a.InterfaceClassGuid == b.InterfaceClassGuid &&
         EqualNoCase(UsbText(a.VendorID), UsbText(b.VendorID)) &&
         EqualNoCase(UsbText(a.ProductID), UsbText(b.ProductID)) &&
         EqualNoCase(UsbText(a.Kind), UsbText(b.Kind));
}

// A path as it may be shown in a log line: printable, not too long.
std::string PathForLog(std::string_view path) {
  std::string text(path.substr(0, 120));
  for (char& c : text) {
    // The cast matters where char is signed: a byte such as 0xD0 would be negative there, compare
    // below 0x20 and turn into '?'. With it, bytes from 0x80 up pass unchanged.
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return text;
}

}  // namespace

// ---- Records -------------------------------------------------------------------------------------

USBPassport MakeUSBPassport(const TGUID& guid, std::string_view vendor, std::string_view product,
                            std::string_view kind, uint8_t alternate) {
  USBPassport p;
  p.InterfaceClassGuid = guid;
  // Each of these 10-byte fields keeps at most 9 characters. hDeviceNotify stays 0, which means no
  // registration, until Register fills it in.
  SetUsbText(p.VendorID, vendor);
  SetUsbText(p.ProductID, product);
  SetUsbText(p.Kind, kind);
  p.Alternate = alternate;
  return p;
}

USBDeviceEvent MakeUSBDeviceEvent(uint32_t eventCode, const TGUID& guid, std::string_view devicePath) {
  USBDeviceEvent e;
  e.EventCode = eventCode;
  e.InterfaceClassGuid = guid;
  SetUsbText(e.DevicePath, UpperAscii(devicePath));
  return e;
}

// Goes field by field instead of copying the struct, so the result does not depend on the byte
// order of the host. The path closes the record: 20 + 300 = 320 bytes.
std::array<uint8_t, kUSBDeviceEventSize> USBDeviceEventToBytes(const USBDeviceEvent& e) {
  std::array<uint8_t, kUSBDeviceEventSize> b{};
  PutU32(&b[0], e.EventCode);
  PutU32(&b[4], e.InterfaceClassGuid.Data1);
  PutU16(&b[8], e.InterfaceClassGuid.Data2);
  PutU16(&b[10], e.InterfaceClassGuid.Data3);
  std::memcpy(&b[12], e.InterfaceClassGuid.Data4, 8);
  std::memcpy(&b[20], e.DevicePath, kUsbEventPathSize);
  return b;
}

// Checks the length alone. An unknown event code, or a path without a terminating zero, comes
// through unchanged and is sorted out in EventProcessing.
std::optional<USBDeviceEvent> USBDeviceEventFromBytes(std::span<const uint8_t> b) {
  if (b.size() != kUSBDeviceEventSize) return std::nullopt;
  USBDeviceEvent e;
  e.EventCode = GetU32(&b[0]);
  e.InterfaceClassGuid.Data1 = GetU32(&b[4]);
  e.InterfaceClassGuid.Data2 = GetU16(&b[8]);
  e.InterfaceClassGuid.Data3 = GetU16(&b[10]);
  std::memcpy(e.InterfaceClassGuid.Data4, &b[12], 8);
  std::memcpy(e.DevicePath, &b[20], kUsbEventPathSize);
  return e;
}

// ---- Enumeration ---------------------------------------------------------------------------------

int32_t GetUSBAdaptersList(const TGUID& g, std::string_view vendor, std::string_view product,
                           std::string_view kind, std::vector<_AvailableDevice>* list, uint32_t number,
                           usb::IUsbBackend* backend) {
  DbgPrintf(1, kAdaptersTag,
            "Вход Data1=%08x Data1=%08x Data1=%08x Data4=%02x%02x%02x%02x%02x%02x%02x%02x ID=%08x", g.Data1,
            static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1],
            g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], number);
  if (list == nullptr) return 0;
  usb::IUsbBackend& b = backend ? *backend : usb::CurrentUsbBackend();
  std::vector<usb::UsbPresentDevice> present;
  const bool complete = b.Enumerate(&present);
  // Only a failure with nothing found ends here. If the backend failed after reporting some
  // devices, those are still filtered and appended: with two matches the list grows by two and the
  // result is still 0.
  if (!complete && present.empty()) {
    DbgPrintf(1, kAdaptersTag, "Не удалось выполнить SetupDiGetClassDevsA:\r\n%s",
              "USB enumeration is not available");
    return 0;
  }
  for (const usb::UsbPresentDevice& d : present) {
    DbgPrintf(1, kAdaptersTag, "PropertyBuffer=%s ID=%08x", PathForLog(d.HardwareId).c_str(), number);
    const std::optional<UsbPathFields> ids = ParseUsbHardwareId(d.HardwareId);
    if (!ids) continue;
    if (!EqualNoCase(ids->kind, kind) || !EqualNoCase(ids->vendorId, vendor) ||
        !EqualNoCase(ids->productId, product)) {
      continue;
    }
    const std::string path = BuildUsbDevicePath(d.PathStem, g);
    // The device record has room for 399 characters, but ListenerRecord and USBDeviceEvent hold
    // 299. A longer path would be cut when copied into the listener's record, and
    // ListenerFindForDeleteDevice, which compares whole paths, would not find the holder again. So
    // 299 characters pass and 300 are skipped.
    if (path.size() >= kUsbListenerPathSize) {
      DbgPrintf(1, kAdaptersTag, "Слишком длинный путь устройства Len=%u ID=%08x",
                static_cast<unsigned>(path.size()), number);
      continue;
    }
    _AvailableDevice device;
    device.InterfaceClassGuid = g;
    SetUsbText(device.VendorID, ids->vendorId);
    SetUsbText(device.ProductID, ids->productId);
    SetUsbText(device.Kind, ids->kind);
    SetUsbText(device.DevicePath, path);
    // Listener is still null, which marks the device as free. Duplicates are not looked for here;
    // AddListener leaves that to AddDeviceLocked.
    list->push_back(device);
    DbgPrintf(1, kAdaptersTag, "Найдено подходящее устройство ID=%08x", number);
    DbgPrintf(1, kAdaptersTag, "NAME=%s", PathForLog(d.CompatibleId).c_str());
  }
  return complete ? 1 : 0;
}

// ---- The monitor thread --------------------------------------------------------------------------

// Turns the backend's arrivals and removals into calls of the manager, until stopped.
class TUSB_Manager::MonitorThread {
 public:
  MonitorThread(TUSB_Manager& manager, std::unique_ptr<usb::IUsbMonitor> monitor)
      : manager_(manager), monitor_(std::move(monitor)) {
    // Register constructs this object under monitorLock_, and IsCurrentThread is asked under the
    // same lock, so the new thread cannot read thread_ before this assignment is done.
    thread_ = std::thread([this] { Run(); });
  }
  // The stop must be set before the join, because Run waits without a time limit. Destroy the
  // object neither on its own thread nor while holding a lock that Run may need; StopMonitor and
  // JoinEndedMonitors arrange for both.
  ~MonitorThread() {
    Stop();
    if (thread_.joinable()) thread_.join();
  }

  void Stop() { stop_.Set(); }
  bool Ended() const { return ended_.load(); }
  bool IsCurrentThread() const { return thread_.get_id() == std::this_thread::get_id(); }

 private:
  void Run() {
    platform::SetCurrentThreadName("usb-monitor");
    const int fd = monitor_->Fd();
    platform::Event* const stop[] = {&stop_};
    for (;;) {
      // The single stop event has index 0, so the descriptor after it reports as 1.
      const int ready = platform::WaitAny(stop, platform::kInfinite, std::span<const int>(&fd, 1));
      if (ready != 1) break;  // the stop, or the descriptor failed
      // One wake-up may stand for several notifications, so the loop below drains them all. The
      // stop is tested before each one, so that a long backlog does not hold up the end of the
      // thread.
      usb::UsbNotification n;
      while (!stop_.IsSet() && monitor_->Receive(&n)) manager_.OnNotification(n);
      if (stop_.IsSet()) break;
    }
    // Last statement of Run: once Ended() is true the thread needs no manager lock any more, and
    // joining it cannot deadlock.
    ended_.store(true);
  }

  TUSB_Manager& manager_;
  std::unique_ptr<usb::IUsbMonitor> monitor_;
  // Manual mode keeps the event set once Stop is called, so the wait and the later IsSet tests all
  // see it.
  platform::Event stop_{platform::Event::Mode::Manual};
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

// ---- TUSB_Manager --------------------------------------------------------------------------------

class TUSB_Manager::SequenceLock {
 public:
  explicit SequenceLock(TUSB_Manager& m) : m_(m) {
    // Taken before lock_, as AddListener and EventProcessing do; the opposite order could deadlock
    // against them.
    m_.sequence_.lock();
    // Only the outermost level records the owner. An event raises the depth from 0 to 1 and stores
    // the thread; an AddListener from inside its listener call makes it 2 and leaves the owner
    // alone.
    if (m_.sequenceDepth_++ == 0) m_.sequenceOwner_.store(std::this_thread::get_id());
  }
  ~SequenceLock() {
    // Cleared before the unlock; afterwards it could wipe out the id of the next thread to enter.
    if (--m_.sequenceDepth_ == 0) m_.sequenceOwner_.store(std::thread::id());
    m_.sequence_.unlock();
  }
  SequenceLock(const SequenceLock&) = delete;
  SequenceLock& operator=(const SequenceLock&) = delete;

 private:
  TUSB_Manager& m_;
};

TUSB_Manager::TUSB_Manager(uint8_t logFlag, usb::IUsbBackend* backend)
    : logFlag_(logFlag), backend_(backend) {
  Log("TUSB_Manager", "Вход Конструктор");
  Log("TUSB_Manager", "Выход Конструктор");
}

// The monitor thread reaches this object through a plain reference, so it has to be joined before
// the members are destroyed.
TUSB_Manager::~TUSB_Manager() {
  Shutdown();
}

usb::IUsbBackend& TUSB_Manager::Backend() const {
  return backend_ ? *backend_ : usb::CurrentUsbBackend();
}

void TUSB_Manager::Log(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(logFlag_, "TUSB_Manager", operation, format, args);
  va_end(args);
}

// A snapshot: once lock_ is released its Listener pointers may outlive their listeners, so compare
// them but do not call through them.
std::vector<_AvailableDevice> TUSB_Manager::Devices() const {
  std::lock_guard lock(lock_);
  return devices_;
}

std::vector<ListenerRecord> TUSB_Manager::Listeners() const {
  std::lock_guard lock(lock_);
  return listeners_;
}

size_t TUSB_Manager::PassportCount() const {
  std::lock_guard lock(lock_);
  return passports_.size();
}

size_t TUSB_Manager::RegistrationCount() const {
  std::lock_guard lock(lock_);
  return registrations_.size();
}

bool TUSB_Manager::HasRecordLocked(const IUSB_Listener* listener) const {
  return std::any_of(listeners_.begin(), listeners_.end(),
                     [listener](const ListenerRecord& r) { return r.Listener == listener; });
}

// Ids start at 1 and are not reset by CloseLocked, so an Id kept across a listener call cannot
// match a newer subscription. The returned pointer holds only while lock_ is held and listeners_
// does not change.
ListenerRecord* TUSB_Manager::FindRecordLocked(uint64_t id) {
  for (ListenerRecord& r : listeners_) {
    if (r.Id == id) return &r;
  }
  return nullptr;
}

_AvailableDevice* TUSB_Manager::FindDeviceLocked(std::string_view path) {
  for (_AvailableDevice& d : devices_) {
    // Event paths are upper-cased while enumerated ones are stored as built, so the same device is
    // recognised only without regard to case.
    if (EqualNoCase(UsbText(d.DevicePath), path)) return &d;
  }
  return nullptr;
}

// False means the path was listed already. Arrival then stops without offering the device again,
// while AddListener ignores the result.
bool TUSB_Manager::AddDeviceLocked(const _AvailableDevice& device) {
  if (FindDeviceLocked(UsbText(device.DevicePath)) != nullptr) {
    // Reported twice (an arrival during the enumeration of a new subscription): one record, so
    // that the device can never be given to two listeners.
    Log("AddDevice", "Устройство уже есть в списке Path=%s", PathForLog(UsbText(device.DevicePath)).c_str());
    return false;
  }
  devices_.push_back(device);
  return true;
}

template <typename Call>
bool TUSB_Manager::CallListener(IUSB_Listener* listener, Call call) {
  {
    std::lock_guard lock(lock_);
    if (!HasRecordLocked(listener)) return false;  // removed meanwhile: not called any more
    // Entered under the same lock as the test for a subscription. RemoveListener therefore either
    // erases the records first, and no call is made, or finds this entry and waits for it.
    activeCalls_.push_back({listener, std::this_thread::get_id()});
  }
  // Runs without lock_, so the listener may change the lists: pointers and references into them
  // are stale after this.
  call();
  {
    std::lock_guard lock(lock_);
    const auto self = std::this_thread::get_id();
    // Nested calls to one listener on one thread leave equal entries. Removing any one of them
    // keeps the count right, so the outer call remains listed until it ends.
    const auto it = std::find_if(activeCalls_.begin(), activeCalls_.end(), [&](const ActiveCall& c) {
      return c.Listener == listener && c.Thread == self;
    });
    if (it != activeCalls_.end()) activeCalls_.erase(it);
  }
  callEnded_.notify_all();
  return true;
}

// Needs lock_ held, since it changes registrations_ and nextRegistration_. The handle is written
// into the passport passed in, where CloseLocked later looks for it.
void TUSB_Manager::Register(USBPassport& copy) {
  Log("Register", "Регистрация процедуры обработки событий для паспорта");
  bool registered = false;
  {
    std::lock_guard monitorLock(monitorLock_);
    // The first registration starts the thread, and so does the first one after a Close, which
    // leaves monitor_ empty. If the backend gives no monitor, the passport keeps handle 0 and the
    // next new passport tries again.
    if (!monitor_) {
      std::unique_ptr<usb::IUsbMonitor> feed = Backend().CreateMonitor();
      if (feed) monitor_ = std::make_unique<MonitorThread>(*this, std::move(feed));
    }
    registered = monitor_ != nullptr;
  }
  copy.hDeviceNotify = 0;
  if (registered) {
    copy.hDeviceNotify = nextRegistration_++;
    registrations_.push_back(Registration{copy.hDeviceNotify, copy.InterfaceClassGuid,
                                          UpperAscii(UsbText(copy.Kind)), UpperAscii(UsbText(copy.VendorID)),
                                          UpperAscii(UsbText(copy.ProductID))});
  } else {
    Log("Register", "RegisterDeviceNotification failed. KodOsh=%.08x\r\nТекст=%s", 50u,
        "arrival and removal reports are not available");
  }
  const TGUID& g = copy.InterfaceClassGuid;
  Log("Register", "Выход %08x %08x %08x %02x%02x%02x%02x%02x%02x%02x%02x hDeviceNotify=%08x", g.Data1,
      static_cast<unsigned>(g.Data2), static_cast<unsigned>(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2],
      g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], static_cast<unsigned>(copy.hDeviceNotify));
}

// Needs lock_ and a valid index. Example: a listener has records 0 and 2, and record 2 gets a
// device; record 0 is marked 1 and passed over for arrivals. When that device goes, record 0 is
// set back to 0 and can be chosen again.
void TUSB_Manager::ListenerFindAndSignAlternate(size_t record, uint8_t value) {
  Log("ListenerFindAndSignAlternate", "В списке клиентов = %d", static_cast<int>(listeners_.size()));
  const IUSB_Listener* listener = listeners_[record].Listener;
  for (size_t j = 0; j < listeners_.size(); ++j) {
    if (j == record || listeners_[j].Listener != listener) continue;
    listeners_[j].Marked = value;
    Log("ListenerFindAndSignAlternate", "Найден альтернативный запрос нашего клиента j=%d",
        static_cast<int>(j));
  }
}

// Sets both sides of the link together: the device names its holder, and the record keeps the path
// by which Removal finds it. The record must be an element of listeners_, because its index is
// computed from its address.
void TUSB_Manager::CommitConnectionLocked(ListenerRecord& record, _AvailableDevice& device) {
  device.Listener = record.Listener;
  SetUsbText(record.DevicePath, UsbText(device.DevicePath));
  record.Connected = 1;
  ListenerFindAndSignAlternate(static_cast<size_t>(&record - listeners_.data()), 1);
}

int32_t TUSB_Manager::AddListener(IUSB_Listener* listener, const USBPassport* passport, uint8_t quiet) {
  if (listener == nullptr || passport == nullptr) {
    Log("AddListener", "Нет подписчика или паспорта");
    return -1;
  }
  // Done before the SequenceLock; picks up threads that could not be joined when they were
  // stopped.
  JoinEndedMonitors(false);
  SequenceLock order(*this);

  USBPassport wanted =
      MakeUSBPassport(passport->InterfaceClassGuid, UsbText(passport->VendorID), UsbText(passport->ProductID),
                      UsbText(passport->Kind), passport->Alternate);
  uint64_t recordId = 0;
  std::vector<_AvailableDevice> candidates;
  {
    std::lock_guard lock(lock_);
    const bool known = std::any_of(passports_.begin(), passports_.end(),
                                   [&](const USBPassport& p) { return SameIds(p, wanted); });
    if (!known) {
      Log("AddListener", "Паспорт не найден");
      USBPassport copy = wanted;
      // Registering comes before the enumeration, so a device plugged in between is not missed. It
      // may then be seen twice, which AddDeviceLocked settles.
      Register(copy);
      passports_.push_back(copy);
      Log("AddListener", "Получить список подключенных устройств для этого паспорта");
      std::vector<_AvailableDevice> found;
      GetUSBAdaptersList(copy.InterfaceClassGuid, UsbText(copy.VendorID), UsbText(copy.ProductID),
                         UsbText(copy.Kind), &found, static_cast<uint32_t>(passports_.size()), &Backend());
      for (const _AvailableDevice& d : found) AddDeviceLocked(d);
      Log("AddListener", "Получили список - %d устройств", static_cast<int>(found.size()));
    } else {
      Log("AddListener", "Паспорт найден");
    }

    ListenerRecord record;
    record.Listener = listener;
    record.InterfaceClassGuid = wanted.InterfaceClassGuid;
    SetUsbText(record.VendorID, UsbText(wanted.VendorID));
    SetUsbText(record.ProductID, UsbText(wanted.ProductID));
    SetUsbText(record.Kind, UsbText(wanted.Kind));
    record.Alternate = wanted.Alternate;
    record.Id = recordId = nextRecordId_++;
    // The record must be listed before the offers below, because CallListener refuses a listener
    // without one.
    listeners_.push_back(record);

    // Copies, not pointers: the lists may change while SerialExamination runs without lock_.
    // Devices freed by an earlier RemoveListener are offered here too.
    for (const _AvailableDevice& d : devices_) {
      if (d.Listener == nullptr && SameIds(d, wanted)) candidates.push_back(d);
    }
  }

  // Offers the free matching devices in list order; SerialExamination is asked without the lock.
  std::optional<_AvailableDevice> given;
  for (const _AvailableDevice& candidate : candidates) {
    if (wanted.Alternate) {
      bool accepted = false;
      CallListener(listener, [&] { accepted = listener->SerialExamination(candidate); });
      if (!accepted) continue;
    }
    std::lock_guard lock(lock_);
    ListenerRecord* record = FindRecordLocked(recordId);
    if (record == nullptr) break;  // unsubscribed from inside the call
    if (record->Connected) break;  // given a device from inside the call
    _AvailableDevice* device = FindDeviceLocked(UsbText(candidate.DevicePath));
    // Taken or removed since the copy was made, so the next candidate is tried.
    if (device == nullptr || device->Listener != nullptr) continue;
    CommitConnectionLocked(*record, *device);
    // Copied after the commit, so the listener sees itself as the holder in the record it
    // receives.
    given = *device;
    break;
  }

  if (given) {
    CallListener(listener, [&] { listener->AdapterConnected(*given, 1); });
    return 0;
  }
  // The subscription stays in force either way; quiet only suppresses this report. The device
  // passed carries the wanted ids and an empty path.
  if (!quiet) {
    _AvailableDevice none;
    none.InterfaceClassGuid = wanted.InterfaceClassGuid;
    SetUsbText(none.VendorID, UsbText(wanted.VendorID));
    SetUsbText(none.ProductID, UsbText(wanted.ProductID));
    SetUsbText(none.Kind, UsbText(wanted.Kind));
    CallListener(listener, [&] { listener->AdapterDisconnected(none, 1); });
  }
  return 1;
}

// Takes no SequenceLock, so it can run while another thread is in the middle of an offer. That is
// why AddListener and Arrival look up their record again by Id before committing.
int32_t TUSB_Manager::RemoveListener(IUSB_Listener* listener) {
  int32_t left = 0;
  bool closed = false;
  {
    std::unique_lock lock(lock_);
    Log("RemoveListener", "Вход ListenerList->Count=%d", static_cast<int>(listeners_.size()));
    for (;;) {
      const auto it = std::find_if(listeners_.begin(), listeners_.end(),
                                   [listener](const ListenerRecord& r) { return r.Listener == listener; });
      if (it == listeners_.end()) break;
      Log("RemoveListener", "Listener совпал i=%d", static_cast<int>(it - listeners_.begin()));
      listeners_.erase(it);
      for (_AvailableDevice& d : devices_) {
        if (d.Listener != listener) continue;
        Log("RemoveListener", "PUSBDevice=%.08x Listener=%.08x Освободить устройство", PointerText(&d),
            PointerText(listener));
        // The device stays listed as free; it is not offered to the remaining subscriptions here,
        // but the next matching AddListener can get it.
        d.Listener = nullptr;
      }
    }
    // A call to the listener in progress on another thread ends before the listener may go.
    const auto self = std::this_thread::get_id();
    // Calls on this very thread are left out: when a listener removes itself from inside a call,
    // waiting for that call would never end.
    callEnded_.wait(lock, [&] {
      return std::none_of(activeCalls_.begin(), activeCalls_.end(),
                          [&](const ActiveCall& c) { return c.Listener == listener && c.Thread != self; });
    });
    left = static_cast<int32_t>(listeners_.size());
    // Tested after the wait, during which lock_ was released and the list may have changed. An
    // empty list closes the manager even if this listener had no subscription.
    if (listeners_.empty()) {
      Log("RemoveListener", "Список подписчиков пустой - закрыть менеджер");
      CloseLocked();
      closed = true;
    }
    Log("RemoveListener", "Выход RetCode=%d", left);
  }
  // Only after lock_ is released, since the monitor thread may need it to finish its current
  // notification.
  if (closed) StopMonitor();
  return left;
}

void TUSB_Manager::Close() {
  {
    std::unique_lock lock(lock_);
    CloseLocked();
    const auto self = std::this_thread::get_id();
    callEnded_.wait(lock, [&] {
      return std::none_of(activeCalls_.begin(), activeCalls_.end(),
                          [&](const ActiveCall& c) { return c.Thread != self; });
    });
  }
  StopMonitor();
}

// activeCalls_ is left alone, because calls in progress take out their own entries when they
// return.
void TUSB_Manager::CloseLocked() {
  Log("Close", "Вход - Очистка списка клиентов");
  listeners_.clear();
  Log("Close", "Очистка списка доступных USB адаптеров");
  devices_.clear();
  Log("Close", "Очистка списка паспортов");
  for (const USBPassport& p : passports_) {
    const auto it = std::find_if(registrations_.begin(), registrations_.end(),
                                 [&](const Registration& r) { return r.Handle == p.hDeviceNotify; });
    // Handles start at 1, so 0 marks a passport whose registration failed; it goes to the error
    // line.
    if (p.hDeviceNotify != 0 && it != registrations_.end()) {
      registrations_.erase(it);
      Log("Close", "Регистрация удалена успешно hDeviceNotify=%08x", static_cast<unsigned>(p.hDeviceNotify));
    } else {
      Log("Close", "Ошибка при удалении регистрации hDeviceNotify=%08x",
          static_cast<unsigned>(p.hDeviceNotify));
    }
  }
  passports_.clear();
  registrations_.clear();
}

void TUSB_Manager::Shutdown() {
  Close();
  JoinEndedMonitors(true);
}

void TUSB_Manager::StopMonitor() {
  std::unique_ptr<MonitorThread> stopped;
  {
    std::lock_guard monitorLock(monitorLock_);
    if (!monitor_) return;
    monitor_->Stop();
    // Reading the owner without sequence_ is enough here: only this thread stores its own id, so
    // other threads cannot make the comparison come out true.
    if (monitor_->IsCurrentThread() || sequenceOwner_.load() == std::this_thread::get_id()) {
      retiredMonitors_.push_back(std::move(monitor_));
    } else {
      stopped = std::move(monitor_);
    }
  }
  // monitorLock_ has to be free as well, since the monitor thread takes it when a listener call on
  // it closes the manager.
  stopped.reset();  // joins it, without the locks
  JoinEndedMonitors(false);
}

void TUSB_Manager::JoinEndedMonitors(bool all) {
  std::vector<std::unique_ptr<MonitorThread>> ended;
  {
    std::lock_guard monitorLock(monitorLock_);
    for (auto it = retiredMonitors_.begin(); it != retiredMonitors_.end();) {
      // Without all, only threads that have left their loop are taken, so the join is short and
      // works even with sequence_ held. With all, the remaining ones are stopped and waited for.
      if (!(*it)->IsCurrentThread() && (all || (*it)->Ended())) {
        ended.push_back(std::move(*it));
        it = retiredMonitors_.erase(it);
      } else {
        ++it;
      }
    }
    if (all && monitor_ && !monitor_->IsCurrentThread()) ended.push_back(std::move(monitor_));
  }
  ended.clear();  // stops and joins them, without the locks
}

void TUSB_Manager::OnNotification(const usb::UsbNotification& n) {
  char vendor[8];
  char product[8];
  // Four upper-case digits, the form in which Register stores the ids: 0x04D8 becomes "04D8", so a
  // plain comparison is enough below.
  std::snprintf(vendor, sizeof vendor, "%04X", n.Device.VendorId);
  std::snprintf(product, sizeof product, "%04X", n.Device.ProductId);
  std::vector<TGUID> classes;
  {
    std::lock_guard lock(lock_);
    for (const Registration& r : registrations_) {
      if (r.Kind != UpperAscii(n.Device.Kind) || r.VendorID != vendor || r.ProductID != product) continue;
      // Registrations with the same ids may differ in class. Each class gets one event, with a
      // path built for that class; a device that matches no registration produces none.
      if (std::find(classes.begin(), classes.end(), r.Guid) == classes.end()) classes.push_back(r.Guid);
    }
  }
  // Works on the collected copy, because EventProcessing takes sequence_ and then lock_ itself.
  for (const TGUID& g : classes) {
    const USBDeviceEvent e = MakeUSBDeviceEvent(n.Arrived ? DBT_DEVICEARRIVAL : DBT_DEVICEREMOVECOMPLETE, g,
                                                BuildUsbDevicePath(n.Device.PathStem, g));
    EventProcessing(e);
  }
}

void TUSB_Manager::EventProcessing(const USBDeviceEvent& event) {
  if (event.EventCode != DBT_DEVICEARRIVAL && event.EventCode != DBT_DEVICEREMOVECOMPLETE) return;
  SequenceLock order(*this);
  const std::string_view raw = UsbText(event.DevicePath);
  // UsbText returns all 300 characters when the field has no zero, so a size of 300 means
  // unterminated and 299 is the longest path accepted.
  if (raw.size() >= kUsbEventPathSize || !ParseUsbDevicePath(raw)) {
    // Not zero-terminated within the record, too short for its fixed fields, or of another form.
    Log("EventProcessing", "Путь устройства не распознан - событие пропущено Path=%s",
        PathForLog(raw).c_str());
    return;
  }
  const std::string path = UpperAscii(raw);
  if (event.EventCode == DBT_DEVICEARRIVAL) {
    Arrival(event, path);
  } else {
    Removal(path);
  }
}

void TUSB_Manager::Arrival(const USBDeviceEvent& event, std::string_view path) {
  const std::optional<UsbPathFields> fields = ParseUsbDevicePath(path);
  _AvailableDevice arrived;
  {
    std::lock_guard lock(lock_);
    Log("EventProcessing", "EventType=DBT_DEVICEARRIVAL USB-декодер подключился");
    arrived.InterfaceClassGuid = event.InterfaceClassGuid;
    SetUsbText(arrived.Kind, fields->kind);
    SetUsbText(arrived.VendorID, fields->vendorId);
    SetUsbText(arrived.ProductID, fields->productId);
    SetUsbText(arrived.DevicePath, path);
    // A repeated arrival ends here, so the listener is not told twice about one device.
    if (!AddDeviceLocked(arrived)) return;
    Log("EventProcessing", "Поиск подходящего клиента");
  }
  const std::optional<uint64_t> chosen = ListenerFindForAddDevice(arrived);
  std::optional<_AvailableDevice> given;
  IUSB_Listener* listener = nullptr;
  {
    std::lock_guard lock(lock_);
    ListenerRecord* record = chosen ? FindRecordLocked(*chosen) : nullptr;
    _AvailableDevice* device = FindDeviceLocked(path);
    // lock_ was released during the search, so the answer is checked afresh: the listener may have
    // unsubscribed or received another device, or this one may be taken. A device still unclaimed
    // stays listed for a later AddListener.
    if (record == nullptr || record->Connected || record->Marked || device == nullptr ||
        device->Listener != nullptr) {
      Log("EventProcessing", "Подходящего клиента не найдено");
      return;
    }
    CommitConnectionLocked(*record, *device);
    listener = record->Listener;
    given = *device;
    Log("EventProcessing", "Информировать подписчика о подключении устройства");
  }
  CallListener(listener, [&] { listener->AdapterConnected(*given, 0); });
}

// Asks the Alternate subscriptions first, in subscription order, and the first to accept wins.
// Only if none does, the first free plain subscription gets the device unasked. Returns an Id
// because indexes shift when records are erased during the calls.
std::optional<uint64_t> TUSB_Manager::ListenerFindForAddDevice(const _AvailableDevice& device) {
  struct Candidate {
    uint64_t Id;
    IUSB_Listener* Listener;
    int Index;
  };
  std::vector<Candidate> alternates;
  {
    std::lock_guard lock(lock_);
    Log("ListenerFindForAddDevice", "В списке клиентов = %d", static_cast<int>(listeners_.size()));
    for (size_t j = 0; j < listeners_.size(); ++j) {
      const ListenerRecord& r = listeners_[j];
      if (r.Alternate && !r.Connected && !r.Marked && SameIds(r, device)) {
        alternates.push_back({r.Id, r.Listener, static_cast<int>(j)});
      }
    }
  }
  for (const Candidate& c : alternates) {
    {
      std::lock_guard lock(lock_);
      const ListenerRecord* r = FindRecordLocked(c.Id);
      // An earlier SerialExamination in this loop may have removed, connected or marked this
      // subscription.
      if (r == nullptr || r->Connected || r->Marked) continue;
      Log("ListenerFindForAddDevice", "Найден клиент - 1 j=%d", c.Index);
    }
    bool accepted = false;
    // If the listener is removed just before this, no call is made and accepted stays false.
    CallListener(c.Listener, [&] { accepted = c.Listener->SerialExamination(device); });
    if (accepted) return c.Id;
  }
  std::lock_guard lock(lock_);
  for (size_t j = 0; j < listeners_.size(); ++j) {
    const ListenerRecord& r = listeners_[j];
    if (!r.Alternate && !r.Connected && !r.Marked && SameIds(r, device)) {
      Log("ListenerFindForAddDevice", "Найден клиент - 2 j=%d", static_cast<int>(j));
      return r.Id;
    }
  }
  return std::nullopt;
}

// Needs lock_ held. The index is valid only until listeners_ changes, so Removal uses it under the
// same lock.
std::optional<size_t> TUSB_Manager::ListenerFindForDeleteDevice(const _AvailableDevice& device) {
  for (size_t j = 0; j < listeners_.size(); ++j) {
    const ListenerRecord& r = listeners_[j];
    if (r.Connected && EqualNoCase(UsbText(r.DevicePath), UsbText(device.DevicePath))) {
      Log("ListenerFindForDeleteDevice", "Найден клиент j=%d", static_cast<int>(j));
      return j;
    }
  }
  return std::nullopt;
}

void TUSB_Manager::Removal(std::string_view path) {
  _AvailableDevice gone;
  IUSB_Listener* listener = nullptr;
  {
    std::lock_guard lock(lock_);
    Log("EventProcessing", "EventType=DBT_DEVICEREMOVECOMPLETE USB-декодер отключился");
    _AvailableDevice* device = FindDeviceLocked(path);
    if (device == nullptr) {
      Log("EventProcessing", "Отключенное устройство не найдено в списке");
      return;
    }
    // Copied before the erase below, which invalidates the pointer; the listener is told from this
    // copy once lock_ is released.
    gone = *device;
    Log("EventProcessing", "Поиск подходящего клиента");
    const std::optional<size_t> record = ListenerFindForDeleteDevice(gone);
    if (!record) {
      Log("EventProcessing", "Подходящего клиента не найдено");
    } else {
      Log("EventProcessing", "Информировать подписчика об отключении устройства");
      ListenerRecord& r = listeners_[*record];
      listener = r.Listener;
      SetUsbText(r.DevicePath, "");
      // The subscription remains and can be chosen at the next arrival; other free devices are not
      // searched for it here.
      r.Connected = 0;
      ListenerFindAndSignAlternate(*record, 0);
    }
    // The device is gone whether or not anybody held it: it must never be given away again.
    devices_.erase(devices_.begin() + (device - devices_.data()));
  }
  if (listener) CallListener(listener, [&] { listener->AdapterDisconnected(gone, 0); });
}

// ---- The process-wide manager --------------------------------------------------------------------

namespace {
// The exit handler is a plain function and can capture nothing, so it finds the manager here. The
// pointer is stored before the handler is registered.
std::atomic<TUSB_Manager*> processManager{nullptr};

void CloseProcessManager() {
  if (TUSB_Manager* m = processManager.load()) m->Shutdown();
}
}  // namespace

TUSB_Manager* GetUsbManager(uint8_t logFlag) {
  // A function-local static is initialised once, even if several threads make the first call
  // together. Later calls get the same manager, and their logFlag has no effect.
  static TUSB_Manager* const manager = [logFlag] {
    auto* m = new TUSB_Manager(logFlag);  // lives as long as the process
    processManager.store(m);
    AtProcessExit(ExitStep::UsbManager, CloseProcessManager);  // its monitor thread ends at exit
    return m;
  }();
  return manager;
}
