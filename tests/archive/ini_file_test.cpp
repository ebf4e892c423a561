/*
 * Drives TIniFile through text: Parse takes Windows-1251 bytes, the readers hand back converted
 * strings and match names without regard to case, and Serialize writes the entries out again in
 * Windows-1251 with CR LF. The first two tests share the constant kWindowsFile; each test builds
 * its own TIniFile, so the tests can run in any order. Where a round trip matters, a second object
 * parses what the first one produced, so nothing held in memory can hide a loss. Only the last
 * test goes through Load and Save, inside a temporary folder.
 */
#include "archive/ini_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/temp_env.h"

namespace {

// A file as a Windows machine writes it: CR LF, Windows-1251, comma decimals, mixed case.
const std::string kWindowsFile =
    "; written elsewhere\r\n"
    "[JAN-26\\D05\\Experiment.001]\r\n"
    "Date=05.01.2026\r\n"
    "LocalNumber=1\r\n"
    "ExperimentName=\xCF\xF0\xEE\xE1\xE0 \xB9"
    "1\r\n"  // "Проба №1"
    "PreciseTime=46027,4309027778\r\n"
    "\r\n"
    "[jan-26\\d05\\experiment.002]\n"  // LF alone
    "  Date = 05.01.2026  \n"
    "Quoted=\"  keeps blanks  \"\n"
    "note without equals sign\n"
    "Empty=\n"
    "[Last]\r"  // CR alone, last line without a line end
    "K=v";

}  // namespace

TEST(IniFile, ReadsAFileWrittenOnWindows) {
  TIniFile ini;
  ini.Parse(kWindowsFile);
  ASSERT_EQ(ini.ReadSections(),
            (std::vector<std::string>{"JAN-26\\D05\\Experiment.001", "jan-26\\d05\\experiment.002", "Last"}));
  // Names come back as the file spells them, even though the section is asked for in upper case.
  EXPECT_EQ(ini.ReadSection("JAN-26\\D05\\EXPERIMENT.001"),
            (std::vector<std::string>{"Date", "LocalNumber", "ExperimentName", "PreciseTime"}));
  EXPECT_EQ(ini.ReadString("jan-26\\d05\\experiment.001", "experimentname", "-"), "Проба №1");
  EXPECT_DOUBLE_EQ(ini.ReadFloat("JAN-26\\D05\\Experiment.001", "PreciseTime", 0), 46027.4309027778);
  EXPECT_EQ(ini.ReadInteger("JAN-26\\D05\\Experiment.001", "LocalNumber", -1), 1);
  EXPECT_EQ(ini.ReadString("JAN-26\\D05\\Experiment.002", "DATE", "-"), "05.01.2026");
  // Quotes are taken off and protect the blanks inside them, while the unquoted Date above loses
  // the blanks around its name and value.
  EXPECT_EQ(ini.ReadString("JAN-26\\D05\\Experiment.002", "Quoted", "-"), "  keeps blanks  ");
  // A key with nothing after the equals sign exists, so its empty value wins over the default.
  // Only an absent key or section yields the default.
  EXPECT_EQ(ini.ReadString("JAN-26\\D05\\Experiment.002", "Empty", "-"), "");
  EXPECT_EQ(ini.ReadString("JAN-26\\D05\\Experiment.002", "Missing", "-"), "-");
  EXPECT_EQ(ini.ReadString("Nowhere", "Date", "def"), "def");
  EXPECT_EQ(ini.ReadString("last", "k", "-"), "v");
  // The line without an equals sign is not listed as a key, yet Serialize has to keep it.
  EXPECT_EQ(ini.ReadSection("JAN-26\\D05\\Experiment.002"),
            (std::vector<std::string>{"Date", "Quoted", "Empty"}));
}

TEST(IniFile, WritesCrLfWindows1251AndKeepsOrderAndComments) {
  TIniFile ini;
  ini.Parse(kWindowsFile);
  ini.WriteString("JAN-26\\D05\\EXPERIMENT.001", "localnumber", "7");  // in place, name as it stood
  ini.WriteString("JAN-26\\D05\\Experiment.001", "New", "Ёж");         // at the end of its section
  ini.WriteString("Новая", "Ключ", "значение");                        // a new section at the end
  ini.EraseSection("LAST");
  // The blank line is not written back and the blanks around Date are gone, but the quotes stay,
  // since without them the value would lose its blanks on the next Parse. The literal is split
  // after \xB9 because a hex escape swallows every hex digit that follows, here the 1.
  const std::string expected =
      "; written elsewhere\r\n"
      "[JAN-26\\D05\\Experiment.001]\r\n"
      "Date=05.01.2026\r\n"
      "LocalNumber=7\r\n"
      "ExperimentName=\xCF\xF0\xEE\xE1\xE0 \xB9"
      "1\r\n"
      "PreciseTime=46027,4309027778\r\n"
      "New=\xA8\xE6\r\n"
      "[jan-26\\d05\\experiment.002]\r\n"
      "Date=05.01.2026\r\n"
      "Quoted=\"  keeps blanks  \"\r\n"
      "note without equals sign\r\n"
      "Empty=\r\n"
      "[\xCD\xEE\xE2\xE0\xFF]\r\n"
      "\xCA\xEB\xFE\xF7=\xE7\xED\xE0\xF7\xE5\xED\xE8\xE5\r\n";
  EXPECT_EQ(ini.Serialize(), expected);
}

TEST(IniFile, CyrillicNamesCompareWithoutCase) {
  TIniFile ini;
  ini.WriteString("Настройки Ёлки", "Ключ", "1");
  EXPECT_TRUE(ini.SectionExists("НАСТРОЙКИ ёЛКИ"));
  EXPECT_EQ(ini.ReadString("настройки ёлки", "КЛЮЧ", "-"), "1");
  // Ё lies outside the run from А to Я, so one fixed shift between lower and upper case does not
  // cover it.
  EXPECT_EQ(TIniFile::FoldName("abcЯяЁё"), "ABCЯЯЁЁ");
  EXPECT_NE(TIniFile::FoldName("Ж"), TIniFile::FoldName("Ш"));
}

TEST(IniFile, LineBreaksCannotAddEntries) {
  TIniFile ini;
  // CR and LF each become one blank, which is why two blanks stand on either side of [B] when the
  // value is read back.
  ini.WriteString("A", "Name", "evil\r\n[B]\r\nX=1");
  ini.WriteString("A\nB", "K\r", "v");
  TIniFile back;
  back.Parse(ini.Serialize());
  EXPECT_EQ(back.ReadSections(), (std::vector<std::string>{"A", "A B"}));
  EXPECT_EQ(back.ReadString("A", "Name", "-"), "evil  [B]  X=1");
  EXPECT_EQ(back.ReadString("A B", "K", "-"), "v");
}

TEST(IniFile, NumbersInEitherForm) {
  // The default is -1 in both reads, so it marks refused text; the 32 set bits of $FFFFFFFF are -1
  // in their own right. 99999999999 exceeds int32 and gives the default instead of a wrapped
  // number, while the double holds it exactly. Hexadecimal is accepted for integers only.
  TIniFile ini;
  const struct {
    const char* text;
    int32_t integer;
    double real;
  } cases[] = {
      {"42", 42, 42.0},        {"-7", -7, -7.0},    {"+5", 5, 5.0},     {"0x1F", 31, -1.0},
      {"$FFFFFFFF", -1, -1.0}, {"3,25", -1, 3.25},  {"3.25", -1, 3.25}, {"1e3", -1, 1000.0},
      {"", -1, -1.0},          {"abc", -1, -1.0},   {"--5", -1, -1.0},  {"99999999999", -1, 99999999999.0},
      {" 12 ", 12, 12.0},      {"1.2.3", -1, -1.0},
  };
  for (const auto& c : cases) {
    ini.WriteString("N", "V", c.text);
    EXPECT_EQ(ini.ReadInteger("N", "V", -1), c.integer) << c.text;
    EXPECT_EQ(ini.ReadFloat("N", "V", -1.0), c.real) << c.text;
  }
  EXPECT_EQ(TIniFile::FormatFloat(46027.4309027778, ','), "46027,4309027778");
  EXPECT_EQ(TIniFile::FormatFloat(46027.0, ','), "46027");
  // The sum is really 0.30000000000000004; the output drops that binary noise yet keeps all 15
  // digits of 46027.4309027778.
  EXPECT_EQ(TIniFile::FormatFloat(0.1 + 0.2, '.'), "0.3");
}

TEST(IniFile, MalformedTextNeverFailsAndReadsPredictably) {
  // A key before the first section creates none, a missing bracket ends the name at the line end,
  // and an empty name is still a section. The text with zero bytes needs an explicit length, or it
  // would stop at the first one.
  const struct {
    std::string text;
    std::vector<std::string> sections;
  } cases[] = {
      {"", {}},
      {"key=value without section\r\n", {}},
      {"[unterminated\r\nK=V\r\n", {"unterminated"}},
      {"[]\r\n=value\r\n", {""}},
      {"[A]\r\n[a]\r\nK=2\r\n", {"A"}},  // a repeated section adds to the first
      {std::string("[A\0B]\r\nK=\0\r\n", 13), {std::string("A\0B", 3)}},
      {"[" + std::string(100000, 'x') + "]", {std::string(100000, 'x')}},
      {"\xFF\xFE[\x98]\r\n", {}},
  };
  for (const auto& c : cases) {
    TIniFile ini;
    ini.Parse(c.text);
    EXPECT_EQ(ini.ReadSections(), c.sections);
    TIniFile again;
    again.Parse(ini.Serialize());
    EXPECT_EQ(again.ReadSections().size(), c.sections.size());
  }
  TIniFile ini;
  ini.Parse("[A]\r\n[a]\r\nK=2\r\n");
  EXPECT_EQ(ini.ReadInteger("A", "K", 0), 2);
}

TEST(IniFile, SaveReplacesTheFileWholeAndLoadTakesItBack) {
  testsupport::TempDir dir;
  TIniFile ini(dir / "Config.ini");
  EXPECT_EQ(ini.Load(), 0) << "a missing file is an empty one";
  EXPECT_EQ(ini.SectionCount(), 0u);
  ini.WriteInteger("S", "A", 1);
  ini.WriteBool("S", "B", true);
  ini.WriteFloat("S", "C", 2.5, ',');
  ASSERT_EQ(ini.Save(), 0);
  EXPECT_EQ(testsupport::ReadFile(dir / "Config.ini"), "[S]\r\nA=1\r\nB=1\r\nC=2,5\r\n");
  // Save must leave Config.ini as the sole entry of the folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "Config.ini") << "no temporary file is left";
  }
  TIniFile back(dir / "Config.ini");
  ASSERT_EQ(back.Load(), 0);
  EXPECT_TRUE(back.ReadBool("s", "b", false));
  EXPECT_EQ(back.ReadFloat("S", "C", 0), 2.5);
  back.DeleteKey("S", "B");
  EXPECT_EQ(back.ReadSection("S"), (std::vector<std::string>{"A", "C"}));

  // Save does not create missing folders; it reports failure through a nonzero result.
  TIniFile nowhere(dir / "missing-folder" / "x.ini");
  nowhere.WriteString("S", "K", "V");
  EXPECT_NE(nowhere.Save(), 0);
  TIniFile folder(dir.path());
  EXPECT_NE(folder.Load(), 0) << "a folder is no ini file";
}
