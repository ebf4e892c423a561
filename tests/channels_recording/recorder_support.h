// Helpers of the recorder tests: a temporary archive with a saver's inputs, file operations that
// hold, fail or throw, and a reader of a recorded channel's samples.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "channels/recording/ds_saver.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"

namespace rectest {

using ControlledIo = recordingio::ControlledIo;

// Collects the notices of a saver (any thread).
class NoticeLog {
 public:
  RecorderNoticeSink Sink() {
    return [this](const RecorderNotice& n) {
      std::lock_guard<std::mutex> lk(m_);
      notices_.push_back(n);
    };
  }
  std::vector<RecorderNotice> All() {
    std::lock_guard<std::mutex> lk(m_);
    return notices_;
  }

 private:
  std::mutex m_;
  std::vector<RecorderNotice> notices_;
};

// The value of component j of the test signal at time t (float bits for the averaged kinds).
inline float SignalValue(int j, double t) {
  return static_cast<float>(100.0 * std::sin(2.0 * M_PI * (1.0 + j) * t) + j);
}

inline SampleRecord MakeSample(double t) {
  SampleRecord s;
  s.Time = t;
  for (int j = 0; j < 8; ++j) s.SetValue(j, SignalValue(j, t));
  return s;
}

struct ReadBack {
  int32_t openResult = -1;
  BreakTableHeader header;
  std::vector<uint32_t> breakKinds;   // per fragment
  std::vector<SampleRecord> samples;  // level 0, values as stored (8 slots)
  std::vector<size_t> fragmentSizes;
};

// Every level-0 record of a channel folder with its fragment table.
inline ReadBack ReadChannel(const std::string& folder, int32_t factor = 1) {
  ReadBack out;
  TDirectAccess reader(1, 0);
  out.openResult = reader.Open(true, factor, folder, 0, nullptr);
  if (out.openResult != 0) return out;
  out.header = reader.Table().Header;
  for (uint32_t f = 0; f < reader.FragmentCount(); ++f) {
    const BreakRecord& r = reader.Table().Fragments[f];
    out.breakKinds.push_back(r.BreakKind);
    out.fragmentSizes.push_back(static_cast<size_t>(r.LastRecord[0] - r.FirstRecord[0] + 1));
  }
  if (reader.First(0) != 0) {
    reader.Close(0);
    return out;
  }
  for (;;) {
    const LevelRecordView v = reader.CurrentRecord(0);
    SampleRecord s;
    s.Time = v.Time();
    for (uint32_t k = 0; k < v.Slots() && k < 32; ++k) s.Values[k] = v.Raw(k);
    out.samples.push_back(s);
    const int32_t rc = reader.Next(0);
    if (rc == TDirectAccess::kDone || rc == TDirectAccess::kFragmentEnd) continue;
    EXPECT_EQ(rc, TDirectAccess::kEndOfData);
    break;
  }
  reader.Close(0);
  return out;
}

// A temporary archive and what a saver needs.
class RecorderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root = (env.root() / "Archive").string();
    std::filesystem::create_directories(root);
    settings.AxisMaxInt = 60;
    settings.KolKan = 2;
    settings.IntervObnov = 300;
    settings.KUZ = 1;
    params = MakeGlobalParametrs(settings, 1, false);
    differences.AveragingFactor = 1;
    differences.BaseSamplePeriod = kBaseSamplePeriod;
    differences.SamplesPerBlock = 12;
    differences.DecoderKind = 10;
  }

  testsupport::TempEnvironment env;
  std::string root;
  GlobalSettings settings;
  GlobalParametrs params;
  ChannelConfig config;
  DecoderDifferences differences;
  NoticeLog notices;
  static constexpr uint8_t kRecordingKinds[8] = {1, 1, 1, 1, 1, 1, 2, 2};
  static constexpr uint8_t kFragmentKinds[8] = {2, 2, 2, 2, 2, 2, 2, 2};
};

}  // namespace rectest
