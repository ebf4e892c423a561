/*
 * Builds stream messages as byte images. Each block builder sizes its buffer from the sample or
 * code count, writes the fields at fixed offsets and passes the block to StreamMessage, which puts
 * the code and length in front. The blocks built here all open with the 32-bit tick count. No
 * state is kept between calls, so ticks and record numbers are the caller's to advance.
 */
#include "devicesim/q7_stream_messages.h"

#include <algorithm>

#include "decoders/byte_image.h"
#include "decoders/data_processing.h"

namespace devicesim {

using byte_image::PutFloat;
using byte_image::PutLe;

// The length field has 16 bits, so a block must stay within 65,535 bytes; it counts the block
// alone, without the head.
Bytes StreamMessage(uint8_t code, std::span<const uint8_t> block) {
  Bytes m(kStreamMessageHead + block.size());
  m[0] = code;
  PutLe<uint16_t>(m, 1, static_cast<uint16_t>(block.size()));
  std::copy(block.begin(), block.end(), m.begin() + kStreamMessageHead);
  return m;
}

Bytes DataMessage1(uint32_t ticks, uint8_t recordNumber, std::span<const int16_t> samples) {
  Bytes b(kData1Head + 2 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[4] = recordNumber;
  // One byte holds the count, so a block carries at most 255 samples.
  b[5] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) PutLe<int16_t>(b, kData1Head + 2 * i, samples[i]);
  return StreamMessage(kStreamDataBlock, b);
}

// Code and head equal those of the int16 form; only the sample width differs. 27 samples take 108
// bytes here against 54 there, so a reader needs the length or the mode to tell them apart.
Bytes DataMessage1Float(uint32_t ticks, uint8_t recordNumber, std::span<const float> samples) {
  Bytes b(kData1Head + 4 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[4] = recordNumber;
  b[5] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) PutFloat(b, kData1Head + 4 * i, samples[i]);
  return StreamMessage(kStreamDataBlock, b);
}

Bytes DataMessage6(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<int16_t, 6>> samples) {
  Bytes b(kData6Head + 12 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  // Bytes 4 and 5 keep the zero the vector starts with; record number and count sit two bytes
  // later than in the one-component block.
  b[6] = recordNumber;
  b[7] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    // Components are interleaved by sample: component 3 of sample 2 lies 2 * 12 + 2 * 3 = 30 bytes
    // behind the head.
    for (size_t c = 0; c < 6; ++c) PutLe<int16_t>(b, kData6Head + 12 * i + 2 * c, samples[i][c]);
  }
  return StreamMessage(kStreamDataBlock, b);
}

Bytes DataMessage6Float(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<float, 6>> samples) {
  Bytes b(kData6Head + 24 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[6] = recordNumber;
  b[7] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    for (size_t c = 0; c < 6; ++c) PutFloat(b, kData6Head + 24 * i + 4 * c, samples[i][c]);
  }
  return StreamMessage(kStreamDataBlock, b);
}

Bytes SpeedMessage(uint32_t ticks, float speed, float power) {
  Bytes b(kSpeedBlock);
  PutLe<uint32_t>(b, 0, ticks);
  PutFloat(b, 4, speed);
  PutFloat(b, 8, power);
  return StreamMessage(kStreamSpeed, b);
}

// Shares its code with the longer speed block, so only the length shows that no power follows.
Bytes SpeedMessageShort(uint32_t ticks, float speed) {
  Bytes b(kSpeedBlockShort);
  PutLe<uint32_t>(b, 0, ticks);
  PutFloat(b, 4, speed);
  return StreamMessage(kStreamSpeed, b);
}

Bytes TemperatureMessage(uint32_t ticks, float temperature) {
  Bytes b(kTemperatureBlock);
  PutLe<uint32_t>(b, 0, ticks);
  PutFloat(b, 4, temperature);
  return StreamMessage(kStreamTemperature, b);
}

Bytes MessageListMessage(uint32_t ticks, std::span<const int16_t> codes, std::optional<int16_t> count) {
  Bytes b(kMessageListHead + 2 * codes.size());
  PutLe<uint32_t>(b, 0, ticks);
  // An explicit count changes this field alone; the block's size still follows codes, so the two
  // can be made to disagree.
  PutLe<int16_t>(b, 4, count.value_or(static_cast<int16_t>(codes.size())));
  for (size_t i = 0; i < codes.size(); ++i) PutLe<int16_t>(b, kMessageListHead + 2 * i, codes[i]);
  return StreamMessage(kStreamMessageList, b);
}

}  // namespace devicesim
