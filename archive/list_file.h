// The most-recently-used list files of the windows (TDropdownService: the archive folders, the
// export folders, the find and rename texts) read and written through the archive's file seam, so
// a window loads and saves them on its runner and a test holds them with the seam like every
// other file of the archive programs.
#pragma once

#include "archive/archive_file_io.h"
#include "foundation/dropdown_service.h"

namespace archive {

// Reads with ReadFileThrough; writes the whole file with ReplaceFileThrough (made durable), its
// folder made with MakeFoldersThrough when missing. io must outlive the access.
TDropdownService::FileAccess ListFileAccess(ArchiveFileIo& io);

}  // namespace archive
