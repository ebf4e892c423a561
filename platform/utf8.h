// UTF-8 encoding and decoding shared by the text conversions: code page 1251, the registry's
// UTF-16 strings and names, RTF.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

// Appends the UTF-8 bytes of code point cp (up to U+10FFFF).
void AppendUtf8(std::string& out, char32_t cp);

// Decodes the UTF-8 sequence at s[i] (i < s.size()) into cp and advances i past it. False, with i
// advanced by one byte and cp untouched, where s[i] begins no well-formed sequence: a stray or
// missing continuation byte, an overlong form, a surrogate or a value past U+10FFFF.
bool DecodeUtf8(std::string_view s, size_t& i, char32_t& cp);

// The code point of the UTF-8 sequence at s[i] (i < s.size()), advancing i as DecodeUtf8 does;
// U+FFFD where s[i] begins no well-formed sequence.
inline char32_t NextCodePoint(std::string_view s, size_t& i) {
  char32_t cp = 0xFFFD;
  DecodeUtf8(s, i, cp);
  return cp;
}

}  // namespace platform
