// The hive's writer thread: a queued change is seen by reads at once and written once another
// program's lock frees; the waiting changes of one key join in one transaction and the rest keep
// their order; what is still
// queued is written before the hive goes; a failed write reaches its done.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/registry.h"
#include "tests/support/foreign_lock.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryData;
using platform::RegistryHive;
using platform::RegStatus;

constexpr std::string_view kKey = "Software\\Kadren\\Transducer\\Kanal1";
constexpr auto kLimit = std::chrono::seconds(20);  // far above any write on a loaded machine

template <typename Condition>
bool PollUntil(Condition&& condition) {
  const auto until = std::chrono::steady_clock::now() + kLimit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return static_cast<bool>(condition());
}

using testsupport::ForeignLock;

std::function<bool(RegistryData&)> SetDword(std::string name, uint32_t value) {
  return [name, value](RegistryData& d) {
    RegistryData::SetValue(d.CreateKey(kKey), name, value);
    return true;
  };
}

// What the file holds now, read by a hive object of its own (no queued changes of the other).
std::optional<uint32_t> OnDisk(const fs::path& file, const std::string& name) {
  RegistryHive fresh(file);
  uint32_t v = 0;
  if (fresh.ReadDword(kKey, name, v) != RegStatus::Ok) return std::nullopt;
  return v;
}

class RegistryWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "registry_writer_test_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    file_ = dir_ / "registry.reg";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path dir_;
  fs::path file_;
};

TEST_F(RegistryWriterTest, QueuedWriteIsReadAtOnceAndWrittenWhenTheLockFrees) {
  RegistryHive hive(file_);
  ForeignLock lock(file_);
  ASSERT_TRUE(lock.Locked());
  std::atomic<int> result{-1};
  hive.UpdateLater("Kanal1", SetDword("Width", 300), [&](RegStatus st) { result = static_cast<int>(st); });
  uint32_t v = 0;
  EXPECT_EQ(hive.ReadDword(kKey, "Width", v), RegStatus::Ok) << "a read after the write sees it";
  EXPECT_EQ(v, 300u);
  RegistryData snapshot;
  ASSERT_EQ(hive.Snapshot(snapshot), RegStatus::Ok);
  EXPECT_NE(snapshot.FindKey(kKey), nullptr);
  EXPECT_EQ(OnDisk(file_, "Width"), std::nullopt) << "not written while another holds the lock";
  EXPECT_EQ(hive.PendingWrites(), 1u);
  lock.Release();
  ASSERT_TRUE(PollUntil([&] { return OnDisk(file_, "Width") == 300u; }));
  hive.Flush();
  EXPECT_EQ(hive.PendingWrites(), 0u);
  EXPECT_EQ(result.load(), static_cast<int>(RegStatus::Ok));
}

TEST_F(RegistryWriterTest, WritesOfOneKeyCoalesceAndTheRestKeepTheirOrder) {
  RegistryHive hive(file_);
  std::mutex m;
  std::condition_variable cv;
  bool inside = false, release = false;
  std::vector<std::string> written;
  auto note = [&](std::string what) {
    return [&, what](RegStatus st) {
      std::lock_guard g(m);
      written.push_back(what + (st == RegStatus::Ok ? "" : " failed"));
    };
  };
  // The first write is held in its done, after its transaction, while the others are queued: a
  // later write of its key cannot join it any more and queues behind.
  hive.UpdateLater("H", SetDword("H", 1), [&](RegStatus st) {
    note("H1")(st);
    std::unique_lock g(m);
    inside = true;
    cv.notify_all();
    cv.wait(g, [&] { return release; });
  });
  {
    std::unique_lock g(m);
    ASSERT_TRUE(cv.wait_for(g, kLimit, [&] { return inside; }));
  }
  struct Step {
    const char* key;
    const char* name;
    uint32_t value;
  };
  // The later writes of "A" join the first one in its place, one transaction; no key, no joining.
  const Step steps[] = {
      {"A", "A", 1}, {"B", "B", 1}, {"H", "H", 2}, {"A", "A", 2}, {"", "C", 1}, {"A", "A", 3}, {"", "C", 2},
  };
  for (const Step& s : steps)
    hive.UpdateLater(s.key, SetDword(s.name, s.value), note(std::string(s.name) + std::to_string(s.value)));
  EXPECT_EQ(hive.PendingWrites(), 6u);  // H1 (being written), A1-A3, B1, H2, C1, C2
  uint32_t v = 0;
  EXPECT_EQ(hive.ReadDword(kKey, "A", v), RegStatus::Ok);
  EXPECT_EQ(v, 3u);
  {
    std::lock_guard g(m);
    release = true;
  }
  cv.notify_all();
  hive.Flush();
  EXPECT_EQ(written, (std::vector<std::string>{"H1", "A1", "A2", "A3", "B1", "H2", "C1", "C2"}));
  const std::pair<const char*, uint32_t> expected[] = {{"H", 2}, {"A", 3}, {"B", 1}, {"C", 2}};
  for (const auto& [name, value] : expected) EXPECT_EQ(OnDisk(file_, name), value) << name;
}

TEST_F(RegistryWriterTest, WhatIsQueuedIsWrittenBeforeTheHiveGoes) {
  ForeignLock lock(file_);
  ASSERT_TRUE(lock.Locked());
  std::thread release;
  {
    RegistryHive hive(file_);
    hive.UpdateLater("Kanal1", SetDword("Top", 20));
    hive.UpdateLater("", SetDword("Left", 10));
    release = std::thread([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      lock.Release();
    });
  }  // waits for the writes
  release.join();
  EXPECT_EQ(OnDisk(file_, "Top"), 20u);
  EXPECT_EQ(OnDisk(file_, "Left"), 10u);
}

TEST_F(RegistryWriterTest, AFailedWriteReachesItsDoneAndLeavesTheFileAlone) {
  // A hive that exists but cannot be read: a folder in place of the file.
  const fs::path folder = dir_ / "folder.reg";
  fs::create_directory(folder);
  RegistryHive hive(folder);
  std::atomic<int> result{-1};
  hive.UpdateLater("Kanal1", SetDword("Width", 1), [&](RegStatus st) { result = static_cast<int>(st); });
  hive.Flush();
  EXPECT_EQ(result.load(), static_cast<int>(RegStatus::WriteFailed));
  EXPECT_TRUE(fs::is_empty(folder));
}

// The read seam sees every read that looks at the file, on the reading thread, and can hold it
// there; the writer's transactions do not go through it, and a queued write does not wait for a
// held read.
TEST_F(RegistryWriterTest, TheReadSeamHoldsReadsOnlyOnTheirThread) {
  RegistryHive hive(file_);
  ASSERT_EQ(hive.WriteDword(kKey, "Width", 300), RegStatus::Ok);
  std::mutex m;
  std::condition_variable cv;
  std::vector<fs::path> seen;
  std::vector<std::thread::id> threads;
  bool release = false;
  hive.SetReadSeam([&](const fs::path& file) {
    std::unique_lock lock(m);
    seen.push_back(file);
    threads.push_back(std::this_thread::get_id());
    cv.notify_all();
    cv.wait_for(lock, kLimit, [&] { return release; });
  });
  std::optional<uint32_t> read;
  std::thread reader([&] {
    uint32_t v = 0;
    if (hive.ReadDword(kKey, "Width", v) == RegStatus::Ok) read = v;
  });
  {
    std::unique_lock lock(m);
    ASSERT_TRUE(cv.wait_for(lock, kLimit, [&] { return !seen.empty(); }));
    EXPECT_EQ(seen[0], file_);
    EXPECT_EQ(threads[0], reader.get_id());
  }
  // Held: a queued write returns at once and is written behind the held read.
  hive.UpdateLater("Kanal1", SetDword("Top", 20));
  {
    std::lock_guard lock(m);
    release = true;
  }
  cv.notify_all();
  reader.join();
  EXPECT_EQ(read, 300u);
  const size_t afterRead = seen.size();
  hive.Flush();
  EXPECT_EQ(OnDisk(file_, "Top"), 20u);
  EXPECT_EQ(seen.size(), afterRead) << "the writer's transaction went through the read seam";
  hive.SetReadSeam({});
  const size_t before = seen.size();
  uint32_t v = 0;
  EXPECT_EQ(hive.ReadDword(kKey, "Top", v), RegStatus::Ok);
  EXPECT_EQ(v, 20u);
  EXPECT_EQ(seen.size(), before) << "no seam once it is taken away";
}

}  // namespace
