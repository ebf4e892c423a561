// review::TFStartConversion: the export dialog of the open experiment. The user picks the format
// (text per channel, merged text, or PCM WAV), the channels and the placement (beside the
// experiment in the archive, or a folder of their own), and OK runs the export under the progress
// window. Each chosen channel is read through a reader of its own (exporting::ExportReaders), never
// through its window's, so the windows keep working while the export runs.
//
// OK returns as soon as the threads run: the dialog's export session (export/ui/export_session.h)
// shows the progress window without a loop of its own and owns the export (readers, job, window)
// until the last thread's posted completion closes the progress window; the dialog is accepted
// then. The threads are joined on the session's runner, never here: threads still running (after
// "Прервать", or when the dialog goes during the export) are asked to stop and cut off from the
// window first, so no window waits for the export's disk; the program joins them at its end.
//
// No file is looked at on the GUI thread: the export folders' history is read and written, the
// chosen channels' readers opened, the user's folder looked for and the output folders made on the
// dialog's runner ("export-check", through the experiment's and the output's file seams), OK
// disabled with a busy cursor meanwhile (Checking()); the boxes and the question come back to the
// GUI thread between those steps.
//
// Boxes and the folder browser go through platform::ShowMessage / RunModal.
#pragma once

#include <QDialog>
#include <QMessageBox>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/channel_config.h"
#include "channels/recording/host.h"
#include "export/ui/export_session.h"
#include "platform/qt/request_runner.h"

class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QPushButton;
class QRadioButton;
class QToolButton;

namespace archive {
class ArchiveFileIo;
}

namespace review {

// What the dialog needs of the open experiment.
struct ExportSource {
  ExperimentInfo experiment{};
  std::filesystem::path experimentFolder;  // ARXDIR / the experiment's relative path
  int32_t kuz = 1;                         // level-0 averaging factor of the recording
  int32_t slotCount = 0;                   // channel slots of the experiment (KolKan)
  struct Channel {
    bool present = false;                   // the main window has a window for this slot
    std::string caption;                    // the window's caption
    const ChannelConfig* config = nullptr;  // the window's channel record
  };
  std::array<Channel, kMaxChannels> channels{};
  archive::ArchiveFileIo* io = nullptr;  // the experiment's files (null: the real files)
};

// The history file of the export folders: <Documents>/Transducer/ExportFileList.txt.
std::filesystem::path ExportHistoryFile();
// The "CommonData.txt" made last in this run ("" at start).
const std::string& LastMergedFile();

class TFStartConversion : public QDialog {
  Q_OBJECT

 public:
  static constexpr char kCaption[] = "Экспорт данных в текстовый или аудио файл";
  static constexpr int kClientWidth = 638;
  static constexpr int kSlotStep = 23;
  static constexpr int kFirstSlotTop = 18;  // the first channel's row in its group
  // Eight channels' rows, the group's bottom frame below the last (8 px), the bevel's margin.
  static constexpr int kClientHeight = 206 + kFirstSlotTop + 8 * kSlotStep + 8 + 15;

  // activeChannel is not used (the dialog exports the chosen channels, whichever is current).
  TFStartConversion(QWidget* owner, int32_t activeChannel, const ExportSource& source);
  ~TFStartConversion() override;

  void RB_TextFileClick();
  void RB_AudioFileClick();
  void RB_StandardClick();
  void RB_ManualClick();
  void ViborBtnClick();
  void OKBtnClick();

  // The output files of the exports started from now on go through io (null: the real files);
  // tests hold or fail the disk with it. Returns the previous one.
  static archive::ArchiveFileIo* SetOutputFileIo(archive::ArchiveFileIo* io);

  // The history is being read, or OK's checks are under way (OK disabled).
  bool Checking() const { return checking_ > 0; }

  // The progress window of the export under way (null when none runs).
  TFormWait* ExportWindow() const { return session_.Running() ? session_.Window() : nullptr; }
  // The export under way and its end; the progress windows are shown with TExportSession's hook.
  TExportSession& Session() { return session_; }

  QFrame* Bevel1 = nullptr;
  QGroupBox* GB_Format = nullptr;
  QRadioButton* RB_TextFile = nullptr;
  QRadioButton* RB_AudioFile = nullptr;
  QCheckBox* CB_Merging = nullptr;
  QGroupBox* GB_Catalog = nullptr;
  QRadioButton* RB_Standard = nullptr;
  QRadioButton* RB_Manual = nullptr;
  QComboBox* CBExportFileName = nullptr;
  QToolButton* ViborBtn = nullptr;
  QGroupBox* GB_Channels = nullptr;
  std::array<QCheckBox*, kMaxChannels> CheckBox{};
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;

 private:
  struct Chosen;
  struct Opened;
  struct Folders;
  void FillCombo();
  QMessageBox::StandardButton Box(QMessageBox::Icon icon, const QString& text,
                                  QMessageBox::StandardButtons buttons = QMessageBox::Ok);
  // OK's steps after the readers were opened and the user's folder looked for, and after the
  // output folders were made.
  void ReadersOpened(std::shared_ptr<Chosen> chosen, Opened opened);
  void FoldersMade(std::shared_ptr<Chosen> chosen, std::shared_ptr<Opened> opened, Folders folders);
  // Puts the folder at the top of the history shown, and of the file on the runner.
  void AddToHistory(const std::string& folder);
  // Removes the folders an abandoned attempt made (on the runner).
  void RemoveMade(const std::vector<std::filesystem::path>& made);
  void SetChecking(bool on);

  ExportSource source_;
  std::vector<std::string> history_;
  int checking_ = 0;
  platform::TRequestRunner files_{this, "export-check"};
  TExportSession session_{this};  // last: it goes first, its window (a child) with it
};

}  // namespace review
