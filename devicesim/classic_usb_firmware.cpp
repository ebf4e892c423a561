/*
 * Answers the bulk requests of a simulated classic USB unit and paces its measurement stream.
 * OnRequest splits a request into function, command and data, passes it to the shared unit model
 * and frames the answer for the product; a start or stop also resets the stream's origin.
 * ProduceStream turns the time since that origin into a count of blocks due and sends those not
 * sent before. Origin, count and D24 clock shift change together under lock_, so a stream call
 * never sees a half-made start.
 */
#include "devicesim/classic_usb_firmware.h"

#include <algorithm>

#include "decoders/classic/d14_stream.h"
#include "decoders/classic/d24_stream.h"
#include "decoders/decoder_codes.h"
#include "foundation/byte_image.h"

namespace devicesim {

namespace {

constexpr int64_t kBlockUs = 2400;  // 12 samples of 0.2 ms
constexpr size_t kBlocksPerTransfer = 16;

}  // namespace

ClassicUsbFirmware::ClassicUsbFirmware(Product product, std::shared_ptr<ClassicDeviceModel> unit,
                                       bool d14OldForm)
    : product_(product), unit_(std::move(unit)), oldForm_(d14OldForm) {}

UsbSimConfig ClassicUsbFirmware::Config(Product product, std::string serial) {
  UsbSimConfig config = UsbSimConfig::Fsp(std::move(serial));
  config.ProductId = product == Product::D14 ? 0x0011 : 0x0012;
  config.Product = product == Product::D14 ? "Decoder D14" : "Decoder D24";
  return config;
}

std::vector<uint8_t> ClassicUsbFirmware::OnRequest(std::span<const uint8_t> request) {
  if (silent_ || request.size() < 2) return {};
  const uint8_t function = request[0];
  const uint8_t command = request[1];
  const std::span<const uint8_t> data = request.subspan(2);
  const auto startStream = [&](bool on) {
    std::lock_guard lock(lock_);
    streamFromUs_ = on ? SteadyMicros() : -1;
    due_ = 0;
    // D24 records carry the unit's clock: the first one made after the start is stamped with it.
    if (on) d24TickShift_ = unit_->Ticks() - unit_->D24BlocksMade() * d14::kBlockTicks;
  };
  if (product_ == Product::D14) {
    switch (function) {
      case 4:
        // The timing probe is [4][4] with nothing behind it, so data is empty and a running stream
        // is left as it was.
        if (!data.empty()) {
          unit_->Handle(START_MEASURING, data);
          startStream(true);
        }
        return {0};
      case 5:
        unit_->Handle(STOP_MEASURING, {});
        startStream(false);
        return {0};
      case 9:
        return {0, 0};
      default:
        return {};
    }
  }
  const ClassicDeviceModel::Answer a = unit_->Handle(command, data);
  // A silent unit leaves before the stream is touched, so an unanswered start or stop changes
  // nothing here.
  if (a.kind == ClassicDeviceModel::Answer::Kind::Silent) return {};
  if (command == START_MEASURING) startStream(true);
  if (command == STOP_MEASURING) startStream(false);
  std::vector<uint8_t> out;
  const std::vector<uint8_t> body =
      a.kind == ClassicDeviceModel::Answer::Kind::Exception ? std::vector<uint8_t>{a.error} : a.data;
  // An exception with code e goes out as 01 00 e.
  byte_image::AppendLe<uint16_t>(out, static_cast<uint16_t>(body.size()));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

std::vector<std::vector<uint8_t>> ClassicUsbFirmware::ProduceStream() {
  std::vector<std::vector<uint8_t>> transfers;
  // due_ stands still during silence, so the blocks of that time go out together once it ends.
  if (silent_) return transfers;
  size_t blocks = 0;
  uint64_t shift = 0;
  {
    std::lock_guard lock(lock_);
    shift = d24TickShift_;
    if (streamFromUs_ < 0) return transfers;
    const uint64_t due = static_cast<uint64_t>((SteadyMicros() - streamFromUs_) / kBlockUs);
    // After 10,000 us, due is 4; with due_ at 1, three blocks are new. The min keeps the unsigned
    // difference from wrapping.
    blocks = static_cast<size_t>(due - std::min(due, due_));
    due_ = std::max(due, due_);
  }
  while (blocks > 0) {
    const size_t n = std::min(blocks, kBlocksPerTransfer);
    std::vector<uint8_t> bytes =
        product_ == Product::D14 ? unit_->D14Blocks(n, oldForm_) : unit_->D24Records(n);
    if (product_ == Product::D24) {
      // Each record has its 64-bit time at offset 3. The sum wraps modulo 2^64, so a shift below
      // zero also comes out right.
      for (size_t at = 0; at + d24::kRecordSize <= bytes.size(); at += d24::kRecordSize) {
        byte_image::PutLe<uint64_t>(bytes.data() + at + 3,
                                    byte_image::GetLe<uint64_t>(bytes.data() + at + 3) + shift);
      }
      // The exchange clears the flag, so one call spoils one record, the first of this transfer.
      if (badLength_.exchange(false)) byte_image::PutLe<uint16_t>(bytes.data(), 59);
    }
    transfers.push_back(std::move(bytes));
    sent_ += n;
    blocks -= n;
  }
  return transfers;
}

}  // namespace devicesim
