// TDialogDevice: what the channel dialogs may ask of their window's device, and nothing more: a
// few named operations and copied values. A dialog reaches the device only through it
// (IDeviceDialogOwner::Device, channels/dialogs/dialog_owner.h); it never holds the device session
// and so never runs a job of its own on the decoder.
//
//   owner->Device().ReadCrossInfluenceTable([self](int32_t rc, const CrossInfluenceAnswer& a) {
//     if (self) self->TableRead(rc, a);  // GUI thread, by a call posted to the window
//   });
//
// Each operation is one step on the window's request worker, as every device step
// (channels/device/device_session.h): it returns at once, false when nothing was queued (no
// decoder, the window closed; done is then never called), and done gets the answer on the GUI
// thread while the window lives. Copied values never wait on the device. GUI thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "channels/device/cross_influence_table.h"
#include "channels/device/write_verify.h"
#include "decoders/decoder.h"
#include "decoders/decoder_differences.h"

class TListenerSon;

// A ReadCrossInfluenceTable answer as the decoder returns it (ParseCrossInfluenceAnswer reads it).
using CrossInfluenceAnswer = std::array<uint8_t, kCrossInfluenceAnswerSize>;

// The firmware's report: its version text (ReadVersion), and the first three holding registers a
// current-generation decoder read at its start (configuration word, averaging factor, speed
// measurement period; 0 for the other decoders).
struct FirmwareReport {
  int32_t versionRc = -1;
  std::string version;
  std::array<int16_t, 3> registers{};
};

// The six-component indicators' permanent memory: the factory record, and the current one when
// the factory record was read.
inline constexpr size_t kFlashRecordSize = 100;
struct PermanentMemory {
  int32_t factoryRc = -1;
  int32_t currentRc = -1;
  std::array<uint8_t, kFlashRecordSize> factory{};
  std::array<uint8_t, kFlashRecordSize> current{};
};

class TDialogDevice {
 public:
  // window: the channel window's side the write-and-verify sequence takes, which holds the device
  // session; it outlives this object.
  explicit TDialogDevice(IWriteVerifyOwner& window) : window_(window) {}
  TDialogDevice(const TDialogDevice&) = delete;
  TDialogDevice& operator=(const TDialogDevice&) = delete;

  // ---- Copied values and listeners ----------------------------------------------------------------
  bool HasDecoder() const;
  int32_t ConnectionState() const;  // kConnectionDecoderOff without a decoder
  // An averaging listener of the first `components` values; it leaves the decoder when it goes.
  std::unique_ptr<TListenerSon> MakeAverager(int32_t components) const;

  // ---- Operations (queued on the worker; done on the GUI thread) ---------------------------------
  // TestOfConnection: the decoder's state word (valid when rc is 0).
  bool ReadState(std::function<void(int32_t rc, uint16_t state)> done) const;
  bool ReadCrossInfluenceTable(
      std::function<void(int32_t rc, const CrossInfluenceAnswer& answer)> done) const;
  // The table as one Write File Record request (BuildCrossInfluencePdu).
  bool WriteCrossInfluenceTable(const CrossInfluenceTable& table, std::function<void(int32_t rc)> done) const;
  // The decoder's differences; none when it could not give them.
  bool ReadDifferences(std::function<void(const std::optional<DecoderDifferences>&)> done) const;
  bool ReadFirmware(std::function<void(const FirmwareReport&)> done) const;
  bool ReadPermanentMemory(std::function<void(const PermanentMemory&)> done) const;
  // The write-and-verify sequence (channels/device/write_verify.h) on the window: the sequence,
  // or null when it could not start (done has then been called with NoDecoder).
  TWriteVerifySequence* WriteAndVerify(const WriteVerifyPlan& plan, std::shared_ptr<IStepPauser> pauser,
                                       TWriteVerifySequence::Done done) const;

 private:
  IWriteVerifyOwner& window_;
};
