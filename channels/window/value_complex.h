// TRComplexValue: the value panel of the single-component window. Large digits of the measured
// quantity, up to two extra quantities (speed or angle, power or a second quantity) and the cursor
// time; a value outside its limits is shown white on red and may sound the alarm. Two sizes,
// TRComplexValueBig and TRComplexValueSmall, differ only in their controls and layout.
#pragma once

#include <QFrame>
#include <QPointer>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>

#include "channels/chart_owner.h"

class QLabel;
struct ChannelConfig;

class TRComplexValue : public QFrame {
  Q_OBJECT

 public:
  ~TRComplexValue() override;

  virtual void BindControls() = 0;
  virtual QSize GetSize() const = 0;
  virtual void ClearValues();
  // Docked on the left (rows stacked) or at the top (rows side by side).
  virtual void SetPosition(bool left);

  void SetExtraQuantity(int kind);
  void SetExtraQuantityCaptions(ChannelConfig* config);
  // A panel shown but out of sight (ShownOutOfSight: its window scrolled out of the MDI area or
  // covered by another) keeps the last values and time it was given and shows them when it is next
  // painted; the alarm and the power unit follow the values at once. A panel not shown is set.
  // While something waits, the panel is taken to be out of sight until that paint.
  void ShowValues(float value, float extra1, float extra2, bool gap);
  void ShowTime(const QString& text);

  // The window's roller factor (speed in rpm to km/h) for the roller mode.
  void SetRollerFactor(float factor) { rollerFactor_ = factor; }
  // Called with the power's prefix index whenever the power row changes its unit, so the chart's
  // power axis and legend can show the same unit as the panel.
  void SetPowerUnitListener(std::function<void(int prefixIndex)> listener) {
    powerUnitListener_ = std::move(listener);
  }
  bool AlarmSounding() const { return alarmSounding_; }
  bool IsLeft() const { return left_; }
  int32_t Decimals() const { return decimals_; }

  // The controls the variant binds (null where a variant has none).
  QLabel* LValueName = nullptr;
  QLabel* LValueUnit = nullptr;
  QLabel* LValue = nullptr;
  QLabel* LSpeedName = nullptr;
  QLabel* LSpeedUnit = nullptr;
  QLabel* LSpeed = nullptr;
  QLabel* LPowerName = nullptr;
  QLabel* LPowerUnit = nullptr;
  QLabel* LPower = nullptr;
  QWidget* PanelForValue = nullptr;
  QWidget* PanelForSpeed = nullptr;
  QWidget* PanelForPower = nullptr;
  QWidget* PanelForTime = nullptr;
  QLabel* STTime = nullptr;

  // Lime on navy, or white on red for a value in overload.
  static void SetValueColours(QLabel* label, bool overload);
  static bool HasOverloadColours(const QLabel* label);

 protected:
  TRComplexValue(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow);
  // Places the rows for the current side and visibility.
  virtual void Relayout() = 0;
  static QLabel* MakeValueLabel(QWidget* parent, int pointSize);
  static QLabel* MakeCaption(QWidget* parent, const QString& text);
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool SpeedVisible() const;
  bool PowerVisible() const;

  ChannelConfig* config_ = nullptr;
  TChartOwnerRef ownerWindow_;
  int32_t decimals_ = 0;
  int powerUnitIndex_ = -1;  // the prefix index last shown in the power unit caption
  std::function<void(int)> powerUnitListener_;
  bool left_ = true;
  bool alarmSounding_ = false;
  bool speedShown_ = false;
  bool powerShown_ = false;
  float rollerFactor_ = 0;

 private:
  struct Values {
    float value = 0;
    float extra1 = 0;
    float extra2 = 0;
    bool gap = false;
  };
  // The measured value beyond its upper limit either way.
  bool Overload(float value) const;
  void PutValues(const Values& v);
  // The alarm for the measured value and the power unit for the power, in sight or not.
  void FollowValues(const Values& v);
  // The fields are watched for their next paint while something waits to be shown.
  void WaitForSight();
  void ShowWaiting();
  // Out of sight (ShownOutOfSight), or shown with something still waiting for its paint.
  bool KeptOutOfSight() const;

  std::optional<Values> waitingValues_;
  std::optional<QString> waitingTime_;
  bool watching_ = false;
};

class TRComplexValueBig : public TRComplexValue {
  Q_OBJECT

 public:
  TRComplexValueBig(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow = nullptr);
  void BindControls() override;
  QSize GetSize() const override { return QSize(180, 46); }

  QWidget* PanelForValueName = nullptr;
  QWidget* PanelForSpeedName = nullptr;
  QWidget* PanelForPowerName = nullptr;
  QSize sizeHint() const override;

 protected:
  void Relayout() override;
  void resizeEvent(QResizeEvent* e) override;

 private:
  int fitHeight_ = 0;     // the height last laid out on the left; 0: the design
  int designHeight_ = 0;  // the height of the design's rows on the left
};

class TRComplexValueSmall : public TRComplexValue {
  Q_OBJECT

 public:
  TRComplexValueSmall(QWidget* parent, ChannelConfig* config, TChartOwnerRef ownerWindow = nullptr);
  void BindControls() override;
  QSize GetSize() const override { return QSize(94, 27); }

  QLabel* PValueUnitName = nullptr;
  QLabel* PSpeedUnitName = nullptr;
  QLabel* PPowerUnitName = nullptr;

 protected:
  void Relayout() override;

 private:
  QLabel* timeCaption_ = nullptr;
};

// Scales a power value that arrives in the unit of the prefix index `property` (0 "u" .. 7 "P"):
// the value and the prefix index to show it with. A property of 5 with |P| >= 10000 stays
// unscaled; the returned index is then -1 (the caption keeps what it shows).
struct ScaledPower {
  float value;
  int index;
};
ScaledPower ScalePower(float power, int property);
// "u", "m", "", "k", "M", "G", "T", "P" followed by "W".
QString PowerUnitText(int index);
