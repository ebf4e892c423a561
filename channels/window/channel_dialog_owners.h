// TChannelDialogOwners: the channel window as its dialogs and its write-and-verify sequences see
// it. It holds one small adapter object per interface of channels/dialogs/dialog_owner.h, and one
// that is the sequences' IWriteVerifyOwner (channels/device/write_verify.h); each forwards to the
// window's parts (its state, view, device session, settings store) and is nothing but its
// interface, so a dialog handed the transducer's information cannot reach the corrections through
// it, and no dialog reaches the device session. The window owns them (TFBaseChannel::DialogOwners)
// and hands each dialog the one it takes:
//
//   new TFKalibrovka(DialogOwners().Calibration(), this);
//
// The device's operations the dialogs may ask for (TDialogDevice, channels/device/dialog_device.h)
// are held here too, over the sequences' adapter. The write sequences running on the window are
// counted here: while one runs, the window's Close waits for the last one's end (DeferClose).
// GUI thread.
#pragma once

#include <memory>

class IChannelCorrections;
class ICalibrationOwner;
class IDeviceDialogOwner;
class ITransducerInfoOwner;
class ITransducerWriteOwner;
class IWriteVerifyOwner;
class TFBaseChannel;

class TChannelDialogOwners {
 public:
  explicit TChannelDialogOwners(TFBaseChannel& window);
  ~TChannelDialogOwners();
  TChannelDialogOwners(const TChannelDialogOwners&) = delete;
  TChannelDialogOwners& operator=(const TChannelDialogOwners&) = delete;

  // What each kind of dialog takes (channels/dialogs/dialog_owner.h); never null.
  ITransducerInfoOwner* Info() const;
  IDeviceDialogOwner* Device() const;
  ITransducerWriteOwner* Writes() const;
  IChannelCorrections* Corrections() const;
  ICalibrationOwner* Calibration() const;
  // What a write-and-verify sequence runs on.
  IWriteVerifyOwner* WriteVerify() const;

  // A write sequence runs on the window.
  bool SequenceRunning() const;
  // The window's close: while a sequence runs, it is made when the last one ends (true: put off);
  // false when none runs.
  bool DeferClose();
  // The window is going: the sequences still counted change nothing when they go.
  void ForgetSequences();

 private:
  struct Adapters;
  std::unique_ptr<Adapters> adapters_;
};
