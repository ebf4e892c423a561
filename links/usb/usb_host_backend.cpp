// The host backend: libudev finds the devices and reports arrivals and removals, libusb opens the
// WinUSB-class devices (their pipes are the endpoints of interface 0) and hidapi (hidraw) the HID
// devices. Paths are built in the Windows form from what udev tells (see usb_device_path.h).
#include <hidapi.h>
#include <libudev.h>
#include <libusb.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "foundation/timeouts.h"
#include "links/usb/usb_backend.h"
#include "links/usb/usb_device_path.h"
#include "platform/thread_name.h"

namespace usb {
namespace {

// ---- Enumeration through udev -------------------------------------------------------------------

struct HostDevice : UsbPresentDevice {
  // The key under which HostMonitor remembers the device until its removal.
  std::string SysPath;
  std::string DevNode;  // HID: the hidraw node
  // OpenLibusb finds the device again by these two numbers. They stay -1 for a hidraw node, which
  // is opened by DevNode instead.
  int BusNumber = -1;
  int DeviceAddress = -1;
};

// A missing attribute reads as an empty string, which the two number parsers below refuse.
std::string SysAttr(udev_device* d, const char* name) {
  const char* v = udev_device_get_sysattr_value(d, name);
  return v ? v : "";
}

// Leaves *value untouched on failure, so a caller's preset default survives. More than four digits
// are refused because they would not fit 16 bits.
bool ParseHex16(const std::string& text, uint16_t* value) {
  if (text.empty() || text.size() > 4) return false;
  unsigned v = 0;
  for (char c : text) {
    v <<= 4;
    if (c >= '0' && c <= '9') {
      v |= static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      v |= static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      v |= static_cast<unsigned>(c - 'A' + 10);
    } else {
      return false;
    }
  }
  *value = static_cast<uint16_t>(v);
  return true;
}

// Returns -1 for empty, overlong or non-decimal text. The limit of six digits keeps the sum far
// from overflowing an int.
int ParseDecimal(const std::string& text) {
  if (text.empty() || text.size() > 6) return -1;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v;
}

// The format must take one string and then three numbers, in this order. The IDs made here, such
// as "HID\VID_04D8&PID_0052&REV_0100", take 30 characters of the 64.
std::string Format(const char* format, const char* kind, uint16_t vid, uint16_t pid, uint16_t rev) {
  char text[64];
  std::snprintf(text, sizeof text, format, kind, vid, pid, rev);
  return text;
}

// A usb_device node: a device of the kind "USB".
bool DescribeUsbDevice(udev_device* d, HostDevice* out) {
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t rev = 0;
  if (!ParseHex16(SysAttr(d, "idVendor"), &vid) || !ParseHex16(SysAttr(d, "idProduct"), &pid)) return false;
  // The revision is optional: when it cannot be read, rev stays 0 and the hardware ID ends in
  // REV_0000.
  ParseHex16(SysAttr(d, "bcdDevice"), &rev);
  const char* sysname = udev_device_get_sysname(d);
  const std::string location = sysname ? sysname : "";
  const std::string serial = SysAttr(d, "serial");
  out->Kind = kUsbKindUsb;
  out->VendorId = vid;
  out->ProductId = pid;
  out->HardwareId = Format("%s\\VID_%04X&PID_%04X&REV_%04X", kUsbKindUsb, vid, pid, rev);
  out->CompatibleId = "USB\\Class_" + UpperAscii(SysAttr(d, "bDeviceClass")) + "&SubClass_" +
                      UpperAscii(SysAttr(d, "bDeviceSubClass")) + "&Prot_" +
                      UpperAscii(SysAttr(d, "bDeviceProtocol"));
  // The location keeps two devices with the same serial number apart.
  out->PathStem =
      BuildUsbPathStem(kUsbKindUsb, vid, pid, serial.empty() ? location : serial + "&" + location);
  const char* syspath = udev_device_get_syspath(d);
  out->SysPath = syspath ? syspath : "";
  out->BusNumber = ParseDecimal(SysAttr(d, "busnum"));
  out->DeviceAddress = ParseDecimal(SysAttr(d, "devnum"));
  // Without both numbers OpenLibusb could not find the device again, so it is not listed at all.
  return out->BusNumber >= 0 && out->DeviceAddress >= 0;
}

// A hidraw node of a USB device: a device of the kind "HID".
bool DescribeHidraw(udev_device* d, HostDevice* out) {
  // The parent belongs to the child device and carries no reference of its own, so it must not be
  // unreferenced here.
  udev_device* parent = udev_device_get_parent_with_subsystem_devtype(d, "usb", "usb_device");
  if (parent == nullptr) return false;  // not on USB (Bluetooth, I2C, ...)
  uint16_t vid = 0;
  uint16_t pid = 0;
  uint16_t rev = 0;
  if (!ParseHex16(SysAttr(parent, "idVendor"), &vid) || !ParseHex16(SysAttr(parent, "idProduct"), &pid)) {
    return false;
  }
  ParseHex16(SysAttr(parent, "bcdDevice"), &rev);
  const char* sysname = udev_device_get_sysname(d);
  const char* devnode = udev_device_get_devnode(d);
  const char* syspath = udev_device_get_syspath(d);
  // Both are needed: the sysname becomes the instance in the path and the devnode is what OpenHid
  // opens.
  if (sysname == nullptr || devnode == nullptr) return false;
  out->Kind = kUsbKindHid;
  out->VendorId = vid;
  out->ProductId = pid;
  out->HardwareId = Format("%s\\VID_%04X&PID_%04X&REV_%04X", kUsbKindHid, vid, pid, rev);
  out->CompatibleId = "HID_DEVICE";
  out->PathStem = BuildUsbPathStem(kUsbKindHid, vid, pid, sysname);
  out->SysPath = syspath ? syspath : "";
  out->DevNode = devnode;
  return true;
}

// Interface nodes of the usb subsystem are passed over, since only the devtype "usb_device" is
// taken. A USB device with a hidraw node is described twice, once per kind, and the kind in the
// stem keeps the two entries apart.
bool Describe(udev_device* d, HostDevice* out) {
  const char* subsystem = udev_device_get_subsystem(d);
  if (subsystem == nullptr) return false;
  if (std::strcmp(subsystem, "hidraw") == 0) return DescribeHidraw(d, out);
  const char* devtype = udev_device_get_devtype(d);
  if (std::strcmp(subsystem, "usb") == 0 && devtype && std::strcmp(devtype, "usb_device") == 0) {
    return DescribeUsbDevice(d, out);
  }
  return false;
}

// Appends to *devices and leaves the udev context to the caller. A false result means that the
// scan failed, while an empty list with true means that nothing was found.
bool EnumerateHost(udev* u, std::vector<HostDevice>* devices) {
  udev_enumerate* e = udev_enumerate_new(u);
  if (e == nullptr) return false;
  // Subsystem matches add up in udev: a node of either subsystem is listed.
  bool ok = udev_enumerate_add_match_subsystem(e, "usb") >= 0 &&
            udev_enumerate_add_match_subsystem(e, "hidraw") >= 0 && udev_enumerate_scan_devices(e) >= 0;
  if (ok) {
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
      const char* syspath = udev_list_entry_get_name(entry);
      if (syspath == nullptr) continue;
      udev_device* d = udev_device_new_from_syspath(u, syspath);
      if (d == nullptr) continue;  // gone meanwhile
      HostDevice device;
      if (Describe(d, &device)) devices->push_back(std::move(device));
      // Describe has copied the strings it needs into the HostDevice, so the reference can go at
      // once.
      udev_device_unref(d);
    }
  }
  udev_enumerate_unref(e);
  return ok;
}

bool EnumerateHost(std::vector<HostDevice>* devices) {
  udev* u = udev_new();
  if (u == nullptr) return false;
  const bool ok = EnumerateHost(u, devices);
  udev_unref(u);
  return ok;
}

// ---- Arrivals and removals --------------------------------------------------------------------

class HostMonitor : public IUsbMonitor {
 public:
  // On every early return the unique_ptr runs the destructor, which releases whatever had been
  // created by then.
  static std::unique_ptr<HostMonitor> Create() {
    auto m = std::unique_ptr<HostMonitor>(new HostMonitor);
    m->udev_ = udev_new();
    if (m->udev_ == nullptr) return nullptr;
    // The "udev" source reports an event after udev has processed its rules; the "kernel" source
    // would report it before that.
    m->monitor_ = udev_monitor_new_from_netlink(m->udev_, "udev");
    if (m->monitor_ == nullptr) return nullptr;
    if (udev_monitor_filter_add_match_subsystem_devtype(m->monitor_, "usb", "usb_device") < 0 ||
        udev_monitor_filter_add_match_subsystem_devtype(m->monitor_, "hidraw", nullptr) < 0 ||
        udev_monitor_enable_receiving(m->monitor_) < 0) {
      return nullptr;
    }
    // Removals carry no attributes any more: what each node was is remembered from here on.
    std::vector<HostDevice> present;
    // Receiving is enabled before this scan on purpose. A device that arrives in between is seen
    // twice and merely overwrites its entry; with the order reversed it would be missed
    // altogether.
    EnumerateHost(m->udev_, &present);
    for (HostDevice& d : present) m->known_[d.SysPath] = std::move(d);
    return m;
  }

  ~HostMonitor() override {
    // The pointers are null when Create gave up early. The monitor goes before the context it was
    // made from.
    if (monitor_) udev_monitor_unref(monitor_);
    if (udev_) udev_unref(udev_);
  }

  int Fd() const override { return udev_monitor_get_fd(monitor_); }

  // Reads events until one yields a notification, and returns false when the monitor has no more.
  // Events of other actions, such as "change", and nodes that Describe refuses are consumed
  // without a result.
  bool Receive(UsbNotification* n) override {
    for (;;) {
      udev_device* d = udev_monitor_receive_device(monitor_);
      if (d == nullptr) return false;
      const char* action = udev_device_get_action(d);
      const char* syspath = udev_device_get_syspath(d);
      bool produced = false;
      if (action && syspath && std::strcmp(action, "add") == 0) {
        HostDevice device;
        if (Describe(d, &device)) {
          *n = UsbNotification{true, device};
          // The notification above took a copy, so the device can be moved here. std::move is only
          // a cast: SysPath has already been copied into the map's key when the assignment empties
          // the device.
          known_[device.SysPath] = std::move(device);
          produced = true;
        }
      } else if (action && syspath && std::strcmp(action, "remove") == 0) {
        // A removal is reported only for a node that was present at the start or announced since;
        // any other is dropped.
        const auto it = known_.find(syspath);
        if (it != known_.end()) {
          *n = UsbNotification{false, it->second};
          // Erased only after the notification has copied the entry, because the iterator is dead
          // afterwards.
          known_.erase(it);
          produced = true;
        }
      }
      // The action and syspath strings belong to d, so it must outlive their last use above.
      udev_device_unref(d);
      if (produced) return true;
    }
  }

 private:
  HostMonitor() = default;
  udev* udev_ = nullptr;
  udev_monitor* monitor_ = nullptr;
  // Devices present now, by syspath: filled by Create and by arrivals, emptied by removals.
  std::map<std::string, HostDevice> known_;
};

// ---- libusb ------------------------------------------------------------------------------------

// One libusb context for the process and the thread that handles its events while devices are
// open. The thread is started by the first open device and stopped and joined by the last close.
class LibusbRuntime {
 public:
  // Each non-null result counts as one user and must be matched by exactly one Release, made
  // either by a failing OpenLibusb or by the LibusbHandle destructor. A null result counts
  // nothing.
  libusb_context* Acquire() {
    std::lock_guard lock(mutex_);
    // The context is made on first use and then kept, even while no device is open, so a later
    // open only restarts the thread.
    if (ctx_ == nullptr && libusb_init(&ctx_) != 0) {
      ctx_ = nullptr;
      return nullptr;
    }
    if (users_++ == 0) {
      // The last Release left the flag set; the new thread would end at once if it were not
      // cleared before the start.
      stop_.store(false);
      events_ = std::thread([this] { Loop(); });
    }
    return ctx_;
  }

  void Release() {
    std::lock_guard lock(mutex_);
    // Only the step from one user to none goes on to stop the thread.
    if (users_ == 0 || --users_ > 0) return;
    stop_.store(true);
    // Wakes the thread from its wait; without this the join could take up to the 200 ms of one
    // round.
    libusb_interrupt_event_handler(ctx_);
    // Joined with the mutex held, so that an Acquire cannot start a second thread before the first
    // has ended. Loop does not take the mutex, hence no deadlock, but Release must not be called
    // from the event thread itself.
    events_.join();
  }

 private:
  void Loop() {
    platform::SetCurrentThreadName("libusb-events");
    while (!stop_.load()) {
      // 200000 microseconds: the flag is looked at again after 200 ms at the latest, even if the
      // interrupt is missed.
      timeval tv{0, 200000};
      libusb_handle_events_timeout_completed(ctx_, &tv, nullptr);
    }
  }

  std::mutex mutex_;
  libusb_context* ctx_ = nullptr;
  int users_ = 0;
  std::atomic<bool> stop_{false};
  std::thread events_;
};

LibusbRuntime& Runtime() {
  // Not a plain static object, because destroying a std::thread that is still joinable at exit
  // would terminate the process.
  static LibusbRuntime* runtime = new LibusbRuntime;  // lives as long as the process
  return *runtime;
}

UsbStatus FromLibusbError(int rc) {
  switch (rc) {
    case LIBUSB_SUCCESS:
      return UsbStatus::Ok;
    case LIBUSB_ERROR_TIMEOUT:
      return UsbStatus::Timeout;
    case LIBUSB_ERROR_NO_DEVICE:
      return UsbStatus::NoDevice;
    case LIBUSB_ERROR_NOT_FOUND:
      return UsbStatus::NotFound;
    case LIBUSB_ERROR_ACCESS:
    // A busy interface is already claimed, by another program for example, and is reported like a
    // missing permission.
    case LIBUSB_ERROR_BUSY:
      return UsbStatus::AccessDenied;
    case LIBUSB_ERROR_INVALID_PARAM:
      return UsbStatus::BadArgument;
    default:
      return UsbStatus::IoError;
  }
}

// Maps an endpoint address to 0-31: the number in the low four bits, plus 16 for the IN direction.
// 0x02 gives 2 and 0x81 gives 17, so the two directions of one endpoint number do not share an
// abort event.
size_t PipeSlot(uint8_t pipeId) {
  return (pipeId & 0x0F) | ((pipeId & 0x80) ? 0x10 : 0);
}

// Owns the open libusb handle with interface 0 claimed, and one user of the LibusbRuntime. Any
// number of threads may run transfers at once; ReleaseInterface ends them and waits for them.
class LibusbHandle : public IUsbDeviceHandle {
 public:
  LibusbHandle(libusb_device_handle* handle, std::vector<UsbPipeInfo> pipes)
      : handle_(handle), pipes_(std::move(pipes)) {
    for (auto& e : aborted_) e = std::make_unique<platform::Event>(platform::Event::Mode::Manual);
  }

  ~LibusbHandle() override {
    // The order matters: transfers need the event thread to reach their callbacks, so the runtime
    // is given up only after they have ended and the handle is closed.
    ReleaseInterface();
    libusb_close(handle_);
    Runtime().Release();
  }

  bool QueryPipe(int32_t index, UsbPipeInfo* info) override {
    if (index < 0 || static_cast<size_t>(index) >= pipes_.size()) return false;
    *info = pipes_[static_cast<size_t>(index)];
    return true;
  }

  UsbStatus GetStringDescriptor(uint8_t index, uint16_t language, uint8_t* buffer, int32_t size,
                                int32_t* got) override {
    *got = 0;
    if (buffer == nullptr || size < 2) return UsbStatus::BadArgument;
    // The length byte of a descriptor cannot express more than 255. The count returned includes
    // the two header bytes.
    const int rc = libusb_get_string_descriptor(handle_, index, language, buffer, std::min(size, 255));
    if (rc < 0) return FromLibusbError(rc);
    *got = rc;
    return UsbStatus::Ok;
  }

  UsbStatus QueryDeviceSpeed(uint8_t* speed) override {
    switch (libusb_get_device_speed(libusb_get_device(handle_))) {
      case LIBUSB_SPEED_LOW:
        *speed = kUsbLowSpeed;
        break;
      case LIBUSB_SPEED_FULL:
        *speed = kUsbFullSpeed;
        break;
      // Speeds above high speed, and an unknown one, are reported as high speed.
      default:
        *speed = kUsbHighSpeed;
        break;
    }
    return UsbStatus::Ok;
  }

  UsbStatus WritePipe(uint8_t pipeId, const uint8_t* data, int32_t length, int32_t* written,
                      int32_t timeoutMs, platform::Event* cancel) override {
    // Bit 0x80 of an endpoint address marks the IN direction, so a write needs it clear and a read
    // needs it set.
    if ((pipeId & 0x80) != 0) return UsbStatus::BadArgument;
    // The libusb transfer has one non-const buffer pointer for both directions; an OUT transfer
    // only reads from it.
    return Transfer(pipeId, const_cast<uint8_t*>(data), length, written, timeoutMs, cancel);
  }

  UsbStatus ReadPipe(uint8_t pipeId, uint8_t* buffer, int32_t capacity, int32_t* count, int32_t timeoutMs,
                     platform::Event* cancel) override {
    if ((pipeId & 0x80) == 0) return UsbStatus::BadArgument;
    return Transfer(pipeId, buffer, capacity, count, timeoutMs, cancel);
  }

  // Ends the transfers waiting on this pipe. Nothing in this class resets the event, so later
  // transfers on the pipe are cancelled too.
  void AbortPipe(uint8_t pipeId) override { aborted_[PipeSlot(pipeId)]->Set(); }

  // May be called more than once, and the destructor calls it again; the work is done the first
  // time only.
  void ReleaseInterface() override {
    std::lock_guard lock(releaseMutex_);
    if (released_.IsSet()) return;
    released_.Set();  // ends the transfers in progress before the interface goes
    // Transfer holds this mutex shared for its whole run, so the exclusive lock is granted once
    // the last one has returned.
    std::lock_guard transfers(transferMutex_);
    libusb_release_interface(handle_, 0);
  }

 private:
  // Lives on the stack of Transfer and is written by the event thread, which is why Transfer must
  // not return before the callback has run.
  struct Completion {
    platform::Event done{platform::Event::Mode::Manual};
    std::atomic<int> status{LIBUSB_TRANSFER_ERROR};
    std::atomic<int> actual{0};
  };

  static void LIBUSB_CALL OnTransfer(libusb_transfer* t) {
    auto* c = static_cast<Completion*>(t->user_data);
    // Both results are stored before the event is set, because the waiter reads them as soon as it
    // wakes.
    c->actual.store(t->actual_length);
    c->status.store(t->status);
    c->done.Set();
  }

  const UsbPipeInfo* FindPipe(uint8_t pipeId) const {
    for (const UsbPipeInfo& p : pipes_) {
      if (p.PipeId == pipeId) return &p;
    }
    return nullptr;
  }

  // Runs one asynchronous transfer and blocks until it has ended by itself, by its time-out or by
  // one of the three cancelling events. A negative time-out waits without limit: -1 reaches libusb
  // as 0, 0 as 1 ms and 500 as 500.
  UsbStatus Transfer(uint8_t pipeId, uint8_t* buffer, int32_t length, int32_t* actual, int32_t timeoutMs,
                     platform::Event* cancel) {
    *actual = 0;
    const UsbPipeInfo* pipe = FindPipe(pipeId);
    if (pipe == nullptr || buffer == nullptr || length < 0) return UsbStatus::BadArgument;
    platform::Event* aborted = aborted_[PipeSlot(pipeId)].get();
    std::shared_lock transfers(transferMutex_);  // the interface stays claimed while it is held
    // Tested after the lock is taken: ReleaseInterface sets released_ before it asks for the
    // mutex, so a transfer that gets in afterwards sees it and does not touch the released
    // interface.
    if ((cancel && cancel->IsSet()) || aborted->IsSet() || released_.IsSet()) return UsbStatus::Cancelled;

    libusb_transfer* t = libusb_alloc_transfer(0);
    if (t == nullptr) return UsbStatus::IoError;
    Completion c;
    // libusb counts 0 as "no limit"; a zero time-out asked by a caller means "at once".
    const unsigned timeout = timeoutMs < 0 ? 0u : static_cast<unsigned>(std::max(timeoutMs, 1));
    if (pipe->PipeType == UsbPipeType::Interrupt) {
      libusb_fill_interrupt_transfer(t, handle_, pipeId, buffer, length, &LibusbHandle::OnTransfer, &c,
                                     timeout);
    } else {
      libusb_fill_bulk_transfer(t, handle_, pipeId, buffer, length, &LibusbHandle::OnTransfer, &c, timeout);
    }
    const int rc = libusb_submit_transfer(t);
    if (rc != 0) {
      libusb_free_transfer(t);
      return FromLibusbError(rc);
    }
    // The completion must stay first: index 0 is what tells a finished transfer from a cancelling
    // event.
    platform::Event* waits[] = {&c.done, cancel, aborted, &released_};
    if (platform::WaitAny(waits, platform::kInfinite) != 0) {
      // This only asks for the cancellation. libusb goes on using the buffer and the Completion
      // until the callback, hence the second wait.
      libusb_cancel_transfer(t);
      c.done.Wait();  // the callback always comes, with the cancellation or the completion
    }
    libusb_free_transfer(t);
    *actual = c.actual.load();
    // The transfer's own status decides, not the event that woke the wait: a transfer that
    // finished just before its cancellation still returns Ok with its bytes.
    switch (c.status.load()) {
      case LIBUSB_TRANSFER_COMPLETED:
        return UsbStatus::Ok;
      case LIBUSB_TRANSFER_TIMED_OUT:
        // Bytes that came before the time ran out are kept, not lost with the time-out.
        return (pipeId & 0x80) != 0 && *actual > 0 ? UsbStatus::Ok : UsbStatus::Timeout;
      case LIBUSB_TRANSFER_CANCELLED:
        return UsbStatus::Cancelled;
      case LIBUSB_TRANSFER_NO_DEVICE:
        return UsbStatus::NoDevice;
      default:
        return UsbStatus::IoError;
    }
  }

  libusb_device_handle* const handle_;
  const std::vector<UsbPipeInfo> pipes_;
  // One abort event per PipeSlot value.
  std::array<std::unique_ptr<platform::Event>, 32> aborted_;
  platform::Event released_{platform::Event::Mode::Manual};
  std::mutex releaseMutex_;
  // Shared by running transfers, exclusive for giving up the interface.
  std::shared_mutex transferMutex_;
};

// Finds the device by bus and address, reads its endpoints, claims interface 0 and wraps the
// result. The runtime user taken at the start passes to the LibusbHandle on success and is
// released on each failing path after that.
std::unique_ptr<IUsbDeviceHandle> OpenLibusb(const HostDevice& device, UsbStatus* status) {
  libusb_context* ctx = Runtime().Acquire();
  if (ctx == nullptr) {
    *status = UsbStatus::NoLibrary;
    return nullptr;
  }
  libusb_device** list = nullptr;
  // A negative count is an error: the loop is then skipped and the device is reported as not
  // found.
  const ssize_t n = libusb_get_device_list(ctx, &list);
  libusb_device* found = nullptr;
  for (ssize_t i = 0; i < n; ++i) {
    if (libusb_get_bus_number(list[i]) == device.BusNumber &&
        libusb_get_device_address(list[i]) == device.DeviceAddress) {
      // Freeing the list with 1 drops a reference on every device in it, so the one to be opened
      // needs its own.
      found = libusb_ref_device(list[i]);
      break;
    }
  }
  if (n >= 0) libusb_free_device_list(list, 1);
  if (found == nullptr) {
    Runtime().Release();
    *status = UsbStatus::NotFound;
    return nullptr;
  }

  libusb_device_handle* handle = nullptr;
  int rc = libusb_open(found, &handle);
  std::vector<UsbPipeInfo> pipes;
  if (rc == 0) {
    libusb_config_descriptor* config = nullptr;
    // A failure here leaves the pipe list empty but does not stop the opening; QueryPipe then
    // returns false for every index.
    if (libusb_get_active_config_descriptor(found, &config) == 0) {
      if (config->bNumInterfaces > 0 && config->interface[0].num_altsetting > 0) {
        const libusb_interface_descriptor& alt = config->interface[0].altsetting[0];
        // The order of the endpoints in the descriptor becomes the index that QueryPipe takes, so
        // it must be kept.
        for (uint8_t i = 0; i < alt.bNumEndpoints; ++i) {
          const libusb_endpoint_descriptor& ep = alt.endpoint[i];
          UsbPipeInfo pipe;
          pipe.PipeId = ep.bEndpointAddress;
          pipe.MaximumPacketSize = ep.wMaxPacketSize;
          // The low two bits hold the transfer type, 2 for bulk and 3 for interrupt; the cast
          // relies on UsbPipeType using the same numbers.
          pipe.PipeType = static_cast<UsbPipeType>(ep.bmAttributes & 0x03);
          pipes.push_back(pipe);
        }
      }
      libusb_free_config_descriptor(config);
    }
    // Must come before the claim: libusb then detaches a kernel driver from the interface when it
    // is claimed and attaches it again on release.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    rc = libusb_claim_interface(handle, 0);
    if (rc != 0) {
      libusb_close(handle);
      handle = nullptr;
    }
  }
  // An open handle keeps its own reference to the device, so this one is no longer needed.
  libusb_unref_device(found);
  if (handle == nullptr) {
    Runtime().Release();
    *status = FromLibusbError(rc);
    return nullptr;
  }
  *status = UsbStatus::Ok;
  return std::make_unique<LibusbHandle>(handle, std::move(pipes));
}

// ---- hidapi ------------------------------------------------------------------------------------

constexpr int32_t kHidReport = 65;  // report identifier and 64 report bytes

// The first result is kept for the process: after a failed hid_init each later open reports
// NoLibrary without trying again.
bool HidInit() {
  static std::once_flag once;
  static bool ok = false;
  std::call_once(once, [] { ok = hid_init() == 0; });
  return ok;
}

// Presents a hidraw node through the pipe interface. Pipe numbers are ignored, and data passes as
// reports of 65 bytes whose first byte is the identifier 0.
class HidHandle : public IUsbDeviceHandle {
 public:
  HidHandle(hid_device* device, std::string devnode) : device_(device), devnode_(std::move(devnode)) {}
  ~HidHandle() override { hid_close(device_); }

  bool QueryPipe(int32_t, UsbPipeInfo*) override { return false; }
  UsbStatus GetStringDescriptor(uint8_t, uint16_t, uint8_t*, int32_t, int32_t* got) override {
    *got = 0;
    return UsbStatus::BadArgument;
  }
  UsbStatus QueryDeviceSpeed(uint8_t* speed) override {
    *speed = kUsbFullSpeed;
    return UsbStatus::Ok;
  }

  UsbStatus WritePipe(uint8_t, const uint8_t* data, int32_t length, int32_t* written, int32_t,
                      platform::Event* cancel) override {
    *written = 0;
    // Exactly one whole report with identifier 0 is taken; shorter data must be padded by the
    // caller.
    if (data == nullptr || length != kHidReport || data[0] != 0) return UsbStatus::BadArgument;
    if ((cancel && cancel->IsSet()) || released_.IsSet()) return UsbStatus::Cancelled;
    const int n = hid_write(device_, data, static_cast<size_t>(length));
    if (n < 0) return Failure();
    *written = n;
    return UsbStatus::Ok;
  }

  UsbStatus ReadPipe(uint8_t, uint8_t* buffer, int32_t capacity, int32_t* count, int32_t timeoutMs,
                     platform::Event* cancel) override {
    *count = 0;
    if (buffer == nullptr || capacity < kHidReport) return UsbStatus::BadArgument;
    const int64_t deadline = timeoutMs < 0 ? -1 : platform::MonotonicMs() + timeoutMs;
    // hid_read_timeout cannot wait for our events, so the wait is cut into slices and a
    // cancellation is noticed after one slice at most. The minimum of 1 keeps an unlimited read
    // from spinning.
    const int32_t slice = std::max(CurrentTimeouts().usbPollSliceMs, 1);
    for (;;) {
      if ((cancel && cancel->IsSet()) || released_.IsSet()) return UsbStatus::Cancelled;
      int32_t wait = slice;
      // With a slice of 100 ms, a time-out of 250 ms gives waits of about 100, 100 and 50 ms. A
      // passed deadline gives 0, which still takes a report that is already there.
      if (deadline >= 0)
        wait = static_cast<int32_t>(std::clamp<int64_t>(deadline - platform::MonotonicMs(), 0, slice));
      // hidraw gives the report without its identifier: it is put back in front, so that the
      // reader sees the reports as the Windows HID driver delivers them.
      const int n = hid_read_timeout(device_, buffer + 1, kHidReport - 1, wait);
      if (n < 0) return Failure();
      if (n > 0) {
        CompleteReport(buffer, n);
        int32_t used = kHidReport;
        // Reports that are already waiting are added while a whole one fits: a capacity of 200
        // takes three, 195 bytes. An error here only ends the gathering, so the reports read
        // before it are not lost.
        while (used + kHidReport <= capacity) {
          const int more = hid_read_timeout(device_, buffer + used + 1, kHidReport - 1, 0);
          if (more <= 0) break;
          CompleteReport(buffer + used, more);
          used += kHidReport;
        }
        *count = used;
        return UsbStatus::Ok;
      }
      // Tested after the read, so that even a time-out of 0 makes one attempt.
      if (deadline >= 0 && platform::MonotonicMs() >= deadline) return UsbStatus::Timeout;
    }
  }

  void AbortPipe(uint8_t) override { released_.Set(); }
  void ReleaseInterface() override { released_.Set(); }

 private:
  // Puts the identifier in front and clears the tail of a short report, so no bytes of an earlier
  // read remain. With 60 bytes received, the last 4 of the 65 become 0.
  static void CompleteReport(uint8_t* report, int got) {
    report[0] = 0;
    if (got < kHidReport - 1) std::memset(report + 1 + got, 0, static_cast<size_t>(kHidReport - 1 - got));
  }

  // Tells an unplugged device from a failed transfer: the hidraw node disappears with the device.
  UsbStatus Failure() const {
    return ::access(devnode_.c_str(), F_OK) == 0 ? UsbStatus::IoError : UsbStatus::NoDevice;
  }

  hid_device* const device_;
  const std::string devnode_;
  platform::Event released_{platform::Event::Mode::Manual};
};

std::unique_ptr<IUsbDeviceHandle> OpenHid(const HostDevice& device, UsbStatus* status) {
  if (!HidInit()) {
    *status = UsbStatus::NoLibrary;
    return nullptr;
  }
  // hidapi gives no reason for a failed open, so it is worked out below: first whether the node
  // exists, then whether it may be read and written; what remains is an I/O error.
  hid_device* d = hid_open_path(device.DevNode.c_str());
  if (d == nullptr) {
    if (::access(device.DevNode.c_str(), F_OK) != 0) {
      *status = UsbStatus::NoDevice;
    } else if (::access(device.DevNode.c_str(), R_OK | W_OK) != 0) {
      *status = UsbStatus::AccessDenied;
    } else {
      *status = UsbStatus::IoError;
    }
    return nullptr;
  }
  *status = UsbStatus::Ok;
  return std::make_unique<HidHandle>(d, device.DevNode);
}

// ---- The backend -------------------------------------------------------------------------------

class UsbHostBackend : public IUsbBackend {
 public:
  const char* Name() const override { return "host"; }

  bool Enumerate(std::vector<UsbPresentDevice>* devices) override {
    std::vector<HostDevice> found;
    const bool ok = EnumerateHost(&found);
    // Moving into the list keeps only the UsbPresentDevice part; the syspath, node and bus numbers
    // stay behind, which is why Open scans again.
    for (HostDevice& d : found) devices->push_back(std::move(d));
    return ok;
  }

  // Scans afresh, so that the bus address or hidraw node belongs to the device as it is plugged in
  // now. The class part of the path is ignored; the kind inside the stem selects hidapi or libusb.
  // The first match is final, even when opening it fails.
  std::unique_ptr<IUsbDeviceHandle> Open(std::string_view path, UsbOpenMode, UsbStatus* status) override {
    UsbStatus dummy;
    if (status == nullptr) status = &dummy;
    const std::string_view stem = UsbPathStem(path);
    std::vector<HostDevice> found;
    // A failed scan is not reported separately: with no match in the list the status becomes
    // NotFound.
    EnumerateHost(&found);
    for (const HostDevice& d : found) {
      if (!EqualNoCase(d.PathStem, stem)) continue;
      return d.Kind == kUsbKindHid ? OpenHid(d, status) : OpenLibusb(d, status);
    }
    *status = UsbStatus::NotFound;
    return nullptr;
  }

  std::unique_ptr<IUsbMonitor> CreateMonitor() override { return HostMonitor::Create(); }
};

}  // namespace

IUsbBackend& HostUsbBackend() {
  static UsbHostBackend* backend = new UsbHostBackend;  // lives as long as the process
  return *backend;
}

}  // namespace usb
