/*
 * Gives a channel window's dialogs narrow interfaces onto that window, so that a dialog works with
 * its own interface and not with the window class. Dialog calls are forwarded to the window's
 * state, view or device session, and all the adapters refer to one window and one dialog device.
 * The device in turn is built on the write-and-verify adapter, which counts the device sequences
 * in progress. That count links the dialogs to closing: a close requested during a sequence is
 * held back and carried out when the last one ends.
 */
#include "channels/window/channel_dialog_owners.h"

#include <utility>

#include "channels/device/dialog_device.h"
#include "channels/device/write_verify.h"
#include "channels/dialogs/dialog_owner.h"
#include "channels/window/base_channel.h"

namespace {

// The parts of the dialog adapters, one per interface. They share their bases virtually as the
// interfaces do, so an adapter made of several parts (the calibration dialog's) is each interface
// once, and each operation has one implementation.

// What every dialog adapter is: the window, its channel and configuration, and its device.
class DialogOwnerPart : public virtual IDialogOwner {
 public:
  QWidget* OwnerWindow() override { return window_; }
  int32_t Channel() const override { return window_->Channel(); }
  ChannelConfig* Config() const override { return window_->Config(); }

 protected:
  // Set by the adapter that is made of the parts (DialogAdapter, below).
  TFBaseChannel* window_ = nullptr;
  const TDialogDevice* device_ = nullptr;
};

class TransducerInfoPart : public virtual ITransducerInfoOwner, public virtual DialogOwnerPart {
 public:
  bool TransducerIdentified() const override { return window_->State().Identified() != 0; }
  const ServiceInfoBytes& ServiceInfo() const override { return window_->State().ServiceInfo(); }
  const std::string& IdentifierText() const override { return window_->State().IdentifierText(); }
};

class DialogDevicePart : public virtual IDeviceDialogOwner, public virtual DialogOwnerPart {
 public:
  const TDialogDevice& Device() const override { return *device_; }
};

class TransducerWritePart : public virtual ITransducerWriteOwner,
                            public virtual TransducerInfoPart,
                            public virtual DialogDevicePart {
 public:
  void AddProtocolLine(std::string_view text, TColor colour) override {
    window_->AddProtocolLine(text, colour);
  }
  void RefreshTransducerInfo() override { window_->View().ShowTransducerInfo(); }
};

class ChannelCorrectionsPart : public virtual IChannelCorrections, public virtual DialogDevicePart {
 public:
  const Floats& Corrections() const override { return window_->State().Corrections(); }
  const Flags& LargeCorrections() const override { return window_->State().LargeCorrection(); }
  const Decimals& DisplayDecimals() const override { return window_->State().DisplayDecimals(); }
  // Reads the values through the view, whereas Corrections() returns those held in the window's
  // state.
  int32_t ShownCorrections(std::string& idText, std::span<float, 6> values) override {
    return window_->View().GetCorrections(idText, values);
  }
  // Changes only the held state. Sending to the device, storing and redrawing are separate calls.
  void SetCorrections(const Floats& values, const Flags& large) override {
    window_->State().SetCorrections(values);
    window_->State().SetLargeCorrections(large);
  }
  // Sends the corrections held in the state, so new values must go through SetCorrections first.
  void SendCorrections(std::function<void(int32_t)> done) override {
    const IDeviceOwner& device = *window_;
    device.Session().SetCorrections(window_->State().Corrections(), std::move(done));
  }
  void RefreshCorrections() override { window_->View().ShowCorrections(); }
  void StoreCorrections() override { window_->StoreCorrections(); }
  void LoadCorrections(std::function<void()> applied) override {
    window_->LoadCorrections(std::move(applied));
  }
  void PassConfigToDecoder() override { window_->PassConfigToDecoder(); }
};

// The write part and the corrections part both derive from DialogDevicePart. Virtual inheritance
// leaves one window_ and one device_ here, so a single assignment of each serves both branches.
class CalibrationOwnerPart : public virtual ICalibrationOwner,
                             public virtual TransducerWritePart,
                             public virtual ChannelCorrectionsPart {};

// An adapter of the window: the parts of one interface, and nothing else.
template <typename Part>
class DialogAdapter final : public Part {
 public:
  // The pointers belong to a base of Part, so they are assigned in the body, and this-> is needed
  // because that base depends on the template parameter. Until the body runs both are null.
  DialogAdapter(TFBaseChannel& window, const TDialogDevice& device) {
    this->window_ = &window;
    this->device_ = &device;
  }
};

// What a write-and-verify sequence reads and changes of the window, and the count of those running.
class WriteVerifyAdapter final : public IWriteVerifyOwner {
 public:
  explicit WriteVerifyAdapter(TFBaseChannel& window) : window_(window) {}

  TDeviceSession& Session() const override {
    const IDeviceOwner& device = window_;
    return device.Session();
  }
  QObject* SequenceParent() override { return &window_; }
  const ServiceInfoBytes& HeldServiceInfo() const override { return window_.State().ServiceInfo(); }
  // Clears only the two flags; the bytes returned by HeldServiceInfo are left as they were.
  void ForgetServiceInfo() override {
    window_.State().SetIdentified(0);
    window_.State().SetFullInfoReported(0);
  }
  void BeginDeviceSequence() override { ++running_; }
  // With two sequences running and a close deferred, the first end takes the count from 2 to 1 and
  // does nothing more; the second reaches 0 and closes the window. The count stops at 0 because
  // ForgetSequences may have reset it before a sequence reports its end. The flag is cleared
  // before Close so that one request closes once.
  void EndDeviceSequence() override {
    if (running_ > 0) --running_;
    if (running_ == 0 && closeDeferred_) {
      closeDeferred_ = false;
      window_.Close();
    }
  }

  int32_t running_ = 0;
  bool closeDeferred_ = false;  // a Close came while a sequence ran

 private:
  TFBaseChannel& window_;
};

}  // namespace

struct TChannelDialogOwners::Adapters {
  explicit Adapters(TFBaseChannel& window)
      : writeVerify(window),
        device(writeVerify),
        info(window, device),
        deviceOwner(window, device),
        writes(window, device),
        corrections(window, device),
        calibration(window, device) {}

  WriteVerifyAdapter writeVerify;
  // Must stay declared after writeVerify and before the dialog adapters: members are constructed
  // in declaration order, and each takes a reference to an earlier one.
  TDialogDevice device;
  DialogAdapter<TransducerInfoPart> info;
  DialogAdapter<DialogDevicePart> deviceOwner;
  DialogAdapter<TransducerWritePart> writes;
  DialogAdapter<ChannelCorrectionsPart> corrections;
  DialogAdapter<CalibrationOwnerPart> calibration;
};

TChannelDialogOwners::TChannelDialogOwners(TFBaseChannel& window)
    : adapters_(std::make_unique<Adapters>(window)) {}

// Defined here, where Adapters is a complete type, as unique_ptr needs to delete it.
TChannelDialogOwners::~TChannelDialogOwners() = default;

// This pointer, like those from the getters below, stays owned by adapters_ and is valid only
// while this object lives.
ITransducerInfoOwner* TChannelDialogOwners::Info() const {
  return &adapters_->info;
}

IDeviceDialogOwner* TChannelDialogOwners::Device() const {
  return &adapters_->deviceOwner;
}

ITransducerWriteOwner* TChannelDialogOwners::Writes() const {
  return &adapters_->writes;
}

IChannelCorrections* TChannelDialogOwners::Corrections() const {
  return &adapters_->corrections;
}

ICalibrationOwner* TChannelDialogOwners::Calibration() const {
  return &adapters_->calibration;
}

IWriteVerifyOwner* TChannelDialogOwners::WriteVerify() const {
  return &adapters_->writeVerify;
}

bool TChannelDialogOwners::SequenceRunning() const {
  return adapters_->writeVerify.running_ > 0;
}

// True means the close has been postponed and EndDeviceSequence will call Close later; false means
// nothing is running and no request was recorded. Repeated requests set the same flag and lead to
// one Close.
bool TChannelDialogOwners::DeferClose() {
  if (adapters_->writeVerify.running_ == 0) return false;
  adapters_->writeVerify.closeDeferred_ = true;
  return true;
}

// Drops a deferred close without performing it. An EndDeviceSequence arriving afterwards finds 0
// and no flag, so it does not close the window.
void TChannelDialogOwners::ForgetSequences() {
  adapters_->writeVerify.running_ = 0;
  adapters_->writeVerify.closeDeferred_ = false;
}
