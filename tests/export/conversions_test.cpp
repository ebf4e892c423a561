// The text and WAV exports against channels written into a temporary archive: golden files,
// the merge on a common grid, WAV headers and samples, interrupts and failing writes.
#include "export/conversions.h"

#include <gtest/gtest.h>

#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "archive/date_time.h"
#include "export/cells.h"
#include "export/empty_channels.h"
#include "export/output_file.h"
#include "platform/cp1251.h"
#include "tests/export/export_support.h"
#include "tests/support/eventually.h"
#include "tests/support/temp_env.h"

using namespace exporting;
using namespace exporttest;

namespace {

// Gives the date as a number to which a time of day can be added: Date plus TimeOfDay is one
// moment, as in TimeStart below.
double Date(int y, int m, int d) {
  double v = 0;
  archive::TryEncodeDate(y, m, d, v);
  return v;
}
double TimeOfDay(int h, int n, int s, int ms) {
  double v = 0;
  archive::TryEncodeTime(h, n, s, ms, v);
  return v;
}

// TimeStart is a full moment, while TimeStop is a time of day without a date. A precise time of 0
// stands for none, and the header line then takes its start from TimeStart.
ExperimentInfo Experiment(double precise = 0) {
  ExperimentInfo info;
  info.Date = Date(2026, 3, 5);
  info.TimeStart = Date(2026, 3, 5) + TimeOfDay(10, 4, 5, 250);
  info.TimeStop = TimeOfDay(11, 0, 0, 0);
  info.LocalNumber = 12;
  info.PreciseTime = precise;
  archive::SetExperimentName(info, "Опыт №1");
  return info;
}

// Changes the decimal separator alone; dates and times keep the default formats.
FormatSettings Format(char sep) {
  FormatSettings fs;
  fs.decimalSeparator = sep;
  return fs;
}

// The literals here are UTF-8 and the exports are written in Windows-1251, so an expected text
// with Cyrillic letters must be converted before it is compared with a file's bytes.
std::string Cp(const std::string& utf8) {
  return platform::Utf8ToCp1251(utf8);
}

// ---- cells ----

TEST(ExportCells, TimeAndValueCells) {
  struct Case {
    double time;
    char sep;
    const char* cell;
  } cases[] = {{1.5, ',', "    1,5000\t"},
               {1.5, '.', "    1.5000\t"},
               {12345.6789, '.', "12345.6789\t"},
               {0.0, '.', "    0.0000\t"},
               {123456.5, ',', "123456,5000\t"}};
  // A time has four decimals and is padded on the left to ten characters: 1.5 becomes four spaces
  // and "1.5000". A longer one is not cut, so 123456.5 takes eleven.
  for (const auto& c : cases) {
    std::string out;
    AppendTimeCell(out, c.time, c.sep);
    EXPECT_EQ(out, c.cell) << c.time;
  }
  // The number of decimals follows from the power as 1 - power, and never below none: -2 gives
  // three (0.12345 to 0.123), 0 gives one (2.34 to 2.3) and 1 gives whole numbers (17.6 to 18).
  struct ValueCase {
    float value;
    int32_t power;
    char sep;
    const char* cell;
  } values[] = {{0.12345f, -2, '.', "0.123\t"},
                {0.12345f, -2, ',', "0,123\t"},
                {2.34f, 0, '.', "2.3\t"},
                {17.6f, 1, '.', "18\t"},
                {-4.5678f, -2, ',', "-4,568\t"}};
  for (const auto& v : values) {
    std::string out;
    AppendValueCell(out, v.value, v.power, Format(v.sep));
    EXPECT_EQ(out, v.cell) << v.value << " " << v.power;
  }
}

TEST(ExportCells, ValueCellIsFloatToStrRounded) {
  // The cell's own formatting gives FloatToStrRounded's text for every value and power.
  const FormatSettings comma = Format(',');
  // The special values come first: both zeros, numbers close to a rounding step, very large and
  // very small ones, not-a-number and the infinities.
  std::vector<float> values = {0.0f,        -0.0f,     0.0004f, -0.0004f,      0.5f,     2.5f,      1e7f,
                               12345678.0f, -9.99995f, 1e-9f,   std::nanf(""), INFINITY, -INFINITY, 3.4e38f};
  // A fixed start, with unsigned arithmetic that wraps at 32 bits, so a value that fails comes
  // back on the next run.
  uint32_t x = 12345;
  auto next = [&x] { return x = x * 1664525u + 1013904223u; };
  for (int i = 0; i < 20000; ++i) {
    next();
    // The bits are read as a signed number and divided by a power of two from 1 to 2^30, which
    // spreads the values over many magnitudes. The remainder by 31 keeps the shift within a signed
    // int.
    values.push_back(float(int32_t(x)) / float(1 << (x % 31)));
  }
  // Recorded values on a decimal grid (the usual case), binary fractions that lie exactly midway
  // between two texts, and values next to those.
  for (int i = 0; i < 10000; ++i) {
    // A whole number from -10000000 to 10000000, scaled by 10^0 down to 10^-8.
    const float v = float(int32_t(next() % 20000001) - 10000000) * std::pow(10.0f, -float(next() % 9));
    values.push_back(v);
    // The nearest floats on either side, where a rounding that is wrong by the last bit would
    // choose the other text.
    values.push_back(std::nextafter(v, INFINITY));
    values.push_back(std::nextafter(v, -INFINITY));
    // Fractions with a power of two below the line can lie exactly midway: 5/2 = 2.5 is as far
    // from 2 as from 3 when no decimals are shown.
    values.push_back(float(int32_t(next() % 2000001) - 1000000) / float(1 << (next() % 16)));
  }
  // About 60000 values with 16 powers each. The ASSERT ends the test at the first difference, so
  // one mistake does not print hundreds of thousands of lines.
  for (float v : values)
    for (int32_t power = -12; power <= 3; ++power) {
      std::string cell;
      AppendValueCell(cell, v, power, comma);
      ASSERT_EQ(cell, FloatToStrRounded(v, power, true, comma) + "\t") << v << " " << power;
    }
}

// The start comes from the precise time when there is one and from TimeStart otherwise. Its
// milliseconds are written without leading zeros, so 7 ms reads ".7" and 0 ms reads ".0".
TEST(ExportCells, ExperimentLineStartTimes) {
  struct Case {
    double precise;
    const char* start;
  } cases[] = {{0, "10:04:05.250"},
               {Date(2026, 3, 5) + TimeOfDay(10, 4, 6, 7), "10:04:06.7"},
               {Date(2026, 3, 5) + TimeOfDay(9, 0, 0, 0), "09:00:00.0"}};
  for (const auto& c : cases) {
    EXPECT_EQ(ExperimentLine(Experiment(c.precise), FormatSettings{}),
              std::string("Date=05.03.2026 Number=12 StartTime=") + c.start +
                  " EndTime=11:00:00 ExperimentName=Опыт №1\r\n");
  }
  // With other format settings the date and the end time change their form, while the start time
  // keeps its own.
  FormatSettings us;
  us.dateSeparator = '/';
  us.shortDateFormat = "m/d/yy";
  us.longTimeFormat = "h:mm:ss";
  EXPECT_EQ(ExperimentLine(Experiment(), us),
            "Date=3/5/26 Number=12 StartTime=10:04:05.250 EndTime=11:00:00 ExperimentName=Опыт №1\r\n");
  // The merged export's end time by the general rule.
  ExperimentInfo dated = Experiment();
  // The stop time now includes a date. With the last argument true, that date is printed in front
  // of the time.
  dated.TimeStop = Date(2026, 3, 5) + TimeOfDay(11, 0, 0, 0);
  EXPECT_NE(ExperimentLine(dated, FormatSettings{}, true).find("EndTime=05.03.2026 11:00:00 "),
            std::string::npos);
}

// Separators and control characters become underscores one by one. A name that is just "." or ".."
// would point to a folder, so the whole of it becomes a single underscore; letters outside ASCII
// stay.
TEST(ExportCells, SanitizedNames) {
  EXPECT_EQ(SanitizedName("a/b\\c\x01"), "a_b_c_");
  EXPECT_EQ(SanitizedName(".."), "_");
  EXPECT_EQ(SanitizedName("."), "_");
  EXPECT_EQ(SanitizedName("Давление"), "Давление");
}

// ---- channels in a temporary archive ----

class ExportTest : public ::testing::Test {
 public:
  // Slots count from 0 and folders from 1: slot 2 lives in Adapter3.
  std::filesystem::path Folder(int slot) const {
    return env_.root() / "exp" / ("Adapter" + std::to_string(slot + 1));
  }
  std::filesystem::path Out() const { return env_.root() / "out"; }

  // Channel 1: two fragments (a kind-1 gap), 0.0002 s, sensors 0 and 2 present.
  void WriteChannelA(int slot = 0) {
    // Five records whose value for record i and sensor j is (i+1)*1.3 + j*10; i runs on across the
    // gap, so the first record after it holds 5.2 for sensor 0. Three sensors are recorded but the
    // configuration presents two, so the exports must leave out sensor 1.
    WriteChannel(Folder(slot), slot + 1, {{{0.0, 0.0002, 0.0004}, 1}, {{0.0010, 0.0012}, 0}}, 0.0014, 3,
                 [](int i, int j) { return Bits(float(i + 1) * 1.3f + float(j) * 10.0f); });
    ChannelConfig c;
    NoSensors(c);
    c.SetIdText("ID-A");
    Present(c, 0, "Давление", -2);
    Present(c, 2, "", 0);
    // A failed ASSERT leaves this helper only; the test that called it runs on.
    ASSERT_EQ(readers_.Open(slot, Folder(slot), 1, c), 0);
  }
  // Channel 3: one fragment, 0.0004 s, sensor 0 present.
  void WriteChannelB(int slot = 2, double first = 0.0, int count = 4) {
    // Record i holds (i+1)*100 + 0.4. The text exports show whole numbers because of the power 1
    // below, while the WAV samples keep the fraction. The channel's end time lies one step after
    // its last record.
    WriteChannel(Folder(slot), slot + 1, {{Times(first, 0.0004, count), 0}}, first + 0.0004 * count, 1,
                 [](int i, int) { return Bits(float(i + 1) * 100.0f + 0.4f); });
    ChannelConfig c;
    NoSensors(c);
    c.SetIdText("ID-B");
    Present(c, 0, "Сила", 1);
    ASSERT_EQ(readers_.Open(slot, Folder(slot), 1, c), 0);
  }

  // Takes io_ as it is at the moment of the call, so a test that wants failing writes must set it
  // before it builds its threads.
  ExportContext Context(char sep = '.') {
    ExportContext ctx;
    ctx.Experiment = Experiment();
    ctx.Format = Format(sep);
    ctx.Io = io_;
    return ctx;
  }

  // Runs the job's threads to their end; the codes they reported.
  std::vector<int32_t> Run(ExportJob& job) {
    std::string message;
    EXPECT_EQ(job.Prepare(message), 0) << message;
    job.Start();
    EXPECT_TRUE(testsupport::Eventually([&] { return window_.done.load(); }, std::chrono::seconds(30)));
    job.Join();
    return window_.Codes();
  }

  // Declared first and so destroyed last: the readers below hold files under its root and must
  // have closed them by then.
  testsupport::TempEnvironment env_;
  ExportReaders readers_;
  FakeWindow window_;
  archive::ArchiveFileIo* io_ = nullptr;
};

TEST_F(ExportTest, GoldenDataTxt) {
  WriteChannelA();
  std::filesystem::create_directories(Out());
  for (char sep : {'.', ','}) {
    // A new window for each separator, since one that has already finished would carry its done
    // flag and its codes into the next round.
    FakeWindow window;
    ExportJob job(&window);
    job.Add(std::make_unique<TChannelConversionThread>(Out() / kDataFileName, 0, &window, readers_,
                                                       Context(sep)));
    std::string message;
    ASSERT_EQ(job.Prepare(message), 0);
    job.Start();
    ASSERT_TRUE(testsupport::Eventually([&] { return window.done.load(); }, std::chrono::seconds(30)));
    job.Join();
    EXPECT_EQ(window.Codes(), std::vector<int32_t>{0});
    const std::string s(1, sep);
    // Columns are numbered by their place and not by sensor, and a sensor without a name is called
    // after its number: sensor 2 becomes "2.Channel3". The gap leaves no row behind, so the time
    // goes from 0.0004 to 0.0010, where the fourth record gives 4*1.3 = 5.200 and 25.2.
    const std::string expected =
        Cp("Date=05.03.2026 Number=12 StartTime=10:04:05.250 EndTime=11:00:00 ExperimentName=Опыт №1\r\n"
           "Transducer ID:\tID-A\r\n"
           "Time(sec)\t1.Давление\t2.Channel3\t\r\n") +
        "    0" + s + "0000\t1" + s + "300\t21" + s + "3\t\r\n" + "    0" + s + "0002\t2" + s + "600\t22" +
        s + "6\t\r\n" + "    0" + s + "0004\t3" + s + "900\t23" + s + "9\t\r\n" + "    0" + s + "0010\t5" +
        s + "200\t25" + s + "2\t\r\n" + "    0" + s + "0012\t6" + s + "500\t26" + s + "5\t\r\n";
    EXPECT_EQ(testsupport::ReadFile(Out() / kDataFileName), expected);
    // The finished file has taken the final name, so nothing may remain under the temporary one.
    EXPECT_FALSE(std::filesystem::exists(Out() / "Data.txt.part"));
  }
}

// The two channels have steps of 0.0002 and 0.0004 s. The merge runs on the finer one, and the
// slower channel repeats its last value between its own records.
TEST_F(ExportTest, GoldenCommonDataTxt) {
  WriteChannelA();
  WriteChannelB();
  std::filesystem::create_directories(Out());
  ExportJob job(&window_);
  job.Add(std::make_unique<TCommonConversionThread>(Out() / kCommonDataFileName, &window_, readers_, 8,
                                                    Context(',')));
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});
  // There is no row at 0.0006: the first channel is in its gap and the second has no record at
  // that time. At 0.0008 the second has a new one, so the row appears with two blank cells for the
  // first. At 0.0010 the second repeats its 300.
  const std::string expected =
      Cp("Date=05.03.2026 Number=12 StartTime=10:04:05.250 EndTime=11:00:00 ExperimentName=Опыт №1\r\n"
         "ИД Датчика:\tID-A\t\tID-B\t\r\n"
         " Time(sec)\t1.Давление\t2.Channel3\t1.Сила\t\r\n") +
      "    0,0000\t1,300\t21,3\t100\t\r\n"
      "    0,0002\t2,600\t22,6\t100\t\r\n"
      "    0,0004\t3,900\t23,9\t200\t\r\n"
      "    0,0008\t    \t    \t300\t\r\n"
      "    0,0010\t5,200\t25,2\t300\t\r\n"
      "    0,0012\t6,500\t26,5\t400\t\r\n";
  EXPECT_EQ(testsupport::ReadFile(Out() / kCommonDataFileName), expected);
}

TEST_F(ExportTest, GoldenInfoTxt) {
  WriteChannelA();
  // The output folder is not created here: the WAV thread makes the folders it needs, unlike the
  // text exports, whose tests create it first.
  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});
  EXPECT_EQ(
      testsupport::ReadFile(Out() / kInfoFileName),
      Cp("Date=05.03.2026 Number=12 StartTime=10:04:05.250 EndTime=11:00:00 ExperimentName=Опыт №1\r\n"));
}

// Rows of a merged export without the three header lines.
std::vector<std::string> Rows(const std::string& file) {
  // Needs each line to end with CRLF, because the position moves on from the end that was found; a
  // caller with a possibly incomplete file checks its last two characters first.
  std::vector<std::string> rows;
  size_t pos = 0;
  for (int line = 0; pos < file.size(); ++line) {
    const size_t end = file.find("\r\n", pos);
    // The first three lines are the experiment, the transducer ids and the column names.
    if (line >= 3) rows.push_back(file.substr(pos, end - pos));
    pos = end + 2;
  }
  return rows;
}

TEST_F(ExportTest, MergeCases) {
  // Values count from a channel's own first record. In the late-start case slot 4 begins at 0.0008
  // with 100, while slot 2 has reached 300 by then; before that, slot 4's cells are blank.
  struct Case {
    const char* name;
    std::function<void(ExportTest&)> write;
    std::vector<std::string> rows;  // empty: no final file, code 3
  } cases[] = {
      {"equal rates",
       [](ExportTest& t) {
         t.WriteChannelB(0);
         t.WriteChannelB(1);
       },
       {"    0.0000\t100\t100\t", "    0.0004\t200\t200\t", "    0.0008\t300\t300\t",
        "    0.0012\t400\t400\t"}},
      {"channel 3 first, late start: blank until the first record",
       [](ExportTest& t) {
         t.WriteChannelB(2, 0.0, 4);
         t.WriteChannelB(4, 0.0008, 2);
       },
       {"    0.0000\t100\t    \t", "    0.0004\t200\t    \t", "    0.0008\t300\t100\t",
        "    0.0012\t400\t200\t"}},
      {"a channel ending behind the grid",
       [](ExportTest& t) {
         t.WriteChannelB(0, 0.0, 4);
         t.WriteChannelB(1, 0.0, 2);
       },
       {"    0.0000\t100\t100\t", "    0.0004\t200\t200\t", "    0.0008\t300\t    \t",
        "    0.0012\t400\t    \t"}},
      {"zero step (one record a channel)", [](ExportTest& t) { t.WriteChannelB(0, 0.0, 1); }, {}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The readers hold the channel files open, so they are closed before the folder is removed and
    // written anew for the next case.
    readers_.CloseAll();
    std::filesystem::remove_all(env_.root() / "exp");
    std::filesystem::remove_all(Out());
    std::filesystem::create_directories(Out());
    c.write(*this);
    FakeWindow window;
    ExportJob job(&window);
    job.Add(std::make_unique<TCommonConversionThread>(Out() / kCommonDataFileName, &window, readers_, 8,
                                                      Context()));
    std::string message;
    // This succeeds even for the case without rows: the merge finds out that it has no step only
    // while it runs, and reports that as code 3.
    ASSERT_EQ(job.Prepare(message), 0);
    job.Start();
    ASSERT_TRUE(testsupport::Eventually([&] { return window.done.load(); }, std::chrono::seconds(30)));
    job.Join();
    if (c.rows.empty()) {
      EXPECT_EQ(window.Codes(), std::vector<int32_t>{3});
      EXPECT_FALSE(std::filesystem::exists(Out() / kCommonDataFileName));
    } else {
      EXPECT_EQ(window.Codes(), std::vector<int32_t>{0});
      EXPECT_EQ(Rows(testsupport::ReadFile(Out() / kCommonDataFileName)), c.rows);
    }
  }
}

TEST_F(ExportTest, ChannelWithoutSensorsTakesNoPartInMerge) {
  WriteChannelB(0);
  // The channel has records, but its configuration presents no sensor. That alone must keep it out
  // of the id line and the columns.
  WriteChannel(Folder(1), 2, {{Times(0, 0.0004, 4), 0}}, 0.0016, 1, [](int, int) { return 0u; });
  ChannelConfig none;
  NoSensors(none);
  none.SetIdText("NONE");
  ASSERT_EQ(readers_.Open(1, Folder(1), 1, none), 0);
  std::filesystem::create_directories(Out());
  ExportJob job(&window_);
  job.Add(std::make_unique<TCommonConversionThread>(Out() / kCommonDataFileName, &window_, readers_, 8,
                                                    Context()));
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});
  const std::string file = testsupport::ReadFile(Out() / kCommonDataFileName);
  EXPECT_EQ(file.find("NONE"), std::string::npos);
  EXPECT_NE(file.find(Cp("ИД Датчика:\tID-B\t\r\n")), std::string::npos);
}

// ---- WAV ----

TEST(WaveHeader, Bytes) {
  struct Case {
    double step;
    uint32_t rate, byteRate;
  } cases[] = {{0.0002, 5000, 20000}, {0.0003, 3333, 13333}};
  for (const auto& c : cases) {
    const auto h = TConversionToPCM_Thread::WaveHeader(10, c.step);
    // All numbers stand low byte first. Format 3 is IEEE float, with one channel, 4 bytes a sample
    // and 32 bits. Both rates are below 65536, so their upper two bytes are written as zeros.
    const uint8_t expected[44] = {'R',
                                  'I',
                                  'F',
                                  'F',
                                  76,
                                  0,
                                  0,
                                  0,
                                  'W',
                                  'A',
                                  'V',
                                  'E',
                                  'f',
                                  'm',
                                  't',
                                  ' ',
                                  16,
                                  0,
                                  0,
                                  0,
                                  3,
                                  0,
                                  1,
                                  0,
                                  uint8_t(c.rate),
                                  uint8_t(c.rate >> 8),
                                  0,
                                  0,
                                  uint8_t(c.byteRate),
                                  uint8_t(c.byteRate >> 8),
                                  0,
                                  0,
                                  4,
                                  0,
                                  32,
                                  0,
                                  'd',
                                  'a',
                                  't',
                                  'a',
                                  40,
                                  0,
                                  0,
                                  0};
    EXPECT_EQ(std::memcmp(h.data(), expected, 44), 0) << c.step;
  }
}

// An independent reader of the 44-byte layout: the samples as raw 32-bit words.
struct ParsedWave {
  uint16_t tag = 0, channels = 0, bits = 0;
  uint32_t rate = 0;
  // Kept as words because a not-a-number never equals itself as a float, while its bits can be
  // compared.
  std::vector<uint32_t> samples;
};
// A file whose marks or sizes do not fit gives the empty defaults, with tag 0 and no samples, so
// the caller's own checks fail. Both sizes in the header must agree with the real length of the
// file.
ParsedWave ParseWave(const std::string& bytes) {
  ParsedWave w;
  // Each char goes through uint8_t first: where char is signed, a byte such as 0xC0 would
  // otherwise fill the upper bits with ones.
  auto u32 = [&](size_t o) {
    return uint32_t(uint8_t(bytes[o])) | uint32_t(uint8_t(bytes[o + 1])) << 8 |
           uint32_t(uint8_t(bytes[o + 2])) << 16 | uint32_t(uint8_t(bytes[o + 3])) << 24;
  };
  auto u16 = [&](size_t o) { return uint16_t(uint8_t(bytes[o]) | uint8_t(bytes[o + 1]) << 8); };
  // The length is tested first, which keeps the later reads at fixed places inside the string.
  if (bytes.size() < 44 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 8, "WAVEfmt ") != 0 ||
      bytes.compare(36, 4, "data") != 0 || u32(4) != bytes.size() - 8 || u32(40) != bytes.size() - 44)
    return w;
  w.tag = u16(20);
  w.channels = u16(22);
  w.rate = u32(24);
  w.bits = u16(34);
  for (size_t o = 44; o + 4 <= bytes.size(); o += 4) w.samples.push_back(u32(o));
  return w;
}

TEST_F(ExportTest, WavFilesOnOneGrid) {
  WriteChannelA();
  WriteChannelB();
  // Channel 5: raw sensor bits (a NaN with a payload) and an empty sensor name.
  const uint32_t nan = 0x7FC01234u;
  WriteChannel(
      Folder(4), 5, {{Times(0.0004, 0.0004, 2), 0}}, 0.0012, 1, [&](int, int) { return nan; }, 2);
  ChannelConfig c5;
  NoSensors(c5);
  Present(c5, 0, "", 0);
  c5.DecoderType = 3;
  ASSERT_EQ(readers_.Open(4, Folder(4), 1, c5), 0);

  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});

  auto f = [](float v) { return Bits(v); };
  auto a = [&](int i, int j) { return f(float(i + 1) * 1.3f + float(j) * 10.0f); };
  auto b = [&](int i) { return f(float(i + 1) * 100.0f + 0.4f); };
  // All files share the grid of the fastest channel, 0.0002 s, from time 0. Channel 3 has a record
  // at every second point and so holds each value twice, except the last. Channel 5 starts at
  // 0.0004: two zeros, its first record held for two points, then its last one.
  struct Expect {
    std::filesystem::path file;
    std::vector<uint32_t> samples;
  } expects[] = {
      // Zeros inside the kind-1 gap and before a channel's first record; each file ends with its
      // channel's last record.
      {Out() / "Adapter1" / "Sensor1_Давление.wav", {a(0, 0), a(1, 0), a(2, 0), 0, 0, a(3, 0), a(4, 0)}},
      {Out() / "Adapter1" / "Sensor3_.wav", {a(0, 2), a(1, 2), a(2, 2), 0, 0, a(3, 2), a(4, 2)}},
      {Out() / "Adapter3" / "Sensor1_Сила.wav", {b(0), b(0), b(1), b(1), b(2), b(2), b(3)}},
      {Out() / "Adapter5" / "Sensor1_.wav", {0, 0, nan, nan, nan}},
  };
  for (const auto& e : expects) {
    SCOPED_TRACE(e.file.string());
    const ParsedWave w = ParseWave(testsupport::ReadFile(e.file));
    EXPECT_EQ(w.tag, 3);
    EXPECT_EQ(w.channels, 1);
    EXPECT_EQ(w.bits, 32);
    // 1 / 0.0002 s, also for the channels that recorded at half that rate.
    EXPECT_EQ(w.rate, 5000u);
    EXPECT_EQ(w.samples, e.samples);
  }
  // Sensor 2 is recorded but not present in the configuration, so it gets no file.
  EXPECT_FALSE(std::filesystem::exists(Out() / "Adapter1" / "Sensor2_.wav"));
}

// Channels stopped one after another, while every channel's table holds the one stop time of the
// experiment (here the time of channel 2's seventh record exactly): each export ends where the
// channel's own data end, with its last recorded value, and invents nothing after it.
TEST_F(ExportTest, EveryExportEndsWithTheChannelsOwnLastRecord) {
  const std::vector<double> fast = Times(0, 0.0002, 9);  // 0 .. 0.0016
  // The seventh record lies at 0.0012. Slots 0 and 2 end earlier, at 0.0008, and slot 1 later, at
  // 0.0016, so an export that trusted this time would run too long for two channels and cut the
  // third short.
  const double stop = fast[6];
  // The value names its origin: slot 1, record 3 is 103. The inner function keeps a copy of slot,
  // since it is used after the outer call has returned.
  auto value = [](int slot) { return [slot](int i, int) { return Bits(float(slot * 100 + i + 1)); }; };
  struct Stopped {
    int slot;
    std::vector<double> times;
  } stopped[] = {
      {0, Times(0, 0.0002, 5)},  // stops before the table's end time
      {1, fast},                 // stops after it
      {2, Times(0, 0.0004, 3)},  // twice the step, stops before it
  };
  for (const Stopped& c : stopped) {
    WriteChannel(Folder(c.slot), c.slot + 1, {{c.times, 0}}, stop, 1, value(c.slot));
    ChannelConfig config;
    NoSensors(config);
    config.SetIdText("ID" + std::to_string(c.slot + 1));
    Present(config, 0, "S", 1);  // whole values: "5"
    ASSERT_EQ(readers_.Open(c.slot, Folder(c.slot), 1, config), 0);
  }
  std::filesystem::create_directories(Out());

  // Data.txt: one row per record, the last one the channel's last record.
  for (const Stopped& c : stopped) {
    SCOPED_TRACE(c.slot);
    FakeWindow window;
    ExportJob job(&window);
    const auto file = Out() / ("Data" + std::to_string(c.slot) + ".txt");
    job.Add(std::make_unique<TChannelConversionThread>(file, c.slot, &window, readers_, Context()));
    std::string message;
    ASSERT_EQ(job.Prepare(message), 0);
    job.Start();
    ASSERT_TRUE(testsupport::Eventually([&] { return window.done.load(); }, std::chrono::seconds(30)));
    job.Join();
    const std::vector<std::string> rows = Rows(testsupport::ReadFile(file));
    EXPECT_EQ(rows.size(), c.times.size());
    std::string last;
    // The expected last row is built from the channel's own last time and record count; for slot 1
    // that is 0.0016 and 109.
    AppendTimeCell(last, c.times.back(), '.');
    last += std::to_string(c.slot * 100 + int(c.times.size())) + "\t";
    // back() on an empty list is undefined, so an export without rows is compared as an empty text
    // and fails plainly.
    EXPECT_EQ(rows.empty() ? std::string() : rows.back(), last);
  }

  // CommonData.txt: a channel that has ended leaves blank cells, as in a gap; the rows end with the
  // last record of the channel that stopped last.
  {
    ExportJob job(&window_);
    job.Add(std::make_unique<TCommonConversionThread>(Out() / kCommonDataFileName, &window_, readers_, 8,
                                                      Context()));
    EXPECT_EQ(Run(job), std::vector<int32_t>{0});
    // Slot 2 repeats 202 at 0.0006 because another record follows. Its last value, 203 at 0.0008,
    // is not repeated at 0.0010 although its step is 0.0004 s.
    const std::vector<std::string> expected = {
        "    0.0000\t1\t101\t201\t",     "    0.0002\t2\t102\t201\t",     "    0.0004\t3\t103\t202\t",
        "    0.0006\t4\t104\t202\t",     "    0.0008\t5\t105\t203\t",     "    0.0010\t    \t106\t    \t",
        "    0.0012\t    \t107\t    \t", "    0.0014\t    \t108\t    \t", "    0.0016\t    \t109\t    \t",
    };
    EXPECT_EQ(Rows(testsupport::ReadFile(Out() / kCommonDataFileName)), expected);
  }

  // WAV: each file holds its channel's samples up to its last record and announces that many.
  {
    FakeWindow window;
    ExportJob job(&window);
    job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window, readers_, 8, Context()));
    std::string message;
    ASSERT_EQ(job.Prepare(message), 0) << message;
    job.Start();
    ASSERT_TRUE(testsupport::Eventually([&] { return window.done.load(); }, std::chrono::seconds(30)));
    job.Join();
    EXPECT_EQ(window.Codes(), std::vector<int32_t>{0});
    auto v = [](int slot, int i) { return Bits(float(slot * 100 + i + 1)); };
    // Slot 2 gets five samples from three records: two held for two points each, and the last one
    // written once.
    const std::vector<uint32_t> expected[] = {
        {v(0, 0), v(0, 1), v(0, 2), v(0, 3), v(0, 4)},
        {v(1, 0), v(1, 1), v(1, 2), v(1, 3), v(1, 4), v(1, 5), v(1, 6), v(1, 7), v(1, 8)},
        {v(2, 0), v(2, 0), v(2, 1), v(2, 1), v(2, 2)},
    };
    for (int slot = 0; slot < 3; ++slot) {
      SCOPED_TRACE(slot);
      const auto file = Out() / ("Adapter" + std::to_string(slot + 1)) / "Sensor1_S.wav";
      EXPECT_EQ(ParseWave(testsupport::ReadFile(file)).samples, expected[slot]);  // sizes checked too
    }
  }
}

// A chosen channel that recorded nothing gives no WAV files (no samples to invent) and is found
// and named for the completion text; the others export as before.
TEST_F(ExportTest, AChannelWithoutSamplesIsLeftOutAndNamed) {
  WriteChannelB(0);
  // One fragment without any record: the channel's files exist and can be opened, but they hold no
  // sample.
  WriteChannel(Folder(2), 3, {{{}, 0}}, 0.0, 1, [](int, int) { return 0u; });
  ChannelConfig d31;
  NoSensors(d31);
  d31.DecoderType = 9;
  Present(d31, 0, "Пусто", 0);
  ASSERT_EQ(readers_.Open(2, Folder(2), 1, d31), 0);
  // This call only looks, and gives slot numbers from 0; the label for the user counts from 1, so
  // slot 2 is shown as channel 3.
  EXPECT_EQ(SlotsWithoutSamples(readers_, 8), std::vector<int>{2});
  EXPECT_EQ(ChannelLabel(2, d31), "Канал 3, D31 (RS-232)");

  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  // The empty channel does not make the export fail. It is skipped, and not even its folder is
  // made.
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});
  EXPECT_TRUE(std::filesystem::exists(Out() / "Adapter1" / "Sensor1_Сила.wav"));
  EXPECT_FALSE(std::filesystem::exists(Out() / "Adapter3"));

  // Besides giving the labels, this closes the readers of the empty slots. A second call therefore
  // finds nothing more to report, and the slot with data stays open.
  const std::vector<std::string> labels = SetAsideSlotsWithoutSamples(readers_, 8);
  EXPECT_EQ(labels, std::vector<std::string>{"Канал 3, D31 (RS-232)"});
  EXPECT_FALSE(readers_.Has(2));
  EXPECT_TRUE(readers_.Has(0));
  EXPECT_TRUE(SetAsideSlotsWithoutSamples(readers_, 8).empty());
}

// Labels follow the heading one on a line, with no line break after the last. Without labels the
// success text is the one passed in; with them another heading replaces it, so the user is not
// told of full success. A decoder type without a known name is shown by its number.
TEST(EmptyChannelTexts, SuccessAndFailure) {
  struct Case {
    std::vector<std::string> labels;
    std::string success, failure;
  } cases[] = {
      {{},
       "Преобразование успешно завершено",
       "Нет данных для преобразования\r\nНи в одном выбранном канале нет записанных отсчётов:"},
      {{"Канал 3, D31 (RS-232)"},
       "Преобразование завершено\r\nКаналы без записанных отсчётов (не экспортированы):\r\nКанал 3, D31 "
       "(RS-232)",
       "Нет данных для преобразования\r\nНи в одном выбранном канале нет записанных отсчётов:\r\nКанал 3, "
       "D31 (RS-232)"},
      {{"Канал 1, D34 (USB)", "Канал 8, тип декодера 250"},
       "Преобразование завершено\r\nКаналы без записанных отсчётов (не экспортированы):\r\nКанал 1, D34 "
       "(USB)\r\nКанал 8, тип декодера 250",
       "Нет данных для преобразования\r\nНи в одном выбранном канале нет записанных отсчётов:\r\nКанал 1, "
       "D34 "
       "(USB)\r\nКанал 8, тип декодера 250"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SuccessTextWithout(c.labels, kConvSuccess), c.success);
    EXPECT_EQ(NothingToExportText(c.labels), c.failure);
  }
  ChannelConfig unknown;
  unknown.DecoderType = 250;
  EXPECT_EQ(ChannelLabel(7, unknown), "Канал 8, тип декодера 250");
}

TEST(WaveNames, FoldersAndFiles) {
  ChannelConfig c;
  c.DecoderType = 3;
  // The slash becomes an underscore, but the two dots stay because they are not the whole name.
  // With the dot of the extension the file name ends in three dots and "wav".
  c.Sensors[1].SetNames("a/..", "");
  EXPECT_EQ(TConversionToPCM_Thread::ChannelFolderName(2, c, true), "Adapter3");
  EXPECT_EQ(TConversionToPCM_Thread::ChannelFolderName(2, c, false),
            std::string("Decoder3_") + DecoderTypeName(3));
  // A type without a name of its own puts its number into the folder name.
  c.DecoderType = 200;
  EXPECT_EQ(TConversionToPCM_Thread::ChannelFolderName(0, c, false), "Decoder1_200");
  EXPECT_EQ(TConversionToPCM_Thread::WaveFileName(1, c), "Sensor2_a_...wav");
}

// A single record gives no step, and without a step there is no sample rate for the header. The
// WAV thread refuses while it prepares, unlike the merge, which reports the same data as code 3
// when it runs.
TEST_F(ExportTest, WavZeroStepRefusedBeforeAnyFile) {
  WriteChannelB(0, 0.0, 1);
  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  std::string message;
  EXPECT_EQ(job.Prepare(message), kRetFailed);
  EXPECT_EQ(message, kNoDataText);
  EXPECT_FALSE(std::filesystem::exists(Out() / "$Info.txt.part"));
}

TEST_F(ExportTest, WavFileThatCannotBeCreatedLeavesNothing) {
  WriteChannelA();
  WriteChannelB();
  std::filesystem::create_directories(Out());
  // A regular file at this path keeps the folder of the same name from being made, so the second
  // channel fails after the first could already have been prepared.
  testsupport::WriteFile(Out() / "Adapter3", "a regular file where a folder should be");
  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  std::string message;
  EXPECT_EQ(job.Prepare(message), kRetFailed);
  // rfind with position 0 looks at the start of the text only, so this checks how the message
  // begins.
  EXPECT_EQ(message.rfind("Ошибка при открытии файла с данными\r\nФайл: ", 0), 0u) << message;
  EXPECT_NE(message.find("Adapter3"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(Out() / "$Info.txt.part"));
  // The failure concerns channel 3, yet nothing of channel 1 may remain either: preparing succeeds
  // as a whole or leaves no output.
  EXPECT_FALSE(std::filesystem::exists(Out() / "Adapter1"));
  EXPECT_TRUE(window_.Codes().empty());  // nothing started
}

// ---- interrupt and failure ----

TEST_F(ExportTest, InterruptMidExportKeepsWholeRowsInPart) {
  // 70000 records at 0.0002 s make 14 s of data, enough for the interrupt to arrive well before
  // the end.
  WriteChannel(Folder(0), 1, {{Times(0, 0.0002, 70000), 0}}, 14.1, 1,
               [](int i, int) { return Bits(float(i)); });
  ChannelConfig c;
  NoSensors(c);
  Present(c, 0, "S", -1);
  ASSERT_EQ(readers_.Open(0, Folder(0), 1, c), 0);
  std::filesystem::create_directories(Out());
  // Stands for the result of an earlier export. New rows go to the ".part" file, so an interrupted
  // run must leave this one unchanged.
  testsupport::WriteFile(Out() / kDataFileName, "earlier complete file");
  ExportJob job(&window_);
  auto thread =
      std::make_unique<TChannelConversionThread>(Out() / kDataFileName, 0, &window_, readers_, Context());
  TChannelConversionThread* listener = thread.get();
  job.Add(std::move(thread));
  // Runs inside the export while it reports progress, so the interrupt comes at a known amount of
  // work and does not depend on the machine's speed.
  window_.onStep = [&](int64_t steps) {
    if (steps == 40000) window_.list.InterruptAll(0);  // as the button does, here from the thread
  };
  (void)listener;
  const auto codes = Run(job);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 2);
  EXPECT_EQ(window_.list.LargestRetCode(), 2);
  EXPECT_EQ(testsupport::ReadFile(Out() / kDataFileName), "earlier complete file");
  const std::string part = testsupport::ReadFile(Out() / "Data.txt.part");
  ASSERT_FALSE(part.empty());
  // The interrupted file must end with a complete row; this also meets what Rows needs from its
  // input.
  EXPECT_EQ(part.substr(part.size() - 2), "\r\n");
  const auto rows = Rows(part);
  // The bounds are wide on purpose: a good part was written and the end was not reached, whatever
  // row the thread stopped at.
  EXPECT_GE(rows.size(), 20000u);
  EXPECT_LT(rows.size(), 70000u);
  // One tab ends the time and one the single value, so a row that was cut has fewer than two.
  for (const auto& r : rows) ASSERT_EQ(std::count(r.begin(), r.end(), '\t'), 2) << r;
}

TEST_F(ExportTest, FailingWriteGivesCodeThreeAndNoFinalFile) {
  WriteChannelA();
  WriteChannelB();
  FailingWrites failing;
  // Must come before the calls of Context() below, which copy this pointer into each thread's
  // context.
  io_ = &failing;
  std::filesystem::create_directories(Out());
  // The three threads run at once: each reads through readers of its own, as the program gives them.
  std::array<ExportReaders, 3> own;
  // The configurations are taken from the readers that the two writers opened, so all three sets
  // see the same sensors.
  for (ExportReaders& r : own)
    for (int slot : {0, 2}) ASSERT_EQ(r.Open(slot, Folder(slot), 1, readers_.Config(slot)), 0);
  ExportJob job(&window_);
  job.Add(std::make_unique<TChannelConversionThread>(Out() / kDataFileName, 0, &window_, own[0], Context()));
  job.Add(
      std::make_unique<TCommonConversionThread>(Out() / kCommonDataFileName, &window_, own[1], 8, Context()));
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out() / "wav", true, &window_, own[2], 8, Context()));
  const auto codes = Run(job);
  // Each kind of export must report the failure itself. As the three codes are equal, the order in
  // which the threads finish does not matter.
  EXPECT_EQ(codes, (std::vector<int32_t>{3, 3, 3}));
  EXPECT_FALSE(std::filesystem::exists(Out() / kDataFileName));
  EXPECT_FALSE(std::filesystem::exists(Out() / kCommonDataFileName));
  EXPECT_FALSE(std::filesystem::exists(Out() / "wav" / kInfoFileName));
}

TEST_F(ExportTest, OwnReadersLeaveTheWindowsReaderAlone) {
  WriteChannelA();
  // A window's own reader on the same folder keeps its place while the export reads.
  TDirectAccess windowReader(1, 0.0);
  ASSERT_EQ(windowReader.Open(true, 1, Folder(0).string(), 0, nullptr), 0);
  ASSERT_EQ(windowReader.First(0), 0);
  // Moves to the second record, because a reader that had been set back to the start would go
  // unnoticed if it stood on the first.
  ASSERT_EQ(windowReader.Next(0), 0);
  const double before = windowReader.CurrentRecord(0).Time();
  std::filesystem::create_directories(Out());
  ExportJob job(&window_);
  job.Add(
      std::make_unique<TChannelConversionThread>(Out() / kDataFileName, 0, &window_, readers_, Context()));
  EXPECT_EQ(Run(job), std::vector<int32_t>{0});
  EXPECT_EQ(windowReader.CurrentRecord(0).Time(), before);
  windowReader.Close(0, 0);
}

}  // namespace

namespace {

TEST_F(ExportTest, InterruptedWavAnnouncesTheSamplesItHolds) {
  WriteChannel(Folder(0), 1, {{Times(0, 0.0002, 70000), 0}}, 14.0, 1,
               [](int i, int) { return Bits(float(i)); });
  ChannelConfig c;
  NoSensors(c);
  Present(c, 0, "S", -1);
  ASSERT_EQ(readers_.Open(0, Folder(0), 1, c), 0);
  // The interrupt comes in the middle of the samples, when the final number is not yet known. The
  // header must therefore be made to agree with what was written.
  window_.onStep = [&](int64_t steps) {
    if (steps == 40000) window_.list.InterruptAll(0);
  };
  ExportJob job(&window_);
  job.Add(std::make_unique<TConversionToPCM_Thread>(Out(), true, &window_, readers_, 8, Context()));
  const auto codes = Run(job);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.front(), 2);
  EXPECT_FALSE(std::filesystem::exists(Out() / "Adapter1" / "Sensor1_S.wav"));
  const ParsedWave w = ParseWave(testsupport::ReadFile(Out() / "Adapter1" / "Sensor1_S.wav.part"));
  EXPECT_EQ(w.tag, 3);  // the parser checks both sizes against the file's length
  EXPECT_GE(w.samples.size(), 20000u);
  EXPECT_LT(w.samples.size(), 70000u);
  // Whole numbers up to 70000 are exact as floats, so each sample has its own bits and a lost,
  // repeated or shifted one is found at its index.
  for (size_t i = 0; i < w.samples.size(); ++i) ASSERT_EQ(w.samples[i], Bits(float(i))) << i;
}

TEST(WaitListenerList, LargestCodeAndSnapshotInterrupt) {
  struct Listener : exporting::IWaitListener {
    exporting::WaitListenerList* list = nullptr;
    int calls = 0;
    // Removes itself while InterruptAll is still going through the listeners. The list must
    // therefore work from a copy; walking the live list could skip a listener or use a position
    // that is no longer valid.
    void Interrupt(int32_t) override {
      ++calls;
      list->Remove(this, exporting::kRetInterrupted);
    }
  };
  exporting::WaitListenerList list;
  Listener a, b, c;
  for (Listener* l : {&a, &b, &c}) {
    l->list = &list;
    list.Add(l);
  }
  list.InterruptAll(0);
  EXPECT_EQ(a.calls + b.calls + c.calls, 3);
  EXPECT_EQ(list.Count(), 0u);
  // The largest code was 2, from the three interrupts. Removing a listener that is no longer there
  // still raises it to 3.
  const auto again = list.Remove(&a, 3);  // not registered: only the code counts
  EXPECT_FALSE(again.found);
  EXPECT_EQ(list.LargestRetCode(), 3);
  // 0 and 1 give the first text and 3 the second. An interrupt, 2, gives no text at all, which is
  // not the same as the empty text given for the unlisted code 7.
  EXPECT_EQ(exporting::CompletionText(0, "ok", "int"), "ok");
  EXPECT_EQ(exporting::CompletionText(1, "ok", "int"), "ok");
  EXPECT_EQ(exporting::CompletionText(3, "ok", "int"), "int");
  EXPECT_FALSE(exporting::CompletionText(2, "ok", "int").has_value());
  EXPECT_EQ(exporting::CompletionText(7, "ok", "int"), "");
}

}  // namespace

// A ".part" path that could not be created is not this file's to remove.
TEST(OutputFileTest, DiscardRemovesOnlyWhatItCreated) {
  testsupport::TempDir dir;
  const std::filesystem::path blocked = dir / "Data.txt.part";
  // A folder in the place of the ".part" file makes Create fail. It is empty, so a Discard that
  // removed the path without asking who made it would succeed and delete it.
  std::filesystem::create_directories(blocked);
  exporting::OutputFile failed;
  EXPECT_NE(failed.Create(dir / "Data.txt"), 0);
  failed.Discard();
  EXPECT_TRUE(std::filesystem::is_directory(blocked));

  exporting::OutputFile made;
  ASSERT_EQ(made.Create(dir / "Other.txt"), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "Other.txt.part"));
  // Here the object did create the file, so discarding it must take the ".part" file away.
  made.Discard();
  EXPECT_FALSE(std::filesystem::exists(dir / "Other.txt.part"));
}

// A ".part" file an earlier export left behind is emptied; space taken in place crosses the
// buffer's end like an append, and none is given for more than the buffer holds or after a failed
// write.
TEST(OutputFileTest, CreateEmptiesALeftPartAndAppendInPlaceFollowsTheBuffer) {
  testsupport::TempDir dir;
  {
    // The inner block closes the stream, so all 10000 bytes are in the file before Create opens
    // it.
    std::ofstream left(dir / "Sensor1.wav.part", std::ios::binary);
    left << std::string(10000, 'x');
  }
  // A buffer of 8 bytes makes its limits easy to reach by hand.
  exporting::OutputFile file(8);
  ASSERT_EQ(file.Create(dir / "Sensor1.wav"), 0);
  // Without the emptying, the nine new bytes would be followed by the rest of the old 10000.
  EXPECT_EQ(std::filesystem::file_size(dir / "Sensor1.wav.part"), 0u);
  ASSERT_TRUE(file.Append("abc", 3));
  // 3 + 6 = 9 is more than 8, so "abc" goes to the file and the six bytes get the start of the
  // buffer. The caller fills the space itself, and it already counts as appended.
  char* room = file.AppendInPlace(6);  // does not fit beside "abc": the buffer is written first
  ASSERT_NE(room, nullptr);
  std::memcpy(room, "defghi", 6);
  // Nine bytes can never fit into a buffer of eight. That is a refusal and not a failure: the file
  // stays usable and commits what it had.
  EXPECT_EQ(file.AppendInPlace(9), nullptr);
  EXPECT_FALSE(file.Failed());
  ASSERT_EQ(file.Commit(), 0);
  EXPECT_EQ(testsupport::ReadFile(dir / "Sensor1.wav"), "abcdefghi");

  FailingWrites io;
  exporting::OutputFile failing(8, &io);
  ASSERT_EQ(failing.Create(dir / "Sensor2.wav"), 0);
  // Taking all eight bytes writes nothing yet, so the failing writes are not noticed here; the
  // next byte forces the buffer out and brings the failure to light.
  ASSERT_NE(failing.AppendInPlace(8), nullptr);
  EXPECT_EQ(failing.AppendInPlace(1), nullptr);  // the full buffer's write fails
  EXPECT_TRUE(failing.Failed());
  failing.Discard();
}
