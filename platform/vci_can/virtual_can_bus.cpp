/*
 * Plays the CAN bus in memory with one thread of its own. Send hands a frame to the peer on the
 * caller's thread, while Inject queues a frame and wakes Run, which calls the registered
 * callbacks. mutex_ guards the queue, the flags and the peer, and it is released before foreign
 * code is called.
 */
#include "platform/vci_can/virtual_can_bus.h"

#include <algorithm>
#include <cstring>

#include "platform/thread_name.h"

namespace vci {

// thread_ is declared last in the class, so the flags and the condition variable exist before Run
// uses them.
VirtualCanBus::VirtualCanBus() : thread_([this] { Run(); }) {}

VirtualCanBus::~VirtualCanBus() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void VirtualCanBus::SetPeer(Peer peer) {
  std::lock_guard lock(mutex_);
  peer_ = std::move(peer);
}

void VirtualCanBus::Inject(uint32_t id, std::span<const uint8_t> data) {
  {
    std::lock_guard lock(mutex_);
    Frame f{id, static_cast<uint8_t>(std::min<size_t>(data.size(), 8)), {}};
    std::copy_n(data.begin(), f.dlc, f.data.begin());
    rx_.push_back(f);
    ++pending_;
  }
  wake_.notify_all();
}

void VirtualCanBus::SetConverterPresent(bool present) {
  std::lock_guard lock(mutex_);
  present_ = present;
  if (!present) open_ = false;
}

size_t VirtualCanBus::FramesSent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

void VirtualCanBus::SetRateOutcome(const CanRateOutcome& outcome) {
  std::lock_guard lock(mutex_);
  rateOutcome_ = outcome;
}

CanRateOutcome VirtualCanBus::LastRateOutcome() const {
  std::lock_guard lock(mutex_);
  return rateOutcome_;
}

int VirtualCanBus::OpenCan(uint8_t, uint8_t, uint32_t, uint32_t) {
  std::lock_guard lock(mutex_);
  if (!present_) return kErrorNoInterface;
  open_ = true;
  return 0;
}

int VirtualCanBus::Send(uint8_t canPort, uint8_t, uint8_t, uint8_t dlc, uint32_t id, const uint8_t* data) {
  Peer peer;
  std::vector<uint8_t> bytes(data, data + dlc);
  {
    std::lock_guard lock(mutex_);
    if (!open_ || canPort != kCanPort1) return kErrorNotOpen;
    ++sent_;
    peer = peer_;
  }
  // Called on a copy and without the lock, because a peer may answer at once through Inject, which
  // takes mutex_.
  if (peer) peer(id, bytes);
  return 0;
}

void VirtualCanBus::Run() {
  platform::SetCurrentThreadName("virtual-can-bus");
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return stop_ || (pending_ > 0 && !rx_.empty()); });
    if (stop_) return;
    // Set to zero, not counted down: three injections before the wake-up give one round of
    // callbacks, so a callback has to empty the queue.
    pending_ = 0;
    const auto isrs = IsrsLocked();
    lock.unlock();
    // Every registered callback hears of the new frames, as the library calls them.
    CallIsrs(isrs);
    lock.lock();
  }
}

}  // namespace vci
