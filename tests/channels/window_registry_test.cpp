// Zero corrections, window state and display settings of a channel window in a temporary hive; the
// writes of the window's close and of the corrections never wait for another program's lock.
#include <gtest/gtest.h>

#include <QApplication>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMessageBox>
#include <chrono>
#include <cstring>
#include <filesystem>

#include "channels/window/base_channel.h"
#include "platform/registry.h"
#include "tests/channels/channel_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_host.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/temp_env.h"

namespace {

namespace fs = std::filesystem;
using platform::RegistryHive;
using platform::RegStatus;
using platform::TRegistry;

// Correction values of every transducer share this key. The value name carries the transducer's
// identifier, so a correction follows the transducer and not the channel number.
constexpr const char* kPopravki = "Software\\Kadren\\Transducer\\Popravki";
// The 3 here is the channel number that MakeWindow passes to the constructor, so change both
// together. The display settings live in a different branch, Config\Kanal<n>.
constexpr const char* kKanal3 = "Software\\Kadren\\Transducer\\Kanal3";

class WindowRegistryTest : public ::testing::Test {
 protected:
  // The two records are process-wide and outlast a test, so they are reset first. The hive path
  // has to be set before MakeWindow, because the window takes its store when it is made.
  void SetUp() override {
    Globals() = ProcessGlobals{};
    GlobalSettingsRecord() = GlobalSettings{};
    RegistryHive::SetCurrentUserPath(env.registryFile());
    MakeWindow();
  }
  // A window keeps the store it was made with.
  void MakeWindow() {
    // Destroys the old window before the next is constructed. Assignment alone would have two
    // windows alive for a moment on the same host and config.
    window.reset();
    window = std::make_unique<TFBaseChannel>(nullptr, &host, &config, 3);
    window->setWindowTitle(QStringLiteral("Канал 3"));
    // These seven bytes give the value names Datchik_01A20300000000_<component> that the tests
    // below write and read.
    const uint8_t id[7] = {0x01, 0xA2, 0x03, 0x00, 0x00, 0x00, 0x00};
    ServiceInfoBytes info{};
    std::copy(std::begin(id), std::end(id), info.begin());
    window->State().SetServiceInfo(info);
    // The expected marks rest on this threshold: a correction of 0.5 is marked and one of -0.49 is
    // not.
    window->State().SetCorrectionThreshold(0.5f);
  }
  // The window goes while the hive path is still set. Clearing the path afterwards keeps it from
  // naming a file of this test's environment in later tests.
  void TearDown() override {
    window.reset();
    RegistryHive::SetCurrentUserPath({});
  }

  // A hive that exists but cannot be read (a folder in place of the file), and a window made on it.
  void MakeHiveUnreadable() {
    // The path exists but cannot be opened as a file. That differs from an absent hive, which
    // reads as a missing key and is no error.
    const fs::path dir = env.root() / "unreadable.reg";
    fs::create_directory(dir);
    RegistryHive::SetCurrentUserPath(dir);
    MakeWindow();
  }
  // Searches the window's children by object name and gives null as long as no message has been
  // shown.
  QMessageBox* Message() const { return window->findChild<QMessageBox*>(QStringLiteral("RegistryMessage")); }
  // The window's reads are made off the GUI thread and come back as posted calls: waits for them.
  void LoadCorrections() {
    // The callback writes to this local by reference, so the helper waits until it has run. It
    // returns void because the ASSERT macros need that.
    bool applied = false;
    window->LoadCorrections([&] { applied = true; });
    ASSERT_TRUE(testsupport::Eventually([&] {
      // No event loop runs in a test, so the posted result arrives only when events are processed
      // here.
      QCoreApplication::processEvents();
      return applied;
    }));
  }
  void LoadWindowState() {
    bool applied = false;
    window->LoadWindowState([&] { applied = true; });
    ASSERT_TRUE(testsupport::Eventually([&] {
      QCoreApplication::processEvents();
      return applied;
    }));
  }
  void WriteCorrection(const std::string& name, double v) {
    TRegistry reg;
    // The second argument creates the key if it is missing, which the first call on a new hive
    // needs.
    ASSERT_TRUE(reg.OpenKey(kPopravki, true));
    ASSERT_TRUE(reg.WriteFloat(name, v));
  }

  // Members are destroyed in reverse order, so the window, which was given raw pointers to host
  // and config, goes before both of them and before the folder of the hive.
  testsupport::TempEnvironment env;
  testsupport::FakeMainHost host;
  ChannelConfig config;
  std::unique_ptr<TFBaseChannel> window;
};

TEST_F(WindowRegistryTest, CorrectionValueNames) {
  struct Case {
    std::array<uint8_t, 7> id;
    int component;
    const char* name;
  };
  // Each of the seven bytes becomes two upper-case hex digits, leading and trailing zeros
  // included, followed by the component index: 0x0E gives 0E, so the second case ends as
  // FF0EC710203B4F_5.
  const Case cases[] = {
      {{0x01, 0xA2, 0x03, 0, 0, 0, 0}, 2, "Datchik_01A20300000000_2"},
      {{0xFF, 0x0E, 0xC7, 0x10, 0x20, 0x3B, 0x4F}, 5, "Datchik_FF0EC710203B4F_5"},
      // The live single-component window's form: three bytes and four zero bytes.
      {{0x16, 0x96, 0x2A, 0, 0, 0, 0}, 0, "Datchik_16962A00000000_0"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(TChannelSettingsStore::CorrectionValueName(c.id, c.component), c.name);
  // The identifier is the first seven bytes of the service information set in MakeWindow.
  EXPECT_EQ(window->CorrectionIdentifier(), (std::array<uint8_t, 7>{0x01, 0xA2, 0x03, 0, 0, 0, 0}));
}

TEST_F(WindowRegistryTest, CorrectionsRoundTripAsEightByteDoubles) {
  // 0.5 lies exactly on the threshold and -0.49 just inside it, so both sides of the comparison
  // are covered.
  window->State().SetCorrections({0.25f, -1.5f, 0.5f, 0, 3, -0.49f});
  window->StoreCorrections();
  // 8-byte binary doubles, little-endian.
  std::vector<uint8_t> bytes;
  ASSERT_EQ(RegistryHive::CurrentUser().ReadBinary(kPopravki, "Datchik_01A20300000000_1", bytes),
            RegStatus::Ok);
  // -1.5 is exact both as float and as double, so widening the stored float gives precisely these
  // eight bytes.
  const double expected = -1.5;
  uint8_t golden[8];
  std::memcpy(golden, &expected, 8);
  EXPECT_EQ(bytes, std::vector<uint8_t>(golden, golden + 8));

  // Overwrites the state so that the values checked below can only come from the load.
  window->State().SetCorrections({9, 9, 9, 9, 9, 9});
  LoadCorrections();
  // Exact comparison is right here, even for -0.49f: a float survives the way to double and back
  // unchanged.
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{0.25f, -1.5f, 0.5f, 0, 3, -0.49f}));
  // |c| >= threshold 0.5.
  EXPECT_EQ(window->State().LargeCorrection(), (std::array<uint8_t, 6>{0, 1, 1, 0, 1, 0}));
  EXPECT_FLOAT_EQ(config.Sensors[1].Correction, -1.5f);
  EXPECT_EQ(Message(), nullptr);
}

TEST_F(WindowRegistryTest, MissingKeyKeepsCorrectionsAndMissingValueClearsOnlyItsMark) {
  // Nothing is stored yet, so the first load finds no key and must leave both the values and the
  // marks alone.
  window->State().SetCorrections({1, 2, 3, 4, 5, 6});
  window->State().SetLargeCorrections({1, 1, 1, 1, 1, 1});
  LoadCorrections();
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(window->State().LargeCorrection(), (std::array<uint8_t, 6>{1, 1, 1, 1, 1, 1}));

  // Now the key exists with components 0 and 3 only. 0.75 keeps its mark and 0.1 loses it, while
  // component 1 keeps its value 2 although its mark goes from 1 to 0.
  WriteCorrection("Datchik_01A20300000000_0", 0.75);
  WriteCorrection("Datchik_01A20300000000_3", 0.1);
  WriteCorrection("Datchik_99A20300000000_1", 7);  // another transducer
  LoadCorrections();
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{0.75f, 2, 3, 0.1f, 5, 6}));
  EXPECT_EQ(window->State().LargeCorrection(), (std::array<uint8_t, 6>{1, 0, 0, 0, 0, 0}));
}

TEST_F(WindowRegistryTest, DecoderType23NeverReadsCorrections) {
  WriteCorrection("Datchik_01A20300000000_0", 0.75);
  config.DecoderType = 23;
  window->State().SetCorrections({1, 2, 3, 4, 5, 6});
  window->State().SetLargeCorrections({1, 1, 1, 1, 1, 1});
  MakeHiveUnreadable();  // not even looked at
  LoadCorrections();
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{}));
  EXPECT_EQ(window->State().LargeCorrection(), (std::array<uint8_t, 6>{}));
  // With other decoder types a load from such a hive raises the message, so its absence shows that
  // the hive was not opened.
  EXPECT_EQ(Message(), nullptr);
}

TEST_F(WindowRegistryTest, UnreadableHiveShowsTheMessageAndChangesNothing) {
  MakeHiveUnreadable();
  window->State().SetCorrections({1, 2, 3, 4, 5, 6});
  // Differs from the 2, 2, 2 that a load fills in for a missing value, so an unreadable hive taken
  // for an empty one would be noticed.
  config.LegendSS = {0, 2, 0};
  // Reads and writes alike must report the failure. The loads get an empty callback, since only
  // the message matters here.
  const std::vector<std::function<void()>> operations = {
      [&] { window->LoadCorrections({}); },
      [&] { window->StoreCorrections(); },
      [&] { window->SaveWindowState(); },
      [&] { window->LoadWindowState({}); },
      [&] { window->WriteDecoderParametrs(config, 2); },
  };
  for (size_t i = 0; i < operations.size(); ++i) {
    SCOPED_TRACE(i);
    operations[i]();
    // A read's result and a queued write's failure come back as posted calls.
    ASSERT_TRUE(testsupport::Eventually([&] {
      // Flush lets the writer thread finish its queue first, so that a failed write has posted its
      // message before the events are processed.
      RegistryHive::CurrentUser().Flush();
      QCoreApplication::processEvents();
      return Message() != nullptr;
    }));
    QMessageBox* box = Message();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->text(), QStringLiteral("Невозможно открыть раздел системного реестра"));
    EXPECT_EQ(box->windowTitle(), QStringLiteral("Канал 3"));
    EXPECT_TRUE(box->isVisible());  // shown, not waited for
    EXPECT_TRUE(box->windowFlags() & Qt::WindowStaysOnTopHint);
    // Without this, Message() would find the old box in the next round and the next operation
    // would pass without showing one.
    delete box;
  }
  EXPECT_EQ(window->State().Corrections(), (std::array<float, 6>{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(config.LegendSS, (std::array<uint8_t, 3>{0, 2, 0}));
  // Still an empty folder: the failed writes neither replaced it nor left a temporary file inside.
  EXPECT_TRUE(fs::is_directory(env.root() / "unreadable.reg"));
  EXPECT_TRUE(fs::is_empty(env.root() / "unreadable.reg"));
}

// Puts the window into an MDI area, because the placement that is saved and loaded is that of the
// surrounding sub-window.
class WindowStateTest : public WindowRegistryTest {
 protected:
  void SetUp() override {
    WindowRegistryTest::SetUp();
    area.resize(1000, 800);
    sub = area.addSubWindow(window.get());
    area.show();
    sub->showNormal();
    // Set after showNormal, so that these numbers are the normal placement the tests expect in the
    // hive.
    sub->setGeometry(10, 20, 300, 200);
  }
  void TearDown() override {
    // Takes the window out of the sub-window, which would otherwise delete it as its child, so
    // that the unique_ptr in the base class is its only owner.
    if (sub != nullptr) sub->setWidget(nullptr);
    WindowRegistryTest::TearDown();
  }
  QMdiArea area;
  // Owned by the area, never deleted here.
  QMdiSubWindow* sub = nullptr;
};

TEST_F(WindowStateTest, SavesEveryValueWithItsType) {
  config.LegendSS = {2, 0, 2};
  // The 255 is saved as it stands. Replacing it by 0 happens on loading, and depends on the
  // decoder type.
  config.LegendMS = {2, 0, 2, 2, 255, 2, 2, 2};
  config.FixingExtremums = 1;
  window->SaveWindowState();
  RegistryHive& hive = RegistryHive::CurrentUser();
  uint32_t d = 0;
  EXPECT_EQ(hive.ReadDword(kKanal3, "WindowState", d), RegStatus::Ok);
  // The window state is 0 for normal and 2 for maximised.
  EXPECT_EQ(d, 0u);
  const std::pair<const char*, uint32_t> placement[] = {
      {"Left", 10}, {"Top", 20}, {"Width", 300}, {"Height", 200}};
  for (const auto& [name, v] : placement) {
    EXPECT_EQ(hive.ReadDword(kKanal3, name, d), RegStatus::Ok) << name;
    EXPECT_EQ(d, v) << name;
  }
  std::vector<uint8_t> b;
  EXPECT_EQ(hive.ReadBinary(kKanal3, "LegendSS", b), RegStatus::Ok);
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 0, 2}));
  EXPECT_EQ(hive.ReadBinary(kKanal3, "LegendMS", b), RegStatus::Ok);
  EXPECT_EQ(b, (std::vector<uint8_t>{2, 0, 2, 2, 255, 2, 2, 2}));
  EXPECT_EQ(hive.ReadDword(kKanal3, "FixingExtremums", d), RegStatus::Ok);
  EXPECT_EQ(d, 1u);
}

// Another program's transaction holds the hive's lock: the window's close, the corrections' write
// and the channel's display settings return at once (the lock is still held when they do), what
// they wrote is read back at once, and it reaches the file once the lock frees.
TEST_F(WindowStateTest, CloseCorrectionsAndSettingsNeverWaitForAnotherProgramsLock) {
  // Taken before the first write, so that all three operations meet a locked hive.
  testsupport::HeldWhileCalled lock(env.registryFile());
  ASSERT_TRUE(lock.Locked());
  window->State().SetCorrections({0.25f, 0, 0, 0, 0, 0});
  window->StoreCorrections();
  config.MinimumSpeed = 41;
  window->WriteDecoderParametrs(config, 2);
  window->Close();  // saves the window state
  EXPECT_TRUE(lock.Returned()) << "the GUI thread waited for the other program's lock";
  uint32_t width = 0;
  // Read through the same hive that queued the write, which answers with the pending value.
  EXPECT_EQ(RegistryHive::CurrentUser().ReadDword(kKanal3, "Width", width), RegStatus::Ok);
  EXPECT_EQ(width, 300u);
  RegistryHive::CurrentUser().Flush();
  // A second hive object on the same file has none of the first one's pending values, so it shows
  // what really reached the disk.
  RegistryHive onDisk(env.registryFile());
  EXPECT_EQ(onDisk.ReadDword(kKanal3, "Width", width), RegStatus::Ok);
  EXPECT_EQ(width, 300u);
  std::vector<uint8_t> bytes;
  EXPECT_EQ(onDisk.ReadBinary(kPopravki, "Datchik_01A20300000000_0", bytes), RegStatus::Ok);
  EXPECT_EQ(bytes.size(), 8u);
  uint32_t speed = 0;
  // WriteDecoderParametrs takes a zero-based index: 2 is written under Config\Kanal3.
  EXPECT_EQ(onDisk.ReadDword("Software\\Kadren\\Transducer\\Config\\Kanal3", "MinimumSpeed", speed),
            RegStatus::Ok);
  EXPECT_EQ(speed, 41u);
  // Delivers a posted failure message, if there is one, before its absence is checked.
  QCoreApplication::processEvents();
  EXPECT_EQ(Message(), nullptr);
}

TEST_F(WindowStateTest, MaximisedWindowKeepsTheLastNormalPlacement) {
  // This save in the normal state stores the width 300. The save after maximising changes the
  // state and the legends but must not replace the placement.
  window->SaveWindowState();
  sub->showMaximized();
  config.LegendSS = {0, 0, 2};
  window->SaveWindowState();
  RegistryHive& hive = RegistryHive::CurrentUser();
  uint32_t d = 0;
  EXPECT_EQ(hive.ReadDword(kKanal3, "WindowState", d), RegStatus::Ok);
  EXPECT_EQ(d, 2u);
  EXPECT_EQ(hive.ReadDword(kKanal3, "Width", d), RegStatus::Ok);
  EXPECT_EQ(d, 300u);
  std::vector<uint8_t> b;
  EXPECT_EQ(hive.ReadBinary(kKanal3, "LegendSS", b), RegStatus::Ok);
  EXPECT_EQ(b, (std::vector<uint8_t>{0, 0, 2}));

  // Loading it back maximises the sub-window and leaves its placement alone.
  sub->showNormal();
  sub->setGeometry(50, 60, 400, 300);
  LoadWindowState();
  EXPECT_TRUE(sub->isMaximized());
  EXPECT_EQ(config.WindowState, 2);
}

TEST_F(WindowStateTest, LoadsPlacementAndLegends) {
  struct Case {
    const char* what;
    uint8_t decoderType;
    std::vector<uint8_t> storedMS;  // empty: no value
    std::array<uint8_t, 8> expectedMS;
  };
  const Case cases[] = {
      {"255 becomes 0", 10, {2, 255, 0, 2, 2, 255, 2, 2}, {2, 0, 0, 2, 2, 0, 2, 2}},
      {"Wi-Fi keeps 255", 21, {2, 255, 0, 2, 2, 255, 2, 2}, {2, 255, 0, 2, 2, 255, 2, 2}},
      {"missing: all 2", 10, {}, {2, 2, 2, 2, 2, 2, 2, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegistryHive& hive = RegistryHive::CurrentUser();
    // Starts each case from nothing. Otherwise the LegendMS of the case before would still be
    // there for the one that needs it missing.
    hive.DeleteKey(kKanal3);  // Missing the first time
    ASSERT_EQ(hive.WriteDword(kKanal3, "WindowState", 0), RegStatus::Ok);
    ASSERT_EQ(hive.WriteDword(kKanal3, "Left", 30), RegStatus::Ok);
    ASSERT_EQ(hive.WriteDword(kKanal3, "Top", 40), RegStatus::Ok);
    ASSERT_EQ(hive.WriteDword(kKanal3, "Width", 350), RegStatus::Ok);
    ASSERT_EQ(hive.WriteDword(kKanal3, "Height", 250), RegStatus::Ok);
    if (!c.storedMS.empty()) {
      ASSERT_EQ(hive.WriteBinary(kKanal3, "LegendMS", c.storedMS.data(), c.storedMS.size()), RegStatus::Ok);
    }
    // Set before the load, which looks at the type to decide whether 255 stays.
    config.DecoderType = c.decoderType;
    config.LegendSS = {0, 0, 0};
    // 7 is neither stored nor a default, so any element the load skipped would show.
    config.LegendMS.fill(7);
    config.FixingExtremums = 1;
    LoadWindowState();
    EXPECT_EQ(sub->geometry(), QRect(30, 40, 350, 250));
    EXPECT_EQ(config.LegendMS, c.expectedMS);
    EXPECT_EQ(config.LegendSS, (std::array<uint8_t, 3>{2, 2, 2}));  // missing: 2, 2, 2
    EXPECT_EQ(config.FixingExtremums, 1);                           // missing: kept
  }
}

TEST_F(WindowRegistryTest, ChannelDisplaySettingsWithTheirSensorSubkeys) {
  config.SpeedMeasurementPeriod = 1000;
  config.MinimumSpeed = 25;
  config.VneshnDatchSkor = 1;
  config.MultiplierFactors = {1, 2.5f, 0, 1, 1, -0.25f};
  config.Sensors[0].MaxY = 99.9f;
  config.Sensors[0].MinY = -0.5f;
  config.Sensors[0].GraphColor = 0x00FF00;
  config.Sensors[7].MaxY = -1500.7f;
  // Index 4 is written to Kanal5, and Sensors[0] to Sensors[7] to the subkeys Sensor1 to Sensor8.
  window->WriteDecoderParametrs(config, 4);
  const std::string key = "Software\\Kadren\\Transducer\\Config\\Kanal5";
  RegistryHive& hive = RegistryHive::CurrentUser();
  uint32_t d = 0;
  EXPECT_EQ(hive.ReadDword(key, "SpeedMeasurementPeriod", d), RegStatus::Ok);
  EXPECT_EQ(d, 1000u);
  EXPECT_EQ(hive.ReadDword(key, "MinimumSpeed", d), RegStatus::Ok);
  EXPECT_EQ(d, 25u);
  EXPECT_EQ(hive.ReadDword(key, "VneshnDatchSkor", d), RegStatus::Ok);
  EXPECT_EQ(d, 1u);
  std::string s;
  EXPECT_EQ(hive.ReadString(key, "MultiplierFactors_SZ", s), RegStatus::Ok);
  // Three decimals per factor and a semicolon after each, the last included. The factor 0 is
  // written as 1,000 with a comma, so it reads back as 1.
  EXPECT_EQ(s, "1.000;2.500;1,000;1.000;1.000;-0.250;");
  EXPECT_EQ(hive.ReadDword(key + "\\Sensor1", "MaxY", d), RegStatus::Ok);
  // Limits are stored as whole numbers with the fraction cut off toward zero: 99.9 gives 99 and
  // -0.5 gives 0.
  EXPECT_EQ(d, 99u);
  EXPECT_EQ(hive.ReadDword(key + "\\Sensor1", "MinY", d), RegStatus::Ok);
  EXPECT_EQ(d, 0u);
  EXPECT_EQ(hive.ReadDword(key + "\\Sensor1", "GraphColor", d), RegStatus::Ok);
  EXPECT_EQ(d, 0x00FF00u);
  EXPECT_EQ(hive.ReadDword(key + "\\Sensor8", "MaxY", d), RegStatus::Ok);
  // Negative limits are stored in two's complement, so the DWORD has to be read as signed.
  EXPECT_EQ(int32_t(d), -1500);
  std::vector<std::string> subkeys;
  EXPECT_EQ(hive.SubKeyNames(key, subkeys), RegStatus::Ok);
  // All eight subkeys are written, also for the six sensors left at their defaults.
  EXPECT_EQ(subkeys.size(), 8u);
}

}  // namespace
