// Tool windows of the charts: the average load ("Средняя нагрузка"), the global extremes
// ("Глобальные экстремумы"), the editor of a mark's text ("Текст маркера") and the tool-position
// cross-hair of a Wi-Fi tool holder ("Положение инструмента").
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <array>
#include <optional>
#include <span>

#include "channels/chart_owner.h"
#include "channels/charts/chart_params.h"
#include "channels/charts/complex_chart.h"

class QCustomPlot;
class QHBoxLayout;
class QCPItemRect;
class QLabel;
class QPlainTextEdit;
class QPushButton;

// "Средняя нагрузка": the largest magnitude and the average over the 0.6 s after it. Freed on close.
class TFInformaton : public QDialog {
  Q_OBJECT

 public:
  TFInformaton(QWidget* owner, const AverageLoad& load, QPoint position, const GraphParametrs& params);
  void FormShow();

  QLabel* LAverageValue = nullptr;
  QLabel* LMaximumValue = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  AverageLoad load_;
  QPoint position_;
  GraphParametrs params_;
};

// One row of an extrema window: a caption, then "X=" and "Y=" with their value labels; 22 pixels
// high, clicked as a whole (the row carries the tag and reports to filter).
struct ExtremumRow {
  QWidget* Row = nullptr;
  QLabel* Caption = nullptr;
  QLabel* TimeLabel = nullptr;
  QLabel* ValueLabel = nullptr;
};
ExtremumRow MakeExtremumRow(QWidget* parent, QObject* filter, int tag, const char* name,
                            const QString& caption, const QColor& colour, const char* timeLabel,
                            const char* valueLabel);
// The tag of the extremum row `watched` when e releases the mouse on it (for the filter the
// rows report to); none for another event or object.
std::optional<int> ClickedExtremumRow(QObject* watched, QEvent* e);
// "Маркировать точки экстремумов" (the default button) and "Закрыть" side by side.
QHBoxLayout* MakeExtremumButtons(QWidget* parent, QPushButton*& marking, QPushButton*& close);

// "Глобальные экстремумы": maxima and minima with their times; a row click tells the owner window
// OnChartClick(kClickFromExtrema, 0) with ChosenTime() set; "Маркировать точки экстремумов" tells
// it MarkExtremums and closes (channels/chart_owner.h). Freed on close.

class TFInformaton2 : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kRows = 6;
  TFInformaton2(TChartOwnerRef ownerWindow, const GlobalExtremums& values,
                const ComplexGraphParametrs& params, QWidget* parent = nullptr);
  void FormShow();
  void PMaxMomentClick(int tag);
  void BBMarkingClick();
  void BBCloseClick();
  double ChosenTime() const { return chosenTime_; }

  std::array<QWidget*, kRows> Rows{};  // PMaxMoment, PMinMoment, PMaxSpeed, PMinSpeed, PMaxPower, PMinPower
  std::array<QLabel*, kRows> Captions{};
  std::array<QLabel*, kRows> TimeLabels{};
  std::array<QLabel*, kRows> ValueLabels{};
  QPushButton* BBMarking = nullptr;
  QPushButton* BBClose = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  double TimeOf(int tag) const;
  GlobalExtremums values_;
  ComplexGraphParametrs params_;
  TChartOwnerRef ownerWindow_;
  double chosenTime_ = 0;
};

// "Текст маркера": edits a mark's text; an event mark's text is padded with blanks and cut to 100
// characters, a value mark's text is kept as typed. Placed at (x, y), moved back onto the screen.
class TFPointMarkerEditor : public QDialog {
  Q_OBJECT

 public:
  static constexpr int kEventTextLength = 100;
  TFPointMarkerEditor(QWidget* owner, bool eventMark, int y, int x, QString* text);
  void BBOkClick();

  QPlainTextEdit* EditorMemo = nullptr;
  QPushButton* BBOk = nullptr;

 private:
  bool eventMark_;
  QString* text_;
};

// Installs TFPointMarkerEditor as the charts' mark-text editor (TRBaseChart::SetMarkerTextEditor).
void InstallPointMarkerEditor();

// "Положение инструмента": a square cross-hair chart (-20..20 on both axes) with the tool-position
// square of half side |first value| limited to 0.5..20.
class TRGyroscope : public QFrame {
  Q_OBJECT

 public:
  static constexpr double kAxis = 20;
  static constexpr double kSmallest = 0.5;
  TRGyroscope(QWidget* owner, double axisMax, double t0, double t1, double t2, double t3);
  void ShowToolPosition(double time, std::span<const float> values);
  void ResetToolPosition(int32_t) {}
  // The chart's size for a panel of this size (kept square).
  static QSize PPeepSightCanResize(int newWidth, int newHeight);
  double ToolHalfSide() const { return half_; }
  QCustomPlot* CPeepSight() const { return chart_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void SetSquare(double half);
  QWidget* peepSight_ = nullptr;
  QCustomPlot* chart_ = nullptr;
  QCPItemRect* series1_ = nullptr;
  QCPItemRect* series2_ = nullptr;
  double half_ = kSmallest;
  std::array<double, 5> kept_{};
};
