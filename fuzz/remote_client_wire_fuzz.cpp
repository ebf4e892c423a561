// The remote-access client on the wire: a server on the loopback, played by this program, takes
// a client connector's two connections and echoes their identifiers, then writes what the input
// says: [uint16 a][a bytes on the request connection, the answer to the one request the client
// sends][the rest on the data connection: frames [uint32 n][n bytes]], and closes both. The
// connector's reading and handler threads hand each frame to a remote channel's reading thread
// step (TPotokRead_REMOTE::HandleRecord) until the connection-lost mark comes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>
#include <span>
#include <thread>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_params.h"
#include "decoders/remote/decoder_remote.h"
#include "foundation/long_queue.h"
#include "foundation/timeouts.h"
#include "fuzz/fuzz_support.h"
#include "links/c_connector.h"

namespace {

int ListenOn(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Ready(int fd, short events, int ms) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, ms) > 0;
}

int AcceptOne(int listener) {
  return Ready(listener, POLLIN, 2000) ? ::accept(listener, nullptr, nullptr) : -1;
}

bool ReadN(int fd, uint8_t* out, size_t n) {
  size_t got = 0;
  while (got < n && Ready(fd, POLLIN, 2000)) {
    const ssize_t r = ::recv(fd, out + got, n - got, 0);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return got == n;
}

void WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size() && Ready(fd, POLLOUT, 2000)) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;
    sent += static_cast<size_t>(n);
  }
}

// Accepts a connection and echoes its identifier; -1 when none came.
int Handshake(int listener) {
  const int fd = AcceptOne(listener);
  if (fd < 0) return -1;
  std::array<uint8_t, 4> id{};
  if (ReadN(fd, id.data(), id.size())) WriteAll(fd, id);
  return fd;
}

struct Peer {
  Peer() {
    Timeouts& t = CurrentTimeouts();
    t.remoteAnswerMs = 50;
    t.remoteStreamMs = 50;
    t.remoteReadWaitMs = 20;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && data < 0; ++attempt) {
      port = static_cast<uint16_t>(20000 + random() % 10000);
      request = ListenOn(port);
      if (request < 0) continue;
      data = ListenOn(static_cast<uint16_t>(port + 10));
      if (data < 0) ::close(request);
    }
    if (data < 0) __builtin_trap();  // no free ports on the loopback
    channel = CreateRemoteDecoder(1, 0, 1, "127.0.0.1", 0, &params);
    params.DecoderObject = channel.get();
    thread = std::make_unique<TPotokRead_REMOTE>(0, &params, 1);
  }
  uint16_t port = 0;
  int request = -1;
  int data = -1;
  DecoderParams params;
  std::unique_ptr<TDecoder> channel;
  std::unique_ptr<TPotokRead_REMOTE> thread;  // created suspended: never started here
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
  static Peer peer;
  fuzzsupport::Input in(input, size);
  const std::span<const uint8_t> answer = in.Take(in.U16());
  const std::span<const uint8_t> frames = in.Rest();

  std::atomic<bool> lost{false};
  TCConnector client(
      "127.0.0.1", 1, 0, nullptr,
      [&](void*, const uint8_t* bytes, int32_t count) {
        if (count == 1 && bytes[0] == kRemoteConnectionLost) lost = true;
        peer.thread->HandleRecord(LongRecord(bytes, bytes + count));
        return 0;
      },
      peer.port);
  int requestFd = -1;
  std::thread server([&] {
    requestFd = Handshake(peer.request);
    const int dataFd = Handshake(peer.data);
    if (dataFd >= 0) {
      WriteAll(dataFd, frames);
      ::close(dataFd);
    }
  });
  const int32_t opened = client.OpenConnector();
  server.join();
  if (opened == 0 && requestFd >= 0) {
    // One request; its answer is the input's.
    std::thread answering([&] {
      std::array<uint8_t, 64> request{};
      if (ReadN(requestFd, request.data(), 3)) WriteAll(requestFd, answer);
      ::shutdown(requestFd, SHUT_WR);
    });
    const std::array<uint8_t, 1> ask{GET_STATE};
    std::array<uint8_t, kRemoteLocalAnswerSize> got{};
    int32_t length = 0;
    client.SendRequest(ask, got, length);
    answering.join();
    for (int i = 0; i < 250 && !lost; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  client.CloseConnector();
  if (requestFd >= 0) ::close(requestFd);
  return 0;
}
