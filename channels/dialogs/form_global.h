// TFormGlobal, "Общие параметры": the program-wide settings of GlobalSettings (archive folder with its
// history, recording and display parameters, the MODBUS line's port, the server's base port, four
// switches). The measuring program and the configurator show it modally on their own GlobalSettings;
// the caller persists the record after OK.
//
// The folder history is a TDropdownService over <Documents>/Transducer/ArchiveDirectoryList.txt (at
// most five folders, most recent first), read and written through the folder's file seam
// (SetFolderIo) on the dialog's thread ("global-folder"): until it has been read, the folder box,
// its button and OK are disabled (HistoryLoaded()). Picking an entry or choosing a folder saves the
// history at once (on that thread, also after the dialog has gone), so it changes even when the
// dialog is then cancelled.
//
// OK checks everything before it stores anything: an empty number field, a folder text over 255
// bytes (Windows-1251) or a folder that cannot be created shows a message and keeps the dialog open
// with the record untouched. Numbers are clamped to their ranges. A list without a selection (a port
// no longer present, a stored index off its list) keeps the stored value. The MODBUS line's port list
// is the machine's serial ports, read off the GUI thread (platform/qt/port_list_box.h).
//
// The folder is made (or found) on the dialog's own thread ("global-folder"), never on the GUI
// thread: a folder on a disk or a share that does not answer leaves the window responsive. Until
// the answer is back OK, the folder box and its button are disabled (CheckingFolder()); "Отказ"
// meanwhile drops the answer and stores nothing.
#pragma once

#include <QDialog>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/recording/channel_config.h"
#include "platform/qt/request_runner.h"

class QCheckBox;
class QComboBox;
class QPushButton;
class TNumberEdit;

namespace platform {
class TPortListBox;
}

class TFormGlobal : public QDialog {
  Q_OBJECT

 public:
  // Chooses a folder, starting at `start`; empty when the user cancels.
  using FolderChooser = std::function<QString(QWidget* parent, const QString& caption, const QString& start)>;

  // settings must outlive the dialog.
  TFormGlobal(QWidget* owner, GlobalSettings& settings);

  // <Documents>/Transducer/ArchiveDirectoryList.txt
  static std::filesystem::path HistoryFile();

  // The folder chooser of every dialog (the platform's folder dialog when none is set); returns the
  // previous one. Tests install their own.
  static FolderChooser SetFolderChooser(FolderChooser chooser);

  void AOKExitExecute();
  void ACancelExitExecute();
  void ASelectArchiveDirecoryExecute();
  void CBArhiveCatalogNameChange(int index);
  // The files the folder is made through (tests hand in a disk that stalls); the real files when
  // null. Returns the previous one.
  static archive::ArchiveFileIo* SetFolderIo(archive::ArchiveFileIo* io);
  // The folder of an OK is being made or found (its answer not yet back).
  bool CheckingFolder() const { return checkingFolder_; }
  // The folder history has been read into the box.
  bool HistoryLoaded() const { return historyLoaded_; }
  void reject() override;

  QComboBox* CBArhiveCatalogName = nullptr;
  QPushButton* ViborBtn = nullptr;
  TNumberEdit* CSEKUZ = nullptr;
  TNumberEdit* CSEIntervZapisi = nullptr;
  TNumberEdit* CSEIntervObnov = nullptr;
  TNumberEdit* CSEAxisBotMax = nullptr;
  QCheckBox* CheckAutoScale = nullptr;
  TNumberEdit* EMainServerPortNumber = nullptr;
  platform::TPortListBox* ModbusComPortNumber = nullptr;  // the ports, listed off the GUI thread
  QComboBox* ModbusComPortSpeedIndex = nullptr;
  QComboBox* ModbusComPortParity = nullptr;
  QComboBox* ModbusComPortStopBits = nullptr;
  QCheckBox* CheckZvuk = nullptr;
  QCheckBox* CBAutoStartMeasuring = nullptr;
  QCheckBox* CheckSynchro = nullptr;
  QCheckBox* CheckDebug = nullptr;
  QCheckBox* CheckTochnost = nullptr;  // hidden; TochnostRas is neither shown nor stored here
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void keyPressEvent(QKeyEvent* e) override;

 private:
  void Refuse(const QString& text, QWidget* focus);
  void ReloadHistoryBox();
  // The fields that need no file: false (message shown) when one is refused.
  bool FieldsAccepted();
  // Copies the controls into GlobalSettings.
  void StoreSettings();
  void SetCheckingFolder(bool on);
  // The folder box, its button and OK follow the folder's check and the history's reading.
  void EnableFolderControls();
  // Puts the folder at the top of the history shown, and of the file on the runner.
  void AddToHistory(const std::string& folder);

  GlobalSettings& g_;
  std::vector<std::string> history_;
  bool checkingFolder_ = false;
  bool historyLoaded_ = false;
  platform::TRequestRunner runner_{this, "global-folder"};
};
