/*
 * Binds both file callbacks of a list service to one ArchiveFileIo, captured by reference.
 */
#include "archive/list_file.h"

namespace archive {

TDropdownService::FileAccess ListFileAccess(ArchiveFileIo& io) {
  TDropdownService::FileAccess access;
  access.read = [&io](const std::filesystem::path& file, std::string& bytes) {
    return ReadFileThrough(io, file.string(), bytes);
  };
  access.write = [&io](const std::filesystem::path& file, std::string_view bytes) {
    // A bare file name has no parent folder to make; a failure here is returned before the file is
    // touched.
    if (file.has_parent_path())
      if (const int rc = MakeFoldersThrough(io, file.parent_path().string()); rc != 0) return rc;
    return ReplaceFileThrough(io, file.string(), bytes, true);
  };
  return access;
}

}  // namespace archive
