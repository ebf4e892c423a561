// The remote-access server on the wire: the input is what a client writes to the request port of
// a served simulator over the loopback (its 4-byte identifier, then requests [uint16 n][n bytes]),
// the write side then closed; the server's handshake, framing, request handler and answers run on
// its own threads, and the run ends when the server has closed the connection.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <random>

#include "decoders/decoder.h"
#include "decoders/decoder_params.h"
#include "decoders/simulator/simulator_factory.h"
#include "fuzz/fuzz_support.h"

namespace {

struct ServedOnLoopback {
  ServedOnLoopback() {
    params.ServerMode = 1;
    std::mt19937 random(std::random_device{}());
    for (int attempt = 0; attempt < 100 && !decoder; ++attempt) {
      params.ServerBasePortNumber = 20000 + static_cast<uint32_t>(random() % 10000);
      decoder = CreateSimulatorDecoder(4, 1, 0, &params);
      if (decoder && decoder->ServerOpenResult != 0) decoder.reset();
    }
    if (!decoder) __builtin_trap();  // no free port on the loopback
    params.DecoderObject = decoder.get();
    port = static_cast<uint16_t>(params.ServerBasePortNumber + 1);
  }
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  uint16_t port = 0;
};

bool WaitFd(int fd, short events) {
  pollfd p{fd, events, 0};
  return ::poll(&p, 1, 2000) > 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ServedOnLoopback served;
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(served.port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
    size_t sent = 0;
    while (sent < size && WaitFd(fd, POLLOUT)) {
      const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
    // Answers until the server closes (it does at the end of the requests or at a bad one).
    std::array<uint8_t, 4096> answers{};
    while (WaitFd(fd, POLLIN) && ::recv(fd, answers.data(), answers.size(), 0) > 0) {
    }
  }
  ::close(fd);
  return 0;
}
