// TFInitiator, the window of Initiator: the decoder's present line parameters (or the speed
// search), the parameters to set, the D31/D35 register panel, and "Запись", which runs the write
// procedure (initiator/setup_procedure.h) on a worker thread while the banner is shown and the
// controls are disabled. Closing the window during a write cancels it and joins the worker before
// the port closes. With automatic reboot on and a successful write, closing first sends RUN_SBROS
// on the worker (the port opened again on the decoder's present line), then closes.
//
// Settings: Software\Kadren\Transducer\Initiator of the current user (ReadSettings at the first
// show, WriteSettings at close); stored list indexes outside their lists take the defaults.
#pragma once

#include <QWidget>
#include <atomic>
#include <memory>

#include "initiator/setup_procedure.h"
#include "platform/registry.h"
#include "platform/request_worker.h"

class QCheckBox;
class QComboBox;
class QDialog;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QSpinBox;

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

  // A write or the reboot is running on the worker.
  bool Busy() const { return worker_ != nullptr; }
  // The last write's figures (GUI thread).
  const WriteResult& LastWrite() const { return lastWrite_; }
  bool WriteSucceeded() const { return writeSucceeded_; }
  uint8_t DecoderCode() const { return code_; }

  QSpinBox* CSENumber = nullptr;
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
  void SetWorking(bool on);
  void WriteDone(WriteResult result, int generation);
  void RebootDone(int32_t rc);
  void JoinWorker();
  void Box(int icon, const char* text);

  platform::RegistryHive& hive_;
  SetupLink link_;
  std::unique_ptr<TRequestWorker> worker_;  // results come back by platform::PostCall
  QWidget* content_ = nullptr;
  bool shown_ = false;
  int decoderTypeIndex_ = 0;
  uint8_t code_ = kCodeD15;
  bool autoSbros_ = false;
  bool autoSpeed_ = false;
  bool writeSucceeded_ = false;
  bool rebootDone_ = false;
  bool rebootStarted_ = false;
  int writeGeneration_ = 0;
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
