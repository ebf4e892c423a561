// Configuration files: the ini text written from the records and read back, on temporary files.
#include "configurator/config_file.h"

#include <gtest/gtest.h>

#include <string>

#include "archive/ini_file.h"
#include "channels/recording/config_store.h"
#include "configurator/config_io.h"
#include "tests/support/temp_env.h"

namespace {

using namespace configurator;

// Gives each test a folder of its own and records at the editor's defaults. Tests change a few
// fields and export them, or import a hand-written text over them.
class ConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override { Defaults(g_, channels_); }
  // Static and working on its arguments, so a test can also prepare a second, fresh set of records
  // to import into.
  static void Defaults(GlobalSettings& g, ChannelTable& channels) {
    configurator::SetDefaultGlobals(g);
    for (ChannelConfig& c : channels) configurator::SetDefaultChannelConfig(c);
  }
  std::filesystem::path File() const { return dir_ / "config.ctr"; }

  testsupport::TempDir dir_;
  GlobalSettings g_;
  ChannelTable channels_;
  int decoders_ = 1;
};

// Channel 1 set field by field, the rest at the editor's defaults.
void SetChannelOne(ChannelConfig& c) {
  c.DecoderType = 23;
  c.SetIdText("00A1B2C3D4E5F6");
  c.ComPortNumber = 4;
  // The file carries an index, not the rate: 19200 goes out as ComPortSpeedIndex=4, as 500000
  // below goes out as CANBaudRateIndex=1.
  c.ComPortSpeed = 19200;
  c.ComPortParity = 2;
  c.ComPortStopBits = 1;
  c.MODBUS_DeviceAddress = 17;
  // The six averaging factors all differ, so a key written from the wrong field shows up in the
  // golden text. 300 also needs more than one byte.
  c.AveragingFactorCom_D21 = 20;
  c.AveragingFactorModbus = 300;
  c.AveragingFactorUsb_D24 = 3;
  c.AveragingFactorEthernet = 4;
  c.AveragingFactorUsb_D38 = 5;
  c.AveragingFactor_Simulator = 6;
  c.SetServerAddress("10.0.0.7");
  c.SetSubnetMask("255.255.0.0");
  // Stored and written in Windows-1251, one byte a letter, which is why the golden text has seven
  // escaped bytes here.
  c.SetAdapterName("Адаптер");
  c.SetMacAddress("");
  c.ServerBasePortNumber = 4010;
  c.ServerChannelNumber = 3;
  // Held as 255 in an unsigned byte but written as -1; the import has to turn it back into the
  // same byte.
  c.EthernetProtocolType = uint8_t(-1);
  c.VComProtocolType = 1;
  c.ServerMode = 1;
  c.VneshnDatchSkor = 0;
  c.Inversion = 1;
  c.SpeedMeasurementPeriod = 250;
  c.MinimumSpeed = 12;
  c.FilterIndex = 3;
  c.Collapsed = 1;
  c.MultiplierFactors = {2, 1, 1, 1, 1, 0.5f};
  c.CANBaudRate = 500000;
  c.AcceptanceFilter = 1025;
  c.MessageID = 513;
  // The limits are written as whole numbers with the fraction cut off towards zero: 12.7 becomes
  // 12 and -3.9 becomes -3.
  c.Sensors[0].MaxY = 12.7f;
  c.Sensors[0].MinY = -3.9f;
  c.Sensors[0].GraphColor = 255;
}

TEST_F(ConfigFileTest, ExportHasEveryChannelAndSensorSectionInOrderWithGoldenText) {
  g_.IntervZapisi = 10;
  g_.ModbusComPortNumber = 6;
  SetChannelOne(channels_[0]);
  ASSERT_EQ(WriteConfigToFile(File(), g_, channels_, 3), 0);
  const std::string bytes = testsupport::ReadFile(File());

  // The text from the start of the file to the header of channel 1's second sensor, compared byte
  // for byte, so key order, CRLF line ends and number formats are all fixed. KolKan=3 is the count
  // passed to the export. The multipliers have three decimals and a semicolon after each one, the
  // last included.
  const std::string golden =
      "[Global]\r\nKolKan=3\r\nARXDIR=\r\nKUZ=1\r\nIntervZapisi=10\r\nIntervObnov=300\r\nAxisMax=30\r\n"
      "NeedSynchro=0\r\nEstAutoScale=1\r\nModbusComPortNumber=6\r\nModbusComPortSpeedIndex=2\r\n"
      "ModbusComPortParity=0\r\nModbusComPortStopBits=0\r\nMainServerPortNumber=3000\r\n"
      "AutoStartMeasuring=0\r\nEstZvuk=0\r\nEstDebug=0\r\n"
      "[1]\r\nDecoderType=23\r\nDatchikID=00A1B2C3D4E5F6\r\nComPortNumber=4\r\nComPortSpeedIndex=4\r\n"
      "ComPortParity=2\r\nComPortStopBits=1\r\nMODBUS_DeviceAddress=17\r\nAveragingFactorCom_D21=20\r\n"
      "AveragingFactorModbus=300\r\nAveragingFactorUsb_D24=3\r\nAveragingFactorEthernet=4\r\n"
      "AveragingFactorUsb_D38=5\r\nAveragingFactor_Simulator=6\r\nServerAddress=10.0.0.7\r\n"
      "SubnetMask=255.255.0.0\r\nAdapterName=\xC0\xE4\xE0\xEF\xF2\xE5\xF0\r\nMacAddress=\r\n"
      "ServerBasePortNumber=4010\r\nServerChannelNumber=3\r\nEthernetProtocolType=-1\r\nVComProtocolType="
      "1\r\n"
      "ServerMode=1\r\nVneshnDatchSkor=0\r\nInversion=1\r\nSpeedMeasurementPeriod=250\r\nMinimumSpeed=12\r\n"
      "FilterIndex=3\r\nCollapsed=1\r\nMultiplierFactors_SZ=2.000;1.000;1.000;1.000;1.000;0.500;\r\n"
      "CANBaudRateIndex=1\r\nAcceptanceFilter=1025\r\nMessageID=513\r\n"
      "[1.Sensor1]\r\nMaxY=12\r\nMinY=-3\r\nGraphColor=255\r\n[1.Sensor2]\r\n";
  ASSERT_GE(bytes.size(), golden.size());
  EXPECT_EQ(bytes.substr(0, golden.size()), golden);

  TIniFile ini(File());
  ASSERT_EQ(ini.Load(), 0);
  std::vector<std::string> expected{"Global"};
  // All eight channels are written although the count is 3, each followed by its eight sensors: 1
  // + 8 * 9 = 73 sections.
  for (int n = 1; n <= 8; ++n) {
    expected.push_back(std::to_string(n));
    for (int m = 1; m <= 8; ++m) expected.push_back(std::to_string(n) + ".Sensor" + std::to_string(m));
  }
  EXPECT_EQ(ini.ReadSections(), expected);
  // A key added to or dropped from the export changes these counts, also in the channels that the
  // golden text does not reach.
  EXPECT_EQ(ini.ReadSection("Global").size(), 16u);
  for (int n = 1; n <= 8; ++n) EXPECT_EQ(ini.ReadSection(std::to_string(n)).size(), 32u) << n;
  // Registry-only fields are not carried.
  EXPECT_FALSE(ini.ValueExists("1", "RollerDiameter"));
  EXPECT_FALSE(ini.ValueExists("1", "ToolPositionVisible"));
  EXPECT_FALSE(ini.ValueExists("1", "Fenwey"));
}

TEST_F(ConfigFileTest, ExportAndImportKeepCountPortsAndRates) {
  g_.ModbusComPortNumber = 7;
  SetChannelOne(channels_[0]);
  // The third channel is the last one the count of 3 takes in, so its values show that the import
  // does not stop short.
  channels_[2].CANBaudRate = 1000000;
  channels_[2].DecoderType = 22;
  ASSERT_EQ(WriteConfigToFile(File(), g_, channels_, 3), 0);

  GlobalSettings g;
  ChannelTable channels;
  // Imported into fresh defaults, not into the records that were exported, so the values set above
  // can only come from the file.
  Defaults(g, channels);
  int decoders = 1;
  ReadConfigFromFile(File(), g, channels, decoders);
  // The one key KolKan sets both the separate count and the field in the settings.
  EXPECT_EQ(decoders, 3);
  EXPECT_EQ(g.KolKan, 3);
  EXPECT_EQ(g.ModbusComPortNumber, 7);
  EXPECT_EQ(channels[2].CANBaudRate, 1000000u);
  EXPECT_EQ(channels[2].DecoderType, 22);
  const ChannelConfig& c = channels[0];
  EXPECT_EQ(c.DecoderType, 23);
  EXPECT_EQ(c.IdText(), "00A1B2C3D4E5F6");
  // Fourteen hex digits make the seven bytes, the leading 00 included.
  EXPECT_EQ(c.TransducerID, (std::array<uint8_t, 7>{0x00, 0xA1, 0xB2, 0xC3, 0xD4, 0xE5, 0xF6}));
  EXPECT_EQ(c.ComPortSpeed, 19200u);
  EXPECT_EQ(c.CANBaudRate, 500000u);
  EXPECT_EQ(c.EthernetProtocolType, uint8_t(-1));
  EXPECT_EQ(c.AveragingFactorModbus, 300);
  EXPECT_EQ(c.MinimumSpeed, 12u);
  EXPECT_EQ(c.Collapsed, 1);
  EXPECT_FLOAT_EQ(c.MultiplierFactors[5], 0.5f);
  // The fraction was lost in the export, so the round trip gives 12 and -3, not the 12.7 and -3.9
  // that were set.
  EXPECT_FLOAT_EQ(c.Sensors[0].MaxY, 12.0f);
  EXPECT_FLOAT_EQ(c.Sensors[0].MinY, -3.0f);
  EXPECT_EQ(c.Sensors[0].GraphColor, 255);
  EXPECT_EQ(std::string(c.AdapterName), std::string("\xC0\xE4\xE0\xEF\xF2\xE5\xF0"));
}

TEST_F(ConfigFileTest, ImportReadsOnlyTheCountedChannels) {
  testsupport::WriteFile(File(),
                         "[Global]\r\nKolKan=2\r\n[1]\r\nDecoderType=5\r\n[2]\r\nDecoderType=6\r\n"
                         "[3]\r\nDecoderType=7\r\n");
  // 13 appears nowhere in the file, so it marks a channel the import left alone. Section [3] is
  // there with type 7, but KolKan=2 keeps it from being read.
  for (ChannelConfig& c : channels_) c.DecoderType = 13;
  ReadConfigFromFile(File(), g_, channels_, decoders_);
  EXPECT_EQ(decoders_, 2);
  EXPECT_EQ(channels_[0].DecoderType, 5);
  EXPECT_EQ(channels_[1].DecoderType, 6);
  for (int n = 2; n < 8; ++n) EXPECT_EQ(channels_[size_t(n)].DecoderType, 13) << n;
}

// The file's own defaults where keys are missing or unreadable, and the guards.
TEST_F(ConfigFileTest, DefaultsAndGuards) {
  // One file text and what the import must make of it. A null text means that no file is written.
  struct Case {
    const char* name;
    const char* text;
    int decoders;
    int decoderType;
    int serverChannel;
    uint32_t speed;
    uint32_t canRate;
    int axisMax;
  };
  // A count that is missing or unreadable gives 1, and one out of range is brought to the nearest
  // end: 12 gives 8, 0 gives 1. A number that does not fit its field gives the default:
  // DecoderType=300 gives 0, ServerChannelNumber=-2 gives 1. The two index tables differ: speed
  // index 9 gives 115200, while CAN index -1 leaves the rate that was there before.
  const Case cases[] = {
      {"no Global", "[1]\r\nDecoderType=4\r\n", 1, 4, 1, 9600, 1000000, 60},
      {"missing file", nullptr, 1, 0, 1, 9600, 1000000, 60},
      {"no ServerChannelNumber", "[Global]\r\nKolKan=1\r\n[1]\r\nDecoderType=3\r\n", 1, 3, 1, 9600, 1000000,
       60},
      {"not numbers",
       "[Global]\r\nKolKan=x\r\nAxisMax=abc\r\n[1]\r\nDecoderType=D38\r\nServerChannelNumber=\r\n", 1, 0, 1,
       9600, 1000000, 60},
      {"count above 8", "[Global]\r\nKolKan=12\r\n[8]\r\nDecoderType=9\r\n", 8, 0, 1, 9600, 1000000, 60},
      {"count 0", "[Global]\r\nKolKan=0\r\n[1]\r\nDecoderType=2\r\n", 1, 2, 1, 9600, 1000000, 60},
      {"indexes off the tables", "[1]\r\nComPortSpeedIndex=9\r\nCANBaudRateIndex=-1\r\n", 1, 0, 1, 115200, 7,
       60},
      {"number off its field", "[1]\r\nDecoderType=300\r\nServerChannelNumber=-2\r\n", 1, 0, 1, 9600, 1000000,
       60},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Without this the missing-file case would read the text left by the case before it.
    std::filesystem::remove(File());
    if (k.text != nullptr) testsupport::WriteFile(File(), k.text);
    GlobalSettings g;
    ChannelTable channels;
    Defaults(g, channels);
    channels[0].CANBaudRate = 7;  // what an index off the table leaves
    // No case expects 5, so an import that leaves the count unset fails.
    int decoders = 5;
    ReadConfigFromFile(File(), g, channels, decoders);
    EXPECT_EQ(decoders, k.decoders);
    // The import's own default for a missing AxisMax is 60, while the editor's defaults are
    // exported as 30, so an absent key does not simply keep the value already in the record.
    EXPECT_EQ(g.AxisMaxInt, k.axisMax);
    // With the count cut to 8 the last channel is examined instead of the first: its type 9 shows
    // that section [8] was read. The decoderType of that case is not used.
    const ChannelConfig& c = channels[size_t(k.decoders == 8 ? 7 : 0)];
    EXPECT_EQ(c.DecoderType, k.decoders == 8 ? 9 : k.decoderType);
    EXPECT_EQ(c.ServerChannelNumber, k.serverChannel);
    EXPECT_EQ(channels[0].ComPortSpeed, k.speed);
    EXPECT_EQ(channels[0].CANBaudRate, k.canRate);
    EXPECT_EQ(channels[0].SpeedMeasurementPeriod, 1000u);
    EXPECT_EQ(channels[0].AveragingFactorModbus, 24);
    EXPECT_EQ(std::string(channels[0].SubnetMask), "255.255.255.0");
    EXPECT_EQ(channels[0].Sensors[3].GraphColor, 0);
  }
}

// Exporting over an existing file merges into it: KolKan changes from 8 to 2, while the comment,
// the foreign section and the unknown key stay, and [Mine] is still ahead of [Global].
TEST_F(ConfigFileTest, ExportKeepsForeignSectionsAndKeysInPlace) {
  testsupport::WriteFile(File(), "; notes\r\n[Mine]\r\nA=1\r\n[Global]\r\nOwnKey=x\r\nKolKan=8\r\n");
  ASSERT_EQ(WriteConfigToFile(File(), g_, channels_, 2), 0);
  TIniFile ini(File());
  ASSERT_EQ(ini.Load(), 0);
  EXPECT_EQ(ini.ReadString("Mine", "A", ""), "1");
  EXPECT_EQ(ini.ReadString("Global", "OwnKey", ""), "x");
  EXPECT_EQ(ini.ReadInteger("Global", "KolKan", 0), 2);
  EXPECT_EQ(ini.ReadSections().front(), "Mine");
  // The comment line is nine bytes long with its CRLF.
  EXPECT_EQ(testsupport::ReadFile(File()).substr(0, 9), "; notes\r\n");
}

TEST_F(ConfigFileTest, AFileThatCannotBeWrittenGivesItsErrorAndNoFile) {
  testsupport::WriteFile(dir_ / "plain", "x");
  // The parent of this path is a plain file, so the file cannot be created whatever the user's
  // rights are.
  const std::filesystem::path below = dir_ / "plain" / "config.ctr";
  EXPECT_NE(WriteConfigToFile(below, g_, channels_, 1), 0);
  EXPECT_FALSE(std::filesystem::exists(below));
  // A folder where the file should be cannot be read: it is left as it is.
  std::filesystem::create_directory(dir_ / "folder.ctr");
  EXPECT_NE(WriteConfigToFile(dir_ / "folder.ctr", g_, channels_, 1), 0);
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "folder.ctr"));
}

}  // namespace
