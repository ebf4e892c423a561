// What the channel windows and dialogs need of the measuring program's main window and start-up
// code: the process-wide start-up configuration, the main window's session and a host interface.
// The main window implements IMainHost and owns its session; tests use FakeMainHost (tests/support)
// so the lower layers run without it. No process-wide host exists: the main window hands itself to
// each channel window and indicator it makes, and a window hands its charts what they need.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

class TFBaseChannel;  // channel window (channels/window/base_channel.h)
class TRIndicator;    // channel indicator frame (channels/panels/indicator.h)

// Colour value as stored by the system: 0x00BBGGRR.
using TColor = uint32_t;
constexpr TColor RgbColor(uint8_t r, uint8_t g, uint8_t b) {
  return TColor(r) | (TColor(g) << 8) | (TColor(b) << 16);
}
constexpr TColor clRed = RgbColor(255, 0, 0);
constexpr TColor clGreen = RgbColor(0, 128, 0);
constexpr TColor clNavy = RgbColor(0, 0, 128);
constexpr TColor clBlack = RgbColor(0, 0, 0);
constexpr TColor clWhite = RgbColor(255, 255, 255);
constexpr TColor clLime = RgbColor(0, 255, 0);

constexpr int kMaxChannels = 8;

// A value the GUI thread writes and other threads read without a lock: an atomic that still
// copies (so a session can be reset whole) and reads and writes like the plain value.
template <typename T>
class SharedValue {
 public:
  constexpr SharedValue(T v = T{}) noexcept : v_(v) {}  // NOLINT: implicit, as the plain field
  SharedValue(const SharedValue& o) noexcept : v_(o.load()) {}
  SharedValue& operator=(const SharedValue& o) noexcept {
    store(o.load());
    return *this;
  }
  SharedValue& operator=(T v) noexcept {
    store(v);
    return *this;
  }
  operator T() const noexcept { return load(); }  // NOLINT: implicit, as the plain field
  T load() const noexcept { return v_.load(std::memory_order_acquire); }
  void store(T v) noexcept { v_.store(v, std::memory_order_release); }

 private:
  std::atomic<T> v_;
};

// A program's start-up configuration: process-wide, set by its start-up code (its main window's
// construction, the configuration store) before any channel window or reading thread exists and
// only read afterwards, from any thread. The user modes and the alarm port's descriptor are
// process-wide too (never stored across runs) and belong to the GUI thread. The state of a main
// window is not here: it is its THostSession (below).
struct ProcessGlobals {
  // Start-up values.
  uint8_t DebugLogFlag = 0;           // from the registry value EstDebug
  std::string InstallRoot;            // folder of the program (its parent when named "SYSTEM")
  int64_t ZeroPointComputerTime = 0;  // performance counter at start-up
  uint8_t LiftMachine = 0;
  uint8_t CalibrationComputer = 0;  // set: both raised user modes are on from the start
  uint8_t EstDTR = 0;               // open the alarm COM port at start
  int32_t ComPortNumber = 1;        // COM number of the alarm port

  // User modes: process-wide, never stored across runs.
  uint8_t AdministratorMode = 0;
  uint8_t CalibratorMode = 0;
  int AlarmComPort = -1;  // descriptor of the alarm COM port, -1 when not open
};
ProcessGlobals& Globals();
// The flag of the program's debug-log lines (DbgPrintf): its debug-log setting.
inline uint8_t LogFlag() {
  return Globals().DebugLogFlag;
}

// The main window's state that its channel windows, their panels and dialogs read and change. One
// main window owns it (Transducer's and Review's TMainForm; FakeMainHost in tests); the others
// reach it through their host, IMainHost::Session(), never through a process-wide object.
//
// Threads: every field is the GUI thread's, read and written there only, except the SharedValue
// fields RecordingActive, RecordingPaused and GlobalDeferedTime: the GUI thread alone writes them,
// and they are the only fields another thread may read. No reading thread reaches its host: a
// window hands its reading thread what that reads (its own copy of GlobalDeferedTime, taken when
// measuring starts, and its recording gate).
struct THostSession {
  int32_t CurrentChannel = 0;  // the channel whose window is current (0: none)
  // Written by the main window's measuring control.
  SharedValue<uint8_t> RecordingActive = 0;
  SharedValue<uint8_t> RecordingPaused = 0;
  double TimeCurrSob = 0;  // the common time of the next event
  int32_t CommonEventCounter = 0;
  double TimeStartZapKan = 0;                 // the recording's start on the shown time axis
  double MeasurementStopTime = 0;             // the end of the last measuring on that axis
  SharedValue<double> GlobalDeferedTime = 0;  // the common start of measuring on the program's clock
  double SynchroCursorTime = 0;               // the cursor time a double click gives every window
  uint8_t ReviewMode = 0;                     // the cursor may be placed while measuring
  uint8_t AllowableLewelsVisible = 0;
};

// Default GraphColor of components 1..8 (index 0..7).
extern const std::array<TColor, kMaxChannels> kDefaultComponentColors;

// Main-window actions whose enabled state the channel windows read and change.
enum class HostAction { StartMeasur, StopMeasur, StartZapis, StopZapis, PriostZapis };

class IMainHost {
 public:
  virtual ~IMainHost() = default;

  // The main window's state (see THostSession).
  virtual THostSession& Session() = 0;

  // Work protocol: one line in the given colour (see FormatProtocolLine).
  virtual void AddProtocolLine(int32_t channel, std::string_view text, TColor colour) = 0;
  virtual int32_t GoToEvent(int32_t eventIndex) = 0;
  virtual void IndicatorClicked(int32_t channel) = 0;  // RIndicator1ButtonClick
  virtual void StartZapis(int32_t button) = 0;
  virtual void StopZapis() = 0;
  virtual void StepProgress(bool last) = 0;  // save-measurement dialog
  // The window of channel channelIndex + 1 placed its cursor by a double click: the other windows
  // move theirs to the shared cursor time.
  virtual void SynchronizeCursors(int32_t channelIndex) = 0;
  // The state of channel channelIndex + 1 changed (a decoder message, its service information,
  // its preparation, its device's measuring start come through): the host's indicator shows it
  // again. Called by the window on the GUI thread once it has taken the change.
  virtual void ChannelStateChanged(int32_t channelIndex) = 0;

  // Event list (columns number, type, time, comment).
  virtual void EventListClear() = 0;
  virtual void EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                            std::string_view comment) = 0;
  virtual void EventListSetComment(int32_t row, std::string_view comment) = 0;

  virtual bool ActionEnabled(HostAction action) const = 0;
  virtual void SetActionEnabled(HostAction action, bool enabled) = 0;

  // Channel window and indicator tables (channel n at n - 1; null when missing).
  virtual TFBaseChannel* ChannelWindow(int32_t channel) const = 0;
  virtual TRIndicator* Indicator(int32_t channel) const = 0;
};

// "%.02d:%.02d:%.02d Канал-%d. %s" for a channel, "%.02d:%.02d:%.02d %s" for channel 0.
std::string FormatProtocolLine(int hour, int minute, int second, int32_t channel, std::string_view text);
