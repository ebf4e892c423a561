/*
 * Turns what was entered in a panel into a request PDU, and PDU bytes into hexadecimal lines and
 * grid cells. BuildRequest checks the input and fills a BuiltRequest; RequestText shows its PDU,
 * and ShowAnswer later needs the same BuiltRequest, input and swapWords, because answers do not
 * repeat everything that was sent. No state is kept between the calls. The framing decides which
 * address prefix and CRC surround the bytes in both directions.
 */
#include "bramwell/frame_text.h"

#include <algorithm>
#include <cstdio>

#include "foundation/crc.h"
#include "foundation/ret_codes.h"

namespace bramwell {
namespace {

// Coil addresses 0 to 5 have a grid row; an answer for a higher one is shown as text but changes
// no cell.
constexpr int kCoils = 6;
constexpr size_t kSlaveIdBytes = 60;

std::string ByteText(uint8_t b, bool blank = true) {
  char text[8];
  std::snprintf(text, sizeof text, blank ? "%.02x " : "%.02x", b);
  return text;
}

// Reads two bytes without a check, so the caller must make sure that at + 1 is inside the PDU.
std::string FieldText(std::span<const uint8_t> pdu, size_t at) {
  char text[8];
  std::snprintf(text, sizeof text, "%.02x%.02x ", pdu[at], pdu[at + 1]);
  return text;
}

std::string WordText(uint16_t value) {
  char text[8];
  std::snprintf(text, sizeof text, "%.04x", value);
  return text;
}

// The 16-bit field at byte at, turned back into host order.
uint16_t WordAt(std::span<const uint8_t> bytes, size_t at, bool swapWords) {
  // Bytes 01 02 give 0x0102 when swapWords is set and 0x0201 when it is not.
  return swapWords ? static_cast<uint16_t>(bytes[at] << 8 | bytes[at + 1])
                   : static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

std::string Prefix(Framing framing, uint8_t address) {
  return framing == Framing::Rs485 ? ByteText(address) : std::string();
}

std::string CrcSuffix(Framing framing, uint8_t address, std::span<const uint8_t> pdu) {
  if (framing == Framing::Bare) return {};
  return FieldText(AppendFrameCrc(framing, address, pdu), 0);
}

// A count typed into a count field: digits only, 1 to limit.
std::optional<int> ParseCount(const std::string& text, int limit) {
  // Two digits at most keep the value under 100, so the sum below cannot overflow. "05" is taken
  // as 5.
  if (text.empty() || text.size() > 2) return std::nullopt;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  if (value < 1 || value > limit) return std::nullopt;
  return value;
}

Refusal AddressOrCount(Field field) {
  return {field, kMessBadAddressOrCount};
}

}  // namespace

// The PDU itself is left unchanged: a copy puts the address byte and the PDU in one contiguous
// buffer for CrcModbus, and just the two CRC bytes are returned.
std::array<uint8_t, 2> AppendFrameCrc(Framing framing, uint8_t address, std::span<const uint8_t> pdu) {
  std::vector<uint8_t> frame;
  if (framing == Framing::Rs485) frame.push_back(address);
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  std::array<uint8_t, 2> crc{};
  CrcModbus(frame.data(), static_cast<int16_t>(frame.size()), crc.data());
  return crc;
}

Framing FramingOfType(int32_t decoderType) {
  switch (decoderType) {
    case 11:
    case 17:
      return Framing::Rs485;
    case 9:
    case 16:
      return Framing::Rs232;
    default:
      return Framing::Bare;
  }
}

// The 5 is also the size of PanelInput::values and the number of Value fields in Field.
// BuildRequest indexes both by count, so raising the limit for Registers means extending them too.
int CountLimit(Panel panel) {
  switch (panel) {
    case Panel::Registers:
    case Panel::Holding:
      return 5;
    case Panel::Input:
      return 17;
    default:
      return 1;
  }
}

std::optional<uint16_t> ParseWordText(std::string_view text) {
  if (text.size() > 4) return std::nullopt;
  uint16_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    // Four digits at most fill the 16 bits without loss: "1aF" goes through 0x1 and 0x1a to 0x1af.
    value = static_cast<uint16_t>(value << 4 | digit);
  }
  return value;
}

// out.pdu is set after all checks have passed; a refusal can still leave count and some of the
// values in out.
std::optional<Refusal> BuildRequest(Panel panel, const PanelInput& input, bool swapWords, BuiltRequest& out) {
  out = BuiltRequest{};
  // This request carries no address or count, so it leaves before the address check, and its case
  // in the switch below is not reached.
  if (panel == Panel::SlaveId) {
    out.pdu = q7::ReportSlaveIdPdu();
    return std::nullopt;
  }
  if (input.address < 0) return AddressOrCount(Field::Address);
  const auto address = static_cast<uint16_t>(input.address);
  int count = 1;
  if (panel == Panel::Registers || panel == Panel::Holding || panel == Panel::Input) {
    auto parsed = ParseCount(input.count, CountLimit(panel));
    if (!parsed) return AddressOrCount(Field::Count);
    count = *parsed;
    const int limit = panel == Panel::Input ? input.inputRegisters : 5;
    // With a limit of 18 input registers, address 1 and count 17 pass, while address 2 gives 19
    // and is refused.
    if (input.address + count > limit) return AddressOrCount(Field::Address);
  }
  out.count = static_cast<uint16_t>(count);
  if (panel == Panel::Register || panel == Panel::Registers) {
    for (int i = 0; i < count; ++i) {
      auto value = ParseWordText(input.values[i]);
      if (!value)
        return Refusal{static_cast<Field>(static_cast<int>(Field::Value1) + i),
                       input.values[i] + kMessBadHex};
      out.values.push_back(*value);
    }
  }
  switch (panel) {
    case Panel::Coil:
      out.pdu = q7::ForceSingleCoilPdu(address, input.coilOn, swapWords);
      break;
    case Panel::Register:
      out.pdu = q7::PresetSingleRegisterPdu(address, out.values[0], swapWords);
      break;
    case Panel::Registers:
      out.pdu = q7::PresetRegistersPdu(address, out.values, swapWords);
      break;
    case Panel::Holding:
      out.pdu = q7::ReadHoldingRegistersPdu(address, out.count, swapWords);
      break;
    case Panel::Input:
      out.pdu = q7::ReadInputRegistersPdu(address, out.count, swapWords);
      break;
    case Panel::SlaveId:
      break;
  }
  return std::nullopt;
}

std::string RequestText(Framing framing, uint8_t address, std::span<const uint8_t> pdu) {
  if (pdu.empty()) return {};
  std::string text = Prefix(framing, address) + ByteText(pdu[0]);
  switch (pdu[0]) {
    case 3:
    case 4:
    case 5:
    case 6:
      if (pdu.size() >= 5) text += FieldText(pdu, 1) + FieldText(pdu, 3);
      break;
    case 16:
      if (pdu.size() >= 6) {
        text += FieldText(pdu, 1) + FieldText(pdu, 3) + ByteText(pdu[5]);
        // Starts behind the byte count and steps by registers; an odd last byte is not shown,
        // though the CRC covers it.
        for (size_t at = 6; at + 1 < pdu.size(); at += 2) text += FieldText(pdu, at);
      }
      break;
    default:
      break;
  }
  return text + CrcSuffix(framing, address, pdu);
}

// Register value 5 has bits 0 and 2 set, so rows 1 to 4 become 1, 0, 1, 0.
std::vector<CellUpdate> CoilCellsOf(uint16_t register0) {
  std::vector<CellUpdate> cells;
  for (int bit = 0; bit < 4; ++bit) cells.push_back({0, bit + 1, (register0 >> bit & 1) ? "1" : "0"});
  return cells;
}

ShownAnswer ShowAnswer(Panel panel, Framing framing, uint8_t address, int32_t completion,
                       std::span<const uint8_t> answer, const BuiltRequest& request, bool swapWords,
                       const PanelInput& input, int holdingRegisters, int inputRegisters) {
  ShownAnswer shown;
  const std::string prefix = Prefix(framing, address);
  // Returns a fresh result, so no half-built line or cell gets out with the error code.
  auto tooShort = [&] {
    ShownAnswer s;
    s.code = RET_CODE_DATA_DISTORSION;
    return s;
  };
  if (completion == RET_CODE_ANSWER_ERROR) {
    if (answer.size() < 2) return tooShort();
    shown.code = RET_CODE_ANSWER_ERROR;
    // An exception answer is the function code and one exception byte, and it changes no cell. For
    // Registers that byte has no blank after it and runs straight into the CRC.
    shown.line1 = prefix + ByteText(answer[0]) + ByteText(answer[1], panel != Panel::Registers) +
                  CrcSuffix(framing, address, answer.first(2));
    return shown;
  }
  auto setRegister0 = [&](uint16_t value) {
    shown.register0 = value;
    auto coils = CoilCellsOf(value);
    shown.cells.insert(shown.cells.end(), coils.begin(), coils.end());
  };
  switch (panel) {
    case Panel::Coil:
    case Panel::Register:
    case Panel::Registers: {
      if (answer.size() < 5) return tooShort();
      // The CRC shown is computed here from the PDU, not taken from the received frame.
      shown.line1 = prefix + ByteText(answer[0]) + FieldText(answer, 1) + FieldText(answer, 3) +
                    CrcSuffix(framing, address, answer.first(5));
      if (panel == Panel::Coil) {
        if (input.address >= 0 && input.address < kCoils) {
          shown.cells.push_back({0, input.address + 1, input.coilOn ? "1" : "0"});
          shown.coilBit = std::make_pair(input.address, input.coilOn);
        }
        break;
      }
      // The row follows the address the answer echoes, not the one chosen in the panel: echoed 2
      // writes row 3.
      const uint16_t echoed = WordAt(answer, 1, swapWords);
      if (panel == Panel::Register) {
        const uint16_t value = WordAt(answer, 3, swapWords);
        if (echoed < holdingRegisters) shown.cells.push_back({1, echoed + 1, WordText(value)});
        if (echoed == 0) setRegister0(value);
        break;
      }
      // The answer holds just the address and the number written, so the values come from the
      // request. The minimum keeps a larger number in the answer from reaching beyond what was
      // asked.
      const uint16_t written = std::min<uint16_t>(WordAt(answer, 3, swapWords), request.count);
      for (uint16_t i = 0; i < written && i < request.values.size(); ++i) {
        if (echoed + i < holdingRegisters)
          shown.cells.push_back({1, echoed + i + 1, WordText(request.values[i])});
      }
      if (echoed == 0 && written > 0 && !request.values.empty()) setRegister0(request.values[0]);
      break;
    }
    case Panel::Holding:
    case Panel::Input: {
      if (answer.size() < 2) return tooShort();
      const size_t byteCount = answer[1];
      // The announced bytes must have arrived and must cover the request: 5 registers need 10. The
      // unchecked reads in the loop depend on this.
      if (2 + byteCount > answer.size() || byteCount < 2u * request.count) return tooShort();
      const int grid = panel == Panel::Holding ? 1 : 2;
      const int rows = panel == Panel::Holding ? holdingRegisters : inputRegisters;
      std::string line = prefix + ByteText(answer[0]) + ByteText(answer[1]);
      // As wide as the address, function and byte count texts, three characters each, so that the
      // second line's registers stand under the first's.
      const std::string indent(framing == Framing::Rs485 ? 9 : 6, ' ');
      for (int pos = 0; pos < request.count; ++pos) {
        // Nine registers fill the first line; a read of 17 puts the other eight on the second.
        if (panel == Panel::Input && pos == 9) {
          shown.line1 = line;
          line = indent;
        }
        line += FieldText(answer, 2 + 2 * pos);
        const uint16_t value = WordAt(answer, 2 + 2 * pos, swapWords);
        // A read answer carries no address, so the row comes from the panel's input.
        const int row = input.address + pos + 1;
        if (row <= rows) shown.cells.push_back({grid, row, WordText(value)});
        if (panel == Panel::Holding && input.address == 0 && pos == 0) setRegister0(value);
      }
      line += CrcSuffix(framing, address, answer.first(byteCount + 2));
      (shown.line1.empty() ? shown.line1 : shown.line2) = line;
      break;
    }
    case Panel::SlaveId: {
      if (answer.empty()) return tooShort();
      // The function code is not counted, and the empty check above keeps size() - 1 from
      // wrapping. With n = 45, bytes 1 to 30 go on the first line and 31 to 45 on the second; with
      // n = 20 the second line has no data bytes, just the CRC if the framing has one.
      const size_t n = std::min(answer.size() - 1, kSlaveIdBytes);
      shown.line1 = prefix + ByteText(answer[0]);
      for (size_t i = 1; i <= std::min<size_t>(n, 30); ++i) shown.line1 += ByteText(answer[i], false);
      shown.line2 = std::string(framing == Framing::Rs485 ? 6 : 3, ' ');
      for (size_t i = 31; i <= n; ++i) shown.line2 += ByteText(answer[i], false);
      shown.line2 += " " + CrcSuffix(framing, address, answer.first(n + 1));
      break;
    }
  }
  return shown;
}

}  // namespace bramwell
