// The remote-access server's side: requests of a remote client as the served channel answers them
// (ServerRequestHandlerMethod of a simulator of one or of six components, the channel not
// connected to any client).
//
// Input: [bit 0: the six-component simulator] then requests [n, modulo 13][n bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoders/decoder.h"
#include "decoders/decoder_params.h"
#include "decoders/simulator/simulator_factory.h"
#include "fuzz/fuzz_support.h"
#include "links/s_connector.h"

namespace {

struct ServedChannel {
  explicit ServedChannel(int32_t type) : decoder(CreateSimulatorDecoder(type, 1, 0, &params)) {
    params.DecoderObject = decoder.get();
  }
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static ServedChannel one(4);
  static ServedChannel six(14);
  fuzzsupport::Input in(data, size);
  TDecoder& d = (in.Byte() & 1) != 0 ? *six.decoder : *one.decoder;
  // One request after another, each [n][n bytes] with n up to the server's 12.
  while (!in.Empty()) {
    const std::span<const uint8_t> request = in.Take(in.Byte() % (kRemoteMaxRequest + 1));
    std::array<uint8_t, kRemoteAnswerBuffer> answer{};
    int32_t length = -1;
    d.ServerRequestHandlerMethod(7, request, answer, length);
    if (length < 0 || length > kRemoteAnswerBuffer) __builtin_trap();
  }
  return 0;
}
