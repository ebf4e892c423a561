// TROneSensor: the frame of one component in the multi-component window: its value panel on the
// left (TROSValueBig or TROSValueSmall) and its chart on the right, in one of four display
// states: 0 removed, 1 minimised, 2 normal, 3 maximised.
#pragma once

#include <QFrame>
#include <QPointer>
#include <cstdint>

#include "channels/chart_owner.h"
#include "channels/charts/chart_params.h"

class IComponentValueSource;
class TRBaseChart;
class TROneSensorValue;
struct SensorConfig;

class TROneSensor : public QFrame {
  Q_OBJECT

 public:
  // dockPanel is the Qt parent; ownerWindow gets the frame's and its chart's calls
  // (channels/chart_owner.h); values (may be null: no gaps, the configured decimals) is what the
  // frame and its value panel read of the window (channels/window/component_value_source.h).
  TROneSensor(TChartOwnerRef ownerWindow, const IComponentValueSource* values, QWidget* dockPanel,
              bool leftPanels, bool bigPanels, int componentIndex);
  ~TROneSensor() override;

  // Returns the width of the value panel; the heights of the frame and the chart's margin come out.
  int InitOneSensor(bool showGuideLines, SensorConfig* sensor, GraphParametrs* params, int& fullHeight,
                    int& minimisedHeight, int& margin);
  void SetState(int state);
  int State() const { return state_; }
  int UseBigPanel();
  int UseSmallPanel();
  // The value panel's column takes the value frame's required width plus 2; returns that width.
  int SizeValuePanel();
  void ShowLiveValue(float value);
  // The recorded value at the time, or an empty value when the time lies in a gap of the data.
  void ShowValueAt(double time);
  void Clear();
  void ShowTitle(int width);

  TRBaseChart* Chart() const { return chart_; }
  TROneSensorValue* ValuePanel() const { return value_; }
  int ComponentIndex() const { return index_; }
  int FullHeight() const { return fullHeight_; }
  int MinimisedHeight() const { return minimisedHeight_; }

  QWidget* PanelForDigitalData = nullptr;
  QWidget* PanelForGraph = nullptr;

 protected:
  void resizeEvent(QResizeEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;
  void PanelForDigitalDataClick();
  void PanelForDigitalDataDblClick();

 private:
  int MakeValuePanel(bool big);
  void PlaceBorderButtons();
  bool Overload(float value) const;

  int index_ = 0;
  TChartOwnerRef ownerWindow_;
  const IComponentValueSource* values_;
  bool big_ = false;
  bool left_ = false;
  SensorConfig* sensor_ = nullptr;
  TROneSensorValue* value_ = nullptr;
  TRBaseChart* chart_ = nullptr;
  int state_ = 2;
  int fullHeight_ = 0;
  int minimisedHeight_ = 21;
  int headerButtonsWidth_ = 0;
};
