// TROneSensorValue: the value part of one component frame of the multi-component window: the
// component's number box, its ">" parameters button and four border buttons in a header, its title
// and its value with the unit. Clicks go to the owner window as typed calls naming the component
// (channels/chart_owner.h). TROSValueBig puts the title above the value, TROSValueSmall below it.
#pragma once

#include <QFrame>
#include <QPointer>
#include <cstdint>
#include <utility>

#include "channels/chart_owner.h"

class IComponentValueSource;
class QLabel;
class QToolButton;
class QPushButton;
struct SensorConfig;

class TROneSensorValue : public QFrame {
  Q_OBJECT

 public:
  ~TROneSensorValue() override;

  // Keeps the owner window and the component's configuration; returns the width.
  virtual int InitValuePanel(TChartOwnerRef ownerWindow, SensorConfig* sensor, int& fullHeight,
                             int& minimisedHeight);
  virtual void ShowValue(float value, bool overload, bool gap);
  virtual void MarkActive();
  virtual void MarkInactive();
  virtual void BindControls() = 0;
  virtual int GetWidth() const = 0;
  virtual int GetWidth2() const = 0;
  virtual void ClearValue();
  virtual void ShowTitle(int width) = 0;
  virtual int GetTitleWidth() const = 0;
  virtual int GetTitleWidth2() const = 0;

  // The rounding power of the component's values where the window shown keeps none of its own
  // (IComponentValueSource::ComponentDecimals); InitValuePanel takes the configured one.
  void SetDecimals(int32_t decimals) { decimals_ = decimals; }
  // Lays the rows out in the height the component frame gives: the header always, the title
  // only where the value keeps a readable height, the value field in what is left (its digits
  // fitted to it). A frame as high as its full height shows the designed layout.
  void FitHeight(int height);
  // Shows or hides the title and value rows (a minimised frame shows its header alone).
  void SetRowsShown(bool shown);
  int32_t Decimals() const { return decimals_; }
  int ComponentIndex() const { return index_; }
  int FullHeight() const { return fullHeight_; }
  int MinimisedHeight() const { return minimisedHeight_; }

  // The controls the variant binds.
  QWidget* HeaderPanel = nullptr;
  QWidget* TitlePanel = nullptr;
  QLabel* LChannelTitle = nullptr;
  QWidget* ValuePanel = nullptr;
  QLabel* STValue = nullptr;
  QPushButton* IButton = nullptr;
  QLabel* STChannel = nullptr;
  QLabel* STNaimEdIzm = nullptr;
  QWidget* ButtonPanel = nullptr;
  QToolButton* BMinimize = nullptr;
  QToolButton* BNormal = nullptr;
  QToolButton* BMaximize = nullptr;
  QToolButton* BInvisible = nullptr;

 protected:
  TROneSensorValue(QWidget* parent, int componentIndex, const IComponentValueSource* values);
  bool eventFilter(QObject* watched, QEvent* e) override;
  // The shared controls of both variants, made once by the variant's BindControls.
  void MakeControls(int valuePointSize);
  void LayoutHeader(int width);
  // A click on w makes the component the active one.
  void ActivateOnClick(QWidget* w);
  // A typed call about this component to the owner window, queued (channels/chart_owner.h).
  template <typename Call>
  void Notify(Call&& call) const {
    ownerWindow_.Notify(std::forward<Call>(call));
  }
  // The variant's rows in the given height (FitHeight).
  virtual void LayOutRows(int height) = 0;
  // Places the value row (value field and unit box) at top, valueHeight high, and fits the digits.
  void PlaceValueRow(int top, int valueHeight);

  int index_ = 0;
  TChartOwnerRef ownerWindow_;
  const IComponentValueSource* values_;  // what the panel reads of the window shown; may be null
  SensorConfig* sensor_ = nullptr;
  int fullHeight_ = 0;
  int minimisedHeight_ = 21;
  int width_ = 0;
  int width2_ = 0;
  int32_t decimals_ = 0;
  int height_ = 0;  // the height FitHeight gave; 0: the full height
  bool rowsShown_ = true;
  bool titleWanted_ = true;
};

class TROSValueBig : public TROneSensorValue {
  Q_OBJECT

 public:
  TROSValueBig(QWidget* parent, int componentIndex, const IComponentValueSource* values = nullptr);
  void BindControls() override;
  int GetWidth() const override { return 182; }
  int GetWidth2() const override { return 182; }
  void ShowTitle(int width) override;
  int GetTitleWidth() const override;
  int GetTitleWidth2() const override;

 protected:
  void LayOutRows(int height) override;
};

class TROSValueSmall : public TROneSensorValue {
  Q_OBJECT

 public:
  TROSValueSmall(QWidget* parent, int componentIndex, const IComponentValueSource* values = nullptr);
  void BindControls() override;
  int GetWidth() const override { return 148; }
  int GetWidth2() const override { return 148; }
  void ShowTitle(int width) override;
  int GetTitleWidth() const override { return 148; }
  int GetTitleWidth2() const override { return 148; }

 protected:
  void LayOutRows(int height) override;
};
