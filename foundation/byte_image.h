// The byte codec of every record that goes to a file, a registry value or a wire: little-endian
// load and store of 8- to 64-bit integers, float and double. Floating-point fields keep their
// bit pattern exactly (NaN payloads and signs included), since stored records are compared byte
// for byte.
//
// Two forms of the same operation:
//   GetLe<T>(p) / PutLe<T>(p, v)                 at a byte pointer (GetU32(p), PutF64(p, v), ...)
//   GetLe<T>(bytes, at) / PutLe<T>(bytes, at, v) at an offset of a span, array or vector
// Callers check the image size first; a debug build asserts the offset of the span form.
// ByteSwap16 turns a 16-bit word around for devices that put their register words big-endian.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <type_traits>
#include <vector>

namespace byte_image {

// A field the codec stores: an integer other than bool, float or double.
template <typename T>
concept Field = (std::is_integral_v<T> && !std::is_same_v<T, bool>) || std::is_same_v<T, float> ||
                std::is_same_v<T, double>;

namespace detail {
template <typename T>
using Bits = std::conditional_t<
    sizeof(T) == 1, uint8_t,
    std::conditional_t<sizeof(T) == 2, uint16_t, std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
}  // namespace detail

template <Field T>
T GetLe(const uint8_t* p) {
  using U = detail::Bits<T>;
  U u;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&u, p, sizeof u);
  } else {
    u = 0;
    for (size_t i = 0; i < sizeof u; ++i)
      u = static_cast<U>(u | static_cast<U>(static_cast<U>(p[i]) << (8 * i)));
  }
  return std::bit_cast<T>(u);
}

template <Field T>
void PutLe(uint8_t* p, T value) {
  using U = detail::Bits<T>;
  const U u = std::bit_cast<U>(value);
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &u, sizeof u);
  } else {
    for (size_t i = 0; i < sizeof u; ++i) p[i] = static_cast<uint8_t>(u >> (8 * i));
  }
}

template <Field T>
T GetLe(std::span<const uint8_t> in, size_t offset) {
  assert(offset <= in.size() && in.size() - offset >= sizeof(T));
  return GetLe<T>(in.data() + offset);
}

template <Field T>
void PutLe(std::span<uint8_t> out, size_t offset, T value) {
  assert(offset <= out.size() && out.size() - offset >= sizeof(T));
  PutLe<T>(out.data() + offset, value);
}

// Appends the field to a growing image.
template <Field T>
void AppendLe(std::vector<uint8_t>& out, T value) {
  out.resize(out.size() + sizeof(T));
  PutLe<T>(out.data() + out.size() - sizeof(T), value);
}

// Named forms at a byte pointer.
inline uint16_t GetU16(const uint8_t* p) {
  return GetLe<uint16_t>(p);
}
inline uint32_t GetU32(const uint8_t* p) {
  return GetLe<uint32_t>(p);
}
inline uint64_t GetU64(const uint8_t* p) {
  return GetLe<uint64_t>(p);
}
inline int16_t GetI16(const uint8_t* p) {
  return GetLe<int16_t>(p);
}
inline int32_t GetI32(const uint8_t* p) {
  return GetLe<int32_t>(p);
}
inline int64_t GetI64(const uint8_t* p) {
  return GetLe<int64_t>(p);
}
inline float GetF32(const uint8_t* p) {
  return GetLe<float>(p);
}
inline double GetF64(const uint8_t* p) {
  return GetLe<double>(p);
}
inline void PutU16(uint8_t* p, uint16_t v) {
  PutLe<uint16_t>(p, v);
}
inline void PutU32(uint8_t* p, uint32_t v) {
  PutLe<uint32_t>(p, v);
}
inline void PutU64(uint8_t* p, uint64_t v) {
  PutLe<uint64_t>(p, v);
}
inline void PutI16(uint8_t* p, int16_t v) {
  PutLe<int16_t>(p, v);
}
inline void PutI32(uint8_t* p, int32_t v) {
  PutLe<int32_t>(p, v);
}
inline void PutI64(uint8_t* p, int64_t v) {
  PutLe<int64_t>(p, v);
}
inline void PutF32(uint8_t* p, float v) {
  PutLe<float>(p, v);
}
inline void PutF64(uint8_t* p, double v) {
  PutLe<double>(p, v);
}

// Float fields at an offset, the most common field of the device records.
inline void PutFloat(std::span<uint8_t> out, size_t offset, float value) {
  PutLe<float>(out, offset, value);
}
inline float GetFloat(std::span<const uint8_t> in, size_t offset) {
  return GetLe<float>(in, offset);
}

constexpr uint16_t ByteSwap16(uint16_t v) {
  return static_cast<uint16_t>((v >> 8) | (v << 8));
}

}  // namespace byte_image
