// A small rich-text (RTF) reader and writer for the work protocol: a plain model of lines made of
// coloured runs of UTF-8 text.
//
// Writer: "{\rtf1\ansi\ansicpg1251\deff0", a font table (Tahoma, Cyrillic charset), the colour
// table of the colours used (in order of first use, from index 1), "\viewkind4\uc1\pard\f0\fs16",
// then per line its runs ("\cfN " only where the colour changes) and "\par" CR LF; "}" at the end.
// Text: printable ASCII as it is ("\", "{", "}" escaped), other Windows-1251 characters as \'hh,
// characters outside the code page as \uN? (signed 16-bit, surrogate pairs for the rest), a tab
// as \tab, a line feed inside a run as \line; other control characters are dropped.
//
// Reader: the same and what other rich-edit programs write: \colortbl, \cfN (0, or an index
// outside the table: the default colour, black), \par, \line, \tab, \'hh in Windows-1251, raw
// 8-bit text in Windows-1251, \uN with \ucN fallback skipping, \plain; formatting groups keep
// their text; destinations the protocol does not use (font table, style sheet, information,
// pictures, fields' instructions, every {\* ...} group) are skipped whole. Text after the last
// \par becomes a last line when it is not empty.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform {

struct RtfRun {
  std::string text;     // UTF-8
  uint32_t colour = 0;  // 0x00BBGGRR
  bool operator==(const RtfRun&) const = default;
};

struct RtfLine {
  std::vector<RtfRun> runs;
  bool operator==(const RtfLine&) const = default;
};

struct RtfDocument {
  std::vector<RtfLine> lines;
  bool operator==(const RtfDocument&) const = default;
};

enum class RtfStatus {
  Ok,
  NotRtf,        // does not start with "{\rtf"
  Unbalanced,    // a "}" without its "{", or input ending inside a group
  BadEscape,     // a \'hh without two hex digits, an over-long control word or parameter
  TooDeep,       // groups nested deeper than kRtfMaxDepth
  TrailingData,  // anything but white space after the closing "}"
};
inline constexpr int kRtfMaxDepth = 256;

std::string_view RtfStatusText(RtfStatus status);

// Parses the whole input; on any status but Ok, `out` is left as it was.
RtfStatus ParseRtf(std::string_view rtf, RtfDocument& out);

std::string WriteRtf(const RtfDocument& doc);

// The writer for a document that only grows: each line is encoded once, when it is added, and
// the file is the header (with the colour table so far), the encoded lines and the closing brace:
// the bytes WriteRtf gives of every line added. The encoded lines are kept in blocks of
// kBlockBytes, with every Windows-1251 character as its one byte (made \'hh when the file is
// written), so they hold about one byte per character; the lines themselves are not kept.
class RtfAppendWriter {
 public:
  static constexpr size_t kBlockBytes = 32 * 1024;

  void Add(const RtfLine& line);
  // The whole file.
  std::string Text() const;
  size_t LineCount() const { return lines_; }
  // Bytes the encoded lines take (their blocks' capacity).
  size_t HeldBytes() const;

 private:
  // Index of the colour in the table (from 1), added when new.
  size_t ColourIndex(uint32_t colour);

  std::vector<uint32_t> colours_;               // the table, in order of first use
  std::unordered_map<uint32_t, size_t> index_;  // colour -> its index in the table (from 1)
  std::vector<std::string> blocks_;
  size_t current_ = 0;     // the colour in force: none yet
  bool needSpace_ = true;  // a space before the next text (after a control word)
  size_t lines_ = 0;
  size_t bodyBytes_ = 0;  // the encoded lines as the file has them
};

}  // namespace platform
