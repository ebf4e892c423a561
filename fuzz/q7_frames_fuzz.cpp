// The current-generation decoders' stream on their own links: the RS-232 byte stream (messages
// with two CRC bytes), the virtual COM stream (no CRC) and the USB input blocks, cut into messages
// by the links' length rules and handed to the data processing of one and of six components.
//
// Input: [link, modulo 4: 0 RS-232, 1 virtual COM, 2 and 3 USB (bit 7: each message behind 2 bytes)]
// [data processing settings (stream_sink.h)][uint16 data-block length L of the serial links][bytes].
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "foundation/crc.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/stream_sink.h"
#include "links/link_base.h"
#include "links/usb_exchange.h"

namespace {

// The serial cutter's walk: a head that is no message start loses its first byte, a message of
// the RS-232 framing whose CRC is wrong too; a message not yet whole ends the walk.
void CutSerial(LinkKind kind, std::span<const uint8_t> bytes, const AnswerLengthRules& rules,
               fuzzsupport::StreamSink& sink) {
  const bool crc = kind == LinkKind::Rs232;
  size_t head = 0;
  while (head < bytes.size()) {
    const std::span<const uint8_t> at = bytes.subspan(head);
    const int32_t length = CalculateAnswerLength(kind, at, rules);
    if (length == kAnswerNeedsMoreBytes) break;
    if (length <= 0 || length > kMaxLinkMessage) {
      ++head;
      continue;
    }
    if (static_cast<size_t>(length) > at.size()) break;
    if (crc && (length < 2 || CrcModbusValue(at.data(), static_cast<size_t>(length - 2)) !=
                                  static_cast<uint16_t>(at[length - 2] | (at[length - 1] << 8)))) {
      ++head;
      continue;
    }
    sink.Take(at.first(static_cast<size_t>(length)));
    head += static_cast<size_t>(length);
  }
}

void CutUsb(std::span<const uint8_t> block, int32_t dataOffset, fuzzsupport::StreamSink& sink) {
  const UsbBlockCut cut = CutUsbBlock(block, 64, dataOffset);
  for (const UsbMessageSpan& m : cut.Messages) {
    if (m.Offset < 0 || m.Length < 0 ||
        static_cast<size_t>(m.Offset) + static_cast<size_t>(m.Length) > block.size())
      __builtin_trap();  // the cutter promises to stay inside the block
    sink.Take(block.subspan(static_cast<size_t>(m.Offset), static_cast<size_t>(m.Length)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const uint8_t link = in.Byte();
  fuzzsupport::StreamSink sink(in.Byte());
  const AnswerLengthRules rules{.dataBlockLength = in.U16(), .modbusHeader = 0};
  const std::span<const uint8_t> bytes = in.Rest();
  switch (link % 4) {
    case 0:
      CutSerial(LinkKind::Rs232, bytes, rules, sink);
      break;
    case 1:
      CutSerial(LinkKind::VirtualCom, bytes, rules, sink);
      break;
    default:
      CutUsb(bytes, (link & 0x80) != 0 ? 2 : 0, sink);
      break;
  }
  return 0;
}
