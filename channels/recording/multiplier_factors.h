// The text form of a channel's six multiplier factors (MultiplierFactors_SZ): each factor followed
// by ";", in component order ("1;1;1;1;1;1;" by default). Kept by the configuration store, the
// configuration file and the channel windows. (The configuration store's reader and writer of
// Software\Kadren\Transducer have a form of their own, with a decimal comma, in config_store.h:
// it takes a std::span, this one the array itself.)
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kDefaultMultiplierFactorsText = "1;1;1;1;1;1;";

// Writes the six factors as "%1.3f" with "." as decimal mark whatever the user's settings are, so
// the text reads back the same under any locale; a factor of exactly 0 is written "1,000;" (it
// reads back as 1). Returns 0.
int32_t MultiplierFactorsToString(std::string& text, const std::array<float, 6>& factors);

// Reads the factors from the end of the text: the last part is factor 5, the one before it
// factor 4 and so on; when fewer than six parts remain, the first part fills every leading factor;
// more than six parts keep the last six. A part that is no number gives 1.0; "." and "," are both
// read as decimal mark. All factors start at 1.0. Returns 1 for an empty text, else 0.
int32_t MultiplierFactorsFromString(std::string_view text, std::array<float, 6>& factors);
