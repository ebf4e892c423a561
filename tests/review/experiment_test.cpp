// Reading an experiment's record files without widgets: hand-made files byte by byte (whole, short,
// 1,843 and 1,845 bytes), the channels looked at for a channel count, the window kind by decoder
// type, the events file, and the failure texts (a failing read through the file-I/O seam).
#include "review/experiment.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/direct_access.h"
#include "channels/recording/experiment_files.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using review::ChannelWindowKind;

// Creates the parent folders first, so a test can name a record in an adapter folder that does not
// exist yet. Truncation matters when a test rewrites a record: a shorter version must not keep the
// tail of the longer one.
void WriteBytes(const fs::path& file, const std::vector<uint8_t>& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The number of bytes written is the size of T, so the argument's type fixes the field's width:
// int32_t{5} takes four bytes, a double eight. There is no bounds check; the vector must already
// reach offset + sizeof(T).
template <typename T>
void Put(std::vector<uint8_t>& bytes, size_t offset, T value) {
  std::memcpy(bytes.data() + offset, &value, sizeof value);  // the suite runs on little-endian machines
}

// GlobalParametrs as the recorder lays it out, made by hand.
std::vector<uint8_t> GlobalBytes(double axisMax, int32_t kolKan, int32_t kuz, uint8_t levels) {
  // 22 bytes without padding: a double (8), three 32-bit integers (12) and two single bytes (2).
  std::vector<uint8_t> b(22, 0);
  Put(b, 0, axisMax);
  Put(b, 8, kolKan);
  Put(b, 12, int32_t{5});
  Put(b, 16, kuz);
  // A value unlike its neighbours, so that a field read one byte off shows up when Reserved is
  // compared.
  b[20] = 0xEE;
  b[21] = levels;
  return b;
}

// AdapterDifferences: the averaging factor at 16 (2 bytes taken), the served decoder's type at 28.
std::vector<uint8_t> DifferencesBytes(uint32_t averaging, uint32_t kind) {
  // The averaging factor is written four bytes wide although two are taken. 0x00051234 is stored
  // as 34 12 05 00, so a reader that takes two bytes gets 0x1234 and one that takes four gets a
  // different number.
  std::vector<uint8_t> b(36, 0);
  Put(b, 16, averaging);
  Put(b, 28, kind);
  return b;
}

// Starts from a default ChannelConfig, changes three fields and serializes it with the program's
// own code, so the layout is not repeated here. The final resize makes the file's length: a
// smaller size cuts the image, a larger one would fill it with zeros.
std::vector<uint8_t> ParametrsBytes(uint8_t decoderType, uint32_t componentCount, int16_t rollerDiameter,
                                    size_t size) {
  ChannelConfig c;
  c.DecoderType = decoderType;
  c.ComponentCount = componentCount;
  c.RollerDiameter = rollerDiameter;
  const ChannelConfigImage image = SerializeChannelConfig(c);
  std::vector<uint8_t> b(image.begin(), image.end());
  b.resize(size);
  return b;
}

// Each test gets its own temporary environment, and with it an empty place for Experiment.001. A
// test writes the records it needs, then reads the folder through Read.
class ExperimentReadTest : public ::testing::Test {
 protected:
  fs::path Folder() const { return env_.root() / "Experiment.001"; }
  fs::path Adapter(int n) const { return Folder() / archive::AdapterFolderName(n); }

  // Writes both files a recorded channel needs. parametrsSize shortens AdapterParametrs alone;
  // AdapterDifferences is written whole, so a test that wants it missing has to remove it
  // afterwards.
  void Channel(int n, uint8_t type, uint32_t served = 0, size_t parametrsSize = kAdapterParametrsSize,
               int16_t roller = 0, uint32_t components = 6) {
    WriteBytes(Adapter(n) / "AdapterParametrs", ParametrsBytes(type, components, roller, parametrsSize));
    WriteBytes(Adapter(n) / "AdapterDifferences", DifferencesBytes(0x00051234, served));
  }

  // Clears the reports so that a test counts those of its last call. The records are passed on as
  // they are: a test that reads twice into the same object also checks that nothing of the first
  // reading survives.
  bool Read(review::ExperimentRecords& records) {
    reports_.clear();
    return review::ReadExperimentRecords(Folder(), records,
                                         [this](const std::string& t) { reports_.push_back(t); });
  }

  testsupport::TempEnvironment env_;
  std::vector<std::string> reports_;
};

// Type 3 is the remote channel, whose window follows the type it serves: 3 serving 13 is kMulti, 3
// serving 8 is kSingle. The row 4 serving 13 shows that the served type does not count for another
// decoder type. Types outside the known range, -1 and 1000, fall back to kSingle.
TEST(ReviewExperiment, WindowKindFollowsTheDecoderTypeAndTheServedTypeOfARemoteChannel) {
  struct Case {
    int64_t type, served;
    ChannelWindowKind kind;
  };
  const Case cases[] = {
      {13, 0, ChannelWindowKind::kMulti},  {14, 0, ChannelWindowKind::kMulti},
      {19, 0, ChannelWindowKind::kMulti},  {20, 0, ChannelWindowKind::kMulti},
      {21, 0, ChannelWindowKind::kMulti},  {23, 0, ChannelWindowKind::kMulti},
      {25, 0, ChannelWindowKind::kMulti},  {26, 0, ChannelWindowKind::kMulti},
      {3, 13, ChannelWindowKind::kMulti},  {3, 8, ChannelWindowKind::kSingle},
      {3, 3, ChannelWindowKind::kSingle},  {4, 13, ChannelWindowKind::kSingle},
      {8, 0, ChannelWindowKind::kSingle},  {15, 0, ChannelWindowKind::kSingle},
      {24, 0, ChannelWindowKind::kSingle}, {22, 0, ChannelWindowKind::kSingle},
      {-1, 0, ChannelWindowKind::kSingle}, {1000, 0, ChannelWindowKind::kSingle},
  };
  for (const Case& c : cases)
    EXPECT_EQ(review::WindowKindOf(c.type, c.served), c.kind) << c.type << " serving " << c.served;
}

TEST(ReviewExperiment, ChannelCountsOutsideOneToEightLookAtAllEightFoldersOnly) {
  // Pairs of a stored channel count and the number of folders to look at. Counts from 1 to 8 are
  // taken as they are; zero, negative and larger ones give 8, so a damaged count does not hide
  // recorded channels.
  const std::pair<int32_t, int32_t> cases[] = {{1, 1},  {3, 3}, {8, 8},       {0, 8},
                                               {-4, 8}, {9, 8}, {INT_MAX, 8}, {INT_MIN, 8}};
  for (const auto& [kolKan, looked] : cases) EXPECT_EQ(review::ChannelsToLookAt(kolKan), looked) << kolKan;
  // The result is the smallest of the two arguments and 8: 6 and 8 give 6, 1000 and 32 give 8, 6
  // and 3 give 3.
  EXPECT_EQ(review::BoundedComponentCount(6, 8), 6u);
  EXPECT_EQ(review::BoundedComponentCount(1000, 32), 8u);
  EXPECT_EQ(review::BoundedComponentCount(6, 3), 3u);
  // The largest unsigned values must still end at 8; a comparison in signed arithmetic would take
  // them for -1.
  EXPECT_EQ(review::BoundedComponentCount(0xFFFFFFFFu, 0xFFFFFFFFu), 8u);
}

TEST(ReviewExperiment, FoldersAreResolvedBelowTheGivenArchiveWithoutRegardToCase) {
  testsupport::TempEnvironment env;
  const fs::path experiment = env.root() / "Other" / "JAN-26" / "D05" / "Experiment.007";
  fs::create_directories(experiment);
  // The section name uses backslashes and a different case from the folders on disk. The result
  // must carry the names as they stand on disk, since the comparisons below are exact on a
  // case-sensitive file system.
  const review::ExperimentFolders f =
      review::ExperimentFoldersOf((env.root() / "Other").string(), "jan-26\\d05\\EXPERIMENT.007");
  EXPECT_EQ(f.experiment, experiment);
  EXPECT_EQ(f.day, experiment.parent_path());
  EXPECT_TRUE(review::ExperimentFoldersExist(f));
  // Here the archive is one level too high: JAN-26 lies in Other, not directly below the root. The
  // folders must not be found by searching deeper.
  EXPECT_FALSE(review::ExperimentFoldersExist(
      review::ExperimentFoldersOf(env.root().string(), "JAN-26\\D05\\Experiment.007")));
}

TEST_F(ExperimentReadTest, HandMadeRecordsAreTakenFieldByField) {
  // The count of 3 makes the reader look at folders 1 to 3. Folder 2 is not created, and the empty
  // report list below shows that an absent folder counts as a channel not recorded, not as an
  // error.
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(12.5, 3, 40, 1));
  Channel(1, 13);
  Channel(3, 3, 8);

  review::ExperimentRecords records;
  ASSERT_TRUE(Read(records));
  EXPECT_TRUE(reports_.empty());
  // 12.5 has an exact binary form, so comparing doubles for equality is sound here.
  EXPECT_EQ(records.global.AxisMax, 12.5);
  EXPECT_EQ(records.global.KolKan, 3);
  EXPECT_EQ(records.global.IntervObnov, 5);
  EXPECT_EQ(records.global.KUZ, 40);
  EXPECT_EQ(records.global.Reserved, 0xEE);
  EXPECT_EQ(records.global.AllowableLewelsVisible, 1);

  // Channels 1 and 3 recorded, channel 2 not.
  EXPECT_TRUE(records.channels[0].present);
  EXPECT_FALSE(records.channels[1].present);
  EXPECT_TRUE(records.channels[2].present);
  EXPECT_EQ(records.channels[0].kind, ChannelWindowKind::kMulti);
  EXPECT_EQ(records.channels[2].kind, ChannelWindowKind::kSingle) << "a remote channel serving type 8";
  EXPECT_EQ(records.channels[2].config.DecoderType, 3);
  EXPECT_EQ(records.channels[2].differences.DecoderKind, 8u);
  EXPECT_EQ(review::RecordedAveragingFactor(records.channels[0].differences), 0x1234)
      << "two bytes at offset 16";
  EXPECT_EQ(review::RecordedAveragingFactor(DecoderDifferences{}), 1) << "never zero";
}

TEST_F(ExperimentReadTest, AChannelCountAboveEightReadsTheEightFoldersAndNoMore) {
  // 250 is out of range, so eight folders are looked at. Channel 8 is the last of them and must be
  // found.
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(10, 250, 1, 0));
  Channel(8, 4);
  Channel(9, 4);  // a folder no channel table has
  review::ExperimentRecords records;
  ASSERT_TRUE(Read(records));
  EXPECT_TRUE(records.channels[7].present);
  EXPECT_EQ(std::count_if(records.channels.begin(), records.channels.end(),
                          [](const auto& c) { return c.present; }),
            1);

  // Within 1..8 only the first KolKan folders.
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(10, 7, 1, 0));
  // The folder of channel 8 is still on disk and the same records object is used, so its present
  // flag must be cleared by the second reading, not merely left unset.
  ASSERT_TRUE(Read(records));
  EXPECT_FALSE(records.channels[7].present);
}

TEST_F(ExperimentReadTest, AMissingOrShortGlobalRecordFailsTheOpeningAndNamesTheFile) {
  review::ExperimentRecords records;
  // Nothing has been written yet, not even the experiment's folder. KodOsh is the error number in
  // eight hexadecimal digits, here 2, ENOENT.
  EXPECT_FALSE(Read(records));
  const fs::path file = Folder() / "GlobalParametrs";
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "Ошибка завершения операции ReadFile в файле " + file.string() +
                             ". KodOsh=00000002\nТекст=файл или папка не найдены");

  std::vector<uint8_t> shortRecord = GlobalBytes(10, 2, 1, 0);
  // One byte short of 22 is enough to fail the opening; the record is not completed with a
  // default, unlike the 1,843-byte channel record.
  shortRecord.resize(21);
  WriteBytes(file, shortRecord);
  // A whole channel is in place, so the check below that it is absent depends on the failed global
  // record and not on a missing folder.
  Channel(1, 4);
  EXPECT_FALSE(Read(records));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0], "Ошибка завершения операции ReadFile в файле " + file.string() +
                             ". KodOsh=0000003d\nТекст=прочитано 21 байт из 22");
  EXPECT_FALSE(records.channels[0].present) << "nothing of a failed opening is kept";
}

TEST_F(ExperimentReadTest, ChannelRecordsOfEveryLengthStartFromADefaultRecord) {
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(10, 3, 1, 0));
  // Written with 1,000 components, which must come back as 8, and at full length, so that the
  // roller diameter of 77 is kept.
  Channel(1, 4, 0, kChannelConfigSize, 77, 1000);
  Channel(2, 4, 0, kAdapterParametrsSize, 0);
  Channel(3, 4, 0, 1000);
  review::ExperimentRecords records;
  // The opening succeeds although channel 3 is too short: a bad channel record costs that channel
  // its window, while a bad global record fails the whole reading.
  ASSERT_TRUE(Read(records));
  // 1,845 bytes: the whole record; the component count bounded by 8.
  ASSERT_TRUE(records.channels[0].present);
  EXPECT_EQ(records.channels[0].config.RollerDiameter, 77);
  EXPECT_EQ(records.channels[0].config.ComponentCount, 8u);
  // 1,843 bytes: the rest of the record is the default.
  ASSERT_TRUE(records.channels[1].present);
  EXPECT_EQ(records.channels[1].config.RollerDiameter, 0);
  // Short: reported, no window.
  EXPECT_FALSE(records.channels[2].present);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find((Adapter(3) / "AdapterParametrs").string() + ". KodOsh=0000003d"),
            std::string::npos);

  // The next experiment's 1,843-byte record in the same slot keeps nothing of channel 1's.
  Channel(1, 4, 0, kAdapterParametrsSize, 0);
  // The first reading left 77 and the bounded 8 in this slot. The file now holds 0 and 6, and both
  // must replace the old values.
  ASSERT_TRUE(Read(records));
  EXPECT_EQ(records.channels[0].config.RollerDiameter, 0);
  EXPECT_EQ(records.channels[0].config.ComponentCount, 6u);
}

TEST_F(ExperimentReadTest, AChannelWithoutItsDifferencesIsReportedAndLeftOut) {
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(10, 1, 1, 0));
  Channel(1, 13);
  // The adapter folder itself stays. That is what separates this case from a channel that was not
  // recorded: a folder without one of its files is reported, an absent folder is not.
  fs::remove(Adapter(1) / "AdapterDifferences");
  review::ExperimentRecords records;
  ASSERT_TRUE(Read(records));
  EXPECT_FALSE(records.channels[0].present);
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_NE(reports_[0].find("AdapterDifferences. KodOsh=00000002"), std::string::npos);
}

TEST_F(ExperimentReadTest, EventsAreAtMostAHundredWholeRecords) {
  // Record i gets number i + 1 and time 0.5 * i, so position and content can be checked together:
  // the third has number 3 and time 1.0.
  auto events = [](size_t n) {
    std::vector<SobitieRecord> v(n);
    for (size_t i = 0; i < n; ++i) {
      v[i].NSobitia = static_cast<int32_t>(i + 1);
      v[i].TimeSob = 0.5 * static_cast<double>(i);
    }
    return experiment_files::SerializeAdapterEvents(v);
  };
  const fs::path file = Adapter(1) / "AdapterEvents";
  std::vector<uint8_t> bytes = events(3);
  // The tail must stay shorter than one serialized event; if a record ever shrank to 50 bytes or
  // fewer, these bytes would count as a fourth one.
  bytes.resize(bytes.size() + 50, 0xAB);  // a partial record at the end
  WriteBytes(file, bytes);
  std::vector<std::string> reports;
  auto report = [&reports](const std::string& t) { reports.push_back(t); };
  std::vector<SobitieRecord> read = review::ReadExperimentEvents(Adapter(1), report);
  ASSERT_EQ(read.size(), 3u);
  EXPECT_EQ(read[2].NSobitia, 3);
  EXPECT_EQ(read[2].TimeSob, 1.0);

  // One record over the limit. The last one read has number 100, so the first hundred are kept and
  // the surplus is dropped from the end.
  WriteBytes(file, events(101));
  read = review::ReadExperimentEvents(Adapter(1), report);
  ASSERT_EQ(read.size(), 100u);
  EXPECT_EQ(read.back().NSobitia, 100);
  // Neither the partial record nor the surplus one is reported; both readings count as successful.
  EXPECT_TRUE(reports.empty());

  fs::remove(file);
  EXPECT_TRUE(review::ReadExperimentEvents(Adapter(1), report).empty());
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NE(reports[0].find("AdapterEvents. KodOsh=00000002"), std::string::npos);
}

// Real files whose reads fail with EIO.
class FailingReads : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  // A failure is returned as a negative errno value. Opening and asking for the size still work on
  // the real file, so the error can arise in the read alone.
  int64_t ReadAt(int, void*, size_t, uint64_t) override { return -EIO; }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t o) override {
    return archive::PosixArchiveFileIo().WriteAt(fd, b, n, o);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
};

TEST_F(ExperimentReadTest, AFailingReadNamesTheFileTheErrorAndItsText) {
  // The record is whole and valid, so the failure can come only from the substituted I/O. EIO is
  // 5, which gives KodOsh=00000005.
  WriteBytes(Folder() / "GlobalParametrs", GlobalBytes(10, 1, 1, 0));
  FailingReads io;
  std::vector<std::string> reports;
  review::ExperimentRecords records;
  EXPECT_FALSE(review::ReadExperimentRecords(
      Folder(), records, [&](const std::string& t) { reports.push_back(t); }, io));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "Ошибка завершения операции ReadFile в файле " +
                            (Folder() / "GlobalParametrs").string() +
                            ". KodOsh=00000005\nТекст=ошибка ввода-вывода (диск или устройство неисправны)");

  // The system's text is cut to 100 characters.
  const std::string text = review::ReadFailureText("/f", 1, std::string(150, 'x'));
  EXPECT_EQ(text, "Ошибка завершения операции ReadFile в файле /f. KodOsh=00000001\nТекст=" +
                      std::string(100, 'x'));
  // The two-byte letter follows 120 single-byte ones and so lies beyond the cut. The text must
  // come out exactly as long as the one above.
  EXPECT_EQ(review::ReadFailureText("/f", 1, std::string(120, 'x') + "ё").size(), text.size());
}

}  // namespace
