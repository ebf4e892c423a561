/*
 * Checks how the program's configuration travels between a temporary registry file and the global,
 * channel and process records. Tests write registry text, let the store read it and check the
 * records, or fill the records, let the store write them and compare the file. Writes are queued
 * to the hive's writer thread, so a test calls Flush before it looks at the file or at a result,
 * while reads through the same hive see queued values at once. Settling the archive folder is a
 * separate step after the read. The remaining tests cover multiplier texts, channel defaults, demo
 * seeding and decoder sources.
 */
#include "channels/recording/config_store.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "archive/archive_file_io.h"
#include "platform/cp1251.h"
#include "platform/language_override.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/temp_env.h"

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegStatus;

namespace {

// Every body needs this header and the blank line after it. The writer test compares the whole
// file byte for byte, so the line ends matter too.
const std::string kHead = "Windows Registry Editor Version 5.00\n\n";
// A value line belongs to the last key line before it, so in the concatenated bodies the order of
// the pieces decides which key a value lands in.
const std::string kG = "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Global]\n";
// Numbered from 1 as in the registry: Kanal(1) fills channels[0].
std::string Kanal(int n) {
  return "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Kanal" + std::to_string(n) + "]\n";
}
// Both numbers start at 1, so Sensor(1, 5) fills channels[0].Sensors[4].
std::string Sensor(int n, int m) {
  return "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config\\Kanal" + std::to_string(n) + "\\Sensor" +
         std::to_string(m) + "]\n";
}
// Writes eight hex digits with leading zeros, so 12 becomes 0000000c. Negative numbers are passed
// in two's complement, for instance 0xFFFFFFFF for -1.
std::string Dw(const std::string& name, uint32_t v) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%08x", v);
  return "\"" + name + "\"=dword:" + buf + "\n";
}
// The text goes in as it is. A quote or backslash would need escaping by the caller.
std::string Sz(const std::string& name, const std::string& v) {
  return "\"" + name + "\"=\"" + v + "\"\n";
}

// Stands in for the user: it keeps the texts it is given and answers questions with a value the
// test sets beforehand.
class FakeUi : public IConfigStoreUi {
 public:
  void Warning(std::string_view text) override { warnings.emplace_back(text); }
  bool Confirm(std::string_view text) override {
    questions.emplace_back(text);
    return answer;
  }
  std::vector<std::string> warnings, questions;
  bool answer = true;
};

// Fresh records and a store over a temporary hive; the program folder is <tmp>/bin.
struct Fixture {
  Fixture() : hive(env.registryFile()) {
    // Only bin is made. The ARCHIVE folder below it is left out, so that the tests can see it
    // being created.
    fs::create_directories(env.root() / "bin");
    // The defaults go in before any read, so a test can tell a value that was kept from one that
    // was stored.
    SetDefaultGlobals(g, p);
    for (auto& c : channels) SetDefaultChannelConfig(c);
    // The store works on these very records, which is why the tests check g, channels and p after
    // a read.
    store = std::make_unique<TConfigStore>(ui, hive, g, channels, p);
    store->SetProgramFolder(env.root() / "bin");
  }
  // Writes the file directly, past the hive object. A later read through the hive sees the new
  // content, even if it has read before.
  void Hive(const std::string& body) { testsupport::WriteFile(env.registryFile(), kHead + body); }
  // The store's queued writes, waited for on the hive's writer thread: their results.
  bool GlobalWritten() {
    return Written(*store, hive, [this](auto done) { store->WriteGlobalSettingsLater(done); });
  }
  bool ViewWritten(const ViewSettings& view) {
    return Written(*store, hive, [this, &view](auto done) { store->SaveViewSettingsLater(view, done); });
  }
  // Queues a write and waits for its result. False means either that the write failed or that its
  // callback never came. It is static and takes the hive as an argument so that a test can use it
  // with a store of its own.
  static bool Written(TConfigStore&, RegistryHive& on,
                      const std::function<void(std::function<void(bool)>)>& queue) {
    // Atomic because the callback sets it on the writer thread.
    std::atomic<int> told{-1};
    queue([&told](bool ok) { told = ok ? 1 : 0; });
    // The local must not go out of scope before the callback has run, and Flush makes sure of
    // that.
    on.Flush();
    return told.load() == 1;
  }
  std::string Fallback() const { return (env.root() / "bin" / "ARCHIVE").string(); }
  // The archive folder read, settled as the main window settles it (its runner's two steps with
  // the question between them).
  void SettleArchive() {
    // A folder that is present is kept without a question. An empty name is not asked about either
    // and goes straight to the fallback; only a name whose folder is missing is offered for
    // creation.
    const std::string arx = platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR);
    if (ArchiveFolderPresent(arx)) return;
    const bool create = !arx.empty() && ui.Confirm(ArchiveQuestion(arx));
    // Whatever was settled goes back into the fixed-size CP1251 field. That is the fallback below
    // the install root if the user refused or the folder could not be created.
    platform::PutCp1251Field(SettleArchiveFolder(archive::PosixArchiveFileIo(), arx, create, p.InstallRoot),
                             g.ARXDIR, sizeof g.ARXDIR);
  }

  // The order of the members counts: env has to exist before hive takes its path from it, and
  // store, which uses all the others, comes last and so is destroyed first.
  testsupport::TempEnvironment env;
  RegistryHive hive;
  FakeUi ui;
  GlobalSettings g;
  std::array<ChannelConfig, kMaxChannels> channels;
  ProcessGlobals p;
  std::unique_ptr<TConfigStore> store;
};

std::string Arx(const GlobalSettings& g) {
  return platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR);
}

TEST(ConfigStore, EmptyStoreGivesOneDefaultChannelAndTheFallbackArchive) {
  Fixture f;
  // No file exists at all here, and that is still a successful read.
  ASSERT_TRUE(f.store->ReadConfigFromRegistry());
  EXPECT_EQ(Arx(f.g), "");  // read only: the disk is not looked at
  f.SettleArchive();
  EXPECT_EQ(f.g.KolKan, 1);
  EXPECT_EQ(f.g.AxisMaxInt, 60);
  EXPECT_EQ(f.g.AxisMax, 60.0);
  EXPECT_EQ(f.g.IntervObnov, 300);
  // Index 2 of the speed list stands for 9600, so both fields agree by default.
  EXPECT_EQ(f.g.ModbusComPortSpeedIndex, 2);
  EXPECT_EQ(f.g.ModbusBaudRate, 9600u);
  EXPECT_EQ(f.channels[0].DecoderType, 10);
  EXPECT_EQ(f.channels[0].TransducerID, (std::array<uint8_t, 7>{}));
  // No Config\Global: the archive folder is still settled.
  EXPECT_EQ(Arx(f.g), f.Fallback());
  EXPECT_TRUE(fs::is_directory(f.Fallback()));
  EXPECT_TRUE(f.ui.warnings.empty());
  EXPECT_TRUE(f.ui.questions.empty());
  EXPECT_EQ(f.p.AdministratorMode, 0);
}

// The body is registry text without the header. The check runs on the fixture after the read.
struct ReaderCase {
  const char* name;
  std::string body;
  std::function<void(const Fixture&)> check;
};

TEST(ConfigStore, ReaderTable) {
  // Longer than each channel text field it is stored into, so each of them has to cut it.
  const std::string longText(200, 'a');
  const std::vector<ReaderCase> cases = {
      {"KolKan 3 reads channels 1..3 only",
       kG + Dw("KolKan", 3) + Kanal(3) + Dw("DecoderType", 4) + Kanal(4) + Dw("DecoderType", 5),
       [](const Fixture& f) {
         EXPECT_EQ(f.g.KolKan, 3);
         EXPECT_EQ(f.channels[2].DecoderType, 4);
         // Channel 4 has the type 5 in the file but keeps the default 10, because KolKan ends the
         // reading at channel 3.
         EXPECT_EQ(f.channels[3].DecoderType, 10);
       }},
      {"KolKan 0 clamped to 1", kG + Dw("KolKan", 0), [](const Fixture& f) { EXPECT_EQ(f.g.KolKan, 1); }},
      {"KolKan 12 clamped to 8", kG + Dw("KolKan", 12) + Kanal(8) + Dw("DecoderType", 14),
       [](const Fixture& f) {
         // 12 is cut to the eight channels the table can hold, and channel 8 is then really read.
         EXPECT_EQ(f.g.KolKan, 8);
         EXPECT_EQ(f.channels[7].DecoderType, 14);
       }},
      {"KolKan -1 clamped to 1", kG + Dw("KolKan", 0xFFFFFFFFu),
       [](const Fixture& f) { EXPECT_EQ(f.g.KolKan, 1); }},
      {"MODBUS type takes the global line",
       kG + Dw("ModbusComPortNumber", 2) + Dw("ModbusComPortSpeedIndex", 4) + Dw("ModbusComPortParity", 2) +
           Dw("ModbusComPortStopBits", 1) + Kanal(1) + Dw("DecoderType", 7) + Dw("ComPortNumber", 5) +
           Dw("ComPortSpeedIndex", 0) + Dw("ComPortParity", 1) + Dw("ComPortStopBits", 0),
       [](const Fixture& f) {
         // Speed index 4 stands for 19200, and the stored stop bits are a list index, so 1 is held
         // as two stop bits.
         EXPECT_EQ(f.g.ModbusBaudRate, 19200u);
         EXPECT_EQ(f.g.ModbusComPortStopBits, 2);
         // Type 7 works on the shared MODBUS line: the port 2 from Global wins over the channel's
         // own 5, and the same goes for speed, parity and stop bits.
         EXPECT_EQ(f.channels[0].ComPortNumber, 2);
         EXPECT_EQ(f.channels[0].ComPortSpeed, 19200u);
         EXPECT_EQ(f.channels[0].ComPortParity, 2);
         EXPECT_EQ(f.channels[0].ComPortStopBits, 2);
       }},
      {"own port of a serial type; stop bits 1 held as 2",
       Kanal(1) + Dw("DecoderType", 5) + Dw("ComPortNumber", 5) + Dw("ComPortSpeedIndex", 0) +
           Dw("ComPortParity", 1) + Dw("ComPortStopBits", 1),
       [](const Fixture& f) {
         // Type 5 has a port of its own, so here the channel's values count and not those of
         // Global.
         EXPECT_EQ(f.channels[0].ComPortNumber, 5);
         EXPECT_EQ(f.channels[0].ComPortSpeed, 2400u);
         EXPECT_EQ(f.channels[0].ComPortParity, 1);
         EXPECT_EQ(f.channels[0].ComPortStopBits, 2);
       }},
      {"stop bits 2 held as they are", Kanal(1) + Dw("ComPortStopBits", 2),
       [](const Fixture& f) { EXPECT_EQ(f.channels[0].ComPortStopBits, 2); }},
      {"bad indices keep the defaults",
       kG + Dw("ModbusComPortSpeedIndex", 9) + Kanal(1) + Dw("ComPortSpeedIndex", 9) +
           Dw("CANBaudRateIndex", 3),
       [](const Fixture& f) {
         // Index 9 lies past the end of the speed list and the CAN index 3 past its own. The next
         // case shows that 8 and 2 are still accepted.
         EXPECT_EQ(f.g.ModbusComPortSpeedIndex, 2);
         EXPECT_EQ(f.g.ModbusBaudRate, 9600u);
         EXPECT_EQ(f.channels[0].ComPortSpeed, 115200u);
         EXPECT_EQ(f.channels[0].CANBaudRate, 0u);
       }},
      {"good indices through the tables", Kanal(1) + Dw("ComPortSpeedIndex", 8) + Dw("CANBaudRateIndex", 2),
       [](const Fixture& f) {
         EXPECT_EQ(f.channels[0].ComPortSpeed, 128000u);
         EXPECT_EQ(f.channels[0].CANBaudRate, 1000000u);
       }},
      {"numbers too wide for their fields keep the defaults",
       Kanal(1) + Dw("DecoderType", 300) + Dw("ComPortNumber", 256) + Dw("AveragingFactorModbus", 70000),
       [](const Fixture& f) {
         // A number that does not fit is dropped whole and not truncated: cut to a byte, 300 would
         // have become decoder type 44, and 70000 in sixteen bits would have become 4464.
         EXPECT_EQ(f.channels[0].DecoderType, 10);
         EXPECT_EQ(f.channels[0].ComPortNumber, 1);
         EXPECT_EQ(f.channels[0].AveragingFactorModbus, 100);
       }},
      {"long texts cut at their fields",
       kG + Sz("ARXDIR", std::string(300, 'x')) + Kanal(1) + Sz("ServerAddress", longText) +
           Sz("SubnetMask", longText) + Sz("AdapterName", longText) + Sz("MacAddress", "0123456789AB"),
       [longText](const Fixture& f) {
         // One place in each field is kept for the closing null, so the 28 bytes of SubnetMask
         // hold 27 characters.
         EXPECT_EQ(f.channels[0].ServerAddressText(), longText.substr(0, 127));
         EXPECT_EQ(platform::GetCp1251Field(f.channels[0].SubnetMask, 28), longText.substr(0, 27));
         EXPECT_EQ(platform::GetCp1251Field(f.channels[0].AdapterName, 90), longText.substr(0, 89));
         EXPECT_EQ(platform::GetCp1251Field(f.channels[0].MacAddress, 10), "012345678");
         // The cut name is the one kept, and offered for creation as the start settles it.
         EXPECT_EQ(platform::GetCp1251Field(f.g.ARXDIR, sizeof f.g.ARXDIR).size(), sizeof f.g.ARXDIR - 1);
       }},
      {"DatchikID of six digits", Kanal(1) + Sz("DatchikID", "0a0B7f"),
       [](const Fixture& f) {
         EXPECT_EQ(f.channels[0].IdText(), "0a0B7f");
         // Each pair of digits makes one byte in either letter case, and the bytes without digits
         // are zero. The text itself keeps its case.
         EXPECT_EQ(f.channels[0].TransducerID, (std::array<uint8_t, 7>{0x0A, 0x0B, 0x7F, 0, 0, 0, 0}));
       }},
      {"DatchikID of twenty digits: 15 kept, 14 decoded", Kanal(1) + Sz("DatchikID", "00112233445566778899"),
       [](const Fixture& f) {
         // The text keeps fifteen digits, which is one more than the seven bytes need. The last 7
         // therefore appears in the text but in no byte.
         EXPECT_EQ(f.channels[0].IdText(), "001122334455667");
         EXPECT_EQ(f.channels[0].TransducerID,
                   (std::array<uint8_t, 7>{0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66}));
         EXPECT_EQ(f.channels[0].DatchikID[16], 0);  // the service-information copy untouched
       }},
      {"multiplier factors missing and present", Kanal(1) + "\"MultiplierFactors_SZ\"=\"2,5;x;3;\"\n",
       [](const Fixture& f) {
         // The factors are counted from the end: the three entries land in places 3 to 5. The x
         // leaves its place at 1, and a decimal comma is accepted.
         EXPECT_EQ(f.channels[0].MultiplierFactors, (std::array<float, 6>{1, 1, 1, 2.5f, 1, 3}));
         EXPECT_EQ(f.channels[1].MultiplierFactors, (std::array<float, 6>{1, 1, 1, 1, 1, 1}));
       }},
      {"sensors: integers as floats, missing colour the default",
       Kanal(1) + Sensor(1, 1) + Dw("MaxY", 100) + Dw("MinY", 0xFFFFFFCEu) + Sensor(1, 5) +
           Dw("GraphColor", 0x123456),
       [](const Fixture& f) {
         EXPECT_EQ(f.channels[0].Sensors[0].MaxY, 100.0f);
         // 0xFFFFFFCE is read as a signed number, which gives -50.
         EXPECT_EQ(f.channels[0].Sensors[0].MinY, -50.0f);
         EXPECT_EQ(f.channels[0].Sensors[0].GraphColor, static_cast<int32_t>(kDefaultComponentColors[0]));
         EXPECT_EQ(f.channels[0].Sensors[4].GraphColor, 0x123456);
       }},
      {"sensors of a channel past KolKan are not read", Sensor(2, 1) + Dw("MaxY", 100),
       [](const Fixture& f) { EXPECT_EQ(f.channels[1].Sensors[0].MaxY, 0.0f); }},
      {"flags and process values",
       kG + Dw("CalibrationComputer", 5) + Dw("EstDebug", 1) + Dw("LiftMachine", 1) + Dw("EstDTR", 1) +
           Dw("ComPortNumber", 3) + Dw("AxisMax", 120) + Dw("EstAutoScale", 0) +
           Dw("MainServerPortNumber", 5000),
       [](const Fixture& f) {
         // Any value other than 0 counts as set, so the stored 5 is held as 1.
         EXPECT_EQ(f.p.CalibrationComputer, 1);
         EXPECT_EQ(f.p.AdministratorMode, 1);
         EXPECT_EQ(f.p.CalibratorMode, 1);
         EXPECT_EQ(f.g.EstDebug, 1);
         // EstDebug is held twice, in the global settings and as the log flag of the process.
         EXPECT_EQ(f.p.DebugLogFlag, 1);
         EXPECT_EQ(f.p.LiftMachine, 1);
         EXPECT_EQ(f.p.EstDTR, 1);
         EXPECT_EQ(f.p.ComPortNumber, 3);
         // The one stored number fills both the integer and the floating-point field, which have
         // to agree.
         EXPECT_EQ(f.g.AxisMaxInt, 120);
         EXPECT_EQ(f.g.AxisMax, 120.0);
         EXPECT_EQ(f.g.EstAutoScale, 0);
         EXPECT_EQ(f.g.MainServerPortNumber, 5000u);
       }},
      {"the three cleared flags", Kanal(1) + Dw("Inversion", 1),
       [](const Fixture& f) {
         EXPECT_EQ(f.channels[0].Inversion, 1);
         // Flags without a stored value come out as 0.
         EXPECT_EQ(f.channels[0].VneshnDatchSkor, 0);
         EXPECT_EQ(f.channels[0].D14_Old, 0);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case, so no channel value is carried over from the case before.
    Fixture f;
    f.Hive(c.body);
    f.ui.answer = false;
    EXPECT_TRUE(f.store->ReadConfigFromRegistry());
    c.check(f);
  }
}

TEST(ConfigStore, UnopenableGlobalWarnsAndReadsNoChannel) {
  Fixture f;
  // One bad line makes the whole file unreadable. Neither the KolKan 2 before it nor the channel
  // after it may be used.
  f.Hive(kG + Dw("KolKan", 2) + "this line is not a registry line\n" + Kanal(1) + Dw("DecoderType", 4));
  EXPECT_FALSE(f.store->ReadConfigFromRegistry());
  f.SettleArchive();
  ASSERT_EQ(f.ui.warnings.size(), 1u);
  EXPECT_EQ(f.ui.warnings[0], kCannotOpenKeyText);
  EXPECT_EQ(f.g.KolKan, 1);
  EXPECT_EQ(f.channels[0].DecoderType, 10);
  // The failed read leaves the archive name empty, so the fallback is taken without a question.
  EXPECT_EQ(Arx(f.g), f.Fallback());  // settled even so
  // The unreadable hive is left as it was.
  EXPECT_NE(testsupport::ReadFile(f.env.registryFile()).find("not a registry line"), std::string::npos);
}

TEST(ConfigStore, ArchiveDirectoryAnswers) {
  // The paths are functions because they lie in the temporary folder of a fixture that is made
  // only when the case runs.
  struct Case {
    const char* name;
    std::function<std::string(const Fixture&)> arx;
    bool answer;
    bool asked;
    std::function<std::string(const Fixture&)> expected;
  };
  const std::vector<Case> cases = {
      {"existing folder kept", [](const Fixture& f) { return f.env.root().string(); }, true, false,
       [](const Fixture& f) { return f.env.root().string(); }},
      {"missing folder, OK creates the whole path",
       [](const Fixture& f) { return (f.env.root() / "a/b/c").string(); }, true, true,
       [](const Fixture& f) { return (f.env.root() / "a/b/c").string(); }},
      {"missing folder, Cancel falls back",
       [](const Fixture& f) { return (f.env.root() / "a/b/c").string(); }, false, true,
       [](const Fixture& f) { return f.Fallback(); }},
      {"folder below a regular file, OK falls back",
       [](const Fixture& f) {
         // No folder can be created below a regular file, so here the creation fails although the
         // user agreed.
         testsupport::WriteFile(f.env.root() / "file", "x");
         return (f.env.root() / "file/arc").string();
       },
       true, true, [](const Fixture& f) { return f.Fallback(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    const std::string arx = c.arx(f);
    f.Hive(kG + Sz("ARXDIR", arx));
    f.ui.answer = c.answer;
    ASSERT_TRUE(f.store->ReadConfigFromRegistry());
    // The read only copies the name. Asking and creating are left to SettleArchive, hence no
    // question so far.
    EXPECT_EQ(Arx(f.g), arx);  // as stored, until settled
    EXPECT_TRUE(f.ui.questions.empty());
    f.SettleArchive();
    EXPECT_EQ(Arx(f.g), c.expected(f));
    // Whichever way the folder was settled, it has to exist afterwards.
    EXPECT_TRUE(fs::is_directory(Arx(f.g)));
    ASSERT_EQ(f.ui.questions.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(f.ui.questions[0],
                "Не существует архивный каталог:\r\n" + arx +
                    "\r\nМожно создать указанный каталог или отказаться и исправить имя каталога в "
                    "настройке программы\r\nДля создания нажмите \"Ok\", Для отказа - \"Отказ\"");
    }
  }
}

TEST(ConfigStore, InstallRoot) {
  // A last component called system is removed in any letter case, with or without a slash after
  // it. Only the whole name counts, so systems stays, and the result ends with a slash each time.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/opt/kadren/SYSTEM", "/opt/kadren/"},          {"/opt/kadren/system/", "/opt/kadren/"},
      {"/opt/kadren/SyStEm", "/opt/kadren/"},          {"/opt/kadren/bin", "/opt/kadren/bin/"},
      {"/opt/kadren/systems", "/opt/kadren/systems/"},
  };
  for (const auto& [folder, root] : cases) {
    Fixture f;
    f.store->FindInstallRoot(folder);
    EXPECT_EQ(f.p.InstallRoot, root) << folder;
  }
}

TEST(ConfigStore, WriterRoundTripAndGoldenOrder) {
  Fixture f;
  f.g.KolKan = 4;
  // The Cyrillic name has to survive the CP1251 field and come out readable in the file.
  platform::PutCp1251Field((f.env.root() / "Архив").string(), f.g.ARXDIR, sizeof f.g.ARXDIR);
  fs::create_directories(f.env.root() / "Архив");
  f.g.KUZ = 10;
  f.g.IntervZapisi = 30;
  f.g.IntervObnov = 100;
  f.g.AxisMaxInt = 90;
  f.g.TochnostRas = 1;
  f.g.NeedSynchro = 1;
  f.g.EstAutoScale = 0;
  f.g.ModbusComPortNumber = 3;
  f.g.ModbusComPortSpeedIndex = 7;
  // Only the index is written, so this speed is missing from the expected text. The reader gets
  // 115200 back from index 7.
  f.g.ModbusBaudRate = 115200;
  f.g.ModbusComPortParity = 2;
  f.g.ModbusComPortStopBits = 2;  // two stop bits, stored as the list index 1
  f.g.MainServerPortNumber = 6000;
  f.g.AutoStartMeasuring = 1;
  f.g.EstDebug = 1;
  f.g.EstZvuk = 1;
  ASSERT_TRUE(f.GlobalWritten());
  // The writer creates each missing parent key in turn, and the values follow in a fixed order.
  // AxisMax is taken from AxisMaxInt, the only one of the two set above.
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()),
            kHead + "[HKEY_CURRENT_USER\\Software]\n\n[HKEY_CURRENT_USER\\Software\\Kadren]\n\n" +
                "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer]\n\n" +
                "[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Config]\n\n" + kG + Dw("KolKan", 4) +
                Sz("ARXDIR", (f.env.root() / "Архив").string()) + Dw("KUZ", 10) + Dw("IntervZapisi", 30) +
                Dw("IntervObnov", 100) + Dw("AxisMax", 90) + Dw("TochnostRas", 1) + Dw("NeedSynchro", 1) +
                Dw("EstAutoScale", 0) + Dw("ModbusComPortNumber", 3) + Dw("ModbusComPortSpeedIndex", 7) +
                Dw("ModbusComPortParity", 2) + Dw("ModbusComPortStopBits", 1) +
                Dw("MainServerPortNumber", 6000) + Dw("AutoStartMeasuring", 1) + Dw("EstDebug", 1) +
                Dw("EstZvuk", 1) + "\n");

  // Queued to the writer thread ("Общие параметры" OK), the same bytes.
  const std::string golden = testsupport::ReadFile(f.env.registryFile());
  // With the file gone, the queued write has to build the parent keys and all values again to
  // reach the same bytes.
  fs::remove(f.env.registryFile());
  std::atomic<int> told{-1};
  f.store->WriteGlobalSettingsLater([&told](bool ok) { told = ok ? 1 : 0; });
  f.hive.Flush();
  EXPECT_EQ(told.load(), 1);
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()), golden);
  EXPECT_TRUE(f.ui.warnings.empty());

  Fixture back;
  // Reads the file of the first fixture into the records of the second, which still hold defaults,
  // so each value found there came from the file.
  RegistryHive same(f.env.registryFile());
  TConfigStore reader(back.ui, same, back.g, back.channels, back.p);
  reader.SetProgramFolder(back.env.root() / "bin");
  ASSERT_TRUE(reader.ReadConfigFromRegistry());
  EXPECT_EQ(back.g.KolKan, 4);
  EXPECT_EQ(Arx(back.g), (f.env.root() / "Архив").string());
  EXPECT_EQ(back.g.KUZ, 10);
  EXPECT_EQ(back.g.IntervZapisi, 30);
  EXPECT_EQ(back.g.IntervObnov, 100);
  EXPECT_EQ(back.g.AxisMaxInt, 90);
  EXPECT_EQ(back.g.AxisMax, 90.0);
  EXPECT_EQ(back.g.TochnostRas, 1);
  EXPECT_EQ(back.g.NeedSynchro, 1);
  EXPECT_EQ(back.g.EstAutoScale, 0);
  EXPECT_EQ(back.g.ModbusComPortNumber, 3);
  EXPECT_EQ(back.g.ModbusComPortSpeedIndex, 7);
  EXPECT_EQ(back.g.ModbusBaudRate, 115200u);
  EXPECT_EQ(back.g.ModbusComPortParity, 2);
  EXPECT_EQ(back.g.ModbusComPortStopBits, 2);
  EXPECT_EQ(back.g.MainServerPortNumber, 6000u);
  EXPECT_EQ(back.g.AutoStartMeasuring, 1);
  EXPECT_EQ(back.g.EstDebug, 1);
  EXPECT_EQ(back.g.EstZvuk, 1);
  EXPECT_TRUE(back.ui.questions.empty());
}

// The queued writes of Config\Global keep the order of the changes while another program holds
// the lock: a check box click queued before the dialog's OK and one after it end as the last one
// says, and a read before the file is written sees them already.
TEST(ConfigStore, QueuedGlobalSettingsKeepTheOrderOfTheCheckBox) {
  Fixture f;
  f.Hive(kG + Dw("KolKan", 1));
  {
    // The inner block releases the lock before the Flush below, which waits for writes that need
    // it.
    testsupport::ForeignLock lock(f.env.registryFile());
    ASSERT_TRUE(lock.Locked());
    // Another write first, waiting for the lock: the ones below all wait behind it.
    f.hive.UpdateLater("", [](platform::RegistryData& d) {
      platform::RegistryData::SetValue(d.CreateKey("Software\\Kadren\\Other"), "Value", uint32_t{1});
      return true;
    });
    // The first click sets TochnostRas to 1, the queued record then carries 1 together with KUZ 7,
    // and the second click sets 0. In any other order the record's 1 could end up last.
    f.store->CBUvRazradnostClick(true);
    f.g.KUZ = 7;
    f.store->WriteGlobalSettingsLater();
    f.store->CBUvRazradnostClick(false);
    // A value that nobody writes, so a read that leaves it alone cannot pass for a result.
    uint32_t v = 99;
    EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "KUZ", v), RegStatus::Ok);
    EXPECT_EQ(v, 7u);
    EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
    EXPECT_EQ(v, 0u);
  }
  f.hive.Flush();
  // Reads the file afresh, without the values that the first hive kept in memory.
  RegistryHive other(f.env.registryFile());
  uint32_t v = 99;
  EXPECT_EQ(other.ReadDword(kGlobalKey, "KUZ", v), RegStatus::Ok);
  EXPECT_EQ(v, 7u);
  EXPECT_EQ(other.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 0u) << "the last click";
}

TEST(ConfigStore, WritesTellWhenTheHiveCannotBeWritten) {
  Fixture f;
  testsupport::WriteFile(f.env.root() / "plain", "x");
  // The parent of this path is a regular file, so the registry file can never be created there.
  RegistryHive below(f.env.root() / "plain" / "registry.reg");
  TConfigStore store(f.ui, below, f.g, f.channels, f.p);
  // The flush has to go to the hive the store writes to, which is not the fixture's own.
  EXPECT_FALSE(Fixture::Written(store, below, [&store](auto done) { store.WriteGlobalSettingsLater(done); }));
  EXPECT_FALSE(Fixture::Written(store, below,
                                [&store](auto done) { store.SaveViewSettingsLater(ViewSettings{}, done); }));
  // Starts at -1, so the 0 expected below proves that the callback came and reported a failure.
  std::atomic<int> told{-1};
  store.CBUvRazradnostClick(true, [&told](bool ok) { told = ok ? 1 : 0; });
  below.Flush();
  EXPECT_EQ(told.load(), 0) << "the check box's write failed and said so";
  EXPECT_EQ(f.g.TochnostRas, 1);  // the check box state is kept for this run
  EXPECT_TRUE(f.ui.warnings.empty()) << "the caller tells the user";
}

TEST(ConfigStore, ViewRoundTrips) {
  // The two view modes stand apart from the view because they are set on it just before saving.
  struct Case {
    ViewSettings view;
    uint8_t review, levels;
  };
  ViewSettings normal;
  normal.Left = 10, normal.Top = 20, normal.Width = 800, normal.Height = 600, normal.SGSobitiaWidth = 250;
  normal.BigPanel = false, normal.LeftPanel = true, normal.EstProtokol = false, normal.EstSGSobitia = true;
  // Turns all four panel flags round, so a flag that was not stored fails in one of the two cases.
  ViewSettings maximised = normal;
  maximised.WindowState = 2;
  maximised.BigPanel = true, maximised.LeftPanel = false, maximised.EstProtokol = true,
  maximised.EstSGSobitia = false;
  for (const Case& c : {Case{normal, 1, 0}, Case{maximised, 0, 1}}) {
    Fixture f;
    ViewSettings view = c.view;  // the view modes come from the main window's session
    view.ReviewMode = c.review != 0;
    view.AllowableLewelsVisible = c.levels != 0;
    // Saving the view also writes this setting to the Global key, and 0 is not its default.
    f.g.EstAutoScale = 0;
    ASSERT_TRUE(f.ViewWritten(view));
    const StoredView v = f.store->LoadViewSettings();
    ASSERT_TRUE(v.Exists);
    EXPECT_EQ(v.WindowState, c.view.WindowState);
    EXPECT_EQ(v.ApplyGeometry(), c.view.WindowState == 0);
    if (c.view.WindowState == 0) {
      EXPECT_EQ(v.Left, c.view.Left);
      EXPECT_EQ(v.Top, c.view.Top);
      EXPECT_EQ(v.Width, c.view.Width);
      EXPECT_EQ(v.Height, c.view.Height);
    } else {
      // A maximised window stores no placement. This hive has never seen a normal save either, so
      // all four values are absent.
      EXPECT_FALSE(v.Left || v.Top || v.Width || v.Height);
    }
    EXPECT_EQ(v.BigPanel, c.view.BigPanel);
    EXPECT_EQ(v.LeftPanel, c.view.LeftPanel);
    EXPECT_EQ(v.EstProtokol, c.view.EstProtokol);
    EXPECT_EQ(v.EstSGSobitia, c.view.EstSGSobitia);
    // Compared as optionals, because a mode that was never stored must differ from one stored as
    // false.
    EXPECT_EQ(v.ReviewMode, std::optional<bool>(c.review != 0));
    EXPECT_EQ(v.AllowableLewelsVisible, std::optional<bool>(c.levels != 0));
    uint32_t width = 0, autoScale = 9;
    // Read from the hive directly. Unlike the placement, this width is saved for a maximised
    // window too.
    EXPECT_EQ(f.hive.ReadDword(kVidKey, "SGSobitiaWidth", width), RegStatus::Ok);
    EXPECT_EQ(width, 250u);
    EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "EstAutoScale", autoScale), RegStatus::Ok);
    EXPECT_EQ(autoScale, 0u);
    EXPECT_TRUE(f.ui.warnings.empty());
  }
}

TEST(ConfigStore, ViewMissingOrUnopenable) {
  Fixture f;
  StoredView v = f.store->LoadViewSettings();
  EXPECT_FALSE(v.Exists);
  // Without the key both panels are shown and the other two parts are hidden. A missing key is an
  // ordinary first start and gives no warning.
  EXPECT_TRUE(v.BigPanel && v.LeftPanel && !v.EstProtokol && !v.EstSGSobitia && !v.Left);
  EXPECT_TRUE(f.ui.warnings.empty());
  // Now the key is there, but the line below it makes the file unreadable. This has to warn, yet
  // the result again says that no view exists.
  f.Hive("[HKEY_CURRENT_USER\\Software\\Kadren\\Transducer\\Vid]\ngarbage\n");
  v = f.store->LoadViewSettings();
  EXPECT_FALSE(v.Exists);
  EXPECT_EQ(f.ui.warnings, std::vector<std::string>{std::string(kCannotOpenKeyText)});
}

TEST(ConfigStore, CheckBoxWritesTochnostRas) {
  Fixture f;
  // Queued to the hive's writer: the click returns before the file is written.
  std::vector<bool> told;
  // The callbacks run on the writer thread while the test goes on, so the list they fill needs a
  // lock.
  std::mutex toldMutex;
  auto tell = [&](bool ok) {
    std::lock_guard lock(toldMutex);
    told.push_back(ok);
  };
  f.store->CBUvRazradnostClick(true, tell);
  // The record changes within the click itself and does not wait for the write.
  EXPECT_EQ(f.g.TochnostRas, 1);
  uint32_t v = 0;
  EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  f.store->CBUvRazradnostClick(false, tell);
  EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 0u);
  EXPECT_EQ(f.g.TochnostRas, 0);
  f.hive.Flush();
  // One answer per click. The list can be read here without the lock because Flush has let both
  // callbacks finish.
  EXPECT_EQ(told, (std::vector<bool>{true, true}));
  // In the file, as another program reads it.
  RegistryHive other(f.env.registryFile());
  EXPECT_EQ(other.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 0u);
}

// The check box while another program holds the registry's lock (a write waits up to 10 s for it):
// the click returns at once, the value is there for this program's reads, and it reaches the file
// when the lock frees.
TEST(ConfigStore, TheCheckBoxNeverWaitsForAnotherProgramsLock) {
  Fixture f;
  testsupport::ForeignLock lock(f.env.registryFile());
  ASSERT_TRUE(lock.Locked());
  const auto before = std::chrono::steady_clock::now();
  f.store->CBUvRazradnostClick(true);
  // One second is far below the time a write may wait for the lock, so a click that waited would
  // be caught.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
      << "the click waited for the lock";
  uint32_t v = 0;
  EXPECT_EQ(f.hive.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  // The value just read therefore came from memory, not from the file.
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()).find("TochnostRas"), std::string::npos)
      << "written while another program held the lock";
  // Released before the Flush, which would otherwise wait for a write that cannot get the lock.
  lock.Release();
  f.hive.Flush();
  RegistryHive other(f.env.registryFile());
  EXPECT_EQ(other.ReadDword(kGlobalKey, "TochnostRas", v), RegStatus::Ok);
  EXPECT_EQ(v, 1u);
  EXPECT_TRUE(f.ui.warnings.empty());
}

TEST(ConfigStore, MultiplierFactorsText) {
  // Entries fill the six places from the end: 1,5;2.25 goes to the last two, and of eight numbers
  // the first two are dropped. An entry that is not entirely a number, such as 4x, leaves its
  // place at 1.
  const std::vector<std::pair<std::string, std::array<float, 6>>> cases = {
      {"", {1, 1, 1, 1, 1, 1}},
      {"1;2;3;4;5;6;", {1, 2, 3, 4, 5, 6}},
      {"0;1;2;3;4;5;6;7", {2, 3, 4, 5, 6, 7}},
      {"1,5;2.25", {1, 1, 1, 1, 1.5f, 2.25f}},
      {";;abc;4x;", {1, 1, 1, 1, 1, 1}},
  };
  for (const auto& [text, expected] : cases) {
    std::array<float, 6> f{};
    // An empty text gives 1 as the return code and still sets all factors to 1.
    EXPECT_EQ(MultiplierFactorsFromString(text, f), text.empty() ? 1 : 0) << text;
    EXPECT_EQ(f, expected) << text;
  }
  std::string text;
  const std::array<float, 6> factors{1, 0, 2.5f, -0.125f, 1000, 1.25f};
  EXPECT_EQ(MultiplierFactorsToString(text, factors), 0);
  // Written with a decimal comma and no needless zeros, except that the factor 0 goes out as
  // 1,000.
  EXPECT_EQ(text, "1;1,000;2,5;-0,125;1000;1,25;");
  std::array<float, 6> back{};
  MultiplierFactorsFromString(text, back);
  // Everything returns unchanged except the 0, which has become 1.
  EXPECT_EQ(back, (std::array<float, 6>{1, 1, 2.5f, -0.125f, 1000, 1.25f}));
}

TEST(ConfigStore, DefaultsOfAChannelRecord) {
  ChannelConfig c;
  // Spoils fields of different kinds: numbers, a sensor, a text and an array. The call has to
  // reset them all.
  c.DecoderType = 3;
  c.ServerMode = 1;
  c.Sensors[2].MaxY = 5;
  c.SetIdText("ABCDEF");
  c.LegendSS = {0, 0, 0};
  SetDefaultChannelConfig(c);
  // Comparing the serialized forms covers all fields they contain at once, with a new record as
  // the measure.
  EXPECT_EQ(SerializeChannelConfig(c), SerializeChannelConfig(ChannelConfig{}));
  EXPECT_EQ(c.Sensors[7].ShortName(), "Sensor8");
  EXPECT_EQ(c.Sensors[7].Unit(), "mkV/V");
  EXPECT_EQ(c.ComPortSpeed, 115200u);
  EXPECT_EQ(c.SamplePeriod, 0.0002f);
}

}  // namespace

namespace {

TEST(ConfigStore, DemoConfigurationSeededOnceAndReadAsTwoSimulatedChannels) {
  Fixture f;
  // Neither demo nor Archive exists yet, so the seeding has to create the whole path.
  const fs::path archive = f.env.root() / "demo" / "Archive";
  ASSERT_EQ(SeedDemoConfiguration(f.hive, archive), DemoSeed::Seeded);
  EXPECT_TRUE(fs::is_directory(archive));
  const std::string seeded = testsupport::ReadFile(f.env.registryFile());
  ASSERT_TRUE(f.store->ReadConfigFromRegistry());
  EXPECT_EQ(f.g.KolKan, 2);
  EXPECT_EQ(Arx(f.g), archive.string());
  EXPECT_EQ(f.channels[0].DecoderType, 4);
  EXPECT_EQ(f.channels[1].DecoderType, 14);
  EXPECT_TRUE(f.ui.warnings.empty());
  EXPECT_TRUE(f.ui.questions.empty()) << "the archive folder exists";
  // Every key a first start of the programs reads: the language choices too (no choice made).
  const platform::LanguageChoice language =
      platform::ReadLanguageOverride("/opt/transducer/bin/Review", f.hive);
  // The seeding also creates the key that the language choice is read from, but stores no choice
  // in it.
  EXPECT_TRUE(language.keyOpened);
  EXPECT_FALSE(language.english);

  // A second seeding leaves the file byte for byte, also after the program changed it.
  EXPECT_EQ(SeedDemoConfiguration(f.hive, archive), DemoSeed::AlreadyConfigured);
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()), seeded);
  // Makes a configuration that is no longer the seeded one, to show that the second seeding does
  // not bring the old one back.
  f.g.KolKan = 1;
  ASSERT_TRUE(f.GlobalWritten());
  const std::string changed = testsupport::ReadFile(f.env.registryFile());
  EXPECT_EQ(SeedDemoConfiguration(f.hive, archive), DemoSeed::AlreadyConfigured);
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()), changed);
}

TEST(ConfigStore, DemoConfigurationNeverOverAnExistingOne) {
  Fixture f;
  // Five channels of the default type are clearly not the two of the demo, so overwriting them
  // would show.
  f.Hive(kG + Dw("KolKan", 5) + Kanal(1) + Dw("DecoderType", 10));
  const std::string before = testsupport::ReadFile(f.env.registryFile());
  EXPECT_EQ(SeedDemoConfiguration(f.hive, f.env.root() / "Archive"), DemoSeed::AlreadyConfigured);
  EXPECT_EQ(testsupport::ReadFile(f.env.registryFile()), before);

  // An unreadable hive or an archive folder that cannot be made: nothing written.
  testsupport::WriteFile(f.env.root() / "file", "x");
  RegistryHive below(f.env.root() / "file" / "registry.reg");
  EXPECT_EQ(SeedDemoConfiguration(below, f.env.root() / "Archive2"), DemoSeed::Failed);
  // Here the hive could be written and only the archive folder fails. That no file appears shows
  // that a configuration pointing to a missing folder is not left behind.
  RegistryHive fresh(f.env.root() / "fresh.reg");
  EXPECT_EQ(SeedDemoConfiguration(fresh, f.env.root() / "file" / "Archive"), DemoSeed::Failed);
  EXPECT_FALSE(fs::exists(f.env.root() / "fresh.reg"));
}

TEST(ConfigStore, DecoderSourceOfAChannel) {
  GlobalSettings g;
  ProcessGlobals p;
  SetDefaultGlobals(g, p);
  // The shared line gets other numbers than the channel's own port below, so that a mix-up shows:
  // 19200 against 57600 and port 3 against port 4.
  g.MainServerPortNumber = 7000;
  g.ModbusComPortNumber = 3;
  g.ModbusBaudRate = 19200;
  g.ModbusComPortParity = 2;
  g.ModbusComPortStopBits = 2;
  ChannelConfig c;
  SetDefaultChannelConfig(c);
  c.DecoderType = 9;
  c.SetIdText("ABCDEF");
  c.TransducerID = {0xAB, 0xCD, 0xEF, 0, 0, 0, 0};
  c.NoNetworkAccess = 1;
  c.ComPortNumber = 4;
  c.ComPortSpeed = 57600;
  c.ComPortParity = 1;
  c.ComPortStopBits = 2;
  c.MODBUS_DeviceAddress = 9;
  c.SetServerAddress("host.example");
  // Eight sensors get the corrections 1 to 8, but the source has room for six, so 7 and 8 are left
  // out.
  for (int i = 0; i < 8; ++i) c.Sensors[static_cast<size_t>(i)].Correction = static_cast<float>(i + 1);
  const ChannelDecoderSource s = DecoderSourceOf(c, g);
  EXPECT_EQ(s.DecoderType, 9);
  EXPECT_EQ(s.DatchikIdText, "ABCDEF");
  EXPECT_EQ(s.TransducerID, c.TransducerID);
  EXPECT_EQ(s.ChannelFault, 1);
  EXPECT_EQ(s.DecoderOff, 1);
  EXPECT_EQ(s.ComPortNumber, 4);
  EXPECT_EQ(s.ChannelPort.Speed, 57600u);
  EXPECT_EQ(s.ChannelPort.Parity, 1);
  EXPECT_EQ(s.ChannelPort.StopBits, 2);
  EXPECT_EQ(s.ModbusDeviceAddress, 9);
  EXPECT_EQ(s.ServerAddress, "host.example");
  EXPECT_EQ(s.Popravka, (std::array<float, 6>{1, 2, 3, 4, 5, 6})) << "the first six sensors' corrections";
  EXPECT_EQ(s.MainServerPortNumber, 7000u);
  // The shared line is passed along even for a type other than MODBUS, next to the channel's own
  // port.
  EXPECT_EQ(s.ModbusComPortNumber, 3);
  EXPECT_EQ(s.ModbusLine.Speed, 19200u);
  EXPECT_EQ(s.ModbusLine.Parity, 2);
  EXPECT_EQ(s.ModbusLine.StopBits, 2);
  // Not set above, so this is the default of the channel record.
  EXPECT_EQ(s.AveragingFactorModbus, 100);
}

}  // namespace
