/*
 * Joins the widget-free file reading and failure texts of experiment.h to a message box owned by
 * the calling window.
 */
#include "review/experiment_box.h"

#include <span>

#include "platform/qt/message_box.h"
#include "review/experiment.h"

namespace review {

void ShowReadFailure(QWidget* owner, const std::string& text) {
  platform::ShowMessage(owner, QMessageBox::Critical, QString::fromUtf8(kPreparationTitle),
                        QString::fromStdString(text));
}

int ReadArchiveFile(QWidget* owner, const std::filesystem::path& file, void* buffer, size_t size,
                    size_t* bytesRead, archive::ArchiveFileIo& io) {
  const ArchiveRead r = ReadArchiveBytes(file, std::span<uint8_t>(static_cast<uint8_t*>(buffer), size), io);
  // Set on failure too; a file shorter than size is no error and shows no box, so only this count
  // reveals it.
  if (bytesRead != nullptr) *bytesRead = r.bytes;
  if (r.error != 0) ShowReadFailure(owner, ReadFailureText(file, r.error));
  return r.error;
}

}  // namespace review
