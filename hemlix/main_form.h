// The window of Hemlix: the user ticks the device families whose access rules are wanted and
// confirms; each family is installed in the table's order and reported in its own box
// (platform/qt/task_modal_box.h) before the next one. Without root nothing is written and one
// box gives the command that does it as root.
//
// An installation writes a rules file and runs udevadm twice (each run up to its time-out): it runs
// on the window's own thread ("hemlix-install"), one family at a time, and its box comes back to
// the GUI thread as a posted call. While it runs the controls are disabled and the window stays
// open (closing it is refused); it closes itself after the last box. The destructor joins the
// running installation.
#pragma once

#include <QDialog>
#include <QString>
#include <memory>
#include <vector>

#include "hemlix/udev_rules.h"
#include "platform/qt/request_runner.h"

class QCheckBox;
class QPushButton;

namespace hemlix {

class TFMainForm : public QDialog {
  Q_OBJECT
 public:
  // program: the path shown in the root command.
  TFMainForm(UdevRulesInstaller& installer, QString program, QWidget* parent = nullptr);
  ~TFMainForm() override;

  QCheckBox* CBDecoderD34;
  QCheckBox* CBDecoderD38;
  QCheckBox* CBDecoderD24;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;

  void BtnOkClick();
  void BtnCancelClick();
  // True from OK until the last family's box was shown.
  bool Installing() const { return !pending_.empty() || running_; }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override;

 private:
  // Starts the next ticked family's installation, or closes the window when none is left.
  void InstallNext();
  // One installation and its message; the next family follows once the box is closed.
  void InstallDriver(Family family);
  void SetControlsEnabled(bool on);
  QCheckBox* Box(Family family) const;
  void ShowTaskModalBoxFor(const std::vector<Family>& ticked);
  UdevRulesInstaller& installer_;
  QString program_;
  std::vector<Family> pending_;  // the ticked families not yet installed, in order
  bool running_ = false;         // one is being installed
  // Last: goes first. A running installation is never waited for (the close is refused while one
  // runs); the program's main joins its thread before the installer goes.
  platform::TRequestRunner runner_{this, "hemlix-install"};
};

}  // namespace hemlix
