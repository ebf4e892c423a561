// What a channel window asks of its recorder (the per-channel part of an experiment recording).
// The window holds a non-owning pointer, null while nothing records; the recorder's saver owns
// the object. SaveToFile comes from the reading thread, the other calls from the GUI thread; the
// recorder serialises them. No Qt here: the recorder (channels/recording) implements it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "archive/direct_access.h"
#include "channels/recording/sobitie_record.h"

class IChannelRecorder {
 public:
  virtual ~IChannelRecorder() = default;

  // Opens the channel's files at the given start time; 1 when it had already started, else 0.
  virtual int32_t Start(double startTime) = 0;
  // One sample on the recording's time axis (reading thread). Never waits for the disk.
  virtual void SaveToFile(const SampleRecord& sample) = 0;
  // One sample of a saved fragment (GUI thread): as SaveToFile, but a full queue is waited on
  // until the writer has made room rather than losing the sample.
  virtual void SaveHeldSample(const SampleRecord& sample) { SaveToFile(sample); }
  // The data stop flowing (kind: the event type that caused it, 12, 15 or 17).
  virtual void Break(int32_t kind) = 0;
  // The data flow again after a break.
  virtual void Recovery() = 0;
  // Ends the channel's recording; events are the channel events to store with it.
  virtual void StopZapis(std::span<const SobitieRecord> events) = 0;
  // The events as the stop would store them, whenever they change (GUI thread): kept on disk
  // while recording, so that an interrupted recording still has them.
  virtual void KeepEvents(std::span<const SobitieRecord> /*events*/) {}
  // The text the stop event will be stored with when it is not the window's own: a recording
  // ended by a failed write says why ("Запись прервана: <cause>"). Empty for an ordinary stop.
  // The window gives its own stop event this text, so that its list shows what is stored.
  virtual std::string StopEventText() const { return {}; }
};
