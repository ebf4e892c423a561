// Passwords of the raised user modes (administrator, calibrator), kept in the store as salted
// PBKDF2-HMAC-SHA256 hashes under Software\Kadren\Transducer\UserModes:
//
//   "Administrator"="pbkdf2-sha256$<iterations>$<salt, hex>$<derived key, hex>"
//   "Calibrator"=   the same form
//
// A missing value means the built-in password of the mode, compiled in as its hash only. A value
// that is present but malformed, or a store that cannot be read, lets no password through.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/registry.h"

enum class UserMode { Administrator, Calibrator };

inline constexpr std::string_view kUserModesKey = "Software\\Kadren\\Transducer\\UserModes";
inline constexpr uint32_t kPasswordIterations = 100000;
// Iteration counts outside 1..kMaxPasswordIterations make a value malformed (a stored value must
// not be able to stall the dialog for minutes).
inline constexpr uint32_t kMaxPasswordIterations = 10'000'000;

// The value name of a mode ("Administrator", "Calibrator").
std::string_view UserModeValueName(UserMode mode);

// The built-in hash of a mode (its password as shipped).
std::string_view DefaultUserModeHash(UserMode mode);

// PBKDF2-HMAC-SHA256 (OpenSSL); empty on failure.
std::vector<uint8_t> Pbkdf2HmacSha256(std::string_view password, const std::vector<uint8_t>& salt,
                                      uint32_t iterations, size_t length);

// A stored value for a password: a fresh 16-byte random salt, 32-byte key. Empty on failure.
std::string MakeUserModeHash(std::string_view password, uint32_t iterations = kPasswordIterations);

// True when the password matches the stored value (or the built-in one when none is stored); the
// keys are compared in constant time.
bool CheckUserModePassword(UserMode mode, std::string_view password,
                           platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
// True when the password matches the given stored value.
bool CheckPasswordAgainstHash(std::string_view stored, std::string_view password);

// Stores a new password for the mode; an empty password is refused.
platform::RegStatus SetUserModePassword(UserMode mode, std::string_view password,
                                        platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
                                        uint32_t iterations = kPasswordIterations);
// Deletes the stored value: the built-in password applies again.
platform::RegStatus ResetUserModePassword(
    UserMode mode, platform::RegistryHive& hive = platform::RegistryHive::CurrentUser());
