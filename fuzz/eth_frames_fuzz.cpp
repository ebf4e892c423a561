// The Ethernet units' own framings. The current-generation unit's stream socket: messages
// [code][uint16 L][L bytes] read as the link reads them (an unknown code or a length past the
// buffer ends the connection) and handed to the data processing. The D28 unit: a queued stream
// record of [uint16 n][n bytes] frames walked by its reading thread, and its request answers
// ([uint16 n][n bytes]) read back by the decoder.
//
// Input: [mode modulo 3: 0 the unit's stream (then a data processing settings byte), 1 a D28
// stream record, 2 a D28 answer][bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "decoders/classic/decoder_ethernet.h"
#include "decoders/decoder_params.h"
#include "foundation/long_queue.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_sink.h"
#include "links/link_base.h"

namespace {

constexpr size_t kStreamHead = 3;

void UnitStream(std::span<const uint8_t> bytes, fuzzsupport::StreamSink& sink) {
  while (bytes.size() >= kStreamHead) {
    if (!IsStreamCode(bytes[0] & 0x7F)) return;
    const int32_t length = CalculateAnswerLength(LinkKind::EthernetStream, bytes);
    if (length < static_cast<int32_t>(kStreamHead) || length > kMaxLinkMessage) return;
    if (static_cast<size_t>(length) > bytes.size()) return;  // the read would time out
    sink.Take(bytes.first(static_cast<size_t>(length)));
    bytes = bytes.subspan(static_cast<size_t>(length));
  }
}

struct D28Channel {
  D28Channel() : decoder(CreateEthernetClassicDecoder(1, 1, "127.0.0.1", 0, &params)) {
    params.DecoderObject = decoder.get();
    thread = std::make_unique<TPotokRead_ETHERNET>(0, &params, 1);
  }
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
  std::unique_ptr<TPotokRead_ETHERNET> thread;  // created suspended: never started here
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static D28Channel d28;
  fuzzsupport::Input in(data, size);
  const uint8_t mode = in.Byte();
  switch (mode % 3) {
    case 0: {
      fuzzsupport::StreamSink sink(in.Byte());
      UnitStream(in.Rest(), sink);
      break;
    }
    case 1: {
      const std::span<const uint8_t> record = in.Rest();
      d28.thread->HandleRecord(LongRecord(record.begin(), record.end()));
      break;
    }
    default: {
      std::array<uint8_t, kD28AnswerBuffer> out{};
      int32_t length = -1;
      d28.decoder->ParseAnswer(in.Rest(), out, length);
      break;
    }
  }
  return 0;
}
