// TDropdownService: a most-recently-used list of up to five texts kept in a Windows-1251 text
// file behind a combo box. The list itself belongs to the caller (the combo box's items).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

class TDropdownService {
 public:
  TDropdownService(std::filesystem::path fileName, std::vector<std::string>& list);

  // Fills the list from the file (all lines); an empty list gets `defaultText` unless it is "0".
  // Returns 0, or -1 when the file exists but cannot be read (the list is then empty or default).
  int32_t Load(const std::string& defaultText);
  // Puts text at the top (moving an equal entry, or dropping the fifth when there are more than
  // four) and saves the file. Returns 0, or -1 when the file cannot be written.
  int32_t AddItem(const std::string& text);

  const std::filesystem::path& fileName() const { return fileName_; }

 private:
  std::filesystem::path fileName_;
  std::vector<std::string>& list_;
};
