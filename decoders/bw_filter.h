// The software Butterworth low-pass filter every decoder owns: up to four second-order sections
// designed by the bilinear transform, applied to one-component samples.
#pragma once

#include <array>
#include <cstdint>

class TBW_Filter {
 public:
  static constexpr int kMaxSections = 4;
  static constexpr int kDecoderOrder = 4;                 // what the decoders initialise it with
  static constexpr double kDecoderSamplingRate = 5000.0;  // Hz

  // Cut-off of a filter index: 1 -> 100 Hz, 2 -> 300 Hz, 3 (and above) -> 1000 Hz; 0 for 0.
  static double CutOffOfIndex(uint32_t filterIndex);

  // order n (n / 2 sections, at most kMaxSections), sampling rate fs in Hz, filter index. Index 0
  // only switches the filter to bypass; indexes above 3 count as 3. A rate that cannot carry the
  // cut-off (fs not above twice the cut-off) leaves the filter in bypass.
  void Init(int order, double samplingRate, uint32_t filterIndex);

  // One sample through the filter (unchanged in bypass).
  double Filter(double x);

  bool Bypass() const { return bypass_; }
  int Sections() const { return sections_; }
  double SamplingRate() const { return fs_; }
  double CutOff() const { return fc_; }

 private:
  struct Section {
    double A = 0, d1 = 0, d2 = 0;
    double w0 = 0, w1 = 0, w2 = 0;
  };

  bool bypass_ = true;
  int sections_ = 0;
  double fs_ = 0;
  double fc_ = 0;
  std::array<Section, kMaxSections> s_{};
};
