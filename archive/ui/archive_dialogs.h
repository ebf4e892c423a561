// The two modal forms that host the archive browser: the experiment picker and the archive
// clean-up dialog. Both start on CurrentArchiveFolder() and remember their date filter and
// full-list box under <caller's key>\Vid (archive/ui/vid_settings.h).
//
// Neither waits for a file or the registry on the GUI thread: the settings are read on the
// browser's runner before its first listing, and written in one transaction on the registry's
// writer thread (RegistryWrites) as the form closes; the browser lists on its runner. While the
// browser is busy, the form's OK (the clean-up's "Удалить") is disabled.
#pragma once

#include <QDialog>
#include <string>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "archive/ui/vid_settings.h"

class QFrame;
class QPushButton;
class TRArchiveService;

// What both forms are made of: the browser frame above a bottom panel, the date filter and
// full-list box read under <registryKey>\Vid when made, the browser filled from the current
// archive folder when the form is shown.
class TFArchiveBrowserForm : public QDialog {
  Q_OBJECT

 public:
  // Runs when the form has been shown and its settings have been read.
  virtual void FormShow() = 0;
  // The archive's files for the browser (null: the real files); set before the form is shown.
  void SetArchiveFileIo(archive::ArchiveFileIo* io);

  QFrame* Panel1 = nullptr;
  TRArchiveService* RArchiveService1 = nullptr;

 protected:
  TFArchiveBrowserForm(QWidget* owner, std::string registryKey, const archive::VidValueNames& names,
                       int panelHeight);
  void showEvent(QShowEvent* event) override;
  // Fills the browser by the settings; the width its columns want.
  int ShowExperiments();
  // The browser's date filter and full-list box into the settings and (queued) the registry, once
  // the form has listed (before, nothing has changed).
  void StoreSettings();
  // The form's own button acts only while the browser is not busy.
  void FollowBusy(QWidget* button);

 private:
  void ShowWhenReady();

  std::string registryKey_;
  archive::VidValueNames names_;
  archive::VidSettings settings_;
  bool settingsRead_ = false;
  bool shown_ = false;
  bool listed_ = false;
};

// Lets the user choose one recorded experiment; a result other than Rejected means the caller's
// record has been filled. Closing with such a result stores the settings and makes the browser's
// folder the current archive folder; Cancel changes nothing.
class TFArchiveFileSelection : public TFArchiveBrowserForm {
  Q_OBJECT

 public:
  TFArchiveFileSelection(QWidget* owner, std::string registryKey, ExperimentInfo* info);

  void FormShow() override;
  void BBOkClick();
  void BBCancelClick();
  void RArchiveService1ListView1DblClick();
  void FormResize();
  void done(int result) override;

  QPushButton* BBOk = nullptr;
  QPushButton* BBCancel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  ExperimentInfo* info_;
};

// Lists the experiments with check boxes and deletes the checked ones. The settings are stored
// whatever the result; the current archive folder is never changed.
class TFClearArchive : public TFArchiveBrowserForm {
  Q_OBJECT

 public:
  TFClearArchive(QWidget* owner, std::string registryKey);

  void FormShow() override;
  void BtnDelClick();
  void RArchiveService1ListView1DblClick();
  void done(int result) override;

  QPushButton* BtnDel = nullptr;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};
