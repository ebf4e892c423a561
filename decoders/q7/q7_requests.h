// MODBUS protocol data units of the current-generation decoders (function code plus data; the
// link adds addressing and checksum or its own framing), their register and coil maps, and the
// length-checked readers of their answers. Pure functions: no I/O, no state.
//
// 16-bit fields are written little-endian; with swapWords set each of them is written high byte
// first instead (the MODBUS order of the RS-485 and Ethernet families). Single bytes (function
// code, byte counts, the file and record bytes of READ_FILE_RECORD) are never swapped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/service_info.h"

namespace q7 {

// ---- Function codes -----------------------------------------------------------------------------
inline constexpr uint8_t READ_HOLDING_REGISTERS = 3;
inline constexpr uint8_t READ_INPUT_REGISTERS = 4;
inline constexpr uint8_t FORCE_SINGLE_COIL = 5;
inline constexpr uint8_t PRESET_SINGLE_REGISTER = 6;
inline constexpr uint8_t PRESET_MULTIPLE_REGISTERS = 16;
inline constexpr uint8_t REPORT_SLAVE_ID = 17;
inline constexpr uint8_t READ_FILE_RECORD = 20;
inline constexpr uint8_t WRITE_FILE_RECORD = 21;
inline constexpr uint8_t WRITE_TRANSDUCER_EEPROM = 65;
inline constexpr uint8_t RUN_SBROS4 = 101;  // restart

// Exception answers: the function code with bit 7 set, then the exception code.
inline constexpr uint8_t kExceptionBit = 0x80;
inline constexpr uint8_t kExceptionIllegalFunction = 1;
inline constexpr uint8_t kExceptionIllegalAddress = 2;
inline constexpr uint8_t kExceptionBusy = 6;

// Coil values.
inline constexpr uint16_t kCoilOn = 0xFF00;
inline constexpr uint16_t kCoilOff = 0x0000;

// ---- Coils --------------------------------------------------------------------------------------
inline constexpr uint16_t kCoilMeasuring = 0;
inline constexpr uint16_t kCoilStreaming = 1;
inline constexpr uint16_t kCoilExternalRft = 2;  // external speed sensor
inline constexpr uint16_t kCoilFloatMode = 3;
inline constexpr uint16_t kCoilComputerConnection = 5;

// ---- Register maps ------------------------------------------------------------------------------
// Both tables are indexed by a logical register index; an entry of 0 makes the optional setters
// send nothing.
inline constexpr size_t kRegisterTableSize = 30;
using RegisterTable = std::array<uint16_t, kRegisterTableSize>;

// Holding-register indexes.
inline constexpr int32_t kHoldingFirst = 1;        // first of the five read at start (status word)
inline constexpr int32_t kHoldingAveraging = 2;    // AveragingFactor and SpeedMeasurementPeriod
inline constexpr int32_t kHoldingSpeedPeriod = 3;  // SpeedMeasurementPeriod alone
inline constexpr int32_t kHoldingClock = 4;        // two registers, 32-bit stream tick count
inline constexpr int32_t kHoldingClockHigh = 5;    // the clock's second register; not read alone
inline constexpr int32_t kHoldingMinimumSpeed = 6;
inline constexpr int32_t kHoldingFilterIndex = 7;
inline constexpr int32_t kHoldingRollerDiameter = 22;
// Input-register indexes.
inline constexpr int32_t kInputValues = 1;     // start of the complex read
inline constexpr int32_t kInputMomentExp = 3;  // six-component: the six exponents
// Word positions of the six-component complex read (TComp6_DataProcessing::ReadComplex).
inline constexpr int32_t kInputSpeed = 4;
inline constexpr int32_t kInputSecondSpeed = 5;  // the speed's word again in both maps; read by none
inline constexpr int32_t kInputSpeedExp = 6;
inline constexpr int32_t kInputTemperature = 7;
inline constexpr int32_t kInputState = 8;
inline constexpr int32_t kInputMessages = 9;       // count and up to 10 messages
inline constexpr int32_t kInputFirstMessage = 10;  // the register behind the count; read by none
inline constexpr int32_t kInputVersion = 11;
inline constexpr int32_t kInputTypeDetail = 14;
inline constexpr int32_t kInputSpare = 15;  // address 24 in the lineage's map; read by none

inline constexpr uint16_t kMessageRegisters = 11;
inline constexpr int32_t kMaxMessages = 10;

// Status word (holding register 0) and state register (low byte of the state input register).
inline constexpr uint16_t kStatusSelfMeasuring = 0x0001;  // the device measures by itself
inline constexpr uint16_t kStatusFloatMode = 0x0008;
inline constexpr uint8_t kStateTransducerOn = 0x01;
inline constexpr uint8_t kStateServiceInfoReady = 0x04;

// The register map of the lineage's base class.
RegisterTable Q7HoldingRegisters();
RegisterTable Q7InputRegisters();
// The register map of the six-component classes (D38 line, six-component indicators): holding
// 0: 0, 1: 0, 2: 1, 3: 2, 4: 3, 5: 4, 6: 5; input 0..2: 0, 3: 6 (six moment exponents), 4: 12,
// 5: 12, 6: 13, 7: 14, 8: 15, 9: 16, 10: 17, 11: 27, 14: 32. No filter index, no roller diameter.
RegisterTable SixComponentHoldingRegisters();
RegisterTable SixComponentInputRegisters();

// ---- Requests -----------------------------------------------------------------------------------
inline constexpr size_t kMaxPdu = 64;
inline constexpr size_t kFileRecordRequestSize = 9;
inline constexpr size_t kWriteFileRecordSize = 15;
inline constexpr size_t kEepromRequestSize = 1 + kServiceInfoSize;

// One request: its bytes and its length.
struct Pdu {
  std::array<uint8_t, kMaxPdu> bytes{};
  size_t size = 0;
  std::span<const uint8_t> view() const { return {bytes.data(), size}; }
};

Pdu ReadHoldingRegistersPdu(uint16_t address, uint16_t count, bool swapWords);
Pdu ReadInputRegistersPdu(uint16_t address, uint16_t count, bool swapWords);
Pdu ForceSingleCoilPdu(uint16_t coil, bool on, bool swapWords);
Pdu PresetSingleRegisterPdu(uint16_t address, uint16_t value, bool swapWords);
// Two registers from address: 16, address, count 2, byte count 4, the two values.
Pdu PresetMultipleRegistersPdu(uint16_t address, uint16_t first, uint16_t second, bool swapWords);
// One to five registers from address: 16, address, count, byte count 2 x count, the values. An
// empty or longer list gives an empty PDU (size 0).
Pdu PresetRegistersPdu(uint16_t address, std::span<const uint16_t> values, bool swapWords);
Pdu ReportSlaveIdPdu();
// 20, 7, 6, file, 0, record, 0, 0, 0 (never swapped).
Pdu ReadFileRecordPdu(uint8_t file, uint8_t record);
// The synchronisation time: 21, 13, 6, file 1, record 0, length 3, uint32 first time, low 16 bits
// of the second time.
Pdu WriteFileRecordPdu(uint32_t firstTicks, uint32_t secondTicks, bool swapWords);
Pdu RestartPdu();
Pdu WriteTransducerEepromPdu(ServiceInfoView info);

// ---- Answers ------------------------------------------------------------------------------------
// Every reader checks the length before it reads; a short or inconsistent answer gives 4.

// The registers of a 03/04 answer (byte 1 the byte count, registers from byte 2) into out (count
// words, host order).
int32_t ParseRegistersAnswer(std::span<const uint8_t> answer, uint16_t count, bool swapWords,
                             std::span<uint16_t> out);
// The 60 bytes of service information from answer byte 1 of [17][60 bytes]: 4 unless byte 0 is
// REPORT_SLAVE_ID and all 60 bytes came (more, a link's padding, are not looked at).
int32_t ParseServiceInfoAnswer(std::span<const uint8_t> answer, ServiceInfoBytes& info);
// The exception code of an exception answer; 0 when the answer is too short to hold one.
uint8_t ExceptionCode(std::span<const uint8_t> answer);

}  // namespace q7
