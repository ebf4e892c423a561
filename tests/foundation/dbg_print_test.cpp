/*
 * Drives the debug log from the calling side and judges it by the file it leaves in a temporary
 * documents folder. A logging call turns a message into prefixed, cut lines and queues them; a
 * writer thread passes them to the file, and DbgPrintFlush waits for it. The write seam is a hook
 * that runs at each write before the file is touched, which lets a test hold, observe or re-enter
 * the writer. The log is shared by the whole process, so each fixture test starts from a reset and
 * ends with the hook removed. Tests of process exit run in a forked child, and the parent reads
 * the result.
 */
#include "foundation/dbg_print.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <regex>
#include <set>
#include <thread>

#include "tests/support/eventually.h"
#include "tests/support/gate.h"
#include "tests/support/temp_env.h"

namespace {

using testsupport::ReadFile;

class DbgPrintTest : public ::testing::Test {
 protected:
  // The folder has to be made here because the log does not create a missing one. The reset comes
  // last, so that the next line logged counts as the first of a run and starts a new file.
  void SetUp() override {
    SetProgramFolderName("TestProgram");
    std::filesystem::create_directories(env.documents() / "TestProgram");
    dbgprint_detail::ResetForTests();
  }
  // Flushing comes before env is destroyed with its folder, so no line of this test is still on
  // its way when the next one begins.
  void TearDown() override {
    DbgPrintFlush();
    SetDbgPrintWriteSeam({});
  }
  std::filesystem::path LogFile() const { return env.documents() / "TestProgram" / "DbgPrint.txt"; }

  // The log split into lines (without their CR LF), once every line logged is written.
  std::vector<std::string> Lines() const {
    // Lines are written by another thread; reading without this flush could miss the latest ones.
    DbgPrintFlush();
    const std::string all = ReadFile(LogFile());
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      EXPECT_NE(end, std::string::npos) << "every line ends with CR LF";
      // EXPECT_NE does not stop the loop. Without this break, npos + 2 would wrap to 1 and the
      // scan would start over without end.
      if (end == std::string::npos) break;
      lines.push_back(all.substr(start, end - start));
      start = end + 2;
    }
    return lines;
  }

  testsupport::TempEnvironment env;
};

// Matches the time and tag that open a message's first line. The tests subtract the match length
// from the line to get the message part, and continuation lines carry no such prefix.
const std::regex kPrefix(R"(^\d\d:\d\d:\d\d\.\d\d\d \$\$Tag::Op: )");

TEST_F(DbgPrintTest, LongMessagesAreCutIntoHundredCharacterLines) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;  // lengths of the message pieces, the first after the prefix
  };
  // An empty message still gives one line with the prefix alone. Exactly 100 characters stay on
  // one line, while 200 end with an empty third line.
  const Case cases[] = {
      {0, {0}}, {100, {100}}, {101, {100, 1}}, {200, {100, 100, 0}}, {250, {100, 100, 50}},
  };
  for (const Case& c : cases) {
    // Starts a new file for each case, so Lines() returns this case's lines and not those of the
    // cases before it.
    dbgprint_detail::ResetForTests();
    const std::string message(c.length, 'x');
    DbgPrintText(1, "Tag::Op", message);
    const auto lines = Lines();
    // Has to be an ASSERT: the checks below index both lists up to lines.size().
    ASSERT_EQ(lines.size(), c.pieces.size()) << "length " << c.length;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[0], m, kPrefix)) << lines[0];
    EXPECT_EQ(lines[0].size() - m.length(0), c.pieces[0]);
    for (size_t k = 1; k < lines.size(); ++k)
      EXPECT_EQ(lines[k].size(), c.pieces[k]) << "length " << c.length;
  }
}

// The letter takes two bytes in UTF-8, so the message is 202 bytes long. Cutting by bytes would
// give three lines (100, 100 and 2 bytes); cutting by characters gives two, the second with one
// whole letter.
TEST_F(DbgPrintTest, CyrillicIsCutByCharactersNotBytes) {
  std::string message;
  for (int k = 0; k < 101; ++k) message += "Ж";
  DbgPrintText(1, "Tag::Op", message);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "Ж");
}

TEST_F(DbgPrintTest, FirstCallOfARunDeletesTheOldFileAndLaterCallsAppend) {
  testsupport::WriteFile(LogFile(), "old run\r\n");
  DbgPrint(0, "Tag::Op", "not written");
  EXPECT_EQ(ReadFile(LogFile()), "old run\r\n") << "flag 0 neither writes nor deletes";

  // The call with flag 0 has not used up the run's first call: this one still deletes the old
  // file, which is why just two lines are found below.
  DbgPrint(1, "Tag::Op", "first");
  DbgPrint(1, "Tag::Op", "second");
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("$$Tag::Op: first"));
  EXPECT_TRUE(lines[1].ends_with("$$Tag::Op: second"));
}

// DbgPrintClassV takes a va_list, so a variadic function has to build one for it. va_end must be
// reached in the same function as va_start.
void ClassLog(uint8_t flag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(flag, "TLinkBase", "Close", format, args);
  va_end(args);
}

TEST_F(DbgPrintTest, ClassLinesCarryTheClassAndOperationTag) {
  ClassLog(0, "not written %d", 1);
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  ClassLog(1, "Есть завершение потока i=%u NKan=%d", 3u, 2);
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].ends_with(" $$TLinkBase::Close: Есть завершение потока i=3 NKan=2")) << lines[0];
}

TEST_F(DbgPrintTest, FlagZeroCreatesNoFileAndMissingFolderIsNotCreated) {
  DbgPrint(0, "Tag::Op", "nothing");
  EXPECT_FALSE(std::filesystem::exists(LogFile()));
  SetProgramFolderName("NoSuchFolder");
  dbgprint_detail::ResetForTests();
  DbgPrint(1, "Tag::Op", "lost");
  // Makes sure the write has been tried before the folder's absence is checked; otherwise the
  // check could pass just by being early.
  DbgPrintFlush();
  EXPECT_FALSE(std::filesystem::exists(env.documents() / "NoSuchFolder"));
}

TEST(DbgPrintFormat, ValuesAndLiteralText) {
  const int32_t minusFive = -5, twelve = 12;
  // Above the largest int32_t, so %u has to print 3735928559 and not a negative number.
  const uint32_t big = 0xDEADBEEF, two = 2;
  // Values are passed by pointer so that null can mean "not given", which is different from a
  // given 0.
  struct Case {
    const char* format;
    const int32_t* a1;
    const uint32_t* a2;
    const int32_t* a3;
    std::string expected;
  };
  const Case cases[] = {
      // Ready-made text is written as it stands, "%" and all.
      {"/dev/ttyUSB%d %s %n 100%", nullptr, nullptr, nullptr, "/dev/ttyUSB%d %s %n 100%"},
      {"NKan=%d", &twelve, nullptr, nullptr, "NKan=12"},
      {"a=%d b=%u c=%d", &minusFive, &big, &twelve, "a=-5 b=3735928559 c=12"},
      {"code %02.x len %X", &twelve, &two, nullptr, "code  c len 2"},  // C rules: precision drops the 0 flag
      {"100%% %d", &twelve, nullptr, nullptr, "100% 12"},
      // Conversions other than integers never read a value: written literally.
      {"%s and %d then %f", &twelve, nullptr, nullptr, "%s and 12 then %f"},
      // More conversions than values: the rest stay as they are.
      {"%d %d %d", &twelve, nullptr, nullptr, "12 %d %d"},
      // A null value before a given one reads as 0.
      {"%d %u", nullptr, &two, nullptr, "0 2"},
      {"%ld %hu", &minusFive, &two, nullptr, "-5 2"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(dbgprint_detail::FormatMessage(c.format, c.a1, c.a2, c.a3), c.expected) << c.format;
}

TEST(DbgPrintFormat, MessageIsBoundedTo999Characters) {
  const std::string huge(5000, 'y');
  const int32_t one = 1;
  EXPECT_EQ(dbgprint_detail::FormatMessage(huge.c_str(), nullptr, nullptr, nullptr).size(), 999u);
  // The value sends the text through the conversion path, which has to keep the same bound as the
  // plain copy above.
  EXPECT_EQ(dbgprint_detail::FormatMessage((huge + "%d").c_str(), &one, nullptr, nullptr).size(), 999u);
  // A width of nearly a billion must not produce a text of that size. Just the bound is checked,
  // not the text itself.
  const std::string wide = "%999999999d";
  EXPECT_LT(dbgprint_detail::FormatMessage(wide.c_str(), &one, nullptr, nullptr).size(), 1000u);
}

TEST_F(DbgPrintTest, ConcurrentCallsNeverMixTheirLines) {
  constexpr int kThreads = 8, kCalls = 150;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t] {
      for (int k = 0; k < kCalls; ++k) {
        // 150 characters: two lines per call, which must stay together.
        std::string message = "thread " + std::to_string(t) + " call " + std::to_string(k) + " ";
        // Pads with a letter of the thread's own. The opening words take at most 18 characters
        // ("thread 7 call 149 "), so the first line ends in that letter and the 50 characters of
        // the second consist of it.
        message.resize(150, static_cast<char>('a' + t));
        DbgPrintText(1, "Tag::Op", message);
      }
    });
  for (auto& th : threads) th.join();

  const auto lines = Lines();
  ASSERT_EQ(lines.size(), size_t(kThreads * kCalls * 2));
  std::set<std::string> seen;
  for (size_t k = 0; k < lines.size(); k += 2) {
    std::smatch m;
    ASSERT_TRUE(std::regex_search(lines[k], m, kPrefix)) << lines[k];
    const std::string first = lines[k].substr(m.length(0));
    ASSERT_EQ(first.size(), 100u);
    // The last character of the first line tells which thread wrote it, so a continuation from
    // another thread would differ in its letter.
    const char fill = first.back();
    EXPECT_EQ(lines[k + 1], std::string(50, fill)) << "continuation follows its own first line";
    // Keeps the text up to the space after the call number, such as "thread 3 call 42". With the
    // line count already checked, 1200 distinct keys mean that no call was lost or written twice.
    seen.insert(first.substr(0, first.find(" ", first.find("call ") + 5)));
  }
  EXPECT_EQ(seen.size(), size_t(kThreads * kCalls));
}

// The log's file with each line's time ("hh:nn:ss.zzz" at the start of a line) masked.
std::string MaskTimes(const std::string& text) {
  // $1 puts back the line break that the pattern consumed; at the start of the text it is empty.
  return std::regex_replace(text, std::regex(R"((^|\r\n)\d\d:\d\d:\d\d\.\d\d\d)"), "$1hh:nn:ss.zzz");
}

// The disk held under the writer: the seam holds the writing thread at the gate, and notes when
// the calling thread itself reached the disk (a caller that waits for the file).
struct HeldDisk {
  // Must be constructed on the thread that will log, since its id is taken here. The hook keeps a
  // pointer to this object, so the object has to outlive the hook.
  explicit HeldDisk() : caller(std::this_thread::get_id()) {
    SetDbgPrintWriteSeam([this](const std::string&) {
      // The logging thread must not wait at the gate: it is the one that opens it, so it would
      // hang. It leaves a mark for the test to check.
      if (std::this_thread::get_id() == caller) {
        callerAtDisk = true;
        return;
      }
      gate.Wait();
    });
  }
  // The order matters. The flush would hang while the writer stands at a closed gate, and the hook
  // may be dropped and the gate destroyed only after the queued writes have gone through them.
  ~HeldDisk() {
    gate.Open();
    DbgPrintFlush();
    SetDbgPrintWriteSeam({});
  }
  const std::thread::id caller;
  std::atomic<bool> callerAtDisk{false};
  testsupport::Gate gate;
};

TEST_F(DbgPrintTest, CallerNeverWaitsForAHeldDiskAndTheLinesComeOutInOrder) {
  constexpr int kCalls = 1000;
  HeldDisk disk;
  for (int k = 0; k < kCalls; ++k) {
    // 150 characters: two lines per call.
    std::string message = "call " + std::to_string(k) + " ";
    message.resize(150, static_cast<char>('a' + k % 26));
    DbgPrintText(1, "Tag::Op", message);
  }
  ASSERT_FALSE(disk.callerAtDisk) << "the logging thread went to the disk itself";
  ASSERT_TRUE(testsupport::Eventually([&] { return disk.gate.Entered(); })) << "the writer reached the disk";
  EXPECT_FALSE(std::filesystem::exists(LogFile())) << "nothing written while the disk is held";

  // Must precede Lines(), whose flush waits for the writer held at the gate.
  disk.gate.Open();
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), size_t(2 * kCalls));
  for (int k = 0; k < kCalls; ++k) {
    std::smatch m;
    const std::string& first = lines[size_t(2 * k)];
    ASSERT_TRUE(std::regex_search(first, m, kPrefix)) << first;
    // The trailing space keeps "call 1 " from matching the line of call 10.
    const std::string head = "call " + std::to_string(k) + " ";
    EXPECT_EQ(first.substr(size_t(m.length(0)), head.size()), head) << "in the order logged";
    EXPECT_EQ(first.size() - size_t(m.length(0)), 100u);
    EXPECT_EQ(lines[size_t(2 * k + 1)], std::string(50, static_cast<char>('a' + k % 26)));
  }
}

TEST_F(DbgPrintTest, QueuedLinesKeepTheirBytes) {
  HeldDisk disk;
  const int32_t two = 2;
  const uint32_t code = 0x1F;
  DbgPrint(1, "TDecoder::DecoderStart", "Посылка запроса START_MEASURING NKan=%d", &two);
  // The first value parameter points to a signed integer and the second to an unsigned one, so the
  // same variable is passed both ways: 0x1F comes out as 0000001f and then as 31.
  DbgPrint(1, "TRS232Reader::Execute", "KodOsh=%.08x NKan=%d", reinterpret_cast<const int32_t*>(&code),
           &code);
  DbgPrintText(1, "GetUSBAdaptersList", std::string(100, 'z') + "Ж");
  DbgPrintf(1, "TLinkBase::Close", "100%% i=%u", 3u);
  ASSERT_FALSE(disk.callerAtDisk);
  disk.gate.Open();
  DbgPrintFlush();
  // Compares the whole file at once, so the order, the line ends and the UTF-8 bytes all count;
  // only the times, which change from run to run, are masked.
  EXPECT_EQ(MaskTimes(ReadFile(LogFile())),
            "hh:nn:ss.zzz $$TDecoder::DecoderStart: Посылка запроса START_MEASURING NKan=2\r\n"
            "hh:nn:ss.zzz $$TRS232Reader::Execute: KodOsh=0000001f NKan=31\r\n"
            "hh:nn:ss.zzz $$GetUSBAdaptersList: " +
                std::string(100, 'z') +
                "\r\n"
                "Ж\r\n"
                "hh:nn:ss.zzz $$TLinkBase::Close: 100% i=3\r\n");
}

TEST_F(DbgPrintTest, AFullQueueLeavesLinesOutAndSaysHowMany) {
  {
    // The inner scope ends the hold: the destructor opens the gate and flushes, so there is room
    // in the queue again before "after" is logged.
    HeldDisk disk;
    DbgPrintText(1, "Tag::Op", "held");
    // Waits until the writer has taken "held" out of the queue. Before that the line would still
    // fill a place, and the last "queued" line would be left out.
    ASSERT_TRUE(testsupport::Eventually([&] { return disk.gate.Entered(); }));
    // The writer holds "held"; the queue takes kDbgPrintQueueLimit entries more.
    for (size_t k = 0; k < kDbgPrintQueueLimit; ++k)
      DbgPrintText(1, "Tag::Op", "queued " + std::to_string(k));
    // One line here and two from the next call make the 3 in the notice: it counts lines, not
    // calls.
    DbgPrintText(1, "Tag::Op", "left out");
    DbgPrintText(1, "Tag::Op", std::string(150, 'w'));  // two lines
    ASSERT_FALSE(disk.callerAtDisk);
  }
  DbgPrintText(1, "Tag::Op", "after");
  const auto lines = Lines();
  // The three extra lines are "held", the notice and "after". The notice stands where the gap is,
  // behind the queued lines and ahead of the next one accepted.
  ASSERT_EQ(lines.size(), kDbgPrintQueueLimit + 3);
  EXPECT_TRUE(lines[0].ends_with("$$Tag::Op: held"));
  for (size_t k = 0; k < kDbgPrintQueueLimit; ++k)
    ASSERT_TRUE(lines[k + 1].ends_with("$$Tag::Op: queued " + std::to_string(k))) << lines[k + 1];
  EXPECT_EQ(MaskTimes(lines[kDbgPrintQueueLimit + 1]),
            "hh:nn:ss.zzz $$DbgPrint: Не записано строк журнала: 3 (очередь записи была полна)");
  EXPECT_TRUE(lines[kDbgPrintQueueLimit + 2].ends_with("$$Tag::Op: after"));
}

TEST_F(DbgPrintTest, TheWriterMayLogAndFlushItself) {
  std::atomic<bool> entered{false}, logged{false};
  SetDbgPrintWriteSeam([&](const std::string&) {
    // Lets just the first write log a line. Otherwise the write of that line would log another,
    // and so on without end.
    if (!entered.exchange(true)) {
      DbgPrintText(1, "Tag::Op", "from the writer");
      DbgPrintFlush();  // returns at once on the writer
      logged = true;
    }
  });
  DbgPrintText(1, "Tag::Op", "first");
  ASSERT_TRUE(testsupport::Eventually([&] { return logged.load(); }));
  const auto lines = Lines();  // the writer's own line was queued before this flush
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("$$Tag::Op: first"));
  EXPECT_TRUE(lines[1].ends_with("$$Tag::Op: from the writer"));
}

// Runs body in a child process, which logs into the test's file; its exit status.
template <typename Body>
int InChild(Body body) {
  // Empties the stdio buffers before the fork; a child that ends through std::exit would otherwise
  // print its copy of the pending output a second time.
  std::fflush(nullptr);
  // Only the calling thread exists in the child, so a writer that runs there is one the child has
  // started itself.
  const pid_t pid = ::fork();
  if (pid == 0) {
    body();
    ::_exit(0);
  }
  // If waitpid fails, -1 remains, which WIFEXITED does not take for a normal exit. The result is
  // the raw wait status, so callers decode it with the W macros.
  int status = -1;
  ::waitpid(pid, &status, 0);
  return status;
}

// std::atexit takes a plain function pointer, so its lambda cannot capture anything; it reaches
// the child's gate through this.
testsupport::Gate* childGate = nullptr;

TEST_F(DbgPrintTest, TheProcessEndWritesEveryQueuedLine) {
  // The lines have to fit into the queue while the writer is held, or some would be replaced by
  // the notice of lines left out.
  constexpr int kCalls = 500;
  const int status = InChild([] {
    static testsupport::Gate gate;
    static const pid_t caller = testsupport::CurrentThreadId();
    childGate = &gate;
    // The writer (never the caller) is held until the process exits, and then until the exit
    // waits for it: a process that did not wait would be gone with the lines still queued.
    SetDbgPrintWriteSeam([](const std::string&) {
      if (testsupport::CurrentThreadId() == caller) return;
      childGate->Wait();
      testsupport::Eventually([] { return testsupport::ThreadIsWaiting(caller); });
    });
    DbgPrintText(1, "Tag::Op", "line 0");  // the writer starts and is held
    // Runs before the log's end (registered later): the disk answers as the process exits.
    std::atexit([] { childGate->Open(); });
    for (int k = 1; k < kCalls; ++k) DbgPrintText(1, "Tag::Op", "line " + std::to_string(k));
    // std::exit and not _exit, because the handlers that open the gate and end the log run only on
    // this path.
    std::exit(0);
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // The parent has logged nothing in this test, so its flush leaves the child's file as it is.
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), size_t(kCalls));
  for (int k = 0; k < kCalls; ++k)
    EXPECT_TRUE(lines[size_t(k)].ends_with("$$Tag::Op: line " + std::to_string(k))) << lines[size_t(k)];
}

TEST_F(DbgPrintTest, AfterTheWriterEndedLinesAreWrittenAtOnce) {
  const int status = InChild([] {
    DbgPrintText(1, "Tag::Op", "queued");
    dbgprint_detail::EndWriterForTests();  // as at the process's end
    // Set after the writer has ended, so the hook runs inside the direct write of the line below.
    // If the nested line were written directly too, it would enter the hook again and recurse.
    SetDbgPrintWriteSeam([](const std::string&) {
      DbgPrintText(1, "Tag::Op", "from the write itself");  // left out, no deadlock
      DbgPrintFlush();
    });
    // With the writer gone, the line has to be in the file when this call returns, since _exit
    // runs no handlers.
    DbgPrintText(1, "Tag::Op", "after the end");
    ::_exit(0);  // nothing left to write at exit
  });
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  const auto lines = Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("$$Tag::Op: queued"));
  EXPECT_TRUE(lines[1].ends_with("$$Tag::Op: after the end"));
}

// The name ends in eight hexadecimal digits that differ between calls, so two users of one base
// and number do not wake each other.
TEST(SozdEventTest, SameBaseAndNumberGiveDistinctEvents) {
  auto a = SozdEvent("WaitEvent", 3);
  auto b = SozdEvent("WaitEvent", 3);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->name(), b->name());
  EXPECT_TRUE(std::regex_match(a->name(), std::regex("WaitEvent_3_[0-9a-f]{8}"))) << a->name();
  b->Set();
  EXPECT_FALSE(a->Wait(0)) << "not signalled at creation, and separate from b";
  EXPECT_TRUE(b->Wait(0));
  EXPECT_FALSE(b->Wait(0)) << "auto-reset";
}

}  // namespace
