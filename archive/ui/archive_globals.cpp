#include "archive/ui/archive_globals.h"

#include <utility>

#include "foundation/dbg_print.h"
#include "platform/paths.h"

namespace archive {

std::filesystem::path HistoryFolder() {
  return platform::DocumentsFolder() / ProgramFolderName();
}

}  // namespace archive

namespace {
std::string& CurrentFolder() {
  static std::string folder;
  return folder;
}
}  // namespace

const std::string& CurrentArchiveFolder() {
  return CurrentFolder();
}
void SetCurrentArchiveFolder(std::string folder) {
  CurrentFolder() = std::move(folder);
}
