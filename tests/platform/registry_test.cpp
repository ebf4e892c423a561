/*
 * Checks a registry kept as a text file in the .reg format, from the parser up to the per-user
 * hive. The lowest layer, RegistryData, turns text into keys and values and back; RegistryHive
 * puts that text in a file and reports a RegStatus; TRegistry works on one open key of a hive. The
 * file tests share a fixture that gives them a fresh temporary directory, and they often compare
 * the file's exact bytes, so a change in print order, spelling or line wrapping shows up here. The
 * last tests cover COM port mapping, the choice of the default path and writers that run at the
 * same time.
 */
#include "platform/registry.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using platform::ComDevicePath;
using platform::kPortsKey;
using platform::MappedComNumbers;
using platform::RegistryData;
using platform::RegistryHive;
using platform::RegStatus;
using platform::RegValue;
using platform::TRegistry;

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kGlobal = "Software\\Kadren\\Transducer\\Config\\Global";
// The header line and the blank line after it, which is what Print gives for data without keys.
// Expected texts are built on it.
const std::string kHead = "Windows Registry Editor Version 5.00\n\n";

// Gives a test its own directory, so hive files, lock files and leftovers of one test cannot reach
// another.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the path has to be a writable string, and dir_ is
    // taken from it after the call.
    std::string tmpl = (fs::temp_directory_path() / "registry_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    hivePath_ = dir_ / "registry.reg";
  }
  void TearDown() override {
    // The error_code overload reports a failed removal through ec instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Truncates and rewrites the file in place, so an existing file keeps its inode; the test with
  // an outside editor depends on that. Binary mode keeps CR and LF as given.
  static void WriteText(const fs::path& file, const std::string& text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
  }
  static std::string ReadText(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  // Directory order is unspecified, so the names are sorted before tests compare them with a fixed
  // list.
  std::vector<std::string> DirEntries() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
  fs::path hivePath_;
};

// Counts up from 0 and wraps after 255, so Bytes(256) holds each byte value once and Bytes(30)
// ends with 1d.
std::vector<uint8_t> Bytes(size_t n) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i);
  return v;
}

TEST_F(RegistryTest, RoundTripsEveryValueType) {
  const std::string cyrillic = "Путь: C:\\Архив \"Ёлка\" ё";
  const std::string multiLine = "строка 1\r\nline 2\n😀";
  const std::vector<uint8_t> all = Bytes(256);
  {
    // The inner scope destroys the writing hive before the file is read back through another one.
    RegistryHive hive(hivePath_);
    ASSERT_EQ(hive.WriteDword(kGlobal, "Zero", 0), RegStatus::Ok);
    ASSERT_EQ(hive.WriteDword(kGlobal, "Max", 0xFFFFFFFFu), RegStatus::Ok);
    ASSERT_EQ(hive.WriteString(kGlobal, "Empty", ""), RegStatus::Ok);
    ASSERT_EQ(hive.WriteString(kGlobal, "Имя", cyrillic), RegStatus::Ok);
    ASSERT_EQ(hive.WriteString(kGlobal, "Lines", multiLine), RegStatus::Ok);
    ASSERT_EQ(hive.WriteString(kGlobal, "", "default"), RegStatus::Ok);
    // A null pointer is accepted together with size 0; the value then exists with no bytes, which
    // differs from a missing value.
    ASSERT_EQ(hive.WriteBinary(kGlobal, "NoBytes", nullptr, 0), RegStatus::Ok);
    ASSERT_EQ(hive.WriteBinary(kGlobal, "AllBytes", all.data(), all.size()), RegStatus::Ok);
  }
  RegistryHive fresh(hivePath_);  // nothing cached: everything comes from the file
  // The outputs start with values that differ from the expected ones (1 here, "x" and {9} below),
  // so a read that returned Ok without storing anything would fail the test.
  uint32_t d = 1;
  EXPECT_EQ(fresh.ReadDword(kGlobal, "Zero", d), RegStatus::Ok);
  EXPECT_EQ(d, 0u);
  EXPECT_EQ(fresh.ReadDword(kGlobal, "Max", d), RegStatus::Ok);
  EXPECT_EQ(d, 0xFFFFFFFFu);
  std::string s = "x";
  EXPECT_EQ(fresh.ReadString(kGlobal, "Empty", s), RegStatus::Ok);
  EXPECT_EQ(s, "");
  EXPECT_EQ(fresh.ReadString(kGlobal, "Имя", s), RegStatus::Ok);
  EXPECT_EQ(s, cyrillic);
  EXPECT_EQ(fresh.ReadString(kGlobal, "Lines", s), RegStatus::Ok);
  EXPECT_EQ(s, multiLine);
  EXPECT_EQ(fresh.ReadString(kGlobal, "", s), RegStatus::Ok);
  EXPECT_EQ(s, "default");
  std::vector<uint8_t> b{9};
  EXPECT_EQ(fresh.ReadBinary(kGlobal, "NoBytes", b), RegStatus::Ok);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(fresh.ReadBinary(kGlobal, "AllBytes", b), RegStatus::Ok);
  EXPECT_EQ(b, all);

  // Another type, a missing value, a missing key: the output stays as it was.
  s = "keep";
  EXPECT_EQ(fresh.ReadString(kGlobal, "Zero", s), RegStatus::WrongType);
  EXPECT_EQ(fresh.ReadString(kGlobal, "Nope", s), RegStatus::Missing);
  EXPECT_EQ(fresh.ReadString("Software\\Nope", "Zero", s), RegStatus::Missing);
  EXPECT_EQ(s, "keep");

  std::vector<std::string> names;
  // Names come back in the order of their first writing, not sorted.
  EXPECT_EQ(fresh.ValueNames(kGlobal, names), RegStatus::Ok);
  EXPECT_EQ(names,
            (std::vector<std::string>{"Zero", "Max", "Empty", "Имя", "Lines", "", "NoBytes", "AllBytes"}));

  // The printed text parses back to the same text.
  RegistryData snap;
  ASSERT_EQ(fresh.Snapshot(snap), RegStatus::Ok);
  RegistryData again;
  ASSERT_TRUE(again.Parse(snap.Print()));
  EXPECT_EQ(again.Print(), snap.Print());
  // The file holds exactly what Print gives, with nothing added by the hive.
  EXPECT_EQ(snap.Print(), ReadText(hivePath_));
}

TEST_F(RegistryTest, WritesGoldenText) {
  RegistryHive hive(hivePath_);
  ASSERT_EQ(hive.WriteDword(kGlobal, "KolKan", 2), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kGlobal, "ARXDIR", "C:\\Архив \"1\""), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kGlobal, "", "по умолчанию"), RegStatus::Ok);
  // Thirty bytes are enough to force a wrapped line: the golden text has 22 of them (00 to 15) on
  // the first line, then a backslash, and the other 8 (16 to 1d) on an indented second line.
  const std::vector<uint8_t> blob = Bytes(30);
  ASSERT_EQ(hive.WriteBinary(kGlobal, "Blob", blob.data(), blob.size()), RegStatus::Ok);
  ASSERT_EQ(hive.WriteBinary(kGlobal, "Empty", nullptr, 0), RegStatus::Ok);
  // The explicit length 9 keeps the NUL inside the string: a, LF, two bytes for the Cyrillic
  // letter, NUL and "tail". The line break forces the hex(1) form, which is UTF-16LE: 61,00 then
  // 0a,00 then 31,04 and the terminator 00,00. The text after the NUL is not stored.
  ASSERT_EQ(hive.WriteString(kGlobal, "Note", std::string("a\nб\0tail", 9)), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM3", "/dev/ttyUSB0"), RegStatus::Ok);
  // Both the path and the name differ from the first write in case alone, so this changes KolKan
  // from 2 to 3. The golden text shows the new number at the old place under the old spelling.
  ASSERT_EQ(hive.WriteDword("SOFTWARE\\kadren\\transducer\\CONFIG\\global", "KOLKAN", 3), RegStatus::Ok);
  ASSERT_EQ(hive.CreateKey("Software\\Kadren\\Transducer\\Config\\Kanal1"), RegStatus::Ok);

  // Parents that were created on the way get sections of their own without values. Sections follow
  // the order of creation, not the tree: Kanal1 comes after Ports, although it is a sibling of
  // Global.
  const std::string golden =
      "Windows Registry Editor Version 5.00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config]\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Global]\n"
      "\"KolKan\"=dword:00000003\n"
      "\"ARXDIR\"=\"C:\\\\Архив \\\"1\\\"\"\n"
      "@=\"по умолчанию\"\n"
      "\"Blob\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,\\\n"
      "  16,17,18,19,1a,1b,1c,1d\n"
      "\"Empty\"=hex:\n"
      "\"Note\"=hex(1):61,00,0a,00,31,04,00,00\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Ports]\n"
      "\"COM3\"=\"/dev/ttyUSB0\"\n"
      "\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Kanal1]\n"
      "\n";
  EXPECT_EQ(ReadText(hivePath_), golden);
  // Only the hive and its lock file: no temporary file is left behind.
  EXPECT_EQ(DirEntries(), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
}

TEST_F(RegistryTest, NamesCompareWithoutCaseAndKeepTheirSpelling) {
  RegistryHive hive(hivePath_);
  struct Case {
    std::string writeKey, writeName, readKey, readName;
  };
  // The third row needs case folding beyond ASCII, for Cyrillic in UTF-8. The fourth shows that
  // leading, doubled and trailing separators in a path are ignored. The second spells KADREN
  // differently from the key the first row made, and must land under that same key.
  const Case cases[] = {
      {"Software\\Kadren\\Transducer", "KolKan", "SOFTWARE\\kadren\\TRANSDUCER", "kolkan"},
      {"Software\\KADREN\\Transducer_Prosmotr", "NoFilter", "software\\Kadren\\transducer_prosmotr",
       "NOFILTER"},
      {"Настройки\\Ёлка", "Значение", "НАСТРОЙКИ\\ёЛКА", "зНАЧЕНИЕ"},
      {"\\Software\\\\Kadren\\Extra\\", "x", "Software\\Kadren\\Extra", "X"},
  };
  uint32_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.writeKey);
    // The first row stores 1 and then 101 through the other spelling, the second 2 and then 102,
    // and so on, so a value left over from an earlier row cannot pass for the right one.
    ASSERT_EQ(hive.WriteDword(c.writeKey, c.writeName, ++n), RegStatus::Ok);
    uint32_t got = 0;
    EXPECT_EQ(hive.ReadDword(c.readKey, c.readName, got), RegStatus::Ok);
    EXPECT_EQ(got, n);
    EXPECT_EQ(hive.KeyStatus(c.readKey), RegStatus::Ok);
    // Writing under the other spelling changes the same value.
    ASSERT_EQ(hive.WriteDword(c.readKey, c.readName, n + 100), RegStatus::Ok);
    // A single name in the list proves that the second write added no twin, and its spelling
    // proves that the first one was kept.
    std::vector<std::string> names;
    ASSERT_EQ(hive.ValueNames(c.readKey, names), RegStatus::Ok);
    EXPECT_EQ(names, std::vector<std::string>{c.writeName});
  }
  // Different letters stay different names.
  uint32_t v = 7;
  EXPECT_EQ(hive.ReadDword("Software\\Kadren\\Transducer", "KolKa", v), RegStatus::Missing);
  // Folding joins upper and lower case only: Ё and ё are the same letter here, Ё and Е are not.
  EXPECT_EQ(hive.ReadDword("Настройки\\Елка", "Значение", v), RegStatus::Missing);
  EXPECT_EQ(v, 7u);

  // Children keep the spelling of their first creation; the parent path is spelled as stored.
  std::vector<std::string> subs;
  ASSERT_EQ(hive.SubKeyNames("software\\KADREN", subs), RegStatus::Ok);
  EXPECT_EQ(subs, (std::vector<std::string>{"Transducer", "Transducer_Prosmotr", "Extra"}));
  ASSERT_EQ(hive.SubKeyNames("", subs), RegStatus::Ok);
  EXPECT_EQ(subs, (std::vector<std::string>{"Software", "Настройки"}));
  EXPECT_NE(ReadText(hivePath_).find("[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer_Prosmotr]"),
            std::string::npos);

  // A key goes with its sub-keys, whatever the spelling; HKEY_CURRENT_USER itself stays.
  ASSERT_EQ(hive.DeleteKey("SOFTWARE\\KADREN"), RegStatus::Ok);
  EXPECT_EQ(hive.KeyStatus("Software\\Kadren\\Extra"), RegStatus::Missing);
  EXPECT_EQ(hive.KeyStatus("Software"), RegStatus::Ok);
  EXPECT_EQ(hive.DeleteKey("Software\\Kadren"), RegStatus::Missing);
  // The root has no parent to be removed from, and the request is refused with WriteFailed rather
  // than emptying the hive.
  EXPECT_EQ(hive.DeleteKey(""), RegStatus::WriteFailed);
  EXPECT_EQ(hive.DeleteValue("настройки\\ёлка", "ЗНАЧЕНИЕ"), RegStatus::Ok);
  EXPECT_EQ(hive.DeleteValue("настройки\\ёлка", "ЗНАЧЕНИЕ"), RegStatus::Missing);
}

TEST(RegistryDataTest, ParsesLiberallyIntoCanonicalText) {
  const std::string h = "Windows Registry Editor Version 5.00\n";
  struct Case {
    const char* what;
    std::string in;
    std::string out;
  };
  // The typed hex row holds most of the conversions. hex(4):0a,00,00,80 is little-endian, so it
  // becomes dword:8000000a. In "u", 3d,d8,00,de is the surrogate pair D83D DE00, one emoji; 00,dc
  // is a low surrogate on its own and turns into U+FFFD; the odd last byte 41 is dropped. Strings
  // end at the first 00,00, which cuts 43,00 from "s". hex(2) becomes a plain string, while hex(7)
  // and hex(b) keep their bytes but lose their type.
  const Case cases[] = {
      {"empty file", "", kHead},
      {"comments and blanks only", "\n  ; nothing\n\n", kHead},
      {"BOM, CRLF, comments, lower-case root, implied parent",
       "\xEF\xBB\xBFWindows Registry Editor Version 5.00\r\n\r\n; c\r\n[hkey_current_user\\A\\B]\r\n"
       "\"x\"=dword:0000000A\r\n\r\n",
       kHead + "[HKEY_CURRENT_USER\\A]\n\n[HKEY_CURRENT_USER\\A\\B]\n\"x\"=dword:0000000a\n\n"},
      {"hex continuation lines, spaces, short dword, empty hex",
       h + "[HKEY_CURRENT_USER\\K]\n  \"b\" = hex:01,02,\\\n   03 , "
           "4,\\\n\n\"d\"=DWORD:A\n\"e\"=hex:\n@=\"v\"  \n",
       kHead +
           "[HKEY_CURRENT_USER\\K]\n\"b\"=hex:01,02,03,04\n\"d\"=dword:0000000a\n\"e\"=hex:\n@=\"v\"\n\n"},
      {"typed hex data",
       h + "[HKEY_CURRENT_USER\\K]\n\"s\"=hex(1):41,00,0d,00,0a,00,42,00,00,00,43,00\n"
           "\"e\"=hex(2):25,00,50,00,00,00\n\"d\"=hex(4):0a,00,00,80\n\"m\"=hex(7):61,00,00,00,00,00\n"
           "\"q\"=HEX(B):01,00,00,00,00,00,00,00\n\"u\"=hex(1):3d,d8,00,de,00,dc,41\n",
       kHead + "[HKEY_CURRENT_USER\\K]\n\"s\"=hex(1):41,00,0d,00,0a,00,42,00,00,00\n\"e\"=\"%P\"\n"
               "\"d\"=dword:8000000a\n\"m\"=hex:61,00,00,00,00,00\n\"q\"=hex:01,00,00,00,00,00,00,00\n"
               "\"u\"=\"😀\xEF\xBF\xBD\"\n\n"},
      {"repeated keys merge, a repeated value keeps its first place and name",
       h + "[HKEY_CURRENT_USER\\K]\n\"v\"=dword:1\n[HKEY_CURRENT_USER]\n@=\"root\"\n"
           "[HKEY_CURRENT_USER\\k\\Sub]\n[HKEY_CURRENT_USER\\K]\n\"V\"=\"now a string\"\n\"w\"=\"x\"\n",
       kHead + "[HKEY_CURRENT_USER\\K]\n\"v\"=\"now a "
               "string\"\n\"w\"=\"x\"\n\n[HKEY_CURRENT_USER]\n@=\"root\"\n\n"
               "[HKEY_CURRENT_USER\\K\\Sub]\n\n"},
      {"escapes; other backslashes stand for themselves; brackets in names",
       h + "[HKEY_CURRENT_USER\\a]b]\n\"a\\\\b\\\"c\"=\"1\\\\2\\\"3\\x;\"\n\"\"=\"empty name\"\n",
       kHead + "[HKEY_CURRENT_USER\\a]b]\n\"a\\\\b\\\"c\"=\"1\\\\2\\\"3\\\\x;\"\n@=\"empty name\"\n\n"},
  };
  // In the row on repeated keys, K keeps its first place though it is opened again at the end, and
  // "V" replaces the number in "v" with a string without moving or renaming it. The header written
  // with a small k prints with the stored capital K.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryData data;
    ASSERT_TRUE(data.Parse(c.in));
    EXPECT_EQ(data.Print(), c.out);
  }
}

TEST(RegistryDataTest, RejectsCorruptTextAndKeepsItsData) {
  const std::string h = "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n";
  // These mark where the tolerance of the parser ends. A short dword is accepted, but nine digits
  // are not. A comment needs its own line and cannot follow a key header. Hex bytes have at most
  // two digits, no gap between commas, and a continuation needs a next line. hex(4) with three
  // bytes is no DWORD. Deletion forms with a minus sign are refused too. The last text is given
  // with its length, 14, because it contains a NUL.
  const std::string corrupt[] = {
      "[HKEY_CURRENT_USER\\K]\n\"a\"=dword:1\n",  // no header
      "REGEDIT4\n[HKEY_CURRENT_USER\\K]\n",
      "Windows Registry Editor Version 5.00\n\"a\"=dword:1\n",  // value before any key
      "Windows Registry Editor Version 5.00\n[HKEY_LOCAL_MACHINE\\K]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USERX]\n",
      "Windows Registry Editor Version 5.00\n[-HKEY_CURRENT_USER\\K]\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K\n",
      "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K] ; note\n",
      h + "garbage\n",
      h + "\"a\"=\"open\n",
      h + "\"a=dword:1\n",
      h + "\"a\" dword:1\n",
      h + "@\n",
      h + "\"a\"=\"b\" c\n",
      h + "\"a\"=-\n",
      h + "\"a\"=qword:1\n",
      h + "\"a\"=dword:\n",
      h + "\"a\"=dword:123456789\n",
      h + "\"a\"=dword:xyz\n",
      h + "\"a\"=dword:1 2\n",
      h + "\"a\"=hex:1g\n",
      h + "\"a\"=hex:123\n",
      h + "\"a\"=hex:01,,02\n",
      h + "\"a\"=hex:,\n",
      h + "\"a\"=hex 01\n",
      h + "\"a\"=hex:01,\\",
      h + "\"a\"=hex(4):01,02,03\n",
      h + "\"a\"=hex(zz):01\n",
      h + "\"a\"=hex():01\n",
      h + "\"a\"=hex(1:01\n",
      h + "\"a\rb\"=dword:1\n",
      h + std::string("\"a\0b\"=dword:1\n", 14),
  };
  RegistryData data;
  // Valid data is loaded first, so there is something a failed Parse could damage.
  ASSERT_TRUE(data.Parse(h + "\"kept\"=dword:1\n"));
  const std::string before = data.Print();
  for (const std::string& text : corrupt) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(data.Parse(text));
    // Several of these texts open key K before the bad line, so a parser that filled its own data
    // while reading would already have changed the printed text.
    EXPECT_EQ(data.Print(), before);
  }
}

TEST(RegistryDataTest, EveryCutOfAValidTextParsesOrFailsCleanly) {
  RegistryData data;
  RegistryData::Key& key = data.CreateKey("Software\\Kadren\\Ключ");
  RegistryData::SetValue(key, "Имя", std::string("Значение \"в кавычках\" \\ и\nстроки"));
  // A hundred bytes print over several lines, so some cuts fall inside or right after a hex
  // continuation.
  RegistryData::SetValue(key, "Blob", Bytes(100));
  RegistryData::SetValue(key, "", uint32_t{42});
  const std::string text = data.Print();
  // The cuts run from no text at all to the whole of it and work on bytes, so they also split
  // UTF-8 letters, escapes and the header. No result is expected for a single cut; the loop only
  // requires that Parse returns and that whatever it accepted can be printed.
  for (size_t n = 0; n <= text.size(); ++n) {
    RegistryData cut;
    if (cut.Parse(std::string_view(text).substr(0, n))) (void)cut.Print();
  }
  RegistryData whole;
  ASSERT_TRUE(whole.Parse(text));
  EXPECT_EQ(whole.Print(), text);
}

TEST_F(RegistryTest, MissingFileIsAnEmptyHiveAndUnreadableOneCannotBeOpened) {
  struct Case {
    const char* what;
    // A function, because the path has to be prepared inside the temporary directory of the
    // running test, which does not exist when the table's type is defined.
    std::function<fs::path(const fs::path& dir)> make;  // the hive path after setting it up
    RegStatus read;
    RegStatus write;
  };
  // Only a file that does not exist, or one without text, counts as an empty hive. A path below a
  // regular file also has nothing at its end, but it fails with another error and must not pass
  // for a missing file. Opening a FIFO for reading normally blocks until a writer comes, so a hive
  // that simply opened it would hang the test here.
  const Case cases[] = {
      {"missing file in missing folders", [](const fs::path& d) { return d / "a" / "b" / "registry.reg"; },
       RegStatus::Missing, RegStatus::Ok},
      {"empty file",
       [](const fs::path& d) {
         WriteText(d / "empty.reg", "");
         return d / "empty.reg";
       },
       RegStatus::Missing, RegStatus::Ok},
      {"directory",
       [](const fs::path& d) {
         fs::create_directory(d / "dir.reg");
         return d / "dir.reg";
       },
       RegStatus::CannotOpen, RegStatus::WriteFailed},
      {"FIFO",
       [](const fs::path& d) {
         EXPECT_EQ(::mkfifo((d / "fifo.reg").c_str(), 0600), 0);
         return d / "fifo.reg";
       },
       RegStatus::CannotOpen, RegStatus::WriteFailed},
      {"below a regular file",
       [](const fs::path& d) {
         WriteText(d / "file", "x");
         return d / "file" / "registry.reg";
       },
       RegStatus::CannotOpen, RegStatus::WriteFailed},
      {"malformed text",
       [](const fs::path& d) {
         WriteText(d / "bad.reg",
                   "Windows Registry Editor Version 5.00\n[HKEY_CURRENT_USER\\K]\n\"a\"=dword:zz\n");
         return d / "bad.reg";
       },
       RegStatus::CannotOpen, RegStatus::WriteFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path file = c.make(dir_);
    std::error_code ec;
    // The error_code overload is needed because some of these paths cannot even be looked up, and
    // the other one would throw.
    const bool regular = fs::is_regular_file(file, ec);
    const std::string before = regular ? ReadText(file) : std::string();
    RegistryHive hive(file);
    uint32_t v = 5;
    std::vector<std::string> names{"keep"};
    EXPECT_EQ(hive.KeyStatus("K"), c.read);
    EXPECT_EQ(hive.ReadDword("K", "a", v), c.read);
    EXPECT_EQ(hive.ValueNames("K", names), c.read);
    EXPECT_EQ(v, 5u);
    EXPECT_EQ(names, std::vector<std::string>{"keep"});
    RegistryData snap;
    // An empty hive has no key K, so reads of it give Missing, yet its snapshot and its root key
    // are there and give Ok. An unreadable hive gives CannotOpen for all of them.
    EXPECT_EQ(hive.Snapshot(snap), c.read == RegStatus::Missing ? RegStatus::Ok : RegStatus::CannotOpen);
    EXPECT_EQ(hive.KeyStatus(""), c.read == RegStatus::Missing ? RegStatus::Ok : RegStatus::CannotOpen);

    // The same broken file reports CannotOpen to readers and WriteFailed to writers. In the first
    // row the write has to create the folders a and b as well.
    EXPECT_EQ(hive.WriteDword("K", "a", 1), c.write);
    EXPECT_EQ(hive.CreateKey("K\\L"), c.write);
    EXPECT_EQ(hive.Update([](RegistryData& d) {
      d.CreateKey("X");
      return true;
    }),
              c.write);
    if (c.write == RegStatus::Ok) {
      EXPECT_EQ(hive.ReadDword("K", "a", v), RegStatus::Ok);
      EXPECT_EQ(v, 1u);
    } else if (regular) {
      EXPECT_EQ(ReadText(file), before);  // never replaced by a file we could not understand
    }
  }
}

TEST_F(RegistryTest, SnapshotFollowsChangesMadeElsewhere) {
  // Two hive objects on one path stand for two independent users of the file; what one commits,
  // the other must see at its next read.
  RegistryHive a(hivePath_), b(hivePath_);
  uint32_t v = 0;
  ASSERT_EQ(a.WriteDword("K", "v", 1), RegStatus::Ok);
  ASSERT_EQ(a.ReadDword("K", "v", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  ASSERT_EQ(b.WriteDword("K", "v", 2), RegStatus::Ok);
  ASSERT_EQ(a.ReadDword("K", "v", v), RegStatus::Ok);
  EXPECT_EQ(v, 2u);

  // An editor rewrites the file in place within the same tick of the file clock: same inode,
  // same size, same time stamp.
  struct stat before;
  ASSERT_EQ(::stat(hivePath_.c_str(), &before), 0);
  std::string text = ReadText(hivePath_);
  const size_t at = text.find("dword:00000002");
  ASSERT_NE(at, std::string::npos);
  // Both texts are 14 characters long, so the file size does not change.
  text.replace(at, 14, "dword:00000005");
  WriteText(hivePath_, text);
  // utimensat takes the access time first and the modification time second. Once they are put
  // back, a cache that compares only inode, size and modification time would still answer 2.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, hivePath_.c_str(), times, 0), 0);
  ASSERT_EQ(a.ReadDword("K", "v", v), RegStatus::Ok);
  EXPECT_EQ(v, 5u);

  // Broken by hand: unreadable, and writes leave it alone; mended: readable again.
  WriteText(hivePath_, "not a registry");
  EXPECT_EQ(a.ReadDword("K", "v", v), RegStatus::CannotOpen);
  EXPECT_EQ(b.WriteDword("K", "w", 1), RegStatus::WriteFailed);
  EXPECT_EQ(ReadText(hivePath_), "not a registry");
  // Puts back the edited text, so the value expected after mending is 5 and not 2.
  WriteText(hivePath_, text);
  ASSERT_EQ(a.ReadDword("K", "v", v), RegStatus::Ok);
  EXPECT_EQ(v, 5u);

  // Removed: an empty hive.
  fs::remove(hivePath_);
  EXPECT_EQ(a.ReadDword("K", "v", v), RegStatus::Missing);
}

TEST_F(RegistryTest, UpdateCommitsAllOrNothingAndRefusesUnwritableNames) {
  RegistryHive hive(hivePath_);
  ASSERT_EQ(hive.WriteDword("K", "a", 1), RegStatus::Ok);
  const std::string before = ReadText(hivePath_);

  // Returning false drops the changes made to d. That is a choice of the caller and not an error,
  // so the status is still Ok.
  EXPECT_EQ(hive.Update([](RegistryData& d) {
    RegistryData::SetValue(d.CreateKey("K"), "a", uint32_t{99});
    return false;
  }),
            RegStatus::Ok);
  EXPECT_EQ(ReadText(hivePath_), before);
  uint32_t v = 0;
  ASSERT_EQ(hive.ReadDword("K", "a", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);

  // The format gives a key header or a value name one line each, and names have no hex form to
  // fall back on as strings do, so a line break in them cannot be written.
  const std::pair<std::string, std::string> bad[] = {{"K\nL", "a"}, {"K", "a\nb"}, {"K", "a\rb"}};
  for (const auto& entry : bad) {
    // Named references, not a structured binding: clang 14 cannot capture bindings in lambdas.
    const std::string& key = entry.first;
    const std::string& name = entry.second;
    EXPECT_EQ(hive.WriteDword(key, name, 1), RegStatus::WriteFailed);
    EXPECT_EQ(hive.Update([&](RegistryData& d) {
      // A valid change goes first, so the unchanged file afterwards proves that it was dropped
      // together with the bad name and not saved on its own.
      RegistryData::SetValue(d.CreateKey("K"), "b", uint32_t{2});
      RegistryData::SetValue(d.CreateKey(key), name, uint32_t{1});
      return true;
    }),
              RegStatus::WriteFailed);
  }
  EXPECT_EQ(ReadText(hivePath_), before);

  // Three changes in one commit: b is added, a is removed through another spelling of key and
  // name, and a sub-key is created. FindKey gives a pointer, which can be dereferenced because K
  // exists at that point.
  EXPECT_EQ(hive.Update([](RegistryData& d) {
    RegistryData::SetValue(d.CreateKey("K"), "b", uint32_t{2});
    RegistryData::DeleteValue(*d.FindKey("k"), "A");
    d.CreateKey("K\\Sub");
    return true;
  }),
            RegStatus::Ok);
  EXPECT_EQ(ReadText(hivePath_),
            kHead + "[HKEY_CURRENT_USER\\K]\n\"b\"=dword:00000002\n\n[HKEY_CURRENT_USER\\K\\Sub]\n\n");
}

TEST_F(RegistryTest, TRegistryReadsAndWritesOneKeyAtATime) {
  RegistryHive hive(hivePath_);
  TRegistry reg(hive);
  const std::string vid = "Software\\Kadren\\Transducer\\Vid";

  EXPECT_FALSE(reg.OpenKey(vid, false));
  EXPECT_EQ(reg.status(), RegStatus::Missing);
  EXPECT_FALSE(reg.OpenKeyReadOnly(vid));
  // With true as second argument the key is created, including the parents that are missing.
  ASSERT_TRUE(reg.OpenKey(vid, true));
  EXPECT_EQ(reg.status(), RegStatus::Ok);
  EXPECT_EQ(reg.CurrentPath(), vid);

  const uint8_t rec[3] = {1, 2, 3};
  EXPECT_TRUE(reg.WriteInteger("Left", -5));
  EXPECT_TRUE(reg.WriteBool("BigPanel", true));
  EXPECT_TRUE(reg.WriteString("Caption", "Окно"));
  EXPECT_TRUE(reg.WriteFloat("Datchik_01A20300000000_2", 1.5));
  EXPECT_TRUE(reg.WriteBinaryData("Rec", rec, sizeof rec));
  EXPECT_TRUE(reg.WriteDword("Flag", 5));

  // A float is eight little-endian bytes of binary data.
  std::vector<uint8_t> raw;
  ASSERT_EQ(hive.ReadBinary(vid, "Datchik_01A20300000000_2", raw), RegStatus::Ok);
  // 1.5 is 3FF8000000000000 as an IEEE 754 double, so with the low byte first F8 and 3F come last.
  EXPECT_EQ(raw, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0xF8, 0x3F}));
  // Negative integers are stored as their two's complement DWORD: -5 is 2^32 - 5, or fffffffb.
  // ReadInteger turns it back into -5.
  EXPECT_EQ(ReadText(hivePath_).find("\"Left\"=dword:fffffffb\n") != std::string::npos, true);

  int32_t i = 0;
  bool flag = false;
  std::string s;
  double f = 0;
  uint8_t got[3] = {};
  EXPECT_TRUE(reg.ReadInteger("left", i));
  EXPECT_EQ(i, -5);
  EXPECT_TRUE(reg.ReadBool("FLAG", flag));  // any non-zero DWORD
  EXPECT_TRUE(flag);
  EXPECT_TRUE(reg.ReadString("Caption", s));
  EXPECT_EQ(s, "Окно");
  EXPECT_TRUE(reg.ReadFloat("datchik_01a20300000000_2", f));
  EXPECT_EQ(f, 1.5);
  EXPECT_TRUE(reg.ReadBinaryData("Rec", got, sizeof got));
  EXPECT_EQ(std::vector<uint8_t>(got, got + 3), (std::vector<uint8_t>{1, 2, 3}));

  // Missing values, other types and other sizes leave the caller's defaults alone.
  i = 42;
  s = "default";
  f = 2.5;
  uint8_t four[4] = {9, 9, 9, 9};
  EXPECT_FALSE(reg.ReadInteger("Top", i));
  EXPECT_FALSE(reg.ReadInteger("Caption", i));
  EXPECT_FALSE(reg.ReadString("Left", s));
  // Rec is binary like a float but has 3 bytes instead of 8, while Caption is a string; the one
  // fails on size, the other on type.
  EXPECT_FALSE(reg.ReadFloat("Rec", f));
  EXPECT_FALSE(reg.ReadFloat("Caption", f));
  // The size must match exactly: a record of 3 bytes is not copied into the front of a buffer of
  // 4.
  EXPECT_FALSE(reg.ReadBinaryData("Rec", four, sizeof four));
  EXPECT_EQ(i, 42);
  EXPECT_EQ(s, "default");
  EXPECT_EQ(f, 2.5);
  EXPECT_EQ(std::vector<uint8_t>(four, four + 4), (std::vector<uint8_t>{9, 9, 9, 9}));

  EXPECT_TRUE(reg.ValueExists("CAPTION"));
  EXPECT_FALSE(reg.ValueExists("Top"));
  EXPECT_EQ(reg.GetValueNames(), (std::vector<std::string>{"Left", "BigPanel", "Caption",
                                                           "Datchik_01A20300000000_2", "Rec", "Flag"}));

  // Sub-keys: relative to the open key, or absolute with a leading separator.
  EXPECT_FALSE(reg.KeyExists("Sub"));
  // The key is created through the hive while reg has its parent open, and reg sees it without
  // being reopened.
  ASSERT_EQ(hive.CreateKey(vid + "\\Sub"), RegStatus::Ok);
  EXPECT_TRUE(reg.KeyExists("sub"));
  EXPECT_TRUE(reg.KeyExists("\\Software\\Kadren"));
  // The leading separator makes this a search from the root, where there is no Sub, although the
  // open key has one.
  EXPECT_FALSE(reg.KeyExists("\\Sub"));
  EXPECT_EQ(reg.GetKeyNames(), std::vector<std::string>{"Sub"});
  EXPECT_TRUE(reg.DeleteKey("Sub"));
  EXPECT_FALSE(reg.KeyExists("Sub"));
  EXPECT_FALSE(reg.DeleteKey("Sub"));
  EXPECT_TRUE(reg.DeleteValue("Rec"));
  EXPECT_FALSE(reg.DeleteValue("Rec"));

  // A key that cannot be opened keeps the one open before.
  EXPECT_FALSE(reg.OpenKey("Software\\Nope", false));
  EXPECT_EQ(reg.CurrentPath(), vid);

  // Read-only: reads work, writes are refused.
  ASSERT_TRUE(reg.OpenKeyReadOnly("software\\kadren\\transducer\\vid"));
  EXPECT_TRUE(reg.ReadInteger("Left", i));
  EXPECT_FALSE(reg.WriteInteger("Left", 1));
  EXPECT_FALSE(reg.DeleteValue("Left"));
  // Read-only access also covers absolute paths outside the open key. Had this delete gone
  // through, the check after CloseKey would no longer find the Vid key.
  EXPECT_FALSE(reg.DeleteKey("\\Software"));
  // Without an open key the current path is empty and relative names start at the root.
  reg.CloseKey();
  EXPECT_EQ(reg.CurrentPath(), "");
  EXPECT_TRUE(reg.KeyExists("Software\\Kadren\\Transducer\\Vid"));

  // An unreadable hive: the key exists but cannot be opened.
  WriteText(dir_ / "bad.reg", "Windows Registry Editor Version 5.00\n\"orphan\"=dword:1\n");
  RegistryHive bad(dir_ / "bad.reg");
  TRegistry badReg(bad);
  EXPECT_FALSE(badReg.OpenKey(vid, true));
  EXPECT_EQ(badReg.status(), RegStatus::CannotOpen);
  EXPECT_FALSE(badReg.KeyExists(vid));
}

TEST_F(RegistryTest, ComPortsMapThroughThePortsKey) {
  RegistryHive hive(hivePath_);
  // Without a mapping, COM n falls back to ttyS with n - 1, so COM2 gives /dev/ttyS1.
  EXPECT_EQ(ComDevicePath(2, hive), "/dev/ttyS1");  // no hive yet
  EXPECT_TRUE(MappedComNumbers(hive).empty());

  ASSERT_EQ(hive.WriteString(kPortsKey, "COM3", "/dev/ttyUSB0"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "Modem", "/dev/ttyACM0"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "com12", "/dev/pts/5"), RegStatus::Ok);
  // From here on the entries must not count as mappings: a DWORD instead of a string, a number
  // with a leading zero, no number, trailing text, and a number too large for an int.
  ASSERT_EQ(hive.WriteDword(kPortsKey, "COM4", 1), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM5", ""), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM07", "/dev/ttyX"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM", "/dev/ttyY"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM2x", "/dev/ttyZ"), RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kPortsKey, "COM99999999999", "/dev/ttyW"), RegStatus::Ok);

  // 3 and 12 come from the key, the latter although it was written in lower case. 4 and 7 have
  // entries that do not count and fall back to ttyS3 and ttyS6. Numbers below 1 name no port and
  // give an empty path.
  const std::pair<int, std::string> cases[] = {
      {3, "/dev/ttyUSB0"}, {12, "/dev/pts/5"}, {1, "/dev/ttyS0"}, {4, "/dev/ttyS3"},
      {5, "/dev/ttyS4"},   {7, "/dev/ttyS6"},  {0, ""},           {-1, ""},
  };
  for (const auto& [com, path] : cases) EXPECT_EQ(ComDevicePath(com, hive), path) << "COM" << com;
  EXPECT_EQ(MappedComNumbers(hive), (std::vector<int>{3, 12}));
}

// Restores one environment variable when it goes out of scope, also when a failed ASSERT leaves
// the test early. The environment belongs to the whole process, so a changed HOME would otherwise
// reach later tests.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : name_(name) {
    // The value is copied, since a later setenv may invalidate the pointer that getenv returned.
    if (const char* v = std::getenv(name)) old_ = v;
  }
  ~EnvGuard() { Set(old_); }
  // nullopt removes the variable, which is not the same as setting it to an empty text; the saved
  // state keeps that difference too.
  void Set(const std::optional<std::string>& v) const {
    if (v) {
      ::setenv(name_, v->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }

 private:
  // Not owned: the name must outlive the guard. The test passes string literals.
  const char* name_;
  std::optional<std::string> old_;
};

TEST_F(RegistryTest, CurrentUserHiveFollowsEnvironmentAndOverride) {
  EnvGuard reg("TRANSDUCER_REGISTRY"), xdg("XDG_CONFIG_HOME"), home("HOME");
  struct Case {
    std::optional<std::string> reg, xdg, home;
    fs::path expected;
  };
  // TRANSDUCER_REGISTRY names the file itself, while the other two name folders to which the rest
  // of the path is added. HOME is used when neither of the others is set.
  const Case cases[] = {
      {"/x/my.reg", "/cfg", "/home/u", "/x/my.reg"},
      {"", "/cfg", "/home/u", "/cfg/Kadren/registry.reg"},
      {std::nullopt, std::nullopt, "/home/u", "/home/u/.config/Kadren/registry.reg"},
  };
  for (const Case& c : cases) {
    reg.Set(c.reg);
    xdg.Set(c.xdg);
    home.Set(c.home);
    // The expected path changes from row to row within one process, so DefaultPath has to read the
    // environment at each call.
    EXPECT_EQ(RegistryHive::DefaultPath(), c.expected);
  }

  RegistryHive::SetCurrentUserPath(hivePath_);
  EXPECT_EQ(RegistryHive::CurrentUser().path(), hivePath_);
  // Made without a hive, TRegistry works on the current user's hive, which the override has just
  // pointed at the test's file. The separate hive below reads that file to prove the value arrived
  // there.
  TRegistry user;
  ASSERT_TRUE(user.OpenKey("Software\\Kadren\\Transducer", true));
  ASSERT_TRUE(user.WriteBool("EstDebug", true));
  uint32_t v = 0;
  EXPECT_EQ(RegistryHive(hivePath_).ReadDword("Software\\Kadren\\Transducer", "EstDebug", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  // An empty path removes the override, which holds for the whole process, and CurrentUser follows
  // the default path again.
  RegistryHive::SetCurrentUserPath({});
  EXPECT_EQ(RegistryHive::CurrentUser().path(), RegistryHive::DefaultPath());
}

// Writes `count` values "W<writer>_<i>" = i, each in its own transaction; returns the failures.
int WriteMany(const fs::path& file, int writer, int count) {
  // Each writer has its own hive object, so even two threads share nothing but the file.
  RegistryHive hive(file);
  // Failures are counted and returned instead of asserted, because a forked child can report to
  // the test only through its exit code.
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    const std::string name = "W" + std::to_string(writer) + "_" + std::to_string(i);
    if (hive.WriteDword("Software\\Kadren\\Test", name, static_cast<uint32_t>(i)) != RegStatus::Ok)
      ++failures;
  }
  return failures;
}

TEST_F(RegistryTest, ConcurrentWritersKeepEveryValue) {
  constexpr int kWriters = 2;
  constexpr int kCount = 200;
  // The processes come first: at that point this test has not started threads of its own that a
  // fork would leave out of the child.
  for (const bool processes : {true, false}) {
    SCOPED_TRACE(processes ? "processes" : "threads");
    // Each round starts without a hive file, so the values of the first round cannot hide losses
    // in the second. The lock file stays.
    fs::remove(hivePath_);
    if (processes) {
      // The pipe serves as a starting gate: the children block in read until the parent has forked
      // them all, so that their writes overlap.
      int go[2];
      ASSERT_EQ(::pipe(go), 0);
      std::vector<pid_t> children;
      for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
          ::close(go[1]);
          char c;
          // A child closes its own write end first, so if the parent goes away the read returns 0
          // and the child exits with 1 instead of waiting forever. _exit leaves without running
          // the fixture's TearDown, which would delete the directory the others still use.
          const bool started = ::read(go[0], &c, 1) == 1;
          ::_exit(started && WriteMany(hivePath_, w, kCount) == 0 ? 0 : 1);
        }
        children.push_back(pid);
      }
      ::close(go[0]);
      // One byte per child; the contents do not matter, only that each read gets one.
      const char start[kWriters] = {};
      EXPECT_EQ(::write(go[1], start, sizeof start), static_cast<ssize_t>(sizeof start));
      ::close(go[1]);
      for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a
        // child killed by a signal fails here.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      }
    } else {
      // Sized in advance, so each thread writes to its own element and the vector does not move.
      // The index w is captured by value because the loop changes it, and the join comes before
      // the results are read.
      std::vector<int> failures(kWriters, 0);
      std::vector<std::thread> threads;
      for (int w = 0; w < kWriters; ++w)
        threads.emplace_back([&, w] { failures[w] = WriteMany(hivePath_, w, kCount); });
      for (std::thread& t : threads) t.join();
      EXPECT_EQ(failures, std::vector<int>(kWriters, 0));
    }

    RegistryData data;
    ASSERT_EQ(RegistryHive(hivePath_).Snapshot(data), RegStatus::Ok);
    const RegistryData::Key* key = data.FindKey("Software\\Kadren\\Test");
    ASSERT_NE(key, nullptr);
    // Both writers change the same key. One that saved from an outdated reading would erase values
    // of the other, and the count would fall below 2 * 200 = 400.
    EXPECT_EQ(key->values.size(), static_cast<size_t>(kWriters * kCount));
    for (int w = 0; w < kWriters; ++w) {
      for (int i = 0; i < kCount; ++i) {
        const auto* v = RegistryData::FindValue(*key, "W" + std::to_string(w) + "_" + std::to_string(i));
        ASSERT_NE(v, nullptr) << w << " " << i;
        // std::get throws if the value has another type, so this checks the type along with the
        // number.
        EXPECT_EQ(std::get<uint32_t>(v->data), static_cast<uint32_t>(i));
      }
    }
    EXPECT_EQ(DirEntries(), (std::vector<std::string>{"registry.reg", "registry.reg.lock"}));
  }
}

}  // namespace
