// CRC-16/MODBUS (reflected 0xA001, initial 0xFFFF, no final XOR), table driven.
#pragma once

#include <cstddef>
#include <cstdint>

// Stores the CRC low byte first (the order of MODBUS RTU frames).
void CrcModbus(const uint8_t* bytes, int16_t count, uint8_t out[2]);
// Stores the CRC high byte first.
void CrcModbusHiLo(const uint8_t* bytes, int16_t count, uint8_t out[2]);
// The CRC as a number (low byte = first byte of CrcModbus); count may exceed int16 here.
uint16_t CrcModbusValue(const uint8_t* bytes, size_t count);

// A frame's CRC check: at least 3 bytes, the last two the CRC of the others, low byte first.
bool CrcModbusFrameOk(const uint8_t* frame, size_t count);
