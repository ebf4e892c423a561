// The demonstrator's refresh: one state check, holding read and input read per family over the
// pty RTU line paced to 9,600 and 2,400 baud, to set against the 500 ms tick; and the GUI thread's
// own time per tick of the window while its request worker waits on that line.
#include <benchmark/benchmark.h>

#include <QComboBox>
#include <QEvent>
#include <QEventLoop>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "bench/bench_cpu.h"
#include "bench/bench_qt_app.h"
#include "bench/bench_temp_registry.h"
#include "bramwell/main_form.h"
#include "bramwell/map_refresh.h"
#include "decoders/q7/decoder_d35.h"
#include "devicesim/q7_device_model.h"
#include "devicesim/rtu_line_sim.h"
#include "platform/qt/message_box.h"
#include "platform/qt/request_runner.h"

namespace {

using devicesim::Q7DeviceModel;
using devicesim::RtuLineSim;

// A switched-on device at address 5 of the line, holding register 1 = 0x0064.
void AttachDevice(RtuLineSim& line, Q7DeviceModel::Config config) {
  config.bigEndianWords = true;
  auto model = std::make_shared<Q7DeviceModel>(config);
  model->SetHoldingRegister(1, 0x0064);
  model->SetTransducerOn(true);
  line.AddDevice(5, model);
}

// One refresh of the family's map over the RTU line; arguments: input registers, baud.
void BM_RefreshOverRtu(benchmark::State& state) {
  benchsupport::TempRegistry registry("bramwell_bench_");
  const int inputs = static_cast<int>(state.range(0));
  const auto baud = static_cast<uint32_t>(state.range(1));
  RtuLineSim line({.comNumber = 7, .pacedBaud = baud});
  AttachDevice(line, inputs == 18 ? Q7DeviceModel::Config{} : Q7DeviceModel::SixComponent(2));
  if (!line.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  DecoderParams params;
  params.AveragingFactor = 100;
  std::unique_ptr<TDecoder> decoder =
      inputs == 18 ? std::unique_ptr<TDecoder>(CreateD35Decoder(1, 5, 7, {baud, 8, 0, 0}, 0, &params))
                   : std::unique_ptr<TDecoder>(CreateIndicator485_6(1, 5, 7, {baud, 8, 0, 0}, 0, &params));
  if (decoder->Open_Short() != 0) {
    state.SkipWithError("no connection");
    return;
  }
  for (auto _ : state) {
    bramwell::MapReading r = bramwell::ReadMap(*decoder, true, inputs);
    if (r.inputCode != 0) state.SkipWithError("refresh failed");
    benchmark::DoNotOptimize(r);
  }
  decoder->Close_Short();
}
BENCHMARK(BM_RefreshOverRtu)
    ->ArgsProduct({{18, 28}, {9600, 2400}})
    ->ArgNames({"inputs", "baud"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

// Wall time of the queued calls the worker posts to the window (the results), measured around
// their delivery: the filter delivers them itself and consumes them.
class PostedCallTimer : public QObject {
 public:
  explicit PostedCallTimer(QObject* target) : target_(target) { target_->installEventFilter(this); }
  ~PostedCallTimer() override { target_->removeEventFilter(this); }
  double TakeSeconds() {
    const double s = seconds_;
    seconds_ = 0;
    return s;
  }
  int calls = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != target_ || event->type() != QEvent::MetaCall || inside_) return false;
    inside_ = true;
    const auto start = std::chrono::steady_clock::now();
    watched->event(event);
    seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++calls;
    inside_ = false;
    return true;
  }

 private:
  QObject* target_;
  double seconds_ = 0;
  bool inside_ = false;
};

template <typename Condition>
bool PumpUntil(Condition condition, std::chrono::seconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The window connected to a D35 (type 11) on the paced RTU line, its 500 ms ticks driven one per
// iteration. The iteration time is the GUI thread's CPU time over the whole tick (the tick handler,
// the result handlers with their repaint, the event loop); the counters give its median and
// maximum, and the wall time spent in the tick handler plus the result handlers. Argument: baud.
void BM_WindowTickOverRtu(benchmark::State& state) {
  BenchApplication();
  benchsupport::TempRegistry registry("bramwell_bench_");
  const auto baud = static_cast<uint32_t>(state.range(0));
  RtuLineSim line({.comNumber = 7, .pacedBaud = baud});
  AttachDevice(line, Q7DeviceModel::Config{});
  if (!line.Start()) {
    state.SkipWithError("no pty");
    return;
  }
  int boxes = 0;
  auto previousBox = platform::SetMessageBoxHandler([&boxes](const platform::MessageBoxRequest&) {
    ++boxes;
    return QMessageBox::Ok;
  });
  auto previousDialog = platform::SetModalDialogHandler([](QDialog& d) {
    d.accept();
    return d.result();
  });
  int kindIndex = -1;
  for (size_t i = 0; i < bramwell::DecoderKinds().size(); ++i)
    if (bramwell::DecoderKinds()[i].type == 11) kindIndex = static_cast<int>(i);
  {
    // The worker the form retires (the decoder's close) ends before the simulator goes.
    struct JoinRetired {
      ~JoinRetired() { platform::TRequestRunner::JoinRetired(); }
    } joinAfterTheForm;
    bramwell::TMainForm form;
    form.ComPortNumber = 7;
    form.ComPortSpeed = baud;
    form.MODBUS_DeviceAddress = 5;
    form.show();
    form.CBDecoderType->setCurrentIndex(kindIndex);
    form.CBDecoderTypeChange();
    form.BConnectionClick();
    const bool connected = PumpUntil(
        [&] {
          auto* cell = form.SGHoldingRegisters->item(1, 2);
          return form.Connected() && form.TimerActive() && cell && cell->text() == "0064";
        },
        std::chrono::seconds(20));
    if (!connected) {
      state.SkipWithError("no connection");
    } else {
      // The benchmark drives the ticks itself, after the refresh in flight (if any) is back.
      form.MemoryUpdateTimer.stop();
      PumpUntil([&] { return !form.RefreshInFlight(); }, std::chrono::seconds(5));
      PostedCallTimer posted(&form);
      std::vector<double> cpu, wall;
      int skipped = 0;
      for (auto _ : state) {
        QEventLoop loop;
        QTimer::singleShot(500, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        posted.TakeSeconds();
        const double cpu0 = benchsupport::ThreadCpuSeconds();
        if (form.RefreshInFlight()) ++skipped;
        const auto start = std::chrono::steady_clock::now();
        form.MemoryUpdateTimerTimer();
        const double tick = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        loop.exec();
        const double used = benchsupport::ThreadCpuSeconds() - cpu0;
        cpu.push_back(used);
        wall.push_back(tick + posted.TakeSeconds());
        state.SetIterationTime(used);
      }
      state.counters["cpu_median_ms"] = Median(cpu) * 1e3;
      state.counters["cpu_max_ms"] = *std::max_element(cpu.begin(), cpu.end()) * 1e3;
      state.counters["wall_median_ms"] = Median(wall) * 1e3;
      state.counters["wall_max_ms"] = *std::max_element(wall.begin(), wall.end()) * 1e3;
      state.counters["results"] = posted.calls;
      state.counters["skipped_ticks"] = skipped;
      state.counters["boxes"] = boxes;
    }
    form.close();
  }
  platform::SetModalDialogHandler(previousDialog);
  platform::SetMessageBoxHandler(previousBox);
}
BENCHMARK(BM_WindowTickOverRtu)
    ->Arg(9600)
    ->Arg(2400)
    ->ArgNames({"baud"})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(10)
    ->UseManualTime();

}  // namespace
