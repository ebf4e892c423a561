// TFInformaton3, "Глобальные экстремумы" of the XY graph: the largest and the smallest Y with the
// X of each. A click on either panel posts WM_CHART_CLICK (11, 1) to the owner with the chosen x
// (ChosenX), which moves the cursor there; "Маркировать точки экстремумов" posts
// WM_MARK_EXTREMUMS and leaves the dialog open.
#pragma once

#include <QDialog>
#include <array>
#include <cstdint>

class QLabel;
class QPushButton;

namespace quillon {

class TFInformaton3 : public QDialog {
  Q_OBJECT

 public:
  // xSlot -1: the time. decimals: the channel's decimals powers of slots 0..7.
  TFInformaton3(QWidget* owner, const std::array<int32_t, 8>& decimals, int ySlot, int xSlot, double minY,
                double xOfMinY, double maxY, double xOfMaxY, const QString& yName);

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
  QWidget* owner_;
  int xSlot_;
  int32_t xDecimals_;
  int32_t yDecimals_;
  double minY_, xOfMinY_, maxY_, xOfMaxY_;
  double chosenX_ = 0;
};

}  // namespace quillon
