// The two read-only windows of the program's help menu.
//
// TFAboutBox, "О программе ...": the program's name, version ("%d.%d.%d.%d - date" from the
// version set in the build and the program file's date, dd.MM.yyyy) and maker. The first box of a
// run is the start-up splash: borderless, centred on the desktop, it closes itself after one
// second and then gives the main window its stored window state. Every later box is an ordinary
// dialog with a "Закрыть" button.
//
// TFAboutDecoder, "О декодере" (closed by its "Закрыть" button): how the current channel's decoder
// is set up and connected. The rows that come from the configuration are filled at construction;
// what the device must be asked (the firmware version, the permanent-memory records of the
// six-component indicators) are operations of the channel's device (TDialogDevice) on the channel
// window's request worker, the address look-up of the network types runs on the dialog's own
// request runner, and their rows fill in as the answers come, so the GUI thread never waits on the
// device or the name service.
#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "channels/device/dialog_device.h"
#include "platform/qt/request_runner.h"

class QLabel;
class QPushButton;
class QTableWidget;
class QTimer;
class QVBoxLayout;
class IDeviceDialogOwner;
struct ChannelConfig;
struct GlobalSettings;

namespace transducer {

// ---- About box -----------------------------------------------------------------------------------

// "%d.%d.%d.%d - date", or "0.0.1 - date" without a version.
QString AboutVersionText(const std::optional<std::array<int, 4>>& version, const QString& date);
// The version the build compiled in (major, minor, patch, tweak).
std::optional<std::array<int, 4>> ProgramVersion();

class TFAboutBox : public QDialog {
  Q_OBJECT

 public:
  // windowState (0 normal, 1 minimised, 2 maximised) goes to windowToRestore when the splash
  // closes; windowToRestore may be null.
  TFAboutBox(QWidget* owner, int32_t windowState, QWidget* windowToRestore);

  void FormShow();
  void WorkIntervalTimer();
  bool IsSplash() const { return splash_; }
  // Boxes made in this process so far (the first one is the splash).
  static int32_t CreatedCount();

  QLabel* StaticText1 = nullptr;
  QLabel* StaticText2 = nullptr;
  QLabel* StaticText3 = nullptr;
  QLabel* StaticText4 = nullptr;
  QTimer* WorkInterval = nullptr;
  QPushButton* BBClose = nullptr;  // "Закрыть"; the splash has none

 protected:
  void showEvent(QShowEvent* e) override;

 private:
  int32_t windowState_;
  QPointer<QWidget> restore_;
  bool splash_ = false;
};

// ---- Decoder information -------------------------------------------------------------------------

// The type's name, with ", Протокол <framing>" for the network indicator (18) and the
// virtual-COM indicators (24, 25).
std::string DecoderTypeText(int32_t type, uint8_t ethernetProtocolType, uint8_t vcomProtocolType);
// "0x" and the 16 bits of the word as four lower-case hexadecimal digits.
std::string ConfigurationWordText(int16_t word);

// The serial line a channel's decoder was made with: the global RS-485 line for the types on the
// shared line, the virtual-COM speed for the virtual-COM classes, the channel's own port and
// speed otherwise.
struct SerialLine {
  int32_t comPort = 0;
  uint32_t speed = 0;
};
SerialLine SerialLineOf(const ChannelConfig& config, const GlobalSettings& global);

// Which connection rows a type shows.
struct ConnectionRows {
  bool network = false;        // address and port
  bool channelNumber = false;  // the serving instance's channel number (remote channels)
  bool serial = false;         // COM port and speed
  bool modbusAddress = false;
  bool lookup = false;      // the address row carries a look-up in parentheses
  bool flashTable = false;  // the permanent-memory table
};
ConnectionRows ConnectionRowsOf(int32_t type);

// The permanent-memory table: eleven parameter names and the values of one 100-byte record
// (kFlashRecordSize; a shorter record gives empty texts).
inline constexpr int kFlashRows = 11;
const std::array<const char*, kFlashRows>& FlashParameterNames();
std::array<std::string, kFlashRows> FlashParameterValues(std::span<const uint8_t> record);

// The address row's look-up: a name (beginning with a letter) is resolved to its first address as
// dotted text, an address to its host name; empty when the look-up fails. Blocks: call it off the
// GUI thread.
std::string LookUpServerAddress(const std::string& address);

class TFAboutDecoder : public QDialog {
  Q_OBJECT

 public:
  // window: the channel whose decoder is shown (its configuration and device).
  TFAboutDecoder(QWidget* owner, IDeviceDialogOwner* window);

  QLabel* LDecoderOff = nullptr;
  QWidget* Panel2 = nullptr;
  QWidget* PEthernet = nullptr;
  QWidget* PModbus = nullptr;
  QWidget* PVersionNumber = nullptr;
  QWidget* PConfigurationBits = nullptr;
  QWidget* PAveragingFactor = nullptr;
  QWidget* PSpeedMeasurementPeriod = nullptr;
  QWidget* PanelForFlash = nullptr;
  QTableWidget* StringGrid1 = nullptr;
  QPushButton* BBClose = nullptr;  // "Закрыть"

  QLabel* STDecoderType = nullptr;
  QLabel* STServerAddress = nullptr;
  QLabel* STServerPort = nullptr;
  QLabel* STServerChannel = nullptr;
  QLabel* STModbusAddress = nullptr;
  QLabel* STComPort = nullptr;
  QLabel* STSpeed = nullptr;
  QLabel* STVersionNumber = nullptr;
  QLabel* STConfigurationBits = nullptr;
  QLabel* STAveragingFactor = nullptr;
  QLabel* STSpeedMeasurementPeriod = nullptr;

  // Device answers still expected (the rows they fill are not final yet).
  int32_t PendingAnswers() const { return pending_; }

 private:
  QLabel* AddRow(QVBoxLayout* layout, QWidget* panel, const char* caption, const char* name);
  void FillFlashColumn(int column, int32_t rc, const std::array<uint8_t, kFlashRecordSize>& record);
  void Answered() { --pending_; }

  int32_t pending_ = 0;
  platform::TRequestRunner lookups_{this, "address-lookup"};  // the address row's name-service look-up
};

}  // namespace transducer
