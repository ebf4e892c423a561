#include "platform/vci_can/socket_can.h"

#include <fcntl.h>
#include <linux/can.h>
#include <linux/can/raw.h>
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "platform/registry.h"

namespace vci {

SocketCanBackend::~SocketCanBackend() {
  if (fd_ >= 0) ::close(fd_);
}

std::string SocketCanBackend::InterfaceFor(uint8_t comPort) {
  std::string name;
  platform::RegistryHive::CurrentUser().ReadString("Software\\Kadren\\CanPorts", "COM" + std::to_string(comPort), name);
  return name;
}

int SocketCanBackend::OpenCan(uint8_t comPort, uint8_t, uint32_t, uint32_t) {
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) return 0;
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
  fd_ = fd;
  return 0;
}

int SocketCanBackend::Status(uint8_t canPort, uint8_t status[5]) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || canPort != kCanPort1) return kErrorNotOpen;
  std::memset(status, 0, 5);
  return 0;
}

int SocketCanBackend::SetIsr(uint8_t slot, UserIsr isr) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return kErrorNotOpen;
  // Frames are taken by the callers' RxCount/Receive; the callback is kept for the receive
  // thread of a later version of this backend.
  isrs_[slot] = isr;
  return 0;
}

int SocketCanBackend::ClearIsr(uint8_t slot) {
  std::lock_guard lock(mutex_);
  isrs_[slot] = nullptr;
  return 0;
}

int SocketCanBackend::Send(uint8_t canPort, uint8_t, uint8_t rtr, uint8_t dlc, uint32_t id, const uint8_t* data) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || canPort != kCanPort1) return kErrorNotOpen;
  can_frame frame{};
  frame.can_id = (id & CAN_SFF_MASK) | (rtr ? CAN_RTR_FLAG : 0);
  frame.can_dlc = dlc;
  if (dlc > 0) std::memcpy(frame.data, data, dlc);
  return ::write(fd_, &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame) ? 0 : kErrorNotOpen;
}

int SocketCanBackend::RxCount(uint8_t canPort, uint32_t& count) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || canPort != kCanPort1) return kErrorNotOpen;
  int bytes = 0;
  ::ioctl(fd_, FIONREAD, &bytes);
  count = bytes > 0 ? 1u : 0u;
  return 0;
}

int SocketCanBackend::Receive(uint8_t canPort, uint8_t record[kRecvRecordSize]) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || canPort != kCanPort1) return kErrorNotOpen;
  can_frame frame{};
  if (::read(fd_, &frame, sizeof frame) != static_cast<ssize_t>(sizeof frame)) return kErrorNoFrame;
  std::memset(record, 0, kRecvRecordSize);
  record[2] = frame.can_dlc;
  const uint32_t id = frame.can_id & CAN_SFF_MASK;
  std::memcpy(record + 4, &id, 4);
  std::memcpy(record + 16, frame.data, std::min<size_t>(frame.can_dlc, 8));
  return 0;
}

}  // namespace vci
