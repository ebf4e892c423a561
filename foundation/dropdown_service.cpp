/*
 * Converts between the caller's UTF-8 list and a Windows-1251 file with one entry per line. Load
 * replaces the list's contents; AddItem reorders it through PutOnTop, then rewrites the whole file
 * through Save. The list is held by reference, so it must outlive the service.
 */
#include "foundation/dropdown_service.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "platform/cp1251.h"

namespace {

constexpr size_t kKeptEntries = 5;

int ReadRealFile(const std::filesystem::path& file, std::string& bytes) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) return ENOENT;
  std::ifstream in(file, std::ios::binary);
  if (!in) return EIO;
  std::stringstream all;
  all << in.rdbuf();
  bytes = all.str();
  return 0;
}

int WriteRealFile(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ec;
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) return EIO;
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Closing flushes the buffer, so a write that fails only then still shows in the stream state
  // tested next.
  out.close();
  return out ? 0 : EIO;
}

}  // namespace

TDropdownService::TDropdownService(std::filesystem::path fileName, std::vector<std::string>& list,
                                   FileAccess access)
    : fileName_(std::move(fileName)), list_(list), access_(std::move(access)) {
  if (!access_.read) access_.read = ReadRealFile;
  if (!access_.write) access_.write = WriteRealFile;
}

int32_t TDropdownService::Load(const std::string& defaultText) {
  list_.clear();
  int32_t result = 0;
  std::string bytes;
  const int rc = access_.read(fileName_, bytes);
  // A missing file is no error: the list stays empty and may get the default below.
  if (rc != 0 && rc != ENOENT) {
    result = -1;
  } else if (rc == 0) {
    // One entry per line; CR LF or LF; a last line without a break counts too.
    size_t start = 0;
    // A final break adds no empty entry: for "A\r\nB\r\n" start reaches 6, the size, after B.
    while (start < bytes.size()) {
      size_t end = bytes.find('\n', start);
      if (end == std::string::npos) end = bytes.size();
      std::string line = bytes.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::erase(line, '\0');
      list_.push_back(platform::Cp1251ToUtf8(line));
      start = end + 1;
    }
  }
  if (list_.empty() && defaultText != "0") list_.push_back(defaultText);
  return result;
}

bool TDropdownService::PutOnTop(std::vector<std::string>& list, const std::string& text) {
  if (text.empty()) return false;
  auto it = std::find(list.begin(), list.end(), text);
  // With A to E stored, a new F erases index 4 (E) and gives F, A, B, C, D; adding C instead only
  // moves it up.
  if (it != list.end())
    list.erase(it);
  else if (list.size() > kKeptEntries - 1)
    list.erase(list.begin() + (kKeptEntries - 1));
  list.insert(list.begin(), text);
  return true;
}

int32_t TDropdownService::AddItem(const std::string& text) {
  if (!PutOnTop(list_, text)) return 0;
  return Save();
}

int32_t TDropdownService::Save() {
  std::string bytes;
  for (const std::string& item : list_) bytes += platform::Utf8ToCp1251(item) + "\r\n";
  return access_.write(fileName_, bytes) == 0 ? 0 : -1;
}
