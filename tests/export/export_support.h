// Channels written with TDirectAccess into a temporary archive, and a progress window stand-in
// that records what the export threads report.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "channels/recording/channel_config.h"
#include "export/export_readers.h"
#include "export/wait_listener.h"

namespace exporttest {

struct Fragment {
  std::vector<double> times;
  uint32_t breakKind = 0;  // the break that ends the fragment
};

// Writes channel files into folder: component j of record i (counted over the whole channel) is
// value(i, j). kinds: one per component (1 averaged float, 2 raw bits).
inline void WriteChannel(const std::filesystem::path& folder, int channel,
                         const std::vector<Fragment>& fragments, double endTime, uint32_t components,
                         const std::function<uint32_t(int, int)>& value, uint8_t kind = 1) {
  std::filesystem::create_directories(folder);
  TDirectAccess writer(channel, 0.0);
  const std::vector<uint8_t> kinds(components, kind);
  ASSERT_EQ(writer.Open(false, 1, folder.string(), int32_t(components), kinds.data()), 0);
  int i = 0;
  for (size_t f = 0; f < fragments.size(); ++f) {
    for (double t : fragments[f].times) {
      SampleRecord s;
      s.Time = t;
      for (uint32_t j = 0; j < components; ++j) s.Values[j] = value(i, int(j));
      writer.AddRecord(s);
      ++i;
    }
    if (f + 1 < fragments.size()) {
      writer.Break(fragments[f].breakKind);
      writer.Recovery();
    }
  }
  ASSERT_EQ(writer.Close(endTime), 0);
}

inline std::vector<double> Times(double first, double step, int count) {
  std::vector<double> out;
  for (int i = 0; i < count; ++i) out.push_back(first + step * i);
  return out;
}

inline uint32_t Bits(float v) {
  return std::bit_cast<uint32_t>(v);
}

// A sensor slot made present with a name and a rounding power.
inline void Present(ChannelConfig& c, int k, const char* name, int32_t power) {
  c.Sensors[k].InUse = 1;
  c.Sensors[k].SetNames(name, "");
  c.Sensors[k].Decimals = power;
}
inline void NoSensors(ChannelConfig& c) {
  for (auto& s : c.Sensors) s.InUse = 0;
}

// Real files whose every write fails as on a full device (ENOSPC).
class FailingWrites : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool w) override { return real().Open(path, w); }
  void Close(int fd) override { real().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t o) override { return real().ReadAt(fd, b, n, o); }
  int64_t WriteAt(int, const void*, size_t, uint64_t) override { return -ENOSPC; }
  int64_t Size(int fd) override { return real().Size(fd); }

 private:
  static archive::ArchiveFileIo& real() { return archive::PosixArchiveFileIo(); }
};

// Records the codes; onStep may act from the export thread (an interrupt mid-export).
class FakeWindow : public exporting::IWaitWindow {
 public:
  void AddListener(exporting::IWaitListener* l) override { list.Add(l); }
  void RemoveListener(exporting::IWaitListener* l, int32_t code) override {
    const auto r = list.Remove(l, code);
    std::lock_guard lock(mutex);
    codes.push_back(code);
    if (r.found && r.remaining == 0) done = true;
  }
  void ProgressBarOneStep(int32_t step) override {
    steps += step;
    if (onStep) onStep(steps.load());
  }
  std::vector<int32_t> Codes() {
    std::lock_guard lock(mutex);
    return codes;
  }

  exporting::WaitListenerList list;
  std::mutex mutex;
  std::vector<int32_t> codes;
  std::atomic<bool> done{false};
  std::atomic<int64_t> steps{0};
  std::function<void(int64_t)> onStep;
};

}  // namespace exporttest
