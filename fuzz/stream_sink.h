// The stream messages of the current-generation decoders ([code][uint16 length][block]: data 100,
// speed 101, temperature 102, message list 103) into the data processing of one and of six
// components, as a reading thread hands them on. The decoder has the current-generation clock and
// no device; one settings byte picks the sample form and the firmware generation.
#pragma once

#include <cstdint>
#include <span>

#include "decoders/data_processing.h"
#include "decoders/decoder.h"
#include "decoders/decoder_params.h"

namespace fuzzsupport {

class StreamSinkDecoder : public TDecoder {
 public:
  using TDecoder::TDecoder;
  double StreamTicksToSeconds(uint64_t ticks) override { return CurrentGenerationTicksToSeconds(ticks); }
  uint64_t SecondsToStreamTicks(double seconds) override {
    return SecondsToTicksAt(seconds, kStreamTicksPerSecond);
  }
  int GetBlockSampleCount() override { return blockSampleCount; }
  int blockSampleCount = 4;
};

class StreamSink {
 public:
  explicit StreamSink(uint8_t settings) {
    params_.AveragingFactor = static_cast<uint16_t>(1 + (settings & 0x0F));
    decoder_.Stream.FloatMode = (settings & 0x10) != 0 ? 1 : 0;
    decoder_.Stream.FirmwareVersion = (settings & 0x20) != 0 ? 34 : 33;
    decoder_.blockSampleCount = (settings >> 6) * 9;
  }
  void Take(std::span<const uint8_t> message) {
    one_.ReadDataProcessing(message);
    six_.ReadDataProcessing(message);
  }

 private:
  DecoderParams params_;
  StreamSinkDecoder decoder_{1, 0, &params_};
  TComp1_DataProcessing one_{&decoder_, 0, 1, &params_};
  TComp6_DataProcessing six_{&decoder_, 0, 1, &params_};
};

}  // namespace fuzzsupport
