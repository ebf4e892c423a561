// An experiment recorded by the recorder (TDSaver) into an archive folder, for the review
// program's tests and benchmarks: channels of simulated decoders fed a test signal at their
// sample rate, with a pause (a break of kind 12 and its recovery) in the middle; the events,
// channel records, catalog entry and GlobalParametrs are those the recorder writes at the stop.
#pragma once

#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "archive/archive_contents.h"
#include "channels/recording/ds_saver.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/experiment_files.h"
#include "channels/recording/sobitie_record.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"

namespace reviewtest {

struct RecordedChannel {
  int32_t channel = 1;
  uint8_t decoderType = kTypeSimulatorD34;
  uint32_t componentCount = 1;  // components the window shows
  uint8_t extraQuantity = 0;    // a single-component channel's further quantities (speed, power)
  // Sets the channel's configuration up (sensor names, units, limits, decimals); null: the
  // defaults. The fields above and the sample period are set after it.
  std::function<void(ChannelConfig&)> configure = nullptr;
  // The decoder's differences; null: the simulator's of the decoder type.
  const DifferencesRow* differences = nullptr;
  // The value of slot j at time t; null: TestSignal.
  std::function<float(int j, double t)> signal = nullptr;
};

struct RecordingPlan {
  std::string experimentName = "Опыт";
  double seconds = 1.0;
  double samplePeriod = 0.0002;  // 5 kHz
  double pauseFrom = 0.4;        // no samples from here ...
  double pauseTo = 0.6;          // ... to here
  int32_t kuz = 1;
  int32_t axisMax = 60;
  archive::ArchiveFileIo* io = nullptr;  // the channel files' operations (null: the real files)
  // A disk that stalls from stallFrom to stallTo: hold(true), then hold(false) (null: none). The
  // feed does not wait for the writers meanwhile, so a stall longer than the recorder's queue
  // loses samples.
  std::function<void(bool)> hold;
  double stallFrom = -1;
  double stallTo = -1;
  // The user's events (a click of the event button: type 14, "Click") at their times, with their
  // texts; recorded in every channel.
  std::vector<std::pair<double, std::string>> userEvents;
  // Stretches (start, length) in which the device gave no sample while the recording went on
  // (polls without an answer): no samples from start to start + length, and the channel's own
  // gap event at the last sample before, as the measuring program keeps it; in every channel.
  std::vector<std::pair<double, double>> dataGaps;
};

struct RecordedExperiment {
  std::string relativePath;
  std::string folder;
};

inline float TestSignal(int component, double t) {
  return static_cast<float>(100.0 * std::sin(2.0 * M_PI * (1.0 + component) * t) + component);
}

// Records the channels into the archive root; returns where the experiment went.
inline RecordedExperiment RecordExperiment(const std::string& archiveRoot,
                                           std::span<const RecordedChannel> channels,
                                           const RecordingPlan& plan) {
  GlobalSettings settings;
  settings.AxisMaxInt = plan.axisMax;
  settings.KolKan = static_cast<int32_t>(channels.size());
  settings.KUZ = plan.kuz;
  const GlobalParametrs params = MakeGlobalParametrs(settings, 1, false);

  struct Channel {
    ChannelConfig config;
    DecoderDifferences differences;
    TDSChannel* recorder = nullptr;
    std::vector<SobitieRecord> events;
    std::function<float(int, double)> signal;
  };
  std::vector<std::unique_ptr<Channel>> recorded;
  auto saver = std::make_unique<TDSaver>(plan.experimentName, 0, &params, archiveRoot, plan.io);
  static constexpr uint8_t kKinds[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  for (const RecordedChannel& c : channels) {
    auto ch = std::make_unique<Channel>();
    if (c.configure) c.configure(ch->config);
    ch->signal = c.signal;
    ch->config.DecoderType = c.decoderType;
    ch->config.ComponentCount = c.componentCount;
    ch->config.ExtraQuantity = c.extraQuantity;
    ch->config.DecoderOff = 0;
    ch->config.SamplePeriod = static_cast<float>(plan.samplePeriod);
    const DifferencesRow& row = c.differences != nullptr             ? *c.differences
                                : c.decoderType == kTypeSimulatorD38 ? kDifferencesSimulator6
                                                                     : kDifferencesSimulator;
    ch->differences = MakeDecoderDifferences(row, 1, 0);
    ch->recorder = saver->AddChannel(c.channel, kSensorCount, kKinds, &ch->config, &ch->differences);
    recorded.push_back(std::move(ch));
  }
  auto event = [&recorded](int32_t type, int32_t number, double time, const char* text) {
    for (auto& ch : recorded) ch->events.push_back(RecordingEvent(type, number, time, text));
  };

  saver->Start(0);
  int32_t eventNumber = 1;
  event(kEventStart, eventNumber++, 0, "Начало записи в файл");
  size_t userEvent = 0;
  size_t dataGap = 0;
  double lastSample = 0;
  const auto total = static_cast<int64_t>(std::llround(plan.seconds / plan.samplePeriod));
  bool paused = false;
  bool holding = false;
  SampleRecord sample;
  for (int64_t k = 0; k < total; ++k) {
    const double t = static_cast<double>(k) * plan.samplePeriod;
    if (!paused && t >= plan.pauseFrom && t < plan.pauseTo) {
      paused = true;
      event(kEventPause, eventNumber++, t, "Запись в файл приостановлена");
      for (auto& ch : recorded) ch->recorder->Break(kEventPause);
    }
    if (paused && t >= plan.pauseTo) {
      paused = false;
      event(kEventResume, eventNumber++, t, "Запись в файл продолжена");
      for (auto& ch : recorded) ch->recorder->Recovery();
    }
    if (paused) continue;
    if (dataGap < plan.dataGaps.size() && t >= plan.dataGaps[dataGap].first) {
      const auto [from, length] = plan.dataGaps[dataGap];
      if (t < from + length) continue;
      // The first sample after the stretch: the gap is told at the last one before it.
      for (auto& ch : recorded) {
        SobitieRecord gap =
            RecordingEvent(kEventClick, eventNumber, lastSample, DataGapEventText(t - lastSample));
        gap.SetShortText(kDataGapShortText);
        ch->events.push_back(gap);
      }
      ++eventNumber;
      ++dataGap;
    }
    const bool stalled = plan.hold && t >= plan.stallFrom && t < plan.stallTo;
    if (stalled != holding) plan.hold(holding = stalled);
    for (; userEvent < plan.userEvents.size() && plan.userEvents[userEvent].first <= t; ++userEvent)
      event(kEventClick, eventNumber++, t, plan.userEvents[userEvent].second.c_str());
    sample.Time = t;
    for (auto& ch : recorded) {
      for (int j = 0; j < kSensorCount; ++j)
        sample.SetValue(j, ch->signal ? ch->signal(j, t) : TestSignal(j, t));
      ch->recorder->SaveToFile(sample);
    }
    lastSample = t;
    // Faster than real time: let the writers keep within their queues, so nothing is lost.
    if (k % 4096 == 4095 && !stalled) {
      for (auto& ch : recorded) {
        for (;;) {
          const RecorderStats s = ch->recorder->Stats();
          if (s.handed < s.written + s.capacity / 2 || ch->recorder->WriterFailed()) break;
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    }
  }
  if (holding) plan.hold(false);
  event(kEventStop, eventNumber, plan.seconds, "Конец записи в файл");
  for (auto& ch : recorded) ch->recorder->StopZapis(RecordingEventsForStop(ch->events));
  saver->StopZapis();
  RecordedExperiment out;
  out.relativePath = saver->RelativePath();
  out.folder = saver->ExperimentDirectory();
  saver->CloseChannels();
  return out;
}

}  // namespace reviewtest
