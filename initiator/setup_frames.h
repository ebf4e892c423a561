// The set-up requests of Initiator as pure builders: the connection test (command 0), INIT_DEVICE
// (0x64: new address, line parameters and, for D31/D35, averaging factor and flags) and RUN_SBROS
// (reboot), for the five decoder types. Bodies are built without their CRC; WithCrc appends the
// CRC-16/MODBUS low byte first.
//
// Parity: the program's list keeps its stored indexes (0 "none", 1, 2) and each index keeps the
// line parity and the parity code it always had: index 1 sets even parity (code 2), index 2 odd
// parity (code 1). The code sent in P1 is the system parity code (0 none, 1 odd, 2 even).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace initiator {

using Bytes = std::vector<uint8_t>;

// DecoderType codes of the decoder list.
inline constexpr uint8_t kCodeD15 = 1;
inline constexpr uint8_t kCodeD21 = 8;
inline constexpr uint8_t kCodeD27 = 7;
inline constexpr uint8_t kCodeD31 = 9;
inline constexpr uint8_t kCodeD35 = 11;

inline constexpr uint8_t kInitDevice = 0x64;
inline constexpr size_t kMaxAnswer = 100;

// The list of decoder types: index → code; -1 index for an unknown code.
inline constexpr int kDecoderTypeCount = 5;
uint8_t DecoderCodeOfIndex(int index);  // an index outside the list gives D15's code
// D31 and D35: the register panel, no length byte, averaging factor and flags.
bool IsCurrentGeneration(uint8_t code);

// The speed list ("2400" … "115200") and the stop-bits list ("1", "2").
inline constexpr int kSpeedCount = 8;
inline constexpr uint32_t kSpeeds[kSpeedCount] = {2400, 4800, 9600, 14400, 19200, 38400, 57600, 115200};
inline constexpr int kDefaultSpeedIndex = 2;  // 9600
inline constexpr int kParityCount = 3;
inline constexpr int kStopBitsCount = 2;

// The system parity code (0 none, 1 odd, 2 even) of a parity list index; 0 outside the list.
uint8_t ParitySystemCode(int parityIndex);

// The new parameters written by INIT_DEVICE.
struct NewParameters {
  uint8_t address = 1;
  int parityIndex = 0;
  int stopBitsIndex = 0;  // 1: two stop bits
  uint32_t speed = 9600;
  uint16_t averaging = 100;  // D31, D35
  uint16_t flags = 0x0009;   // D31, D35: bit 0 start/stop, 1 streaming, 2 external speed sensor, 3 float
};

uint16_t ConfigurationFlags(bool startStop, bool streaming, bool externalSpeedSensor, bool useFloat);
// P1: parity code x 2, plus 1 for two stop bits.
uint8_t LineByte(int parityIndex, int stopBitsIndex);

Bytes TestRequest(uint8_t code, uint8_t address);
Bytes InitDeviceRequest(uint8_t code, uint8_t address, const NewParameters& p);
Bytes RunSbrosRequest(uint8_t code, uint8_t address);
Bytes WithCrc(Bytes body);

}  // namespace initiator
