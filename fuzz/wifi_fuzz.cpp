// The Wi-Fi transducer's datagrams: the discovery reply record, and a stream datagram walked
// record by record (data, message and the two short record kinds) into the six-component
// transducer's data processing with its restoration of lost samples.
//
// Input: [mode: bit 0 clear a reply record, set a datagram; bit 1 averaging factor 10, else 1]
// [bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_params.h"
#include "decoders/wifi/decoder_wifi.h"
#include "fuzz/fuzz_support.h"
#include "links/wifi_exchange.h"

namespace {

struct WifiChannel {
  explicit WifiChannel(uint16_t averaging) {
    params.DecoderType = kTypeS66WGWifi;
    params.AveragingFactor = averaging;
    decoder = CreateS66WGDecoder(1, 0, "", 0, &params);
    decoder->SetMultipliers(std::array<float, 6>{0.01f, 0.01f, 0.01f, 0.001f, 0.001f, 0.001f});
  }
  DecoderParams params;
  std::unique_ptr<TTransducerS66WG> decoder;
};

volatile size_t wifiSink = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static WifiChannel each(1);
  static WifiChannel tenth(10);
  fuzzsupport::Input in(data, size);
  const uint8_t mode = in.Byte();
  if ((mode & 1) == 0) {
    const WifiReplyRecord reply = WifiReplyRecord::Parse(in.Rest());
    wifiSink = wifiSink + reply.Id().size() + reply.InfoText().size() + reply.Bytes().size();
    return 0;
  }
  TTransducerS66WG& decoder = (mode & 2) != 0 ? *tenth.decoder : *each.decoder;
  WalkWifiDatagram(in.Rest(), 0, 1,
                   [&decoder](std::span<const uint8_t> record) { decoder.ReadDataProcessing(record); });
  return 0;
}
