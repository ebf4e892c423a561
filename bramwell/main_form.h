// TMainForm: the demonstrator's one window. It connects one current-generation decoder of eleven
// kinds as channel 1 (link only, no reading thread), refreshes its register maps every 500 ms and
// sends single MODBUS requests from six command panels, showing their frames byte by byte.
//
// Threads: the decoder is used only by the window's request runner (platform::TRequestRunner, one
// job at a time: the connection, each refresh, each request, the closing); results come back to
// the GUI thread as posted calls, dropped once a disconnect cancelled them. A tick is skipped while
// a refresh is in flight or a box is open. Decoder messages (any thread) are posted to the window;
// their handler never touches the decoder. Disconnecting and closing hand the decoder's close to
// the runner; the window never waits for it (the program's main joins it at the end).
//
// Size: about 60 member functions: the decoder listener's operations, the layout and the refresh of
// each kind's register map, one request per command panel and the steps of connecting; the window
// is the whole program.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "bramwell/dialogs.h"
#include "bramwell/frame_text.h"
#include "bramwell/map_refresh.h"
#include "bramwell/register_maps.h"
#include "decoders/decoder.h"
#include "decoders/decoder_listener.h"
#include "decoders/decoder_params.h"
#include "platform/qt/request_runner.h"

class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
class TUSB_Manager;

namespace bramwell {

enum class DialogKind { None, ComPort, ComPortAddress, Ethernet, Can };

struct DecoderKind {
  const char* text;
  int32_t type;
  DialogKind dialog;
  uint16_t averaging;
};

// The eleven kinds of the kind list, by item index.
const std::array<DecoderKind, 11>& DecoderKinds();

inline constexpr char kCaption[] = "Демонстрация команд декодеров 4 поколения";
inline constexpr char kRegistryKey[] = "Software\\Kadren\\Bramwell";
inline constexpr char kFailedToAccess[] = "Не удалось получить доступ к устройству";
inline constexpr char kCantOpenRegistry[] = "Невозможно открыть раздел системного реестра";

// Indicator colours.
enum class Indicator { Face, Lime, Aqua, Black };

// One command panel's widgets.
struct CommandPanel {
  Panel id = Panel::Coil;
  QGroupBox* box = nullptr;
  QComboBox* address = nullptr;
  QComboBox* coilValue = nullptr;      // panel 5
  QLineEdit* count = nullptr;          // 16, 3, 4
  std::array<QLineEdit*, 5> values{};  // 6 uses [0], 16 all five
  QLabel* request = nullptr;
  QLabel* answer1 = nullptr;
  QLabel* answer2 = nullptr;  // 4 and 17
  QPushButton* execute = nullptr;
  QPushButton* clear = nullptr;
  bool firstChange = true;
};

class TMainForm : public QMainWindow, public IDecoderListener {
 public:
  // decoderFactory (tests): makes the decoder instead of the kind's class; params and the
  // connection values are those of the form.
  using DecoderFactory = std::function<std::shared_ptr<TDecoder>(int32_t type, DecoderParams* params)>;
  explicit TMainForm(QWidget* parent = nullptr, DecoderFactory factory = {});
  ~TMainForm() override;

  // ---- the handlers ---------------------------------------------------------------------------
  void CBDecoderTypeChange();
  void BConnectionClick();
  void MemoryUpdateTimerTimer();
  void Execute(Panel panel);
  void Clear(Panel panel);

  // ---- register maps: the layout and the refresh of each family ---------------------------------
  // Counts, grids and address lists of the family's map (with the float flag as last read).
  void LayoutSingleMemoryMap();
  void LayoutMultipleMemoryMap();
  void LayoutD43MemoryMap();
  // Shows a reading of the whole map, laid out again when the float flag changed; the completion
  // code: 0, or the first failing code of the reading (the state check's, the holding read's, the
  // input read's).
  int32_t RefreshSingleMemoryMap(const MapReading& reading);
  int32_t RefreshMultipleMemoryMap(const MapReading& reading);
  int32_t RefreshD43MemoryMap(const MapReading& reading);

  // ---- request texts of the command panels -------------------------------------------------------
  // Each builds its panel's request and shows its frame; 1 when an input is refused (the request
  // text is then empty and nothing would be sent), else 0.
  int32_t ShowRequest5();
  int32_t ShowRequest6();
  int32_t ShowRequest16();
  int32_t ShowRequest3();
  int32_t ShowRequest4();

  // IDecoderListener: only ReceiveMessage does anything (TransferMessage).
  void ReceiveData(DecoderDataRecord*) override {}
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double time, int32_t code, uint8_t flag) override;
  // Hands a decoder message to the GUI thread (any thread may call it).
  void TransferMessage(int32_t code);
  void ReceiveComponents(double, std::span<const float>) override {}

  // ---- state for the window's tests ------------------------------------------------------------
  Indicator IndicatorState() const { return indicator_; }
  bool Connected() const { return static_cast<bool>(decoder_); }
  bool RefreshInFlight() const { return refreshInFlight_; }
  // Refreshes whose reading came back since the window was made.
  size_t Readings() const { return readings_; }
  bool TimerActive() const { return MemoryUpdateTimer.isActive(); }
  int32_t DecoderType() const { return decoderType_; }
  MapFamily Family() const { return family_; }
  int InputRegisters() const { return inputCount_; }
  CommandPanel& PanelOf(Panel panel);
  // True while no job of the worker runs or waits.
  bool WorkerIdle() const;
  // Workers of earlier connections (or of the closed window) still closing their decoder.
  static size_t ClosingWorkers() { return platform::TRequestRunner::RetiredCount(); }

  QComboBox* CBDecoderType;
  QPushButton* BConnection;
  QFrame* IndicatorPanel;
  // The one line of a device that does not answer (hidden while it does), elided where the
  // header has no room for it, its whole text its tool tip.
  QLabel* LDeviceState;
  QTableWidget* SGCoils;
  QTableWidget* SGHoldingRegisters;
  QTableWidget* SGInputRegisters;
  QWidget* CommandGroup;
  QTimer MemoryUpdateTimer;

  // Stored and connection values.
  uint32_t ComPortNumber = 0;
  uint32_t ComPortSpeed = 0;
  uint32_t ComPortParity = 0;
  uint32_t ComPortStopBits = 0;
  uint32_t MODBUS_DeviceAddress = 0;
  std::string ServerAddress;
  uint32_t ServerBasePortNumber = 0;
  uint32_t MessageID = 0;
  uint32_t AcceptanceFilter = 0;
  uint32_t CANBitRate = 250000;

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildWindow();
  void BuildPanels(QWidget* parent);
  // The family's layout or refresh of the current family.
  void LayoutMemoryMap();
  void LayoutMemoryMapOf(MapFamily family);
  int32_t RefreshMemoryMapOf(const MapReading& reading);
  void Connect();
  void Disconnect();
  struct Opening {
    int32_t openCode = 0;
    int32_t verifyCode = 0;
    bool transducerOn = false;
  };
  void ConnectDone(const Opening& opening);
  // The failure box: the fixed text, the device (kind, port or address) and the reason.
  void ConnectFailed(const QString& reason);
  // No connection open (none made yet, cancelled, failed or ended): the kind and "Подключить"
  // offered, the panels off, the maps' values and the panels' request and answer frames cleared
  // (they were the last device's).
  void ShowDisconnected();
  void ClearMapValues();
  void ClearPanelFrames();
  QString DeviceText() const;
  void RefreshDone(const MapReading& result);
  // A refresh found the device not answering (code: why), or answering.
  void ShowNotAnswering(int32_t code);
  void ShowAnswering();
  void OnDecoderMessage(int32_t code);
  int32_t ShowRequest(CommandPanel& p);
  void PanelChanged(CommandPanel& p);
  PanelInput InputOf(const CommandPanel& p) const;
  void AnswerArrived(Panel panel, const BuiltRequest& built, const PanelInput& input, int32_t code,
                     const std::vector<uint8_t>& answer);
  void SetCell(int grid, int row, const QString& text);
  void SetIndicator(Indicator indicator);
  void SetPanelsEnabled(bool enabled);
  void Warn(const QString& text);
  void CloseDecoder();
  uint8_t AddressByte() const { return static_cast<uint8_t>(MODBUS_DeviceAddress); }
  void LoadDemoSettings();
  void SaveDemoSettings();

  DecoderFactory factory_;
  // The parameter record of the current connection (a decoder being closed keeps its own).
  std::shared_ptr<DecoderParams> params_;
  int32_t decoderType_ = 0;
  MapFamily family_ = MapFamily::Single;
  int inputCount_ = 18;
  bool floatRead_ = false;    // bit 3 of holding register 0 as last read
  bool floatLayout_ = false;  // the flag the current layout was made with
  bool swapWords_ = false;
  Indicator indicator_ = Indicator::Face;
  std::shared_ptr<TDecoder> decoder_;
  // The connection's requests; a disconnect cancels them and retires the runner with the
  // decoder's close as its last job.
  std::unique_ptr<platform::TRequestRunner> worker_;
  // The way back of the settings writer's result (no job of its own runs on it).
  platform::TRequestRunner settingsBack_{this, "bramwell-settings"};
  bool refreshInFlight_ = false;
  bool boxOpen_ = false;
  size_t readings_ = 0;
  bool answering_ = true;  // the last refresh found the device answering
  TUSB_Manager* usbManager_ = nullptr;
  std::array<CommandPanel, 6> panels_{};
};

}  // namespace bramwell
