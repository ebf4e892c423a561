// What the end-to-end tests of the current-generation families share around a channel: the quick
// bring-up pauses and the closing of the channel when a test ends.
#pragma once

#include <memory>

#include "foundation/timeouts.h"
#include "tests/decoders/recording_listener.h"

namespace decodertest {

// Quick identification and state polls, 10 ms pauses of the reading loop, 50 ms stop rounds.
inline void UseQuickQ7Timeouts(Timeouts& t) {
  t.q7IdPauseMs = 1;
  t.q7StatePollMs = 5;
  t.readLoopPauseMs = 10;
  t.threadStopRoundMs = 50;
}

// The listener leaves first (nothing reaches it while the decoder closes), then the decoder is
// closed and deleted. Nothing happens without a decoder.
template <class Decoder>
void CloseChannel(std::unique_ptr<Decoder>& decoder, RecordingListener& listener) {
  if (!decoder) return;
  decoder->RemoveListener(&listener);
  decoder->Close();
  decoder.reset();
}

}  // namespace decodertest
