/*
 * Checks how the password of a user mode is decided, from the key derivation up to the registry. A
 * password set for a mode is kept in the hive as a salted hash and takes the place of the built-in
 * one until it is reset, while a value that is present but unusable, or a store that cannot be
 * read, refuses every password tried here. Each test that needs a hive opens it on the registry
 * file of its own temporary environment, so no stored password passes from one test to another.
 */
#include "channels/recording/user_modes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/temp_env.h"

using platform::RegistryHive;
using platform::RegStatus;

namespace {

// Two lower-case digits per byte, the form the expected vectors are written in; buf has room for
// them and the terminating zero.
std::string Hex(const std::vector<uint8_t>& b) {
  std::string s;
  char buf[3];
  for (uint8_t x : b) {
    std::snprintf(buf, sizeof buf, "%02x", x);
    s += buf;
  }
  return s;
}

std::vector<uint8_t> Bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

TEST(UserModes, Pbkdf2Sha256Vectors) {
  // RFC 7914, section 11.
  EXPECT_EQ(Hex(Pbkdf2HmacSha256("passwd", Bytes("salt"), 1, 64)),
            "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"
            "49ca9cccf179b645991664b39d77ef317c71b845b1e30bd509112041d3a19783");
  EXPECT_EQ(Hex(Pbkdf2HmacSha256("Password", Bytes("NaCl"), 80000, 64)),
            "4ddcd8f60b98be21830cee5ef22701f9641a4418d04c0414aeff08876b34ab56"
            "a1d425a1225833549adb841b51c9b3176a272bdebba1d078478f62b397f33c8d");
  // Zero iterations is not a usable count: the result is empty, not a key of the asked length.
  EXPECT_TRUE(Pbkdf2HmacSha256("x", Bytes("salt"), 0, 32).empty());
}

TEST(UserModes, BuiltInPasswords) {
  testsupport::TempEnvironment env;
  RegistryHive hive(env.registryFile());
  struct Case {
    UserMode mode;
    const char* password;
    bool ok;
  };
  // The match is exact: a space before or after, an extra digit, an empty text and the other
  // mode's password are all refused.
  for (const Case& c :
       {Case{UserMode::Administrator, "8416", true}, Case{UserMode::Administrator, "8416 ", false},
        Case{UserMode::Administrator, "84160", false}, Case{UserMode::Administrator, "7391", false},
        Case{UserMode::Administrator, "", false}, Case{UserMode::Calibrator, "7391", true},
        Case{UserMode::Calibrator, "8416", false}, Case{UserMode::Calibrator, " 7391", false}}) {
    EXPECT_EQ(CheckUserModePassword(c.mode, c.password, hive), c.ok)
        << UserModeValueName(c.mode) << " '" << c.password << "'";
  }
  // Nothing was written: the defaults live in the program only.
  EXPECT_EQ(hive.KeyStatus(kUserModesKey), RegStatus::Missing);
}

TEST(UserModes, StoredPasswordReplacesTheBuiltInOneAndResetRestoresIt) {
  testsupport::TempEnvironment env;
  RegistryHive hive(env.registryFile());
  ASSERT_EQ(SetUserModePassword(UserMode::Administrator, "Секрет-1", hive, 1000), RegStatus::Ok);
  std::string stored;
  ASSERT_EQ(hive.ReadString(kUserModesKey, "Administrator", stored), RegStatus::Ok);
  // rfind with position 0 can match only at the start, so this is a prefix test. The iteration
  // count passed above, 1000, is part of the stored text.
  EXPECT_EQ(stored.rfind("pbkdf2-sha256$1000$", 0), 0u) << stored;
  EXPECT_EQ(stored.find("Секрет"), std::string::npos);
  EXPECT_TRUE(CheckUserModePassword(UserMode::Administrator, "Секрет-1", hive));
  EXPECT_FALSE(CheckUserModePassword(UserMode::Administrator, "8416", hive));
  EXPECT_FALSE(CheckUserModePassword(UserMode::Administrator, "Секрет-2", hive));
  EXPECT_TRUE(CheckUserModePassword(UserMode::Calibrator, "7391", hive));  // the other mode untouched
  // Two settings of one password get different salts.
  ASSERT_EQ(SetUserModePassword(UserMode::Administrator, "Секрет-1", hive, 1000), RegStatus::Ok);
  std::string again;
  hive.ReadString(kUserModesKey, "Administrator", again);
  EXPECT_NE(again, stored);
  // An empty password cannot be set; the refusal comes back as WriteFailed.
  EXPECT_EQ(SetUserModePassword(UserMode::Administrator, "", hive, 1000), RegStatus::WriteFailed);
  ASSERT_EQ(ResetUserModePassword(UserMode::Administrator, hive), RegStatus::Ok);
  EXPECT_TRUE(CheckUserModePassword(UserMode::Administrator, "8416", hive));
}

TEST(UserModes, MalformedValuesLetNothingThrough) {
  // The control case: a well-formed hash passes, so the refusals below are not those of a check
  // that refuses everything.
  const std::string good = MakeUserModeHash("1234", 10);
  ASSERT_TRUE(CheckPasswordAgainstHash(good, "1234"));
  // Covers a wrong scheme, counts that are zero, negative or too large, odd-length, non-hex, empty
  // or overlong fields, and a missing field. The entry built from good + "$00" still holds the
  // right hash for "1234", so only its extra field can get it refused.
  const std::vector<std::string> bad = {
      "",
      "1234",
      "pbkdf2-sha1$10$00112233$00112233",
      "pbkdf2-sha256$0$00112233$00112233",
      "pbkdf2-sha256$99999999999$00112233$00112233",
      "pbkdf2-sha256$20000000$00112233$00112233",
      "pbkdf2-sha256$-5$00112233$00112233",
      "pbkdf2-sha256$10$0011223$00112233",
      "pbkdf2-sha256$10$zz112233$00112233",
      "pbkdf2-sha256$10$$00112233",
      "pbkdf2-sha256$10$00112233$",
      "pbkdf2-sha256$10$00112233",
      good + "$00",
      "pbkdf2-sha256$10$" + std::string(130, '0') + "$00112233",
  };
  for (const std::string& v : bad) EXPECT_FALSE(CheckPasswordAgainstHash(v, "1234")) << v;

  testsupport::TempEnvironment env;
  RegistryHive hive(env.registryFile());
  ASSERT_EQ(hive.WriteString(kUserModesKey, "Calibrator", "garbage"), RegStatus::Ok);
  // A damaged value does not count as an absent one: the built-in password stays shut out until
  // the value is removed.
  EXPECT_FALSE(CheckUserModePassword(UserMode::Calibrator, "7391", hive));
  ASSERT_EQ(hive.DeleteValue(kUserModesKey, "Calibrator"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteDword(kUserModesKey, "Calibrator", 7391), RegStatus::Ok);  // wrong type
  EXPECT_FALSE(CheckUserModePassword(UserMode::Calibrator, "7391", hive));
  // An unreadable store: the built-in password is not accepted either.
  testsupport::WriteFile(env.registryFile(), "not a registry file\n");
  // This mode has no stored value, so only the state of the store can refuse its built-in
  // password. The hive was opened before the file was overwritten, so the check has to notice the
  // change.
  EXPECT_FALSE(CheckUserModePassword(UserMode::Administrator, "8416", hive));
}

}  // namespace
