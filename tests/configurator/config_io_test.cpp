// The configurator's reader and writer of the configuration store, on temporary registry files.
#include "configurator/config_io.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>

#include "channels/recording/config_store.h"
#include "channels/recording/host.h"
#include "platform/cp1251.h"
#include "platform/registry.h"
#include "tests/support/temp_env.h"

namespace {

using namespace configurator;
using platform::RegistryHive;
using platform::RegStatus;

// Both calls append to the same list, so a test that expects no warnings also fails on an
// unexpected question. Confirm answers yes, which lets a caller that asks carry on.
class RecordingUi : public IConfigStoreUi {
 public:
  void Warning(std::string_view text) override { warnings.emplace_back(text); }
  bool Confirm(std::string_view text) override {
    warnings.emplace_back(text);
    return true;
  }
  std::vector<std::string> warnings;
};

// The members are public because the lambdas in ReaderGuards take a plain ConfigIoTest& and could
// not reach protected members through it.
class ConfigIoTest : public ::testing::Test {
 public:
  // ReaderGuards calls this again between its cases, so it must reset every global and channel
  // setting. It leaves decoders_ and the recorded warnings as they are.
  void SetUp() override {
    configurator::SetDefaultGlobals(g_);
    for (ChannelConfig& c : channels_) configurator::SetDefaultChannelConfig(c);
  }
  // Reads into the fixture's own members, so whatever the store does not supply shows up as the
  // defaults put there by SetUp.
  ReadResult Read() { return ReadConfigFromRegistry(ui_, hive_, g_, channels_, decoders_); }
  bool Write() { return Written(g_, channels_, decoders_); }
  // The queued write, waited for on the hive's writer thread: its result.
  bool Written(const GlobalSettings& g, const ChannelTable& channels, int decoders) {
    // Stays empty until the callback runs, so a result that is never told counts as a failed
    // write. The callback holds a reference to this local, so Flush has to come before the return.
    std::optional<bool> told;
    WriteConfigToRegistryLater(hive_, g, channels, decoders, [&told](bool ok) { told = ok; });
    hive_.Flush();
    return told.value_or(false);
  }
  // Works like Written: queue, flush, then return the told result, with false when none came.
  bool ViewWritten(int32_t state, int32_t left, int32_t top, int32_t width, int32_t height) {
    std::optional<bool> told;
    SaveViewSettingsLater(hive_, state, left, top, width, height, [&told](bool ok) { told = ok; });
    hive_.Flush();
    return told.value_or(false);
  }
  // Returns the raw file text, so comparisons made with it cover order, spacing and number format
  // as well as the values.
  std::string HiveText() { return testsupport::ReadFile(env_.registryFile()); }
  // A failing ASSERT leaves just this helper; the calling test records the failure and runs on.
  void Put(const std::string& key, const char* name, uint32_t v) {
    ASSERT_EQ(hive_.WriteDword(key, name, v), RegStatus::Ok);
  }
  void PutText(const std::string& key, const char* name, const std::string& v) {
    ASSERT_EQ(hive_.WriteString(key, name, v), RegStatus::Ok);
  }

  testsupport::TempEnvironment env_;
  // Must stay below env_, whose path its initializer uses; the hive is then also destroyed before
  // the temporary folder's owner.
  RegistryHive hive_{env_.registryFile()};
  RecordingUi ui_;
  GlobalSettings g_;
  ChannelTable channels_;
  // Not reset by SetUp, so a test that starts over has to set it back to 1 itself.
  int decoders_ = 1;
};

// Builds one value line with eight lowercase hex digits: IntervObnov with 300 becomes
// "IntervObnov"=dword:0000012c. The longest name used here has 25 characters and makes a line of
// 43, well within the buffer; a longer line would be cut silently.
std::string Dword(const char* name, uint32_t v) {
  char buf[80];
  std::snprintf(buf, sizeof buf, "\"%s\"=dword:%08x\n", name, v);
  return buf;
}

// The golden store the configurator writes over an empty one.
std::string GoldenEmptyStore() {
  // The closing bracket is left off so that subkey names can be appended before it.
  const std::string root = "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer";
  // The parent keys hold no values but still get sections of their own. The text is compared byte
  // for byte, so the order of sections and of values below is part of the expectation.
  std::string t =
      "Windows Registry Editor Version 5.00\n\n"
      "[HKEY_CURRENT_USER\\Software]\n\n"
      "[HKEY_CURRENT_USER\\Software\\Kadren]\n\n" +
      root + "]\n\n" + root + "\\Config]\n\n" + root + "\\Config\\Global]\n";
  t += Dword("KolKan", 1) + "\"ARXDIR\"=\"\"\n" + Dword("KUZ", 1) + Dword("IntervZapisi", 0) +
       Dword("IntervObnov", 300) + Dword("AxisMax", 30) + Dword("NeedSynchro", 0) + Dword("EstAutoScale", 1) +
       Dword("ModbusComPortNumber", 1) + Dword("ModbusComPortSpeedIndex", 2) +
       Dword("ModbusComPortParity", 0) + Dword("ModbusComPortStopBits", 0) +
       Dword("MainServerPortNumber", 3000) + Dword("AutoStartMeasuring", 0) + Dword("EstDebug", 0) +
       Dword("EstZvuk", 0) + "\n";
  // One colour per sensor, taken by m - 1: sensors 1 to 3 share the first, 4 to 6 the second, 7
  // and 8 the third.
  const uint32_t colours[8] = {0xc6, 0xc6, 0xc6, 0xff0000, 0xff0000, 0xff0000, 0xff00ff, 0xff00ff};
  // All eight channels are expected although KolKan is 1: the writer stores the whole table, not
  // just the channels in use.
  for (int n = 1; n <= 8; ++n) {
    t += root + "\\Config\\Kanal" + std::to_string(n) + "]\n";
    // MinimumSpeed and FilterIndex are 0 here because the channels had no key when they were read.
    // A key that exists but lacks them gives 10 and 2 instead, as
    // AllEightChannelsAreReadAndWrittenBackUnchanged checks.
    t += Dword("DecoderType", 10) + "\"DatchikID\"=\"\"\n" + Dword("ComPortNumber", 1) +
         Dword("ComPortSpeedIndex", 7) + Dword("ComPortParity", 0) + Dword("ComPortStopBits", 0) +
         Dword("MODBUS_DeviceAddress", 0) + Dword("AveragingFactorCom_D21", 1) +
         Dword("AveragingFactorModbus", 100) + Dword("AveragingFactorUsb_D24", 1) +
         Dword("AveragingFactorEthernet", 1) + Dword("AveragingFactorUsb_D38", 1) +
         Dword("AveragingFactor_Simulator", 1) +
         "\"ServerAddress\"=\"127.0.0.1\"\n\"SubnetMask\"=\"255.255.255.0\"\n\"AdapterName\"="
         "\"\"\n\"MacAddress\"=\"\"\n" +
         Dword("ServerBasePortNumber", 4000) + Dword("ServerChannelNumber", 1) +
         Dword("EthernetProtocolType", 0) + Dword("VComProtocolType", 0) + Dword("ServerMode", 0) +
         Dword("VneshnDatchSkor", 0) + Dword("Inversion", 0) + Dword("SpeedMeasurementPeriod", 100) +
         Dword("MinimumSpeed", 0) + Dword("FilterIndex", 0) + Dword("Collapsed", 0) +
         "\"MultiplierFactors_SZ\"=\"1;1;1;1;1;1;\"\n" + Dword("CANBaudRateIndex", 0) +
         Dword("AcceptanceFilter", 1024) + Dword("MessageID", 512) + Dword("RollerDiameter", 0) +
         Dword("ToolPositionVisible", 0) + "\n";
    // Eight sensors under each of eight channels make 64 sensor sections, each ending in a blank
    // line like the others.
    for (int m = 1; m <= 8; ++m) {
      t += root + "\\Config\\Kanal" + std::to_string(n) + "\\Sensor" + std::to_string(m) + "]\n";
      t += Dword("MaxY", 0) + Dword("MinY", 0) + Dword("GraphColor", colours[m - 1]) + "\n";
    }
  }
  return t;
}

TEST_F(ConfigIoTest, EmptyStoreKeepsTheDefaultsAndOkWritesTheGoldenStore) {
  // A store without the configuration keys is an ordinary result, not an error, and raises no
  // warning.
  EXPECT_EQ(Read(), ReadResult::Read);
  EXPECT_EQ(decoders_, 1);
  EXPECT_EQ(channels_[3].MinimumSpeed, 0u);  // no key: the defaults stand
  EXPECT_EQ(channels_[3].FilterIndex, 0u);
  ASSERT_TRUE(Write());
  // Checks the defaults, the set of keys and the text format in one comparison, so a change to any
  // default also needs a change in GoldenEmptyStore.
  EXPECT_EQ(HiveText(), GoldenEmptyStore());
  EXPECT_TRUE(ui_.warnings.empty());
}

// The queued write stores the golden bytes, and tells its result.
TEST_F(ConfigIoTest, QueuedWriteStoresTheGoldenStore) {
  EXPECT_EQ(Read(), ReadResult::Read);
  EXPECT_TRUE(Write());
  EXPECT_EQ(HiveText(), GoldenEmptyStore());
  EXPECT_TRUE(ui_.warnings.empty());
}

// The demo store names every value whose default differs between the two programs: both read
// the same configuration from it.
TEST_F(ConfigIoTest, DemoStoreReadsTheSameInBothPrograms) {
  // One channel, a few, and the full table of eight.
  for (int count : {1, 2, 8}) {
    SCOPED_TRACE(count);
    // Each count gets its own environment, so no seed meets the values of the round before. The
    // fixture's env_ and hive_ are not used here.
    testsupport::TempEnvironment env;
    RegistryHive hive{env.registryFile()};
    ASSERT_EQ(SeedDemoConfiguration(hive, env.root() / "Archive", count), DemoSeed::Seeded);

    // Each program fills its own structures with its own defaults first. A value the demo store
    // left out would then show up as a difference wherever the two defaults disagree.
    GlobalSettings cg;
    ChannelTable cc;
    configurator::SetDefaultGlobals(cg);
    for (ChannelConfig& c : cc) configurator::SetDefaultChannelConfig(c);
    // Starts at 1, so for 2 and 8 the later check proves that the count came from the store.
    int decoders = 1;
    ASSERT_EQ(ReadConfigFromRegistry(ui_, hive, cg, cc, decoders), ReadResult::Read);

    GlobalSettings tg;
    ProcessGlobals tp;
    ChannelTable tc;
    ::SetDefaultGlobals(tg, tp);
    // The leading :: picks the global function; with the using directive above, the plain name
    // could also mean the one in configurator.
    for (ChannelConfig& c : tc) ::SetDefaultChannelConfig(c);
    TConfigStore store(ui_, hive, tg, tc, tp);
    store.SetProgramFolder(env.root() / "bin");
    ASSERT_TRUE(store.ReadConfigFromRegistry());

    EXPECT_EQ(decoders, count);
    // KolKan is checked against the count and not in the table below, since the configurator's
    // reader returns the number of decoders separately.
    EXPECT_EQ(tg.KolKan, count);
    // Both sides are widened to int64_t, so settings of different integer types fit one table and
    // compare by value.
    struct Field {
      const char* name;
      int64_t transducer, configurator;
    };
    // ModbusBaudRate has no value of its own in the golden store, which holds just the speed
    // index. Its row therefore compares the rates the two programs end up with for that index.
    const Field globals[] = {
        {"KUZ", tg.KUZ, cg.KUZ},
        {"IntervZapisi", tg.IntervZapisi, cg.IntervZapisi},
        {"IntervObnov", tg.IntervObnov, cg.IntervObnov},
        {"AxisMax", tg.AxisMaxInt, cg.AxisMaxInt},
        {"NeedSynchro", tg.NeedSynchro, cg.NeedSynchro},
        {"EstAutoScale", tg.EstAutoScale, cg.EstAutoScale},
        {"ModbusComPortNumber", tg.ModbusComPortNumber, cg.ModbusComPortNumber},
        {"ModbusComPortSpeedIndex", tg.ModbusComPortSpeedIndex, cg.ModbusComPortSpeedIndex},
        {"ModbusBaudRate", tg.ModbusBaudRate, cg.ModbusBaudRate},
        {"ModbusComPortParity", tg.ModbusComPortParity, cg.ModbusComPortParity},
        {"ModbusComPortStopBits", tg.ModbusComPortStopBits, cg.ModbusComPortStopBits},
        {"MainServerPortNumber", tg.MainServerPortNumber, cg.MainServerPortNumber},
        {"AutoStartMeasuring", tg.AutoStartMeasuring, cg.AutoStartMeasuring},
        {"EstZvuk", tg.EstZvuk, cg.EstZvuk},
        {"EstDebug", tg.EstDebug, cg.EstDebug},
    };
    for (const Field& f : globals) EXPECT_EQ(f.transducer, f.configurator) << f.name;
    EXPECT_EQ(platform::GetCp1251Field(tg.ARXDIR, sizeof tg.ARXDIR),
              platform::GetCp1251Field(cg.ARXDIR, sizeof cg.ARXDIR));
    // Every channel shown: the whole record alike, field by field in its image.
    for (int n = 0; n < count; ++n) {
      // Comparing the serialized image covers fields that have no line of their own here. Channels
      // from count upwards are not compared.
      const ChannelConfigImage t = SerializeChannelConfig(tc[size_t(n)]);
      const ChannelConfigImage c = SerializeChannelConfig(cc[size_t(n)]);
      // The casts to int make a failure print numbers instead of characters.
      for (size_t i = 0; i < t.size(); ++i)
        EXPECT_EQ(int(t[i]), int(c[i])) << "channel " << n + 1 << " byte " << i;
    }
    // Both readers and every round share ui_, so a single warning from any of them fails the test.
    EXPECT_TRUE(ui_.warnings.empty());
  }
}

TEST_F(ConfigIoTest, AllEightChannelsAreReadAndWrittenBackUnchanged) {
  // The count is 2 while all eight channels get values, which lets the test show that the count
  // does not limit what is read or written.
  Put(std::string(kGlobalKey), "KolKan", 2);
  for (int n = 1; n <= 8; ++n) {
    // Gives types 3 to 10, a different one per channel, so a mix-up between channels shows.
    Put(ChannelKey(n), "DecoderType", uint32_t(n + 2));
    Put(ChannelKey(n), "ComPortSpeedIndex", 3);
    Put(ChannelKey(n), "ComPortStopBits", 1);
    // Above 32767, the largest signed 16-bit value. The check below casts to uint16_t, so it
    // compares the 16 bits whatever the field's signedness.
    Put(ChannelKey(n), "AveragingFactorModbus", 40000);
    PutText(ChannelKey(n), "DatchikID", "0A0B0C");
    // The last factor uses a comma as its decimal sign and must come back as 1.5; the closing
    // semicolon adds no further factor.
    PutText(ChannelKey(n), "MultiplierFactors_SZ", "1;2;3;4;5;1,5;");
    // Stored as the 32 bits fffffed4 and expected back as -300, so the reader has to treat the
    // value as signed.
    Put(SensorKey(n, 2), "MaxY", uint32_t(-300));
  }
  ASSERT_EQ(Read(), ReadResult::Read);
  EXPECT_EQ(decoders_, 2);
  for (int n = 1; n <= 8; ++n) {
    const ChannelConfig& c = channels_[size_t(n - 1)];
    SCOPED_TRACE(n);
    EXPECT_EQ(c.DecoderType, n + 2);
    // Index 3 in the store becomes the rate itself in memory; the writer turns the rate back into
    // an index.
    EXPECT_EQ(c.ComPortSpeed, 14400u);
    EXPECT_EQ(c.ComPortStopBits, 1);  // held as stored
    EXPECT_EQ(uint16_t(c.AveragingFactorModbus), 40000);
    EXPECT_EQ(c.TransducerID[2], 0x0c);
    EXPECT_EQ(c.MultiplierFactors[5], 1.5f);
    EXPECT_EQ(c.Sensors[1].MaxY, -300.0f);
    // The channel key exists here but lacks this value, so the reader supplies 10. With no key at
    // all the default of 0 stands.
    EXPECT_EQ(c.MinimumSpeed, 10u);  // missing in a present key
    EXPECT_EQ(c.FilterIndex, 2u);
    EXPECT_EQ(c.SubnetMask, std::string("255.255.255.0"));
  }
  ASSERT_TRUE(Write());
  // The first snapshot is taken after a write, because that write may add values the hand-made
  // keys lacked. Just the second read and write must change nothing.
  platform::RegistryData before, after;
  ASSERT_EQ(hive_.Snapshot(before), RegStatus::Ok);
  // Read and written again: channels 3..8 (beyond the count) keep every value.
  GlobalSettings g2;
  configurator::SetDefaultGlobals(g2);
  // A fresh table without SetDefaultChannelConfig, so what is written again cannot come from the
  // fixture's channels.
  ChannelTable again;
  int count = 1;
  ASSERT_EQ(ReadConfigFromRegistry(ui_, hive_, g2, again, count), ReadResult::Read);
  ASSERT_TRUE(Written(g2, again, count));
  ASSERT_EQ(hive_.Snapshot(after), RegStatus::Ok);
  EXPECT_EQ(before.Print(), after.Print());
}

TEST_F(ConfigIoTest, AxisValuesAreTruncatedAndForeignValuesSurvive) {
  // The golden store contains none of these four names, so the test can tell whether a write
  // leaves values it does not produce itself.
  Put(std::string(kGlobalKey), "CalibrationComputer", 1);
  Put(std::string(kGlobalKey), "TochnostRas", 1);
  Put(ChannelKey(2), "Fenwey", 1);
  Put(ChannelKey(2), "D14_Old", 1);
  ASSERT_EQ(Read(), ReadResult::Read);
  // Fenwey is read into the channel even though the golden store, written from defaults, has no
  // such value.
  EXPECT_EQ(channels_[1].Fenwey, 1);
  // Axis limits are floats in memory and whole numbers in the store: 99.9 becomes 99 and -0.5
  // becomes 0, cut towards zero, while -1e12 lies below the 32-bit range and becomes INT32_MIN.
  channels_[0].Sensors[0].MaxY = 99.9f;
  channels_[0].Sensors[0].MinY = -0.5f;
  channels_[0].Sensors[1].MinY = -1e12f;
  // Repeated writes must give the same result as one; a value that drifted or a foreign one
  // dropped on a later pass would show below.
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(Write());
  // Starts at a number none of the checks expects, so a read that leaves it alone cannot pass.
  uint32_t v = 7;
  EXPECT_EQ(hive_.ReadDword(SensorKey(1, 1), "MaxY", v), RegStatus::Ok);
  EXPECT_EQ(v, 99u);
  EXPECT_EQ(hive_.ReadDword(SensorKey(1, 1), "MinY", v), RegStatus::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(hive_.ReadDword(SensorKey(1, 2), "MinY", v), RegStatus::Ok);
  EXPECT_EQ(int32_t(v), INT32_MIN);
  for (auto [key, name] : {std::pair{std::string(kGlobalKey), "CalibrationComputer"},
                           std::pair{std::string(kGlobalKey), "TochnostRas"},
                           std::pair{ChannelKey(2), "Fenwey"}, std::pair{ChannelKey(2), "D14_Old"}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(hive_.ReadDword(key, name, v), RegStatus::Ok);
    EXPECT_EQ(v, 1u);
  }
}

TEST_F(ConfigIoTest, ReaderGuards) {
  struct Case {
    const char* name;
    // Plain function pointers take captureless lambdas only, which is why the fixture is passed in
    // as a parameter.
    void (*prepare)(ConfigIoTest&);
    void (*check)(const ConfigIoTest&);
  };
  // Each case stores one bad value and names what the reader must make of it. Counts are clamped
  // to 1..8: 0 gives 1 and 12 gives 8, while ffffffff counts as -1 and gives 1; read as unsigned
  // it would give 8. Indexes and ports out of range and a value of the wrong type end in a usable
  // setting, and an address of 200 characters is cut to 127.
  const Case cases[] = {
      {"KolKan 0", [](ConfigIoTest& t) { t.Put(std::string(kGlobalKey), "KolKan", 0); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.decoders_, 1); }},
      {"KolKan 12", [](ConfigIoTest& t) { t.Put(std::string(kGlobalKey), "KolKan", 12); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.decoders_, 8); }},
      {"KolKan -1", [](ConfigIoTest& t) { t.Put(std::string(kGlobalKey), "KolKan", 0xffffffff); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.decoders_, 1); }},
      {"speed index 12", [](ConfigIoTest& t) { t.Put(ChannelKey(1), "ComPortSpeedIndex", 12); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.channels_[0].ComPortSpeed, 115200u); }},
      {"CAN index 3", [](ConfigIoTest& t) { t.Put(ChannelKey(1), "CANBaudRateIndex", 3); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.channels_[0].CANBaudRate, 0u); }},
      {"MODBUS speed index 9",
       [](ConfigIoTest& t) { t.Put(std::string(kGlobalKey), "ModbusComPortSpeedIndex", 9); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.g_.ModbusComPortSpeedIndex, 2); }},
      {"port 300", [](ConfigIoTest& t) { t.Put(ChannelKey(1), "ComPortNumber", 300); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.channels_[0].ComPortNumber, 1); }},
      {"wrong type", [](ConfigIoTest& t) { t.PutText(std::string(kGlobalKey), "KUZ", "5"); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.g_.KUZ, 1); }},
      {"long address",
       [](ConfigIoTest& t) { t.PutText(ChannelKey(1), "ServerAddress", std::string(200, 'a')); },
       [](const ConfigIoTest& t) { EXPECT_EQ(t.channels_[0].ServerAddressText(), std::string(127, 'a')); }},
      {"long Cyrillic folder",
       [](ConfigIoTest& t) {
         // This letter takes two bytes in UTF-8 and one in CP1251. The limit of 255 is counted
         // after conversion, so the stored 600 bytes are 300 characters for the field, of which
         // 255 stay.
         std::string s;
         for (int i = 0; i < 300; ++i) s += "я";
         t.PutText(std::string(kGlobalKey), "ARXDIR", s);
       },
       [](const ConfigIoTest& t) {
         EXPECT_EQ(platform::Utf8ToCp1251(platform::GetCp1251Field(t.g_.ARXDIR, sizeof t.g_.ARXDIR)).size(),
                   255u);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConfigIoTest& t = *this;
    // Removes the previous case's bad value; the two steps after it bring the memory back to
    // defaults, with decoders_ set by hand because SetUp skips it.
    std::filesystem::remove(env_.registryFile());
    SetUp();
    decoders_ = 1;
    c.prepare(t);
    ASSERT_EQ(Read(), ReadResult::Read);
    c.check(t);
  }
}

TEST_F(ConfigIoTest, RatesOffTheirTablesAreWrittenAsValidIndexes) {
  // The store holds indexes, not rates. A port speed of 12345 is in no table and is written as
  // index 7, the default; 128000 is a listed rate and gives 8.
  channels_[0].ComPortSpeed = 12345;
  // 0 is also what the reader yields for a CAN index out of range, so such a channel is written
  // back with the valid index 0.
  channels_[0].CANBaudRate = 0;
  channels_[1].ComPortSpeed = 128000;
  channels_[1].CANBaudRate = 1000000;
  ASSERT_TRUE(Write());
  uint32_t v = 99;
  ASSERT_EQ(hive_.ReadDword(ChannelKey(1), "ComPortSpeedIndex", v), RegStatus::Ok);
  EXPECT_EQ(v, 7u);
  ASSERT_EQ(hive_.ReadDword(ChannelKey(1), "CANBaudRateIndex", v), RegStatus::Ok);
  EXPECT_EQ(v, 0u);
  ASSERT_EQ(hive_.ReadDword(ChannelKey(2), "ComPortSpeedIndex", v), RegStatus::Ok);
  EXPECT_EQ(v, 8u);
  ASSERT_EQ(hive_.ReadDword(ChannelKey(2), "CANBaudRateIndex", v), RegStatus::Ok);
  EXPECT_EQ(v, 2u);
}

TEST_F(ConfigIoTest, UnreadableStoreIsReportedAndNothingIsWritten) {
  // The file exists but cannot be parsed, which must not be taken for an empty store: defaults
  // written over it would destroy its content.
  testsupport::WriteFile(env_.registryFile(), "not a registry file");
  EXPECT_EQ(Read(), ReadResult::GlobalUnreadable);
  ASSERT_EQ(ui_.warnings.size(), 1u);
  // The bare message, with no key path after it, unlike the warning LoadViewSettings gives.
  EXPECT_EQ(ui_.warnings[0], std::string(kErrReestr));
  // The write fails as well and leaves the file's bytes as they were.
  EXPECT_FALSE(Write());
  EXPECT_EQ(HiveText(), "not a registry file");
  EXPECT_EQ(ui_.warnings.size(), 1u) << "the caller of the queued write tells the user";
}

TEST_F(ConfigIoTest, ViewSettingsRoundTrip) {
  // With no view key yet, Exists is false, and this is not an error.
  EXPECT_FALSE(LoadViewSettings(ui_, hive_).Exists);
  ASSERT_TRUE(ViewWritten(0, 10, 20, 605, 400));
  ConfigView v = LoadViewSettings(ui_, hive_);
  EXPECT_TRUE(v.Exists);
  EXPECT_EQ(v.WindowState, 0);
  EXPECT_EQ(v.Left, 10);
  EXPECT_EQ(v.Height, 400);
  // State 2 comes with a dummy placement of 0, 0, 1, 1 that must not replace the stored one.
  ASSERT_TRUE(ViewWritten(2, 0, 0, 1, 1));
  v = LoadViewSettings(ui_, hive_);
  EXPECT_EQ(v.WindowState, 2);
  // Left is not handed back for state 2, although the earlier placement is still in the store.
  EXPECT_FALSE(v.Left.has_value());
  uint32_t w = 0;
  EXPECT_EQ(hive_.ReadDword(kConfigVidKey, "Width", w), RegStatus::Ok);
  EXPECT_EQ(w, 605u);  // the normal placement stays
  testsupport::WriteFile(env_.registryFile(), "broken");
  // Drops anything recorded so far, so the count below belongs to the one load that follows.
  ui_.warnings.clear();
  EXPECT_FALSE(LoadViewSettings(ui_, hive_).Exists);
  ASSERT_EQ(ui_.warnings.size(), 1u);
  // This warning names the key that could not be read after the common text.
  EXPECT_EQ(ui_.warnings[0], std::string(kErrReestr) + "Software\\Kadren\\Transducer\\Config\\Vid");
}

}  // namespace
