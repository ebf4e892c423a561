// The classic decoders' bytes: command answers in each of the three framings (RS-485 frames, the
// USB length prefix, the D14 driver's raw answers) and the answer readers over their data; the
// D11 stream of four-byte frames with its serial channel, the D14 64-byte blocks and the D24
// records, walked by the reading threads' own steps. The first byte picks which (low two bits)
// and, for the streams, whether the service information is known (bit 6) and the older D14
// form (bit 7).
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/d11_stream.h"
#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
#include "decoders/classic/decoder_com.h"
#include "decoders/classic/decoder_d14.h"
#include "decoders/classic/decoder_d24.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_params.h"
#include "decoders/service_info.h"
#include "fuzz/fuzz_support.h"
#include "links/modbus_master.h"

namespace {

volatile float classicSink = 0;

void ReadEveryBlock(std::span<const uint8_t> data) {
  classic::ReadStatus(data);
  uint64_t ticks = 0;
  classic::ReadCurrentTime(data, ticks);
  classic::StateBlock state;
  classic::ReadState(data, state);
  classic::MessageList list;
  if (classic::ReadMessageList(data, list) == 0) {
    for (uint8_t code : list.codes) classicSink = classicSink + code;
  }
  classic::ComplexBlock complex;
  classic::ReadComplex(data, complex);
  classic::ReadComplexD15(data, complex);
  classic::BaseBlock base;
  classic::ReadBase(data, base);
  classic::SpeedBlock speed;
  classic::ReadSpeed(data, speed);
  classic::TemperatureBlock temperature;
  classic::ReadTemperature(data, temperature);
  ServiceInfoBytes info{};
  if (classic::ReadServiceInfo(data, info) == 0) {
    const SingleServiceInfo single = DecodeSingleServiceInfo(info);
    (void)single;
    const MultiServiceInfoV1 v1 = DecodeMultiServiceInfoV1(info);
    (void)v1;
    const MultiServiceInfoV2 v2 = DecodeMultiServiceInfoV2(info);
    (void)v2;
  }
  std::string text;
  classic::ReadVersionText(data, text);
  classic::HexText(data);
}

void Answers(std::span<const uint8_t> answer) {
  for (classic::Framing framing :
       {classic::Framing::Frame485, classic::Framing::Usb, classic::Framing::Raw}) {
    classic::CheckAnswer(framing, answer);
    std::array<uint8_t, 512> data{};
    int32_t length = 0;
    const int32_t rc = classic::ParseAnswer(framing, answer, data, length);
    if (length < 0 || static_cast<size_t>(length) > data.size() || (rc != 0 && length != 0)) __builtin_trap();
    if (rc == 0) {
      ReadEveryBlock(std::span<const uint8_t>(data.data(), static_cast<size_t>(length)));
    }
  }
  classic::AnswerErrorCode485(answer);
  classic::SameAddress485(answer, answer);
  if (answer.size() >= 2) {
    const uint8_t letter = answer[1] & 0x7F;
    ClassicAnswerAccepted(answer.data(), static_cast<int32_t>(answer.size()), ClassicAnswerLength(letter),
                          answer[0], letter);
  }
}

// A channel of each classic stream decoder with its reading thread, created suspended (never
// started): the fuzzer calls the thread's own steps.
template <typename Decoder>
struct StreamChannel {
  template <typename... Args>
  explicit StreamChannel(int32_t type, Args... args) {
    params.DecoderType = type;
    decoder = MakeDecoder<Decoder>(1, args..., 0, &params);
    params.DecoderObject = decoder.get();
  }
  DecoderParams params;
  std::unique_ptr<TDecoder> decoder;
};

// The D11 stream as reads of up to 200 bytes arrive: the thread keeps the unfinished tail.
void D11Stream(std::span<const uint8_t> bytes, bool known) {
  static StreamChannel<TDecoderCOM> channel(kTypeD11Com, uint8_t{250});
  channel.decoder->EstID = known ? 1 : 0;
  TPotokReadCOM thread(true, 250, 0, &channel.params, 1);
  std::vector<uint8_t> buffer;
  while (!bytes.empty()) {
    const size_t n = std::min(bytes.size(), d11::kReadSize);
    buffer.insert(buffer.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
    bytes = bytes.subspan(n);
    thread.ProcessBuffer(buffer);
  }
}

void D14Blocks(std::span<const uint8_t> bytes, bool known, bool oldForm) {
  static StreamChannel<TDecoderD14> channel(kTypeD14Usb);
  channel.params.D14_Old = oldForm ? 1 : 0;
  channel.decoder->EstID = known ? 1 : 0;
  TPotokReadD14 thread(0, &channel.params, 1);
  // Reads of whole blocks, as the driver hands them over.
  constexpr size_t kRead = 8 * d14::kBlockSize;
  for (size_t at = 0; at < bytes.size(); at += kRead)
    thread.ProcessBuffer(bytes.subspan(at, std::min(kRead, bytes.size() - at)));
}

void D24Records(std::span<const uint8_t> bytes) {
  static StreamChannel<TDecoderD24> channel(kTypeD24Usb);
  channel.decoder->EstID = 1;  // without it each read would first ask the missing device for it
  TPotokReadD24 thread(0, &channel.params, 1);
  constexpr size_t kRead = 8 * d24::kRecordSize;
  for (size_t at = 0; at < bytes.size(); at += kRead)
    thread.ProcessRecords(bytes.subspan(at, std::min(kRead, bytes.size() - at)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const uint8_t kind = in.Byte();
  const std::span<const uint8_t> bytes = in.Rest();
  switch (kind % 4) {
    case 0:
      Answers(bytes);
      break;
    case 1:
      D11Stream(bytes, (kind & 0x40) != 0);
      break;
    case 2:
      D14Blocks(bytes, (kind & 0x40) != 0, (kind & 0x80) != 0);
      break;
    default:
      D24Records(bytes);
      break;
  }
  return 0;
}
