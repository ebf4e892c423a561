/*
 * Makes, stores and checks the password hashes of the two user modes. Setting a password derives a
 * key over a new random salt and writes both, with the iteration count, as one text value.
 * Checking reads that value, or takes the built-in one when none is stored, parses it strictly,
 * derives a key with the parsed salt and count, and compares the two. Parsing failures and
 * derivation failures both end as a refused password. The only lasting state is in the registry
 * hive the caller passes.
 */
#include "channels/recording/user_modes.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <charconv>
#include <optional>

using platform::RegStatus;

namespace {

// Parse accepts this name alone, so changing it makes the values already stored, and the built-in
// ones, malformed.
constexpr std::string_view kScheme = "pbkdf2-sha256";
constexpr size_t kSaltSize = 16;
constexpr size_t kKeySize = 32;
// The upper limits apply to values being read; new ones are made with the sizes above.
constexpr size_t kMaxSaltSize = 64;
constexpr size_t kMaxKeySize = 64;

// The shipped passwords "8416" and "7391", with fixed salts.
constexpr std::string_view kDefaultAdministrator =
    "pbkdf2-sha256$100000$4b616472656e2d41646d696e69737472$"
    "772ab57f5206e3c56ea3e9cfbcb844b05319b670d09b1232d0f3568a96495710";
constexpr std::string_view kDefaultCalibrator =
    "pbkdf2-sha256$100000$4b616472656e2d43616c696272617472$"
    "38ebeeb32e7f44dcf3409c15ce3f8b1838286adb3b96bbc2b5bb9e6a831babeb";

// As Parse returns it: iterations within 1..kMaxPasswordIterations, salt and key of 1 to 64 bytes
// each.
struct ParsedHash {
  uint32_t iterations = 0;
  std::vector<uint8_t> salt;
  std::vector<uint8_t> key;
};

int Hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::vector<uint8_t>> FromHex(std::string_view s, size_t maxBytes) {
  // Refusing an empty string matters for the key: a failed derivation yields an empty vector,
  // which would equal an empty stored key in CheckPasswordAgainstHash.
  if (s.empty() || s.size() % 2 != 0 || s.size() / 2 > maxBytes) return std::nullopt;
  std::vector<uint8_t> out(s.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = Hex(s[2 * i]), lo = Hex(s[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4b" gives 4 * 16 + 11 = 75.
    out[i] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return out;
}

std::string ToHex(const std::vector<uint8_t>& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  // Each byte gives two digits, with a leading zero where needed (10 becomes "0a"), so FromHex
  // gets an even length back.
  for (uint8_t b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

std::optional<ParsedHash> Parse(std::string_view v) {
  // Cuts the next part off v and tells whether a "$" followed it. That flag separates a part that
  // ends the text from one with more behind it, even if what follows is empty.
  auto next = [&v]() {
    const size_t d = v.find('$');
    std::string_view part = v.substr(0, d);
    v = d == v.npos ? std::string_view() : v.substr(d + 1);
    return std::pair{part, d != std::string_view::npos};
  };
  const auto [scheme, more1] = next();
  if (scheme != kScheme || !more1) return std::nullopt;
  const auto [iter, more2] = next();
  if (!more2) return std::nullopt;
  ParsedHash h;
  const auto r = std::from_chars(iter.data(), iter.data() + iter.size(), h.iterations);
  // The end pointer must reach the end of the part, or "100x" would pass as 100. A number too
  // large for uint32_t comes back as an error code.
  if (r.ec != std::errc() || r.ptr != iter.data() + iter.size()) return std::nullopt;
  if (h.iterations < 1 || h.iterations > kMaxPasswordIterations) return std::nullopt;
  const auto [salt, more3] = next();
  if (!more3) return std::nullopt;
  const auto [key, more4] = next();
  // The key has to be the last part; even a lone "$" after it makes the value malformed.
  if (more4) return std::nullopt;
  auto s = FromHex(salt, kMaxSaltSize);
  auto k = FromHex(key, kMaxKeySize);
  if (!s || !k) return std::nullopt;
  h.salt = std::move(*s);
  h.key = std::move(*k);
  return h;
}

}  // namespace

std::string_view UserModeValueName(UserMode mode) {
  // Any mode other than Administrator gets the calibrator's name, so a mode added to the enum
  // would share its password until it is handled here and in DefaultUserModeHash.
  return mode == UserMode::Administrator ? "Administrator" : "Calibrator";
}

std::string_view DefaultUserModeHash(UserMode mode) {
  return mode == UserMode::Administrator ? kDefaultAdministrator : kDefaultCalibrator;
}

std::vector<uint8_t> Pbkdf2HmacSha256(std::string_view password, const std::vector<uint8_t>& salt,
                                      uint32_t iterations, size_t length) {
  std::vector<uint8_t> out(length);
  // OpenSSL takes the count as an int, hence the upper bound, tested before the cast.
  if (iterations < 1 || iterations > static_cast<uint32_t>(INT32_MAX) || length == 0 ||
      PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                        static_cast<int>(salt.size()), static_cast<int>(iterations), EVP_sha256(),
                        static_cast<int>(length), out.data()) != 1)
    return {};
  return out;
}

std::string MakeUserModeHash(std::string_view password, uint32_t iterations) {
  // The same range as in Parse, so that a value made here can be read back.
  if (iterations < 1 || iterations > kMaxPasswordIterations) return {};
  std::vector<uint8_t> salt(kSaltSize);
  // Without this check a failed call could leave the salt as zeros, the same for every password.
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return {};
  const std::vector<uint8_t> key = Pbkdf2HmacSha256(password, salt, iterations, kKeySize);
  if (key.empty()) return {};
  return std::string(kScheme) + "$" + std::to_string(iterations) + "$" + ToHex(salt) + "$" + ToHex(key);
}

bool CheckPasswordAgainstHash(std::string_view stored, std::string_view password) {
  const std::optional<ParsedHash> h = Parse(stored);
  if (!h) return false;
  // The key length comes from the stored value, so a value with a key of another size than
  // kKeySize can still be checked.
  const std::vector<uint8_t> key = Pbkdf2HmacSha256(password, h->salt, h->iterations, h->key.size());
  return key.size() == h->key.size() && CRYPTO_memcmp(key.data(), h->key.data(), key.size()) == 0;
}

bool CheckUserModePassword(UserMode mode, std::string_view password, platform::RegistryHive& hive) {
  std::string stored;
  switch (hive.ReadString(kUserModesKey, UserModeValueName(mode), stored)) {
    case RegStatus::Ok:
      // A damaged or empty string is still an Ok read and fails in Parse; it does not bring the
      // built-in password back.
      return CheckPasswordAgainstHash(stored, password);
    case RegStatus::Missing:
      return CheckPasswordAgainstHash(DefaultUserModeHash(mode), password);
    default:  // unreadable store or a value of another type: nothing gets through
      return false;
  }
}

RegStatus SetUserModePassword(UserMode mode, std::string_view password, platform::RegistryHive& hive,
                              uint32_t iterations) {
  if (password.empty()) return RegStatus::WriteFailed;
  const std::string value = MakeUserModeHash(password, iterations);
  // Reached when the count is out of range or OpenSSL fails. Nothing has been written by then, so
  // the previous password stays in force.
  if (value.empty()) return RegStatus::WriteFailed;
  return hive.WriteString(kUserModesKey, UserModeValueName(mode), value);
}

RegStatus ResetUserModePassword(UserMode mode, platform::RegistryHive& hive) {
  return hive.DeleteValue(kUserModesKey, UserModeValueName(mode));
}
