#include "devicesim/usb_sim_backend.h"

#include <algorithm>

#include "links/usb/usb_device_path.h"

namespace devicesim {

// The notifications waiting for one monitor.
struct UsbSimBackend::Feed {
  std::mutex mutex;
  std::deque<usb::UsbNotification> queue;
  platform::Event ready{platform::Event::Mode::Manual};
};

// The live monitors; shared with them, so a monitor may outlive the backend.
struct UsbSimBackend::Hub {
  std::mutex mutex;
  std::vector<std::shared_ptr<Feed>> feeds;
};

class UsbSimBackend::Monitor : public usb::IUsbMonitor {
 public:
  Monitor(std::shared_ptr<Hub> hub, std::shared_ptr<Feed> feed)
      : hub_(std::move(hub)), feed_(std::move(feed)) {}
  ~Monitor() override {
    std::lock_guard lock(hub_->mutex);
    std::erase(hub_->feeds, feed_);
  }

  int Fd() const override { return feed_->ready.fd(); }

  bool Receive(usb::UsbNotification* notification) override {
    std::lock_guard lock(feed_->mutex);
    if (feed_->queue.empty()) {
      feed_->ready.Reset();
      return false;
    }
    *notification = std::move(feed_->queue.front());
    feed_->queue.pop_front();
    return true;
  }

 private:
  std::shared_ptr<Hub> hub_;
  std::shared_ptr<Feed> feed_;
};

UsbSimBackend::UsbSimBackend() : hub_(std::make_shared<Hub>()) {}

UsbSimBackend::~UsbSimBackend() {
  std::lock_guard lock(mutex_);
  for (const auto& device : present_) device->SetPlugged(false);
}

void UsbSimBackend::Notify(bool arrived, const usb::UsbPresentDevice& device) {
  std::lock_guard lock(hub_->mutex);
  for (const std::shared_ptr<Feed>& feed : hub_->feeds) {
    std::lock_guard feedLock(feed->mutex);
    feed->queue.push_back(usb::UsbNotification{arrived, device});
    feed->ready.Set();
  }
}

bool UsbSimBackend::Plug(const std::shared_ptr<UsbSimDevice>& device) {
  if (!device) return false;
  std::lock_guard lock(mutex_);
  const usb::UsbPresentDevice info = device->Present();
  for (const auto& d : present_) {
    if (d == device || EqualNoCase(d->Present().PathStem, info.PathStem)) return false;
  }
  present_.push_back(device);
  device->SetPlugged(true);
  Notify(true, info);
  return true;
}

bool UsbSimBackend::Unplug(const std::shared_ptr<UsbSimDevice>& device) {
  std::lock_guard lock(mutex_);
  const auto it = std::find(present_.begin(), present_.end(), device);
  if (it == present_.end()) return false;
  present_.erase(it);
  device->SetPlugged(false);
  Notify(false, device->Present());
  return true;
}

void UsbSimBackend::SetMonitorAvailable(bool available) {
  std::lock_guard lock(mutex_);
  monitorAvailable_ = available;
}

void UsbSimBackend::SetEnumerationFails(bool fails) {
  std::lock_guard lock(mutex_);
  enumerationFails_ = fails;
}

size_t UsbSimBackend::MonitorCount() const {
  std::lock_guard lock(hub_->mutex);
  return hub_->feeds.size();
}

bool UsbSimBackend::Enumerate(std::vector<usb::UsbPresentDevice>* devices) {
  std::lock_guard lock(mutex_);
  for (const auto& d : present_) devices->push_back(d->Present());
  return !enumerationFails_;
}

std::unique_ptr<usb::IUsbDeviceHandle> UsbSimBackend::Open(std::string_view path, usb::UsbOpenMode,
                                                           usb::UsbStatus* status) {
  usb::UsbStatus dummy;
  if (status == nullptr) status = &dummy;
  const std::string_view stem = UsbPathStem(path);
  std::lock_guard lock(mutex_);
  for (const auto& d : present_) {
    if (!EqualNoCase(d->Present().PathStem, stem)) continue;
    std::unique_ptr<usb::IUsbDeviceHandle> handle = d->Open();
    *status = handle ? usb::UsbStatus::Ok : usb::UsbStatus::NoDevice;
    return handle;
  }
  *status = usb::UsbStatus::NotFound;
  return nullptr;
}

std::unique_ptr<usb::IUsbMonitor> UsbSimBackend::CreateMonitor() {
  {
    std::lock_guard lock(mutex_);
    if (!monitorAvailable_) return nullptr;
  }
  auto feed = std::make_shared<Feed>();
  {
    std::lock_guard lock(hub_->mutex);
    hub_->feeds.push_back(feed);
  }
  return std::make_unique<Monitor>(hub_, feed);
}

}  // namespace devicesim
