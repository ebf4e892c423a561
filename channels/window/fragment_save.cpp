/*
 * Copies the points a window's charts hold between two times and replays them, with the breaks and
 * recoveries from its event list, into the window's recorder. PrepareFragment comes first; then
 * SaveSingle or SaveMulti copy and write in one call, or FragmentWriter copies at once and returns
 * a function that writes later. Both ways end in the WriteFragment that takes a step function. It
 * moves through the break list and the speed and second series only forward, so these and the main
 * times must be in rising time order.
 */
#include "channels/window/fragment_save.h"

#include <algorithm>
#include <cmath>

#include "channels/charts/base_chart.h"
#include "channels/charts/complex_chart.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/event_handover.h"
#include "channels/recording/host.h"
#include "channels/window/multi_component.h"
#include "channels/window/multi_dynamic.h"
#include "channels/window/single_component.h"
#include "channels/window/single_dynamic.h"
#include "foundation/dbg_print.h"
#include "qcustomplot.h"

namespace fragmentsave {

namespace {

// Index of the first point not before begin and one past the last not after end.
std::pair<int, int> PointRangeOf(const QCPGraph* graph, double begin, double end) {
  if (graph == nullptr) return {0, 0};
  const QCPGraphDataContainer& d = *graph->data();
  const int n = d.size();
  // Testing for not >= also skips a NaN key. With keys 0, 1, 2, 3 and the range [1, 2] the result
  // is {1, 3}; as last starts at first, a begin later than end gives an empty range.
  int first = 0;
  while (first < n && !(d.at(first)->key >= begin)) ++first;
  int last = first;
  while (last < n && d.at(last)->key <= end) ++last;
  return {first, last};
}

float ValueAt(const QCPGraph* graph, int index) {
  if (graph == nullptr || index < 0 || index >= graph->data()->size()) return 0.0f;
  const double v = graph->data()->at(index)->value;
  // NaN, a missing graph and an index past the end all become 0, so a series shorter than the one
  // that sets the times can be read by the same indexes.
  return std::isnan(v) ? 0.0f : static_cast<float>(v);
}

// The speed series' index whose time was last reached at t (the first point of the copy before
// any is reached).
size_t Advance(const std::vector<double>& times, size_t index, double t) {
  while (index + 1 < times.size() && times[index + 1] <= t) ++index;
  // The index never goes back, so t must not fall between calls. With times 0, 10, 20 and t 15 it
  // stops at 1, and that value holds until t reaches 20.
  return index;
}

void ApplyBreak(IChannelRecorder* recorder, const BreakEntry& e) {
  if (recorder == nullptr) return;
  if (e.recovery)
    recorder->Recovery();
  else
    recorder->Break(e.kind);
}

const QCPGraph* GraphOf(const TRBaseChart* chart) {
  return chart != nullptr ? chart->Graph() : nullptr;
}

void LogBegin(const char* tag, double begin, double end) {
  DbgPrintf(1, tag, "Вход Begin=%0.4f End=%0.4f", begin, end);
}

// The copy through the window's recorder with the window's break list; 0.
int32_t WriteFromWindow(TFBaseChannel& window, const FragmentCopy& copy) {
  const std::vector<BreakEntry> breaks = FragmentBreakList(window.ChannelEvents());
  WriteFragment(copy, window.Recording().Recorder(), breaks, window.Host());
  return 0;
}

}  // namespace

void PrepareFragment(TFBaseChannel& window, const TFBaseChannel::RecordingKinds& kinds, double begin,
                     double end) {
  window.PrepareZapis(kinds);
  if (IChannelRecorder* recorder = window.Recording().Recorder())
    recorder->KeepEvents(FragmentEvents(window.ChannelEvents(), begin, end));
}

// Nothing is cut to the fragment's range: WriteFragment applies the entries earlier than begin, in
// order, ahead of the first sample.
std::vector<BreakEntry> FragmentBreakList(std::span<const SobitieRecord> events) {
  std::vector<BreakEntry> list;
  for (const SobitieRecord& e : events) {
    switch (e.TSobitia) {
      case kEventResume:
      case kEventTransducerOn:
      case kEventDecoderOn:
        list.push_back({e.TimeSob, true, e.TSobitia});
        break;
      case kEventPause:
      case kEventTransducerOff:
      case kEventDecoderOff:
        list.push_back({e.TimeSob, false, e.TSobitia});
        break;
      default:
        break;
    }
  }
  return list;
}

SeriesCopy CopySeries(const QCPGraph* graph, double begin, double end) {
  SeriesCopy c;
  const auto [first, last] = PointRangeOf(graph, begin, end);
  c.times.reserve(size_t(last - first));
  c.values.reserve(size_t(last - first));
  for (int i = first; i < last; ++i) {
    c.times.push_back(graph->data()->at(i)->key);
    c.values.push_back(ValueAt(graph, i));
  }
  return c;
}

int64_t WriteFragment(const FragmentCopy& copy, IChannelRecorder* recorder,
                      std::span<const BreakEntry> breaks, IMainHost* host) {
  std::function<void()> step;
  // A null host leaves step empty, which WriteFragment tests for before each call.
  if (host != nullptr) step = [host] { host->StepProgress(false); };
  return WriteFragment(copy, recorder, breaks, step);
}

int64_t WriteFragment(const FragmentCopy& copy, IChannelRecorder* recorder,
                      std::span<const BreakEntry> breaks, const std::function<void()>& step) {
  size_t nextBreak = 0;
  size_t speedIndex = 0;
  size_t secondIndex = 0;
  int64_t handed = 0;
  // Indexes 0 to 5 belong to the components; 6 and 7 are filled with speed and second below, so
  // the loop must not run past six.
  const size_t components = std::min<size_t>(copy.values.size(), 6);
  for (size_t k = 0; k < copy.times.size(); ++k) {
    const double t = copy.times[k];
    // Also true at k 0: 250 points call step three times, at 0, 100 and 200.
    if (k % kProgressStep == 0 && step) step();
    SampleRecord sample;
    sample.Time = t;
    for (size_t j = 0; j < components; ++j) sample.SetValue(int(j), copy.values[j][k]);
    float speed = 0, second = 0;
    if (copy.withSpeed && !copy.speed.times.empty()) {
      speedIndex = Advance(copy.speed.times, speedIndex, t);
      speed = copy.speed.values[speedIndex];
      // Without times of its own the second series goes by the speed index; where it is shorter
      // the value stays 0.
      if (!copy.secondOwnTimes && speedIndex < copy.second.values.size())
        second = copy.second.values[speedIndex];
    }
    if (copy.withSpeed && copy.secondOwnTimes && !copy.second.times.empty()) {
      // Needs an index of its own, since these points need not match the speed points in number or
      // time.
      secondIndex = Advance(copy.second.times, secondIndex, t);
      second = copy.second.values[secondIndex];
    }
    sample.SetValue(6, speed);
    sample.SetValue(7, second);
    // Every entry reached goes in order: a break before begin is not spent on a sample, and the
    // sample at a recovery's time opens the new fragment.
    while (nextBreak < breaks.size() && breaks[nextBreak].time <= t)
      ApplyBreak(recorder, breaks[nextBreak++]);
    // Entries up to and including t have been applied by now: with entries at 3 and 5, the sample
    // at 5 follows both. Entries later than the last sample are never applied.
    if (recorder != nullptr) recorder->SaveHeldSample(sample);
    // Counts with a null recorder too, so the result equals the number of main times.
    ++handed;
  }
  return handed;
}

// ---- Single-component window -----------------------------------------------------------------------------

FragmentCopy CopySingle(const TFSingleComponent& window, double begin, double end) {
  FragmentCopy c;
  const TRComplexChart* chart = window.Chart();
  if (chart == nullptr) return c;
  SeriesCopy main = CopySeries(chart->Graph(), begin, end);
  c.times = std::move(main.times);
  c.values.push_back(std::move(main.values));
  if (window.Config()->ExtraQuantity != 0 && chart->Extra1Series() != nullptr) {
    c.withSpeed = true;
    // Extra1Series sets the range and Extra2Series is read at the same indexes. secondOwnTimes
    // stays false, which makes WriteFragment step both by the speed times.
    const auto [first, last] = PointRangeOf(chart->Extra1Series(), begin, end);
    for (int i = first; i < last; ++i) {
      c.speed.times.push_back(chart->Extra1Series()->data()->at(i)->key);
      c.speed.values.push_back(ValueAt(chart->Extra1Series(), i));
      c.second.values.push_back(ValueAt(chart->Extra2Series(), i));
    }
  }
  return c;
}

int32_t PointCountSingle(const TFSingleComponent& window) {
  const TRComplexChart* chart = window.Chart();
  return chart != nullptr && chart->Graph() != nullptr ? chart->Graph()->dataCount() : 0;
}

int32_t SaveSingle(TFSingleComponent& window, double begin, double end) {
  LogBegin("TFSingleDynamic::SaveMeasurementResults", begin, end);
  return WriteFromWindow(window, CopySingle(window, begin, end));
}

// ---- Multi-component window
// ---------------------------------------------------------------------------------

FragmentCopy CopyMulti(const TFMultiComponent& window, double begin, double end) {
  FragmentCopy c;
  // The points are walked by index; the first chart present gives the times.
  const QCPGraph* master = nullptr;
  for (int j = 0; j < 6 && master == nullptr; ++j) master = GraphOf(window.ComponentChart(j));
  if (master == nullptr) return c;
  // The range is found on the master alone and used as indexes into the other charts, so point i
  // must mean the same moment in each of them.
  const auto [first, last] = PointRangeOf(master, begin, end);
  c.times.reserve(size_t(last - first));
  for (int i = first; i < last; ++i) c.times.push_back(master->data()->at(i)->key);
  // Always six, so a missing chart leaves zeros in its own place and the later components keep
  // their numbers.
  c.values.resize(6);
  for (int j = 0; j < 6; ++j) {
    const QCPGraph* g = GraphOf(window.ComponentChart(j));
    c.values[size_t(j)].reserve(c.times.size());
    for (int i = first; i < last; ++i) c.values[size_t(j)].push_back(ValueAt(g, i));
  }
  const uint8_t kind = window.Config()->ExtraQuantity;
  if (kind != 0) {
    c.withSpeed = true;
    // Cut by its own times, not by the master's indexes; WriteFragment matches the two by time. A
    // missing speed chart gives an empty series, written as 0.
    c.speed = CopySeries(GraphOf(window.ComponentChart(TFMultiComponent::kSpeedComponent)), begin, end);
    // For any other nonzero kind second stays empty and is written as 0.
    if (kind == 2) {
      c.secondOwnTimes = true;
      c.second = CopySeries(GraphOf(window.ComponentChart(TFMultiComponent::kAngleComponent)), begin, end);
    }
  }
  return c;
}

int32_t PointCountMulti(const TFMultiComponent& window) {
  int32_t count = 0;
  for (int j = 0; j < 6; ++j)
    if (const QCPGraph* g = GraphOf(window.ComponentChart(j)))
      count = std::max(count, int32_t(g->dataCount()));
  return count;
}

int32_t SaveMulti(TFMultiComponent& window, double begin, double end) {
  LogBegin("TFMultiDynamic::SaveMeasurementResults", begin, end);
  return WriteFromWindow(window, CopyMulti(window, begin, end));
}

// ---- Off the GUI thread ------------------------------------------------------------------------------

FragmentWriterFn FragmentWriter(TFBaseChannel& window, double begin, double end) {
  // The windows whose SaveMeasurementResults is SaveSingle or SaveMulti.
  FragmentCopy copy;
  if (auto* single = dynamic_cast<TFSingleDynamic*>(&window)) {
    LogBegin("TFSingleDynamic::SaveMeasurementResults", begin, end);
    copy = CopySingle(*single, begin, end);
  } else if (auto* multi = dynamic_cast<TFMultiDynamic*>(&window)) {
    LogBegin("TFMultiDynamic::SaveMeasurementResults", begin, end);
    copy = CopyMulti(*multi, begin, end);
  } else {
    // The caller must test for this empty function, since calling it throws
    // std::bad_function_call.
    return {};
  }
  // The lambda owns its points and breaks and touches neither the window nor its charts, which
  // lets it run off the GUI thread; the recorder is a bare pointer and must live until the writer
  // returns.
  return [copy = std::move(copy), breaks = FragmentBreakList(window.ChannelEvents()),
          recorder = window.Recording().Recorder()](const std::function<void()>& step) {
    return WriteFragment(copy, recorder, breaks, step);
  };
}

}  // namespace fragmentsave
