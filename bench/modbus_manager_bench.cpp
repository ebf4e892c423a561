// RTU transactions per second on one pty line (the RTU line simulator, COM5 in a temporary
// registry), reading 10 holding registers (function 03) of address 1:
//
// BM_BareRoundTrip: write the frame and read the 25-byte answer with SerialPort, nothing else.
// BM_ManagerRoundTrip/<pause>: the same through TMODBUS_Manager::SendRequest, with the manager's
//   pause after each request (10 ms) and without it (0).
// BM_LibmodbusRoundTrip/<pause>: the same with libmodbus's modbus_read_registers, the 10 ms pause
//   kept by the benchmark (built only when CMake finds libmodbus).
// BM_PollsPerChannel/<channels>/<baud>: 1, 2 or 8 D35 channels polling their devices on one line
//   whose answers are paced to the baud rate: polls (values delivered) per second per channel and
//   process CPU per channel.
// BM_SilentLineServiceInformation: a D35 channel whose line falls silent, its service information
//   read off the reading thread (a window's worker) with the default time-outs: the seconds the
//   nine tries take, the bound they keep (tries x (pause + write + answer time)) and the requests
//   of the channel's own polling that came between the tries (none: they wait).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "bench/bench_report.h"
#include "bench/bench_temp_registry.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_listener.h"
#include "decoders/q7/decoder_d35.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "foundation/timeouts.h"
#include "links/modbus_manager.h"
#include "platform/registry.h"
#include "platform/serial.h"

#ifdef TRANSDUCER_HAVE_LIBMODBUS
#include <modbus.h>
#endif

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;

constexpr int kCom = 5;

std::unique_ptr<RtuLineSim> MakeLine(int devices = 1, uint32_t pacedBaud = 0) {
  auto line = std::make_unique<RtuLineSim>(RtuLineSim::Config{kCom, pacedBaud});
  for (int i = 0; i < devices; ++i) {
    Q7DeviceModel::Config config;
    config.bigEndianWords = true;
    auto model = std::make_shared<Q7DeviceModel>(config);
    model->SetTransducerOn(true);
    model->SetServiceInfoReady(true);
    line->AddDevice(static_cast<uint8_t>(i + 1), model);
  }
  // No pseudo-terminal to be had (the system's limit, another process holding them): the bench
  // says so instead of measuring a line that is not there.
  if (!line->Start()) return nullptr;
  return line;
}

const std::vector<uint8_t> kRequest = RtuLineSim::Frame(1, {0x03, 0x00, 0x00, 0x00, 0x0A});

void BM_BareRoundTrip(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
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
  state.counters["transactions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_ManagerRoundTrip(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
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
  state.counters["transactions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  CloseModbusManager(m);
  CurrentTimeouts().modbusRequestPauseMs = savedPause;
}
BENCHMARK(BM_ManagerRoundTrip)->Arg(10)->Arg(0)->UseRealTime()->MinTime(2.0);

#ifdef TRANSDUCER_HAVE_LIBMODBUS
void BM_LibmodbusRoundTrip(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
  modbus_t* ctx = modbus_new_rtu(line->SlavePath().c_str(), 115200, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    if (ctx != nullptr) modbus_free(ctx);
    state.SkipWithError("libmodbus could not open the line");
    return;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  const auto pause = std::chrono::milliseconds(state.range(0));
  uint16_t registers[10];
  for (auto _ : state) {
    if (modbus_read_registers(ctx, 0, 10, registers) != 10) state.SkipWithError("request failed");
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
  }
  state.counters["transactions/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  modbus_close(ctx);
  modbus_free(ctx);
}
BENCHMARK(BM_LibmodbusRoundTrip)->Arg(10)->Arg(0)->UseRealTime()->MinTime(2.0);

// The master's CPU per request, measured in the process: every thread's CPU but the line
// simulator's, over `requests` requests without a pause, for TMODBUS_Manager (the sender and the
// manager's thread) and for libmodbus (the sender alone) on the same line, the two in turn, once
// a request of each has been checked to be the same frame with its ten registers read back.
void BM_CpuPerRequestAgainstLibmodbus(benchmark::State& state) {
  const int requests = static_cast<int>(state.range(0));
  const int rounds = static_cast<int>(state.range(1));
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine();
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
  const int32_t savedPause = CurrentTimeouts().modbusRequestPauseMs;
  CurrentTimeouts().modbusRequestPauseMs = 0;
  TMODBUS_Manager* m = GetModbusManager({115200, 8, 0, 0}, kCom);
  modbus_t* ctx = modbus_new_rtu(line->SlavePath().c_str(), 115200, 'N', 8, 1);
  if (ctx == nullptr || modbus_set_slave(ctx, 1) != 0 || modbus_connect(ctx) != 0) {
    if (ctx != nullptr) modbus_free(ctx);
    CloseModbusManager(m);
    state.SkipWithError("libmodbus could not open the line");
    return;
  }
  modbus_set_response_timeout(ctx, 2, 0);
  bool failed = false;
  // The line's thread is left out of the count; without it (gone, renamed) the row is not
  // measured but failed with the reason, and the program's other rows are kept.
  std::string missing;
  auto cpu = [&missing] {
    const benchsupport::CpuLeavingOut c = benchsupport::CpuSecondsLeavingOut({"rtusim-line"});
    if (missing.empty()) missing = c.missing;
    return c.seconds;
  };
  auto manager = [&] {
    std::array<uint8_t, kModbusAnswerCapacity> answer{};
    const double c0 = cpu();
    for (int i = 0; i < requests; ++i) {
      int32_t length = 0;
      failed |= m->SendRequest(kRequest.data(), static_cast<int32_t>(kRequest.size()), answer.data(),
                               &length) != 0 ||
                length != 25;
    }
    return (cpu() - c0) / requests;
  };
  auto libmodbus = [&] {
    uint16_t registers[10];
    const double c0 = cpu();
    for (int i = 0; i < requests; ++i) failed |= modbus_read_registers(ctx, 0, 10, registers) != 10;
    return (cpu() - c0) / requests;
  };
  // The same work on both sides, checked before timing: one request each, the same frame on the
  // line (as the device took it) and the whole answer back (ten registers: the device's values are
  // live, so their contents may differ from one read to the next).
  {
    std::array<uint8_t, kModbusAnswerCapacity> answer{};
    int32_t length = 0;
    uint16_t registers[10] = {};
    const size_t before = line->Requests(1).size();
    const bool answered =
        m->SendRequest(kRequest.data(), static_cast<int32_t>(kRequest.size()), answer.data(), &length) == 0 &&
        length == 25 && modbus_read_registers(ctx, 0, 10, registers) == 10;
    const std::vector<std::vector<uint8_t>> taken = line->Requests(1);
    const bool same = answered && taken.size() == before + 2 && taken[before] == taken[before + 1];
    if (!same) {
      modbus_close(ctx);
      modbus_free(ctx);
      CloseModbusManager(m);
      CurrentTimeouts().modbusRequestPauseMs = savedPause;
      state.SkipWithError("the manager and libmodbus did not make the same request or read its whole answer");
      return;
    }
  }
  for (auto _ : state) {
    manager();  // both sides warmed up once
    libmodbus();
    const benchsupport::Alternated a = benchsupport::Alternate(rounds, libmodbus, manager);
    if (!missing.empty()) {
      state.SkipWithError(missing.c_str());
      break;
    }
    state.counters["cpu_us_per_request"] = a.cost * 1e6;
    state.counters["libmodbus_cpu_us_per_request"] = a.baselineCost * 1e6;
    benchsupport::ReportRatio(state, "", a.ratio, 1.0);
  }
  if (failed && missing.empty()) state.SkipWithError("a request failed");
  modbus_close(ctx);
  modbus_free(ctx);
  CloseModbusManager(m);
  CurrentTimeouts().modbusRequestPauseMs = savedPause;
  state.SetLabel("RTU master's in-process CPU per request against libmodbus on the same line");
}
// Args: requests per round, rounds.
BENCHMARK(BM_CpuPerRequestAgainstLibmodbus)
    ->Args({2000, 7})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
#endif

using benchsupport::CountingListener;

void BM_PollsPerChannel(benchmark::State& state) {
  const int channels = static_cast<int>(state.range(0));
  const uint32_t baud = static_cast<uint32_t>(state.range(1));
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine(channels, baud);
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
  std::vector<DecoderParams> params(static_cast<size_t>(channels));
  std::vector<CountingListener> listeners(static_cast<size_t>(channels));
  std::vector<std::unique_ptr<TDecoderD35>> decoders;
  for (int i = 0; i < channels; ++i) {
    params[i].DecoderType = kTypeD35Rs485;
    params[i].AveragingFactor = 1;
    decoders.push_back(CreateD35Decoder(static_cast<uint32_t>(i + 1), static_cast<uint8_t>(i + 1), kCom,
                                        {baud, 8, 0, 0}, 0, &params[i]));
    uint32_t connected = 0;
    decoders.back()->AddListener(&listeners[i], connected);
    decoders.back()->Open(0, 1);
  }
  // Every channel brought up before the count starts.
  const auto upBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (auto& l : listeners) {
    while (l.records.load() == 0 && std::chrono::steady_clock::now() < upBy)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  uint64_t records = 0;
  double cpu = 0;
  double seconds = 0;
  for (auto _ : state) {
    uint64_t r0 = 0;
    for (auto& l : listeners) r0 += l.records.load();
    const double cpu0 = benchsupport::ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += benchsupport::ProcessCpuSeconds() - cpu0;
    uint64_t r1 = 0;
    for (auto& l : listeners) r1 += l.records.load();
    records += r1 - r0;
  }
  for (auto& d : decoders) d->Close();
  state.counters["polls/s/channel"] = static_cast<double>(records) / seconds / channels;
  state.counters["cpu_ms/s/channel"] = 1000.0 * cpu / seconds / channels;
}
BENCHMARK(BM_PollsPerChannel)
    ->ArgsProduct({{1, 2, 8}, {115200, 921000}})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_SilentLineServiceInformation(benchmark::State& state) {
  benchsupport::TempRegistry registry("modbus_bench_");
  auto line = MakeLine(1);
  if (!line) return state.SkipWithError("the simulated line could not be set up (no pseudo-terminal)");
  DecoderParams params;
  params.DecoderType = kTypeD35Rs485;
  params.AveragingFactor = 1;
  auto decoder = CreateD35Decoder(1, 1, kCom, {115200, 8, 0, 0}, 0, &params);
  CountingListener listener;
  uint32_t connected = 0;
  decoder->AddListener(&listener, connected);
  decoder->Open(0, 1);
  const auto upBy = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (listener.records.load() == 0 && std::chrono::steady_clock::now() < upBy)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  line->SetFault(1, RtuLineSim::Fault::Silent);
  // The polling thread has found the line silent: it polls for the device again.
  while (params.DecoderOff.load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const Timeouts& t = CurrentTimeouts();
  double seconds = 0;
  double polls = 0;
  for (auto _ : state) {
    const size_t from = line->Requests(1).size();
    const auto t0 = std::chrono::steady_clock::now();
    ServiceInfoBytes info{};
    decoder->ReadFullID(info);
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const std::vector<RtuLineSim::Bytes> requests = line->Requests(1);
    size_t first = requests.size(), last = 0;
    for (size_t i = from; i < requests.size(); ++i) {
      if (requests[i].empty() || requests[i][0] != 0x11) continue;
      first = std::min(first, i);
      last = i;
    }
    for (size_t i = first; i < last; ++i) polls += requests[i][0] != 0x11;
  }
  decoder->Close();
  const double bound = t.q7IdAttempts * (t.q7IdPauseMs + t.modbusWriteMs + t.modbusAnswerMs) / 1000.0;
  state.counters["seconds"] = seconds / static_cast<double>(state.iterations());
  state.counters["bound_s"] = bound;
  state.counters["share_of_bound"] = seconds / static_cast<double>(state.iterations()) / bound;
  state.counters["polls_between_tries"] = polls / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SilentLineServiceInformation)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
