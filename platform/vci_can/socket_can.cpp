/*
 * Moves classic CAN frames between a raw socket and the shared queue, with one receiving thread.
 * OpenCan binds a socket, applies the rate and gives the descriptor to Adopt, which starts Run.
 * Run queues frames under mutex_ and calls the callbacks without it. CloseCan signals stop and
 * joins the thread before it closes the descriptor, so Run does not work on a closed one.
 */
#include "platform/vci_can/socket_can.h"

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/thread_name.h"

namespace vci {

SocketCanBackend::SocketCanBackend()
    : stop_(std::make_unique<platform::Event>(platform::Event::Mode::Manual)) {}

SocketCanBackend::~SocketCanBackend() {
  // Needed before the members go: destroying a std::thread that is still joinable ends the
  // process.
  CloseCan();
}

std::string SocketCanBackend::InterfaceFor(uint8_t comPort) {
  std::string name;
  platform::RegistryHive::CurrentUser().ReadString(kCanPortsKey, "COM" + std::to_string(comPort), name);
  return name;
}

CanRateOutcome SocketCanBackend::LastRateOutcome() const {
  std::lock_guard lock(mutex_);
  return rateOutcome_;
}

// An open backend answers 0 whatever port or rate is asked for. The lock is not held during the
// socket and netlink work, which can take seconds, so Adopt has to check fd_ again.
int SocketCanBackend::OpenCan(uint8_t comPort, uint8_t, uint32_t bitRate1, uint32_t) {
  {
    std::lock_guard lock(mutex_);
    if (fd_ >= 0) return 0;
  }
  const std::string name = InterfaceFor(comPort);
  if (name.empty() || name.size() >= IFNAMSIZ) return kErrorNoInterface;
  const unsigned index = if_nametoindex(name.c_str());
  if (index == 0) return kErrorNoInterface;
  const int fd = ::socket(PF_CAN, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, CAN_RAW);
  if (fd < 0) return kErrorNoInterface;
  sockaddr_can address{};
  address.can_family = AF_CAN;
  address.can_ifindex = static_cast<int>(index);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return kErrorNoInterface;
  }
  // A CAN interface (the bind takes no other): its rate, which can only be set while it is down;
  // the bound socket stays bound meanwhile. Where the rate cannot be set, the interface runs on at
  // its own, and the outcome says so.
  const CanRateOutcome outcome = ApplyCanBitRate(name, bitRate1);
  {
    std::lock_guard lock(mutex_);
    rateOutcome_ = outcome;
  }
  if (Adopt(fd) != 0) {
    // Another opening won the race: its socket serves.
    ::close(fd);
  }
  return 0;
}

// On success the backend owns fd and CloseCan closes it; on refusal it stays with the caller.
int SocketCanBackend::Adopt(int fd) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0 || fd < 0) return kErrorBadArgument;
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  fd_ = fd;
  // The event is manual-reset and still set after an earlier CloseCan; without this, the new
  // thread would return at once.
  stop_->Reset();
  thread_ = std::thread([this, fd] { Run(fd); });
  return 0;
}

void SocketCanBackend::CloseCan() {
  std::thread thread;
  {
    std::lock_guard lock(mutex_);
    thread = std::move(thread_);
    stop_->Set();
  }
  // Joined without the lock: Run takes mutex_ for each frame, and waiting for it with the lock
  // held would deadlock.
  if (thread.joinable()) thread.join();
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  rx_.clear();
}

bool SocketCanBackend::ReceiverRunning() const {
  std::lock_guard lock(mutex_);
  return thread_.joinable();
}

size_t SocketCanBackend::FramesDropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void SocketCanBackend::Run(int fd) {
  platform::SetCurrentThreadName("socketcan-rx");
  for (;;) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {stop_->fd(), POLLIN, 0}};
    const int ready = ::poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so a busy bus cannot hold up closing.
    if (fds[1].revents != 0) return;
    // Every frame that came, then the callbacks once.
    bool gone = false;
    size_t received = 0;
    for (;;) {
      can_frame frame{};
      const ssize_t n = ::recv(fd, &frame, sizeof frame, MSG_DONTWAIT);
      if (n == static_cast<ssize_t>(sizeof frame)) {
        // The mask keeps the 11 identifier bits and drops the flags: 0x40000123 is queued as
        // 0x123. The length is capped at 8, the size of both arrays.
        Frame f{frame.can_id & CAN_SFF_MASK, std::min<uint8_t>(frame.can_dlc, 8), {}};
        std::memcpy(f.data.data(), frame.data, f.dlc);
        std::lock_guard lock(mutex_);
        // At the limit the oldest frame makes room, so a slow reader finds the newest
        // kMaxQueuedFrames.
        if (rx_.size() >= kMaxQueuedFrames) {
          rx_.pop_front();
          ++dropped_;
        }
        rx_.push_back(f);
        ++received;
        continue;
      }
      if (n > 0) continue;  // not a classic CAN frame: skipped
      if (n == 0) {
        gone = true;  // the other end of the descriptor is closed
      } else if (errno == EINTR) {
        continue;
      } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENETDOWN) {
        // EAGAIN means the socket is drained, and ENETDOWN that the interface is down, as during a
        // change of rate; both lead back to poll instead of here.
        gone = true;
      }
      break;
    }
    if (received > 0) {
      std::array<UserIsr, kUserIsrSlots> isrs;
      {
        std::lock_guard lock(mutex_);
        isrs = IsrsLocked();
      }
      CallIsrs(isrs);
    }
    if (gone) {
      // Nothing more can come; wait for the owner's stop only.
      pollfd stop{stop_->fd(), POLLIN, 0};
      // fd is left out of this poll: once its other end is closed it stays ready, and the loop
      // would spin.
      while (::poll(&stop, 1, -1) < 0 && errno == EINTR) {
      }
      return;
    }
  }
}

int SocketCanBackend::Send(uint8_t canPort, uint8_t, uint8_t rtr, uint8_t dlc, uint32_t id,
                           const uint8_t* data) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || canPort != kCanPort1) return kErrorNotOpen;
  if (dlc > 8 || (dlc > 0 && data == nullptr)) return kErrorBadArgument;
  can_frame frame{};
  frame.can_id = (id & CAN_SFF_MASK) | (rtr ? CAN_RTR_FLAG : 0);
  frame.can_dlc = dlc;
  if (dlc > 0) std::memcpy(frame.data, data, dlc);
  // MSG_DONTWAIT matters because mutex_ is held: a full send buffer gives kErrorNotOpen at once
  // and does not stall the receiver.
  return ::send(fd_, &frame, sizeof frame, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof frame)
             ? 0
             : kErrorNotOpen;
}

}  // namespace vci
