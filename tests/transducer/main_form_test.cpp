// The main window offscreen on real simulated channels and temporary registry files: start-up,
// windows, indicators, the work protocol across two runs, closing, the question when a served
// channel has a client, the alarm port, the help language, every decoder type, the order of
// creation, the event list and the cursors.
#include "transducer/main_form.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QMdiSubWindow>
#include <QMenu>
#include <QTextEdit>
#include <QTreeWidget>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string_view>
#include <thread>

#include "archive/archive_file_io.h"
#include "channels/dialogs/form_global.h"
#include "channels/panels/indicator.h"
#include "channels/window/multi_dynamic.h"
#include "channels/window/single_dynamic.h"
#include "channels/window_messages.h"
#include "decoders/decoder_codes.h"
#include "foundation/timeouts.h"
#include "links/s_connector.h"
#include "links/usb_manager.h"
#include "platform/cp1251.h"
#include "platform/net.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/request_runner.h"
#include "platform/registry.h"
#include "platform/rtf.h"
#include "tests/support/eventually.h"
#include "tests/support/fake_modem_lines.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/item_cells.h"
#include "tests/support/qt_environment.h"
#include "tests/support/session_probe.h"
#include "tests/support/temp_env.h"
#include "tests/transducer/recording_support.h"
#include "tools/controlled_file_io.h"
#include "tools/held_hive_reads.h"
#include "transducer/channel_window_factory.h"
#include "transducer/work_protocol.h"

namespace {

namespace fs = std::filesystem;
using namespace transducer;

::testing::Environment* const kMainFormQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("transducer_main_form_test", true));

using rectest::Dw;
using rectest::EventuallyPumped;
using rectest::Key;
using rectest::kHead;
using rectest::Pump;
using rectest::Sz;

// The recording tests' fixture, with what these tests read off the main window.
class MainFormTest : public rectest::RecordingFixture {
 protected:
  static bool AllPrepared(TMainForm& form) {
    for (int n = 1; n <= kMaxChannels; ++n)
      if (TFBaseChannel* w = form.ChannelWindow(n); w != nullptr && w->State().Prepared() == 0) return false;
    return true;
  }
  static std::vector<std::string> Lines(const TMainForm& form) {
    std::vector<std::string> out;
    for (const auto& line : form.Protocol().Document().lines) {
      std::string text;
      for (const auto& run : line.runs) text += run.text;
      out.push_back(text);
    }
    return out;
  }
  static bool HasLine(const TMainForm& form, const std::string& text) {
    for (const std::string& l : Lines(form))
      if (l == text) return true;
    return false;
  }
};

TEST_F(MainFormTest, TwoSimulatedChannelsRunAndTheNextStartShowsTheProtocol) {
  Store(2, "", Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 14));
  const fs::path day = archive() / "MAR-24" / "D05";
  const fs::path file = day / "Protokol.rtf";
  {
    TMainForm form(Options());
    EXPECT_EQ(form.DecoderOrder(), (std::vector<int32_t>{1, 2}));
    Start(form);
    EXPECT_EQ(form.DayFolder, day);
    EXPECT_TRUE(fs::is_directory(day));
    EXPECT_TRUE(HasLine(form, "09:05:07 Запуск программы"));
    ASSERT_NE(form.ChannelWindow(1), nullptr);
    ASSERT_NE(form.ChannelWindow(2), nullptr);
    EXPECT_EQ(form.ChannelWindow(3), nullptr);
    EXPECT_NE(dynamic_cast<TFSingleDynamic*>(form.ChannelWindow(1)), nullptr);
    EXPECT_NE(dynamic_cast<TFMultiDynamic*>(form.ChannelWindow(2)), nullptr);
    for (int n = 1; n <= kMaxChannels; ++n) EXPECT_EQ(form.Indicator(n)->isVisibleTo(&form), n <= 2) << n;
    EXPECT_TRUE(form.Indicator(1)->IsSelected());
    // Both simulators report their service information: the indicators turn lime.
    EXPECT_TRUE(testsupport::Eventually([&] {
      Pump();
      return form.ChannelWindow(1)->ShownStatusColour() == clLime &&
             form.ChannelWindow(2)->ShownStatusColour() == clLime;
    }));
    EXPECT_TRUE(HasLine(form, "09:05:07 Канал-1. Получена служебная информация от датчика"));
    EXPECT_TRUE(AllPrepared(form));
    // Type 4 offers its manual operation only.
    EXPECT_TRUE(form.AManualOperation->isEnabled());
    EXPECT_FALSE(form.ANull->isEnabled());
    form.GotovoTimerTimer();
    EXPECT_TRUE(form.SplashShown());
    EXPECT_TRUE(boxes.empty()) << boxes.front();

    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.DecodersClosed());
    EXPECT_EQ(Lines(form).back(), "09:05:07 Завершение работы программы ");
  }
  platform::TRequestRunner::JoinRetired();  // as the program's main ends: the protocol's last write
  ASSERT_TRUE(fs::exists(file));
  const std::string first = testsupport::ReadFile(file);
  EXPECT_NE(first.find("\\'c7\\'e0\\'ef\\'f3\\'f1\\'ea"), std::string::npos) << "Запуск in Windows-1251";
  {
    TMainForm form(Options());
    Start(form);
    const std::vector<std::string> lines = Lines(form);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines.front(), "09:05:07 Запуск программы") << "the first run's protocol is shown";
    EXPECT_NE(std::find(lines.begin(), lines.end(), "09:05:07 Завершение работы программы "), lines.end());
    EXPECT_TRUE(form.REProtocol->toPlainText().startsWith(QStringLiteral("09:05:07 Запуск программы")));
    EXPECT_TRUE(form.close());
  }
  platform::TRequestRunner::JoinRetired();
  EXPECT_GT(testsupport::ReadFile(file).size(), first.size());
}

TEST_F(MainFormTest, UnreadableProtocolIsLeftAsItIsAndThisRunSavedBesideIt) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  const fs::path day = archive() / "MAR-24" / "D05";
  fs::create_directories(day);
  const std::string damaged = "{\\rtf1 not closed \\'zz";
  testsupport::WriteFile(day / "Protokol.rtf", damaged);
  {
    TMainForm form(Options());
    Start(form);
    EXPECT_TRUE(form.ProtocolLoadFailed);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_NE(boxes[0].find("Не удалось загрузить протокол работы"), std::string::npos);
    EXPECT_TRUE(HasLine(form, "09:05:07 Запуск программы")) << "start-up goes on";
    EXPECT_NE(form.ChannelWindow(1), nullptr);
    EXPECT_TRUE(form.close());
  }
  platform::TRequestRunner::JoinRetired();  // as the program's main ends: the protocol's last write
  EXPECT_EQ(testsupport::ReadFile(day / "Protokol.rtf"), damaged);
  platform::RtfDocument saved;
  ASSERT_EQ(platform::ParseRtf(testsupport::ReadFile(day / "Protokol-1.rtf"), saved),
            platform::RtfStatus::Ok);
  ASSERT_GE(saved.lines.size(), 2u);
  EXPECT_EQ(saved.lines.front().runs.at(0).text, "09:05:07 Запуск программы");
}

// The start reads the stored protocol, and makes the day's folder, off the GUI thread: with the
// protocol's disk held, the start goes on (its lines shown at once), and once the disk goes on the
// stored lines come before them, in the window and in the file.
TEST_F(MainFormTest, TheStoredProtocolIsReadOffTheGuiThread) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  const fs::path day = archive() / "MAR-24" / "D05";
  fs::create_directories(day);
  {
    TWorkProtocol stored(nullptr);
    stored.AddLine(8, 0, 0, 0, "Запись прошлого запуска", clNavy);
    ASSERT_TRUE(stored.Save(day / "Protokol.rtf"));
  }
  recordingio::ControlledIo io;
  MainFormOptions options = Options();
  options.protocolIo = &io;
  {
    recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
    hold.Hold(std::chrono::seconds(5));
    TMainForm form(options);
    form.show();
    Pump();
    EXPECT_TRUE(HasLine(form, "09:05:07 Запуск программы")) << "the start goes on";
    EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
        << "the stored protocol was read on the GUI thread";
    EXPECT_TRUE(form.ProtocolSaveFile.empty()) << "kept saved only once the stored lines are in";
    hold.Release();
    ASSERT_TRUE(rectest::EventuallyPumped([&] { return !form.ProtocolSaveFile.empty(); }));
    const std::vector<std::string> lines = Lines(form);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "08:00:00 Запись прошлого запуска");
    EXPECT_EQ(lines[1], "09:05:07 Запуск программы");
    EXPECT_TRUE(form.close());
  }
  platform::TRequestRunner::JoinRetired();  // as the program's main ends: the protocol's last write
  const std::vector<std::string> kept = rectest::StoredProtocol(day / "Protokol.rtf");
  ASSERT_GE(kept.size(), 3u);
  EXPECT_EQ(kept[0], "08:00:00 Запись прошлого запуска");
  EXPECT_EQ(kept[1], "09:05:07 Запуск программы");
  EXPECT_EQ(kept.back(), "09:05:07 Завершение работы программы ");
}

// The archive folder of the start is looked at and made off the GUI thread, through the recorder's
// file seam: with that seam held, the window is shown and its start goes on; the question about a
// missing folder comes over the shown window, and its answer's folder (the one asked about, or the
// fallback on Cancel) is made on the runner once the disk goes on. The settings (Vid, the language
// choice) are read before the window is shown: none is read on the GUI thread meanwhile.
TEST_F(MainFormTest, TheArchiveFolderIsSettledOffTheGuiThread) {
  struct Case {
    const char* name;
    QMessageBox::StandardButton answer;
    bool asked;  // false: no ARXDIR stored
    bool fallback;
  };
  const Case cases[] = {
      {"missing folder, OK makes it", QMessageBox::Ok, true, false},
      {"missing folder, Cancel makes the fallback", QMessageBox::Cancel, true, true},
      {"no folder stored: the fallback", QMessageBox::Ok, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path missing = env.root() / "Neue" / "Archiv";
    const fs::path fallback = env.root() / "bin" / "ARCHIVE";
    fs::remove_all(env.root() / "Neue");
    fs::remove_all(fallback);
    Store(1, "", Key("Kanal1") + Dw("DecoderType", 4), missing.string());
    if (!c.asked)
      testsupport::WriteFile(env.registryFile(), kHead + Key("Global") + Dw("KolKan", 1) + "\n" +
                                                     Key("Kanal1") + Dw("DecoderType", 4));
    std::vector<std::pair<std::string, bool>> questions;  // the text, and whether the window was shown
    TMainForm* shown = nullptr;
    const platform::MessageBoxHandler previous =
        platform::SetMessageBoxHandler([&](const platform::MessageBoxRequest& r) {
          questions.emplace_back(r.text.toStdString(), shown != nullptr && shown->isVisible());
          return c.answer;
        });
    recordingio::ControlledIo io;
    MainFormOptions options = Options();
    options.recorderIo = &io;
    {
      recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
      hold.Hold(std::chrono::seconds(10));
      TMainForm form(options);
      EXPECT_TRUE(questions.empty()) << "asked before the window was shown";
      hivehold::HeldHiveReads reads(platform::RegistryHive::CurrentUser(), std::chrono::seconds(2));
      shown = &form;
      form.show();
      ASSERT_TRUE(EventuallyPumped([&] { return io.Waiting() > 0; }))
          << "the folder was not made through the recorder's seam";
      EXPECT_TRUE(HasLine(form, "09:05:07 Запуск программы")) << "the start goes on";
      EXPECT_FALSE(form.CompletionStarted()) << "the archive's completion follows the folder";
      EXPECT_FALSE(fs::exists(c.fallback ? fallback : missing)) << "made on the GUI thread";
      ASSERT_EQ(questions.size(), c.asked ? 1u : 0u);
      if (c.asked) {
        EXPECT_EQ(questions[0].first,
                  "Не существует архивный каталог:\r\n" + missing.string() +
                      "\r\nМожно создать указанный каталог или отказаться и исправить имя каталога в "
                      "настройке программы\r\nДля создания нажмите \"Ok\", Для отказа - \"Отказ\"");
        EXPECT_TRUE(questions[0].second) << "the question comes over the shown window";
      }
      hold.Release();
      ASSERT_TRUE(EventuallyPumped([&] { return !form.ProtocolSaveFile.empty(); }));
      const fs::path settled = c.fallback ? fallback : missing;
      EXPECT_TRUE(fs::is_directory(settled));
      EXPECT_EQ(platform::GetCp1251Field(GlobalSettingsRecord().ARXDIR, sizeof GlobalSettingsRecord().ARXDIR),
                settled.string());
      EXPECT_EQ(form.ProtocolSaveFile, settled / "MAR-24" / "D05" / "Protokol.rtf");
      EXPECT_TRUE(EventuallyPumped([&] { return form.InterruptedRecordingsChecked(); }));
      EXPECT_FALSE(reads.ReadOn(std::this_thread::get_id())) << "a setting was read on the GUI thread";
      reads.Release();
      EXPECT_TRUE(form.close());
    }
    platform::TRequestRunner::JoinRetired();
    platform::SetMessageBoxHandler(previous);
  }
}

// The real files, whose writes fail with `failWith` while it is set (a full disk).
class FillingDiskIo final : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* buffer, size_t count, uint64_t offset) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, buffer, count, offset);
  }
  int64_t WriteAt(int fd, const void* buffer, size_t count, uint64_t offset) override {
    if (const int e = failWith.load(); e != 0) return -e;
    return archive::PosixArchiveFileIo().WriteAt(fd, buffer, count, offset);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
  std::atomic<int> failWith{0};
};

bool Holds(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST_F(MainFormTest, TheProtocolFileFollowsTheLinesWhileRunningAndAFullDiskIsARedLine) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  const fs::path file = archive() / "MAR-24" / "D05" / "Protokol.rtf";
  FillingDiskIo io;
  MainFormOptions options = Options();
  options.protocolIo = &io;
  options.protocolTiming = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
  TMainForm form(options);
  Start(form);
  // Without any close, the start's line is in the file (a kill from now on keeps it).
  EXPECT_TRUE(rectest::EventuallyPumped(
      [&] { return Holds(rectest::StoredProtocol(file), "09:05:07 Запуск программы"); }));

  io.failWith = ENOSPC;
  form.AddProtocolLine(1, "Строка при полном диске", clRed);
  const std::string told = "09:05:07 Не удалось записать протокол работы в файл " + file.string() +
                           ": на диске нет свободного места";
  EXPECT_TRUE(rectest::EventuallyPumped([&] { return HasLine(form, told); })) << "the failure is shown";
  const std::vector<std::string> shown = Lines(form);
  EXPECT_EQ(std::count(shown.begin(), shown.end(), told), 1) << "once, however often it is retried";
  const std::vector<std::string> kept = rectest::StoredProtocol(file);
  EXPECT_TRUE(Holds(kept, "09:05:07 Запуск программы")) << "the file keeps its lines";
  EXPECT_FALSE(Holds(kept, "09:05:07 Канал-1. Строка при полном диске"));

  io.failWith = 0;
  EXPECT_TRUE(rectest::EventuallyPumped([&] {
    const std::vector<std::string> now = rectest::StoredProtocol(file);
    return Holds(now, "09:05:07 Канал-1. Строка при полном диске") && Holds(now, told);
  })) << "the retry writes every line kept";
  EXPECT_TRUE(form.close());
  // The close's line is written by the writer's thread, after the close has returned.
  EXPECT_TRUE(rectest::EventuallyPumped([&] {
    const std::vector<std::string> now = rectest::StoredProtocol(file);
    return !now.empty() && now.back() == "09:05:07 Завершение работы программы ";
  }));
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

// The close never waits for the registry: with another program holding the registry file's lock,
// the window closes at once and its view settings are written once the lock is free.
TEST_F(MainFormTest, TheCloseNeverWaitsForTheRegistrysLock) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  std::mutex m;
  std::condition_variable cv;
  bool holding = false, release = false;
  {
    TMainForm form(Options());
    Start(form);
    std::thread other([&] {
      platform::RegistryHive hive(env.registryFile());  // another program's view of the file
      hive.Update([&](platform::RegistryData&) {
        std::unique_lock lock(m);
        holding = true;
        cv.notify_all();
        cv.wait_for(lock, std::chrono::seconds(5), [&] { return release; });
        return false;
      });
    });
    {
      std::unique_lock lock(m);
      ASSERT_TRUE(cv.wait_for(lock, testsupport::kGenerousWait, [&] { return holding; }));
    }
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(form.close());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500))
        << "the close waited for the registry's lock";
    {
      std::lock_guard lock(m);
      release = true;
    }
    cv.notify_all();
    other.join();
  }
  platform::RegistryHive::CurrentUser().Flush();
  uint32_t arrangement = 99;
  EXPECT_EQ(platform::RegistryHive(env.registryFile()).ReadDword(kVidKey, "WindowArrangement", arrangement),
            platform::RegStatus::Ok)
      << "written once the lock was free";
}

// "Общие параметры" answered OK with sound on and the test's archive folder.
int GlobalSettingsSoundOn(QDialog& d, const fs::path& archive) {
  auto* dialog = dynamic_cast<TFormGlobal*>(&d);
  if (dialog == nullptr) return int(QDialog::Rejected);
  rectest::EventuallyPumped([dialog] { return dialog->HistoryLoaded(); });  // read on its runner
  dialog->CheckZvuk->setChecked(true);
  dialog->CBArhiveCatalogName->setEditText(QString::fromStdString(archive.string()));
  dialog->AOKExitExecute();
  rectest::EventuallyPumped([dialog] { return !dialog->CheckingFolder(); });
  return dialog->result();
}

// What the registry file holds now, read by a hive object of its own (another program's view).
std::optional<uint32_t> GlobalOnDisk(const fs::path& file, std::string_view name) {
  uint32_t v = 0;
  if (platform::RegistryHive(file).ReadDword(kGlobalKey, name, v) != platform::RegStatus::Ok)
    return std::nullopt;
  return v;
}

// OK in "Общие параметры" never waits for the registry: with another program holding the registry
// file's lock, the GUI thread goes on (a posted call runs) while the write waits, the program reads
// the new values at once, and they reach the file once the lock is free.
TEST_F(MainFormTest, GlobalSettingsOkNeverWaitsForTheRegistrysLock) {
  Store(1, Dw("EstZvuk", 0), Key("Kanal1") + Dw("DecoderType", 4));
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  {
    TMainForm form(Options());
    Start(form);
    hive.Flush();  // nothing of the start-up left to write
    testsupport::ForeignLock lock(env.registryFile());
    ASSERT_TRUE(lock.Locked());
    modal = [this](QDialog& d) { return GlobalSettingsSoundOn(d, archive()); };
    form.ASettingsExecute();
    ASSERT_EQ(modalShown, 1);
    EXPECT_EQ(GlobalSettingsRecord().EstZvuk, 1);
    bool posted = false;
    QMetaObject::invokeMethod(
        &form, [&posted] { posted = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(rectest::EventuallyPumped([&] { return posted; }));
    EXPECT_EQ(hive.PendingWrites(), 1u) << "the write waits for the lock";
    EXPECT_EQ(GlobalOnDisk(env.registryFile(), "EstZvuk"), 0u)
        << "written while another program held the lock";
    uint32_t zvuk = 0;
    EXPECT_EQ(hive.ReadDword(kGlobalKey, "EstZvuk", zvuk), platform::RegStatus::Ok);
    EXPECT_EQ(zvuk, 1u) << "the program reads what it queued";
    lock.Release();
    hive.Flush();
    EXPECT_EQ(GlobalOnDisk(env.registryFile(), "EstZvuk"), 1u) << "written once the lock was free";
    Pump();
    EXPECT_TRUE(boxes.empty()) << boxes.front();
    EXPECT_TRUE(form.close());
  }
  hive.Flush();
  EXPECT_EQ(GlobalOnDisk(env.registryFile(), "EstZvuk"), 1u);
}

// A write of "Общие параметры" that fails is told, posted back to the GUI thread, with the text of
// every registry write of the window.
TEST_F(MainFormTest, GlobalSettingsWriteThatFailsIsTold) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  TMainForm form(Options());
  Start(form);
  hive.Flush();
  testsupport::LockNeverTaken noLock(env.registryFile());
  ASSERT_TRUE(noLock.Made());
  modal = [this](QDialog& d) { return GlobalSettingsSoundOn(d, archive()); };
  form.ASettingsExecute();
  ASSERT_EQ(modalShown, 1);
  hive.Flush();
  ASSERT_TRUE(rectest::EventuallyPumped([&] { return !boxes.empty(); }));
  EXPECT_EQ(boxes, std::vector<std::string>{std::string(kCannotOpenKeyText)});
  EXPECT_EQ(GlobalOnDisk(env.registryFile(), "EstZvuk"), std::nullopt);
  noLock.Release();
  boxes.clear();
  EXPECT_TRUE(form.close());
  hive.Flush();
  Pump();
  EXPECT_TRUE(boxes.empty());
}

// Neither the close nor the window's end waits on the protocol's disk: with the disk stalled the
// window closes and goes while the close's line is still held; the line reaches the file when the
// disk comes back, and the program's end (JoinRetired, as main ends) waits for that write, so the
// file is whole when the program ends.
TEST_F(MainFormTest, NeitherTheCloseNorTheWindowsEndWaitsForTheProtocolsDisk) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  const fs::path file = archive() / "MAR-24" / "D05" / "Protokol.rtf";
  const std::string last = "09:05:07 Завершение работы программы ";
  recordingio::ControlledIo io;
  MainFormOptions options = Options();
  options.protocolIo = &io;
  options.protocolTiming = {std::chrono::milliseconds(5), std::chrono::milliseconds(20)};
  recordingio::DiskHold hold(io);
  {
    TMainForm form(options);
    Start(form);
    ASSERT_TRUE(rectest::EventuallyPumped(
        [&] { return Holds(rectest::StoredProtocol(file), "09:05:07 Запуск программы"); }));
    const uint64_t writes = io.WritesSeen();
    hold.Hold(std::chrono::milliseconds(10000));  // released by its own thread after 10 s at the latest
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(form.close());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(2500))
        << "the close waited for the stalled disk";
    EXPECT_TRUE(testsupport::Eventually([&] { return io.WritesSeen() > writes; })) << "the last write began";
  }  // the window goes here, the disk still held
  EXPECT_NE(rectest::StoredProtocol(file).back(), last) << "the window's end waited for the held write";
  hold.Release();
  platform::TRequestRunner::JoinRetired();
  EXPECT_EQ(rectest::StoredProtocol(file).back(), last) << "the program's end waited for the write";
  EXPECT_FALSE(fs::exists(file.string() + ".tmp"));
}

TEST_F(MainFormTest, ServedChannelWithAClientAsksAndNoKeepsItRunning) {
  uint16_t port = 0;
  {
    platform::Socket probe = platform::TcpListen("127.0.0.1", 0);
    ASSERT_TRUE(probe.valid());
    port = platform::LocalPort(probe);
  }
  Store(1, Dw("MainServerPortNumber", uint32_t(port - 1)),
        Key("Kanal1") + Dw("DecoderType", 4) + Dw("ServerMode", 1));
  TMainForm form(Options());
  Start(form);
  TDecoder* decoder = testsupport::DecoderOf(*form.ChannelWindow(1));
  ASSERT_NE(decoder, nullptr);
  ASSERT_EQ(decoder->ServerOpenResult, 0);

  // Closing with no client asks nothing; here a client connects first (both ports, then open).
  platform::Socket request, data;
  const uint8_t id[4] = {7, 0, 0, 0};
  uint8_t echo[4];
  ASSERT_EQ(platform::TcpConnect("127.0.0.1", port, request, 2000), platform::NetResult::Ok);
  ASSERT_EQ(platform::WriteAll(request, id, 4, 2000), platform::NetResult::Ok);
  ASSERT_EQ(platform::ReadExact(request, echo, 4, 5000), platform::NetResult::Ok);
  ASSERT_EQ(platform::TcpConnect("127.0.0.1", uint16_t(port + kRemoteDataPortOffset), data, 2000),
            platform::NetResult::Ok);
  ASSERT_EQ(platform::WriteAll(data, id, 4, 2000), platform::NetResult::Ok);
  ASSERT_EQ(platform::ReadExact(data, echo, 4, 5000), platform::NetResult::Ok);
  const uint8_t open[3] = {1, 0, kRemoteOpenDecoder};
  ASSERT_EQ(platform::WriteAll(request, open, 3, 2000), platform::NetResult::Ok);
  ASSERT_TRUE(testsupport::Eventually([&] { return decoder->GetKanalClientCount() == 1; }));

  answer = QMessageBox::No;
  EXPECT_FALSE(form.close());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(
      boxes[0],
      "В данный момент:\r\n   - Есть незавершенные клиенты\r\n\r\nВы действительно хотите прекратить работу "
      "программы?");
  EXPECT_NE(testsupport::DecoderOf(*form.ChannelWindow(1)), nullptr) << "still running";
  EXPECT_FALSE(form.DecodersClosed());

  answer = QMessageBox::Yes;
  EXPECT_TRUE(form.close());
  EXPECT_EQ(boxes.size(), 2u) << "the next close asks again";
  EXPECT_TRUE(form.DecodersClosed());
}

// A remote channel whose server takes the connection and never answers: the main window's end
// does not wait for the look at the server (its time-outs here are two minutes), and nothing
// comes of the look once the server goes.
TEST_F(MainFormTest, TheEndNeverWaitsForASilentServersAnswer) {
  testsupport::ScopedTimeouts silent([](Timeouts& t) {
    t.remoteClientOpenMs = 120000;
    t.remoteClientIdMs = 120000;
    t.remoteAnswerMs = 120000;
  });
  platform::Socket server = platform::TcpListen("127.0.0.1", 0);
  ASSERT_TRUE(server.valid());
  const uint16_t port = platform::LocalPort(server);
  Store(1, "",
        Key("Kanal1") + Dw("DecoderType", kTypeRemote) + Sz("ServerAddress", "127.0.0.1") +
            Dw("ServerBasePortNumber", uint32_t(port - 1)) + Dw("ServerChannelNumber", 1));
  platform::Socket asked;
  std::chrono::steady_clock::time_point before;
  {
    TMainForm form(Options());
    Start(form);
    // The look at the server has connected and waits for the echo of its identifier.
    ASSERT_EQ(platform::TcpAccept(server, asked, 10000), platform::NetResult::Ok);
    EXPECT_EQ(form.ChannelWindow(1), nullptr) << "the window waits for the server's answer";
    before = std::chrono::steady_clock::now();
    EXPECT_TRUE(form.close());
  }  // the form goes here
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(60))
      << "the main window's end waited for the silent server";
  asked = platform::Socket();  // the server goes: the look ends with no answer
  platform::TRequestRunner::JoinRetired();
  Pump();
  EXPECT_TRUE(boxes.empty());
}

// A pty pair: the slave stands for the alarm COM port.
struct Pty {
  Pty() {
    master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) slave = ::ptsname(master);
  }
  ~Pty() {
    if (master >= 0) ::close(master);
  }
  int master = -1;
  std::string slave;
};

TEST_F(MainFormTest, AlarmPortIsSetUpAndAFailureOnlyLogged) {
  Store(1, Dw("EstDTR", 1) + Dw("ComPortNumber", 3), Key("Kanal1") + Dw("DecoderType", 4));
  Pty pty;
  ASSERT_FALSE(pty.slave.empty());
  testsupport::FakeModemLines lines;
  lines.dtr = lines.rts = true;
  MainFormOptions o = Options();
  o.alarmPortPath = pty.slave;
  o.alarmLines = &lines;
  {
    TMainForm form(o);
    Start(form);
    ASSERT_TRUE(form.AlarmPort().IsOpen());
    const auto& applied = form.AlarmPort().Port().appliedSettings();
    ASSERT_TRUE(applied.has_value());
    EXPECT_EQ(applied->baudRate, 115200u);
    EXPECT_EQ(applied->parity, platform::kParityOdd);
    EXPECT_EQ(applied->stopBits, platform::kStopOne);
    EXPECT_EQ(applied->dataBits, 8);
    EXPECT_FALSE(lines.dtr);
    EXPECT_FALSE(lines.rts);
    EXPECT_EQ(Globals().AlarmComPort, form.AlarmPort().Port().fd());
    EXPECT_TRUE(form.close());
    EXPECT_EQ(Globals().AlarmComPort, -1);
  }
  o.alarmPortPath = (env.root() / "no-such-port").string();
  TMainForm form(o);
  Start(form);
  EXPECT_FALSE(form.AlarmPort().IsOpen());
  EXPECT_EQ(form.AlarmPort().LastLog(), "Не удалось открыть COM-порт № 3");
  EXPECT_NE(form.ChannelWindow(1), nullptr) << "start-up goes on";
  EXPECT_FALSE(form.HelpFile.empty());
  EXPECT_TRUE(boxes.empty());
  EXPECT_TRUE(form.close());
}

TEST_F(MainFormTest, CalibrationComputerAndTheDeviceRecord) {
  Store(1, Dw("CalibrationComputer", 1), Key("Kanal1") + Dw("DecoderType", 4));
  TMainForm form(Options());
  Start(form);
  EXPECT_TRUE(form.MAdministration->menuAction()->isVisible());
  EXPECT_EQ(Globals().AdministratorMode, 1);
  EXPECT_EQ(Globals().CalibratorMode, 1);
  // A device path longer than the record's field is cut at 299 bytes, upper-cased; no USB
  // decoder here, so no manager receives it.
  EXPECT_EQ(form.USBManager, nullptr);
  const std::string path = R"(\\?\usb#vid_04d8&pid_0053#)" + std::string(400, 'a');
  const USBDeviceEvent e = form.SendMessageToUSB_Manager(0x8000, TGUID{}, path);
  EXPECT_EQ(e.EventCode, 0x8000u);
  EXPECT_EQ(std::string(e.DevicePath).size(), 299u);
  EXPECT_EQ(std::string(e.DevicePath).substr(0, 26), R"(\\?\USB#VID_04D8&PID_0053#)");
  EXPECT_TRUE(form.close());
}

TEST_F(MainFormTest, HelpFileByTheLanguageChoiceAndRussianWithoutOne) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  {
    TMainForm form(Options());
    Start(form);
    EXPECT_FALSE(form.EnglishHelp);
    EXPECT_EQ(form.HelpFile, env.root() / "bin" / "Transducer_ru.chm");
    EXPECT_TRUE(boxes.empty()) << "no language chosen yet: no box";
    EXPECT_TRUE(form.close());
  }
  platform::RegistryHive::CurrentUser().WriteString("Software\\Kadren\\LanguageOverride",
                                                    (env.root() / "bin" / "Transducer").string(), "ENU");
  TMainForm form(Options());
  Start(form);
  EXPECT_TRUE(form.EnglishHelp);
  EXPECT_EQ(form.HelpFile, env.root() / "bin" / "Transducer_en.chm");
  EXPECT_TRUE(form.close());
}

TEST_F(MainFormTest, HelpCallNamesTheMissingHelpFile) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  TMainForm form(Options());
  Start(form);
  const fs::path chosen = form.HelpFile;
  for (const fs::path& file : {chosen, env.root(), env.root() / "bin" / "no-folder" / "Transducer_en.chm"}) {
    SCOPED_TRACE(file.string());
    boxes.clear();
    form.HelpFile = file;
    form.HelpContents1Execute();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0], "Ошибка при вызове Help: файл справки " + file.string() + " не найден");
  }
  EXPECT_TRUE(form.close());
}

// After an hour's measuring the event list shows four-digit times whole (its cells were cut at
// "1204.12…"), and so the numbers and types of a long day; the panel holds the three columns.
TEST_F(MainFormTest, AnHoursEventTimesAreWholeInTheEventList) {
  Store(1, "", Key("Kanal1") + Dw("DecoderType", 4));
  TMainForm form(Options());
  Start(form);
  const struct {
    const char *number, *type, *time;
  } rows[] = {{"1", "Begin", "0.0000"},
              {"27", "Click", "1204.1234"},
              {"1043", "SensorOFF", "3603.1000"},
              {"20417", "End", "86399.9999"}};
  QCoreApplication::processEvents();  // the start's own list first
  form.EventListClear();
  for (const auto& r : rows) form.EventListAdd(r.number, r.type, r.time, "Нагрузка");
  QTreeWidget& list = *form.EventList;
  ASSERT_EQ(list.topLevelItemCount(), 4);
  testsupport::ExpectColumnsWhole(list, 3, form.EventListPanel->minimumWidth());
  EXPECT_TRUE(form.close());
}

TEST_F(MainFormTest, EveryDecoderTypeStartsAndCloses) {
  testsupport::ScopedTimeouts shorter([](Timeouts& t) {
    t.baseThreadStopMs = 500;
    t.threadStopRoundMs = 20;
  });
  for (int type = 0; type <= 27; ++type) {
    SCOPED_TRACE(type);
    boxes.clear();
    Store(1, "", Key("Kanal1") + Dw("DecoderType", uint32_t(type)));
    TMainForm form(Options());
    Start(form);
    // A remote channel's window comes once its server has told (here: not) what it serves.
    ASSERT_TRUE(testsupport::Eventually([&] {
      Pump();
      return form.ChannelWindow(1) != nullptr;
    }));
    TFBaseChannel* w = form.ChannelWindow(1);
    // Every kind shows its state indicator, a window made after its server was asked too.
    EXPECT_TRUE(form.Indicator(1)->isVisibleTo(&form));
    // Every family is in this build; 12 and 27 have no decoder at all.
    const bool built = type != 12 && type != 27;
    EXPECT_EQ(testsupport::DecoderOf(*w) != nullptr, built);
    const std::string missing = std::string("09:05:07 Канал-1. Декодер ") +
                                (DecoderTypeName(type) ? DecoderTypeName(type) : "") +
                                " не входит в эту сборку";
    EXPECT_EQ(HasLine(form, missing), !built && type != 12 && type != 27);
    if (DecideChannelWindowKind(type) == ChannelWindowKind::SingleDynamic)
      EXPECT_NE(dynamic_cast<TFSingleDynamic*>(w), nullptr);
    else
      EXPECT_NE(dynamic_cast<TFMultiDynamic*>(w), nullptr);
    for (int i = 0; i < 5; ++i) Pump();
    EXPECT_TRUE(form.close());
    EXPECT_TRUE(form.DecodersClosed());
    EXPECT_TRUE(boxes.empty());
  }
}

// A window that records the cursor moves it is asked for and has three events.
class CursorWindow : public TFBaseChannel, public TNoChannelView {
 public:
  CursorWindow(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
               std::vector<std::string>* log)
      : TFBaseChannel(hostWindow, host, config, channel), log_(log) {
    SetView(this);
    for (int i = 0; i < 3; ++i) {
      SobitieRecord r{};
      r.NSobitia = 10 + i;
      r.TimeSob = 1.5 * (i + 1);
      r.TSobitia = 10;
      Events().Append(r);
    }
    State().SetPrepared(1);
  }
  ~CursorWindow() override { ReleaseDecoder(); }
  void SetKursor(double time, bool centre, bool line) override {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d SetKursor %.2f %d %d", NKan, time, centre, line);
    log_->push_back(buf);
  }

 private:
  std::vector<std::string>* log_;
};

TEST_F(MainFormTest, IdentifiedChannelsFirstAndCursorsMoveTogether) {
  Store(4, "",
        Key("Kanal1") + Dw("DecoderType", 4) + Key("Kanal2") + Dw("DecoderType", 4) +
            Sz("DatchikID", "000002") + Key("Kanal3") + Dw("DecoderType", 4) + Key("Kanal4") +
            Dw("DecoderType", 4) + Sz("DatchikID", "0A0000"));
  std::vector<int32_t> windowOrder;
  std::vector<std::string> log;
  MainFormOptions o = Options();
  o.makeWindow = [&](QObject* hostWindow, IMainHost* host, ChannelConfig& c, int32_t index,
                     QWidget* parent) -> TFBaseChannel* {
    windowOrder.push_back(index + 1);
    auto* w = new CursorWindow(hostWindow, host, &c, index + 1, &log);
    w->setParent(parent);
    return w;
  };
  TMainForm form(o);
  EXPECT_EQ(form.DecoderOrder(), (std::vector<int32_t>{2, 4, 1, 3}));
  Start(form);
  EXPECT_EQ(windowOrder, (std::vector<int32_t>{2, 4, 1, 3}));

  form.RIndicator1ButtonClick(2);
  EXPECT_EQ(form.Session().CurrentChannel, 2);
  EXPECT_TRUE(form.Indicator(2)->IsSelected());
  EXPECT_FALSE(form.Indicator(1)->IsSelected());
  ASSERT_EQ(form.EventList->topLevelItemCount(), 3) << "the current channel's events";
  form.EventList->setCurrentItem(form.EventList->topLevelItem(1));
  log.clear();
  form.EventListDblClick();
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"1 SetKursor 3.00 1 1", "2 SetKursor 3.00 1 0",
                                           "3 SetKursor 3.00 1 1", "4 SetKursor 3.00 1 1"}));
  log.clear();
  form.EventListClick();
  EXPECT_EQ(log, (std::vector<std::string>{"2 SetKursor 3.00 1 0"}));

  // A double click on a chart of channel 3: every other window follows the shared time.
  log.clear();
  form.Session().SynchroCursorTime = 7.25;
  static_cast<IMainHost&>(form).SynchronizeCursors(2);
  Pump();
  std::sort(log.begin(), log.end());
  EXPECT_EQ(log, (std::vector<std::string>{"1 SetKursor 7.25 1 1", "2 SetKursor 7.25 1 1",
                                           "4 SetKursor 7.25 1 1"}));

  // A state change of a channel that is not current recolours only its indicator.
  ChannelConfigTable()[3].DecoderOff = 0;
  ChannelConfigTable()[3].DatchikOff = 1;
  form.AManualOperation->setEnabled(false);
  static_cast<IMainHost&>(form).ChannelStateChanged(3);
  Pump();
  EXPECT_EQ(form.ChannelWindow(4)->ShownStatusColour(), clAqua);
  EXPECT_FALSE(form.AManualOperation->isEnabled()) << "the current channel's commands stay";
  form.AKanal1Execute(4);
  EXPECT_EQ(form.Session().CurrentChannel, 4);
  EXPECT_TRUE(form.AManualOperation->isEnabled()) << "type 4, also while blocked";
  EXPECT_TRUE(form.close());
}

}  // namespace
