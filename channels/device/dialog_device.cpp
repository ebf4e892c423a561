/*
 * Turns each device operation of a dialog into one job for the window's session. The job runs on
 * the worker's thread with the decoder and gathers return codes and bytes into a value of its own,
 * which is then handed to done on the GUI thread, so dialog and decoder share no buffer.
 * Connection state and averagers bypass the queue and are asked of the session directly, while
 * write-and-verify starts a sequence of its own on the window.
 */
#include "channels/device/dialog_device.h"

#include <algorithm>
#include <utility>

#include "channels/device/device_session.h"
#include "channels/device/listener_son.h"
#include "decoders/q7/decoder_q7.h"
#include "foundation/byte_image.h"

bool TDialogDevice::HasDecoder() const {
  return window_.Session().HasDecoder();
}

int32_t TDialogDevice::ConnectionState() const {
  return window_.Session().ConnectionState();
}

std::unique_ptr<TListenerSon> TDialogDevice::MakeAverager(int32_t components) const {
  return window_.Session().MakeAverager(components);
}

bool TDialogDevice::ReadState(std::function<void(int32_t rc, uint16_t state)> done) const {
  return window_.Session().Run(
      [](TDecoder& d) {
        std::pair<int32_t, uint16_t> r{0, 0};
        r.first = d.TestOfConnection(r.second);
        return r;
      },
      [done = std::move(done)](std::pair<int32_t, uint16_t> r) { done(r.first, r.second); });
}

bool TDialogDevice::ReadCrossInfluenceTable(
    std::function<void(int32_t rc, const CrossInfluenceAnswer& answer)> done) const {
  return window_.Session().Run(
      [](TDecoder& d) {
        std::pair<int32_t, CrossInfluenceAnswer> r{};
        r.second.fill(0);
        r.first = d.ReadCrossInfluenceTable(r.second);
        return r;
      },
      [done = std::move(done)](std::pair<int32_t, CrossInfluenceAnswer> r) { done(r.first, r.second); });
}

bool TDialogDevice::WriteCrossInfluenceTable(const CrossInfluenceTable& table,
                                             std::function<void(int32_t rc)> done) const {
  // Built before queuing and captured by value, so the job does not depend on the caller's table,
  // which may be gone when it runs.
  const CrossInfluencePdu pdu = BuildCrossInfluencePdu(table);
  return window_.Session().Run(
      [pdu](TDecoder& d) {
        // SendRequest needs room for the reply, but only its return code goes on to done.
        std::array<uint8_t, kMaxAnswerSize> answer{};
        int32_t length = 0;
        return d.SendRequest(pdu, answer, length);
      },
      std::move(done));
}

bool TDialogDevice::ReadDifferences(
    std::function<void(const std::optional<DecoderDifferences>&)> done) const {
  return window_.Session().Run(
      [](TDecoder& d) {
        DecoderDifferences differences;
        return d.GetDecoderDifferences(differences) == 0 ? std::optional<DecoderDifferences>(differences)
                                                         : std::nullopt;
      },
      std::move(done));
}

bool TDialogDevice::ReadFirmware(std::function<void(const FirmwareReport&)> done) const {
  return window_.Session().Run(
      [](TDecoder& d) {
        FirmwareReport r;
        std::array<uint8_t, kMaxAnswerSize> buffer{};
        int32_t length = 0;
        r.versionRc = d.ReadVersion(buffer, length);
        // The reported length is brought into the buffer's range first: a negative one becomes 0
        // and one past the end becomes the buffer's size, so assign reads only bytes that exist.
        length = std::clamp<int32_t>(length, 0, int32_t(buffer.size()));
        r.version.assign(reinterpret_cast<const char*>(buffer.data()), size_t(length));
        // The text ends at the first zero byte, even when the length counts further bytes.
        if (const size_t nul = r.version.find('\0'); nul != std::string::npos) r.version.resize(nul);
        if (auto* q7 = dynamic_cast<TDecoderQ7*>(&d)) {
          // The three values are taken from byte offsets 0, 2 and 4.
          const auto regs = q7->FirstHoldingRegisters();
          for (size_t i = 0; i < r.registers.size(); ++i)
            r.registers[i] = byte_image::GetLe<int16_t>(regs, 2 * i);
        }
        return r;
      },
      std::move(done));
}

bool TDialogDevice::ReadPermanentMemory(std::function<void(const PermanentMemory&)> done) const {
  return window_.Session().Run(
      [](TDecoder& d) {
        PermanentMemory r;
        r.factoryRc = d.GetFactorySetting(r.factory);
        // After a failed factory read the current record is not asked for: currentRc stays -1 and
        // its bytes stay zero.
        if (r.factoryRc == 0) r.currentRc = d.GetFlashConstant(r.current);
        return r;
      },
      std::move(done));
}

TWriteVerifySequence* TDialogDevice::WriteAndVerify(const WriteVerifyPlan& plan,
                                                    std::shared_ptr<IStepPauser> pauser,
                                                    TWriteVerifySequence::Done done) const {
  return TWriteVerifySequence::Start(&window_, plan, std::move(pauser), std::move(done));
}
