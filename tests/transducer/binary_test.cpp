// The real programs: Transducer started on a fresh registry and stopped by SIGTERM exits 0 and
// leaves its work protocol and view settings; the demo seeding of scripts/run.sh writes only
// its own file, never the user's store.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>

#include "platform/rtf.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"
#include "transducer/channel_state.h"

// POSIX leaves this declaration to the program. Spawn passes it on, so a child sees the variables
// the test has set.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// Starts argv[0], which must be a path, since posix_spawn does not search PATH. Returns -1 on
// failure; otherwise the caller has to reap the child with WaitFor or waitpid.
pid_t Spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  // The pointers borrow argv's strings, which outlive the call. The cast only satisfies the C
  // signature; the strings are not written to.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  return pid;
}

// Waits for the child; its wait status, or -1 when it has not ended within the limit.
int WaitFor(pid_t pid, std::chrono::seconds limit) {
  int status = -1;
  // With WNOHANG waitpid returns 0 while the child runs, so it is polled. Once it returns the pid
  // the child is reaped and must not be waited for again; after a -1 from this function it still
  // has to be killed and reaped.
  const bool ended = testsupport::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; }, limit);
  return ended ? status : -1;
}

// Joins the runs first, because a phrase searched for may be split between two differently
// formatted runs.
std::string Text(const platform::RtfLine& line) {
  std::string s;
  for (const auto& run : line.runs) s += run.text;
  return s;
}

TEST(TransducerBinary, FreshRegistryStoppedBySigtermExitsZeroWithItsFiles) {
  testsupport::TempEnvironment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  // A copy of the program, so that its fallback archive ("ARCHIVE" beside it) is temporary too.
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(TRANSDUCER_EXE, bin / "Transducer");
  ASSERT_FALSE(fs::exists(env.registryFile()));

  const pid_t pid = Spawn({(bin / "Transducer").string()});
  ASSERT_GT(pid, 0);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  // tm counts years from 1900 and months from 0: March 2026 is held as 126 and 2, and becomes 2026
  // and 3.
  const fs::path day =
      transducer::DayArchiveFolder(bin / "ARCHIVE", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  // The day folder is the sign that the program is up. The result is only stored here and asserted
  // after the child has ended, since an ASSERT returns at once and would leave the program
  // running.
  const bool started = testsupport::Eventually([&] { return fs::is_directory(day); });
  ::kill(pid, SIGTERM);
  const int status = WaitFor(pid, std::chrono::seconds(60));
  // status stays -1 after the forced kill, so the assertion below still reports the timeout.
  if (status == -1) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
  }
  ASSERT_TRUE(started) << "no day folder under " << (bin / "ARCHIVE");
  ASSERT_NE(status, -1) << "the program did not end after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);

  platform::RtfDocument protocol;
  ASSERT_EQ(platform::ParseRtf(testsupport::ReadFile(day / "Protokol.rtf"), protocol),
            platform::RtfStatus::Ok);
  // At least two lines are needed, or the first and the last could be the same one.
  ASSERT_GE(protocol.lines.size(), 2u);
  EXPECT_NE(Text(protocol.lines.front()).find("Запуск программы"), std::string::npos);
  EXPECT_NE(Text(protocol.lines.back()).find("Завершение работы программы"), std::string::npos);
  const std::string registry = testsupport::ReadFile(env.registryFile());
  EXPECT_NE(registry.find("[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Vid]"), std::string::npos)
      << "the view settings are saved at exit";
}

// A file that does not parse, such as one caught half written, gives no lines. A polling caller
// then counts 0 and tries again.
std::vector<std::string> ProtocolLines(const fs::path& file) {
  platform::RtfDocument doc;
  if (platform::ParseRtf(testsupport::ReadFile(file), doc) != platform::RtfStatus::Ok) return {};
  std::vector<std::string> out;
  for (const platform::RtfLine& line : doc.lines) out.push_back(Text(line));
  return out;
}

// Counts lines, not occurrences: a line that holds the phrase twice counts once.
size_t CountContaining(const std::vector<std::string>& lines, const std::string& part) {
  return static_cast<size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; }));
}

TEST(TransducerBinary, AStartAfterAKillContinuesTheDaysProtocol) {
  testsupport::TempEnvironment env;
  env.Set("QT_QPA_PLATFORM", "offscreen");
  const fs::path bin = env.root() / "bin";
  fs::create_directories(bin);
  fs::copy_file(TRANSDUCER_EXE, bin / "Transducer");
  // Worked out anew on each call, so that polling past midnight follows the program into the next
  // day's folder.
  const auto dayFolder = [&] {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    return transducer::DayArchiveFolder(bin / "ARCHIVE", local.tm_year + 1900, local.tm_mon + 1,
                                        local.tm_mday);
  };
  // Sends the signal and reaps the child, by force after 60 seconds; it returns -1 in that case,
  // although the child is gone by then.
  const auto ended = [](pid_t pid, int signal) {
    ::kill(pid, signal);
    const int status = WaitFor(pid, std::chrono::seconds(60));
    if (status == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    return status;
  };

  // The first run is killed once its start line is in the day's protocol: it never closes.
  const pid_t first = Spawn({(bin / "Transducer").string()});
  ASSERT_GT(first, 0);
  fs::path day = dayFolder();
  const bool written = testsupport::Eventually(
      [&] {
        // The condition also stores the folder it looked in, so after success day names the one
        // where the start line was found, and the later reads use it.
        return CountContaining(ProtocolLines((day = dayFolder()) / "Protokol.rtf"), "Запуск программы") == 1;
      },
      std::chrono::seconds(60));
  const int killed = ended(first, SIGKILL);
  ASSERT_TRUE(written) << "no protocol under " << day << " while the program ran";
  ASSERT_TRUE(WIFSIGNALED(killed) && WTERMSIG(killed) == SIGKILL) << "status " << killed;
  // Taken once the process is dead, so the file can no longer change; this is the baseline for the
  // second run's protocol.
  const std::vector<std::string> left = ProtocolLines(day / "Protokol.rtf");
  EXPECT_EQ(CountContaining(left, "Завершение работы программы"), 0u);

  // The second run shows the first's lines and adds its own; it is closed as usual.
  const pid_t second = Spawn({(bin / "Transducer").string()});
  ASSERT_GT(second, 0);
  // Two start lines are one from each run. A protocol begun afresh would stay at one and run into
  // the time limit.
  const bool continued = testsupport::Eventually(
      [&] { return CountContaining(ProtocolLines(day / "Protokol.rtf"), "Запуск программы") == 2; },
      std::chrono::seconds(60));
  const int status = ended(second, SIGTERM);
  ASSERT_TRUE(continued) << "the second start did not continue the protocol";
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;

  const std::vector<std::string> lines = ProtocolLines(day / "Protokol.rtf");
  // Must be an ASSERT: std::equal below and the index left.size() both need lines to be longer
  // than left.
  ASSERT_GT(lines.size(), left.size());
  EXPECT_TRUE(std::equal(left.begin(), left.end(), lines.begin()))
      << "the killed run's lines come first, unchanged";
  EXPECT_NE(lines[left.size()].find("Запуск программы"), std::string::npos) << lines[left.size()];
  EXPECT_NE(lines.back().find("Завершение работы программы"), std::string::npos);
}

TEST(TransducerBinary, DemoSeedingLeavesTheUsersStoreAlone) {
  testsupport::TempEnvironment env;
  const fs::path user = env.root() / "config" / "Kadren" / "registry.reg";
  fs::create_directories(user.parent_path());
  // The user's store now lies where a program following XDG_CONFIG_HOME would look for it, so a
  // stray write would hit this file.
  env.Set("XDG_CONFIG_HOME", (env.root() / "config").string());
  const std::string own =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Global]\n"
      "\"KolKan\"=dword:00000003\n";
  // The user's file holds 3 for KolKan while the seeding writes 2, so an overwrite or a mix-up of
  // the two files shows in the value.
  testsupport::WriteFile(user, own);
  const fs::path demo = env.root() / "build" / "demo";
  fs::create_directories(demo);
  // The second round runs over the first one's output, so seeding must also succeed when its file
  // and folder already exist.
  for (int run = 0; run < 2; ++run) {
    const pid_t pid = Spawn({DEMO_HIVE_EXE, (demo / "registry.reg").string(), (demo / "Archive").string()});
    ASSERT_GT(pid, 0);
    const int status = WaitFor(pid, std::chrono::seconds(60));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  EXPECT_EQ(testsupport::ReadFile(user), own);
  EXPECT_NE(testsupport::ReadFile(demo / "registry.reg").find("\"KolKan\"=dword:00000002"),
            std::string::npos);
  EXPECT_TRUE(fs::is_directory(demo / "Archive"));
}

}  // namespace
