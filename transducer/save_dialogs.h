// The two modal dialogs of recording: TFZaprosImExp asks for the name of the experiment whose
// recording starts; TFSaveMeasurementDialog asks for a name, a begin and an end and saves that
// time fragment of the results the channel windows hold as an experiment of its own, showing the
// progress that the main window and the windows report through StepProgress.
//
// GUI thread only. The save runs as steps on the event loop (the main window's), so the dialog
// stays responsive and "Прервать" is seen between two windows.
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QWidget;

namespace transducer {

// What the save dialog asks of the main window.
class ISaveMeasurementHost {
 public:
  virtual ~ISaveMeasurementHost() = default;
  // Starts saving [begin, end] as "Saved: " + name; the host reports through StepProgress and
  // ends with StepProgress(true) (also after an interruption or a failure).
  virtual void SaveMeasurementToFile(const std::string& name, double begin, double end) = 0;
  // The user pressed "Прервать": the host stops at the next window and closes the experiment.
  virtual void InterruptSave() = 0;
};

class TFZaprosImExp : public QDialog {
  Q_OBJECT

 public:
  // name: the caller's name text (UTF-8); changed only by OK.
  TFZaprosImExp(QWidget* owner, std::string* name);

  void BtnOkClick();

  QLineEdit* EdNameZapros = nullptr;
  QPushButton* BtnOk = nullptr;
  QPushButton* BtnCancel = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  std::string* name_;
};

class TFSaveMeasurementDialog : public QDialog {
  Q_OBJECT

 public:
  TFSaveMeasurementDialog(ISaveMeasurementHost* host, int32_t points, double proposedEnd,
                          QWidget* parent = nullptr);

  // Advances the progress by 100 (up to the number of points); last: the saving has ended.
  void StepProgress(bool last);
  // The saving could not be done (the reason is shown in place of the outcome).
  void SaveFailed(const QString& reason);
  void OKBtnClick();
  void BInterruptClick();
  void reject() override;  // Cancel and Escape: only while the fields are editable

  bool Saving() const { return saving_; }
  bool Interrupted() const { return interrupted_; }
  bool Finished() const { return finished_; }

  QLineEdit* EExperimentName = nullptr;
  QLineEdit* EBeginTime = nullptr;
  QLineEdit* EEndTime = nullptr;
  QPushButton* OKBtn = nullptr;
  QPushButton* CancelBtn = nullptr;
  QWidget* PanelWait = nullptr;
  QProgressBar* ProgressBar1 = nullptr;
  QLabel* STWait = nullptr;
  QPushButton* BInterrupt = nullptr;
  QPushButton* BExit = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;

 private:
  void SetStatus(const QString& text, const QColor& fg, const QColor& bg);

  ISaveMeasurementHost* host_;
  int32_t points_;
  bool saving_ = false;
  bool interrupted_ = false;
  bool finished_ = false;
};

}  // namespace transducer
