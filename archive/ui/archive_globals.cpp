/*
 * Holds the process-wide archive folder and settles which root folder a program starts on, making
 * the fallback when the configured one is no folder.
 */
#include "archive/ui/archive_globals.h"

#include <cstring>
#include <utility>

#include "foundation/dbg_print.h"
#include "platform/paths.h"

namespace archive {

std::filesystem::path HistoryFolder() {
  return platform::DocumentsFolder() / ProgramFolderName();
}

ArchiveRootCheck CheckArchiveRoot(ArchiveFileIo& io, const std::string& configured,
                                  const std::filesystem::path& fallback) {
  ArchiveRootCheck check;
  std::error_code ec;
  // With the error code overload a path that cannot be examined counts as not found instead of
  // throwing.
  if (!configured.empty() && std::filesystem::is_directory(configured, ec)) {
    check.root = configured;
    return check;
  }
  check.found = false;
  check.root = fallback.string();
  check.error = MakeFoldersThrough(io, check.root);
  if (check.error != 0)
    DbgPrintf(1, "CheckArchiveRoot", "Не удалось создать %s: %s", check.root.c_str(),
              std::strerror(check.error));
  return check;
}

}  // namespace archive

namespace {
// Built on first use, so the string exists even for a caller that runs during static
// initialization.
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
