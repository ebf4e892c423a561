// Stream messages of the current-generation device as a link delivers them:
// [code][uint16 length L][L block bytes], the block layouts of decoders/data_processing.h. The
// device model makes its stream with these; tests and benchmarks build single messages with them.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace devicesim {

using Bytes = std::vector<uint8_t>;

Bytes StreamMessage(uint8_t code, std::span<const uint8_t> block);
Bytes DataMessage1(uint32_t ticks, uint8_t recordNumber, std::span<const int16_t> samples);
Bytes DataMessage1Float(uint32_t ticks, uint8_t recordNumber, std::span<const float> samples);
Bytes DataMessage6(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<int16_t, 6>> samples);
Bytes DataMessage6Float(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<float, 6>> samples);
Bytes SpeedMessage(uint32_t ticks, float speed, float power);
// The speed block without its power (eight bytes), as a one-component device sends it.
Bytes SpeedMessageShort(uint32_t ticks, float speed);
Bytes TemperatureMessage(uint32_t ticks, float temperature);
// count: the count field as written; by default codes.size().
Bytes MessageListMessage(uint32_t ticks, std::span<const int16_t> codes, std::optional<int16_t> count = {});

// Stream ticks (62,500 per second) of one base sample of 0.0002 s.
inline constexpr double kStreamTicksPerBaseSample = 12.5;

}  // namespace devicesim
