/*
 * Wraps TCP and UDP sockets in calls that end by a time limit or by a stop descriptor. The sockets
 * made here are non-blocking: an operation is tried first, and only when it would block does
 * PollFor wait for readiness, after which it is tried again. One Deadline spans all rounds of a
 * call, so retries do not extend the limit. Outcomes come back as NetResult, with errno giving the
 * detail behind an Error; the functions that create a bound socket return an invalid Socket
 * instead.
 */
#include "platform/net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/deadline.h"

namespace platform {
namespace {

// Waits for events on fd or for the stop descriptor. A stop takes precedence over readiness.
NetResult PollFor(int fd, short events, const Deadline& deadline, int stopFd) {
  // An interrupted poll starts over with RemainingMs computed afresh, so signals cannot stretch
  // the wait.
  for (;;) {
    pollfd p[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
    // Without a stop descriptor the second entry is left out of the poll, and its revents are not
    // looked at.
    const nfds_t count = stopFd >= 0 ? 2 : 1;
    const int rc = ::poll(p, count, deadline.RemainingMs());
    if (rc < 0) {
      if (errno == EINTR) continue;
      return NetResult::Error;
    }
    if (count == 2 && (p[1].revents & (POLLIN | POLLERR | POLLHUP | POLLNVAL))) return NetResult::Stopped;
    if (rc == 0) return NetResult::Timeout;
    // poll reports a bad descriptor in revents and leaves errno alone, so errno is set here for
    // the caller.
    if (p[0].revents & POLLNVAL) {
      errno = EBADF;
      return NetResult::Error;
    }
    // Errors and hang-ups count as ready: the following call reports them.
    if (p[0].revents & (events | POLLERR | POLLHUP)) return NetResult::Ok;
  }
}

// Switches off Nagle's delay on accepted and connected sockets alike, so short messages leave at
// once; SetNoDelay can change it later.
void PrepareConnected(int fd) {
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

// Sends what the iovecs hold; advances them past what went out.
NetResult SendVectors(int fd, iovec* vectors, int count, int timeoutMs, int stopFd) {
  // After any result but Ok, part of the data may already have gone out, and the caller is not
  // told how much. The stop descriptor is looked at once here and then only while waiting.
  const Deadline deadline(timeoutMs);
  if (StopSignalled(stopFd)) return NetResult::Stopped;
  while (count > 0) {
    // Empty parts are stepped over, so a zero-length head or body is allowed and sending nothing
    // at all gives Ok.
    if (vectors[0].iov_len == 0) {
      ++vectors;
      --count;
      continue;
    }
    msghdr message{};
    message.msg_iov = vectors;
    message.msg_iovlen = static_cast<size_t>(count);
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE, reported as Closed below;
    // otherwise SIGPIPE could end the process.
    const ssize_t sent = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (sent >= 0) {
      size_t done = static_cast<size_t>(sent);
      // Drops the parts sent whole, then moves into the one sent in part. With a head of 4 bytes,
      // a body of 10 and 7 sent, done falls to 3, the head is dropped, and the body starts 3 bytes
      // further on with 7 left.
      while (count > 0 && done >= vectors[0].iov_len) {
        done -= vectors[0].iov_len;
        ++vectors;
        --count;
      }
      if (count > 0) {
        vectors[0].iov_base = static_cast<char*>(vectors[0].iov_base) + done;
        vectors[0].iov_len -= done;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // The limit is checked after the attempt, so a timeout of 0 still sends whatever the socket
      // takes at once.
      if (deadline.Passed()) return NetResult::Timeout;
      const NetResult r = PollFor(fd, POLLOUT, deadline, stopFd);
      if (r != NetResult::Ok) return r;
      continue;
    }
    if (errno == EPIPE || errno == ECONNRESET) return NetResult::Closed;
    return NetResult::Error;
  }
  return NetResult::Ok;
}

}  // namespace

const char* NetResultText(NetResult result) {
  switch (result) {
    case NetResult::Ok:
      return "ok";
    case NetResult::Timeout:
      return "time-out";
    case NetResult::Stopped:
      return "stopped";
    case NetResult::Closed:
      return "closed by peer";
    case NetResult::Error:
      return "error";
  }
  // Reached only by a value outside the enumeration; the switch has no default.
  return "?";
}

Socket& Socket::operator=(Socket&& other) noexcept {
  // Moving a socket onto itself would otherwise close its own descriptor.
  if (this != &other) {
    Close();
    fd_ = other.Release();
  }
  return *this;
}

// The caller takes over the descriptor and has to close it; this object forgets it.
int Socket::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

void Socket::Close() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

// Ends both directions but keeps the descriptor open, so its number cannot be reused while another
// thread still waits on it; that thread's read then sees the end of the stream.
void Socket::Shutdown() const {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

// Failure gives an invalid Socket with errno set. Port 0 lets the system choose a port, which
// LocalPort then reports.
Socket TcpListen(const std::string& address, uint16_t port, int backlog) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (address.empty() || address == "0.0.0.0") {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (address == "localhost") {
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    errno = EINVAL;
    return Socket();
  }
  Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  const int one = 1;
  ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::listen(s.fd(), backlog) != 0) {
    // Closing may overwrite errno, so the reason for the failed bind or listen is carried across
    // it.
    const int saved = errno;
    s.Close();
    errno = saved;
  }
  return s;
}

// Returns the port in host byte order, or 0 when the socket has no readable address or belongs to
// another family.
uint16_t LocalPort(const Socket& socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(socket.fd(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  if (address.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
  if (address.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
  return 0;
}

NetResult TcpAccept(const Socket& listener, Socket& out, int timeoutMs, int stopFd) {
  const Deadline deadline(timeoutMs);
  for (;;) {
    if (StopSignalled(stopFd)) return NetResult::Stopped;
    const int fd = ::accept4(listener.fd(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      PrepareConnected(fd);
      out = Socket(fd);
      return NetResult::Ok;
    }
    // ECONNABORTED means that a peer gave up before it was accepted; the listener is still good,
    // so the next connection is tried.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NetResult::Error;
    if (deadline.Passed()) return NetResult::Timeout;
    // Readiness is only a hint, since another thread may take the connection first; the loop
    // therefore goes back to accept4.
    const NetResult r = PollFor(listener.fd(), POLLIN, deadline, stopFd);
    if (r != NetResult::Ok) return r;
  }
}

// Tries the resolved addresses in turn until one connects. They share one deadline, and if none
// succeeds, the result is that of the last address for which a connection was attempted.
NetResult TcpConnect(const std::string& host, uint16_t port, Socket& out, int timeoutMs, int stopFd) {
  const Deadline deadline(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.empty() ? "127.0.0.1" : host.c_str(), service.c_str(), &hints, &found) != 0 ||
      !found) {
    errno = EHOSTUNREACH;
    return NetResult::Error;
  }
  NetResult result = NetResult::Error;
  for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
    Socket s(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!s.valid()) continue;
    if (::connect(s.fd(), a->ai_addr, a->ai_addrlen) != 0) {
      // A non-blocking connect normally reports EINPROGRESS and continues in the background; after
      // EINTR it does so too, so both go on to the wait.
      if (errno != EINPROGRESS && errno != EINTR) {
        result = errno == ECONNREFUSED ? NetResult::Closed : NetResult::Error;
        continue;
      }
      result = PollFor(s.fd(), POLLOUT, deadline, stopFd);
      if (result != NetResult::Ok) {
        // A stop or a spent limit holds for the remaining addresses as well, so the walk ends;
        // other failures move on to the next one.
        if (result == NetResult::Stopped || result == NetResult::Timeout) break;
        continue;
      }
      // Writability only says that the attempt is over. SO_ERROR tells whether it succeeded.
      int error = 0;
      socklen_t length = sizeof error;
      if (::getsockopt(s.fd(), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
        errno = error;
        result = error == ECONNREFUSED ? NetResult::Closed : NetResult::Error;
        continue;
      }
    }
    PrepareConnected(s.fd());
    out = std::move(s);
    result = NetResult::Ok;
    break;
  }
  ::freeaddrinfo(found);
  return result;
}

// Ok can also mean a hang-up or an error on the socket; the read that follows finds out which.
NetResult WaitReadable(const Socket& socket, int timeoutMs, int stopFd) {
  return PollFor(socket.fd(), POLLIN, Deadline(timeoutMs), stopFd);
}

// Ok means that all n bytes arrived. On any other result the buffer may hold a beginning of
// unreported length, and Closed covers a peer that ends in mid-message.
NetResult ReadExact(const Socket& socket, void* buffer, size_t n, int timeoutMs, int stopFd) {
  const Deadline deadline(timeoutMs);
  auto* p = static_cast<uint8_t*>(buffer);
  if (StopSignalled(stopFd)) return NetResult::Stopped;
  while (n > 0) {
    const ssize_t got = ::recv(socket.fd(), p, n, 0);
    if (got > 0) {
      p += got;
      n -= static_cast<size_t>(got);
      continue;
    }
    if (got == 0) return NetResult::Closed;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (deadline.Passed()) return NetResult::Timeout;
      const NetResult r = PollFor(socket.fd(), POLLIN, deadline, stopFd);
      if (r != NetResult::Ok) return r;
      continue;
    }
    if (errno == ECONNRESET) return NetResult::Closed;
    return NetResult::Error;
  }
  return NetResult::Ok;
}

NetResult WriteAll(const Socket& socket, const void* bytes, size_t n, int timeoutMs, int stopFd) {
  // iovec has no const pointer, but sendmsg only reads from it.
  iovec v{const_cast<void*>(bytes), n};
  return SendVectors(socket.fd(), &v, 1, timeoutMs, stopFd);
}

// Handing both parts to one sendmsg keeps the head from being sent as a packet of its own when
// Nagle's delay is off, without copying them together.
NetResult WriteAll2(const Socket& socket, const void* head, size_t headLength, const void* body,
                    size_t bodyLength, int timeoutMs, int stopFd) {
  iovec v[2] = {{const_cast<void*>(head), headLength}, {const_cast<void*>(body), bodyLength}};
  return SendVectors(socket.fd(), v, 2, timeoutMs, stopFd);
}

bool SetNoDelay(const Socket& socket, bool on) {
  const int value = on ? 1 : 0;
  return ::setsockopt(socket.fd(), IPPROTO_TCP, TCP_NODELAY, &value, sizeof value) == 0;
}

// Returns after the first bytes, however few. capacity must be above zero, as recv answers 0 for
// an empty buffer and that reads as Closed here.
NetResult ReadSome(const Socket& socket, void* buffer, size_t capacity, size_t& got, int timeoutMs,
                   int stopFd) {
  const Deadline deadline(timeoutMs);
  got = 0;
  for (;;) {
    if (StopSignalled(stopFd)) return NetResult::Stopped;
    const ssize_t n = ::recv(socket.fd(), buffer, capacity, 0);
    if (n > 0) {
      got = static_cast<size_t>(n);
      return NetResult::Ok;
    }
    if (n == 0) return NetResult::Closed;
    if (errno == EINTR) continue;
    if (errno == ECONNRESET) return NetResult::Closed;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NetResult::Error;
    if (deadline.Passed()) return NetResult::Timeout;
    const NetResult r = PollFor(socket.fd(), POLLIN, deadline, stopFd);
    if (r != NetResult::Ok) return r;
  }
}

// Throws away what has already arrived without waiting for more. An empty queue, the end of the
// stream and an error all end it alike, with the count so far.
size_t DrainInput(const Socket& socket) {
  size_t dropped = 0;
  uint8_t scrap[512];
  for (;;) {
    const ssize_t n = ::recv(socket.fd(), scrap, sizeof scrap, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    return dropped;
  }
}

std::string Ipv4Text(uint32_t networkOrder) {
  in_addr a{};
  a.s_addr = networkOrder;
  char text[INET_ADDRSTRLEN] = {};
  if (::inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) return {};
  return text;
}

bool ParseIpv4(const std::string& text, uint32_t& networkOrder) {
  in_addr a{};
  // Only dotted IPv4 text passes, not host names; on failure networkOrder keeps its old value.
  if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
  networkOrder = a.s_addr;
  return true;
}

Socket UdpBind(const std::string& address, uint16_t port, bool reuseAddress, bool broadcast) {
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_port = htons(port);
  if (address.empty() || address == "0.0.0.0") {
    local.sin_addr.s_addr = htonl(INADDR_ANY);
  } else if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
    errno = EINVAL;
    return Socket();
  }
  Socket s(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!s.valid()) return s;
  const int one = 1;
  // The options go before bind because SO_REUSEADDR takes effect there.
  if ((reuseAddress && ::setsockopt(s.fd(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) ||
      (broadcast && ::setsockopt(s.fd(), SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0) ||
      ::bind(s.fd(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    const int saved = errno;
    s.Close();
    errno = saved;
  }
  return s;
}

// address is in network byte order, as ParseIpv4 gives it, while port is in host order.
NetResult UdpSendTo(const Socket& socket, uint32_t address, uint16_t port, const void* bytes, size_t n,
                    int timeoutMs, int stopFd) {
  const Deadline deadline(timeoutMs);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = address;
  for (;;) {
    if (StopSignalled(stopFd)) return NetResult::Stopped;
    const ssize_t sent =
        ::sendto(socket.fd(), bytes, n, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    // A datagram goes out whole or not at all, so no remainder is left to send.
    if (sent >= 0) return NetResult::Ok;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NetResult::Error;
    if (deadline.Passed()) return NetResult::Timeout;
    const NetResult r = PollFor(socket.fd(), POLLOUT, deadline, stopFd);
    if (r != NetResult::Ok) return r;
  }
}

NetResult UdpReceiveFrom(const Socket& socket, void* buffer, size_t capacity, size_t& received,
                         uint32_t& fromAddress, uint16_t& fromPort, int timeoutMs, int stopFd) {
  const Deadline deadline(timeoutMs);
  received = 0;
  for (;;) {
    if (StopSignalled(stopFd)) return NetResult::Stopped;
    sockaddr_in from{};
    socklen_t length = sizeof from;
    // MSG_TRUNC: the datagram's real length, whatever part of it fits.
    const ssize_t got =
        ::recvfrom(socket.fd(), buffer, capacity, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (got >= 0) {
      // May exceed capacity: a datagram of 600 bytes read into 512 gives 600 with only 512 stored,
      // so the caller must compare the two. An empty datagram is Ok with 0, unlike a TCP read.
      received = static_cast<size_t>(got);
      fromAddress = from.sin_addr.s_addr;
      fromPort = ntohs(from.sin_port);
      return NetResult::Ok;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NetResult::Error;
    if (deadline.Passed()) return NetResult::Timeout;
    const NetResult r = PollFor(socket.fd(), POLLIN, deadline, stopFd);
    if (r != NetResult::Ok) return r;
  }
}

}  // namespace platform
