// The correction dialogs "Корректировка параметров датчика": the transducer's service information
// in an editable frame (channels/dialogs/service_info_frames.h), written into the transducer's memory
// through the channel's decoder and read back to verify it. TFCorrectionTrMulti serves
// multi-component channels (frame by the detailed decoder type: 0 V1, 1 V2, 2 V2I, any other value
// no frame, and then nothing can be written), TFCorrectionTrSingle single-component ones.
//
// The write (BBZapisClick) is the write-and-verify sequence of channels/device/write_verify.h: the old
// block read first, measuring stopped, the block written, 150 ms per changed byte (the
// multi-component dialog over the frame's meaningful length, the single-component one over all
// 60 bytes plus the frame's extra wait), measuring restarted (also after a failed write or stop),
// up to 10 x 200 ms for the service information, the block read back and compared by the layout.
// A time-out is reported as such, not as an error; a read-back that differs logs both blocks.
//
// Device requests run on the window's request worker; the GUI thread never waits. While the write
// runs, neither the dialog nor the window closes (the window's Close waits for the sequence), and
// a frame rebuild the window asks for (CreateParamFrame from UpdateOpenDialogs) is made when the
// write has ended. The live windows open the dialogs with platform::RunModal.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QSize>
#include <cstdint>
#include <memory>

#include "channels/dialogs/dialog_owner.h"
#include "decoders/service_info.h"

class QLabel;
class QPushButton;
class IStepPauser;
class TRParamFrame;
struct ChannelConfig;
struct WriteVerifyResult;

// "Процесс записи в EEPROM": the stay-on-top note shown while a write runs. Closing only hides
// it; the correction dialog that made it frees it.
class TFAnimateProgressBar : public QDialog {
  Q_OBJECT

 public:
  explicit TFAnimateProgressBar(QWidget* parent);
  QLabel* Label1 = nullptr;
};

class TFCorrectionTr : public QDialog {
  Q_OBJECT

 public:
  static constexpr uint32_t kBytePauseMs = 150;
  static constexpr int32_t kWaitPolls = 10;
  static constexpr uint32_t kPollMs = 200;

  ~TFCorrectionTr() override;

  // Replaces the frame by a new one filled from the window's service information (deferred to
  // the end of a running write).
  void CreateParamFrame();
  // Replaces the pauses of the write (tests record them).
  void SetPauser(std::shared_ptr<IStepPauser> pauser);

  void BBZapisClick();
  void BBZakrytClick();

  // Null when the channel's layout has no frame.
  TRParamFrame* Frame() const;
  bool Busy() const { return busy_; }
  // The progress note of the last write (null before the first).
  TFAnimateProgressBar* ProgressWindow() const { return progress_; }

  QLabel* L_Result = nullptr;
  QPushButton* BBZapis = nullptr;
  QPushButton* BBZakryt = nullptr;

 protected:
  TFCorrectionTr(ITransducerWriteOwner* owner, QWidget* parent, const char* objectName, const char* tag);
  // Frees the frame held and places the new one above the result panel (may be null).
  void PlaceFrame(TRParamFrame* frame);
  // The height of the result and button panels below the frame.
  int PanelsHeight() const;
  // Makes and places the frame of the channel's layout.
  virtual void BuildFrame() = 0;
  // How the changed bytes are counted: over the frame's length, or all 60 bytes plus its extra
  // wait.
  virtual bool ComparesWholeBlock() const = 0;

  void reject() override;
  void closeEvent(QCloseEvent* e) override;

  TOwnerRef<ITransducerWriteOwner> owner_;
  ChannelConfig* config_ = nullptr;
  int32_t NKan = 0;

 private:
  void SequenceEnded(const WriteVerifyResult& r);
  void SetResult(const QString& text, const char* colour);
  void Finish(bool success);

  const char* tag_;
  QPointer<TRParamFrame> frame_;
  QWidget* panels_ = nullptr;
  TFAnimateProgressBar* progress_ = nullptr;
  std::shared_ptr<IStepPauser> pauser_;
  ServiceInfoBytes written_{};
  ServiceInfoLayout layout_ = ServiceInfoLayout::Single;
  bool busy_ = false;
  bool rebuildPending_ = false;
};

class TFCorrectionTrMulti : public TFCorrectionTr {
  Q_OBJECT

 public:
  explicit TFCorrectionTrMulti(ITransducerWriteOwner* owner, QWidget* parent = nullptr);

 protected:
  // The frame of the detailed decoder type; the dialog takes the frame's width and its height
  // plus the panels'. Without a frame the write button is disabled.
  void BuildFrame() override;
  bool ComparesWholeBlock() const override { return false; }
};

class TFCorrectionTrSingle : public TFCorrectionTr {
  Q_OBJECT

 public:
  explicit TFCorrectionTrSingle(ITransducerWriteOwner* owner, QWidget* parent = nullptr);

 protected:
  void BuildFrame() override;
  bool ComparesWholeBlock() const override { return true; }
};
