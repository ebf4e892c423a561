#include "channels/recording/multiplier_factors.h"

#include <algorithm>

#include "foundation/numbers.h"

int32_t MultiplierFactorsToString(std::string& text, const std::array<float, 6>& factors) {
  text.clear();
  for (float f : factors) {
    if (f == 0.0f) {
      text += "1,000;";
      continue;
    }
    std::string part = DoubleToStr3(f);
    // The user's decimal mark would make the text unreadable under another locale.
    std::replace(part.begin(), part.end(), UserFormatSettings().decimalSeparator, '.');
    text += part;
    text += ';';
  }
  return 0;
}

namespace {

float FactorOf(std::string_view part) {
  std::string s(part);
  std::replace(s.begin(), s.end(), ',', '.');  // texts written under a comma locale
  double v = 1.0;
  if (StrToDoubleAnyPoint(s, v) != 0) return 1.0f;
  return static_cast<float>(v);
}

}  // namespace

int32_t MultiplierFactorsFromString(std::string_view text, std::array<float, 6>& factors) {
  factors.fill(1.0f);
  if (text.empty()) return 1;
  std::string_view rest = text;
  int i = 5;
  // Each turn either takes a part or shortens the text, so the loop ends.
  while (i >= 0 && !rest.empty()) {
    const size_t semi = rest.rfind(';');
    const size_t p = semi == std::string_view::npos ? 0 : semi + 1;  // counted from 1
    if (p < rest.size()) {
      factors[size_t(i)] = FactorOf(rest.substr(p));
      --i;
    }
    if (p == 0) {
      // No separator left: the first part fills every leading factor.
      const float first = factors[size_t(i + 1)];
      for (; i >= 0; --i) factors[size_t(i)] = first;
      break;
    }
    rest = rest.substr(0, p - 1);
  }
  return 0;
}
