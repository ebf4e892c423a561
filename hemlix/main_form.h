// The window of Hemlix: the user ticks the device families whose access rules are wanted and
// confirms; each family is installed in the table's order and reported in its own box
// (platform/qt/task_modal_box.h) before the next one. Without root nothing is written and one
// box gives the command that does it as root.
#pragma once

#include <QDialog>
#include <QString>

#include "hemlix/udev_rules.h"

class QCheckBox;
class QPushButton;

namespace hemlix {

class TFMainForm : public QDialog {
  Q_OBJECT
 public:
  // program: the path shown in the root command.
  TFMainForm(UdevRulesInstaller& installer, QString program, QWidget* parent = nullptr);

  QCheckBox* CBDecoderD34;
  QCheckBox* CBDecoderD38;
  QCheckBox* CBDecoderD24;
  QPushButton* BtnOk;
  QPushButton* BtnCancel;

  void BtnOkClick();
  void BtnCancelClick();
  // One installation and its box.
  void InstallDriver(Family family);

 private:
  QCheckBox* Box(Family family) const;
  void ShowTaskModalBoxFor(const std::vector<Family>& ticked);
  UdevRulesInstaller& installer_;
  QString program_;
};

}  // namespace hemlix
