// Reading a small archive file of an experiment with the review program's failure box: the
// form the channel windows and the main window use for the records and events they read.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "archive/archive_file_io.h"

class QWidget;

namespace review {

// Reads the file from offset 0 into buffer (at most size bytes). When the open or the read fails,
// the box "Ошибка завершения операции ReadFile в файле …" names the file, the errno and the
// system's text for it (title "Подготовка к просмотру", error icon). Returns 0 or that errno;
// bytesRead, when given, receives the bytes delivered.
int ReadArchiveFile(QWidget* owner, const std::filesystem::path& file, void* buffer, size_t size,
                    size_t* bytesRead = nullptr, archive::ArchiveFileIo& io = archive::PosixArchiveFileIo());

// The review program's read-failure box with the given text.
void ShowReadFailure(QWidget* owner, const std::string& text);

}  // namespace review
