// Well-known folders.
#pragma once

#include <filesystem>
#include <string>

namespace platform {

// The user's Documents folder: $XDG_DOCUMENTS_DIR, else the XDG_DOCUMENTS_DIR line of
// $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else $HOME/Documents.
std::filesystem::path DocumentsFolder();

// Where a file dialog opens that has no folder of its own yet: the Documents folder when it is
// there, else the home folder. A missing Documents folder is not made for it (a dialog that is
// cancelled leaves nothing behind, and the user-dirs convention reads a missing folder as home);
// never the folder the program happens to be started from.
std::filesystem::path FileDialogFolder();

// $XDG_CONFIG_HOME, else $HOME/.config.
std::filesystem::path ConfigHome();

// Folder of the running program file.
std::filesystem::path ProgramFolder();

// Finds `name` in `folder` without regard to case (files that may come from a Windows
// machine). Returns the exact match when present, else the first case-insensitive match,
// else folder / name.
std::filesystem::path FindCaseInsensitive(const std::filesystem::path& folder, const std::string& name);

// folder/name, with one slash between; name alone where folder is empty.
std::string JoinPath(const std::string& folder, const std::string& name);

}  // namespace platform
