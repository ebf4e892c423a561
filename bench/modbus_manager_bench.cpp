// RTU transactions per second on one pty line (the RTU line simulator, COM5 in a temporary
// registry), reading 10 holding registers (function 03) of address 1:
//
// BM_BareRoundTrip: write the frame and read the 25-byte answer with SerialPort, nothing else.
// BM_ManagerRoundTrip/<pause>: the same through TMODBUS_Manager::SendRequest, with the manager's
//   pause after each request (10 ms) and without it (0).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_temp_registry.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "foundation/timeouts.h"
#include "links/modbus_manager.h"
#include "platform/registry.h"
#include "platform/serial.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;

constexpr int kCom = 5;

std::unique_ptr<RtuLineSim> MakeLine() {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto line = std::make_unique<RtuLineSim>(RtuLineSim::Config{kCom, 0});
  line->AddDevice(1, std::make_shared<Q7DeviceModel>(config));
  line->Start();
  return line;
}

const std::vector<uint8_t> kRequest = RtuLineSim::Frame(1, {0x03, 0x00, 0x00, 0x00, 0x0A});

void BM_BareRoundTrip(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  platform::SerialPort port;
  if (port.OpenCom(kCom) != platform::SerialStatus::Ok) {
    state.SkipWithError("no port");
    return;
  }
  port.Configure({115200, platform::kParityNone, platform::kStopOne});
  std::array<uint8_t, 100> answer{};
  for (auto _ : state) {
    size_t n = 0;
    port.Write(kRequest.data(), kRequest.size(), n, 1000);
    size_t got = 0;
    port.Read(answer.data(), 25, got, {2000, platform::kSerialNoLimit});
    if (got != 25) state.SkipWithError("short answer");
  }
  state.counters["transactions/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_ManagerRoundTrip(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  const int32_t savedPause = CurrentTimeouts().modbusRequestPauseMs;
  CurrentTimeouts().modbusRequestPauseMs = static_cast<int32_t>(state.range(0));
  TMODBUS_Manager* m = GetModbusManager({115200, 8, 0, 0}, kCom);
  std::array<uint8_t, kModbusAnswerCapacity> answer{};
  for (auto _ : state) {
    int32_t length = 0;
    if (m->SendRequest(kRequest.data(), static_cast<int32_t>(kRequest.size()), answer.data(), &length) != 0 ||
        length != 25)
      state.SkipWithError("request failed");
  }
  state.counters["transactions/s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                        benchmark::Counter::kIsRate);
  CloseModbusManager(m);
  CurrentTimeouts().modbusRequestPauseMs = savedPause;
}
BENCHMARK(BM_ManagerRoundTrip)->Arg(10)->Arg(0)->UseRealTime()->MinTime(2.0);

}  // namespace
