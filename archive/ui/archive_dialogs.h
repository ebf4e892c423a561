// The two modal forms that host the archive browser: the experiment picker and the archive
// clean-up dialog. Both start on CurrentArchiveFolder() and remember their date filter and
// full-list box under <caller's key>\Vid (archive/ui/vid_settings.h).
#pragma once

#include <QDialog>
#include <string>

#include "archive/archive_contents.h"
#include "archive/ui/vid_settings.h"

class QFrame;
class QPushButton;
class TRArchiveService;

// Lets the user choose one recorded experiment; a result other than Rejected means the caller's
// record has been filled. Closing with such a result stores the settings and makes the browser's
// folder the current archive folder; Cancel changes nothing.
class TFArchiveFileSelection : public QDialog {
  Q_OBJECT

 public:
  TFArchiveFileSelection(QWidget* owner, std::string registryKey, ExperimentInfo* info);

  void FormShow();
  void BBOkClick();
  void BBCancelClick();
  void RArchiveService1ListView1DblClick();
  void FormResize();
  void done(int result) override;

  QFrame* Panel1 = nullptr;
  QPushButton* BBOk = nullptr;
  QPushButton* BBCancel = nullptr;
  TRArchiveService* RArchiveService1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string registryKey_;
  ExperimentInfo* info_;
  archive::VidSettings settings_;
};

// Lists the experiments with check boxes and deletes the checked ones. The settings are stored
// whatever the result; the current archive folder is never changed.
class TFClearArchive : public QDialog {
  Q_OBJECT

 public:
  TFClearArchive(QWidget* owner, std::string registryKey);

  void FormShow();
  void BtnDelClick();
  void RArchiveService1ListView1DblClick();
  void done(int result) override;

  QFrame* Panel1 = nullptr;
  QPushButton* BtnDel = nullptr;
  TRArchiveService* RArchiveService1 = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::string registryKey_;
  archive::VidSettings settings_;
};
