// Windows-1251 <-> UTF-8 table codec, used wherever 8-bit text crosses a file, record or wire.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Every byte maps to a character (0x98, unassigned in the code page, becomes U+FFFD).
std::string Cp1251ToUtf8(std::string_view cp1251);

// Characters with no place in the code page, and malformed UTF-8 sequences, become '?'.
std::string Utf8ToCp1251(std::string_view utf8);

// Copies text into a fixed 8-bit field of `width` bytes: converted to Windows-1251, cut to
// width - 1 bytes and always terminated; the rest of the field is zero-filled.
void PutCp1251Field(std::string_view utf8, char* field, size_t width);

// Reads a fixed 8-bit field up to its first zero byte (or its whole width) as UTF-8.
std::string GetCp1251Field(const char* field, size_t width);

}  // namespace platform
