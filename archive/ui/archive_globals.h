// Process-wide values of an archive program that the browser and its dialogs read.
#pragma once

#include <filesystem>
#include <string>

#include "archive/archive_file_io.h"

namespace archive {

// The name the review program gives ProgramFolderName() at start-up: its histories and log lie
// in <Documents>/Transducer/, beside the measuring program's.
inline constexpr char kReviewProgramFolderName[] = "Transducer";

// The folder below Documents that holds the history files of the browser and its dialogs
// ("ArchiveDirectoryList.txt", "FindFileList.txt", "RenameFileList.txt"): the Documents folder
// followed by ProgramFolderName().
std::filesystem::path HistoryFolder();

// The archive root a program starts on: the configured one when it is a folder (found: true);
// otherwise the fallback, made with its missing parents through io (error: the system error code
// of that, 0 when it is there). It looks at the disk: a runner's thread, never the GUI thread.
struct ArchiveRootCheck {
  std::string root;
  bool found = true;
  int error = 0;
};
ArchiveRootCheck CheckArchiveRoot(ArchiveFileIo& io, const std::string& configured,
                                  const std::filesystem::path& fallback);

}  // namespace archive

// The archive folder the experiment picker and the clean-up dialog start on. Empty at first; the
// program sets it at start-up from its configured archive root; the picker replaces it with the
// browser's folder when it closes with any result but Cancel. GUI thread only.
const std::string& CurrentArchiveFolder();
void SetCurrentArchiveFolder(std::string folder);
