// Test helpers for the channel files: an independent model of the level records a recording
// must produce, a script runner for the writer, and file operations that can be made to fail.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "archive/direct_access.h"
#include "archive/level_format.h"

namespace testmodel {

struct Sample {
  double time = 0;
  std::vector<uint32_t> values;  // float bits, or raw values for kind 2
};

// One step of a recording: a sample, a break of a kind, or a recovery.
struct Step {
  enum Kind { kSample, kBreak, kRecovery } kind = kSample;
  Sample sample;
  uint32_t breakKind = 0;
};

struct ModelRecord {
  double time = 0;
  std::vector<uint32_t> values;
  int32_t number = 0;
};

struct ModelFragment {
  double start = 0;
  double end = 0;
  uint32_t breakKind = 0;
  std::array<int32_t, archive::kLevelCount> first{};
  std::array<int32_t, archive::kLevelCount> last{};
};

struct Model {
  std::array<std::vector<ModelRecord>, archive::kLevelCount> levels;
  std::vector<ModelFragment> fragments;
  double meanPeriod = 0;
};

// Averages a group the way the format defines it: a float32 sum in input order divided by the
// count, or the raw value of the last input for kind 2.
inline ModelRecord Average(const std::vector<const ModelRecord*>& group, const std::vector<uint8_t>& kinds) {
  ModelRecord out;
  out.time = group.front()->time;
  for (size_t j = 0; j < kinds.size(); ++j) {
    if (kinds[j] == archive::kRawComponentKind) {
      out.values.push_back(group.back()->values[j]);
    } else {
      float sum = 0;
      for (const ModelRecord* r : group) sum += std::bit_cast<float>(r->values[j]);
      out.values.push_back(std::bit_cast<uint32_t>(sum / static_cast<float>(group.size())));
    }
  }
  return out;
}

// The expected contents of a recording, computed fragment by fragment from the steps alone.
inline Model BuildModel(const std::vector<Step>& steps, int32_t factor, const std::vector<uint8_t>& kinds) {
  Model model;
  std::vector<Sample> fragment;
  int nesting = 0;
  double intervalSum = 0;
  int64_t intervals = 0;
  auto finish = [&](uint32_t kind) {
    if (fragment.empty()) return;
    ModelFragment f;
    f.start = fragment.front().time;
    f.end = fragment.back().time;
    f.breakKind = kind;
    std::vector<ModelRecord> below;
    for (const Sample& s : fragment) below.push_back(ModelRecord{s.time, s.values, 0});
    for (int k = 0; k < archive::kLevelCount; ++k) {
      const size_t groupSize = k == 0 ? size_t(factor) : 2;
      std::vector<ModelRecord> level;
      for (size_t i = 0; i < below.size(); i += groupSize) {
        std::vector<const ModelRecord*> group;
        for (size_t g = i; g < below.size() && g < i + groupSize; ++g) group.push_back(&below[g]);
        level.push_back(Average(group, kinds));
      }
      f.first[k] = int32_t(model.levels[k].size());
      for (ModelRecord& r : level) {
        r.number = int32_t(model.levels[k].size());
        model.levels[k].push_back(r);
      }
      f.last[k] = int32_t(model.levels[k].size()) - 1;
      below = std::move(level);
    }
    model.fragments.push_back(f);
    fragment.clear();
  };
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kSample:
        if (nesting > 0) break;
        if (!fragment.empty()) {
          intervalSum += step.sample.time - fragment.back().time;
          ++intervals;
        }
        fragment.push_back(step.sample);
        break;
      case Step::kBreak:
        if (nesting++ == 0) finish(step.breakKind);
        break;
      case Step::kRecovery:
        if (nesting > 0) --nesting;
        break;
    }
  }
  if (nesting == 0) finish(0);
  model.meanPeriod = intervals > 0 ? intervalSum / double(intervals) : 0.0;
  return model;
}

inline SampleRecord ToSampleRecord(const Sample& s) {
  SampleRecord r;
  r.Time = s.time;
  for (size_t j = 0; j < s.values.size(); ++j) r.Values[j] = s.values[j];
  return r;
}

// Runs the steps through a writer. Returns the results of the breaks, in order.
inline std::vector<int32_t> Play(TDirectAccess& writer, const std::vector<Step>& steps) {
  std::vector<int32_t> breakResults;
  for (const Step& step : steps) {
    switch (step.kind) {
      case Step::kSample:
        writer.AddRecord(ToSampleRecord(step.sample));
        break;
      case Step::kBreak:
        breakResults.push_back(writer.Break(step.breakKind));
        break;
      case Step::kRecovery:
        writer.Recovery();
        break;
    }
  }
  return breakResults;
}

// A small deterministic generator of test values.
class Values {
 public:
  explicit Values(uint32_t seed) : state_(seed * 2654435761u + 1) {}
  uint32_t Next() {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 17;
    state_ ^= state_ << 5;
    return state_;
  }
  float NextFloat() { return float(int32_t(Next() % 200001) - 100000) / 64.0f; }

 private:
  uint32_t state_;
};

// The real files, with writes or reads of chosen files failing on chosen calls.
class FaultyIo : public archive::ArchiveFileIo {
 public:
  // Fails the n-th (from 1) write to the file whose name ends in `suffix`.
  void FailWrite(const std::string& suffix, int n) { failWrites_.insert({suffix, n}); }
  void FailRead(const std::string& suffix, int n) { failReads_.insert({suffix, n}); }

  int Open(const std::string& path, bool forWriting) override {
    const int fd = archive::PosixArchiveFileIo().Open(path, forWriting);
    if (fd >= 0) names_[fd] = path;
    return fd;
  }
  void Close(int fd) override {
    names_.erase(fd);
    archive::PosixArchiveFileIo().Close(fd);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    if (Hit(failReads_, readCalls_, fd)) return -EIO;
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    if (Hit(failWrites_, writeCalls_, fd)) return -ENOSPC;
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }

 private:
  bool Hit(const std::set<std::pair<std::string, int>>& plan, std::map<std::string, int>& calls, int fd) {
    const std::string& name = names_[fd];
    std::set<std::string> suffixes;
    for (const auto& entry : plan) suffixes.insert(entry.first);
    bool hit = false;
    for (const std::string& suffix : suffixes) {
      if (name.size() >= suffix.size() &&
          name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0) {
        hit = hit || plan.count({suffix, ++calls[suffix]}) != 0;
      }
    }
    return hit;
  }

  std::map<int, std::string> names_;
  std::set<std::pair<std::string, int>> failWrites_, failReads_;
  std::map<std::string, int> writeCalls_, readCalls_;
};

}  // namespace testmodel
