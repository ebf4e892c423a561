#include "platform/rtf.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::ParseRtf;
using platform::RtfDocument;
using platform::RtfLine;
using platform::RtfRun;
using platform::RtfStatus;
using platform::WriteRtf;

namespace {

constexpr uint32_t kNavy = 0x800000;  // 0x00BBGGRR
constexpr uint32_t kRed = 0x0000FF;
constexpr uint32_t kGreen = 0x008000;

RtfDocument Sample() {
  RtfDocument d;
  d.lines.push_back({{{"12:00 Запуск", kNavy}}});
  d.lines.push_back({{{"Канал-1. ", kNavy}, {"Ошибка {x}\\", kRed}}});
  d.lines.push_back({});
  d.lines.push_back({{{"№ € 日😀", kGreen}}});
  return d;
}

TEST(Rtf, GoldenBytes) {
  const std::string expected =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue128;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
      "\\viewkind4\\uc1\\pard\\f0\\fs16\\cf1 12:00 \\'c7\\'e0\\'ef\\'f3\\'f1\\'ea\\par\r\n"
      "\\'ca\\'e0\\'ed\\'e0\\'eb-1. \\cf2 \\'ce\\'f8\\'e8\\'e1\\'ea\\'e0 \\{x\\}\\\\\\par\r\n"
      "\\par\r\n"
      "\\cf3 \\'b9 \\'88 \\u26085?\\u-10179?\\u-8704?\\par\r\n"
      "}\r\n";
  EXPECT_EQ(WriteRtf(Sample()), expected);
  EXPECT_EQ(
      WriteRtf(RtfDocument{}),
      "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}\r\n{\\colortbl ;}\r\n"
      "\\viewkind4\\uc1\\pard\\f0\\fs16}\r\n");
}

TEST(Rtf, CyrillicAndColourRoundTrip) {
  RtfDocument d = Sample();
  d.lines.push_back({{{" ведущий пробел\tи\tтабы", kRed}, {"ЁёЇїҐґ", 0x123456}, {"строка\nвторая", kRed}}});
  d.lines.push_back({{{"black", 0}}});
  RtfDocument back;
  ASSERT_EQ(ParseRtf(WriteRtf(d), back), RtfStatus::Ok);
  EXPECT_EQ(back, d);
  // Control characters other than tab and line feed are dropped; empty runs vanish.
  RtfDocument odd;
  odd.lines.push_back({{{"a\x01"
                         "b",
                         kRed},
                        {"", kGreen},
                        {"c", kRed}}});
  ASSERT_EQ(ParseRtf(WriteRtf(odd), back), RtfStatus::Ok);
  EXPECT_EQ(back, (RtfDocument{{RtfLine{{RtfRun{"abc", kRed}}}}}));
}

TEST(Rtf, WindowsStyleFile) {
  // As a Windows rich-edit control saves it, with a few extras other editors write.
  const std::string file =
      "{\\rtf1\\ansi\\ansicpg1251\\deff0\\deflang1049{\\fonttbl{\\f0\\fnil\\fcharset204{\\*\\fname "
      "Tahoma;}Tahoma "
      "CYR;}{\\f1\\fnil\\fcharset0 Tahoma;}}\r\n"
      "{\\colortbl ;\\red0\\green0\\blue128;\\red255\\green0\\blue0;\\red0\\green128\\blue0;}\r\n"
      "{\\*\\generator Msftedit 5.41.21.2510;}{\\info{\\author "
      "X}}\\viewkind4\\uc1\\pard\\cf1\\lang1049\\f0\\fs16 "
      "12:00:01 \\'c7\\'e0\\'ef\\'f3\\'f1\\'ea \\'ef\\'f0\\'ee\\'e3\\'f0\\'e0\\'ec\\'ec\\'fb\\par\r\n"
      "\\cf2 12:00:05 \\'ca\\'e0\\'ed\\'e0\\'eb-1. {\\b \\'ce\\'f8\\'e8\\'e1\\'ea\\'e0}{\\*\\unknown "
      "hidden}\\par\n"
      "\\cf3\\f1 ok \\u8470?\\uc2\\u1071??\\cf0 x\\cf77 y\\plain z\xC0\\par\r\n"
      "{\\pntext\\f0 1.\\tab}\\cf1 line\\line next\\tab end\\~!\\par\r\n"
      "tail}\r\n";
  RtfDocument d;
  ASSERT_EQ(ParseRtf(file, d), RtfStatus::Ok);
  RtfDocument expected;
  expected.lines.push_back({{{"12:00:01 Запуск программы", kNavy}}});
  expected.lines.push_back({{{"12:00:05 Канал-1. Ошибка", kRed}}});
  expected.lines.push_back({{{"ok №Я", kGreen}, {"xyzА", 0}}});
  expected.lines.push_back({{{"line\nnext\tend\u00a0!", kNavy}}});
  expected.lines.push_back({{{"tail", kNavy}}});
  EXPECT_EQ(d, expected);
}

TEST(Rtf, CorruptInputTable) {
  struct Case {
    std::string input;
    RtfStatus status;
  };
  const std::vector<Case> cases = {
      {"", RtfStatus::NotRtf},
      {"hello", RtfStatus::NotRtf},
      {"{\\rtx1 a}", RtfStatus::NotRtf},
      {"{\\rtf1 abc", RtfStatus::Unbalanced},
      {"{\\rtf1 {abc}", RtfStatus::Unbalanced},
      {"{\\rtf1 abc}}", RtfStatus::TrailingData},
      {"{\\rtf1 abc}garbage", RtfStatus::TrailingData},
      {"{\\rtf1 \\'4", RtfStatus::BadEscape},
      {"{\\rtf1 \\'zz}", RtfStatus::BadEscape},
      {"{\\rtf1 \\", RtfStatus::BadEscape},
      {"{\\rtf1 \\cf99999999999 x}", RtfStatus::BadEscape},
      {"{\\rtf1 \\" + std::string(40, 'a') + " x}", RtfStatus::BadEscape},
      {"{\\rtf1 \\u x}", RtfStatus::BadEscape},
      {"{\\rtf1 \\cf- x}", RtfStatus::BadEscape},
      {"{\\rtf1" + std::string(300, '{') + std::string(300, '}') + "}", RtfStatus::TooDeep},
      {"{\\rtf1" + std::string(200, '{') + std::string(200, '}') + "}", RtfStatus::Ok},
      {"  \r\n{\\rtf1 ok}\r\n\r\n", RtfStatus::Ok},
      {"{\\rtf1 \\-\\_\\|\\:}", RtfStatus::Ok},
  };
  for (const Case& c : cases) {
    RtfDocument d;
    d.lines.push_back({{{"kept", kRed}}});
    const RtfDocument before = d;
    EXPECT_EQ(ParseRtf(c.input, d), c.status) << c.input.substr(0, 60);
    if (c.status != RtfStatus::Ok) {
      EXPECT_EQ(d, before) << c.input.substr(0, 60);
    }
  }
  // Every prefix of a valid file that lacks its closing brace is refused.
  const std::string whole = WriteRtf(Sample());
  for (size_t n = 0; n < whole.rfind('}'); ++n) {
    RtfDocument d;
    EXPECT_NE(ParseRtf(whole.substr(0, n), d), RtfStatus::Ok) << n;
  }
}

TEST(Rtf, ColourAndUnicodeEdges) {
  struct Case {
    std::string input;
    RtfDocument expected;
  };
  const std::vector<Case> cases = {
      // A colour table whose first entry is a real colour, and one without its last ";".
      {"{\\rtf1{\\colortbl\\red255\\green0\\blue0;\\red0\\green0\\blue128}\\cf0 a\\cf1 b\\cf2 c}",
       {{RtfLine{{RtfRun{"a", kRed}, RtfRun{"b", kNavy}, RtfRun{"c", 0}}}}}},
      // No colour table: every colour is the default.
      {"{\\rtf1\\cf3 a}", {{RtfLine{{RtfRun{"a", 0}}}}}},
      // \uc0: no fallback; a lone surrogate becomes U+FFFD.
      {"{\\rtf1\\uc0\\u1071\\u-10179 x}", {{RtfLine{{RtfRun{"Я\uFFFDx", 0}}}}}},
      // Group colours end with their group.
      {"{\\rtf1{\\colortbl;\\red255\\green0\\blue0;}{\\cf1 r}b}",
       {{RtfLine{{RtfRun{"r", kRed}, RtfRun{"b", 0}}}}}},
      // The fallback of \u is skipped also when it is an escape.
      {"{\\rtf1\\u1071\\'3fz}", {{RtfLine{{RtfRun{"Яz", 0}}}}}},
  };
  for (const Case& c : cases) {
    RtfDocument d;
    ASSERT_EQ(ParseRtf(c.input, d), RtfStatus::Ok) << c.input;
    EXPECT_EQ(d, c.expected) << c.input;
  }
}

}  // namespace

// The writer of a growing document gives, after every line, the bytes WriteRtf gives of the lines
// so far: with a colour first used late (the table in the header grows), empty runs, lines that
// run across the blocks the encoded text is kept in and one longer than a block.
TEST(Rtf, AppendWriterGivesWriteRtfsBytesAsTheDocumentGrows) {
  RtfDocument doc;
  platform::RtfAppendWriter writer;
  const auto add = [&](const RtfLine& line) {
    doc.lines.push_back(line);
    writer.Add(line);
    ASSERT_EQ(writer.Text(), WriteRtf(doc)) << doc.lines.size();
  };
  for (const RtfLine& line : Sample().lines) add(line);
  add({{{"", 0x123456}, {"пустой прогон перед этим", kRed}}});
  add({{{std::string(platform::RtfAppendWriter::kBlockBytes + 100, 'x'), kGreen}}});
  for (int i = 0; i < 600; ++i) {
    const uint32_t colour = i == 500 ? 0x654321 : (i % 3 == 0 ? kNavy : kRed);
    RtfLine line{{{"12:00:" + std::to_string(i) + " Канал-1. Декодер отключился", colour}}};
    doc.lines.push_back(line);
    writer.Add(line);
  }
  EXPECT_EQ(writer.Text(), WriteRtf(doc));
  EXPECT_EQ(writer.LineCount(), doc.lines.size());
  RtfDocument back;
  ASSERT_EQ(ParseRtf(writer.Text(), back), RtfStatus::Ok);
  ASSERT_EQ(back.lines.size(), doc.lines.size());
  EXPECT_EQ(back.lines.back(), doc.lines.back());
  // What the encoded lines hold is about their size: no copy of the lines beside them.
  EXPECT_LT(writer.HeldBytes(), writer.Text().size() + 2 * platform::RtfAppendWriter::kBlockBytes);
}
