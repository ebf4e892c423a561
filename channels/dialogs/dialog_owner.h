// What the channel dialogs know of the channel window they belong to: one interface per kind of
// dialog, each what that dialog reads and what it changes. The channel window hands each dialog a
// small adapter object of its own that is that interface (channels/window/channel_dialog_owners.h),
// never the window itself, so no dialog reaches the window's parts (its state, events, recording,
// view or device session).
//
//   ITransducerInfoOwner   the service-information frames and "О датчике": the identified
//                          transducer's block and identifier text
//   IDeviceDialogOwner     the dialogs that talk to the device (the cross-influence table, the
//                          decoder's "about" box): the device's named operations (TDialogDevice,
//                          channels/device/dialog_device.h), never a job of their own on the decoder
//   ITransducerWriteOwner  the correction dialogs: the above (the write-and-verify sequence among
//                          the device's operations), the work protocol's lines and the window's
//                          head after a write
//   IChannelCorrections    the zero corrections, as the calibration and zero-setting dialogs
//                          change them
//   ICalibrationOwner      the calibration dialog: the transducer, its writes and its corrections
//
// The interfaces share their bases virtually, so an adapter is each of those it implements once. A
// dialog holds its adapter with TOwnerRef, which is empty once the window has gone. GUI thread.
#pragma once

#include <QPointer>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "channels/device/dialog_device.h"
#include "channels/recording/host.h"
#include "decoders/service_info.h"

struct ChannelConfig;

// What every channel dialog knows of its window.
class IDialogOwner {
 public:
  // The window itself: the dialogs' parent, held to see whether it is still there.
  virtual QWidget* OwnerWindow() = 0;
  // The channel number 1..8.
  virtual int32_t Channel() const = 0;
  // The channel's configuration record (it outlives the window).
  virtual ChannelConfig* Config() const = 0;

 protected:
  ~IDialogOwner() = default;
};

// The transducer a window has identified.
class ITransducerInfoOwner : public virtual IDialogOwner {
 public:
  // The service information has been decoded (ServiceInfo is the transducer's).
  virtual bool TransducerIdentified() const = 0;
  virtual const ServiceInfoBytes& ServiceInfo() const = 0;
  // The identifier text the decoder returned with the service information.
  virtual const std::string& IdentifierText() const = 0;

 protected:
  ~ITransducerInfoOwner() = default;
};

// The window's device: its named operations (each a step on the window's worker), copied values
// and averaging listeners.
class IDeviceDialogOwner : public virtual IDialogOwner {
 public:
  virtual const TDialogDevice& Device() const = 0;

 protected:
  ~IDeviceDialogOwner() = default;
};

// A dialog that writes into the transducer's memory.
class ITransducerWriteOwner : public virtual ITransducerInfoOwner, public virtual IDeviceDialogOwner {
 public:
  // One line of the work protocol for the channel.
  virtual void AddProtocolLine(std::string_view text, TColor colour) = 0;
  // The written service information came back: the window's head shows it.
  virtual void RefreshTransducerInfo() = 0;

 protected:
  ~ITransducerWriteOwner() = default;
};

// The zero corrections of a window, per component.
class IChannelCorrections : public virtual IDeviceDialogOwner {
 public:
  using Floats = std::array<float, 6>;
  using Flags = std::array<uint8_t, 6>;
  using Decimals = std::array<int8_t, 6>;

  virtual const Floats& Corrections() const = 0;
  // Whether each correction reaches the threshold (the value is marked).
  virtual const Flags& LargeCorrections() const = 0;
  // The rounding power of each component's shown values.
  virtual const Decimals& DisplayDecimals() const = 0;
  // The identifier text and the corrections as the window shows them; 1 when it has them.
  virtual int32_t ShownCorrections(std::string& idText, std::span<float, 6> values) = 0;
  // New corrections and marks (the window's own; nothing is sent, shown or stored).
  virtual void SetCorrections(const Floats& values, const Flags& large) = 0;
  // The corrections to the device on the window's worker; done (may be empty) gets the return
  // code on the GUI thread.
  virtual void SendCorrections(std::function<void(int32_t)> done) = 0;
  // The window shows its corrections again.
  virtual void RefreshCorrections() = 0;
  // The corrections into the registry for the transducer (queued on the hive's writer), and read
  // back from it off the GUI thread (a component without a stored value loses its mark), then
  // applied() on the GUI thread, only while the window is there (may be empty).
  virtual void StoreCorrections() = 0;
  virtual void LoadCorrections(std::function<void()> applied) = 0;
  // The first correction and the texts into the decoder's formed-information block.
  virtual void PassConfigToDecoder() = 0;

 protected:
  ~IChannelCorrections() = default;
};

class ICalibrationOwner : public virtual ITransducerWriteOwner, public virtual IChannelCorrections {
 protected:
  ~ICalibrationOwner() = default;
};

// A dialog's hold on its window through one of the interfaces above: null once the window has gone.
template <typename Owner>
class TOwnerRef {
 public:
  TOwnerRef() = default;
  TOwnerRef(Owner* owner)  // NOLINT: implicit, as the pointer it holds
      : owner_(owner), window_(owner != nullptr ? owner->OwnerWindow() : nullptr) {}

  Owner* get() const { return window_ ? owner_ : nullptr; }
  Owner* operator->() const { return get(); }
  explicit operator bool() const { return get() != nullptr; }

 private:
  Owner* owner_ = nullptr;
  QPointer<QWidget> window_;
};
