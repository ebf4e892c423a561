// Hot-plug soak of the measuring program: its main window (offscreen) measuring a D34 channel and a
// D38 channel on two simulated USB devices, both pulled out and plugged in again USB_SOAK_CYCLES
// times (1,000 by default; fewer for a quick look). Each cycle waits, handling the window's events,
// until each channel has reported the loss, then until each has reported the return and delivers
// data again; a cycle not done within 60 s ends the run as a hang. Each cycle must leave exactly one
// break ("Декодер отключился", event 17) and one recovery ("Декодер подключился", event 18) in
// each channel's events (the events are cleared after every cycle, the store holding 100).
//
// Counters: cycles done; hangs; cycles whose events were other than one break and one recovery
// per channel (each also told on stderr with its events); seconds per cycle; the process's
// threads, open descriptors, resident memory and heap in use after the warm-up cycles and at the
// end (memory also half way), the resident memory after malloc_trim at the end, and the heap's
// growth split into the work protocol's lines and the rest, also over the second half alone, with
// the band the rest moves in over the second half (its lowest and highest growth over the warm-up
// at every 10th cycle: the marks' pictures fill and empty their bounded caches in a saw-tooth up
// to about 9 MiB high, docs/usb.md, so the growth at the end is wherever the run ends in it, and a
// leak would lift the band's bottom; over each tenth of the run on stderr, the first and the last
// tenth's bottoms beside the row) (ratios end over warm-up: rss, heap, heap beside the
// protocol, each with the figures it is made of beside it), and what a working day (8 h) of a device that
// drops and returns every 5 s (5,760 cycles) adds to the heap at this run's rates: the protocol's kept lines
// per cycle over the run, the rest per cycle over the second half, the slope of a line fitted to every 10th
// cycle there (day_mib_protocol, day_mib_beside_protocol, and the resident memory's the same way; a run of a
// few hundred cycles gives the rest while the bounded caches still fill: run 3,000). After every cycle what
// grows with the measuring time and the lines by design is emptied where it can be: the windows' events and
// data, the work protocol's view (its model keeps every line, its saving the file's text), the event list and
// the simulators' request logs.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTextEdit>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_report.h"
#include "bench/bench_transducer_home.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_listener.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/q7_usb_firmware.h"
#include "devicesim/usb_sim_backend.h"
#include "devicesim/usb_sim_device.h"
#include "foundation/timeouts.h"
#include "platform/rtf.h"
#include "transducer/main_form.h"
#include "transducer/work_protocol.h"

namespace {

using Clock = std::chrono::steady_clock;
using devicesim::Q7DeviceModel;
using devicesim::UsbSimConfig;
using devicesim::UsbSimDevice;

constexpr int kChannels = 2;
// A working day of a device that drops and returns every 5 s: 8 h of cycles.
constexpr double kDayCycles = 8 * 3600 / 5.0;

int Cycles() {
  const char* v = std::getenv("USB_SOAK_CYCLES");
  const int n = v != nullptr ? std::atoi(v) : 1000;
  return n > 0 ? n : 1000;
}

size_t EntriesIn(const char* folder) {
  size_t n = 0;
  if (DIR* d = ::opendir(folder)) {
    while (dirent* e = ::readdir(d)) n += e->d_name[0] != '.';
    ::closedir(d);
  }
  return n;
}

using benchsupport::ResidentMiB;

// What the program holds through malloc (the allocator's count of bytes in use, mapped chunks
// included), MiB: unlike the resident memory it leaves out what the allocator keeps for reuse.
double HeapInUseMiB() {
  const struct mallinfo2 info = ::mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd) / (1024.0 * 1024.0);
}

// The heap one line of the work protocol takes, MiB: the protocol's lines from `from` on, added
// again to a protocol of their own (no view; saved into `file` when the soak's protocol is saved)
// while it is kept, over their count. The protocol keeps every line by design
// (transducer/work_protocol.h), so the soak's lines stay in its model, and its saving keeps the
// text of the file it writes (transducer/protocol_writer.h).
double HeapPerProtocolLineMiB(const transducer::TWorkProtocol& protocol, size_t from,
                              const std::filesystem::path& file) {
  const auto& lines = protocol.Document().lines;
  if (from >= lines.size()) return 0;
  transducer::TWorkProtocol copy(nullptr);
  if (protocol.Writer() != nullptr) copy.KeepSaved(file);
  const double before = HeapInUseMiB();
  for (size_t i = from; i < lines.size(); ++i) {
    std::string text;
    for (const platform::RtfRun& run : lines[i].runs) text += run.text;
    copy.AddFormattedLine(text, lines[i].runs.empty() ? 0 : lines[i].runs.front().colour);
  }
  if (copy.Writer() != nullptr) copy.Writer()->WaitWritten(std::chrono::seconds(60));
  return (HeapInUseMiB() - before) / static_cast<double>(lines.size() - from);
}

// The memory after one cycle (every 10th after the warm-up).
struct Reading {
  double cycle = 0;
  double heap = 0;   // MiB in use
  double rss = 0;    // MiB resident
  double lines = 0;  // the work protocol's
};

// Least-squares slope of value(r) per cycle over the readings (0 with fewer than three).
template <typename Value>
double Slope(const std::vector<Reading>& readings, Value&& value) {
  return benchsupport::LeastSquaresSlope(
      readings, [](const Reading& r) { return double(r.cycle); }, value);
}

// Counts the records a channel's decoder delivers (beside its window) and notes its messages.
class RecordCounter : public IDecoderListener {
 public:
  void ReceiveData(DecoderDataRecord*) override { records.fetch_add(1); }
  void ReceiveSpeed(double, float, float) override {}
  void ReceiveTemperature(float) override {}
  void ReceiveMessage(double, int32_t code, uint8_t) override {
    std::lock_guard lock(mutex_);
    messages_ += " " + std::to_string(code);
  }
  void ReceiveComponents(double, std::span<const float>) override { records.fetch_add(1); }
  // The messages since the last call.
  std::string TakeMessages() {
    std::lock_guard lock(mutex_);
    return std::exchange(messages_, std::string());
  }
  std::atomic<uint64_t> records{0};

 private:
  std::mutex mutex_;
  std::string messages_;
};

size_t EventsOf(const TFBaseChannel& w, int32_t type) {
  const auto events = w.ChannelEvents();
  return static_cast<size_t>(std::count_if(events.begin(), events.end(),
                                           [type](const SobitieRecord& e) { return e.TSobitia == type; }));
}

// Handles the window's events until done() holds; false after 60 s.
bool HandleEventsUntil(const std::function<bool()>& done) {
  const auto until = Clock::now() + std::chrono::seconds(60);
  while (!done()) {
    if (Clock::now() > until) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
  }
  return true;
}

// Handles the window's events for a second, so threads that end and descriptors that close after a
// cycle have gone when they are counted.
void Settle() {
  const auto until = Clock::now() + std::chrono::seconds(1);
  while (Clock::now() < until) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

void BM_UsbHotPlugSoak(benchmark::State& state) {
  BenchApplication();
  // Qt's pooled threads end after 30 s idle: kept, so their going does not hide a growth.
  QThreadPool::globalInstance()->setExpiryTimeout(-1);
  const int cycles = Cycles();
  devicesim::UseQuickUsbTimeouts(CurrentTimeouts());
  benchsupport::SimulatedChannelsHome home("usb_soak_", {kTypeD34Usb, kTypeD38Usb});
  if (!home.Ok()) {
    state.SkipWithError("no temporary folder or registry file");
    return;
  }
  devicesim::UsbSimBackend backend;
  devicesim::UsbSimBackendScope scope(backend);
  UsbSimConfig d34Config = UsbSimConfig::Fsp("SOAK34");
  d34Config.Product = "Decoder D34";
  UsbSimConfig d38Config = UsbSimConfig::Hsp("SOAK38");
  d38Config.Product = "Decoder D38";
  const std::shared_ptr<Q7DeviceModel> models[kChannels] = {
      std::make_shared<Q7DeviceModel>(Q7DeviceModel::Config{}),
      std::make_shared<Q7DeviceModel>(Q7DeviceModel::SixComponent(1)),
  };
  const std::shared_ptr<UsbSimDevice> devices[kChannels] = {
      UsbSimDevice::Create(d34Config, std::make_shared<devicesim::Q7UsbFirmware>(models[0])),
      UsbSimDevice::Create(d38Config, std::make_shared<devicesim::Q7UsbFirmware>(models[1])),
  };
  for (const auto& d : devices) {
    d->StartStream(2);
    backend.Plug(d);
  }

  for (auto _ : state) {
    transducer::TMainForm form(home.Options());
    benchsupport::ShowAndStartMeasuring(form, kChannels);
    TFBaseChannel* windows[kChannels] = {form.ChannelWindow(1), form.ChannelWindow(2)};
    RecordCounter counters[kChannels];
    for (int c = 0; c < kChannels; ++c) {
      if (windows[c] == nullptr || !windows[c]->HasDecoder() || windows[c]->State().Identified() == 0) {
        state.SkipWithError("a channel did not come up");
        return;
      }
      uint32_t connected = 0;
      static_cast<IDeviceOwner*>(windows[c])->Session().AttachListener(&counters[c], connected);
      windows[c]->Events().Clear();
    }
    const int warmUp = std::min(10, std::max(1, cycles / 10));
    size_t threads0 = 0, fds0 = 0;
    double rss0 = 0, rssHalf = 0, heap0 = 0, heapHalf = 0;
    size_t lines0 = 0, linesHalf = 0;
    int done = 0, hangs = 0, odd = 0;
    std::vector<Reading> readings;  // every 10th cycle after the warm-up
    const auto t0 = Clock::now();
    for (int i = 0; i < cycles; ++i) {
      for (const auto& d : devices) backend.Unplug(d);
      const bool lost = HandleEventsUntil([&] {
        return EventsOf(*windows[0], kEventDecoderOff) >= 1 && EventsOf(*windows[1], kEventDecoderOff) >= 1;
      });
      uint64_t before[kChannels];
      for (int c = 0; c < kChannels; ++c) before[c] = counters[c].records.load();
      for (const auto& d : devices) backend.Plug(d);
      // Back: the decoder reported (event 18), data flowing again.
      const bool back =
          lost && HandleEventsUntil([&] {
            for (int c = 0; c < kChannels; ++c) {
              if (EventsOf(*windows[c], kEventDecoderOn) < 1 || counters[c].records.load() < before[c] + 100)
                return false;
            }
            return true;
          });
      if (!back) {
        ++hangs;
        for (int c = 0; c < kChannels; ++c) {
          std::string types;
          for (const SobitieRecord& e : windows[c]->ChannelEvents())
            types += " " + std::to_string(e.TSobitia);
          std::fprintf(stderr,
                       "hang in cycle %d (%s), channel %d: events%s, messages%s, records %llu -> %llu\n",
                       i + 1, lost ? "plugged in" : "pulled out", c + 1, types.c_str(),
                       counters[c].TakeMessages().c_str(), static_cast<unsigned long long>(before[c]),
                       static_cast<unsigned long long>(counters[c].records.load()));
        }
        break;
      }
      for (int c = 0; c < kChannels; ++c) {
        TFBaseChannel& w = *windows[c];
        if (EventsOf(w, kEventDecoderOff) != 1 || EventsOf(w, kEventDecoderOn) != 1) {
          ++odd;
          std::string types;
          for (const SobitieRecord& e : w.ChannelEvents()) types += " " + std::to_string(e.TSobitia);
          std::fprintf(stderr, "cycle %d, channel %d: events%s, messages%s\n", i + 1, c + 1, types.c_str(),
                       counters[c].TakeMessages().c_str());
        }
        counters[c].TakeMessages();
        w.Events().Clear();
        w.ClearData();
      }
      // What grows with the time and the lines by design, not with a leak: the work protocol, the
      // event list and the simulators' request logs.
      form.REProtocol->clear();
      form.EventListClear();
      for (int c = 0; c < kChannels; ++c) {
        devices[c]->ClearRequests();
        models[c]->ClearRequests();
      }
      ++done;
      if (done == warmUp) {
        Settle();
        threads0 = EntriesIn("/proc/self/task");
        fds0 = EntriesIn("/proc/self/fd");
        rss0 = ResidentMiB();
        heap0 = HeapInUseMiB();
        lines0 = form.Protocol().LineCount();
      }
      if (done == warmUp + (cycles - warmUp) / 2) {
        rssHalf = ResidentMiB();
        heapHalf = HeapInUseMiB();
        linesHalf = form.Protocol().LineCount();
      }
      if (done > warmUp && done % 10 == 0)
        readings.push_back(
            {double(done), HeapInUseMiB(), ResidentMiB(), double(form.Protocol().LineCount())});
    }
    std::vector<Reading> secondHalf;
    for (const Reading& r : readings)
      if (r.cycle >= warmUp + (cycles - warmUp) / 2) secondHalf.push_back(r);
    Settle();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    state.counters["cycles"] = done;
    state.counters["hangs"] = hangs;
    state.counters["cycles_not_one_break_one_recovery"] = odd;
    state.counters["s_per_cycle"] = done > 0 ? seconds / done : 0;
    state.counters["threads_after_warmup"] = static_cast<double>(threads0);
    state.counters["threads_at_end"] = static_cast<double>(EntriesIn("/proc/self/task"));
    state.counters["fds_after_warmup"] = static_cast<double>(fds0);
    state.counters["fds_at_end"] = static_cast<double>(EntriesIn("/proc/self/fd"));
    state.counters["rss_mib_after_warmup"] = rss0;
    state.counters["rss_mib_half_way"] = rssHalf;
    const double rssEnd = ResidentMiB();
    state.counters["rss_mib_at_end"] = rssEnd;
    state.counters["heap_mib_after_warmup"] = heap0;
    state.counters["heap_mib_half_way"] = heapHalf;
    const double heapEnd = HeapInUseMiB();
    state.counters["heap_mib_at_end"] = heapEnd;
    // What of the resident memory is the allocator's own: free memory it returns when asked (read
    // here, before the measure of a protocol line below allocates and frees a copy of the lines).
    ::malloc_trim(0);
    const double rssTrimmed = ResidentMiB();
    state.counters["rss_mib_at_end_trimmed"] = rssTrimmed;
    // The heap's growth is split into the protocol's lines added since the warm-up (kept by design)
    // and the rest (what a leak would raise).
    const size_t lines = form.Protocol().LineCount();
    const double perLine = HeapPerProtocolLineMiB(form.Protocol(), lines0, home.Home() / "soak_lines.rtf");
    const double protocolGrowth = perLine * static_cast<double>(lines - lines0);
    state.counters["protocol_lines_per_cycle"] =
        done > warmUp ? static_cast<double>(lines - lines0) / (done - warmUp) : 0;
    state.counters["heap_bytes_per_protocol_line"] = perLine * 1024.0 * 1024.0;
    state.counters["heap_mib_growth_in_protocol"] = protocolGrowth;
    state.counters["heap_mib_growth_beside_protocol"] = heapEnd - heap0 - protocolGrowth;
    // The same over the second half alone: what a leak would raise goes on rising there, while the
    // charts' caches of their marks' pictures and fitted texts (bounded, emptied when full) have
    // filled in the first half.
    state.counters["heap_mib_growth_beside_protocol_second_half"] =
        heapEnd - heapHalf - perLine * static_cast<double>(lines - linesHalf);
    if (std::getenv("USB_SOAK_PROFILE_EXIT") != nullptr) {
      std::fflush(nullptr);
      ::_exit(0);
    }
    // A working day (8 h) of a device that drops and returns every 5 s, from this run's growth per
    // cycle: the protocol's kept lines (every cycle after the warm-up) and the rest of the heap
    // (the second half alone, once the bounded caches have filled).
    const double protocolPerCycle = done > warmUp ? protocolGrowth / (done - warmUp) : 0;
    // The rest's growth per cycle over the second half: the slope of a line fitted to every 10th
    // cycle's heap less its protocol lines (the caches' saw-tooth, emptied when full, averages out
    // over the many of its periods there rather than deciding the figure by where the run ends),
    // and the same for the resident memory.
    const double besidePerCycle =
        Slope(secondHalf, [perLine](const Reading& r) { return r.heap - perLine * r.lines; });
    const double rssPerCycle = Slope(secondHalf, [](const Reading& r) { return r.rss; });
    state.counters["day_mib_protocol"] = protocolPerCycle * kDayCycles;
    state.counters["day_mib_beside_protocol"] = besidePerCycle * kDayCycles;
    // End over warm-up: the resident memory, and the heap in use (what a leak would raise), whole
    // and beside the protocol's kept lines; beside each row the figures it is made of.
    benchsupport::ReportRatio(state, "rss", rss0 > 0 ? rssEnd / rss0 : 0);
    state.counters["rss@after_warmup_mib"] = rss0;
    state.counters["rss@end_mib"] = rssEnd;
    state.counters["rss@end_trimmed_mib"] = rssTrimmed;
    state.counters["rss@second_half_kib_per_cycle"] = rssPerCycle * 1024.0;
    state.counters["rss@day_mib"] = rssPerCycle * kDayCycles;
    benchsupport::ReportRatio(state, "heap", heap0 > 0 ? heapEnd / heap0 : 0);
    state.counters["heap@after_warmup_mib"] = heap0;
    state.counters["heap@growth_in_protocol_mib"] = protocolGrowth;
    state.counters["heap@protocol_kib_per_cycle"] = protocolPerCycle * 1024.0;
    state.counters["heap@day_in_protocol_mib"] = protocolPerCycle * kDayCycles;
    benchsupport::ReportRatio(state, "heap_beside_protocol",
                              heap0 > 0 ? (heapEnd - protocolGrowth) / heap0 : 0);
    state.counters["heap_beside_protocol@growth_mib"] = heapEnd - heap0 - protocolGrowth;
    state.counters["heap_beside_protocol@second_half_kib_per_cycle"] = besidePerCycle * 1024.0;
    state.counters["heap_beside_protocol@day_mib"] = besidePerCycle * kDayCycles;
    // The band the heap beside the protocol moves in (its growth over the warm-up at every 10th
    // cycle, lowest and highest): the marks' pictures fill and empty their caches in a saw-tooth
    // several MiB high, and where the run ends in it decides the growth at the end; a leak would
    // lift the band's bottom. Over the second half, and over each tenth of the run (on stderr, the
    // first and the last tenth's bottoms beside the row).
    const auto band = [&](size_t from, size_t to) {
      std::pair<double, double> lowHigh{0, 0};
      for (size_t i = from; i < to; ++i) {
        const Reading& r = readings[i];
        const double growth = r.heap - heap0 - perLine * (r.lines - static_cast<double>(lines0));
        lowHigh.first = i == from ? growth : std::min(lowHigh.first, growth);
        lowHigh.second = i == from ? growth : std::max(lowHigh.second, growth);
      }
      return lowHigh;
    };
    const auto [low, high] = band(readings.size() - secondHalf.size(), readings.size());
    state.counters["heap_beside_protocol@second_half_low_mib"] = low;
    state.counters["heap_beside_protocol@second_half_high_mib"] = high;
    if (readings.size() >= 10) {
      for (size_t t = 0; t < 10; ++t) {
        const size_t from = readings.size() * t / 10, to = readings.size() * (t + 1) / 10;
        const auto [tenthLow, tenthHigh] = band(from, to);
        std::fprintf(stderr,
                     "cycles %.0f to %.0f: the heap beside the protocol %.2f to %.2f MiB over the warm-up\n",
                     readings[from].cycle, readings[to - 1].cycle, tenthLow, tenthHigh);
        if (t == 0) state.counters["heap_beside_protocol@first_tenth_low_mib"] = tenthLow;
        if (t == 9) state.counters["heap_beside_protocol@last_tenth_low_mib"] = tenthLow;
      }
    }
    state.counters["heap_beside_protocol@cycles"] = done;
    state.SetLabel(std::to_string(done) +
                   " cycles of two USB channels pulled out and plugged in again: the end over the warm-up; "
                   "day: 8 h of a drop every 5 s at the run's growth per cycle");
    for (int c = 0; c < kChannels; ++c)
      static_cast<IDeviceOwner*>(windows[c])->Session().DetachListener(&counters[c]);
    form.StopMeasuring();
    form.close();
  }
  for (const auto& d : devices) {
    backend.Unplug(d);
    d->StopStream();
  }
}
BENCHMARK(BM_UsbHotPlugSoak)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace
