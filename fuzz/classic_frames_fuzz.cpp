// The classic decoders' bytes: command answers in each of the three framings (RS-485 frames, the
// USB length prefix, the D14 driver's raw answers) and the answer readers over their data; the
// D11 stream of four-byte frames with its serial channel, the D14 64-byte blocks and the D24
// records, as their reading threads walk them.
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/d11_stream.h"
#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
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
    if (classic::ParseAnswer(framing, answer, data, length) == 0) {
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

void D11Stream(std::span<const uint8_t> bytes) {
  d11::SerialReceiver receiver;
  while (bytes.size() >= d11::kFrameSize) {
    const d11::FrameStart start = d11::FindFrameStart(bytes);
    if (start.kind == d11::StartKind::None || start.kind == d11::StartKind::ShortTail) break;
    bytes = bytes.subspan(start.position);
    // Frame after frame until one is not valid, then the search again.
    while (bytes.size() >= d11::kFrameSize && d11::IsValidFrame(bytes.first<d11::kFrameSize>())) {
      const auto frame = bytes.first<d11::kFrameSize>();
      const d11::Sample first = d11::UnpackSample(frame[0], frame[1]);
      const d11::Sample second = d11::UnpackSample(frame[2], frame[3]);
      classicSink = classicSink + first.value + second.value;
      d11::SerialBlock block{};
      if (receiver.Push(d11::SerialBit(frame), block))
        classicSink = classicSink + d11::DecodeSerialBlock(block).temperature;
      bytes = bytes.subspan(d11::kFrameSize);
    }
    if (bytes.size() >= d11::kFrameSize) bytes = bytes.subspan(1);
  }
}

void D14Blocks(std::span<const uint8_t> bytes, bool oldForm) {
  const d14::Geometry g = d14::GeometryOf(oldForm);
  size_t at = d14::StreamStart(bytes, g);
  d14::BlockClock clock;
  d14::ServiceInfoReceiver receiver;
  while (at + d14::kBlockSize <= bytes.size()) {
    const auto block = bytes.subspan(at).first<d14::kBlockSize>();
    clock.Next(d14::RawBlockTime(block, g) * g.multiplier);
    for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
      const d14::Sample s = d14::UnpackSample(block.subspan(i * g.stride).first<3>());
      classicSink = classicSink + s.value;
      receiver.Push(s.serialBit);
    }
    at += d14::kBlockSize;
  }
}

void D24Records(std::span<const uint8_t> bytes) {
  const size_t records = d24::UsefulRecords(bytes);
  const size_t start = d24::StreamStart(bytes, records);
  d24::BlockNumbers numbers;
  for (size_t i = start; i < records && (i + 1) * d24::kRecordSize <= bytes.size(); ++i) {
    d24::Record r;
    if (d24::ParseRecord(bytes.subspan(i * d24::kRecordSize).first<d24::kRecordSize>(), r) != 0) continue;
    switch (r.kind) {
      case d24::kDataRecord:
        numbers.Next(d24::BlockNumber(r));
        for (size_t k = 0; k < d24::kSamplesPerBlock; ++k) classicSink = classicSink + d24::DataSample(r, k);
        break;
      case d24::kSpeedRecord:
        classicSink = classicSink + d24::SpeedOf(r) + d24::PowerOf(r);
        break;
      case d24::kTemperatureRecord:
        classicSink = classicSink + d24::TemperatureOf(r);
        break;
      case d24::kMessageRecord:
        for (uint8_t code : d24::MessageCodes(r)) classicSink = classicSink + code;
        break;
      default:
        break;
    }
  }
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
      D11Stream(bytes);
      break;
    case 2:
      D14Blocks(bytes, (kind & 0x80) != 0);
      break;
    default:
      D24Records(bytes);
      break;
  }
  return 0;
}
