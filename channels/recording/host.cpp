/*
 * Holds the one start-up configuration object, the default component colours and the builder of
 * work-protocol lines.
 */
#include "channels/recording/host.h"

#include <cstdio>

// Built on the first call, so static initialisers in other files may use it too.
ProcessGlobals& Globals() {
  static ProcessGlobals globals;
  return globals;
}

const std::array<TColor, kMaxChannels> kDefaultComponentColors = {
    RgbColor(198, 0, 0), RgbColor(198, 0, 0), RgbColor(198, 0, 0),   RgbColor(0, 0, 255),
    RgbColor(0, 0, 255), RgbColor(0, 0, 255), RgbColor(255, 0, 255), RgbColor(255, 0, 255),
};

std::string FormatProtocolLine(int hour, int minute, int second, int32_t channel, std::string_view text) {
  char head[64];
  if (channel != 0)
    std::snprintf(head, sizeof head, "%.02d:%.02d:%.02d Канал-%d. ", hour, minute, second, channel);
  else
    std::snprintf(head, sizeof head, "%.02d:%.02d:%.02d ", hour, minute, second);
  // Appended outside the fixed buffer, so a long text is not cut: 9, 5, 7, channel 2 gives
  // "09:05:07 Канал-2. " plus text.
  return std::string(head).append(text);
}
