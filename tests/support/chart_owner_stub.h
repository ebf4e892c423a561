// An owner of charts and panels for tests that watch only some of the calls: each call it does not
// override does nothing (the program's owners answer every call themselves, channels/chart_owner.h).
#pragma once

#include <QObject>
#include <cstdint>

#include "channels/chart_owner.h"

namespace testsupport {

class ChartOwnerStub : public QObject, public IChartOwner {
 public:
  void AlignChartMargins(int32_t, int32_t) override {}
  void OnChartClick(int32_t, int32_t) override {}
  void OnChartDblClick(int32_t, int32_t) override {}
  void OnChartCtrlKey(int32_t, int32_t) override {}
  void OnChartRightButton(int32_t, int32_t) override {}
  void OnChartHorizontalDrag(int32_t, int32_t) override {}
  void OnChartVerticalDrag(int32_t, int32_t) override {}
  void OnChartWheel(int32_t) override {}
  void SetComponentState(int32_t, int32_t) override {}
  void ActivateComponent(int32_t) override {}
  void ShowComponentParams(int32_t) override {}
  void HideCursor(int32_t) override {}
  void EditEventMarker(int32_t, bool) override {}
  void SelectEventInList(int32_t) override {}
  void MarkExtremums() override {}
  void ShowPointValues(int32_t, int32_t) override {}
  void UpdateEventText(int32_t) override {}
  void OnChartZoomed() override {}
};

}  // namespace testsupport
