#include "foundation/crc.h"

#include <array>

#include "foundation/byte_image.h"

namespace {

struct CrcTables {
  std::array<uint8_t, 256> high{};  // begins 0x00, 0xC1, 0x81, 0x40
  std::array<uint8_t, 256> low{};   // begins 0x00, 0xC0, 0xC1, 0x01
  // slice[k][i]: the CRC of byte i followed by k zero bytes, for eight bytes per step.
  std::array<std::array<uint16_t, 256>, 8> slice{};
};

constexpr CrcTables MakeTables() {
  CrcTables t;
  for (unsigned i = 0; i < 256; ++i) {
    unsigned crc = i;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xA001u : crc >> 1;
    t.high[i] = static_cast<uint8_t>(crc & 0xFF);
    t.low[i] = static_cast<uint8_t>(crc >> 8);
    t.slice[0][i] = static_cast<uint16_t>(crc);
  }
  for (unsigned k = 1; k < 8; ++k)
    for (unsigned i = 0; i < 256; ++i) {
      const uint16_t prev = t.slice[k - 1][i];
      t.slice[k][i] = static_cast<uint16_t>((prev >> 8) ^ t.slice[0][prev & 0xFF]);
    }
  return t;
}

constexpr CrcTables kTables = MakeTables();
static_assert(kTables.high[1] == 0xC1 && kTables.high[2] == 0x81 && kTables.high[3] == 0x40);
static_assert(kTables.low[1] == 0xC0 && kTables.low[2] == 0xC1 && kTables.low[3] == 0x01);

// x is the CRC's low byte, y its high byte. Blocks of eight bytes or more go eight bytes per
// step through the derived slice tables; the tail (and shorter frames) one byte per step.
inline void Compute(const uint8_t* bytes, size_t count, uint8_t& x, uint8_t& y) {
  uint8_t lo = 0xFF, hi = 0xFF;
  size_t k = 0;
  if (count >= 8) {
    uint16_t crc = 0xFFFF;
    const auto& t = kTables.slice;
    for (; k + 8 <= count; k += 8) {
      const uint8_t* p = bytes + k;
      crc ^= byte_image::GetU16(p);
      crc = t[7][crc & 0xFF] ^ t[6][crc >> 8] ^ t[5][p[2]] ^ t[4][p[3]] ^ t[3][p[4]] ^ t[2][p[5]] ^
            t[1][p[6]] ^ t[0][p[7]];
    }
    lo = static_cast<uint8_t>(crc & 0xFF);
    hi = static_cast<uint8_t>(crc >> 8);
  }
  for (; k < count; ++k) {
    const uint8_t i = lo ^ bytes[k];
    lo = hi ^ kTables.high[i];
    hi = kTables.low[i];
  }
  x = lo;
  y = hi;
}

}  // namespace

void CrcModbus(const uint8_t* bytes, int16_t count, uint8_t out[2]) {
  uint8_t x, y;
  Compute(bytes, count > 0 ? static_cast<size_t>(count) : 0, x, y);
  out[0] = x;
  out[1] = y;
}

void CrcModbusHiLo(const uint8_t* bytes, int16_t count, uint8_t out[2]) {
  uint8_t x, y;
  Compute(bytes, count > 0 ? static_cast<size_t>(count) : 0, x, y);
  out[0] = y;
  out[1] = x;
}

uint16_t CrcModbusValue(const uint8_t* bytes, size_t count) {
  uint8_t x, y;
  Compute(bytes, count, x, y);
  return static_cast<uint16_t>(x | (y << 8));
}

bool CrcModbusFrameOk(const uint8_t* frame, size_t count) {
  if (count < 3) return false;
  const uint16_t crc = CrcModbusValue(frame, count - 2);
  return frame[count - 2] == (crc & 0xFF) && frame[count - 1] == (crc >> 8);
}
