// CRC-16/MODBUS: the table-driven version against a bitwise reference over the same data.
#include <benchmark/benchmark.h>

#include <vector>

#include "foundation/crc.h"

namespace {

// With n of 0 the loop is skipped and the start value 0xFFFF comes back.
uint16_t CrcBitwise(const uint8_t* data, size_t n) {
  uint16_t crc = 0xFFFF;
  for (size_t k = 0; k < n; ++k) {
    crc ^= data[k];
    // The low bit leaves first, which is why the polynomial is in its reflected form: 0xFFFF
    // becomes 0x7FFF ^ 0xA001 = 0xDFFE, whose low bit is 0, so the next step only shifts it to
    // 0x6FFF.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001) : crc >> 1;
  }
  return crc;
}

std::vector<uint8_t> Data(size_t n) {
  std::vector<uint8_t> v(n);
  // The cast keeps the low byte: 7, 138, then 269 wraps to 13.
  for (size_t k = 0; k < n; ++k) v[k] = static_cast<uint8_t>(k * 131 + 7);
  return v;
}

void BM_CrcTable(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CrcModbusValue(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

void BM_CrcBitwise(benchmark::State& state) {
  const auto data = Data(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(CrcBitwise(data.data(), data.size()));
  state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}

}  // namespace

// 8 bytes: a MODBUS request; 256: an RTU frame; 4096: a long block.
BENCHMARK(BM_CrcTable)->Arg(8)->Arg(256)->Arg(4096);
BENCHMARK(BM_CrcBitwise)->Arg(8)->Arg(256)->Arg(4096);
