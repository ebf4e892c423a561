// TFInformaton3, "Глобальные экстремумы" of the XY graph: the largest and the smallest Y with the
// X of each. A click on either panel tells the owner OnChartClick(kClickFromExtrema, 1) with the
// chosen x (ChosenX), which moves the cursor there; "Маркировать точки экстремумов" tells it
// MarkExtremums and leaves the dialog open (channels/chart_owner.h).
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

#include "channels/chart_owner.h"

class QLabel;
class QPushButton;

namespace quillon {

class TFInformaton3 : public QDialog {
  Q_OBJECT

 public:
  // xSlot -1: the time. decimals: the channel's decimals powers of slots 0..7.
  // owner: the main window (the dialog's parent and the owner its calls go to).
  template <typename Owner>
  TFInformaton3(Owner* owner, const std::array<int32_t, 8>& decimals, int ySlot, int xSlot, double minY,
                double xOfMinY, double maxY, double xOfMaxY, const QString& yName)
      : TFInformaton3(owner, TChartOwnerRef(owner), decimals, ySlot, xSlot, minY, xOfMinY, maxY, xOfMaxY,
                      yName) {}
  TFInformaton3(QWidget* parent, TChartOwnerRef owner, const std::array<int32_t, 8>& decimals, int ySlot,
                int xSlot, double minY, double xOfMinY, double maxY, double xOfMaxY, const QString& yName);

  void FormShow();
  void PMaxMomentClick(int tag);  // 0 maximum, 1 minimum
  void BBMarkingClick();
  double ChosenX() const { return chosenX_; }

  QLabel* PMaxMoment = nullptr;
  QLabel* PMinMoment = nullptr;
  QLabel* LTimeOfMaxMoment = nullptr;
  QLabel* LMaxMoment = nullptr;
  QLabel* LTimeOfMinMoment = nullptr;
  QLabel* LMinMoment = nullptr;
  QPushButton* BBMarking = nullptr;
  QPushButton* BBClose = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  TChartOwnerRef owner_;
  int xSlot_;
  int32_t xDecimals_;
  int32_t yDecimals_;
  double minY_, xOfMinY_, maxY_, xOfMaxY_;
  double chosenX_ = 0;
};

}  // namespace quillon
