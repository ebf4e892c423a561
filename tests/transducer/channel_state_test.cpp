// The main window's pure decisions as tables: indicator colours, channel commands, window kinds,
// the order of creation, the day folder, the name of a protocol saved beside an unreadable one, and
// the protocol's model saved and loaded.
#include "transducer/channel_state.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/support/temp_env.h"
#include "transducer/work_protocol.h"

namespace {

using namespace transducer;

// Each flag outranks the ones after it. The black and gray rows come in pairs, one with every
// later flag set and one with none, so a later flag that leaked into the result would show. With
// no flag set the colour is yellow.
TEST(ChannelState, IndicatorColourPrecedence) {
  struct Case {
    ChannelStateFlags flags;
    TColor colour;
  };
  const Case cases[] = {
      {{true, true, true, true}, clBlack},      {{true, false, false, false}, clBlack},
      {{false, true, true, true}, clGray},      {{false, true, false, false}, clGray},
      {{false, false, true, true}, clAqua},     {{false, false, false, true}, clLime},
      {{false, false, false, false}, clYellow},
  };
  for (const Case& c : cases) EXPECT_EQ(IndicatorColour(c.flags), c.colour);
  // The table above compares against these same constants and would pass if their values were
  // wrong, so the numbers are pinned here. Byte order matters: read as RGB, 0xFFFF00 would be
  // yellow instead of aqua.
  EXPECT_EQ(clGray, 0x808080u);
  EXPECT_EQ(clAqua, 0xFFFF00u);  // 0x00BBGGRR
  EXPECT_EQ(clYellow, 0x00FFFFu);
}

// The commands as sets of names, written from the table of the main window's channel commands.
std::set<std::string> Names(const ChannelActions& a) {
  // Sets compare regardless of order, and a mismatch prints the command names instead of five
  // booleans.
  std::set<std::string> s;
  if (a.AKalibrovka) s.insert("AKalibrovka");
  if (a.ACalibrationFactors) s.insert("ACalibrationFactors");
  if (a.AParamDatch) s.insert("AParamDatch");
  if (a.ANull) s.insert("ANull");
  if (a.AManualOperation) s.insert("AManualOperation");
  return s;
}

// A second, independent statement of the rules that ChannelActionsFor is compared with; a
// deliberate change of the rules has to be made in both places.
std::set<std::string> Expected(int type, bool blocked, bool measuring, bool calibration) {
  using S = std::set<std::string>;
  // This comes before the blocked check because type 4 keeps its manual operation even while
  // blocked.
  if (type == 4) return {"AManualOperation"};
  if (blocked) return {};
  const bool idle = !measuring;
  S s;
  switch (type) {
    case 0:
    case 6:
    case 10:
      s = {"ANull", "AManualOperation"};
      // Measuring withdraws only these two commands: type 10 unblocked offers four commands when
      // idle and two while measuring.
      if (idle) s.insert({"AKalibrovka", "AParamDatch"});
      return s;
    case 15:
    case 16:
    case 17:
    case 18:
    case 24:
      s = {"AManualOperation"};
      // Only this group of types depends on the calibration argument; elsewhere it changes
      // nothing.
      if (calibration) s.insert("ANull");
      if (idle) s.insert({"AKalibrovka", "AParamDatch"});
      return s;
    case 1:
    case 5:
    case 7:
    case 8:
    case 9:
    case 11:
      return {"ANull", "AManualOperation"};
    case 13:
      return {"ANull", "AParamDatch"};
    case 14:
    case 23:
    case 25:
    case 26:
      return {"AParamDatch"};
    case 19:
    case 20:
      return {"AParamDatch", "ACalibrationFactors"};
    case 21:
      return {"ANull"};
    // Within the tested range this covers types 2, 3, 12, 22 and 27 to 30.
    default:
      return {};
  }
}

TEST(ChannelState, ChannelActionsOverTypeBlockedMeasuringAndCalibrationComputer) {
  // The range runs past 26, the highest type named in Expected, so unknown numbers are checked to
  // offer no command.
  for (int type = 0; type <= 30; ++type)
    for (bool blocked : {false, true})
      for (bool measuring : {false, true})
        for (bool calibration : {false, true}) {
          SCOPED_TRACE(testing::Message() << "type " << type << " blocked " << blocked << " measuring "
                                          << measuring << " calibration " << calibration);
          EXPECT_EQ(Names(ChannelActionsFor(type, blocked, measuring, calibration)),
                    Expected(type, blocked, measuring, calibration));
        }
}

TEST(ChannelState, DisabledZeroSettingSaysWhy) {
  // Empty exactly where the command is enabled, whatever the type and state.
  for (int type = 0; type <= 30; ++type)
    for (bool blocked : {false, true})
      for (bool calibration : {false, true}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << type << " blocked " << blocked << " calibration " << calibration);
        // Measuring is fixed at false without losing coverage, since zero setting does not depend
        // on it in the table above.
        EXPECT_EQ(ZeroSettingUnavailableText(type, blocked, calibration).empty(),
                  ChannelActionsFor(type, blocked, false, calibration).ANull);
      }
  const std::string simulator = "Установка нуля недоступна: канал работает с имитатором декодера";
  const std::string indicator = "Установка нулей выполняется в индикаторе";
  const std::string notReady = "Установка нуля недоступна: декодер или датчик канала не готов";
  const std::string noZero = "Установка нуля недоступна для декодера этого типа";
  struct Case {
    int type;
    bool blocked;
    bool calibration;
    // A reference to one of the named strings above, which outlive the loop.
    const std::string& text;
  };
  // The rows also fix which reason wins. A blocked type 4 still reports the simulator, while type
  // 15 with calibration on and blocked reports "not ready", because there the block is all that
  // disables the command. Type 19 points to the indicator even with calibration on.
  for (const Case& c :
       {Case{4, false, false, simulator}, Case{4, true, true, simulator}, Case{14, false, false, simulator},
        Case{15, false, false, indicator}, Case{24, false, false, indicator},
        Case{19, false, true, indicator}, Case{10, true, false, notReady}, Case{15, true, true, notReady},
        Case{2, false, false, noZero}, Case{26, false, false, noZero}}) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(ZeroSettingUnavailableText(c.type, c.blocked, c.calibration), c.text);
  }
}

TEST(ChannelState, BlockedByAnyFlagOrMissingServiceInformation) {
  // The one unblocked combination: the first three flags clear and the fourth set. Each line below
  // changes a single flag from it.
  EXPECT_FALSE(ChannelBlocked({false, false, false, true}));
  EXPECT_TRUE(ChannelBlocked({true, false, false, true}));
  EXPECT_TRUE(ChannelBlocked({false, true, false, true}));
  EXPECT_TRUE(ChannelBlocked({false, false, true, true}));
  EXPECT_TRUE(ChannelBlocked({false, false, false, false}));
}

TEST(ChannelState, WindowKindPerDecoderType) {
  const std::set<int> multi = {13, 14, 19, 20, 21, 23, 25, 26};
  for (int type = 0; type <= 27; ++type) {
    SCOPED_TRACE(type);
    EXPECT_EQ(DecideChannelWindowKind(type),
              multi.count(type) ? ChannelWindowKind::MultiDynamic : ChannelWindowKind::SingleDynamic);
  }
  // A remote channel follows the served type when it is known.
  EXPECT_EQ(DecideChannelWindowKind(3, 14), ChannelWindowKind::MultiDynamic);
  EXPECT_EQ(DecideChannelWindowKind(3, 10), ChannelWindowKind::SingleDynamic);
  EXPECT_EQ(DecideChannelWindowKind(3), ChannelWindowKind::SingleDynamic);
  // Type 14 is not remote, so the served type 4 passed with it is ignored.
  EXPECT_EQ(DecideChannelWindowKind(14, 4), ChannelWindowKind::MultiDynamic);
}

TEST(ChannelState, IdentifiedChannelsFirst) {
  // Flag 0 belongs to channel 1. Flags 1 and 3 are set, so channels 2 and 4 move to the front, and
  // both groups keep ascending order.
  EXPECT_EQ(ChannelCreationOrder(4, {false, true, false, true}), (std::vector<int32_t>{2, 4, 1, 3}));
  // Channels without a flag count as not identified, so an empty list gives the plain order.
  EXPECT_EQ(ChannelCreationOrder(3, {}), (std::vector<int32_t>{1, 2, 3}));
  // Flags beyond the channel count are ignored: the third one must not produce a channel 3.
  EXPECT_EQ(ChannelCreationOrder(2, {true, true, true}), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(ChannelCreationOrder(1, {false}), (std::vector<int32_t>{1}));
}

TEST(ChannelState, DayFolder) {
  EXPECT_EQ(DayArchiveFolder("/arch", 2024, 3, 5), std::filesystem::path("/arch/MAR-24/D05"));
  // The year is reduced to two digits and padded, so 2000 becomes "00".
  EXPECT_EQ(DayArchiveFolder("/arch", 2000, 12, 31), std::filesystem::path("/arch/DEC-00/D31"));
  EXPECT_EQ(DayArchiveFolder("/arch", 2031, 1, 1), std::filesystem::path("/arch/JAN-31/D01"));

  testsupport::TempDir dir;
  std::filesystem::path folder;
  // Neither level exists yet, so one call has to create both the month and the day folder.
  ASSERT_TRUE(MakeDayArchiveFolder(dir.path(), 2024, 3, 5, folder));
  EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "MAR-24" / "D05"));
  // Below a regular file nothing can be made.
  testsupport::WriteFile(dir / "file", "x");
  EXPECT_FALSE(MakeDayArchiveFolder(dir / "file", 2024, 3, 5, folder));
}

TEST(ChannelState, ProtocolBesideAnUnreadableOne) {
  testsupport::TempDir dir;
  const auto stored = dir / "Protokol.rtf";
  // Protokol.rtf itself is never created here: the numbering starts at 1 without it, and the
  // stored name is not handed back.
  EXPECT_EQ(ProtocolFileBeside(stored), dir / "Protokol-1.rtf");
  testsupport::WriteFile(dir / "Protokol-1.rtf", "x");
  // With -1 taken, the next number is chosen, so an earlier side file is not overwritten.
  EXPECT_EQ(ProtocolFileBeside(stored), dir / "Protokol-2.rtf");
}

}  // namespace

namespace {

TEST(WorkProtocol, SavedLoadedAndAnUnreadableFileLeavesTheModel) {
  testsupport::TempDir dir;
  transducer::TWorkProtocol protocol(nullptr);
  protocol.AddLine(9, 5, 7, 3, "Датчик подключился", clGreen);
  protocol.AddLine(9, 5, 8, 0, "Запуск программы", clNavy);
  // An empty line still counts as a line, and it has to survive the save and load below.
  protocol.AddFormattedLine("", clNavy);
  ASSERT_EQ(protocol.LineCount(), 3u);
  // Time parts are padded to two digits, and the fourth argument, 3, becomes the channel prefix.
  EXPECT_EQ(protocol.Document().lines[0].runs.at(0).text, "09:05:07 Канал-3. Датчик подключился");
  ASSERT_TRUE(protocol.Save(dir / "Protokol.rtf"));

  transducer::TWorkProtocol loaded(nullptr);
  std::string error;
  ASSERT_EQ(loaded.Load(transducer::ReadProtocolFile(dir / "Protokol.rtf"), error),
            transducer::ProtocolLoad::Loaded);
  EXPECT_EQ(loaded.Document(), protocol.Document());
  EXPECT_EQ(loaded.Load(transducer::ReadProtocolFile(dir / "none.rtf"), error),
            transducer::ProtocolLoad::Missing);

  // Two groups are opened and none is closed, so parsing must fail after the file has been read
  // successfully.
  testsupport::WriteFile(dir / "bad.rtf", "{\\rtf1 {unbalanced");
  EXPECT_EQ(loaded.Load(transducer::ReadProtocolFile(dir / "bad.rtf"), error),
            transducer::ProtocolLoad::Unreadable);
  EXPECT_FALSE(error.empty());
  // Checked after both the missing and the unreadable file, so neither result may clear or partly
  // replace the loaded lines.
  EXPECT_EQ(loaded.Document(), protocol.Document()) << "the model stays as it was";

  // A target below a regular file cannot be written; nothing is left behind.
  EXPECT_FALSE(protocol.Save(dir / "bad.rtf" / "Protokol.rtf"));
  // The failed save used this file as if it were a folder; its content must be unchanged.
  EXPECT_EQ(testsupport::ReadFile(dir / "bad.rtf"), "{\\rtf1 {unbalanced");
}

}  // namespace
