// IChannelView: what a channel window shows and does beyond its record-keeping base
// (TFBaseChannel): the charts, the cursor, the value panels, the head, the live forms' measuring
// and device dialogs. The component windows implement it (channels/window/component_channel.h,
// the single- and multi-component windows and their live and review forms) and hand it to their
// base at construction; the base, the hosts (the main windows of Transducer and Review) and the
// dialogs reach it through TFBaseChannel::View().
//
// Threads: PeredatDannye and PeredatSkorost run on the channel's reading thread and follow the
// live path's rules (channels/window/channel_live_feed.h): they only copy into the window's
// queues, never touch a widget and never wait for the GUI thread. Every other operation runs on
// the GUI thread.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "channels/recording/host.h"

struct DecoderDataRecord;

class IChannelView {
 public:
  // ---- Measuring and the device (the live forms) -------------------------------------------------
  // Starts the channel's measuring (full: with the begin event and the decoder's start); 1 when
  // it runs.
  virtual int32_t StartMeasuringKanala(int32_t full) = 0;
  // Stops the channel's measuring (full: with the decoder's stop and the end event).
  virtual int32_t StopMeasuringKanala(int32_t full) = 0;
  // Opens the correction dialog of the transducer.
  virtual void ShowCorrectionDialog() = 0;
  // Opens the calibration dialog of the transducer.
  virtual void ShowCalibrationDialog() = 0;
  // Opens the cross-influence (calibration factors) table.
  virtual void ShowCalibrationFactors() = 0;
  // Opens "О датчике" for the transducer.
  virtual void ShowAboutTransducer() = 0;
  // The open device dialogs take the channel's new service information.
  virtual void UpdateOpenDialogs() = 0;
  // Saves the measured data between begin and end as a fragment; 1 when written.
  virtual int32_t SaveMeasurementResults(double begin, double end) = 0;
  // The number of points the window holds for a saved fragment.
  virtual int32_t GetPointCount() = 0;
  // The transducer's control button (1 and 2) was pressed or released.
  virtual void ControlButtonPressed() = 0;
  virtual void ControlButtonReleased() = 0;
  virtual void ControlButton2Pressed() = 0;
  virtual void ControlButton2Released() = 0;
  // The Wi-Fi unit's component information reached the window.
  virtual void ApplyWiFiInfo() = 0;
  // The zero corrections are shown again (after they changed).
  virtual void ShowCorrections() = 0;
  // The identifier text and the current values of the six zero corrections; 1 when the window
  // has them.
  virtual int32_t GetCorrections(std::string& idText, std::span<float, 6> values) = 0;
  // The decoder's Open result reached the window (after the base set its flags from it).
  virtual void DecoderOpened(int32_t rc) = 0;
  // Accepted service information was applied (called right after EnableToolBar).
  virtual void AfterServiceInfoAccepted() = 0;
  // The window's preparation, on the message the host posts once the window is made.
  virtual void CHANNEL_PREPARATION_Processor() = 0;

  // ---- The live data (reading thread) ------------------------------------------------------------
  // One decoder record into the window's live path.
  virtual void PeredatDannye(DecoderDataRecord* record) = 0;
  // One speed sample (time, speed, power) into the window's live path.
  virtual void PeredatSkorost(double time, float speed, float power) = 0;

  // ---- Charts and cursor -------------------------------------------------------------------------
  // Makes the window's charts.
  virtual void CreateGraphs() = 0;
  // Makes the navigator panel in its slot.
  virtual void CreateNavigatorPanel() = 0;
  // Lays the components (frames, panels, charts) out again; flag as the window defines it.
  virtual void ArrangeComponents(int32_t flag) = 0;
  // Breaks the charts' lines at the current time (a gap in the data begins).
  virtual void BreakGraphs() = 0;
  // Puts an event mark on the charts at time.
  virtual void AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                              std::string_view caption) = 0;
  // Places the cursor at time (centre: scroll it to the middle; line: show the time line).
  virtual void SetKursor(double time, bool centre, bool line) = 0;
  // Scrolls the charts to show time in a span of width.
  virtual void ScrollToTime(double time, double width, bool centre, bool line) = 0;
  // The values at the cursor's time into the value panels.
  virtual void ShowCursorValues(double time) = 0;
  // The cursor's time into the window's time strip; 1 when shown.
  virtual int32_t ShowCursorTime(double time) = 0;
  // Redraws the charts from the window's data (the review forms read their file); 1 when done.
  virtual int32_t ChartReflection() = 0;
  // Shows or hides the allowable levels on the charts.
  virtual void ShowAllowableLevels(bool show) = 0;
  // The charts follow the review mode (autoScale: the value axes scale automatically).
  virtual void SetReviewMode(bool autoScale) = 0;
  // The gyro values at time into their panels.
  virtual void GyroValueReflection(double time, std::span<const float> values) = 0;
  // Closes the review form's channel file.
  virtual void CloseDataFile() = 0;

  // ---- Panels and head ---------------------------------------------------------------------------
  // Enables or disables the tool bar's buttons.
  virtual void EnableToolBar(int32_t enable) = 0;
  // Value panels as a table, big or small, left or right.
  virtual void SetBigValuePanels(bool table, bool big, bool left) = 0;
  // Name, type, identifier and averaging factor into the head.
  virtual void ShowTransducerInfo() = 0;
  // Shows or hides the temperature labels as the transducer carries a temperature.
  virtual void InitTemperature() = 0;
  // The transducer's temperature into the head.
  virtual void ShowTemperature(float temperature) = 0;
  // The extra quantity (decoded from the service information) into the value panels.
  virtual void SetExtraQuantity() = 0;
  // The decimals to show a value between a and b with.
  virtual int32_t GetDecimals(float a, float b) = 0;
  // The transducer's captions changed (the service information was decoded): the value panels take
  // them again.
  virtual void RefreshValueCaptions() = 0;

 protected:
  ~IChannelView() = default;
};

// The view of a window that shows nothing: the bare TFBaseChannel the tests and the screenshot
// tool make (the record-keeping part without a form) uses it, and test windows derive from it to
// watch only the operations they care about. Every operation does nothing and returns 0.
class TNoChannelView : public IChannelView {
 public:
  int32_t StartMeasuringKanala(int32_t) override { return 0; }
  int32_t StopMeasuringKanala(int32_t) override { return 0; }
  void ShowCorrectionDialog() override {}
  void ShowCalibrationDialog() override {}
  void ShowCalibrationFactors() override {}
  void ShowAboutTransducer() override {}
  void UpdateOpenDialogs() override {}
  int32_t SaveMeasurementResults(double, double) override { return 0; }
  int32_t GetPointCount() override { return 0; }
  void ControlButtonPressed() override {}
  void ControlButtonReleased() override {}
  void ControlButton2Pressed() override {}
  void ControlButton2Released() override {}
  void ApplyWiFiInfo() override {}
  void ShowCorrections() override {}
  int32_t GetCorrections(std::string&, std::span<float, 6>) override { return 0; }
  void DecoderOpened(int32_t) override {}
  void AfterServiceInfoAccepted() override {}
  void CHANNEL_PREPARATION_Processor() override {}
  void PeredatDannye(DecoderDataRecord*) override {}
  void PeredatSkorost(double, float, float) override {}
  void CreateGraphs() override {}
  void CreateNavigatorPanel() override {}
  void ArrangeComponents(int32_t) override {}
  void BreakGraphs() override {}
  void AddEventMarker(double, int32_t, uint8_t, TColor, std::string_view) override {}
  void SetKursor(double, bool, bool) override {}
  void ScrollToTime(double, double, bool, bool) override {}
  void ShowCursorValues(double) override {}
  int32_t ShowCursorTime(double) override { return 0; }
  int32_t ChartReflection() override { return 0; }
  void ShowAllowableLevels(bool) override {}
  void SetReviewMode(bool) override {}
  void GyroValueReflection(double, std::span<const float>) override {}
  void CloseDataFile() override {}
  void EnableToolBar(int32_t) override {}
  void SetBigValuePanels(bool, bool, bool) override {}
  void ShowTransducerInfo() override {}
  void InitTemperature() override {}
  void ShowTemperature(float) override {}
  void SetExtraQuantity() override {}
  int32_t GetDecimals(float, float) override { return 0; }
  void RefreshValueCaptions() override {}
};
