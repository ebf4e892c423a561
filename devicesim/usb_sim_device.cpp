#include "devicesim/usb_sim_device.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "links/usb/usb_device_path.h"
#include "platform/thread_name.h"

namespace devicesim {

using usb::UsbStatus;

namespace {

constexpr int32_t kReport = 65;  // report identifier and 64 bytes
constexpr size_t kReportBytes = 64;
constexpr uint8_t kOut = 0x01;
constexpr uint8_t kIn1 = 0x81;
constexpr uint8_t kIn2 = 0x82;

int64_t DeadlineOf(int32_t timeoutMs) {
  return timeoutMs < 0 ? -1 : platform::MonotonicMs() + timeoutMs;
}

// Milliseconds left (platform::kInfinite without a deadline); 0 once it has passed.
int RemainingMs(int64_t deadline) {
  if (deadline < 0) return platform::kInfinite;
  return static_cast<int>(std::max<int64_t>(deadline - platform::MonotonicMs(), 0));
}

}  // namespace

UsbSimConfig UsbSimConfig::Fsp(std::string serial) {
  UsbSimConfig c;
  c.Variant = UsbSimVariant::Fsp;
  c.ProductId = 0x0052;
  c.Serial = std::move(serial);
  c.Speed = usb::kUsbFullSpeed;
  c.Endpoints = {{kOut, 64, usb::UsbPipeType::Bulk},
                 {kIn1, 64, usb::UsbPipeType::Bulk},
                 {kIn2, 64, usb::UsbPipeType::Bulk}};
  return c;
}

UsbSimConfig UsbSimConfig::Hsp(std::string serial) {
  UsbSimConfig c;
  c.Variant = UsbSimVariant::Hsp;
  c.ProductId = 0x0053;
  c.Serial = std::move(serial);
  c.Speed = usb::kUsbHighSpeed;
  c.Endpoints = {{kOut, 512, usb::UsbPipeType::Bulk}, {kIn1, 512, usb::UsbPipeType::Bulk}};
  return c;
}

UsbSimConfig UsbSimConfig::Hid(std::string serial) {
  UsbSimConfig c;
  c.Variant = UsbSimVariant::Hid;
  c.ProductId = 0x003F;
  c.Serial = std::move(serial);
  c.Speed = usb::kUsbFullSpeed;
  c.Endpoints = {{kOut, 64, usb::UsbPipeType::Interrupt}, {kIn1, 64, usb::UsbPipeType::Interrupt}};
  return c;
}

// ---- The host's handle ---------------------------------------------------------------------------

class UsbSimDevice::Handle : public usb::IUsbDeviceHandle {
 public:
  Handle(std::shared_ptr<UsbSimDevice> device, uint64_t life) : device_(std::move(device)), life_(life) {
    for (const UsbSimEndpoint& e : device_->config_.Endpoints) {
      aborted_[e.Address] = std::make_unique<platform::Event>(platform::Event::Mode::Manual);
    }
    ++device_->openHandles_;
  }
  ~Handle() override { --device_->openHandles_; }

  bool QueryPipe(int32_t index, usb::UsbPipeInfo* info) override {
    const auto& endpoints = device_->config_.Endpoints;
    if (device_->IsHid() || index < 0 || static_cast<size_t>(index) >= endpoints.size()) return false;
    const UsbSimEndpoint& e = endpoints[static_cast<size_t>(index)];
    *info = usb::UsbPipeInfo{e.Type, e.Address, e.PacketSize};
    return true;
  }

  UsbStatus GetStringDescriptor(uint8_t index, uint16_t language, uint8_t* buffer, int32_t size,
                                int32_t* got) override {
    *got = 0;
    if (buffer == nullptr || size < 2) return UsbStatus::BadArgument;
    if (!Alive()) return UsbStatus::NoDevice;
    std::vector<uint8_t> d;
    if (index == 0) {
      d = {4, 3, 0x09, 0x04};
    } else if (index == 2 || index == 3) {
      if (language != 0x0409) return UsbStatus::IoError;  // the device knows English only
      const std::string& text = index == 2 ? device_->config_.Product : device_->config_.Serial;
      const size_t characters = std::min<size_t>(text.size(), 126);
      d.push_back(static_cast<uint8_t>(2 + 2 * characters));
      d.push_back(3);
      for (size_t i = 0; i < characters; ++i) {
        d.push_back(static_cast<uint8_t>(text[i]));
        d.push_back(0);
      }
    } else {
      return UsbStatus::IoError;  // the device stalls the request
    }
    const size_t n = std::min(d.size(), static_cast<size_t>(size));
    std::memcpy(buffer, d.data(), n);
    *got = static_cast<int32_t>(n);
    return UsbStatus::Ok;
  }

  UsbStatus QueryDeviceSpeed(uint8_t* speed) override {
    if (!Alive()) return UsbStatus::NoDevice;
    *speed = device_->config_.Speed;
    return UsbStatus::Ok;
  }

  UsbStatus WritePipe(uint8_t pipeId, const uint8_t* data, int32_t length, int32_t* written,
                      int32_t timeoutMs, platform::Event* cancel) override {
    *written = 0;
    std::span<const uint8_t> request;
    if (device_->IsHid()) {
      if (data == nullptr || length != kReport || data[0] != 0) return UsbStatus::BadArgument;
      request = std::span<const uint8_t>(data + 1, kReportBytes);
      pipeId = kOut;
    } else {
      const UsbSimEndpoint* e = device_->FindEndpoint(pipeId);
      if (e == nullptr || (pipeId & 0x80) != 0 || data == nullptr || length < 0)
        return UsbStatus::BadArgument;
      request = std::span<const uint8_t>(data, static_cast<size_t>(length));
    }
    platform::Event* aborted = aborted_.at(pipeId).get();
    const int64_t deadline = DeadlineOf(timeoutMs);
    for (;;) {
      if (!Alive()) return UsbStatus::NoDevice;
      if ((cancel && cancel->IsSet()) || aborted->IsSet()) return UsbStatus::Cancelled;
      if (device_->writable_.IsSet()) break;
      const int wait = RemainingMs(deadline);
      if (wait == 0) return UsbStatus::Timeout;
      platform::Event* waits[] = {&device_->writable_, cancel, aborted, &device_->pulledOut_};
      platform::WaitAny(waits, wait);
    }

    std::shared_ptr<IUsbFirmware> firmware;
    {
      std::lock_guard lock(device_->mutex_);
      if (!AliveLocked()) return UsbStatus::NoDevice;
      device_->requests_.emplace_back(request.begin(), request.end());
      firmware = device_->firmware_;
    }
    *written = length;
    if (!firmware) return UsbStatus::Ok;
    // Answers held back leave now: they arrive while this request waits.
    device_->lateAnswers_.RequestArrived();
    const std::vector<uint8_t> answer = firmware->OnRequest(request);
    // The control is the device's own and goes first when the device goes: a held answer need
    // not keep the device alive.
    device_->lateAnswers_.Answer(answer,
                                 [device = device_.get(), life = life_](const std::vector<uint8_t>& a) {
                                   device->QueueAnswerOfLife(life, a);
                                 });
    return UsbStatus::Ok;
  }

  UsbStatus ReadPipe(uint8_t pipeId, uint8_t* buffer, int32_t capacity, int32_t* count, int32_t timeoutMs,
                     platform::Event* cancel) override {
    *count = 0;
    const bool hid = device_->IsHid();
    if (hid) pipeId = kIn1;
    const UsbSimEndpoint* e = device_->FindEndpoint(pipeId);
    if (e == nullptr || (pipeId & 0x80) == 0 || buffer == nullptr || capacity <= 0 ||
        (hid && capacity < kReport)) {
      return UsbStatus::BadArgument;
    }
    platform::Event* aborted = aborted_.at(pipeId).get();
    const int64_t deadline = DeadlineOf(timeoutMs);
    for (;;) {
      platform::Event* ready = nullptr;
      {
        std::lock_guard lock(device_->mutex_);
        if (!AliveLocked()) return UsbStatus::NoDevice;
        if ((cancel && cancel->IsSet()) || aborted->IsSet()) return UsbStatus::Cancelled;
        InEndpoint& in = device_->inputs_.at(pipeId);
        if (!in.Blocks.empty()) {
          *count =
              hid ? TakeReports(in, buffer, capacity) : TakeTransfer(in, buffer, capacity, e->PacketSize);
          return UsbStatus::Ok;
        }
        in.Ready->Reset();
        ready = in.Ready.get();
      }
      const int wait = RemainingMs(deadline);
      if (wait == 0) return UsbStatus::Timeout;
      platform::Event* waits[] = {ready, cancel, aborted};
      platform::WaitAny(waits, wait);
    }
  }

  bool InputWaiting(uint8_t pipeId) override {
    if (device_->IsHid()) pipeId = kIn1;
    std::lock_guard lock(device_->mutex_);
    const auto it = device_->inputs_.find(pipeId);
    return AliveLocked() && it != device_->inputs_.end() && !it->second.Blocks.empty();
  }

  void AbortPipe(uint8_t pipeId) override {
    if (device_->IsHid()) {
      ReleaseInterface();
      return;
    }
    const auto it = aborted_.find(pipeId);
    if (it != aborted_.end()) it->second->Set();
  }

  void ReleaseInterface() override {
    for (auto& [address, event] : aborted_) event->Set();
  }

 private:
  bool AliveLocked() const { return device_->plugged_ && device_->life_ == life_; }
  bool Alive() const {
    std::lock_guard lock(device_->mutex_);
    return AliveLocked();
  }

  static int32_t TakeTransfer(InEndpoint& in, uint8_t* buffer, int32_t capacity, uint16_t packet) {
    std::vector<uint8_t>& block = in.Blocks.front();
    const size_t room = static_cast<size_t>(capacity);
    if (block.size() <= room) {
      const int32_t n = static_cast<int32_t>(block.size());
      std::memcpy(buffer, block.data(), block.size());
      in.Blocks.pop_front();
      return n;
    }
    // A transfer longer than the read: the read ends at the last whole packet that fits.
    size_t n = packet > 0 ? room - room % packet : room;
    if (n == 0) n = room;
    std::memcpy(buffer, block.data(), n);
    block.erase(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(n));
    return static_cast<int32_t>(n);
  }

  static int32_t TakeReports(InEndpoint& in, uint8_t* buffer, int32_t capacity) {
    int32_t used = 0;
    while (!in.Blocks.empty() && used + kReport <= capacity) {
      const std::vector<uint8_t>& report = in.Blocks.front();
      buffer[used] = 0;  // report identifier
      std::memset(buffer + used + 1, 0, kReportBytes);
      std::memcpy(buffer + used + 1, report.data(), std::min(report.size(), kReportBytes));
      in.Blocks.pop_front();
      used += kReport;
    }
    return used;
  }

  const std::shared_ptr<UsbSimDevice> device_;
  const uint64_t life_;
  std::map<uint8_t, std::unique_ptr<platform::Event>> aborted_;
};

// ---- The device ----------------------------------------------------------------------------------

std::shared_ptr<UsbSimDevice> UsbSimDevice::Create(UsbSimConfig config,
                                                   std::shared_ptr<IUsbFirmware> firmware) {
  return std::shared_ptr<UsbSimDevice>(new UsbSimDevice(std::move(config), std::move(firmware)));
}

UsbSimDevice::UsbSimDevice(UsbSimConfig config, std::shared_ptr<IUsbFirmware> firmware)
    : config_(std::move(config)), firmware_(std::move(firmware)) {
  for (const UsbSimEndpoint& e : config_.Endpoints) {
    if ((e.Address & 0x80) == 0) continue;
    InEndpoint in;
    in.Ready = std::make_unique<platform::Event>(platform::Event::Mode::Manual);
    inputs_.emplace(e.Address, std::move(in));
  }
}

UsbSimDevice::~UsbSimDevice() {
  StopStream();
}

void UsbSimDevice::SetFirmware(std::shared_ptr<IUsbFirmware> firmware) {
  std::lock_guard lock(mutex_);
  firmware_ = std::move(firmware);
}

usb::UsbPresentDevice UsbSimDevice::Present() const {
  usb::UsbPresentDevice d;
  d.Kind = IsHid() ? kUsbKindHid : kUsbKindUsb;
  d.VendorId = config_.VendorId;
  d.ProductId = config_.ProductId;
  char id[64];
  std::snprintf(id, sizeof id, "%s\\VID_%04X&PID_%04X&REV_%04X", d.Kind.c_str(), config_.VendorId,
                config_.ProductId, config_.Revision);
  d.HardwareId = id;
  d.CompatibleId = IsHid() ? "HID_DEVICE" : "USB\\Class_FF&SubClass_00&Prot_00";
  d.PathStem = BuildUsbPathStem(d.Kind, config_.VendorId, config_.ProductId, config_.Serial);
  return d;
}

const UsbSimEndpoint* UsbSimDevice::FindEndpoint(uint8_t address) const {
  for (const UsbSimEndpoint& e : config_.Endpoints) {
    if (e.Address == address) return &e;
  }
  return nullptr;
}

uint8_t UsbSimDevice::AnswerEndpoint() const {
  return kIn1;
}

uint8_t UsbSimDevice::StreamEndpoint() const {
  return config_.Variant == UsbSimVariant::Fsp ? kIn2 : kIn1;
}

void UsbSimDevice::QueueLocked(uint8_t endpoint, std::span<const uint8_t> block) {
  if (!plugged_) return;
  const auto it = inputs_.find(endpoint);
  if (it == inputs_.end()) return;
  InEndpoint& in = it->second;
  if (IsHid()) {
    for (size_t at = 0; at < block.size(); at += kReportBytes) {
      std::vector<uint8_t> report(kReportBytes, 0);
      const size_t n = std::min(kReportBytes, block.size() - at);
      std::memcpy(report.data(), block.data() + at, n);
      in.Blocks.push_back(std::move(report));
    }
  } else {
    in.Blocks.emplace_back(block.begin(), block.end());
  }
  in.Ready->Set();
}

void UsbSimDevice::QueueAnswerOfLife(uint64_t life, std::span<const uint8_t> answer) {
  std::lock_guard lock(mutex_);
  if (plugged_ && life_ == life) QueueLocked(AnswerEndpoint(), answer);
}

void UsbSimDevice::QueueAnswer(std::span<const uint8_t> block) {
  std::lock_guard lock(mutex_);
  QueueLocked(AnswerEndpoint(), block);
}

void UsbSimDevice::QueueStream(std::span<const uint8_t> block) {
  std::lock_guard lock(mutex_);
  QueueLocked(StreamEndpoint(), block);
}

void UsbSimDevice::QueueInput(uint8_t endpoint, std::span<const uint8_t> block) {
  std::lock_guard lock(mutex_);
  QueueLocked(endpoint, block);
}

std::vector<std::vector<uint8_t>> UsbSimDevice::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

void UsbSimDevice::ClearRequests() {
  std::lock_guard lock(mutex_);
  requests_.clear();
}

void UsbSimDevice::SetWriteStall(bool stalled) {
  if (stalled) {
    writable_.Reset();
  } else {
    writable_.Set();
  }
}

bool UsbSimDevice::Plugged() const {
  std::lock_guard lock(mutex_);
  return plugged_;
}

void UsbSimDevice::SetPlugged(bool plugged) {
  std::lock_guard lock(mutex_);
  if (plugged == plugged_) return;
  plugged_ = plugged;
  for (auto& [address, in] : inputs_) {
    in.Blocks.clear();
    if (plugged) {
      in.Ready->Reset();
    } else {
      in.Ready->Set();  // wakes every read: it finds the device gone
    }
  }
  if (plugged) {
    ++life_;
    pulledOut_.Reset();
  } else {
    pulledOut_.Set();
  }
}

std::unique_ptr<usb::IUsbDeviceHandle> UsbSimDevice::Open() {
  std::lock_guard lock(mutex_);
  if (!plugged_) return nullptr;
  return std::make_unique<Handle>(shared_from_this(), life_);
}

void UsbSimDevice::StartStream(int32_t periodMs) {
  std::lock_guard lock(pumpMutex_);
  if (pump_.joinable()) return;
  pumpStop_.Reset();
  pump_ = std::thread([this, periodMs] { PumpMain(std::max(periodMs, 1)); });
}

void UsbSimDevice::StopStream() {
  std::lock_guard lock(pumpMutex_);
  if (!pump_.joinable()) return;
  pumpStop_.Set();
  pump_.join();
}

void UsbSimDevice::PumpMain(int32_t periodMs) {
  platform::SetCurrentThreadName("usbsim-pump");
  while (!pumpStop_.Wait(periodMs)) {
    std::shared_ptr<IUsbFirmware> firmware;
    {
      std::lock_guard lock(mutex_);
      firmware = firmware_;
    }
    if (!firmware) continue;
    for (const std::vector<uint8_t>& block : firmware->ProduceStream()) QueueStream(block);
  }
}

}  // namespace devicesim
