/*
 * Turns the bytes of a Windows-1251 ini file into ordered sections of entries, answers lookups and
 * edits on them, and turns them back into bytes. Load reads the file and passes it to Parse; Save
 * writes what Serialize returns, so edits stay in memory until Save is called. A lookup folds the
 * wanted name, finds the section through index_ and then scans its entries in order. Typed reads
 * and writes go through ReadString and WriteString. index_ holds positions in sections_, so the
 * two must change together.
 */
#include "archive/ini_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>

#include "platform/atomic_file.h"
#include "platform/cp1251.h"

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// One entry stays one line: line breaks become blanks.
std::string OneLine(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

// Strips a single pair, and only when both ends carry the same quote. The length test keeps a lone
// quote, which is both front and back of its text, from counting as a pair.
std::string_view Unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
    return v.substr(1, v.size() - 2);
  }
  return v;
}

int32_t ReadWholeFile(const std::filesystem::path& path, std::string& out) {
  out.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // A signal interrupted the read before it delivered data, so the same read is tried again.
      if (errno == EINTR) continue;
      // errno is saved first because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return err;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  return 0;
}

}  // namespace

// Works on UTF-8 bytes. Each fold replaces one byte by one or two by two, so the length never
// changes and the copy can be edited in place.
std::string TIniFile::FoldName(std::string_view name) {
  std::string out(name);
  for (size_t i = 0; i < out.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(out[i]);
    if (c >= 'a' && c <= 'z') {
      out[i] = static_cast<char>(c - 'a' + 'A');
    } else if (i + 1 < out.size()) {
      unsigned char d = static_cast<unsigned char>(out[i + 1]);
      if (c == 0xD0 && d >= 0xB0 && d <= 0xBF) {  // а..п -> А..П
        // The lead byte stays: "а" is D0 B0 and becomes D0 90.
        out[i + 1] = static_cast<char>(d - 0x20);
        ++i;
      } else if (c == 0xD1 && d >= 0x80 && d <= 0x8F) {  // р..я -> Р..Я
        // These letters change their lead byte too: "р" is D1 80 and becomes D0 A0.
        out[i] = static_cast<char>(0xD0);
        out[i + 1] = static_cast<char>(d + 0x20);
        ++i;
      } else if (c == 0xD1 && d == 0x91) {  // ё -> Ё
        out[i] = static_cast<char>(0xD0);
        out[i + 1] = static_cast<char>(0x81);
        ++i;
      } else if (c >= 0xC0) {
        ++i;  // the second byte of another two-byte character is never folded
      }
    }
  }
  return out;
}

std::string TIniFile::FormatFloat(double value, char decimalSeparator) {
  char text[64];
  std::snprintf(text, sizeof text, "%.15g", value);
  std::string out(text);
  for (char& c : out) {
    if (c == '.') c = decimalSeparator;
  }
  return out;
}

// Leaves out untouched on failure.
bool TIniFile::ParseFloat(std::string_view text, double& out) {
  text = Trim(text);
  // The limit keeps the copy below within its 64 bytes.
  if (text.empty() || text.size() > 63) return false;
  char buffer[64];
  size_t n = 0;
  // from_chars knows only the point. Thousands separators are not accepted: "1,234.5" becomes
  // "1.234.5", parsing stops at the second point and the text is refused.
  for (char c : text) buffer[n++] = c == ',' ? '.' : c;
  const char* begin = buffer;
  // from_chars accepts a leading minus but not a plus.
  if (*begin == '+') ++begin;
  double value = 0;
  const auto res = std::from_chars(begin, buffer + n, value);
  if (res.ec != std::errc() || res.ptr != buffer + n) return false;
  out = value;
  return true;
}

void TIniFile::Clear() {
  preamble_.clear();
  sections_.clear();
  index_.clear();
}

// Needed whenever positions shift. emplace keeps the first position if two names fold alike, the
// same section Parse would pick.
void TIniFile::RebuildIndex() {
  index_.clear();
  for (size_t i = 0; i < sections_.size(); ++i) index_.emplace(FoldName(sections_[i].name), i);
}

void TIniFile::Parse(std::string_view cp1251) {
  Clear();
  const std::string text = platform::Cp1251ToUtf8(cp1251);
  Section* current = nullptr;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find_first_of("\r\n", pos);
    if (end == std::string::npos) end = text.size();
    // A view into the local text, so whatever is kept from it must be copied into a std::string.
    const std::string_view raw(text.data() + pos, end - pos);
    pos = end;
    // CR and LF are stepped over in this order, so CR LF counts as one break while a lone CR or LF
    // also ends the line.
    if (pos < text.size() && text[pos] == '\r') ++pos;
    if (pos < text.size() && text[pos] == '\n') ++pos;

    const std::string_view line = Trim(raw);
    // Blank lines are not stored, so a later Save writes the file without them.
    if (line.empty()) continue;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      // For "[Main]" the bracket is at 5 and 4 characters are taken from position 1. Without a
      // closing bracket the rest of the line is the name; text after a closing one is dropped.
      const std::string name(
          Trim(line.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1)));
      const std::string folded = FoldName(name);
      auto it = index_.find(folded);
      if (it != index_.end()) {
        current = &sections_[it->second];  // a repeated section adds to the first one
      } else {
        index_.emplace(folded, sections_.size());
        sections_.push_back(Section{name, {}});
        // Taken after push_back, which may move the sections and leave older pointers dangling.
        current = &sections_.back();
      }
      continue;
    }
    const size_t eq = line.find('=');
    if (current == nullptr) {
      // Everything before the first header lands here, "key=value" lines included, so no lookup
      // finds those keys, yet Serialize writes them back.
      preamble_.emplace_back(raw);
      continue;
    }
    Entry entry;
    if (eq == std::string_view::npos) {
      entry.comment = true;
      // The untrimmed line is kept, so its indentation survives a save.
      entry.value = std::string(raw);
    } else {
      entry.key = std::string(Trim(line.substr(0, eq)));
      // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". Quotes stay in the
      // stored value.
      entry.value = std::string(Trim(line.substr(eq + 1)));
      entry.folded = FoldName(entry.key);
    }
    current->entries.push_back(std::move(entry));
  }
}

// Line ends become CR LF whatever the input had, and blanks around "=" are not restored: "a = 1"
// comes back as "a=1".
std::string TIniFile::Serialize() const {
  std::string text;
  for (const std::string& line : preamble_) {
    text += line;
    text += "\r\n";
  }
  for (const Section& section : sections_) {
    text += '[';
    text += section.name;
    text += "]\r\n";
    for (const Entry& entry : section.entries) {
      if (entry.comment) {
        text += entry.value;
      } else {
        text += entry.key;
        text += '=';
        text += entry.value;
      }
      text += "\r\n";
    }
  }
  return platform::Utf8ToCp1251(text);
}

int32_t TIniFile::Load() {
  std::string bytes;
  const int32_t rc = ReadWholeFile(fileName_, bytes);
  if (rc == ENOENT) {
    Clear();
    return 0;
  }
  if (rc != 0) {
    // ReadWholeFile may have gathered part of the file before failing; those bytes are discarded,
    // not parsed.
    Clear();
    return rc;
  }
  Parse(bytes);
  return 0;
}

int32_t TIniFile::Save() const {
  return platform::ReplaceFileContents(fileName_, Serialize());
}

const TIniFile::Section* TIniFile::FindSection(std::string_view name) const {
  auto it = index_.find(FoldName(Trim(name)));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

TIniFile::Section* TIniFile::FindSection(std::string_view name) {
  auto it = index_.find(FoldName(Trim(name)));
  return it == index_.end() ? nullptr : &sections_[it->second];
}

// A linear scan, so of duplicate keys the first in file order wins. WriteString and DeleteKey pick
// the same one.
const TIniFile::Entry* TIniFile::FindKey(const Section& section, std::string_view key) {
  const std::string folded = FoldName(Trim(key));
  for (const Entry& entry : section.entries) {
    if (!entry.comment && entry.folded == folded) return &entry;
  }
  return nullptr;
}

bool TIniFile::SectionExists(std::string_view section) const {
  return FindSection(section) != nullptr;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view key) const {
  const Section* s = FindSection(section);
  return s != nullptr && FindKey(*s, key) != nullptr;
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const Section& section : sections_) names.push_back(section.name);
  return names;
}

std::vector<std::string> TIniFile::ReadSection(std::string_view section) const {
  std::vector<std::string> keys;
  if (const Section* s = FindSection(section)) {
    for (const Entry& entry : s->entries) {
      if (!entry.comment) keys.push_back(entry.key);
    }
  }
  return keys;
}

std::string TIniFile::ReadString(std::string_view section, std::string_view key, std::string_view def) const {
  const Section* s = FindSection(section);
  const Entry* e = s != nullptr ? FindKey(*s, key) : nullptr;
  // Quotes are dropped from the returned copy only; Save still writes the stored ones. The default
  // is returned as given.
  return std::string(e != nullptr ? Unquote(e->value) : def);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view key, int32_t def) const {
  // A missing key reads as empty text, which ends in the default below, just like an empty value.
  const std::string text = ReadString(section, key, "");
  std::string_view v = Trim(text);
  bool negative = false;
  if (!v.empty() && (v.front() == '-' || v.front() == '+')) {
    negative = v.front() == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  // A bare "0x" is too short for this branch; it is then read as decimal, stops at the "x" and
  // yields the default.
  if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  } else if (!v.empty() && v.front() == '$') {
    base = 16;
    v.remove_prefix(1);
  }
  // from_chars would take a minus itself, so without this test "--5" or "$-5" would pass as a
  // number.
  if (v.empty() || v.front() == '-' || v.front() == '+') return def;
  int64_t value = 0;
  const auto res = std::from_chars(v.data(), v.data() + v.size(), value, base);
  if (res.ec != std::errc() || res.ptr != v.data() + v.size()) return def;
  // Cannot overflow: the parsed value is never below zero here.
  if (negative) value = -value;
  // Maps the upper half of the 32-bit range to negatives: "$80000000" is 2147483648, less
  // 4294967296 gives -2147483648. Decimal 2147483648 is not wrapped and yields the default.
  if (base == 16 && value > INT32_MAX && value <= static_cast<int64_t>(UINT32_MAX)) {
    value -= static_cast<int64_t>(UINT32_MAX) + 1;  // "$FFFFFFFF" is -1, as on the platform
  }
  if (value < INT32_MIN || value > INT32_MAX) return def;
  return static_cast<int32_t>(value);
}

double TIniFile::ReadFloat(std::string_view section, std::string_view key, double def) const {
  double value = 0;
  return ParseFloat(ReadString(section, key, ""), value) ? value : def;
}

// Any nonzero integer is true. Words such as "true" are not integers and give the default.
bool TIniFile::ReadBool(std::string_view section, std::string_view key, bool def) const {
  return ReadInteger(section, key, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(std::string_view section, std::string_view key, std::string_view value) {
  // Names are trimmed as Parse trims them, so a written name is found again after a reload.
  const std::string sectionName(Trim(OneLine(section)));
  const std::string keyName(Trim(OneLine(key)));
  Section* s = FindSection(sectionName);
  if (s == nullptr) {
    // The index entry takes the size before push_back, which is the position the new section will
    // get.
    index_.emplace(FoldName(sectionName), sections_.size());
    sections_.push_back(Section{sectionName, {}});
    s = &sections_.back();
  }
  const std::string folded = FoldName(keyName);
  for (Entry& entry : s->entries) {
    if (!entry.comment && entry.folded == folded) {
      // Only the value changes; the key keeps its place and the spelling it had in the file.
      entry.value = OneLine(value);
      return;
    }
  }
  s->entries.push_back(Entry{keyName, OneLine(value), folded, false});
}

void TIniFile::WriteInteger(std::string_view section, std::string_view key, int32_t value) {
  WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteFloat(std::string_view section, std::string_view key, double value,
                          char decimalSeparator) {
  WriteString(section, key, FormatFloat(value, decimalSeparator));
}

void TIniFile::WriteBool(std::string_view section, std::string_view key, bool value) {
  WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(std::string_view section) {
  auto it = index_.find(FoldName(Trim(section)));
  if (it == index_.end()) return;
  // Later sections move down by one, so their index positions are stale until the rebuild.
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(it->second));
  RebuildIndex();
}

void TIniFile::DeleteKey(std::string_view section, std::string_view key) {
  Section* s = FindSection(section);
  if (s == nullptr) return;
  const std::string folded = FoldName(Trim(key));
  for (auto it = s->entries.begin(); it != s->entries.end(); ++it) {
    if (!it->comment && it->folded == folded) {
      // The erase invalidates the iterator, hence the immediate return.
      s->entries.erase(it);
      return;
    }
  }
}
