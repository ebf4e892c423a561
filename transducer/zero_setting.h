// TFNastrNull, "Настройка нуля": sets the zero of several measuring channels at once. One row per
// channel window (TRZeroSingle for a single-component channel, TRZeroMulti for a six-component
// one) shows the channel's zero corrections and, every 100 ms, the mean of each component since
// the previous refresh, taken from one averaging listener (TListenerSon) per channel.
// "Установить нуль" subtracts the mean from the correction of every selected component and
// "Сбросить поправку" clears it; both act on the decoder at once. "Закрыть" keeps the corrections
// and writes them to the registry (Popravki), "Отмена" reads the stored ones back.
//
// Threads: the listeners sum samples on the channels' reading threads; everything else runs on
// the GUI thread. The dialog takes each window as its zero corrections (IChannelCorrections,
// channels/dialogs/dialog_owner.h); the corrections reach a decoder through its window's request
// worker, so the GUI thread never waits on a device. The listeners leave their decoders when the dialog
// closes (or is destroyed), whatever stopped the building.
#pragma once

#include <QDialog>
#include <QFrame>
#include <QPointer>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "channels/device/listener_son.h"
#include "channels/dialogs/dialog_owner.h"

class QCheckBox;
class QHBoxLayout;
class TFBaseChannel;
class QLabel;
class QPushButton;
class QTimer;
class QToolButton;
class QVBoxLayout;
class TListenerSon;

namespace transducer {

using SixFloats = std::array<float, 6>;
using SixMarks = std::array<uint8_t, 6>;

// One row of the dialog. The base frame holds the row box, the channel number and the
// identifier; the four operations are empty here.
class TRZeroBaseFrame : public QFrame {
  Q_OBJECT

 public:
  explicit TRZeroBaseFrame(QWidget* parent = nullptr);

  virtual void ShowCorrections(const SixFloats& corrections, const SixMarks& marks);
  virtual void ShowAverages(const SixFloats& averages, const SixMarks& correctionFlags);
  virtual void SetSelection(const SixMarks& selection);
  virtual void GetSelection(SixMarks& selection) const;

  // Fills the row: the row box enabled for an available channel (unchecked either way), the
  // channel number, the identifier in capitals, the window's display precisions, the corrections
  // without marks.
  void InitRow(bool available, int32_t channel, const std::string& idText,
               const std::array<int8_t, 6>* displayDecimals, const SixFloats& corrections);

  QCheckBox* CBSelection = nullptr;
  QLabel* STChannel = nullptr;
  QLabel* STIdentificator = nullptr;
  int32_t Channel = 0;
  std::string IdText;  // at most 99 characters

 protected:
  // A correction with the component's display precision plus one decimal, red when marked.
  void PaintCorrection(QLabel* label, int component, float value, bool marked) const;
  // An average with the component's display precision, "*" after it when the flag is set.
  void PaintAverage(QLabel* label, int component, float value, bool flag) const;

  QHBoxLayout* Row = nullptr;
  const std::array<int8_t, 6>* decimals_ = nullptr;
};

class TRZeroSingle : public TRZeroBaseFrame {
  Q_OBJECT

 public:
  explicit TRZeroSingle(QWidget* parent = nullptr);
  void ShowCorrections(const SixFloats& corrections, const SixMarks& marks) override;
  void ShowAverages(const SixFloats& averages, const SixMarks& correctionFlags) override;
  void SetSelection(const SixMarks& selection) override;
  void GetSelection(SixMarks& selection) const override;

  QLabel* STPopravka = nullptr;
  QLabel* LOsnIzm = nullptr;
};

class TRZeroMulti : public TRZeroBaseFrame {
  Q_OBJECT

 public:
  explicit TRZeroMulti(QWidget* parent = nullptr);
  void ShowCorrections(const SixFloats& corrections, const SixMarks& marks) override;
  void ShowAverages(const SixFloats& averages, const SixMarks& correctionFlags) override;
  void SetSelection(const SixMarks& selection) override;
  void GetSelection(SixMarks& selection) const override;
  void SBSelectAllClick();
  void SBUnselectAllClick();

  std::array<QCheckBox*, 6> CheckBox{};
  std::array<QLabel*, 6> STPopravka{};
  std::array<QLabel*, 6> LOsnIzm{};
  QToolButton* SBSelectAll = nullptr;
  QToolButton* SBUnselectAll = nullptr;
};

// Row kind of a decoder type: 0 single-component, 1 six-component, -1 an indicator (the zero is
// set in the indicator itself).
int32_t ZeroRowKind(int32_t decoderType);
// new = old - average for each selected component; marks where |new| > 0.3 x the upper limit.
// Flags of the set components are raised. Returns whether any component was selected.
bool ApplyZero(SixFloats& corrections, SixMarks& flags, SixMarks& marks, const SixMarks& selection,
               const SixFloats& averages, const SixFloats& upperLimits, int32_t components);

class TFNastrNull : public QDialog {
  Q_OBJECT

 public:
  // The window of channel n (1..8), null when the channel has none.
  using WindowSource = std::function<IChannelCorrections*(int32_t channel)>;
  enum CloseMode : int32_t { kNotReady = 0, kRestore = 1, kKeep = 2 };

  // Builds the rows of channels 1..channelCount; the caller shows the dialog modally and frees
  // it after it closed.
  TFNastrNull(QWidget* owner, WindowSource windows, int32_t channelCount);
  // The same over the program's channel windows: each is taken as its zero-corrections adapter
  // (TFBaseChannel::DialogOwners().Corrections()).
  using ChannelWindows = std::function<TFBaseChannel*(int32_t channel)>;
  TFNastrNull(QWidget* owner, ChannelWindows windows, int32_t channelCount);
  ~TFNastrNull() override;

  void BBNullClick();
  void BBClearPopravkaClick();
  void ReflectionTimerTimer();
  void SBSelectAllClick();
  void SBUnselectAllClick();
  void BBCloseClick();
  void BBCancelClick();
  // Applies the close mode to the windows, stops the refresh and lets the listeners go; once.
  void FormClose();

  int32_t Mode() const { return mode_; }
  TRZeroBaseFrame* Row(int32_t channel) const { return slot(channel).frame; }
  TListenerSon* Listener(int32_t channel) const { return slot(channel).listener.get(); }
  const SixFloats& Averages(int32_t channel) const { return slot(channel).averages; }

  QPushButton* BBNull = nullptr;
  QPushButton* BBClose = nullptr;
  QPushButton* BBClearPopravka = nullptr;
  QPushButton* BBCancel = nullptr;
  QToolButton* SBSelectAll = nullptr;
  QToolButton* SBUnselectAll = nullptr;
  QTimer* ReflectionTimer = nullptr;

 protected:
  void closeEvent(QCloseEvent* e) override;
  void done(int r) override;

 private:
  struct Slot {
    TOwnerRef<IChannelCorrections> window;
    bool attached = false;  // the listener registered with the window's decoder
    TRZeroBaseFrame* frame = nullptr;
    std::unique_ptr<TListenerSon> listener;
    int32_t components = 0;
    SixFloats averages{};
    // The window's corrections and flags when the dialog opened (what "Отмена" comes back to
    // where the registry holds nothing for the transducer).
    SixFloats openingCorrections{};
    SixMarks openingFlags{};
  };
  const Slot& slot(int32_t channel) const { return slots_[static_cast<size_t>(channel - 1)]; }
  Slot& slot(int32_t channel) { return slots_[static_cast<size_t>(channel - 1)]; }
  // The slot's window when it is still there, still holds the listener's decoder and is connected.
  IChannelCorrections* ConnectedWindow(const Slot& s) const;
  // Sets (clear = false) or clears the selected corrections of every row; false when nothing was
  // selected.
  bool ChangeCorrections(bool clear);
  // The window's corrections to its decoder, on the window's request worker.
  static void SendCorrections(IChannelCorrections& window);
  void Warn(const QString& text);
  void ReleaseListeners();

  std::array<Slot, kMaxChannels> slots_;
  QVBoxLayout* rows_ = nullptr;
  int32_t mode_ = kNotReady;
  bool closed_ = false;
};

}  // namespace transducer
