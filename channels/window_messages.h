// Window messages of the channel windows: posted platform::PostedMessage events whose codes keep
// the values WM_USER + n. Only what crosses a thread is a message, from a channel's reading thread
// to its window; on the GUI thread the windows and their host call one another (IMainHost,
// channels/recording/host.h; IChartOwner, channels/chart_owner.h) and a window defers a step of its
// own with a typed queued call (platform::PostCall).
#pragma once

#include <cstdint>

#include "platform/qt/posted_message.h"

// A decoder message reached the channel window (wParam = DecoderMessageCode, time = the
// decoder's message time).
inline constexpr uint32_t WM_DECODER_MESSAGE = platform::kWmUser + 17;
// A live window's reading thread to the window: a temperature to show (wParam = the float's bits).
inline constexpr uint32_t WM_LIVE_TEMPERATURE = platform::kWmUser + 46;

static_assert(WM_DECODER_MESSAGE == 1041 && WM_LIVE_TEMPERATURE == 1070);
