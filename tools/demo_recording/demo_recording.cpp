// demo_recording [--d35 | --hour] <archive folder>: records a demo experiment of today into the archive
// folder and its catalog, for the archive programs (Quillon, Tamsin, Review) on the demo store: a
// minute of two channels at 100 samples a second with a pause of the recording from 25 s to 32 s;
// channel 1 a torque transducer with its speed, channel 2 a six-component one (150 kN, 50 kNm)
// loaded in three cycles. With --d35 a second experiment follows, recorded by the recorder
// (TDSaver) as the measuring program records it: a minute of one D35 channel (RS-485, MODBUS; 50
// samples a second, the decoder's default averaging) on a test bench, the torque held at 300 N·m
// with its speed and power, a pause from 25 s to 32 s, a user's event at 15 s and, at 45 s, a
// stretch of 1.2 s in which the device answered no poll (the channel's own gap event). With --hour
// a second experiment follows instead, recorded by the recorder as well: an hour and five seconds of
// eight channels (50 samples a second each, about 1.4 million samples; a few seconds' work), a
// pause from 1800 s to 1810 s and user's events at 1204.12 s and 3603.1 s, for what an hour's
// recording shows: four-digit times, eight channels' rows, an export that takes a while. Exit
// status 0 when the experiments were written.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/date_time.h"
#include "decoders/decoder_codes.h"
#include "tools/demo_archive.h"
#include "tools/recorded_experiment.h"

namespace {

constexpr double kStep = 0.01;  // s
constexpr int64_t kSamples = 6000;
constexpr double kPauseFrom = 25;  // s
constexpr double kPauseTo = 32;
constexpr int64_t kPauseAt = 2500;  // the first sample after the pause

double TimeOf(int64_t i) {
  const double t = double(i) * kStep;
  return i < kPauseAt ? t : t + (kPauseTo - kPauseFrom);
}

void SetSensor(SensorConfig& s, const char* name, const char* quantity, const char* unit, float limit,
               int32_t decimals) {
  s.InUse = 1;
  s.SetNames(name, quantity);
  s.SetUnit(unit);
  s.UpperLimit = limit;
  s.LowerLimit = -limit;
  s.Decimals = decimals;
}

demoarchive::ChannelRecording TorqueChannel(ChannelConfig& config) {
  config.DecoderType = 4;  // the simulator
  for (auto& s : config.Sensors) s.InUse = 0;
  SetSensor(config.Sensors[0], "M", "Крутящий момент", "Nm", 200, -2);
  SetSensor(config.Sensors[6], "n", "Частота вр.", "rpm", 3000, 0);
  config.Sensors[6].LowerLimit = 0;
  config.SetTransducerType("Датчик крутящего момента");
  config.SetIdText("00A1B2");
  demoarchive::ChannelRecording c;
  c.channel = 1;
  c.config = &config;
  c.components = 8;
  c.samples = kSamples;
  c.sample = [](int64_t i, SampleRecord& r) {
    const double t = TimeOf(i);
    r.Time = t;
    const double speed = 1500 + 1000 * std::sin(2 * M_PI * t / 60);
    r.SetValue(0, float(0.05 * speed + 12 * std::sin(2 * M_PI * t / 4)));
    r.SetValue(6, float(speed));
  };
  return c;
}

demoarchive::ChannelRecording SixComponentChannel(ChannelConfig& config) {
  config.DecoderType = 14;  // the six-component simulator
  for (auto& s : config.Sensors) s.InUse = 0;
  const char* names[6] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz"};
  for (int k = 0; k < 6; ++k)
    SetSensor(config.Sensors[size_t(k)], names[k], k < 3 ? "Сила" : "Крутящий момент", k < 3 ? "kN" : "kNm",
              k < 3 ? 150 : 50, -2);
  config.SetTransducerType("Датчик силы и момента");
  config.SetIdText("00C3D4E5F60718");
  demoarchive::ChannelRecording c;
  c.channel = 2;
  c.config = &config;
  c.components = 6;
  c.samples = kSamples;
  c.sample = [](int64_t i, SampleRecord& r) {
    // Three loading cycles of 20 s: Fz up to 120 kN and back, Mz following it with hysteresis.
    const double t = TimeOf(i);
    r.Time = t;
    const double phase = 2 * M_PI * t / 20;
    const double fz = 60 * (1 - std::cos(phase));
    r.SetValue(0, float(3 * std::sin(phase)));
    r.SetValue(1, float(2 * std::cos(phase)));
    r.SetValue(2, float(fz));
    r.SetValue(3, float(0.05 * fz));
    r.SetValue(4, float(-0.03 * fz));
    r.SetValue(5, float(0.3 * fz + 4 * std::sin(phase)));
  };
  return c;
}

// The D35 bench: the torque rises to 300 N·m in 10 s, holds it exactly to 22 s, then follows the
// load around 250 N·m; the speed near 2950 rpm; the power their product (kW).
double BenchTorque(double t) {
  if (t < 10) return 30 * t;
  if (t < 22) return 300;
  return 250 + 40 * std::sin(2 * M_PI * (t - 22) / 16);
}

double BenchSpeed(double t) {
  return 2950 + 30 * std::sin(2 * M_PI * t / 20);
}

float D35BenchSignal(int slot, double t) {
  switch (slot) {
    case 0:
      return float(BenchTorque(t));
    case 6:
      return float(BenchSpeed(t));
    case 7:
      return float(BenchTorque(t) * BenchSpeed(t) * 2 * M_PI / 60 / 1000);
    default:
      return 0;
  }
}

// The channel as the measuring program records it after the D35's service information: the
// torque, the speed and the power in kW (prefix index 3), and the place of the channel window it
// showed (the window's designed size).
void D35BenchConfig(ChannelConfig& config) {
  for (auto& s : config.Sensors) s.InUse = 0;
  SetSensor(config.Sensors[0], "M", "Крутящий момент", "Н·м", 500, -2);
  SetSensor(config.Sensors[6], "Частота вр.", "Частота вр.", "rpm", 6000, 0);
  config.Sensors[6].LowerLimit = 0;
  SetSensor(config.Sensors[7], "Мощность", "Мощность", "kW", 300, -1);
  config.PowerPrefixIndex = 3;
  config.SetTransducerType("Датчик крутящего момента");
  config.SetIdText("D35-0017");
  config.MODBUS_DeviceAddress = 1;
  config.WindowState = 0;
  config.Left = 0;
  config.Top = 0;
  config.Width = 1051;
  config.Height = 542;
}

int RecordD35Bench(const std::filesystem::path& root) {
  reviewtest::RecordedChannel channel;
  channel.channel = 1;
  channel.decoderType = kTypeD35Rs485;
  channel.componentCount = 1;
  channel.extraQuantity = 2;  // speed and power
  channel.configure = D35BenchConfig;
  channel.differences = &kDifferencesD35;
  channel.signal = D35BenchSignal;
  reviewtest::RecordingPlan plan;
  plan.experimentName = "Стенд D35: 300 Н·м";
  plan.seconds = 60;
  plan.samplePeriod = 0.02;
  plan.pauseFrom = kPauseFrom;
  plan.pauseTo = kPauseTo;
  plan.userEvents = {{15.0, "Момент 300 Н·м"}};
  plan.dataGaps = {{45.0, 1.2}};
  const reviewtest::RecordedExperiment recorded =
      reviewtest::RecordExperiment(root.string(), std::span(&channel, 1), plan);
  if (recorded.relativePath.empty()) {
    std::fprintf(stderr, "demo_recording: the D35 experiment was not recorded in %s\n", root.c_str());
    return 1;
  }
  std::printf("Experiment %s recorded in %s\n", recorded.relativePath.c_str(), root.c_str());
  return 0;
}

// An hour's recording of eight torque channels on a test bench.
int RecordEightChannelHour(const std::filesystem::path& root) {
  std::vector<reviewtest::RecordedChannel> channels(8);
  for (size_t i = 0; i < channels.size(); ++i) {
    reviewtest::RecordedChannel& c = channels[i];
    c.channel = int32_t(i + 1);
    c.configure = [i](ChannelConfig& config) {
      for (auto& s : config.Sensors) s.InUse = 0;
      SetSensor(config.Sensors[0], "M", "Крутящий момент", "Nm", 200, -2);
      config.SetTransducerType("Датчик крутящего момента");
      config.SetIdText("00H" + std::to_string(i + 1));
    };
    c.signal = [i](int j, double t) {
      return j == 0 ? float(100 * std::sin(2 * M_PI * t / (20 + 5 * double(i))) + 10 * double(i)) : 0.0F;
    };
  }
  reviewtest::RecordingPlan plan;
  plan.experimentName = "Час работы стенда";
  plan.seconds = 3605;
  plan.samplePeriod = 0.02;
  plan.pauseFrom = 1800;
  plan.pauseTo = 1810;
  plan.userEvents = {{1204.12, "Нагрузка"}, {3603.1, "Разгрузка"}};
  const reviewtest::RecordedExperiment recorded = reviewtest::RecordExperiment(root.string(), channels, plan);
  if (recorded.relativePath.empty()) {
    std::fprintf(stderr, "demo_recording: the hour's experiment was not recorded in %s\n", root.c_str());
    return 1;
  }
  std::printf("Experiment %s recorded in %s\n", recorded.relativePath.c_str(), root.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool d35 = argc == 3 && std::strcmp(argv[1], "--d35") == 0;
  const bool hour = argc == 3 && std::strcmp(argv[1], "--hour") == 0;
  if (argc != 2 && !d35 && !hour) {
    std::fprintf(stderr, "usage: demo_recording [--d35 | --hour] <archive folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[argc - 1];
  std::error_code ec;
  std::filesystem::create_directories(root, ec);
  TArchiveContents contents(root.string());
  const double now = archive::NowDateTime();
  const double date = std::floor(now);
  const int32_t number = contents.GetNextLocalNumber(date);
  ChannelConfig torque, six;
  demoarchive::ChannelRecording channels[] = {TorqueChannel(torque), SixComponentChannel(six)};
  for (auto& c : channels) c.pauseBefore = [](int64_t i) { return i == kPauseAt; };
  ExperimentInfo info = demoarchive::WriteExperiment(root, archive::ExperimentRelativePath(date, number),
                                                     "Нагружение с паузой", channels);
  info.Date = date;
  info.LocalNumber = number;
  info.TimeStart = std::floor(now * 24) / 24;  // the hour that began the recording
  info.TimeStop = info.TimeStart + (TimeOf(kSamples - 1)) / 86400;
  if (contents.AddExperiment(info) != 0) {
    std::fprintf(stderr, "demo_recording: cannot add the experiment to the catalog of %s\n", root.c_str());
    return 1;
  }
  std::printf("Experiment %s recorded in %s\n", archive::GetRelativePath(info).c_str(), root.c_str());
  if (hour) return RecordEightChannelHour(root);
  return d35 ? RecordD35Bench(root) : 0;
}
