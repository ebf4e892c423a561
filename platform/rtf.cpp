/*
 * Turns lines of coloured text runs into RTF and reads RTF back into such lines. On the way out
 * RtfAppendWriter encodes each line as it is added, keeps it in compact blocks and collects the
 * colours; Text then puts a header with the colour table before the expanded blocks. On the way in
 * Reader makes one pass over the bytes with a stack of group states that decide whether a byte is
 * text, a colour entry or skipped. Both directions share one Windows-1251 table and hold a colour
 * with red in its lowest byte.
 */
#include "platform/rtf.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>

#include "platform/cp1251.h"
#include "platform/utf8.h"

namespace platform {
namespace {

// ---- Windows-1251 tables -----------------------------------------------------------------------

struct CodePage {
  std::array<std::string, 256> utf8;  // byte -> UTF-8
  // Code point -> byte 0x80..0xFF (0: none); every such code point of the code page is below 0x2200.
  std::array<uint8_t, 0x2200> reverse{};
  uint8_t Byte(char32_t c) const { return c < reverse.size() ? reverse[c] : 0; }
};

const CodePage& Cp1251() {
  static const CodePage table = [] {
    CodePage t;
    for (int b = 0; b < 256; ++b) {
      const char c = static_cast<char>(b);
      t.utf8[b] = Cp1251ToUtf8(std::string_view(&c, 1));
      if (b >= 0x80) {
        size_t i = 0;
        const char32_t cp = NextCodePoint(t.utf8[b], i);
        if (cp != 0xFFFD && cp < t.reverse.size()) t.reverse[cp] = static_cast<uint8_t>(b);
      }
    }
    return t;
  }();
  return table;
}

// ---- Writer ------------------------------------------------------------------------------------

constexpr char kHexDigits[] = "0123456789abcdef";

// A character of the code page is put as its byte (0x80..0xFF), not yet as \'hh: no other byte of
// the output is that high, so ExpandRawBytes makes the \'hh of it when the file is made.
void AppendColourText(std::string& out, std::string_view text, const CodePage& cp) {
  size_t i = 0;
  while (i < text.size()) {
    const auto b = static_cast<uint8_t>(text[i]);
    if (b >= 0x20 && b < 0x80) {
      // These three are RTF syntax and would start a control word or open or close a group if
      // written bare.
      if (b == '\\' || b == '{' || b == '}') out.push_back('\\');
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    const char32_t c = NextCodePoint(text, i);
    if (c == '\t') {
      // The trailing space ends the control word and the reader swallows it; without it a
      // following letter would join the name.
      out += "\\tab ";
    } else if (c == '\n') {
      out += "\\line ";
    } else if (c < 0x20) {
      // Other control characters have no place in a protocol line.
    } else if (const uint8_t byte = cp.Byte(c); byte != 0) {
      out.push_back(static_cast<char>(byte));
    } else {
      auto unit = [&out](uint32_t u) {
        out += "\\u";
        out += std::to_string(static_cast<int16_t>(static_cast<uint16_t>(u)));
        out += '?';
      };
      if (c >= 0x10000) {
        unit(0xD800 + ((c - 0x10000) >> 10));
        unit(0xDC00 + ((c - 0x10000) & 0x3FF));
      } else {
        unit(c);
      }
    }
  }
}

// Encoded text with the code page's characters as \'hh.
void ExpandRawBytes(std::string& out, std::string_view text) {
  for (const char ch : text) {
    const auto b = static_cast<uint8_t>(ch);
    if (b < 0x80) {
      out.push_back(ch);
      continue;
    }
    // Four characters for one byte: 0xC0 becomes \'c0.
    out += "\\'";
    out.push_back(kHexDigits[b >> 4]);
    out.push_back(kHexDigits[b & 15]);
  }
}

}  // namespace

std::string WriteRtf(const RtfDocument& doc) {
  RtfAppendWriter writer;
  for (const RtfLine& line : doc.lines) writer.Add(line);
  return writer.Text();
}

size_t RtfAppendWriter::ColourIndex(uint32_t colour) {
  const uint32_t c = colour & 0xFFFFFF;
  // Numbers start at 1 because entry 0 of the written table is the empty automatic colour. A
  // colour seen before keeps its number, so the \cf words already encoded in older lines stay
  // right.
  const auto [it, added] = index_.emplace(c, colours_.size() + 1);
  if (added) colours_.push_back(c);
  return it->second;
}

void RtfAppendWriter::Add(const RtfLine& line) {
  const CodePage& cp = Cp1251();
  // The table takes every run's colour, an empty run's too, in order of first use.
  for (const RtfRun& run : line.runs) ColourIndex(run.colour);
  std::string out;
  for (const RtfRun& run : line.runs) {
    if (run.text.empty()) continue;
    const size_t k = ColourIndex(run.colour);
    // The colour in force carries over \par, so current_ outlives the line and an unchanged colour
    // writes nothing.
    if (k != current_) {
      out += "\\cf" + std::to_string(k);
      current_ = k;
      needSpace_ = true;
    }
    if (needSpace_) out.push_back(' ');
    needSpace_ = false;
    AppendColourText(out, run.text, cp);
  }
  // The line break ends \par, so the next line's text needs no space before it.
  out += "\\par\r\n";
  needSpace_ = false;
  ++lines_;
  // Counts the expanded size, four characters for each code page byte, so that Text can reserve
  // enough at once.
  for (const char ch : out) bodyBytes_ += static_cast<uint8_t>(ch) < 0x80 ? 1 : 4;
  // A line goes into the last block while it fits; a new block is reserved whole.
  if (blocks_.empty() || blocks_.back().size() + out.size() > blocks_.back().capacity()) {
    // A line at least as long as a whole block gets a string of its own, trimmed to its length.
    if (out.size() >= kBlockBytes) {
      out.shrink_to_fit();
      blocks_.push_back(std::move(out));
      return;
    }
    // Lines are appended only within this reserve, so a block is not reallocated while it fills.
    blocks_.emplace_back().reserve(kBlockBytes);
  }
  blocks_.back() += out;
}

std::string RtfAppendWriter::Text() const {
  std::string out;
  // The longest colour entry, \red255\green255\blue255;, has 25 characters, so 32 for each is
  // enough.
  out.reserve(bodyBytes_ + colours_.size() * 32 + 256);
  out += "{\\rtf1\\ansi\\ansicpg1251\\deff0{\\fonttbl{\\f0\\fnil\\fcharset204 Tahoma;}}\r\n";
  out += "{\\colortbl ;";
  for (uint32_t c : colours_) {
    out += "\\red" + std::to_string(c & 0xFF) + "\\green" + std::to_string((c >> 8) & 0xFF) + "\\blue" +
           std::to_string((c >> 16) & 0xFF) + ";";
  }
  out += "}\r\n\\viewkind4\\uc1\\pard\\f0\\fs16";
  for (const std::string& block : blocks_) ExpandRawBytes(out, block);
  // The closing brace goes into the result only, not into the blocks, so Add may go on after a
  // call.
  out += "}\r\n";
  return out;
}

size_t RtfAppendWriter::HeldBytes() const {
  // Capacity is counted rather than size, since a block holds its full reserve from the start; the
  // colour index is not included.
  size_t bytes = blocks_.capacity() * sizeof(std::string) + colours_.capacity() * sizeof(uint32_t);
  for (const std::string& block : blocks_) bytes += block.capacity();
  return bytes;
}

// ---- Reader ------------------------------------------------------------------------------------

std::string_view RtfStatusText(RtfStatus status) {
  switch (status) {
    case RtfStatus::Ok:
      return "ok";
    case RtfStatus::NotRtf:
      return "not rich text";
    case RtfStatus::Unbalanced:
      return "unbalanced groups";
    case RtfStatus::BadEscape:
      return "bad escape";
    case RtfStatus::TooDeep:
      return "groups nested too deeply";
    case RtfStatus::TrailingData:
      return "data after the end";
  }
  return "?";
}

namespace {

constexpr size_t kMaxWordLength = 32;
// Ten digits fit easily in the int64_t parameter, so its sum cannot overflow.
constexpr size_t kMaxParamDigits = 10;

// Destinations whose contents are not text of the document.
bool SkippedDestination(std::string_view w) {
  // Names are compared exactly, case included, and only for the first word of a group.
  static const char* const kNames[] = {
      "fonttbl",
      "stylesheet",
      "info",
      "pict",
      "object",
      "header",
      "headerl",
      "headerr",
      "headerf",
      "footer",
      "footerl",
      "footerr",
      "footerf",
      "footnote",
      "fldinst",
      "listtable",
      "listoverridetable",
      "rsidtbl",
      "generator",
      "xmlnstbl",
      "themedata",
      "colorschememapping",
      "latentstyles",
      "datastore",
      "filetbl",
      "revtbl",
      "pgdsctbl",
      "author",
      "operator",
      "title",
      "subject",
      "keywords",
      "comment",
      "doccomm",
      "bkmkstart",
      "bkmkend",
      "nonshppict",
      "shp",
      "userprops",
      "docvar",
      "pntext",
      "pntxta",
      "pntxtb",
      "private",
      "annotation",
      "atnid",
      "atnauthor",
      "txe",
      "xe",
      "tc",
      "rxe",
      "mmathPr",
      "panose",
      "falt",
      "fname",
      "background",
  };
  for (const char* n : kNames)
    if (w == n) return true;
  return false;
}

// What a group inherits and gives back: { pushes a copy of the enclosing state and } pops it, so a
// colour set inside a group ends with it.
struct GroupState {
  uint32_t colour = 0;
  int uc = 1;
  bool skip = false;
  bool colourTable = false;
};

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in), cp_(Cp1251()) {}

  // doc is assigned only at the successful end, so a failure leaves the caller's document as it
  // was.
  RtfStatus Run(RtfDocument& doc) {
    size_t p = 0;
    while (p < in_.size() && IsSpace(in_[p])) ++p;
    if (in_.substr(p, 5) != "{\\rtf") return RtfStatus::NotRtf;
    pos_ = p;
    while (pos_ < in_.size()) {
      const char c = in_[pos_];
      if (c == '{') {
        ++pos_;
        if (static_cast<int>(stack_.size()) >= kRtfMaxDepth) return RtfStatus::TooDeep;
        stack_.push_back(stack_.empty() ? GroupState{} : stack_.back());
        stack_.back().colourTable = false;
        groupStart_ = true;
        continue;
      }
      if (c == '}') {
        ++pos_;
        if (stack_.empty()) return RtfStatus::Unbalanced;
        if (stack_.back().colourTable) FinishColourEntry(true);
        stack_.pop_back();
        // A fallback cannot reach past the end of its group.
        pendingSkip_ = 0;
        groupStart_ = false;
        if (stack_.empty()) {
          while (pos_ < in_.size() && (IsSpace(in_[pos_]) || in_[pos_] == '\0')) ++pos_;
          if (pos_ != in_.size()) return RtfStatus::TrailingData;
          break;
        }
        continue;
      }
      if (stack_.empty()) return RtfStatus::NotRtf;  // cannot happen after the check above
      if (c == '\\') {
        const RtfStatus st = ControlSequence();
        if (st != RtfStatus::Ok) return st;
        continue;
      }
      ++pos_;
      groupStart_ = false;
      if (c == '\r' || c == '\n') continue;
      GroupState& g = stack_.back();
      if (g.skip) continue;
      if (g.colourTable) {
        if (c == ';') FinishColourEntry(false);
        continue;
      }
      if (static_cast<unsigned char>(c) < 0x20) continue;
      if (pendingSkip_ > 0) {
        --pendingSkip_;
        continue;
      }
      AppendByte(static_cast<uint8_t>(c));
    }
    if (!stack_.empty()) return RtfStatus::Unbalanced;
    // Text after the last \par still makes a line; without such text no empty line is added.
    if (!line_.runs.empty()) doc_.lines.push_back(std::move(line_));
    doc = std::move(doc_);
    return RtfStatus::Ok;
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  RtfStatus ControlSequence() {
    ++pos_;  // the backslash
    if (pos_ >= in_.size()) return RtfStatus::BadEscape;
    const char c = in_[pos_];
    // Taken before the flag is cleared: \* and the names of skipped destinations count only as the
    // first thing in a group.
    const bool atGroupStart = groupStart_;
    groupStart_ = false;
    GroupState& g = stack_.back();
    if (!IsAlpha(c)) {
      ++pos_;
      switch (c) {
        case '\'': {
          if (pos_ + 2 > in_.size()) return RtfStatus::BadEscape;
          const int hi = Hex(in_[pos_]), lo = Hex(in_[pos_ + 1]);
          // Tested before the skip check, so a bad escape fails the parse even inside a skipped
          // group.
          if (hi < 0 || lo < 0) return RtfStatus::BadEscape;
          pos_ += 2;
          if (g.skip || g.colourTable) return RtfStatus::Ok;
          if (pendingSkip_ > 0) {
            --pendingSkip_;
            return RtfStatus::Ok;
          }
          AppendByte(static_cast<uint8_t>(hi * 16 + lo));
          return RtfStatus::Ok;
        }
        case '*':
          // Such a group is passed over whole, whatever word follows, and groups nested in it
          // inherit the skip.
          if (atGroupStart) g.skip = true;
          return RtfStatus::Ok;
        case '\\':
        case '{':
        case '}':
          if (!g.skip && !g.colourTable) Literal(static_cast<uint8_t>(c));
          return RtfStatus::Ok;
        case '~':
          if (!g.skip && !g.colourTable) Literal(0xA0);
          return RtfStatus::Ok;
        case '\r':
        case '\n':  // "\" at a line end is a paragraph mark
          if (!g.skip && !g.colourTable) EndLine();
          return RtfStatus::Ok;
        default:  // \- \_ \| \: and the like carry no text here
          return RtfStatus::Ok;
      }
    }
    const size_t start = pos_;
    while (pos_ < in_.size() && IsAlpha(in_[pos_])) {
      if (pos_ - start >= kMaxWordLength) return RtfStatus::BadEscape;
      ++pos_;
    }
    const std::string_view word = in_.substr(start, pos_ - start);
    bool hasParam = false;
    bool negative = false;
    int64_t param = 0;
    if (pos_ < in_.size() && in_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    const size_t digits = pos_;
    while (pos_ < in_.size() && in_[pos_] >= '0' && in_[pos_] <= '9') {
      if (pos_ - digits >= kMaxParamDigits) return RtfStatus::BadEscape;
      param = param * 10 + (in_[pos_] - '0');
      ++pos_;
    }
    hasParam = pos_ > digits;
    if (negative && !hasParam) return RtfStatus::BadEscape;
    if (negative) param = -param;
    if (pos_ < in_.size() && in_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word

    if (atGroupStart && SkippedDestination(word)) {
      g.skip = true;
      return RtfStatus::Ok;
    }
    if (g.skip) return RtfStatus::Ok;
    if (word == "colortbl") {
      g.colourTable = true;
      colours_.clear();
      entry_ = {};
      return RtfStatus::Ok;
    }
    if (g.colourTable) {
      const uint32_t v = static_cast<uint32_t>(std::clamp<int64_t>(param, 0, 255));
      if (word == "red")
        entry_.r = v, entry_.any = true;
      else if (word == "green")
        entry_.g = v, entry_.any = true;
      else if (word == "blue")
        entry_.b = v, entry_.any = true;
      return RtfStatus::Ok;
    }
    if (word == "par") {
      EndLine();
    } else if (word == "line") {
      Text("\n");
    } else if (word == "tab") {
      Text("\t");
    } else if (word == "cf") {
      const int64_t k = hasParam ? param : 0;
      // The number is resolved to a colour at once, so the table has to come before the text that
      // uses it; an index outside the table gives colour 0.
      g.colour = k >= 0 && k < static_cast<int64_t>(colours_.size()) ? colours_[k] : 0;
    } else if (word == "plain") {
      g.colour = 0;
    } else if (word == "uc") {
      if (hasParam && param >= 0 && param <= 10) g.uc = static_cast<int>(param);
    } else if (word == "u") {
      if (!hasParam) return RtfStatus::BadEscape;
      // Narrowing brings both spellings of a unit together: -10179 and 55357 both give 0xD83D.
      UnicodeUnit(static_cast<uint16_t>(static_cast<int16_t>(param)));
      pendingSkip_ = g.uc;
    } else if (word == "emdash") {
      Literal(0x97);
    } else if (word == "endash") {
      Literal(0x96);
    } else if (word == "bullet") {
      Literal(0x95);
    } else if (word == "lquote") {
      Literal(0x91);
    } else if (word == "rquote") {
      Literal(0x92);
    } else if (word == "ldblquote") {
      Literal(0x93);
    } else if (word == "rdblquote") {
      Literal(0x94);
    }
    return RtfStatus::Ok;
  }

  void FinishColourEntry(bool atGroupEnd) {
    // "\red..\green..\blue..;" gives a colour, an empty entry (the automatic colour) the
    // default; a table that ends without ";" after its last entry still keeps that entry.
    if (atGroupEnd && !entry_.any) return;
    // \red255\green128\blue0; gives 0x0080FF.
    colours_.push_back(entry_.r | (entry_.g << 8) | (entry_.b << 16));
    entry_ = {};
  }

  void UnicodeUnit(uint16_t u) {
    // The first half of a pair is held back until the second arrives. Its fallback character is
    // dropped before it reaches Text, so the wait survives it.
    if (u >= 0xD800 && u <= 0xDBFF) {
      highSurrogate_ = u;
      return;
    }
    char32_t cp = u;
    if (u >= 0xDC00 && u <= 0xDFFF) {
      // 0xD83D then 0xDE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; a low half on its own becomes
      // U+FFFD.
      cp = highSurrogate_ ? 0x10000 + ((highSurrogate_ - 0xD800) << 10) + (u - 0xDC00) : 0xFFFD;
    } else if (highSurrogate_) {
      AppendCodePoint(0xFFFD);
    }
    highSurrogate_ = 0;
    AppendCodePoint(cp);
  }

  void AppendCodePoint(char32_t cp) {
    std::string s;
    AppendUtf8(s, cp);
    Text(s);
  }

  // For escapes and words that stand for one character: each counts as one fallback character
  // while some are still due.
  void Literal(uint8_t b) {
    if (pendingSkip_ > 0) {
      --pendingSkip_;
      return;
    }
    AppendByte(b);
  }

  void AppendByte(uint8_t b) { Text(cp_.utf8[b]); }

  void Text(std::string_view s) {
    if (highSurrogate_) {
      // Cleared before the nested call, which would otherwise recurse without end.
      highSurrogate_ = 0;
      std::string bad;
      AppendUtf8(bad, 0xFFFD);
      Text(bad);
    }
    const uint32_t colour = stack_.back().colour;
    // Neighbouring text of one colour is joined, so a \cf that repeats the colour does not split a
    // run.
    if (line_.runs.empty() || line_.runs.back().colour != colour)
      line_.runs.push_back(RtfRun{std::string(), colour});
    line_.runs.back().text.append(s);
  }

  void EndLine() {
    // Without this, fallback characters still due would eat the start of the next line.
    pendingSkip_ = 0;
    highSurrogate_ = 0;
    doc_.lines.push_back(std::move(line_));
    line_ = RtfLine{};
  }

  struct Entry {
    uint32_t r = 0, g = 0, b = 0;
    bool any = false;
  };

  std::string_view in_;
  const CodePage& cp_;
  size_t pos_ = 0;
  std::vector<GroupState> stack_;
  bool groupStart_ = false;
  int pendingSkip_ = 0;
  uint16_t highSurrogate_ = 0;
  std::vector<uint32_t> colours_;  // the colour table from index 0
  Entry entry_;
  RtfDocument doc_;
  RtfLine line_;
};

}  // namespace

// Each call has its own Reader, so no colour table or group state carries over between parses.
RtfStatus ParseRtf(std::string_view rtf, RtfDocument& out) {
  Reader reader(rtf);
  return reader.Run(out);
}

}  // namespace platform
