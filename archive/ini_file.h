// TIniFile: an ini text file held in memory, in the manner of the Windows profile functions.
//
// The file is Windows-1251 text with CR LF line ends; inside the object text is UTF-8. Sections
// and keys keep the order they have in the file, new ones are appended at the end, and names
// are looked up without regard to case (ASCII and Cyrillic letters). Reading is liberal: LF, CR
// LF or CR line ends, blanks around names and values, values in matching quotes (the quotes are
// dropped, as the Windows functions drop them), blank lines. Lines that are neither a section
// header nor "key=value" (comments) are kept where they stand. Saving writes a temporary file
// beside the target and renames it over the target, so a reader never sees half a file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

class TIniFile {
 public:
  TIniFile() = default;
  explicit TIniFile(std::filesystem::path fileName) : fileName_(std::move(fileName)) {}

  const std::filesystem::path& FileName() const { return fileName_; }
  void SetFileName(std::filesystem::path fileName) { fileName_ = std::move(fileName); }

  // Replaces the contents by the file's. A missing file gives an empty object and 0; any other
  // failure gives the system error code and leaves the object empty.
  int32_t Load();
  // Writes the contents to the file (temporary file + rename). 0 or the system error code.
  int32_t Save() const;

  // The codec alone: Windows-1251 bytes of a whole file in, and out.
  void Parse(std::string_view cp1251);
  std::string Serialize() const;

  void Clear();

  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view key) const;
  std::vector<std::string> ReadSections() const;                         // in file order
  std::vector<std::string> ReadSection(std::string_view section) const;  // key names, in file order
  size_t SectionCount() const { return sections_.size(); }
  const std::string& SectionName(size_t i) const { return sections_[i].name; }  // i < SectionCount()

  std::string ReadString(std::string_view section, std::string_view key, std::string_view def) const;
  // Decimal, with an optional sign; "0x" or "$" for hexadecimal. The default for anything else.
  int32_t ReadInteger(std::string_view section, std::string_view key, int32_t def) const;
  // Either "." or "," as the decimal separator (files written on Windows use the user's one).
  double ReadFloat(std::string_view section, std::string_view key, double def) const;
  bool ReadBool(std::string_view section, std::string_view key, bool def) const;

  // Sets the value, creating the section (at the end) and the key (at the end of its section)
  // when missing. Line breaks in names and values become blanks, so one entry stays one line.
  void WriteString(std::string_view section, std::string_view key, std::string_view value);
  void WriteInteger(std::string_view section, std::string_view key, int32_t value);
  // General format with up to 15 significant digits and the given decimal separator.
  void WriteFloat(std::string_view section, std::string_view key, double value, char decimalSeparator = '.');
  void WriteBool(std::string_view section, std::string_view key, bool value);

  void EraseSection(std::string_view section);
  void DeleteKey(std::string_view section, std::string_view key);

  // Case-folded form of a name, the key of every lookup (exposed for tests and callers that
  // compare names the way the file does).
  static std::string FoldName(std::string_view name);
  // "%.15g" with the given decimal separator.
  static std::string FormatFloat(double value, char decimalSeparator);
  // A number with "." or "," as its decimal separator; false for anything else.
  static bool ParseFloat(std::string_view text, double& out);

 private:
  struct Entry {
    std::string key;  // empty for a kept comment line
    std::string value;
    std::string folded;
    bool comment = false;
  };
  struct Section {
    std::string name;
    std::vector<Entry> entries;
  };

  const Section* FindSection(std::string_view name) const;
  Section* FindSection(std::string_view name);
  static const Entry* FindKey(const Section& section, std::string_view key);
  void RebuildIndex();

  std::filesystem::path fileName_;
  std::vector<std::string> preamble_;  // lines before the first section
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> index_;  // folded section name -> position
};
