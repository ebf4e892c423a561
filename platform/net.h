// TCP sockets in place of Winsock and the class library's socket components: non-blocking
// descriptors driven by poll, so that every wait has a time limit and can be cut short by a stop
// descriptor (an eventfd, for example platform::Event::fd()).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Outcome of a socket operation.
enum class NetResult {
  Ok,       // done
  Timeout,  // the time ran out first
  Stopped,  // the stop descriptor became readable first
  Closed,   // the peer closed the connection (for a read: before all bytes came)
  Error,    // any other failure (see errno)
};

const char* NetResultText(NetResult result);

// One owned socket descriptor; closed on destruction. Move-only.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() { Close(); }
  Socket(Socket&& other) noexcept : fd_(other.Release()) {}
  Socket& operator=(Socket&& other) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  int Release();
  void Close();
  // Shuts both directions down without closing the descriptor: a peer sees the end of the
  // stream, and a thread polling this socket wakes.
  void Shutdown() const;

 private:
  int fd_ = -1;
};

// A listening socket on address:port. An empty address or "0.0.0.0" listens on every
// interface, "127.0.0.1" on the loopback only; port 0 takes a free port (see LocalPort).
// Returns an invalid socket on failure (errno tells why).
Socket TcpListen(const std::string& address, uint16_t port, int backlog = 16);

// The local port a socket is bound to; 0 on failure.
uint16_t LocalPort(const Socket& socket);

// Waits up to timeoutMs (negative: no limit) for a connection on a listening socket. The accepted
// socket is non-blocking, close-on-exec, with TCP_NODELAY set.
NetResult TcpAccept(const Socket& listener, Socket& out, int timeoutMs, int stopFd = -1);

// Connects to host:port (a name or a numeric address) within timeoutMs. The socket is
// non-blocking, close-on-exec, with TCP_NODELAY set.
NetResult TcpConnect(const std::string& host, uint16_t port, Socket& out, int timeoutMs, int stopFd = -1);

// Waits up to timeoutMs for input (or the peer's close, which a read then reports).
NetResult WaitReadable(const Socket& socket, int timeoutMs, int stopFd = -1);

// Reads exactly n bytes within timeoutMs in all. On anything but Ok the bytes already read are
// in the buffer but the count is lost: the stream is no longer usable.
NetResult ReadExact(const Socket& socket, void* buffer, size_t n, int timeoutMs, int stopFd = -1);

// Writes all n bytes within timeoutMs in all. Never raises SIGPIPE.
NetResult WriteAll(const Socket& socket, const void* bytes, size_t n, int timeoutMs, int stopFd = -1);

// Writes two blocks back to back as one (a frame head and its body) within timeoutMs.
NetResult WriteAll2(const Socket& socket, const void* head, size_t headLength, const void* body,
                    size_t bodyLength, int timeoutMs, int stopFd = -1);

bool SetNoDelay(const Socket& socket, bool on);

// Waits up to timeoutMs for input, then takes what one read gives (at most capacity bytes) into
// got. Closed when the peer ended the stream.
NetResult ReadSome(const Socket& socket, void* buffer, size_t capacity, size_t& got, int timeoutMs,
                   int stopFd = -1);

// Reads and drops whatever input is waiting, without waiting; the bytes dropped.
size_t DrainInput(const Socket& socket);

}  // namespace platform

// ---- UDP --------------------------------------------------------------------------------------
// IPv4 addresses are kept as a socket address holds them: uint32 in network byte order.

namespace platform {

// The dotted text of an address; "" for an unreadable text in ParseIpv4 (which then gives false).
std::string Ipv4Text(uint32_t networkOrder);
bool ParseIpv4(const std::string& text, uint32_t& networkOrder);

// A non-blocking datagram socket bound to address:port (empty or "0.0.0.0": every interface; port
// 0: a free one). reuseAddress lets several sockets share the port (a broadcast reaches each of
// them); broadcast allows sending to a broadcast address. Invalid on failure (errno tells why).
Socket UdpBind(const std::string& address, uint16_t port, bool reuseAddress, bool broadcast);

// Sends one datagram to address:port within timeoutMs.
NetResult UdpSendTo(const Socket& socket, uint32_t address, uint16_t port, const void* bytes, size_t n,
                    int timeoutMs, int stopFd = -1);

// Waits up to timeoutMs (negative: no limit) for one datagram: its bytes (cut to capacity), its
// full length in received (may exceed capacity) and the sender's address and port.
NetResult UdpReceiveFrom(const Socket& socket, void* buffer, size_t capacity, size_t& received,
                         uint32_t& fromAddress, uint16_t& fromPort, int timeoutMs, int stopFd = -1);

}  // namespace platform
