/*
 * Converts text between Windows-1251 and UTF-8 through one table. ByteToCodePoint maps a byte to
 * its character, and ReverseTable is built from it, so the two directions cannot drift apart. The
 * field functions add the fixed-width, zero-padded form on top of the two string conversions.
 */
#include "platform/cp1251.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>

#include "platform/utf8.h"

namespace platform {
namespace {

// Code points of the bytes 0x80..0xBF; 0xC0..0xFF are U+0410..U+044F.
constexpr std::array<char16_t, 64> kHigh = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0xFFFD, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // A0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // A8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // B0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // B8
};

// Bytes from 0xC0 up follow the Cyrillic block in order: 0xE0 gives 0x0410 + 0x20 = 0x0430.
char32_t ByteToCodePoint(uint8_t b) {
  if (b < 0x80) return b;
  if (b >= 0xC0) return 0x0410 + (b - 0xC0);
  return kHigh[b - 0x80];
}

const std::unordered_map<char32_t, uint8_t>& ReverseTable() {
  static const std::unordered_map<char32_t, uint8_t> table = [] {
    std::unordered_map<char32_t, uint8_t> t;
    for (int b = 0x80; b < 0x100; ++b) {
      char32_t cp = ByteToCodePoint(static_cast<uint8_t>(b));
      // 0xFFFD stands for the unassigned byte 0x98. Leaving it out makes a replacement character
      // in the input come out as '?', not as 0x98.
      if (cp != 0xFFFD) t.emplace(cp, static_cast<uint8_t>(b));
    }
    return t;
  }();
  return table;
}

}  // namespace

std::string Cp1251ToUtf8(std::string_view cp1251) {
  std::string out;
  out.reserve(cp1251.size() * 2);
  for (char c : cp1251) AppendUtf8(out, ByteToCodePoint(static_cast<uint8_t>(c)));
  return out;
}

std::string Utf8ToCp1251(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  const auto& rev = ReverseTable();
  size_t i = 0;
  while (i < utf8.size()) {
    const char32_t cp = NextCodePoint(utf8, i);
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
      continue;
    }
    auto it = rev.find(cp);
    out.push_back(it == rev.end() ? '?' : static_cast<char>(it->second));
  }
  return out;
}

void PutCp1251Field(std::string_view utf8, char* field, size_t width) {
  if (width == 0) return;
  std::memset(field, 0, width);
  const std::string bytes = Utf8ToCp1251(utf8);
  // The cut is made after conversion, where one character is one byte, so it cannot split a
  // character; with width 8 at most 7 bytes are copied, and the zero left by memset ends them.
  const size_t n = std::min(bytes.size(), width - 1);
  std::memcpy(field, bytes.data(), n);
}

std::string GetCp1251Field(const char* field, size_t width) {
  const void* zero = std::memchr(field, 0, width);
  const size_t n = zero ? static_cast<size_t>(static_cast<const char*>(zero) - field) : width;
  return Cp1251ToUtf8(std::string_view(field, n));
}

}  // namespace platform
