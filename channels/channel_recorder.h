// What a channel window asks of its recorder (the per-channel part of an experiment recording).
// The window holds a non-owning pointer, null while nothing records; the recorder's saver owns
// the object. The calls come from the GUI thread; the recorder serialises them with the samples
// that reach it on the reading thread.
#pragma once

#include <cstdint>

class IChannelRecorder {
 public:
  virtual ~IChannelRecorder() = default;

  // Opens the channel's files at the given start time; 1 when it had already started, else 0.
  virtual int32_t Start(double startTime) = 0;
  // The data stop flowing (kind: the event type that caused it, 12, 15 or 17).
  virtual void Break(int32_t kind) = 0;
  // The data flow again after a break.
  virtual void Recovery() = 0;
};
