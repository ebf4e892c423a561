// The work protocol's file kept while the program runs: a child process killed with SIGKILL at
// every step of the writes leaves a file that opens and holds every line written before the step,
// and the next start continues it; a full disk keeps the lines for a retry and tells of it once; a
// stalled disk does not hold up the lines being added, and the lines of a burst go out in one write.
#include "transducer/work_protocol.h"

#include <gtest/gtest.h>
#include <malloc.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>

#include "archive/archive_file_io.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using transducer::ProtocolLoad;
using transducer::ProtocolWriterTiming;
using transducer::TWorkProtocol;

constexpr ProtocolWriterTiming kQuickWrites{std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
constexpr auto kWait = std::chrono::milliseconds(20000);

// The real files; every operation counted, and the process killed just before operation number
// killAt (1 = the first), or the writes failing with `failWith`, or held until released.
class ProtocolTestIo final : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    Step();
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override {
    Step();
    archive::PosixArchiveFileIo().Close(fd);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    Step();
    {
      std::unique_lock<std::mutex> lk(m_);
      ++writesSeen_;
      cv_.notify_all();
      cv_.wait(lk, [&] { return !hold_; });
    }
    if (const int e = failWith.load(); e != 0) return -e;
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
  int Sync(int fd) override {
    Step();
    return archive::PosixArchiveFileIo().Sync(fd);
  }
  int Rename(const std::string& from, const std::string& to) override {
    Step();
    return archive::PosixArchiveFileIo().Rename(from, to);
  }
  int SyncFolder(const std::string& path) override {
    Step();
    return archive::PosixArchiveFileIo().SyncFolder(path);
  }

  void Hold() {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lk(m_);
    hold_ = false;
    cv_.notify_all();
  }
  bool WaitForWrites(int n) {
    std::unique_lock<std::mutex> lk(m_);
    return cv_.wait_for(lk, kWait, [&] { return writesSeen_ >= n; });
  }

  std::atomic<int> killAt{0};
  std::atomic<int> failWith{0};
  std::atomic<int> steps{0};

 private:
  void Step() {
    const int n = ++steps;
    if (n == killAt.load()) ::raise(SIGKILL);
  }

  std::mutex m_;
  std::condition_variable cv_;
  bool hold_ = false;
  int writesSeen_ = 0;
};

std::vector<std::string> FileLines(const fs::path& file, platform::RtfStatus* status = nullptr) {
  platform::RtfDocument doc;
  const platform::RtfStatus st = platform::ParseRtf(testsupport::ReadFile(file), doc);
  if (status != nullptr) *status = st;
  std::vector<std::string> out;
  for (const platform::RtfLine& line : doc.lines) {
    std::string text;
    for (const platform::RtfRun& run : line.runs) text += run.text;
    out.push_back(text);
  }
  return out;
}

// The steps of one write: open the temporary file, write it (one piece), sync, close, rename,
// sync the folder.
constexpr int kStepsPerWrite = 6;

TEST(WorkProtocolFile, AKillAtEveryStepOfTheWritesLeavesAWholeFileThatTheNextStartContinues) {
  // The child: the day's protocol of an earlier start is loaded, then "A", "B" and "C" are added,
  // each once the writer has begun the write before (it has taken the lines before it then), so
  // each goes out in a write of its own; the kill comes just before step `killAt` of the three
  // writes (none when past them: then the child kills itself at the end).
  const std::vector<std::string> earlier = {"09:00:00 Запуск программы", "09:00:01 Канал-1. Старт"};
  const std::vector<std::pair<std::string, TColor>> added = {
      {"09:10:00 A", clNavy}, {"09:10:01 B", clRed}, {"09:10:02 C", clGreen}};
  const int writes = int(added.size());
  for (int killAt = 1; killAt <= writes * kStepsPerWrite + 1; ++killAt) {
    SCOPED_TRACE("kill before step " + std::to_string(killAt));
    testsupport::TempDir dir;
    const fs::path file = dir / "Protokol.rtf";
    {
      TWorkProtocol first(nullptr);
      for (const std::string& line : earlier) first.AddFormattedLine(line, clNavy);
      ASSERT_TRUE(first.Save(file));
    }
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ProtocolTestIo io;
      io.killAt = killAt;
      TWorkProtocol protocol(nullptr);
      std::string error;
      if (protocol.Load(transducer::ReadProtocolFile(file), error) != ProtocolLoad::Loaded) ::_exit(2);
      protocol.KeepSaved(file, &io, kQuickWrites);
      for (int i = 0; i < writes; ++i) {
        protocol.AddFormattedLine(added[size_t(i)].first, added[size_t(i)].second);
        // The write that takes this line has begun.
        if (!testsupport::Eventually([&] { return io.steps.load() > i * kStepsPerWrite; }, kWait)) ::_exit(3);
      }
      if (!protocol.Writer()->WaitWritten(kWait)) ::_exit(4);
      ::raise(SIGKILL);
      ::_exit(5);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // What the file must hold: the earlier lines always, each added line once the rename of its
    // write is done (step 5 of the write).
    std::vector<std::string> expected = earlier;
    for (int i = 0; i < writes; ++i)
      if (killAt > i * kStepsPerWrite + 5) expected.push_back(added[size_t(i)].first);
    platform::RtfStatus st{};
    EXPECT_EQ(FileLines(file, &st), expected);
    ASSERT_EQ(st, platform::RtfStatus::Ok);

    // The next start shows the day's lines and adds its own; the temporary file a kill left is
    // used again and gone after the write.
    TWorkProtocol next(nullptr);
    std::string error;
    ASSERT_EQ(next.Load(transducer::ReadProtocolFile(file), error), ProtocolLoad::Loaded) << error;
    EXPECT_EQ(next.LineCount(), expected.size());
    next.KeepSaved(file, nullptr, kQuickWrites);
    next.AddFormattedLine("09:20:00 Запуск программы", clNavy);
    EXPECT_EQ(next.StopSaving(), 0);
    expected.push_back("09:20:00 Запуск программы");
    EXPECT_EQ(FileLines(file), expected);
    EXPECT_FALSE(fs::exists(dir / "Protokol.rtf.tmp"));
  }
}

// What the allocator has handed out and not had back, every arena, bytes.
size_t ProtocolHeapInUse() {
  const struct mallinfo2 info = ::mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The saving keeps the text it writes, not a second copy of the lines: the file is, byte for byte,
// the model written as RTF (the lines loaded and the lines added, in three colours), and what the
// saving adds to the heap per line is well below what the model's line takes (a copy of the lines
// would add as much again).
TEST(WorkProtocolFile, TheSavingKeepsTheFilesTextAndNoSecondCopyOfTheLines) {
#ifdef TRANSDUCER_SANITIZED
  GTEST_SKIP() << "the sanitizer's allocator keeps no count of the heap in use";
#endif
  testsupport::TempDir dir;
  const fs::path file = dir / "Protokol.rtf";
  {
    TWorkProtocol first(nullptr);
    first.AddFormattedLine("09:00:00 Запуск программы", clNavy);
    ASSERT_TRUE(first.Save(file));
  }
  constexpr int kLines = 20000;
  const TColor colours[] = {clNavy, clRed, clGreen};
  const auto add = [&](TWorkProtocol& protocol) {
    for (int i = 0; i < kLines; ++i) {
      char text[96];
      std::snprintf(text, sizeof text, "%02d:%02d:%02d Канал-%d. Декодер %s", 10 + i / 3600, i / 60 % 60,
                    i % 60, i % 2 + 1, i % 2 != 0 ? "подключился" : "отключился");
      protocol.AddFormattedLine(text, colours[i % 3]);
    }
  };
  size_t modelOnly = 0;
  {
    TWorkProtocol model(nullptr);
    const size_t before = ProtocolHeapInUse();
    add(model);
    modelOnly = ProtocolHeapInUse() - before;
  }
  TWorkProtocol protocol(nullptr);
  std::string error;
  ASSERT_EQ(protocol.Load(transducer::ReadProtocolFile(file), error), ProtocolLoad::Loaded) << error;
  protocol.KeepSaved(file, nullptr, kQuickWrites);
  const size_t before = ProtocolHeapInUse();
  add(protocol);
  ASSERT_TRUE(protocol.Writer()->WaitWritten(kWait));
  const size_t withSaving = ProtocolHeapInUse() - before;
  EXPECT_EQ(protocol.Writer()->LinesHeld(), protocol.LineCount());
  ASSERT_GT(modelOnly, 0u);
  EXPECT_LT(static_cast<double>(withSaving - modelOnly), 0.8 * static_cast<double>(modelOnly))
      << "model " << modelOnly << " bytes, with the saving " << withSaving << " bytes";
  EXPECT_EQ(protocol.StopSaving(), 0);
  EXPECT_EQ(testsupport::ReadFile(file), platform::WriteRtf(protocol.Document()));
}

TEST(WorkProtocolFile, AFullDiskKeepsTheLinesForARetryAndTellsOnce) {
  testsupport::TempDir dir;
  const fs::path file = dir / "Protokol.rtf";
  ProtocolTestIo io;
  std::mutex m;
  std::vector<int> told;
  TWorkProtocol protocol(nullptr);
  protocol.KeepSaved(file, &io, kQuickWrites, [&](int error) {
    std::lock_guard<std::mutex> lk(m);
    told.push_back(error);
  });
  protocol.AddFormattedLine("1", clNavy);
  ASSERT_TRUE(protocol.Writer()->WaitWritten(kWait));
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"1"}));

  io.failWith = ENOSPC;
  protocol.AddFormattedLine("2", clRed);
  protocol.AddFormattedLine("3", clRed);
  // Several attempts fail; the file keeps its lines, and the failure is told once.
  const int before = io.steps.load();
  ASSERT_TRUE(testsupport::Eventually([&] { return io.steps.load() >= before + 3 * 3; }));
  EXPECT_EQ(protocol.Writer()->LastError(), ENOSPC);
  EXPECT_FALSE(protocol.Writer()->WaitWritten(std::chrono::milliseconds(0)));
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"1"}));
  EXPECT_FALSE(fs::exists(dir / "Protokol.rtf.tmp"));
  {
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(told, (std::vector<int>{ENOSPC}));
  }

  // Space again: the next attempt writes every line.
  io.failWith = 0;
  ASSERT_TRUE(protocol.Writer()->WaitWritten(kWait));
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"1", "2", "3"}));

  // Full at the close: the last write fails, its cause is returned, the file keeps what it had.
  io.failWith = ENOSPC;
  protocol.AddFormattedLine("4", clNavy);
  EXPECT_EQ(protocol.StopSaving(), ENOSPC);
  EXPECT_EQ(FileLines(file), (std::vector<std::string>{"1", "2", "3"}));
  {
    std::lock_guard<std::mutex> lk(m);
    EXPECT_EQ(told, (std::vector<int>{ENOSPC, ENOSPC})) << "a new failure after a good write is told";
  }
}

TEST(WorkProtocolFile, AStalledDiskHoldsNoLineBackAndABurstGoesOutInOneWrite) {
  testsupport::TempDir dir;
  const fs::path file = dir / "Protokol.rtf";
  ProtocolTestIo io;
  TWorkProtocol protocol(nullptr);
  protocol.KeepSaved(file, &io, kQuickWrites);
  io.Hold();
  protocol.AddFormattedLine("0", clNavy);
  ASSERT_TRUE(io.WaitForWrites(1)) << "the first write has begun and is held";
  // While the disk stalls, lines are added without waiting for it.
  for (int i = 1; i <= 50; ++i) protocol.AddFormattedLine(std::to_string(i), clNavy);
  EXPECT_EQ(protocol.LineCount(), 51u);
  EXPECT_FALSE(fs::exists(file));
  io.Release();
  ASSERT_TRUE(protocol.Writer()->WaitWritten(kWait));
  EXPECT_EQ(protocol.Writer()->WritesDone(), 2u) << "the fifty lines of the burst in one write";
  EXPECT_EQ(FileLines(file).size(), 51u);
  EXPECT_EQ(FileLines(file).back(), "50");
  // Nothing new: the close writes nothing more.
  const int steps = io.steps.load();
  EXPECT_EQ(protocol.StopSaving(), 0);
  EXPECT_EQ(io.steps.load(), steps);
}

}  // namespace
