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
// Chart frames and component frames to their channel window.
inline constexpr uint32_t WM_CHART_MARGIN = platform::kWmUser + 21;
inline constexpr uint32_t WM_CHART_CLICK = platform::kWmUser + 22;
// wParam of WM_CHART_CLICK from the host's event list (lParam = the host's current channel).
inline constexpr uintptr_t kChartClickFromEventList = 10;
inline constexpr uint32_t WM_SYNCHRO_CURSOR = platform::kWmUser + 23;
inline constexpr uint32_t WM_CHART_CTRL = platform::kWmUser + 24;
inline constexpr uint32_t WM_CHART_RBUTTON = platform::kWmUser + 25;
inline constexpr uint32_t WM_CHART_HDRAG = platform::kWmUser + 26;
inline constexpr uint32_t WM_CHART_WHEEL = platform::kWmUser + 27;
inline constexpr uint32_t WM_COMPONENT_PARAMS = platform::kWmUser + 28;
inline constexpr uint32_t WM_COMPONENT_STATE = platform::kWmUser + 29;
inline constexpr uint32_t WM_CHANNEL_UNNAMED_30 = platform::kWmUser + 30;  // no sender
inline constexpr uint32_t WM_COMPONENT_ACTIVATE = platform::kWmUser + 31;
inline constexpr uint32_t WM_CURSOR_HIDE = platform::kWmUser + 32;
inline constexpr uint32_t WM_MARKER_EDIT = platform::kWmUser + 33;
inline constexpr uint32_t WM_EVENT_MARKER_SELECT = platform::kWmUser + 34;
inline constexpr uint32_t WM_CHART_VDRAG = platform::kWmUser + 36;
inline constexpr uint32_t WM_EVENT_TEXT_CHANGED = platform::kWmUser + 37;
inline constexpr uint32_t WM_MARK_EXTREMUMS = platform::kWmUser + 38;
inline constexpr uint32_t WM_SHOW_POINT_VALUES = platform::kWmUser + 39;
inline constexpr uint32_t WM_CHART_ZOOMED = platform::kWmUser + 40;
inline constexpr uint32_t WM_PRINT_AND_CLOSE = platform::kWmUser + 41;
inline constexpr uint32_t WM_VALUE_CAPTIONS = platform::kWmUser + 44;
// A live window's reading thread to the window: a temperature to show (wParam = the float's bits).
inline constexpr uint32_t WM_LIVE_TEMPERATURE = platform::kWmUser + 46;

static_assert(WM_DECODER_MESSAGE == 1041 && WM_CHANNEL_STATE == 1044 && WM_VALUE_CAPTIONS == 1068);
