// Saving a fragment [begin, end] of the data a channel window holds (the points of its charts)
// into the channel's recorder of a saved fragment, for the single- and the multi-component
// windows alike (the live windows' SaveMeasurementResults and GetPointCount call these).
//
// The points of [begin, end] are copied out of the charts first; the samples are then written
// from the copy through the window's recorder, so nothing that runs meanwhile can change what is
// written. The event loop is never entered: the host's save progress is stepped (StepProgress)
// every kProgressStep points and the dialog repaints when control returns to it.
//
// The fragment's events ("Начало фрагмента", the events inside it, "Конец фрагмента") are handed
// to the recorder when the channel is prepared (PrepareFragment), before its files are opened, so
// its writer puts them on the disk before the channel's journal, as a recording keeps its events
// from the start: a save killed at any moment leaves a fragment whose events are whole.
//
// Breaks and recoveries come from the channel's events (FragmentBreakList). Before a sample is
// stored every entry whose time is reached is applied in order, so an entry before begin costs no
// sample and a recovery lets the sample at its time into the new fragment. Samples go through
// IChannelRecorder::SaveHeldSample: a full recorder queue is waited on, never a lost sample.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "archive/direct_access.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/base_channel.h"

class IChannelRecorder;
class IMainHost;
class QCPGraph;
class TFMultiComponent;
class TFSingleComponent;

namespace fragmentsave {

inline constexpr int kProgressStep = 100;

// One entry of the break list: a break of the given kind (12, 15, 17) or a recovery (13, 16, 18).
struct BreakEntry {
  double time = 0;
  bool recovery = false;
  int32_t kind = 0;
  bool operator==(const BreakEntry&) const = default;
};

// Prepares the window's channel for the fragment [begin, end] of the current saver
// (PrepareZapis with the fragment's kinds) and hands its recorder the fragment's events
// (FragmentEvents), which its writer keeps on disk from its start. Call before the saver starts.
void PrepareFragment(TFBaseChannel& window, const TFBaseChannel::RecordingKinds& kinds, double begin,
                     double end);

// The channel's events in order: 13, 16 and 18 give recoveries; 12, 15 and 17 breaks of their
// type; every other type (14 among them) nothing.
std::vector<BreakEntry> FragmentBreakList(std::span<const SobitieRecord> events);

// The points of one chart series from the first not before begin to the last not after end.
struct SeriesCopy {
  std::vector<double> times;
  std::vector<float> values;
};
SeriesCopy CopySeries(const QCPGraph* graph, double begin, double end);

// What a fragment is written from: the main times and up to six values per point, and the speed
// (with the power, angle or second extra quantity beside it) walked alongside.
struct FragmentCopy {
  std::vector<double> times;
  std::vector<std::vector<float>> values;  // per component, each as long as times (missing: 0)
  bool withSpeed = false;
  SeriesCopy speed;             // value 7
  SeriesCopy second;            // value 8, at the speed series' indexes (missing points: 0)
  bool secondOwnTimes = false;  // value 8 has times of its own (the multi-component angle chart)
};

// Writes the copy into the recorder (null: nothing) and steps the host's progress (null: none).
// Returns the number of samples handed.
int64_t WriteFragment(const FragmentCopy& copy, IChannelRecorder* recorder,
                      std::span<const BreakEntry> breaks, IMainHost* host);
// The same with step (may be empty) called every kProgressStep points in place of the host's.
int64_t WriteFragment(const FragmentCopy& copy, IChannelRecorder* recorder,
                      std::span<const BreakEntry> breaks, const std::function<void()>& step);

// The fragment of a live window off the GUI thread: the points, the break list and the window's
// recorder are taken now (GUI thread); the writer hands the samples (waiting for room in the
// recorder's queue) on any one thread, before the recorder's stop is finished, calling step every
// kProgressStep points. Empty for a window that saves no fragment of its own this way (its
// SaveMeasurementResults does whatever it does, on the GUI thread).
using FragmentWriterFn = std::function<int64_t(const std::function<void()>& step)>;
FragmentWriterFn FragmentWriter(TFBaseChannel& window, double begin, double end);

// The single-component window: the main series, with ExtraQuantity the first extra series as
// speed and the second as power (or angle). Returns 0.
int32_t SaveSingle(TFSingleComponent& window, double begin, double end);
int32_t PointCountSingle(const TFSingleComponent& window);
FragmentCopy CopySingle(const TFSingleComponent& window, double begin, double end);

// The multi-component window: the six component charts point index by point index, with
// ExtraQuantity the speed chart (component 7) as value 7 and, for ExtraQuantity 2, the angle
// chart (component 8) as value 8. Returns 0.
int32_t SaveMulti(TFMultiComponent& window, double begin, double end);
int32_t PointCountMulti(const TFMultiComponent& window);
FragmentCopy CopyMulti(const TFMultiComponent& window, double begin, double end);

}  // namespace fragmentsave
