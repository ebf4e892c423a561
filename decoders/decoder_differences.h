// The self-description record a decoder fills about itself. The channel window keeps it, the
// recorder writes it unchanged as the archive file "AdapterDifferences", and the remote-access
// server sends it as the answer to GET_DECODER_DIFFERENCES.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

// Byte image, 36 bytes, little-endian:
//   0  int64   FixedDeliveryTicks      80 MHz ticks added to the measured delivery time
//   8  uint32  DifferencesCode1        class constant, not interpreted
//  12  uint32  SamplesPerBlock         output samples per stream data block
//  16  uint32  AveragingFactor         copy of DecoderParams.AveragingFactor
//  20  uint32  SpeedMeasurementPeriod  copy of DecoderParams.SpeedMeasurementPeriod (ms)
//  24  uint32  DifferencesCode2        class constant, not interpreted
//  28  uint32  DecoderKind             class code, as a rule the class's DecoderType
//  32  float32 BaseSamplePeriod        seconds of one base sample before averaging
// The counters behind the image are the decoder's own view of the stream since it was opened; they
// are not part of the image (the archive file and the remote answer keep their 36 bytes).
struct DecoderDifferences {
  int64_t FixedDeliveryTicks = 0;
  uint32_t DifferencesCode1 = 0;
  uint32_t SamplesPerBlock = 0;
  uint32_t AveragingFactor = 0;
  uint32_t SpeedMeasurementPeriod = 0;
  uint32_t DifferencesCode2 = 0;
  uint32_t DecoderKind = 0;
  float BaseSamplePeriod = 0;
  // Stream data blocks the decoder could not use (another length, an unknown code) and dropped.
  uint64_t UnusableBlocks = 0;
  // The averaging factor the last unusable blocks mean (their length is that of another factor);
  // 0 when they fit or mean none. The smallest such factor when several give that length.
  uint32_t DeviceAveragingFactor = 0;

  bool operator==(const DecoderDifferences&) const = default;
};

inline constexpr size_t kDecoderDifferencesSize = 36;
using DecoderDifferencesImage = std::array<uint8_t, kDecoderDifferencesSize>;

DecoderDifferencesImage SerializeDecoderDifferences(const DecoderDifferences& d);
// False (out untouched) unless the image is exactly 36 bytes.
bool ParseDecoderDifferences(std::span<const uint8_t> image, DecoderDifferences& out);

// The class constants of one decoder class; AveragingFactor and SpeedMeasurementPeriod come from
// the channel.
struct DifferencesRow {
  int64_t fixedDeliveryTicks;
  uint32_t code1;
  uint32_t samplesPerBlock;
  uint32_t code2;
  uint32_t decoderKind;
  float baseSamplePeriod;
};

DecoderDifferences MakeDecoderDifferences(const DifferencesRow& row, uint32_t averagingFactor,
                                          uint32_t speedMeasurementPeriod);

inline constexpr float kBaseSamplePeriod = 0.0002f;
inline constexpr float kBaseSamplePeriodD38 = 0.0004f;

// TDecoder and every class without a row of its own (TDecoderCOM, TDecoderMODBUS, TDecoderUSB,
// TDecoderD14, TDecoderQ7, TDecoderWIFI, TTransducerS66WG).
inline constexpr DifferencesRow kDifferencesBase{0, 0, 12, 10, 0, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD15{0, 5, 62, 10, 1, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD27{64000, 5, 60, 30, 7, kBaseSamplePeriod};  // also TDecoderD21
inline constexpr DifferencesRow kDifferencesD24{0, 2, 12, 10, 6, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD31{0, 5, 240, 4, 9, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD34{0, 2, 27, 30, 10, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD35{0, 5, 240, 5, 11, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD38{0, 2, 41, 100, 13, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesD38V2{0, 2, 41, 100, 13, kBaseSamplePeriodD38};  // also S73 USB
inline constexpr DifferencesRow kDifferencesD38Eth{0, 2, 41, 100, 26, kBaseSamplePeriod};
// The virtual-COM six-component line samples at AveragingFactor x 0.0004 s; its base period is
// that of the D38 line.
inline constexpr DifferencesRow kDifferencesD38Vcom{0, 2, 41, 100, 25, kBaseSamplePeriodD38};
inline constexpr DifferencesRow kDifferencesEthernet{0, 2, 48, 10, 5, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesSimulator{0, 2, 48, 10, 4, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesSimulator6{0, 2, 48, 10, 14, kBaseSamplePeriod};
// The remote decoder takes SamplesPerBlock, AveragingFactor and SpeedMeasurementPeriod from the
// server's answer; 0 here stands for "as received".
inline constexpr DifferencesRow kDifferencesRemote{0, 2, 0, 10, 3, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesIndicator232{0, 2, 240, 30, 16, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesIndicator485{0, 2, 240, 30, 17, kBaseSamplePeriod};  // also 485_6
inline constexpr DifferencesRow kDifferencesIndicatorEth{0, 2, 27, 30, 18, kBaseSamplePeriod};
// TIndicatorS73_CAN and TIndicatorD31_CAN.
inline constexpr DifferencesRow kDifferencesIndicatorCan{0, 2, 41, 100, 16, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesIndicatorUsb{0, 2, 240, 30, 15, kBaseSamplePeriod};
inline constexpr DifferencesRow kDifferencesIndicatorVcom{0, 2, 240, 30, 24, kBaseSamplePeriod};
