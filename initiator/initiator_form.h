// TFInitiator, the window of Initiator: the decoder's present line parameters (or the speed
// search), the parameters to set, the D31/D35 register panel, and "Запись", which runs the write
// procedure (initiator/setup_procedure.h) on a request runner ("init-write") while the banner is
// shown and the controls are disabled. Closing the window during a write cancels it without
// waiting: the link is told to stop, nothing of the write is reported, and the write ends at its
// next wait on the worker, which closes the port behind it. With automatic reboot on and a
// successful write, closing first sends RUN_SBROS on a runner of its own ("init-reboot"; the port
// opened again on the decoder's present line, once a cancelled write has let it go), then closes.
// The jobs own the line they use (shared with the window); the GUI thread only tells it to stop.
//
// Settings: Software\Kadren\Transducer\Initiator of the current user (ReadSettings at the first
// show, WriteSettings at close, one transaction on the registry's writer thread whose failure is
// told while the window is there); stored list indexes outside their lists take the defaults.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>
#include <mutex>

#include "initiator/setup_procedure.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

namespace platform {
class TPortListBox;
}

namespace initiator {

inline constexpr char kInitiatorKey[] = "Software\\Kadren\\Transducer\\Initiator";
inline constexpr char kInitiatorCaption[] = "Инициализация декодеров D15, D21, D27, D31, D35";
inline constexpr char kSaveSuccess[] = "Запись прошла успешно";
inline constexpr char kSaveError[] = "Запись завершилась с ошибкой";
inline constexpr char kSaveError1[] = "Не удалось выполнить перезагрузку устройства";
inline constexpr char kPowerCycle[] =
    "ВНИМАНИЕ\r\n\r\nДля сохранения параметров выключите и через секунду включите питание устройства.\r\n"
    "Светодиод должен загореться.";
inline constexpr char kInitComPortError[] =
    "Не удалось выполнить инициализацию COM-порта.\r\nЗапись параметров невозможна";
inline constexpr char kCantOpenRegistry[] = "Невозможно открыть раздел системного реестра";

class TFInitiator : public QWidget {
  Q_OBJECT

 public:
  explicit TFInitiator(platform::RegistryHive& hive = platform::RegistryHive::CurrentUser(),
                       QWidget* parent = nullptr);
  ~TFInitiator() override;

  // Handlers.
  void FormShow();
  void CBDecoderTypeChange(int index);
  void CBAutoSpeedClick();
  void CBAutoSbrosClick();
  void BBOKClick();
  void BBHelpClick();
  void ReadSettings();
  void WriteSettings();

  // A write or the reboot is running and its result awaited.
  bool Busy() const { return busy_; }
  // The last write's figures (GUI thread).
  const WriteResult& LastWrite() const { return lastWrite_; }
  bool WriteSucceeded() const { return writeSucceeded_; }
  uint8_t DecoderCode() const { return code_; }

  QSpinBox* CSENumber = nullptr;
  // The machine's serial ports under their numbers ("COM3 — FT232R USB UART (ttyUSB0)"), listed off
  // the GUI thread; a choice sets CSENumber, CSENumber chooses its entry.
  platform::TPortListBox* CBComPorts = nullptr;
  QComboBox* CBDecoderType = nullptr;
  QCheckBox* CBAutoSpeed = nullptr;
  QGroupBox* GroupIsx = nullptr;
  QComboBox* CBSpeedIsx = nullptr;
  QComboBox* CBParityIsx = nullptr;
  QComboBox* CBStopBitsIsx = nullptr;
  QSpinBox* CSEDeviceAddressIsx = nullptr;
  QGroupBox* GroupNew = nullptr;
  QComboBox* CBSpeed = nullptr;
  QComboBox* CBParity = nullptr;
  QComboBox* CBStopBits = nullptr;
  QSpinBox* CSEDeviceAddress = nullptr;
  QGroupBox* HoldingRegisterPanel = nullptr;
  QSpinBox* CSpinEdit1 = nullptr;
  QComboBox* CBStartStop = nullptr;
  QComboBox* CBStreamingTransfer = nullptr;
  QComboBox* CBExternalSS = nullptr;
  QComboBox* CBUsingFloat = nullptr;
  QCheckBox* CBAutoSbros = nullptr;
  QLabel* PWait = nullptr;
  QPushButton* BBOK = nullptr;
  QPushButton* BBHelp = nullptr;
  QPushButton* BBCancel = nullptr;

 protected:
  void showEvent(QShowEvent* event) override;
  // A window grown by a panel (the registers, the wait banner) stays whole on the screen.
  void resizeEvent(QResizeEvent* event) override;
  void closeEvent(QCloseEvent* event) override;  // FormClose

 private:
  // The port's link and who uses it: one job at a time (a cancelled write may still be ending
  // when the reboot starts on the other runner).
  struct SharedLine {
    explicit SharedLine(platform::RegistryHive& hive) : link(hive) {}
    std::mutex busy;  // held by the job that uses the link
    SetupLink link;
  };

  void SetWorking(bool on);
  void WriteDone(WriteResult result);
  void RebootDone(int32_t rc);
  void Box(int icon, const char* text);

  platform::RegistryHive& hive_;
  std::shared_ptr<SharedLine> line_;
  std::unique_ptr<platform::TRequestRunner> writer_;    // "init-write", made with the first write
  std::unique_ptr<platform::TRequestRunner> rebooter_;  // "init-reboot", made at the reboot
  // The way back of the settings writer's result (no job of its own runs on it).
  platform::TRequestRunner settingsBack_{this, "init-settings"};
  bool busy_ = false;
  QWidget* content_ = nullptr;
  bool shown_ = false;
  int decoderTypeIndex_ = 0;
  uint8_t code_ = kCodeD15;
  bool autoSbros_ = false;
  bool autoSpeed_ = false;
  bool writeSucceeded_ = false;
  bool rebootDone_ = false;
  bool rebootStarted_ = false;
  WriteResult lastWrite_;
  // The decoder's line and address until it reboots: those of the last successful write.
  LineParameters rebootLine_;
  uint8_t rebootAddress_ = 1;
  uint8_t rebootCode_ = kCodeD15;
  int rebootCom_ = 1;
};

// The help windows: non-modal, on top, "Помощь", the lines read-only, "OK" closes.
QDialog* CreateHelpWindow(QWidget* owner, bool currentGeneration);

}  // namespace initiator
