/*
 * Checks TArchiveContents, the index file at the archive root, together with the functions that
 * turn dates, numbers and names into the text it stores. The name tests call plain functions. The
 * fixture tests build records with Entry, write them through one TArchiveContents and read them
 * back through the same object, a second one, or the raw bytes on disk. An experiment's relative
 * path serves as its section name, so Entry derives it from date and number just as the checks do.
 * MakeRoot has to run before the first write, because adding to a missing root is an error.
 */
#include "archive/archive_contents.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "archive/date_time.h"
#include "foundation/numbers.h"
#include "foundation/timeouts.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

using namespace archive;

namespace {

// Gives whole days counted from 30.12.1899, so 5 January 2026 is 46027. A refused date is recorded
// as a failure, but the caller still goes on with the value returned.
double Date(int y, int m, int d) {
  double out = 0;
  EXPECT_TRUE(TryEncodeDate(y, m, d, out)) << y << "-" << m << "-" << d;
  return out;
}

// Gives a fraction of a day to be added to a Date: 10:20:30.125 is 37230.125 s / 86400 =
// 0.4309042245.
double Time(int h, int m, int s, int ms = 0) {
  double out = 0;
  EXPECT_TRUE(TryEncodeTime(h, m, s, ms, out));
  return out;
}

// The times are fixed offsets from the date, so two entries differ only by date, number and name.
// PreciseTime has 125 ms that TimeStart lacks, which lets a test tell the two fields apart.
ExperimentInfo Entry(double date, int32_t number, std::string_view name) {
  ExperimentInfo info;
  info.Date = date;
  info.LocalNumber = number;
  info.TimeStart = date + Time(10, 20, 30);
  info.TimeStop = date + Time(11, 0, 0);
  info.PreciseTime = date + Time(10, 20, 30, 125);
  SetRelativePath(info, ExperimentRelativePath(date, number));
  SetExperimentName(info, name);
  return info;
}

class ArchiveContentsTest : public ::testing::Test {
 protected:
  // The expected texts hold PreciseTime with a decimal comma, so the separator is set here and not
  // left to whatever was set before.
  void SetUp() override { UserFormatSettings().decimalSeparator = ','; }
  // The setting lives outside the fixture and would otherwise carry over into the tests that run
  // next.
  void TearDown() override { UserFormatSettings().decimalSeparator = '.'; }
  std::filesystem::path root() const { return env_.root() / "Archive"; }
  void MakeRoot() { std::filesystem::create_directories(root()); }

  testsupport::TempEnvironment env_;
};

}  // namespace

// The year keeps two digits, so 2105 gives DEC-05. The number is padded to three digits but not
// cut: 7 becomes 007 and 1000 stays 1000.
TEST(ArchiveNames, FolderNamesFollowTheDateAndNumber) {
  const struct {
    int y, m, d;
    int32_t number;
    const char* path;
  } cases[] = {
      {2026, 1, 5, 7, "JAN-26\\D05\\Experiment.007"},     {2026, 5, 12, 10, "MAY-26\\D12\\Experiment.010"},
      {2024, 2, 29, 999, "FEB-24\\D29\\Experiment.999"},  {2105, 12, 31, 1, "DEC-05\\D31\\Experiment.001"},
      {1999, 9, 1, 1000, "SEP-99\\D01\\Experiment.1000"}, {2000, 11, 30, 42, "NOV-00\\D30\\Experiment.042"},
  };
  for (const auto& c : cases) {
    const double date = Date(c.y, c.m, c.d);
    EXPECT_EQ(ExperimentRelativePath(date, c.number), c.path);
    // Month, dash, year, backslash and day folder: 3 + 1 + 2 + 1 + 3 = 10 characters, whatever the
    // date.
    EXPECT_EQ(DatePrefix(date).size(), 10u);
    EXPECT_EQ(std::string(c.path).substr(0, 10), DatePrefix(date));
  }
  const std::string months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
  for (int m = 1; m <= 12; ++m) EXPECT_EQ(MonthFolderName(Date(2026, m, 1)), months[m - 1] + "-26");
  EXPECT_EQ(AdapterFolderName(3), "Adapter3");
}

TEST(ArchiveNames, DatesWithDots) {
  // The time of day is dropped, not rounded: one second before midnight still gives the same day.
  EXPECT_EQ(DateTimeToDateWithDots(Date(2026, 1, 5) + Time(23, 59, 59)), "05.01.2026");
  EXPECT_EQ(DateWithDotsToDateTime("05.01.2026"), Date(2026, 1, 5));
  // Reading is looser than writing: a leading space and single digits are taken.
  EXPECT_EQ(DateWithDotsToDateTime(" 5.1.2026"), Date(2026, 1, 5));
  EXPECT_EQ(DateTimeToDateWithDots(*DateWithDotsToDateTime("29.02.2024")), "29.02.2024");
  EXPECT_EQ(DateTimeToDateWithDots(Date(2105, 12, 31)), "31.12.2105");
  EXPECT_DOUBLE_EQ(Date(1899, 12, 30), 0.0);
  EXPECT_DOUBLE_EQ(Date(2026, 1, 5), 46027.0);
  // Covers missing and empty parts, days and months out of range, 29 February of a common year,
  // letters, year 0 and a trailing dot.
  for (const char* bad : {"", "05.01", "1.2026", ".01.2026", "32.01.2026", "29.02.2026", "05.13.2026",
                          "a.b.c", "05.01.20x6", "05.01.0", "..", "05.01.2026."}) {
    EXPECT_FALSE(DateWithDotsToDateTime(bad).has_value()) << bad;
  }
}

TEST(ArchiveNames, NamesAreCutAndKeptOnOneLine) {
  ExperimentInfo info;
  SetExperimentName(info, std::string(150, 'a'));
  EXPECT_EQ(GetExperimentName(info), std::string(99, 'a'));
  std::string cyrillic;
  for (int i = 0; i < 120; ++i) cyrillic += "Ж";  // two UTF-8 bytes, one byte on disk
  SetExperimentName(info, cyrillic);
  // The limit counts characters as stored on disk, one byte each, so 99 letters remain and take
  // 198 bytes in UTF-8.
  EXPECT_EQ(GetExperimentName(info).size(), 99u * 2);
  SetExperimentName(info, "line one\r\nline two");
  // CR and LF each become a space of their own, hence the two spaces.
  EXPECT_EQ(GetExperimentName(info), "line one  line two");
  char* raw = info.ExperimentName;
  // Reading has to stop at the field's size, since here no zero byte would end it.
  std::fill(raw, raw + sizeof info.ExperimentName, 'z');  // no terminator at all
  EXPECT_EQ(GetExperimentName(info), std::string(99, 'z'));
}

TEST_F(ArchiveContentsTest, IndexBytesAreFixed) {
  MakeRoot();
  TArchiveContents contents(root().string());
  EXPECT_EQ(contents.IndexFileName(), (root() / "Contents.ini").string());
  EXPECT_FALSE(std::filesystem::exists(root() / "Contents.ini")) << "the constructor touches nothing";
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 1, 5), 7, "Проба\nдавления")), 0);
  // 46027 + (10:20:30.125) = 46027.430904224537...
  const std::string expected =
      "[JAN-26\\D05\\Experiment.007]\r\n"
      "Date=05.01.2026\r\n"
      "LocalNumber=7\r\n"
      "TimeStart=10:20:30\r\n"
      "TimeStop=11:00:00\r\n"
      "ExperimentName=\xCF\xF0\xEE\xE1\xE0 \xE4\xE0\xE2\xEB\xE5\xED\xE8\xFF\r\n"
      "PreciseTime=46027,4309042245\r\n";
  // Comparing the whole file pins the key order, the CRLF line ends, the Windows-1251 name and the
  // ten decimals of PreciseTime. The line break inside the name has become a space.
  EXPECT_EQ(testsupport::ReadFile(root() / "Contents.ini"), expected);

  // A second entry goes to the end; the same entry again overwrites in place.
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 1, 5), 8, "B")), 0);
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 1, 5), 7, "Проба\nдавления")), 0);
  // Entry 8 now follows, so only the first entry's bytes are compared. They would differ if
  // rewriting entry 7 had moved it or added a key.
  EXPECT_EQ(testsupport::ReadFile(root() / "Contents.ini").substr(0, expected.size()), expected);
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  EXPECT_EQ(sections,
            (std::vector<std::string>{"JAN-26\\D05\\Experiment.007", "JAN-26\\D05\\Experiment.008"}));
}

// The index is found although its name is in capitals, and hours without a leading zero are
// understood.
TEST_F(ArchiveContentsTest, WindowsIndexIsReadAsItStands) {
  MakeRoot();
  testsupport::WriteFile(
      root() / "CONTENTS.INI",
      "[MAY-26\\D12\\Experiment.001]\r\nDate=12.05.2026\r\nLocalNumber=1\r\nTimeStart=9:05:03\r\n"
      "TimeStop=9:06:00\r\nExperimentName=\xD2\xE5\xF1\xF2\r\n"
      "[MAY-26\\D12\\Experiment.002]\r\nDate=12.05.2026\r\nLocalNumber=2\r\nTimeStart=9:10:00\r\n"
      "TimeStop=9:11:00\r\nExperimentName=old\r\nPreciseTime=46154,3819444444\r\n");
  TArchiveContents contents(root().string());
  std::vector<std::string> keys;
  contents.ReadSection("MAY-26\\D12\\Experiment.001", keys);
  EXPECT_EQ(keys.size(), 5u) << "an entry from before PreciseTime existed";
  EXPECT_EQ(contents.ReadString("MAY-26\\D12\\Experiment.001", "ExperimentName", " "), "Тест");
  // A missing key gives the caller's default, here a single space, which tells it from an empty
  // value.
  EXPECT_EQ(contents.ReadString("MAY-26\\D12\\Experiment.001", "PreciseTime", " "), " ");
  EXPECT_EQ(LongTimeTextToTime(contents.ReadString("MAY-26\\D12\\Experiment.001", "TimeStart", "")),
            Time(9, 5, 3));
  double precise = 0;
  EXPECT_TRUE(
      TIniFile::ParseFloat(contents.ReadString("MAY-26\\D12\\Experiment.002", "PreciseTime", ""), precise));
  EXPECT_DOUBLE_EQ(precise, 46154.3819444444);

  // Changes go into the file that is there, not into a second one.
  ExperimentInfo info = Entry(Date(2026, 5, 12), 2, "new name");
  ASSERT_EQ(contents.WriteExperimentName(info), 0);
  EXPECT_FALSE(std::filesystem::exists(root() / "Contents.ini"));
  EXPECT_EQ(contents.ReadString("MAY-26\\D12\\Experiment.002", "ExperimentName", ""), "new name");
  // Entry would have given 10:20:30, so the old time shows that a rename writes the name alone.
  EXPECT_EQ(contents.ReadString("MAY-26\\D12\\Experiment.002", "TimeStart", ""), "9:10:00");
}

TEST_F(ArchiveContentsTest, NextNumberOfTheDay) {
  MakeRoot();
  TArchiveContents contents(root().string());
  const double today = Date(2026, 5, 12) + Time(14, 0, 0);
  EXPECT_EQ(contents.GetNextLocalNumber(today), 1) << "no index yet";
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 11), 30, "yesterday")), 0);
  EXPECT_EQ(contents.GetNextLocalNumber(today), 1) << "other days do not count";
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 12), 10, "")), 0);
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 12), 9, "")), 0);
  // The next number is the day's highest plus one: 10 was added before 9, and the result is
  // neither 9 + 1 nor the number of entries plus one.
  EXPECT_EQ(contents.GetNextLocalNumber(today), 11);
  EXPECT_EQ(ExperimentFolderName(11), "Experiment.011");

  // A folder that a recording left without an index entry is never reused.
  std::filesystem::create_directories(root() / "MAY-26" / "D12" / "Experiment.011");
  std::filesystem::create_directories(root() / "may-26" / "d12");  // other case: not the same folder...
  // The index alone would give 11, but the folder Experiment.011 is on disk.
  EXPECT_EQ(contents.GetNextLocalNumber(today), 12);
  std::filesystem::remove_all(root() / "MAY-26");
  std::filesystem::create_directories(root() / "may-26" / "d12" /
                                      "EXPERIMENT.011");  // ...but found without case
  EXPECT_EQ(contents.GetNextLocalNumber(today), 12);

  // A day past 999 goes on counting.
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 12), 999, "")), 0);
  // The number outgrows the three-digit padding and does not wrap or stop at 999.
  EXPECT_EQ(contents.GetNextLocalNumber(today), 1000);
}

TEST_F(ArchiveContentsTest, SectionsOfADateAndOfTheLastDate) {
  MakeRoot();
  TArchiveContents contents(root().string());
  std::vector<std::string> list;
  contents.ReadSectionsOfLastDate(list);
  EXPECT_TRUE(list.empty());
  for (int n : {2, 1}) ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 12), n, "")), 0);
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 3), 2, "")), 0);
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 3), 1, "")), 0);

  // ReadSectionsOfDate appends to the list it is given, in file order, so 002 comes before 001.
  list = {"kept"};
  contents.ReadSectionsOfDate(Date(2026, 5, 12), list);
  EXPECT_EQ(list,
            (std::vector<std::string>{"kept", "MAY-26\\D12\\Experiment.002", "MAY-26\\D12\\Experiment.001"}));
  // ReadSectionsOfLastDate replaces the list's contents, unlike the call above.
  list = {"dropped"};
  contents.ReadSectionsOfLastDate(list);
  EXPECT_EQ(list, (std::vector<std::string>{"MAY-26\\D03\\Experiment.001", "MAY-26\\D03\\Experiment.002"}))
      << "the date added last, not the latest date, and sorted";

  // 12 May now has entries on both sides of those of 3 May. Only the unbroken run at the end of
  // the file counts, so 001 and 002 of that day are left out.
  ASSERT_EQ(contents.AddExperiment(Entry(Date(2026, 5, 12), 3, "")), 0);
  contents.ReadSectionsOfLastDate(list);
  EXPECT_EQ(list, (std::vector<std::string>{"MAY-26\\D12\\Experiment.003"})) << "only the run at the end";
}

TEST_F(ArchiveContentsTest, RenameAndEraseAndMissingEntries) {
  MakeRoot();
  TArchiveContents contents(root().string());
  ExperimentInfo info = Entry(Date(2026, 1, 5), 1, "first");
  ASSERT_EQ(contents.AddExperiment(info), 0);
  // Were the line break kept, the bracketed text would start a line and read as a section header.
  SetExperimentName(info, "renamed\r\n[JAN-26\\D05\\Experiment.009]");
  ASSERT_EQ(contents.WriteExperimentName(info), 0);
  std::vector<std::string> sections;
  contents.ReadSections(sections);
  EXPECT_EQ(sections.size(), 1u) << "a name cannot add a section";
  EXPECT_EQ(contents.ReadString("JAN-26\\D05\\Experiment.001", "ExperimentName", ""),
            "renamed  [JAN-26\\D05\\Experiment.009]");
  // Sections are matched without regard to case.
  ASSERT_EQ(contents.EraseExperiment("jan-26\\d05\\experiment.001"), 0);
  contents.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  EXPECT_EQ(contents.WriteExperimentName(info), ENOENT) << "an erased entry is not brought back as a stub";
  contents.ReadSections(sections);
  EXPECT_TRUE(sections.empty());

  // With no root folder, writing returns an error while reading quietly falls back to the default.
  TArchiveContents nowhere((env_.root() / "no-such-root").string());
  EXPECT_NE(nowhere.AddExperiment(info), 0) << "a failed write is reported";
  EXPECT_EQ(nowhere.ReadString("x", "y", "default"), "default");
  ExperimentInfo unnamed;
  EXPECT_EQ(contents.AddExperiment(unnamed), EINVAL);
}

TEST_F(ArchiveContentsTest, ReadersSeeChangesMadeByOthers) {
  MakeRoot();
  TArchiveContents viewer(root().string());
  TArchiveContents recorder(root().string());
  std::vector<std::string> sections;
  // Reading before the index exists makes the viewer meet the empty state first, so a result it
  // held on to would show in the loop below.
  viewer.ReadSections(sections);
  EXPECT_TRUE(sections.empty());
  for (int n = 1; n <= 3; ++n) {
    ASSERT_EQ(recorder.AddExperiment(Entry(Date(2026, 1, 5), n, "x")), 0);
    viewer.ReadSections(sections);
    EXPECT_EQ(sections.size(), size_t(n));
  }
  ExperimentInfo info = Entry(Date(2026, 1, 5), 2, "renamed by the viewer");
  ASSERT_EQ(viewer.WriteExperimentName(info), 0);
  EXPECT_EQ(recorder.ReadString("JAN-26\\D05\\Experiment.002", "ExperimentName", ""),
            "renamed by the viewer");
}

// The recorder (another process) adds entries while the viewer renames and erases others: every
// change survives.
TEST_F(ArchiveContentsTest, TwoProgramsChangingTheIndexLoseNothing) {
  MakeRoot();
  constexpr int kCount = 60;
  {
    TArchiveContents setup(root().string());
    for (int n = 1; n <= kCount; ++n) ASSERT_EQ(setup.AddExperiment(Entry(Date(2026, 1, 4), n, "old")), 0);
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TArchiveContents recorder(root().string());
    // Failures are counted and passed on by exit status, because an expectation failing in the
    // child would not reach the parent's results.
    int failures = 0;
    for (int n = 1; n <= kCount; ++n)
      failures += recorder.AddExperiment(Entry(Date(2026, 1, 5), n, "new")) != 0;
    // _exit skips the destructors of the fixture copied by fork, whose folder the parent still
    // uses.
    _exit(failures == 0 ? 0 : 1);
  }
  TArchiveContents viewer(root().string());
  for (int n = 1; n <= kCount; ++n) {
    ExperimentInfo info = Entry(Date(2026, 1, 4), n, "renamed " + std::to_string(n));
    // Even numbers are erased and odd ones renamed, so both kinds of change compete with the
    // child's additions.
    if (n % 2 == 0) {
      EXPECT_EQ(viewer.EraseExperiment(ExperimentRelativePath(Date(2026, 1, 4), n)), 0);
    } else {
      EXPECT_EQ(viewer.WriteExperimentName(info), 0);
    }
  }
  int status = 0;
  // The child must have finished before the index is checked, or entries still to come would look
  // lost.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TArchiveContents check(root().string());
  for (int n = 1; n <= kCount; ++n) {
    // The defaults "lost" and "erased" appear only when the entry is absent, so one comparison
    // checks both presence and name.
    EXPECT_EQ(check.ReadString(ExperimentRelativePath(Date(2026, 1, 5), n), "ExperimentName", "lost"), "new");
    EXPECT_EQ(check.ReadString(ExperimentRelativePath(Date(2026, 1, 4), n), "ExperimentName", "erased"),
              n % 2 == 0 ? "erased" : "renamed " + std::to_string(n));
  }
}

TEST_F(ArchiveContentsTest, AHeldLockEndsInATimeOutNotAHang) {
  MakeRoot();
  const int fd = ::open((root() / kIndexLockFileName).c_str(), O_RDWR | O_CREAT, 0666);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so a lock taken through this descriptor also
  // blocks another open in the same process, and no second process is needed.
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  testsupport::ScopedTimeouts timeouts;
  timeouts->archiveIndexLockMs = 200;
  TArchiveContents contents(root().string());
  EXPECT_EQ(contents.AddExperiment(Entry(Date(2026, 1, 5), 1, "")), ETIMEDOUT);
  timeouts->archiveIndexLockMs = Timeouts{}.archiveIndexLockMs;  // the usual wait again
  ::close(fd);
  // Closing the only descriptor released the lock, so the same call now succeeds.
  EXPECT_EQ(contents.AddExperiment(Entry(Date(2026, 1, 5), 1, "")), 0);
}
