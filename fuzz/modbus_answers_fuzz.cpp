// MODBUS answers of the current-generation decoders: RTU frames on RS-485 (the manager's
// length rule as bytes arrive, the CRC) and MODBUS TCP answers on the Ethernet request socket
// (the 7-byte header before the function code), each PDU read by the register, service
// information and exception readers.
//
// Input: [mode: bit 0 TCP, bit 1 swapped words][registers asked for, modulo 128][the answer].
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "decoders/q7/q7_requests.h"
#include "decoders/service_info.h"
#include "foundation/crc.h"
#include "fuzz/fuzz_support.h"
#include "links/link_base.h"
#include "links/modbus_manager.h"

namespace {

volatile uint32_t modbusSink = 0;

void ReadPdu(std::span<const uint8_t> pdu, uint16_t count, bool swapWords) {
  std::vector<uint16_t> registers(count);
  if (q7::ParseRegistersAnswer(pdu, count, swapWords, registers) == 0) {
    for (uint16_t r : registers) modbusSink = modbusSink + r;
  }
  ServiceInfoBytes info{};
  if (q7::ParseServiceInfoAnswer(pdu, info) == 0) {
    const SingleServiceInfo single = DecodeSingleServiceInfo(info);
    (void)single;
    const MultiServiceInfoV2 v2 = DecodeMultiServiceInfoV2(info);
    (void)v2;
    const TwoComponentServiceInfoV2I two = DecodeTwoComponentServiceInfoV2I(info);
    (void)two;
  }
  modbusSink = modbusSink + q7::ExceptionCode(pdu);
}

// The answer as the manager collects it: byte after byte until the length rule says it is whole.
void Rtu(std::span<const uint8_t> bytes, uint16_t count, bool swapWords) {
  ExpectedAnswerLength(bytes);
  for (size_t held = 1; held <= bytes.size(); ++held) {
    const int32_t length = ModbusAnswerLength(bytes.first(held));
    if (length < 0) break;  // unknown length: the quiet interval ends it
    if (length == 0 || static_cast<size_t>(length) > held) continue;
    const std::span<const uint8_t> frame = bytes.first(static_cast<size_t>(length));
    if (length >= 4) {
      CrcModbusFrameOk(frame.data(), frame.size());
      ReadPdu(frame.subspan(1, frame.size() - 3), count, swapWords);
    }
    break;
  }
}

void Tcp(std::span<const uint8_t> bytes, uint16_t count, bool swapWords) {
  constexpr int32_t kHeader = 7;
  const int32_t length =
      CalculateAnswerLength(LinkKind::EthernetRequest, bytes, AnswerLengthRules{.modbusHeader = kHeader});
  if (length <= kHeader || static_cast<size_t>(length) > bytes.size()) return;
  ReadPdu(bytes.subspan(kHeader, static_cast<size_t>(length - kHeader)), count, swapWords);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzsupport::Input in(data, size);
  const uint8_t mode = in.Byte();
  const uint16_t count = static_cast<uint16_t>(in.Byte() % 128);
  const std::span<const uint8_t> bytes = in.Rest();
  if ((mode & 1) == 0) {
    Rtu(bytes, count, (mode & 2) != 0);
  } else {
    Tcp(bytes, count, (mode & 2) != 0);
  }
  return 0;
}
