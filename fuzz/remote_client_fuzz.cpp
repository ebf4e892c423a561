// The remote-access client's side: what a server sends a remote channel. A pushed frame walked
// packet by packet by the reading thread (data, speed, temperature, message, the connection-lost
// mark), and the answers to requests ([uint16 n][n bytes]) with the decoder differences the client
// reads from GET_DECODER_DIFFERENCES.
//
// Input: [bit 0 clear: a pushed frame, set: an answer][bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "decoders/decoder_differences.h"
#include "decoders/decoder_params.h"
#include "decoders/remote/decoder_remote.h"
#include "foundation/long_queue.h"
#include "fuzz/fuzz_support.h"

namespace {

struct RemoteChannel {
  RemoteChannel() : decoder(CreateRemoteDecoder(1, 0, 1, "127.0.0.1", 0, &params)) {
    params.DecoderObject = decoder.get();
    thread = std::make_unique<TPotokRead_REMOTE>(0, &params, 1);
  }
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  std::unique_ptr<TPotokRead_REMOTE> thread;  // created suspended: never started here
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static RemoteChannel channel;
  fuzzsupport::Input in(data, size);
  if ((in.Byte() & 1) == 0) {
    const std::span<const uint8_t> frame = in.Rest();
    channel.thread->HandleRecord(LongRecord(frame.begin(), frame.end()));
  } else {
    const std::span<const uint8_t> answer = in.Rest();
    std::array<uint8_t, kRemoteLocalAnswerSize> out{};
    int32_t length = -1;
    channel.decoder->ParseAnswer(answer, out, length);
    if (length < 0 || static_cast<size_t>(length) > out.size()) length = 0;
    DecoderDifferences differences;
    ParseDecoderDifferences(std::span<const uint8_t>(out.data(), static_cast<size_t>(length)), differences);
  }
  return 0;
}
