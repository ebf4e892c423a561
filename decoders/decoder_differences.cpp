/*
 * Converts a decoder's self-description between its struct and the byte image, and builds the
 * struct from class constants plus two channel values. The two conversions mirror each other, so
 * an offset or width changed in one must change in the other. The counters stay outside the image
 * and don't survive a round trip.
 */
#include "decoders/decoder_differences.h"

#include "foundation/byte_image.h"

using byte_image::GetFloat;
using byte_image::GetLe;
using byte_image::PutFloat;
using byte_image::PutLe;

DecoderDifferencesImage SerializeDecoderDifferences(const DecoderDifferences& d) {
  DecoderDifferencesImage out{};
  PutLe<int64_t>(out, 0, d.FixedDeliveryTicks);
  PutLe<uint32_t>(out, 8, d.DifferencesCode1);
  PutLe<uint32_t>(out, 12, d.SamplesPerBlock);
  PutLe<uint32_t>(out, 16, d.AveragingFactor);
  PutLe<uint32_t>(out, 20, d.SpeedMeasurementPeriod);
  PutLe<uint32_t>(out, 24, d.DifferencesCode2);
  PutLe<uint32_t>(out, 28, d.DecoderKind);
  PutFloat(out, 32, d.BaseSamplePeriod);
  return out;
}

bool ParseDecoderDifferences(std::span<const uint8_t> image, DecoderDifferences& out) {
  // Checked before any read: the last field starts at 32 and takes 4 bytes, ending exactly at 36.
  if (image.size() != kDecoderDifferencesSize) return false;
  DecoderDifferences d;
  d.FixedDeliveryTicks = GetLe<int64_t>(image, 0);
  d.DifferencesCode1 = GetLe<uint32_t>(image, 8);
  d.SamplesPerBlock = GetLe<uint32_t>(image, 12);
  d.AveragingFactor = GetLe<uint32_t>(image, 16);
  d.SpeedMeasurementPeriod = GetLe<uint32_t>(image, 20);
  d.DifferencesCode2 = GetLe<uint32_t>(image, 24);
  d.DecoderKind = GetLe<uint32_t>(image, 28);
  d.BaseSamplePeriod = GetFloat(image, 32);
  // Assigning the whole record also resets the counters in out to 0, since d starts from its
  // defaults.
  out = d;
  return true;
}

DecoderDifferences MakeDecoderDifferences(const DifferencesRow& row, uint32_t averagingFactor,
                                          uint32_t speedMeasurementPeriod) {
  DecoderDifferences d;
  d.FixedDeliveryTicks = row.fixedDeliveryTicks;
  d.DifferencesCode1 = row.code1;
  d.SamplesPerBlock = row.samplesPerBlock;
  d.AveragingFactor = averagingFactor;
  d.SpeedMeasurementPeriod = speedMeasurementPeriod;
  d.DifferencesCode2 = row.code2;
  d.DecoderKind = row.decoderKind;
  d.BaseSamplePeriod = row.baseSamplePeriod;
  return d;
}
