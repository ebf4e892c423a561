/*
 * Holds the CP1251 conversion to the system's iconv byte by byte, then checks what becomes of text
 * that does not fit: characters CP1251 lacks, malformed UTF-8, and strings longer than a fixed
 * field. The last test turns to folder and file lookup, run inside a temporary environment whose
 * root serves as the home directory. Its steps build on each other, since each one changes the
 * environment or the files that the next lookup sees.
 */
#include "platform/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cstring>

#include "platform/paths.h"
#include "tests/support/temp_env.h"

namespace {

// The system's converter, as an independent reference for the whole table.
std::string IconvToUtf8(const std::string& cp1251) {
  iconv_t cd = iconv_open("UTF-8", "CP1251");
  // "?" stands for no reference, whether the converter is missing or it refuses the byte; the
  // caller then skips the comparison but still checks the round trip.
  if (cd == reinterpret_cast<iconv_t>(-1)) return "?";
  std::string in = cp1251, out(16, '\0');
  char* inp = in.data();
  char* outp = out.data();
  size_t inLeft = in.size(), outLeft = out.size();
  const size_t r = iconv(cd, &inp, &inLeft, &outp, &outLeft);
  iconv_close(cd);
  if (r == static_cast<size_t>(-1)) return "?";
  // iconv lowers outLeft by what it wrote: a two-byte letter leaves 14 of 16, so the string is cut
  // to 2.
  out.resize(out.size() - outLeft);
  return out;
}

TEST(Cp1251, EveryByteMatchesTheSystemConverterAndRoundTrips) {
  for (int b = 1; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = platform::Cp1251ToUtf8(one);
    // 0x98 has no character, so it becomes U+FFFD and cannot be converted back; the round trip is
    // skipped for it.
    if (b == 0x98) {
      EXPECT_EQ(utf8, "\xEF\xBF\xBD") << "unassigned byte";
      continue;
    }
    const std::string reference = IconvToUtf8(one);
    if (reference != "?") {
      EXPECT_EQ(utf8, reference) << "byte " << b;
    }
    EXPECT_EQ(platform::Utf8ToCp1251(utf8), one) << "byte " << b;
  }
}

TEST(Cp1251, CyrillicRoundTripAndUnmappable) {
  const std::string text = "Датчик крутящего момента №5, ёмкость «Ё»";
  const std::string bytes = platform::Utf8ToCp1251(text);
  EXPECT_EQ(bytes.substr(0, 6), "\xC4\xE0\xF2\xF7\xE8\xEA");
  EXPECT_EQ(platform::Cp1251ToUtf8(bytes), text);
  // One "?" per character, not per byte: three bytes of CJK and four of emoji each give one. The
  // literal is split because "b" and "c" would otherwise be read as further hex digits of the
  // escape before them.
  EXPECT_EQ(platform::Utf8ToCp1251("a\xE4\xB8\xAD"
                                   "b\xF0\x9F\x98\x80"
                                   "c"),
            "a?b?c")
      << "CJK and emoji";
  EXPECT_EQ(platform::Utf8ToCp1251("x\xC3"
                                   "y\xFF"
                                   "z\xE0\x80"),
            "x?y?z??")
      << "malformed UTF-8: one ? per stray byte";
}

TEST(Cp1251, FixedFieldsAreCutAndTerminated) {
  char field[6];
  // The filler shows that the terminator and the zeros are written by the call and were not there
  // before.
  std::memset(field, 'Z', sizeof field);
  platform::PutCp1251Field("Привет мир", field, sizeof field);
  // Six bytes hold five letters and the terminator. The explicit length keeps the comparison from
  // stopping at the zero.
  EXPECT_EQ(std::string(field, 6), std::string("\xCF\xF0\xE8\xE2\xE5\0", 6));
  EXPECT_EQ(platform::GetCp1251Field(field, sizeof field), "Приве");

  platform::PutCp1251Field("ab", field, sizeof field);
  EXPECT_EQ(std::string(field, 6), std::string("ab\0\0\0\0", 6)) << "rest zero-filled";

  const char unterminated[4] = {'\xC0', '\xC1', '\xC2', '\xC3'};
  EXPECT_EQ(platform::GetCp1251Field(unterminated, 4), "АБВГ") << "a full field without a zero";
}

TEST(Paths, DocumentsFolderAndCaseInsensitiveLookup) {
  testsupport::TempEnvironment env;
  EXPECT_EQ(platform::DocumentsFolder(), env.documents());
  env.Set("XDG_DOCUMENTS_DIR", "");
  EXPECT_EQ(platform::DocumentsFolder(), env.root() / "Documents");
  testsupport::WriteFile(env.root() / ".config" / "user-dirs.dirs",
                         "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
  // The variable is empty now, so the folder comes from user-dirs.dirs, with $HOME expanded; the
  // file is seen without a restart.
  EXPECT_EQ(platform::DocumentsFolder(), env.root() / "Dokumente");
  // A file dialog opens in the Documents folder where it is there, else at home, never where the
  // process was started; a missing Documents folder is not made for it.
  std::filesystem::create_directories(env.root() / "Started");
  // The working directory belongs to the whole process, so it is put back below for the tests that
  // follow.
  const std::filesystem::path started = std::filesystem::current_path();
  std::filesystem::current_path(env.root() / "Started");
  EXPECT_EQ(platform::FileDialogFolder(), env.root());
  EXPECT_FALSE(std::filesystem::exists(env.root() / "Dokumente"));
  std::filesystem::create_directories(env.root() / "Dokumente");
  EXPECT_EQ(platform::FileDialogFolder(), env.root() / "Dokumente");
  std::filesystem::current_path(started);

  testsupport::WriteFile(env.root() / "SENSORS.DAT", "x");
  EXPECT_EQ(platform::FindCaseInsensitive(env.root(), "sensors.dat"), env.root() / "SENSORS.DAT");
  // With no match the path comes back as asked for, not empty.
  EXPECT_EQ(platform::FindCaseInsensitive(env.root(), "missing.p"), env.root() / "missing.p");
}

}  // namespace
