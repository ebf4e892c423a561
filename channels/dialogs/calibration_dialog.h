// TFKalibrovka, "Калибровка датчика ": the calibration dialog of one single-component channel.
// It shows the live averaged value (a TListenerSon on the channel's decoder, read by
// ReflectionTimer), sets or clears the zero correction through the window's corrections (decoder
// on the window's worker, and registry), and writes the sensitivity correction bytes "+" and "-"
// (service-information bytes 4 and 11) into the transducer's memory with the write-and-verify sequence
// (channels/device/write_verify.h), reading them back to check them.
//
// The dialog takes the window as an ICalibrationOwner (channels/dialogs/dialog_owner.h): the
// transducer's service information, the window's zero corrections and its device session. Device
// requests run on the window's request worker (the state word of TestOfConnection, the write
// sequence); the GUI thread never waits. The listener leaves the decoder when the dialog closes. While the
// write runs the dialog cannot be closed, and service information the window hands in
// (ShowSensitivityCorrection) is shown only once the sequence has ended (its own read-back result comes after
// it).
#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "channels/dialogs/dialog_owner.h"
#include "decoders/service_info.h"

class QLabel;
class QPushButton;
class QTimer;
class IStepPauser;
class TListenerSon;
class TNumberEdit;
struct ChannelConfig;
struct WriteVerifyResult;

class TFKalibrovka : public QDialog {
  Q_OBJECT

 public:
  static constexpr uint16_t kNoiseProtected = 0x40;
  static constexpr int32_t kWaitPolls = 20;
  static constexpr uint32_t kPollMs = 200;

  explicit TFKalibrovka(ICalibrationOwner* owner, QWidget* parent = nullptr);
  ~TFKalibrovka() override;

  // The component count by decoder type: 1 for 6, 10, 15; 6 for 13, 20; 0 (no calibration) else.
  static int32_t ComponentCountOf(uint8_t decoderType);
  // The types whose sensitivity correction can be written (10 and 15).
  static bool WritesSensitivity(uint8_t decoderType);

  // Replaces the pauses of the write sequence (tests record them).
  void SetPauser(std::shared_ptr<IStepPauser> pauser);

  void FormShow();
  void ReflectionTimerTimer();
  // Bytes 4 and 11 into the stored-value texts (deferred while the write runs).
  void ShowSensitivityCorrection(const ServiceInfoBytes& info);
  void BBNullClick();
  void BBClearPoravkaClick();
  void BBKalibrovkaClick();
  void KalibrovkaD34();
  void BitBtn3Click();

  bool Busy() const { return busy_; }
  bool NoiseProtected() const { return (state_ & kNoiseProtected) != 0; }
  bool StateKnown() const { return stateKnown_; }
  TListenerSon* Listener() const { return listener_.get(); }
  float LastShownValue() const { return static_cast<float>(lastShown_); }

  QLabel* STNKan = nullptr;
  QLabel* LNom = nullptr;
  QLabel* Label1Nazv = nullptr;
  QLabel* Label1EdIzm = nullptr;
  QLabel* LOsnIzm = nullptr;
  QLabel* STPopravka = nullptr;
  QPushButton* BBNull = nullptr;
  QPushButton* BBClearPoravka = nullptr;
  QLabel* STChuvstvitelnostPlus = nullptr;
  QLabel* STChuvstvitelnostMinus = nullptr;
  TNumberEdit* EKorrValuePlus = nullptr;
  TNumberEdit* EKorrValueMinus = nullptr;
  QPushButton* BBKalibrovka = nullptr;
  QLabel* L_Rezult = nullptr;
  QPushButton* BitBtn3 = nullptr;
  QTimer* ReflectionTimer = nullptr;

 protected:
  void showEvent(QShowEvent* e) override;
  void closeEvent(QCloseEvent* e) override;
  void reject() override;

 private:
  void BuildForm();
  void ShowCorrection();
  // The first component's correction and mark into the window; its corrections to the device,
  // on its worker.
  void SetFirstCorrection(float value, uint8_t large);
  void SequenceEnded(const WriteVerifyResult& r);
  void SetResult(const QString& text, const char* colour);
  void ColourStored(const char* colour);
  void Log(const char* format, int32_t value) const;
  void CloseForm();

  TOwnerRef<ICalibrationOwner> owner_;
  ChannelConfig* config_ = nullptr;
  int32_t NKan = 0;
  int32_t components_ = 0;
  std::unique_ptr<TListenerSon> listener_;
  std::array<float, 6> averages_{};
  double lastShown_ = 0;
  ServiceInfoBytes work_{};
  uint8_t plus_ = 0;
  uint8_t minus_ = 0;
  uint16_t state_ = 0;
  bool stateKnown_ = false;
  bool busy_ = false;
  bool closed_ = false;
  std::optional<ServiceInfoBytes> pendingInfo_;  // came while the write ran
  std::shared_ptr<IStepPauser> pauser_;
};
