// Window messages of the channel windows and their host: posted platform::PostedMessage events
// whose codes keep the values WM_USER + n.
#pragma once

#include <cstdint>

#include "platform/qt/posted_message.h"

// A decoder message reached the channel window (wParam = DecoderMessageCode, time = the
// decoder's message time).
inline constexpr uint32_t WM_DECODER_MESSAGE = platform::kWmUser + 17;
// A channel window to itself when it is first shown.
inline constexpr uint32_t WM_CHANNEL_PREPARATION = platform::kWmUser + 18;
// A channel window to the host after each decoder message and after its preparation
// (wParam = channel number - 1).
inline constexpr uint32_t WM_CHANNEL_STATE = platform::kWmUser + 20;
// A channel window to the host after a double click placed its cursor (wParam = channel number
// - 1): the other windows move their cursors to the shared cursor time. (Charts, frames and panels
// reach their own window through typed calls: channels/chart_owner.h.)
inline constexpr uint32_t WM_SYNCHRO_CURSOR = platform::kWmUser + 23;
inline constexpr uint32_t WM_PRINT_AND_CLOSE = platform::kWmUser + 41;
// A live window's reading thread to the window: a temperature to show (wParam = the float's bits).
inline constexpr uint32_t WM_LIVE_TEMPERATURE = platform::kWmUser + 46;

static_assert(WM_DECODER_MESSAGE == 1041 && WM_CHANNEL_STATE == 1044 && WM_LIVE_TEMPERATURE == 1070);
