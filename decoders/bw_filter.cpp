/*
 * Low-pass filters a stream of samples with a chain of second-order sections. Init picks the
 * cut-off, works out each section's coefficients and clears its history; Filter then runs each
 * sample through the sections in order. The history lives in the object, so one object serves one
 * stream.
 */
#include "decoders/bw_filter.h"

#include <algorithm>
#include <cmath>
#include <numbers>

double TBW_Filter::CutOffOfIndex(uint32_t filterIndex) {
  switch (std::min<uint32_t>(filterIndex, 3)) {
    case 1:
      return 100.0;
    case 2:
      return 300.0;
    case 3:
      return 1000.0;
    default:
      return 0.0;
  }
}

void TBW_Filter::Init(int order, double samplingRate, uint32_t filterIndex) {
  if (filterIndex == 0) {
    bypass_ = true;
    return;
  }
  const double fc = CutOffOfIndex(filterIndex);
  // tan() of the pre-warped cut-off is only meaningful below the Nyquist frequency; a NaN rate
  // fails the comparison as well.
  if (!(samplingRate > 2.0 * fc)) {
    bypass_ = true;
    return;
  }
  bypass_ = false;
  fc_ = fc;
  fs_ = samplingRate;
  sections_ = std::clamp(order / 2, 0, kMaxSections);

  const double pi = std::numbers::pi;
  const double a = std::tan(pi * fc / samplingRate);
  const double a2 = a * a;
  // Clears the delay values too, so a new design starts from rest.
  s_ = {};
  for (int k = 0; k < sections_; ++k) {
    // Order 4 gives two sections, with r = sin(pi/8) = 0.383 and sin(3pi/8) = 0.924.
    const double r = std::sin(pi * (2.0 * k + 1.0) / (4.0 * sections_));
    const double s = a2 + 2.0 * a * r + 1.0;
    Section& sec = s_[static_cast<size_t>(k)];
    sec.A = a2 / s;
    sec.d1 = 2.0 * (1.0 - a2) / s;
    sec.d2 = -(a2 - 2.0 * a * r + 1.0) / s;
  }
}

double TBW_Filter::Filter(double x) {
  if (bypass_) return x;
  for (int k = 0; k < sections_; ++k) {
    Section& sec = s_[static_cast<size_t>(k)];
    sec.w0 = sec.d1 * sec.w1 + sec.d2 * sec.w2 + x;
    // Each section passes a constant input with gain 1, since 4A equals 1 - d1 - d2.
    x = sec.A * (sec.w0 + 2.0 * sec.w1 + sec.w2);
    sec.w2 = sec.w1;
    sec.w1 = sec.w0;
  }
  return x;
}
