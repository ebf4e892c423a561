// Little-endian field access for the byte images of records that go to files and wires.
// Callers check the image size first; these helpers only place and fetch bytes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <type_traits>

namespace byte_image {

template <typename T>
void PutLe(std::span<uint8_t> out, size_t offset, T value) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  const U u = static_cast<U>(value);
  for (size_t i = 0; i < sizeof(T); ++i) out[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}

template <typename T>
T GetLe(std::span<const uint8_t> in, size_t offset) {
  static_assert(std::is_integral_v<T>);
  using U = std::make_unsigned_t<T>;
  U u = 0;
  for (size_t i = 0; i < sizeof(T); ++i)
    u = static_cast<U>(u | static_cast<U>(static_cast<U>(in[offset + i]) << (8 * i)));
  return static_cast<T>(u);
}

inline void PutFloat(std::span<uint8_t> out, size_t offset, float value) {
  PutLe<uint32_t>(out, offset, std::bit_cast<uint32_t>(value));
}
inline float GetFloat(std::span<const uint8_t> in, size_t offset) {
  return std::bit_cast<float>(GetLe<uint32_t>(in, offset));
}

}  // namespace byte_image
