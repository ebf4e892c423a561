/*
 * Formats and parses the text that names a USB interface: class identifiers, device paths and
 * hardware IDs. A path is built in two steps, first the stem from kind, vendor, product and
 * instance, then the class identifier after a "#"; UsbPathStem undoes the second step, so that two
 * paths can be compared without their class. The parsers return nothing on text of another shape,
 * so a caller tests the optional before using the fields. No state is kept between calls.
 */
#include "links/usb/usb_device_path.h"

#include <cstdio>

const TGUID kWinUsbDecoderClassGuid{
    0x58D07210, 0x27C1, 0x11DD, {0xBD, 0x0B, 0x08, 0x00, 0x20, 0x0C, 0x9A, 0x66}};
const TGUID kHidClassGuid{0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};
const TGUID kClassicUsbClassGuid{
    0x4D36E97F, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0xDE, 0x20}};

namespace {

// The -1 for any other character is what lets ReadHex reject the whole field.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads exactly `digits` hexadecimal digits at text[at].
bool ReadHex(std::string_view text, size_t at, size_t digits, uint64_t* value) {
  if (at + digits > text.size()) return false;
  uint64_t v = 0;
  for (size_t i = 0; i < digits; ++i) {
    const int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    // Each digit adds four bits, so "04D8" gives 0x04D8. The callers here ask for at most 8
    // digits, well inside the 64 bits.
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  *value = v;
  return true;
}

char Upper(char c) {
  return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool IsInstanceChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '&' || c == '.' || c == '_' || c == '-';
}

}  // namespace

std::string GuidToText(const TGUID& g) {
  // The text takes 38 characters and the terminator, so 40 bytes hold it.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return text;
}

std::optional<TGUID> GuidFromText(std::string_view text) {
  if (text.size() == 38) {
    if (text.front() != '{' || text.back() != '}') return std::nullopt;
    text = text.substr(1, 36);
  }
  // The length is tested first, which keeps the fixed indexes after it inside the text.
  if (text.size() != 36 || text[8] != '-' || text[13] != '-' || text[18] != '-' || text[23] != '-') {
    return std::nullopt;
  }
  TGUID g;
  uint64_t v = 0;
  if (!ReadHex(text, 0, 8, &v)) return std::nullopt;
  g.Data1 = static_cast<uint32_t>(v);
  if (!ReadHex(text, 9, 4, &v)) return std::nullopt;
  g.Data2 = static_cast<uint16_t>(v);
  if (!ReadHex(text, 14, 4, &v)) return std::nullopt;
  g.Data3 = static_cast<uint16_t>(v);
  // Where each byte pair starts. The step from 21 to 24 passes over the dash at 23.
  static constexpr size_t kData4At[8] = {19, 21, 24, 26, 28, 30, 32, 34};
  for (size_t i = 0; i < 8; ++i) {
    if (!ReadHex(text, kData4At[i], 2, &v)) return std::nullopt;
    g.Data4[i] = static_cast<uint8_t>(v);
  }
  return g;
}

std::string UpperAscii(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = Upper(c);
  return out;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

std::string BuildUsbPathStem(std::string_view kind, uint16_t vendorId, uint16_t productId,
                             std::string_view instance) {
  std::string cleanInstance = UpperAscii(instance);
  for (char& c : cleanInstance) {
    if (!IsInstanceChar(c)) c = '_';
  }
  std::string cleanKind = UpperAscii(kind);
  for (char& c : cleanKind) {
    // The kind loses "&" as well, which an instance may keep.
    if (!IsInstanceChar(c) || c == '&') c = '_';
  }
  char ids[32];
  std::snprintf(ids, sizeof ids, "#VID_%04X&PID_%04X#", vendorId, productId);
  return "\\\\?\\" + cleanKind + ids + cleanInstance;
}

std::string BuildUsbDevicePath(std::string_view stem, const TGUID& guid) {
  return std::string(stem) + "#" + GuidToText(guid);
}

std::string_view UsbPathStem(std::string_view path) {
  // The last "#" counts only when a "{" follows it. In a stem without a class part the last "#"
  // stands before the instance, so the text is returned whole.
  const size_t hash = path.rfind('#');
  if (hash == std::string_view::npos || hash + 1 >= path.size() || path[hash + 1] != '{' ||
      path.back() != '}') {
    return path;
  }
  return path.substr(0, hash);
}

std::optional<UsbPathFields> ParseUsbDevicePath(std::string_view path) {
  // The product ID ends at character 24, so 25 characters are the least that the fixed places
  // need.
  if (path.size() < 25) return std::nullopt;
  if (path.substr(0, 4) != "\\\\?\\") return std::nullopt;
  // These places fit a kind of exactly three characters, such as "USB" at 4-6 with the "#" at 7.
  if (!EqualNoCase(path.substr(7, 5), "#VID_") || !EqualNoCase(path.substr(16, 5), "&PID_"))
    return std::nullopt;
  return UsbPathFields{std::string(path.substr(4, 3)), std::string(path.substr(12, 4)),
                       std::string(path.substr(21, 4))};
}

std::optional<UsbPathFields> ParseUsbHardwareId(std::string_view id) {
  const size_t slash = id.find('\\');
  if (slash == std::string_view::npos) return std::nullopt;
  // The vendor and product follow the enumerator ("USB\\VID_…"): a "VID_" before the backslash is
  // part of the enumerator's name, not the vendor's.
  const size_t vid = id.find("VID_", slash + 1);
  if (vid == std::string_view::npos) return std::nullopt;
  // For "USB\VID_04D8&PID_0052&REV_0100" the backslash is at 3, vid at 4, vidEnd at 12, pid at 13
  // and pidEnd at 21. An ID that stops after the product has no second "&" and gives nothing.
  const size_t vidEnd = id.find('&', vid + 4);
  if (vidEnd == std::string_view::npos) return std::nullopt;
  const size_t pid = id.find("PID_", vidEnd);
  if (pid == std::string_view::npos) return std::nullopt;
  const size_t pidEnd = id.find('&', pid + 4);
  if (pidEnd == std::string_view::npos) return std::nullopt;
  return UsbPathFields{std::string(id.substr(0, slash)), std::string(id.substr(vid + 4, vidEnd - vid - 4)),
                       std::string(id.substr(pid + 4, pidEnd - pid - 4))};
}
