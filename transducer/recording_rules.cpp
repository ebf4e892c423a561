#include "transducer/recording_rules.h"

#include <cmath>
#include <cstdio>

#include "foundation/numbers.h"
#include "platform/cp1251.h"

namespace transducer {

std::string ExperimentNameFor(std::string_view name) {
  // Windows-1251 has one byte per character, so cutting the 8-bit form never splits one.
  std::string cp = platform::Utf8ToCp1251(name);
  if (cp.size() > kExperimentNameBytes) cp.resize(kExperimentNameBytes);
  return platform::Cp1251ToUtf8(cp);
}

std::string SavedExperimentName(std::string_view name) {
  return ExperimentNameFor(std::string(kSavedPrefix) + std::string(name));
}

FragmentTimes ParseFragmentTimes(std::string_view beginText, std::string_view endText, double& begin,
                                 double& end) {
  double b = 0, e = 0;
  if (StrToDoubleAnyPoint(beginText, b) != 0) return FragmentTimes::kBadBegin;
  if (StrToDoubleAnyPoint(endText, e) != 0) return FragmentTimes::kBadEnd;
  if (b > e) return FragmentTimes::kBeginAfterEnd;
  begin = b;
  end = e;
  return FragmentTimes::kOk;
}

std::string FragmentTimesMessage(FragmentTimes result) {
  switch (result) {
    case FragmentTimes::kOk:
      return {};
    case FragmentTimes::kBadBegin:
      return "Неверно задано время начала фрагмента";
    case FragmentTimes::kBadEnd:
      return "Неверно задано время конца фрагмента";
    case FragmentTimes::kBeginAfterEnd:
      return "Время начала фрагмента больше времени его конца";
  }
  return {};
}

std::string ProposedEndText(double seconds) {
  // Half away from zero on the hundredths of the value as typed: 12.345 s is 12.35, although the
  // nearest double lies just below the half.
  const double rounded = std::isfinite(seconds) ? std::round(seconds * 100.0) / 100.0 : 0.0;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", rounded);
  std::string out(text);
  for (char& c : out)
    if (c == '.') c = UserFormatSettings().decimalSeparator;
  return out;
}

}  // namespace transducer
