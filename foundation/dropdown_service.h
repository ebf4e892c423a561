// TDropdownService: a most-recently-used list of up to five texts kept in a Windows-1251 text
// file behind a combo box. The list itself belongs to the caller (the combo box's items).
//
// The file is read and written through the FileAccess given (the real file when none is): a
// window loads and saves its lists on its runner through the archive's file seam
// (archive::ListFileAccess), never on the GUI thread, and changes the list it shows at once with
// PutOnTop.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TDropdownService {
 public:
  // How the list file is read and written. read(path, bytes): 0, ENOENT when there is no file, or
  // another system error code; write(path, bytes): the whole file (its folder made when missing),
  // 0 or a system error code. An empty function acts on the real file.
  struct FileAccess {
    std::function<int(const std::filesystem::path&, std::string&)> read;
    std::function<int(const std::filesystem::path&, std::string_view)> write;
  };

  TDropdownService(std::filesystem::path fileName, std::vector<std::string>& list, FileAccess access = {});

  // Fills the list from the file (all lines); an empty list gets `defaultText` unless it is "0".
  // Returns 0, or -1 when the file exists but cannot be read (the list is then empty or default).
  int32_t Load(const std::string& defaultText);
  // Puts text at the top (PutOnTop) and saves the file. Returns 0, or -1 when the file cannot be
  // written.
  int32_t AddItem(const std::string& text);
  // Writes the list as it stands. 0, or -1 when the file cannot be written.
  int32_t Save();

  // Puts text at the top of list, moving an equal entry there (exact, case-sensitive), or
  // dropping the fifth entry when there is none and the list has more than four. An empty text
  // changes nothing: false.
  static bool PutOnTop(std::vector<std::string>& list, const std::string& text);

  const std::filesystem::path& fileName() const { return fileName_; }

 private:
  std::filesystem::path fileName_;
  std::vector<std::string>& list_;
  FileAccess access_;
};
