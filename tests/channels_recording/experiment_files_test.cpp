// The experiment files' byte images and their length-checked readers.
#include "channels/recording/experiment_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_env.h"

namespace {

TEST(GlobalParametrsTest, GoldenBytes) {
  GlobalParametrs g;
  g.AxisMax = 60.0;
  g.KolKan = 3;
  g.IntervObnov = 1500;
  g.KUZ = 10;
  g.AllowableLewelsVisible = 1;
  const GlobalParametrsImage image = SerializeGlobalParametrs(g);
  // The fields are packed without padding, low byte first: 8 + 4 + 4 + 4 + 2 single bytes = 22.
  // 1500 is 0x05DC, hence DC 05 00 00, and the final 1 is AllowableLewelsVisible.
  const GlobalParametrsImage golden = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x4E, 0x40,  // 60.0
                                       0x03, 0x00, 0x00, 0x00,                          // KolKan
                                       0xDC, 0x05, 0x00, 0x00,                          // 1500
                                       0x0A, 0x00, 0x00, 0x00,                          // KUZ
                                       0x00, 0x01};
  EXPECT_EQ(image, golden);
  GlobalParametrs back;
  ASSERT_TRUE(ParseGlobalParametrs(image, back));
  EXPECT_EQ(back, g);
}

TEST(GlobalParametrsTest, MadeFromTheSettings) {
  GlobalSettings s;
  s.AxisMax = 60.7;
  s.AxisMaxInt = 60;
  s.KolKan = 4;
  s.IntervObnov = 301;  // 1505.0000000000002 / 1504.9999999999998 alike: truncated
  s.KUZ = 5;
  const GlobalParametrs rec = MakeGlobalParametrs(s, 1, false);
  EXPECT_EQ(rec.AxisMax, 60.0);
  EXPECT_EQ(rec.KolKan, 4);
  // The expected value repeats the division because 301 / 0.2 in binary may land on either side of
  // 1505 and the cast drops the fraction; a literal would tie the test to one outcome.
  EXPECT_EQ(rec.IntervObnov, static_cast<int32_t>(301 / 0.2));
  EXPECT_EQ(rec.KUZ, 5);
  EXPECT_EQ(rec.Reserved, 0);
  EXPECT_EQ(rec.AllowableLewelsVisible, 1);
  EXPECT_EQ(MakeGlobalParametrs(s, 0, true).KUZ, 1) << "a saved fragment is stored at factor 1";
}

class ExperimentFilesTest : public ::testing::Test {
 protected:
  // Every byte is the same filler, so a reader's verdict on the file turns on its length and not
  // on meaningful content.
  std::filesystem::path Write(const std::string& name, size_t size, uint8_t fill = 0x11) {
    const auto p = env.root() / name;
    testsupport::WriteFile(p, std::string(size, static_cast<char>(fill)));
    return p;
  }
  testsupport::TempEnvironment env;
};

TEST_F(ExperimentFilesTest, ReadersAcceptOnlyTheFormatsLengths) {
  using experiment_files::ReadResult;
  struct Case {
    const char* file;
    size_t size;
    ReadResult expected;
  };
  // Accepted lengths are tried together with lengths just beside them. AdapterParametrs is
  // accepted at both 1843 and 1845 bytes. An empty AdapterEvents is valid and gives no events,
  // whereas a length that leaves part of a record, such as 139, is refused.
  const Case cases[] = {
      {"GlobalParametrs", 21, ReadResult::kBadLength},
      {"GlobalParametrs", 22, ReadResult::kOk},
      {"GlobalParametrs", 23, ReadResult::kBadLength},
      {"AdapterParametrs", 1842, ReadResult::kBadLength},
      {"AdapterParametrs", 1843, ReadResult::kOk},
      {"AdapterParametrs", 1845, ReadResult::kOk},
      {"AdapterParametrs", 1846, ReadResult::kBadLength},
      {"AdapterDifferences", 35, ReadResult::kBadLength},
      {"AdapterDifferences", 36, ReadResult::kOk},
      {"AdapterDifferences", 37, ReadResult::kBadLength},
      {"AdapterEvents", 0, ReadResult::kOk},
      {"AdapterEvents", 280, ReadResult::kOk},
      {"AdapterEvents", 139, ReadResult::kBadLength},
      {"AdapterEvents", 14001, ReadResult::kBadLength},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.file) + " " + std::to_string(c.size));
    const auto p = Write(c.file, c.size);
    ReadResult r;
    const std::string name = c.file;
    if (name == "GlobalParametrs") {
      GlobalParametrs g;
      // The 0x11 filler cannot produce -7, so finding it after a refusal shows that the reader
      // left the caller's record alone instead of filling it before the length was checked.
      g.KolKan = -7;
      r = experiment_files::ReadGlobalParametrs(p, g);
      if (r != ReadResult::kOk) {
        EXPECT_EQ(g.KolKan, -7) << "untouched on failure";
      }
    } else if (name == "AdapterParametrs") {
      ChannelConfig cfg;
      cfg.FilterIndex = 12345;
      r = experiment_files::ReadAdapterParametrs(p, cfg);
      if (r != ReadResult::kOk) {
        EXPECT_EQ(cfg.FilterIndex, 12345u);
      }
    } else if (name == "AdapterDifferences") {
      DecoderDifferences d;
      r = experiment_files::ReadAdapterDifferences(p, d);
    } else {
      std::vector<SobitieRecord> events;
      r = experiment_files::ReadAdapterEvents(p, events);
      if (r == ReadResult::kOk) {
        EXPECT_EQ(events.size(), c.size / kSobitieRecordSize);
      }
    }
    EXPECT_EQ(r, c.expected);
    std::filesystem::remove(p);
  }
  GlobalParametrs g;
  // A file that is not there has its own result, so a caller can tell it from one of the wrong
  // length.
  EXPECT_EQ(experiment_files::ReadGlobalParametrs(env.root() / "none", g), ReadResult::kMissing);
}

TEST_F(ExperimentFilesTest, AdapterParametrsIsTheConfigurationUpToRollerDiameter) {
  ChannelConfig cfg;
  cfg.SamplePeriod = 0.0004f;
  cfg.WindowState = 2;
  cfg.Sensors[3].RecordedMaximum = 12.5f;
  // This field lies past the 1843 stored bytes, so 77 never reaches the file and the freshly made
  // record below still has 0 after reading.
  cfg.RollerDiameter = 77;
  const auto image = experiment_files::SerializeAdapterParametrs(cfg);
  const ChannelConfigImage whole = SerializeChannelConfig(cfg);
  ASSERT_EQ(image.size(), 1843u);
  // The three-iterator std::equal walks the length of image without checking the other range, so
  // the whole configuration image must be at least as long as this prefix.
  EXPECT_TRUE(std::equal(image.begin(), image.end(), whole.begin()));
  const auto p = env.root() / "AdapterParametrs";
  testsupport::WriteFile(p, std::string(image.begin(), image.end()));
  ChannelConfig back;
  ASSERT_EQ(experiment_files::ReadAdapterParametrs(p, back), experiment_files::ReadResult::kOk);
  EXPECT_EQ(back.SamplePeriod, 0.0004f);
  EXPECT_EQ(back.WindowState, 2);
  EXPECT_EQ(back.Sensors[3].RecordedMaximum, 12.5f);
  EXPECT_EQ(back.RollerDiameter, 0);
}

}  // namespace
