#include "foundation/dropdown_service.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "platform/cp1251.h"

namespace {
constexpr size_t kKeptEntries = 5;
}

TDropdownService::TDropdownService(std::filesystem::path fileName, std::vector<std::string>& list)
    : fileName_(std::move(fileName)), list_(list) {}

int32_t TDropdownService::Load(const std::string& defaultText) {
  list_.clear();
  int32_t result = 0;
  std::error_code ec;
  if (std::filesystem::exists(fileName_, ec)) {
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
      result = -1;
    } else {
      std::stringstream all;
      all << in.rdbuf();
      const std::string bytes = all.str();
      // One entry per line; CR LF or LF; a last line without a break counts too.
      size_t start = 0;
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
  }
  if (list_.empty() && defaultText != "0") list_.push_back(defaultText);
  return result;
}

int32_t TDropdownService::AddItem(const std::string& text) {
  if (text.empty()) return 0;
  auto it = std::find(list_.begin(), list_.end(), text);
  if (it != list_.end())
    list_.erase(it);
  else if (list_.size() > kKeptEntries - 1)
    list_.erase(list_.begin() + (kKeptEntries - 1));
  list_.insert(list_.begin(), text);

  std::error_code ec;
  if (fileName_.has_parent_path()) std::filesystem::create_directories(fileName_.parent_path(), ec);
  std::ofstream out(fileName_, std::ios::binary | std::ios::trunc);
  if (!out) return -1;
  for (const std::string& item : list_) out << platform::Utf8ToCp1251(item) << "\r\n";
  out.close();
  return out ? 0 : -1;
}
