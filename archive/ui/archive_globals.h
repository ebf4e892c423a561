// Process-wide values of an archive program that the browser and its dialogs read.
#pragma once

#include <filesystem>
#include <string>

namespace archive {

// The name the review program gives ProgramFolderName() at start-up: its histories and log lie
// in <Documents>/Transducer/, beside the measuring program's.
inline constexpr char kReviewProgramFolderName[] = "Transducer";

// The folder below Documents that holds the history files of the browser and its dialogs
// ("ArchiveDirectoryList.txt", "FindFileList.txt", "RenameFileList.txt"): the Documents folder
// followed by ProgramFolderName().
std::filesystem::path HistoryFolder();

}  // namespace archive

// The archive folder the experiment picker and the clean-up dialog start on. Empty at first; the
// program sets it at start-up from its configured archive root; the picker replaces it with the
// browser's folder when it closes with any result but Cancel. GUI thread only.
const std::string& CurrentArchiveFolder();
void SetCurrentArchiveFolder(std::string folder);
