// The MODBUS request panels without their widgets: input checks, the request PDUs, the byte texts
// of requests and answers as the link frames them, and what an answer writes into the register
// grids. Qt-free, so every text is tested byte for byte.
//
// Texts: one byte "%.02x ", a 16-bit field "%.02x%.02x " of its two bytes in frame order, the
// address prefix "%.02x " (RS-485 kinds only), the CRC suffix "%.02x%.02x " low byte first over
// the bytes the link sends (address byte and PDU on RS-485, the PDU on RS-232, none otherwise).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "decoders/q7/q7_requests.h"

namespace bramwell {

// How the kind's link frames a PDU.
enum class Framing { Bare, Rs232, Rs485 };
Framing FramingOfType(int32_t decoderType);

inline constexpr char kMessBadHex[] = " - Неправильное 16-ричное число";
inline constexpr char kMessBadAddressOrCount[] = "Неправильный адрес или количество";
inline constexpr char kMessCommandFailed[] = "Ошибка при выполнении команды. Код завершения ";
inline constexpr char kMessExchangeFailed[] = "Ошибка при обмене данными с декодером. Код завершения ";

// The panels, by their function code.
enum class Panel : uint8_t { Coil = 5, Register = 6, Registers = 16, Holding = 3, Input = 4, SlaveId = 17 };

// What the user set in a panel. address: the index of the chosen list entry, -1 for none.
struct PanelInput {
  int address = -1;
  std::string count = "1";
  std::array<std::string, 5> values{"0000", "0000", "0000", "0000", "0000"};  // panel 6 uses [0]
  bool coilOn = false;
  int inputRegisters = 18;  // panel 4's limit: the input registers of the current map
};

// The field a refusal puts the focus into.
enum class Field { Address, Count, Value1, Value2, Value3, Value4, Value5 };

struct Refusal {
  Field field = Field::Address;
  std::string text;  // the box text
};

struct BuiltRequest {
  q7::Pdu pdu;
  uint16_t count = 0;            // registers asked for or written (3, 4, 16)
  std::vector<uint16_t> values;  // the written values, host order (6, 16)
};

// The highest count each panel's count field takes.
int CountLimit(Panel panel);

// A 16-bit value typed as up to four hexadecimal digits; empty is 0. Nothing else is a value.
std::optional<uint16_t> ParseWordText(std::string_view text);

// Checks the input and builds the PDU (16-bit fields swapped when swapWords). A refusal sends
// nothing: no address chosen, a count that is empty, not a number, 0 or above the panel's limit,
// address + count above 5 (16, 3) or the map's input registers (4), a value that is no 16-bit
// hexadecimal text (the box names the text).
std::optional<Refusal> BuildRequest(Panel panel, const PanelInput& input, bool swapWords, BuiltRequest& out);

// The two CRC bytes of a frame, low byte first: CrcModbus over the address byte and the PDU on
// RS-485, over the PDU alone otherwise.
std::array<uint8_t, 2> AppendFrameCrc(Framing framing, uint8_t address, std::span<const uint8_t> pdu);

// The request text of a PDU as the link frames it (function 16's byte count shown as one byte).
std::string RequestText(Framing framing, uint8_t address, std::span<const uint8_t> pdu);

// A grid cell an answer writes: grid 0 coils, 1 holding, 2 input; row from 1.
struct CellUpdate {
  int grid = 0;
  int row = 0;
  std::string text;
  bool operator==(const CellUpdate&) const = default;
};

struct ShownAnswer {
  // RET_CODE_OK shown, RET_CODE_ANSWER_ERROR exception shown, RET_CODE_DATA_DISTORSION answer too
  // short (nothing shown)
  int32_t code = 0;
  std::string line1;
  std::string line2;  // functions 4 and 17 only
  std::vector<CellUpdate> cells;
  // Function 5 and a write or read reaching holding register 0: the new value of register 0, or for
  // function 5 the coil bit to set or clear in it (the window holds the cell's current text).
  std::optional<uint16_t> register0;
  std::optional<std::pair<int, bool>> coilBit;
};

// The answer of a request: completion (0 or 128), the PDU bytes received (within what arrived),
// the request that was sent. Coil rows 1 to 4 follow bits 0 to 3 of register 0 when it changes.
ShownAnswer ShowAnswer(Panel panel, Framing framing, uint8_t address, int32_t completion,
                       std::span<const uint8_t> answer, const BuiltRequest& request, bool swapWords,
                       const PanelInput& input, int holdingRegisters, int inputRegisters);

// The four coil cells that follow register 0's bits 0 to 3.
std::vector<CellUpdate> CoilCellsOf(uint16_t register0);

}  // namespace bramwell
