// The Ethernet and CAN links under load, each against its simulated unit over the Q7 register model:
//
// BM_EthStream/six/channels: the own-framing stream at averaging factor 1, one or four channels
//   each on its own loopback unit, one or six components: stream messages per second per channel
//   reaching the decoder's data processing against the rate the unit must send (blocks of 27
//   samples of 0.0002 s; 41 of 0.0004 s); process CPU, and CPU per channel without the simulated
//   units' threads.
// BM_EthModbusPoll: MODBUS TCP polls (ReadRequstedData of a TIndicatorETH) per second, beside
//   BM_EthBareRoundTrip, one 03 request and its answer on a bare socket to the same unit.
// BM_CanSixFrames: six-component blocks (three frames each) per second through the virtual bus and
//   the CAN manager to a unit's stream wait, against the 2,500 blocks a second an S73 sends at
//   factor 1; process CPU.
// BM_CanS73Stream/channels: one or four S73 indicators end to end on the virtual bus (the
//   simulated units stream at factor 1): records per second per channel against 2,500, and CPU
//   per channel without the simulated units' threads.
#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_listener.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_listener.h"
#include "decoders/q7/decoder_can.h"
#include "decoders/q7/decoder_eth.h"
#include "devicesim/can_unit_sim.h"
#include "devicesim/eth_unit_sim.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/usb_sim_backend.h"
#include "links/can_manager.h"
#include "platform/net.h"
#include "platform/vci_can/virtual_can_bus.h"

namespace {

using devicesim::EthUnitSim;
using devicesim::Q7DeviceModel;

using benchsupport::CountingListener;

bool WaitFor(const std::function<bool()>& done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// Over a benchmark's channels (each with its decoder and its Counter).
template <typename Channel>
uint64_t TotalRecords(const std::vector<std::unique_ptr<Channel>>& all) {
  uint64_t n = 0;
  for (const auto& c : all) n += c->counter.records.load();
  return n;
}

template <typename Channel>
bool EveryChannelDelivers(const std::vector<std::unique_ptr<Channel>>& all) {
  return WaitFor(
      [&] {
        for (const auto& c : all) {
          if (c->counter.records.load() == 0) return false;
        }
        return true;
      },
      20);
}

template <typename Channel>
void CloseAll(const std::vector<std::unique_ptr<Channel>>& all) {
  for (const auto& c : all) c->decoder->Close();
}

void BM_EthStream(benchmark::State& state) {
  const bool six = state.range(0) != 0;
  const size_t channels = static_cast<size_t>(state.range(1));
  struct Channel {
    std::shared_ptr<Q7DeviceModel> model;
    std::unique_ptr<EthUnitSim> unit;
    DecoderParams params;
    std::unique_ptr<TIndicatorETH> decoder;
    CountingListener counter;
  };
  std::vector<std::unique_ptr<Channel>> all;
  for (size_t i = 0; i < channels; ++i) {
    auto c = std::make_unique<Channel>();
    c->model =
        std::make_shared<Q7DeviceModel>(six ? Q7DeviceModel::SixComponent(1) : Q7DeviceModel::Config{});
    c->unit = std::make_unique<EthUnitSim>(c->model, EthUnitSim::Config{.ownFraming = true});
    if (!c->unit->Start()) {
      state.SkipWithError("no ports");
      return;
    }
    c->params.DecoderType = static_cast<uint8_t>(six ? kTypeD38Ethernet : kTypeIndicatorD31Ethernet);
    c->params.EthernetProtocolType = 1;
    c->params.AveragingFactor = 1;
    c->params.SpeedMeasurementPeriod = 500;
    const auto nKan = static_cast<uint32_t>(i + 1);
    c->decoder = six ? std::unique_ptr<TIndicatorETH>(
                           CreateD38ETHDecoder(nKan, c->unit->port(), "127.0.0.1", 0, &c->params))
                     : CreateIndicatorETH(nKan, c->unit->port(), "127.0.0.1", 0, &c->params);
    uint32_t connected = 0;
    c->decoder->AddListener(&c->counter, connected);
    c->decoder->Open(0, 1);
    all.push_back(std::move(c));
  }
  auto records = [&] { return TotalRecords(all); };
  auto closeAll = [&] { CloseAll(all); };
  if (!EveryChannelDelivers(all)) {
    state.SkipWithError("no data");
    closeAll();
    return;
  }
  const double samplesPerSecond = six ? 2500.0 : 5000.0;
  const double samplesPerBlock = six ? 41.0 : 27.0;
  double seconds = 0, cpu = 0, own = 0;
  uint64_t got = 0;
  for (auto _ : state) {
    const uint64_t r0 = records();
    const double c0 = benchsupport::ProcessCpuSeconds();
    const double o0 = benchsupport::CpuSecondsExcept({"ethsim-unit"});
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += benchsupport::ProcessCpuSeconds() - c0;
    own += benchsupport::CpuSecondsExcept({"ethsim-unit"}) - o0;
    got += records() - r0;
  }
  closeAll();
  const double n = static_cast<double>(channels);
  state.counters["messages/s/channel"] = static_cast<double>(got) / samplesPerBlock / seconds / n;
  state.counters["needed/s"] = samplesPerSecond / samplesPerBlock;
  state.counters["cpu_ms/s"] = 1000.0 * cpu / seconds;
  // Without the simulated units' threads: the decoders, links and reading threads alone.
  state.counters["cpu_ms/s/channel"] = 1000.0 * own / seconds / n;
}
BENCHMARK(BM_EthStream)
    ->ArgNames({"six", "channels"})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Args({0, 4})
    ->Args({1, 4})
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

void BM_EthModbusPoll(benchmark::State& state) {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  EthUnitSim unit(model, {.ownFraming = false});
  if (!unit.Start()) {
    state.SkipWithError("no ports");
    return;
  }
  DecoderParams params;
  params.DecoderType = kTypeIndicatorD31Ethernet;
  params.AveragingFactor = 1;
  auto decoder = CreateIndicatorETH(1, unit.port(), "127.0.0.1", 0, &params);
  CountingListener counter;
  uint32_t connected = 0;
  decoder->AddListener(&counter, connected);
  decoder->Open(0, 1);
  if (!WaitFor([&] { return counter.records.load() > 0; }, 20)) {
    state.SkipWithError("no data");
    decoder->Close();
    return;
  }
  double seconds = 0;
  uint64_t polls = 0;
  for (auto _ : state) {
    const uint64_t r0 = counter.records.load();
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    polls += counter.records.load() - r0;
  }
  decoder->Close();
  state.counters["polls/s"] = static_cast<double>(polls) / seconds;
}
BENCHMARK(BM_EthModbusPoll)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

void BM_EthBareRoundTrip(benchmark::State& state) {
  Q7DeviceModel::Config config;
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  EthUnitSim unit(model, {.ownFraming = false});
  platform::Socket s;
  if (!unit.Start() || platform::TcpConnect("127.0.0.1", unit.port(), s, 1000) != platform::NetResult::Ok) {
    state.SkipWithError("no unit");
    return;
  }
  const std::array<uint8_t, 12> request{0, 0, 0, 0, 0, 6, 1, 0x03, 0, 0, 0, 10};
  std::array<uint8_t, 29> answer{};
  for (auto _ : state) {
    platform::WriteAll(s, request.data(), request.size(), 1000);
    if (platform::ReadExact(s, answer.data(), answer.size(), 1000) != platform::NetResult::Ok)
      state.SkipWithError("no answer");
  }
  state.counters["round trips/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EthBareRoundTrip)->UseRealTime()->MinTime(2.0);

void BM_CanSixFrames(benchmark::State& state) {
  vci::VirtualCanBus bus;
  vci::CanBackendScope scope(bus);
  TCAN_Manager* manager = GetCanManager(CanManagerKind::Six, 4, 500, 0);
  int32_t slot = -1;
  if (manager->AddUnit(nullptr, 0x200, 0x1F0, slot) != 0) {
    state.SkipWithError("no unit");
    return;
  }
  manager->CANStreamingOn(slot);
  std::atomic<uint64_t> blocks{0};
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    std::array<uint8_t, 512> b{};
    int32_t n = 0;
    while (manager->WaitAnswer(slot, 100, b.data(), 512, &n) == 0) ++blocks;
  });
  const std::array<uint8_t, 8> frame{1, 2, 3, 4, 5, 6, 7, 8};
  double seconds = 0, cpu = 0;
  uint64_t sent = 0;
  for (auto _ : state) {
    const double c0 = benchsupport::ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 20000; ++i) {
      for (uint32_t f = 0; f < 3; ++f) bus.Inject(0x200 + f, frame);
      // Paced in bursts: the converter's queue is drained by the callbacks meanwhile.
      if (i % 50 == 49) std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    WaitFor([&] { return blocks.load() >= sent + 20000; }, 10);
    sent += 20000;
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += benchsupport::ProcessCpuSeconds() - c0;
  }
  RemoveCanUnit(manager, slot);
  reader.join();
  state.counters["blocks/s"] = static_cast<double>(blocks.load()) / seconds;
  state.counters["needed/s"] = 2500.0;
  state.counters["cpu_ms/s_of_data"] = 1000.0 * cpu / (static_cast<double>(blocks.load()) / 2500.0);
}
BENCHMARK(BM_CanSixFrames)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

// N six-component CAN indicators (S73) at factor 1, each with its simulated unit on one virtual
// bus: data records per second per channel against the 2,500 an S73 sends, and CPU per channel
// without the simulated units' threads (the bus thread, which calls the converter's callbacks, is
// counted: it is the manager's work).
void BM_CanS73Stream(benchmark::State& state) {
  const size_t channels = static_cast<size_t>(state.range(0));
  vci::VirtualCanBus bus;
  vci::CanBackendScope scope(bus);
  devicesim::UsbSimBackend usbBackend;
  devicesim::UsbSimBackendScope usbScope(usbBackend);
  TUSB_Manager usb(0, &usbBackend);
  struct Channel {
    std::shared_ptr<Q7DeviceModel> model;
    std::unique_ptr<devicesim::CanUnitSim> unit;
    DecoderParams params;
    std::unique_ptr<TIndicatorS73_CAN> decoder;
    CountingListener counter;
  };
  std::vector<std::unique_ptr<Channel>> all;
  for (size_t i = 0; i < channels; ++i) {
    auto c = std::make_unique<Channel>();
    Q7DeviceModel::Config config = Q7DeviceModel::SixComponent(2);
    config.statusWord = 0x0008;  // float samples, as the units stream
    const auto base = static_cast<uint32_t>(0x100 + 0x20 * i);
    c->model = std::make_shared<Q7DeviceModel>(config);
    c->unit = std::make_unique<devicesim::CanUnitSim>(bus, c->model,
                                                      devicesim::CanUnitSim::Config{base, base - 0x10, true});
    all.push_back(std::move(c));
  }
  bus.SetPeer([&](uint32_t id, std::span<const uint8_t> data) {
    for (const auto& c : all) c->unit->OnFrame(id, data);
  });
  for (size_t i = 0; i < channels; ++i) {
    Channel& c = *all[i];
    c.params.DecoderType = kTypeIndicatorS73Can;
    c.params.AveragingFactor = 1;
    c.params.SpeedMeasurementPeriod = 500;
    const auto base = static_cast<uint32_t>(0x100 + 0x20 * i);
    c.decoder =
        CreateIndicatorS73CAN(static_cast<uint32_t>(i + 1), {base - 0x10, base, 500, 4}, 0, &c.params, &usb);
    uint32_t connected = 0;
    c.decoder->AddListener(&c.counter, connected);
    c.decoder->Open(0, 1);
  }
  auto records = [&] { return TotalRecords(all); };
  auto closeAll = [&] {
    CloseAll(all);
    bus.SetPeer(nullptr);
  };
  if (!EveryChannelDelivers(all)) {
    state.SkipWithError("no data");
    closeAll();
    return;
  }
  // Samples the units' models made (float mode: 20 per six-component block).
  auto made = [&] {
    uint64_t n = 0;
    for (const auto& c : all) n += c->model->BlocksMade() * 20;
    return n;
  };
  double seconds = 0, own = 0;
  uint64_t got = 0, sentSamples = 0;
  for (auto _ : state) {
    const uint64_t r0 = records();
    const uint64_t m0 = made();
    const double o0 = benchsupport::CpuSecondsExcept({"cansim-unit"});
    const auto t0 = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(5));
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    own += benchsupport::CpuSecondsExcept({"cansim-unit"}) - o0;
    got += records() - r0;
    sentSamples += made() - m0;
  }
  closeAll();
  const double n = static_cast<double>(channels);
  state.counters["records/s/channel"] = static_cast<double>(got) / seconds / n;
  state.counters["needed/s"] = 2500.0;
  state.counters["cpu_ms/s/channel"] = 1000.0 * own / seconds / n;
  state.counters["made/s/channel"] = static_cast<double>(sentSamples) / seconds / n;
}
BENCHMARK(BM_CanS73Stream)
    ->ArgName("channels")
    ->Arg(1)
    ->Arg(4)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace
