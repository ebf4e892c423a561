/*
 * Holds the process-wide choice of USB backend and translates statuses into log texts and Windows
 * error numbers. A null pointer in installed stands for the host backend, which is then looked up
 * on demand. The choice is read at each call, so a swap affects later lookups but not references
 * already handed out.
 */
#include "links/usb/usb_backend.h"

#include <atomic>

namespace usb {

namespace {
std::atomic<IUsbBackend*> installed{nullptr};
}  // namespace

const char* UsbStatusText(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok:
      return "success";
    case UsbStatus::Timeout:
      return "time-out";
    case UsbStatus::Cancelled:
      return "cancelled";
    case UsbStatus::NoDevice:
      return "the device is not connected";
    case UsbStatus::NotFound:
      return "no device with this path";
    case UsbStatus::AccessDenied:
      return "access denied";
    case UsbStatus::NoLibrary:
      return "the USB library is not available";
    case UsbStatus::BadArgument:
      return "bad argument";
    case UsbStatus::IoError:
      return "input/output error";
  }
  return "unknown";
}

uint32_t UsbStatusCode(UsbStatus status) {
  switch (status) {
    case UsbStatus::Ok:
      return 0;
    case UsbStatus::Timeout:
      return 121;  // ERROR_SEM_TIMEOUT
    case UsbStatus::Cancelled:
      return 995;  // ERROR_OPERATION_ABORTED
    case UsbStatus::NoDevice:
      return 1167;  // ERROR_DEVICE_NOT_CONNECTED
    case UsbStatus::NotFound:
      return 2;  // ERROR_FILE_NOT_FOUND
    case UsbStatus::AccessDenied:
      return 5;  // ERROR_ACCESS_DENIED
    case UsbStatus::NoLibrary:
      return 126;  // ERROR_MOD_NOT_FOUND
    case UsbStatus::BadArgument:
      return 87;  // ERROR_INVALID_PARAMETER
    case UsbStatus::IoError:
      return 1117;  // ERROR_IO_DEVICE
  }
  // Reached only by a value outside the enumeration, which is logged like IoError.
  return 1117;
}

IUsbBackend& CurrentUsbBackend() {
  // Loaded once, so the test and the dereference see the same pointer even if another thread swaps
  // it in between.
  IUsbBackend* backend = installed.load();
  return backend ? *backend : HostUsbBackend();
}

IUsbBackend* SetUsbBackend(IUsbBackend* backend) {
  // Passing the returned pointer back later restores the earlier choice, null included.
  return installed.exchange(backend);
}

}  // namespace usb
