// The configurator's file menu (export, import, a file named at start) and language menu,
// offscreen on a temporary registry, HOME and file folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "archive/ini_file.h"
#include "channels/dialogs/number_edit.h"
#include "channels/recording/config_store.h"
#include "configurator/adapter_frames.h"
#include "configurator/config_file.h"
#include "configurator/decoder_frame.h"
#include "configurator/language.h"
#include "configurator/main_form.h"
#include "platform/language_override.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tests/configurator/configurator_fixtures.h"
#include "tests/support/foreign_lock.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"

namespace {

using namespace configurator;
using platform::RegistryHive;
using platform::RegStatus;

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("configurator_menu_test"));

using configurator_tests::Settle;

using Boxes = testsupport::RecordedBoxes;

// Points the per-user registry at a temporary file and answers both kinds of dialog without a
// user. File dialogs are recorded in requests_ and get answer_; a message box fails the test
// unless it puts a Boxes in scope to collect it.
class MenuTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Has to come before a window is made, since MakeForm hands hive() to it.
    RegistryHive::SetCurrentUserPath(env_.registryFile());
    platform::SetMessageBoxHandler([](const platform::MessageBoxRequest& r) {
      ADD_FAILURE() << "unexpected box: " << r.text.toStdString();
      return QMessageBox::Ok;
    });
    // The handler captures this, so TearDown must put the previous one back before the fixture
    // goes away.
    previousDialogs_ = SetFileDialogHandler([this](const FileDialogRequest& r) {
      requests_.push_back(r);
      return answer_;
    });
  }
  void TearDown() override {
    platform::SetMessageBoxHandler({});
    SetFileDialogHandler(previousDialogs_);
    RegistryHive::SetCurrentUserPath({});
  }
  static RegistryHive& hive() { return RegistryHive::CurrentUser(); }

  // The window as the program makes it: its path in the temporary folder, the system language
  // given.
  std::unique_ptr<TMainForm> MakeForm(QStringList arguments = {}, QString systemLanguage = "Russian") {
    // The window works on the fixture's g_ and channels_, so tests can look at the settings it has
    // read.
    auto form = std::make_unique<TMainForm>(std::move(arguments), hive(), g_, channels_, params_);
    // The path and the language are set before show(), so they are in place when the window first
    // appears. The path also decides under which name the language value is stored.
    form->SetProgramPath(ProgramPath());
    form->SetSystemLanguage(systemLanguage);
    form->show();
    // The window reads its configuration on a runner and not in its constructor; without this wait
    // a test could look for decoder rows that do not exist yet.
    EXPECT_TRUE(configurator_tests::RunnerDone(*form)) << "the configuration was not read";
    return form;
  }
  QString ProgramPath() const {
    return QString::fromStdString((env_.root() / "bin" / "Configurator").string());
  }
  // Builds a path in the temporary folder without creating the file.
  std::filesystem::path File(const char* name = "exported.ctr") const { return env_.root() / name; }

  testsupport::TempEnvironment env_;
  GlobalSettings g_;
  ChannelTable channels_;
  std::array<DecoderParams, kMaxChannels> params_;
  FileDialogHandler previousDialogs_;
  std::vector<FileDialogRequest> requests_;
  // Empty means the user cancelled the file dialog.
  QString answer_;
};

// ---- File ------------------------------------------------------------------------------------

TEST_F(MenuTest, ExportAsksForACtrFileAndWritesTheShownRowsWithoutTheStore) {
  // Three decoders in the store give the window three rows, and the exported count must match.
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 3), RegStatus::Ok);
  auto form = MakeForm();
  // Row indexes start at 0 and file sections at 1, so this text must appear in section "2". It is
  // typed but never confirmed with OK, which shows that the export takes what the window displays.
  form->DecoderFrame(1)->EDatchikID->setText("ABC123");
  answer_ = QString::fromStdString(File().string());
  // Compared byte for byte at the end: exporting unconfirmed edits must not save them in the
  // registry.
  const std::string storeBefore = testsupport::ReadFile(env_.registryFile());
  form->ASoxrReg->trigger();
  // The file is written on the runner, so it can be read back only after this wait.
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(requests_[0].save);
  EXPECT_EQ(requests_[0].title, QStringLiteral("Укажите имя файла"));
  EXPECT_EQ(requests_[0].filter, QStringLiteral("Конфигурации Transducer (*.ctr)"));
  EXPECT_EQ(requests_[0].defaultSuffix, QStringLiteral("ctr"));
  TIniFile ini(File());
  ASSERT_EQ(ini.Load(), 0);
  EXPECT_EQ(ini.ReadInteger("Global", "KolKan", 0), 3);
  EXPECT_EQ(ini.ReadString("2", "DatchikID", ""), "ABC123");
  EXPECT_TRUE(form->isVisible());
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), storeBefore);
}

// Without a test's file handler the real file dialog opens, and it is run through RunModal like
// every other modal dialog (the program's modal handler sees it; here it chooses the file).
TEST_F(MenuTest, TheFileDialogIsRunThroughRunModal) {
  // Takes away the fixture's handler so that the real dialog is built.
  SetFileDialogHandler({});
  auto form = MakeForm();
  const QString chosen = QString::fromStdString(File().string());
  std::vector<QString> titles;
  platform::SetModalDialogHandler([&](QDialog& d) {
    auto* dialog = qobject_cast<QFileDialog*>(&d);
    // Any other dialog is turned away without being recorded, so it cannot satisfy the title check
    // below.
    if (dialog == nullptr) return int(QDialog::Rejected);
    titles.push_back(dialog->windowTitle());
    dialog->selectFile(chosen);
    // QFileDialog makes accept() protected while it is public in QDialog. The call is virtual, so
    // the file dialog's own version still runs.
    static_cast<QDialog*>(dialog)->accept();
    return int(QDialog::Accepted);
  });
  // Guard: a dialog run by a loop of its own is closed, so the test fails instead of hanging.
  QTimer guard;
  // The timer repeats, so it would also close a second dialog opened after the first.
  guard.setInterval(2000);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
  });
  guard.start();
  form->ASoxrReg->trigger();
  // The timer and the handler are put away before the first ASSERT, because an early return would
  // leave a handler that refers to locals of this test.
  guard.stop();
  platform::SetModalDialogHandler({});
  ASSERT_EQ(titles.size(), 1u) << "the file dialog was not run through RunModal";
  EXPECT_EQ(titles[0], QStringLiteral("Укажите имя файла"));
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  EXPECT_TRUE(std::filesystem::is_regular_file(File()));
}

TEST_F(MenuTest, ExportCancelledOrRefusedWritesNothing) {
  auto form = MakeForm();
  // answer_ is still empty: the dialog is asked for once and no file appears.
  form->ASoxrReg->trigger();  // the dialog answers "" (Cancel)
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(File()));
  // A row that fails its check stops the export before the dialog.
  emit form->DecoderFrame(0)->CBDecoderType->activated(IndexOfDecoderType(21));
  // Decoder type 21 brings the Wi-Fi adapter frame. The cast gives null for another frame, and the
  // test stops there.
  auto* wifi = dynamic_cast<TRWifiFrame*>(form->DecoderFrame(0)->AdapterFrame());
  ASSERT_NE(wifi, nullptr);
  // An empty port makes the check of this row fail.
  wifi->EServerBasePortNumber->clear();
  // A usable answer is set on purpose: if the export got past the check, the file would really be
  // written and the checks below would notice.
  answer_ = QString::fromStdString(File().string());
  Boxes boxes;
  form->ASoxrRegExecute();
  // Still the one request from the cancelled export, so no second dialog was opened.
  EXPECT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(File()));
  ASSERT_FALSE(boxes.shown.empty());
  // Just the last box is compared; others may come before it.
  EXPECT_EQ(boxes.shown.back().text, QStringLiteral("Неправильно указаны параметры адаптера"));
}

TEST_F(MenuTest, ExportToAPlaceThatCannotBeWrittenSaysSo) {
  auto form = MakeForm();
  // An ordinary file stands where the path needs a folder, so "plain/a.ctr" cannot be created,
  // whatever rights the user running the test has.
  testsupport::WriteFile(env_.root() / "plain", "x");
  answer_ = QString::fromStdString((env_.root() / "plain" / "a.ctr").string());
  Boxes boxes;
  form->ASoxrRegExecute();
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
  EXPECT_TRUE(boxes.shown[0].text.contains(answer_));
  // The box names the file first and gives the system's cause on a line of its own at the end.
  EXPECT_TRUE(boxes.shown[0].text.endsWith(QStringLiteral("\nчасть пути не является папкой")))
      << "the cause in Russian: " << boxes.shown[0].text.toStdString();
}

TEST_F(MenuTest, ImportRebuildsThePanelsFromTheFileAndWritesNothing) {
  // The file names four decoders but describes only the fourth, so the import also has to cope
  // with missing sections.
  testsupport::WriteFile(File("in.ctr"),
                         "[Global]\r\nKolKan=4\r\n[4]\r\nDecoderType=21\r\nDatchikID=WIFI7\r\n");
  auto form = MakeForm();
  // The store is empty, so the window starts with one decoder and no fourth row.
  ASSERT_EQ(form->DecoderFrame(3), nullptr);
  const std::string storeBefore = testsupport::ReadFile(env_.registryFile());
  answer_ = QString::fromStdString(File("in.ctr").string());
  form->AReadReg->trigger();
  // Checked before the wait, because the dialog is asked within trigger(); reading the file comes
  // later, on the runner.
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_FALSE(requests_[0].save);
  EXPECT_EQ(requests_[0].title, QStringLiteral("Выберите файл"));
  EXPECT_EQ(requests_[0].filter, QStringLiteral("Конфигурации Transducer (*.ctr);;все файлы (*)"));
  ASSERT_TRUE(configurator_tests::RunnerDone(*form));
  EXPECT_EQ(form->DecodersNumber(), 4);
  // The list starts at one decoder, so a count of 4 is entry 3.
  EXPECT_EQ(form->CBDecodersNumber->currentIndex(), 3);
  ASSERT_NE(form->DecoderFrame(3), nullptr);
  EXPECT_EQ(form->DecoderFrame(3)->EDatchikID->text(), QStringLiteral("WIFI7"));
  EXPECT_TRUE(form->DecoderFrame(3)->B_TransducerSelect->isVisibleTo(form.get()));
  // The import changes the window alone; the store keeps its old content until OK.
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), storeBefore);
  // Cancelled: nothing changes.
  answer_.clear();
  // The empty answer is Cancel, so the four imported decoders stay.
  form->AReadRegExecute();
  EXPECT_EQ(form->DecodersNumber(), 4);
}

// A start with a file reads the store first and the file over it, so OK keeps what the file
// does not carry.
TEST_F(MenuTest, StartWithAFileThenOkKeepsWhatOnlyTheStoreHolds) {
  // The store says five decoders and the file says two, so the later checks can tell which one
  // each value came from.
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 5), RegStatus::Ok);
  for (int n = 1; n <= 8; ++n) {
    ASSERT_EQ(hive().WriteDword(ChannelKey(n), "DecoderType", 13), RegStatus::Ok);
    // These values are set on all eight channels and appear nowhere in the file. They would be
    // lost if reading the file reset the channels instead of being laid over what the store gave.
    ASSERT_EQ(hive().WriteDword(ChannelKey(n), "RollerDiameter", 650), RegStatus::Ok);
    ASSERT_EQ(hive().WriteDword(ChannelKey(n), "ToolPositionVisible", 1), RegStatus::Ok);
    ASSERT_EQ(hive().WriteDword(ChannelKey(n), "Fenwey", 1), RegStatus::Ok);
  }
  testsupport::WriteFile(File("start.ctr"),
                         "[Global]\r\nKolKan=2\r\nMainServerPortNumber=3100\r\n"
                         "[1]\r\nDecoderType=10\r\n[2]\r\nDecoderType=6\r\n");
  auto form = MakeForm({QString::fromStdString(File("start.ctr").string())});
  EXPECT_EQ(form->ConfigFileName(), QString::fromStdString(File("start.ctr").string()));
  EXPECT_EQ(form->DecodersNumber(), 2);
  form->Soxr->click();
  // OK queues its write, and the window closes once that has worked, so the store is read only
  // after this wait.
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(hive(), *form));
  uint32_t v = 0;
  ASSERT_EQ(hive().ReadDword(kGlobalKey, "KolKan", v), RegStatus::Ok);
  EXPECT_EQ(v, 2u);
  ASSERT_EQ(hive().ReadDword(kGlobalKey, "MainServerPortNumber", v), RegStatus::Ok);
  EXPECT_EQ(v, 3100u);
  ASSERT_EQ(hive().ReadDword(ChannelKey(2), "DecoderType", v), RegStatus::Ok);
  EXPECT_EQ(v, 6u);
  ASSERT_EQ(hive().ReadDword(ChannelKey(3), "DecoderType", v), RegStatus::Ok);
  EXPECT_EQ(v, 13u);  // above the file's count: as stored
  // Covers channels 1 and 2, which the file changes in part, as well as 3 to 8, which it does not
  // mention.
  for (int n = 1; n <= 8; ++n) {
    ASSERT_EQ(hive().ReadDword(ChannelKey(n), "RollerDiameter", v), RegStatus::Ok);
    EXPECT_EQ(v, 650u) << n;
    ASSERT_EQ(hive().ReadDword(ChannelKey(n), "ToolPositionVisible", v), RegStatus::Ok);
    EXPECT_EQ(v, 1u) << n;
    ASSERT_EQ(hive().ReadDword(ChannelKey(n), "Fenwey", v), RegStatus::Ok);
    EXPECT_EQ(v, 1u) << n;
  }
}

TEST_F(MenuTest, StartWithAMissingFileGivesTheFileDefaults) {
  auto form = MakeForm({QString::fromStdString(File("missing.ctr").string())});
  // A missing file brings up no message box, which would fail the test through the fixture's
  // handler. Type 0 and an axis of 60 are the file's own defaults; an empty store gives 10 and 30.
  EXPECT_EQ(form->DecodersNumber(), 1);
  EXPECT_EQ(channels_[0].DecoderType, 0);
  EXPECT_EQ(g_.AxisMaxInt, 60);
}

// A configuration file that stalls: a FIFO that another program writes when told (Write), or by
// itself after a while, which means the reader waited for it all that time on the GUI thread.
class LateFile {
 public:
  LateFile(std::filesystem::path path, std::string text) : path_(std::move(path)) {
    // mkfifo fails if the path already exists, so a test checks Made() before relying on the
    // stall.
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
    writer_ = std::thread([this, text = std::move(text)] {
      {
        std::unique_lock lock(mutex_);
        // wait_for returns the value of go_: true when Write() was called, false after five
        // seconds without it. In the second case byItself_ becomes true and marks a reader that
        // held up the test. The lock ends with this block, so Write() and WrittenByItself() are
        // not blocked while the thread opens the pipe.
        byItself_ = !told_.wait_for(lock, std::chrono::seconds(5), [this] { return go_; });
      }
      // Once a reader has the file open (never waiting for one without a limit: a reader that
      // never comes fails the test instead of hanging it).
      int fd = -1;
      testsupport::Eventually([&] {
        // Opening a FIFO for writing with O_NONBLOCK fails while nobody has it open for reading,
        // hence the repeated tries. A plain open would block until a reader came.
        fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        return fd >= 0;
      });
      // No reader came in time. The thread ends, so the join in Write() can return.
      if (fd < 0) return;
      ::fcntl(fd, F_SETFL, 0);
      // The descriptor blocks again by now, so a write waits for room in the pipe. A write may
      // take just part of the text, so the loop goes on from done. Closing the descriptor
      // afterwards gives the reader its end of file.
      for (size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) break;
        done += size_t(n);
      }
      ::close(fd);
    });
  }
  // Ends the thread even when a test returns early; destroying a std::thread that is still
  // joinable would terminate the program.
  ~LateFile() { Write(); }
  LateFile(const LateFile&) = delete;
  LateFile& operator=(const LateFile&) = delete;

  bool Made() const { return made_; }
  QString Name() const { return QString::fromStdString(path_.string()); }
  // True when the file was written by itself: its reader held the test that long.
  bool WrittenByItself() {
    // The writer thread sets the flag under the same mutex.
    std::lock_guard lock(mutex_);
    return byItself_;
  }
  void Write() {
    {
      // The lock is given up before the join: the writer needs this mutex to wake from its wait,
      // and holding it here would block both threads for good.
      std::lock_guard lock(mutex_);
      go_ = true;
    }
    told_.notify_all();
    // After the first call the thread is no longer joinable, so the destructor may call Write()
    // again after a test has done so.
    if (writer_.joinable()) writer_.join();
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
  std::mutex mutex_;
  std::condition_variable told_;
  bool go_ = false;
  bool byItself_ = false;
  std::thread writer_;
};

// A file named at start, then a file imported, that stall hold neither the window nor its OK: the
// window runs posted calls, its controls wait, OK writes nothing, and what comes through the file
// once it is written is shown. An export over a file that stalls does not hold the window either.
TEST_F(MenuTest, AConfigurationFileThatStallsHoldsNeitherTheWindowNorItsOk) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 2), RegStatus::Ok);
  // Finishes queued writes first, so the file cannot change after the text for comparison is
  // taken.
  hive().Flush();
  const std::string storeBefore = testsupport::ReadFile(env_.registryFile());
  // Runs once per stalled read: it checks the window while the file has no content yet, tries OK,
  // then releases the file and waits for the result. An ASSERT in here ends the lambda alone, not
  // the test.
  auto stillWaiting = [&](TMainForm& form, LateFile& file) {
    Settle();
    // Had the GUI thread opened the pipe itself, it would have been stuck until the five seconds
    // ran out and the file was written by itself.
    EXPECT_FALSE(file.WrittenByItself()) << "the GUI thread waited for the file";
    EXPECT_TRUE(form.Reading());
    EXPECT_FALSE(form.Soxr->isEnabled());
    EXPECT_FALSE(form.CBDecodersNumber->isEnabled());
    // Calls the action directly, since a click on the disabled button would do nothing and prove
    // nothing.
    form.ASoxrExecute();
    Settle();
    // Lets a write that OK should not have queued reach the file, so that the comparison would
    // catch it.
    hive().Flush();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(testsupport::ReadFile(env_.registryFile()) == storeBefore) << "OK wrote before the read";
    file.Write();
    ASSERT_TRUE(configurator_tests::RunnerDone(form));
  };
  // Lives outside the blocks because the import and the export continue with the same window and
  // its state.
  std::unique_ptr<TMainForm> form;
  {
    SCOPED_TRACE("a start with the file");
    LateFile file(File("start.ctr"), "[Global]\r\nKolKan=4\r\n[4]\r\nDecoderType=21\r\n");
    ASSERT_TRUE(file.Made());
    // MakeForm cannot be used: it waits for the runner, which here waits for a file that is not
    // written yet.
    form = std::make_unique<TMainForm>(QStringList{file.Name()}, hive(), g_, channels_, params_);
    form->SetProgramPath(ProgramPath());
    form->show();
    stillWaiting(*form, file);
    // Four comes from the file; the store says two.
    EXPECT_EQ(form->DecodersNumber(), 4);
    ASSERT_NE(form->DecoderFrame(3), nullptr);
    EXPECT_EQ(channels_[3].DecoderType, 21);
  }
  {
    SCOPED_TRACE("an import");
    LateFile file(File("import.ctr"), "[Global]\r\nKolKan=3\r\n[3]\r\nDecoderType=6\r\n");
    ASSERT_TRUE(file.Made());
    answer_ = file.Name();
    form->AReadReg->trigger();
    stillWaiting(*form, file);
    EXPECT_EQ(form->DecodersNumber(), 3);
    // The count goes from four to three, so the row of the fourth decoder has to be gone.
    EXPECT_EQ(form->DecoderFrame(3), nullptr);
    EXPECT_EQ(channels_[2].DecoderType, 6);
    EXPECT_TRUE(form->Soxr->isEnabled());
  }
  {
    SCOPED_TRACE("an export over a file that stalls: its sections are kept");
    // The old file has a section the program does not know, and the export has to read it before
    // writing in order to keep it.
    LateFile file(File("export.ctr"), "[Foreign]\r\nKey=7\r\n");
    ASSERT_TRUE(file.Made());
    answer_ = file.Name();
    form->ASoxrReg->trigger();
    Settle();
    EXPECT_FALSE(file.WrittenByItself()) << "the GUI thread waited for the file";
    file.Write();
    ASSERT_TRUE(configurator_tests::RunnerDone(*form));
    // The writer thread has ended by now, so what is read here is what the export left at that
    // path.
    TIniFile ini(File("export.ctr"));
    ASSERT_EQ(ini.Load(), 0);
    // Three decoders and type 6 come from the import before, the value 7 from the old file: old
    // and new content stand side by side.
    EXPECT_EQ(ini.ReadInteger("Global", "KolKan", 0), 3);
    EXPECT_EQ(ini.ReadInteger("3", "DecoderType", 0), 6);
    EXPECT_EQ(ini.ReadInteger("Foreign", "Key", 0), 7);
  }
}

// Drops warnings, because the test judges the configuration by the values read.
class NullUi : public IConfigStoreUi {
 public:
  void Warning(std::string_view) override {}
  bool Confirm(std::string_view) override { return true; }
};

// A new user's way: export a ".ctr", start the editor with it on another PC (an empty store),
// confirm, and the measuring program reads the configuration.
TEST_F(MenuTest, ExportedFileStartsTheEditorAndReachesTheMeasuringProgram) {
  ASSERT_EQ(hive().WriteDword(kGlobalKey, "KolKan", 2), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(2), "DecoderType", 23), RegStatus::Ok);
  ASSERT_EQ(hive().WriteDword(ChannelKey(2), "MODBUS_DeviceAddress", 9), RegStatus::Ok);
  {
    auto form = MakeForm();
    // Fourteen hex digits that must come back unchanged through the exported file, the store and
    // the measuring program's reader.
    form->DecoderFrame(0)->EDatchikID->setText("00A1B2C3D4E5F6");
    answer_ = QString::fromStdString(File().string());
    form->ASoxrRegExecute();
    ASSERT_TRUE(configurator_tests::RunnerDone(*form));
    form->AVixExecute();
  }
  // Stands for the other PC. Both the store file and the channels in memory are cleared; otherwise
  // old values could hide something missing from the exported file.
  std::filesystem::remove(env_.registryFile());
  for (ChannelConfig& c : channels_) c = ChannelConfig();
  auto form = MakeForm({QString::fromStdString(File().string())});
  // The store is gone, so the count of two can come only from the file.
  EXPECT_EQ(form->DecodersNumber(), 2);
  form->Soxr->click();
  EXPECT_TRUE(configurator_tests::ClosedAfterWrites(hive(), *form));

  NullUi ui;
  // Fresh structures, so nothing the editor holds in memory can reach the checks; the values have
  // to come through the store.
  GlobalSettings g;
  ChannelTable channels;
  ProcessGlobals process;
  TConfigStore store(ui, hive(), g, channels, process);
  ASSERT_TRUE(store.ReadConfigFromRegistry());
  EXPECT_EQ(g.KolKan, 2);
  EXPECT_EQ(channels[0].IdText(), "00A1B2C3D4E5F6");
  EXPECT_EQ(channels[1].DecoderType, 23);
  EXPECT_EQ(channels[1].MODBUS_DeviceAddress, 9);
}

// ---- Language --------------------------------------------------------------------------------

std::optional<std::string> Override(RegistryHive& hive, const QString& path) {
  // A failed read gives no value, so a missing entry differs from one stored as empty text.
  std::string value;
  if (hive.ReadString(platform::kLanguageOverrideKey, path.toStdString(), value) != RegStatus::Ok) return {};
  return value;
}

TEST_F(MenuTest, EnglishIsWrittenForEveryProgramAndTakesEffectAtTheNextStart) {
  auto form = MakeForm();
  // The programs are expected side by side in the editor's own folder, with the editor first.
  const QString folder = QString::fromStdString((env_.root() / "bin").string());
  EXPECT_EQ(form->SuiteProgramPaths(),
            QStringList({folder + "/Configurator", folder + "/Transducer", folder + "/Review",
                         folder + "/Initiator", folder + "/Tamsin", folder + "/Hemlix", folder + "/Bramwell",
                         folder + "/Quillon"}));
  {
    // The scope ends right after the check, so a box that appears later in the test counts as
    // unexpected again.
    Boxes boxes;
    form->MIEnglish->trigger();
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Information);
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Выбор языка"));
    EXPECT_EQ(boxes.shown[0].text,
              QStringLiteral("Вами было запрошено изменение языка.\nЭто изменение вступит в "
                             "силу после перезапуска программы"));
  }
  // The check marks follow the choice at once, although the language itself waits for the next
  // start.
  EXPECT_TRUE(form->MIEnglish->isChecked());
  EXPECT_FALSE(form->MIRussian->isChecked());
  for (const QString& path : form->SuiteProgramPaths())
    EXPECT_EQ(Override(hive(), path), "ENU") << path.toStdString();
  std::vector<std::string> names;
  ASSERT_EQ(hive().ValueNames(platform::kLanguageOverrideKey, names), RegStatus::Ok);
  // Eight names for eight programs: nothing else was written under the key.
  EXPECT_EQ(names.size(), 8u);
  EXPECT_EQ(form->HelpFileName(), QStringLiteral("Configurator_ru.chm"));  // until the next start
  form->close();
  // The measuring program's reader sees it under its own path.
  EXPECT_TRUE(platform::ReadLanguageOverride((folder + "/Transducer").toStdString(), hive()).english);
  // A new window stands for the next start and takes the language from the stored value.
  auto next = MakeForm();
  EXPECT_EQ(next->HelpFileName(), QStringLiteral("Configurator_en.chm"));
  EXPECT_TRUE(next->MIEnglish->isChecked());
  // Back to Russian.
  {
    Boxes boxes;
    next->MIRussian->trigger();
  }
  // Going back writes "RUS" for each program instead of deleting its value.
  for (const QString& path : next->SuiteProgramPaths()) EXPECT_EQ(Override(hive(), path), "RUS");
}

TEST_F(MenuTest, StartUpLanguageCheck) {
  struct Case {
    const char* name;
    // nullopt means that the editor has no value of its own.
    std::optional<const char*> value;  // the editor's own value
    const char* system;
    const char* help;
    bool english;
    QStringList captions;  // MILanguage, MIRussian, MIEnglish
  };
  const QStringList russian{"Выбор языка", "Русский", "Английский"};
  // Only the exact text "ENU" turns English on; "enu" and "DEU" leave the Russian help file. With
  // no value, the system language decides nothing but the captions: on a German system they are
  // English, so the user can find the menu, while the help file and the check mark stay Russian.
  const Case cases[] = {
      {"ENU", "ENU", "German", "Configurator_en.chm", true, russian},
      {"lower case", "enu", "German", "Configurator_ru.chm", false, russian},
      {"another code", "DEU", "German", "Configurator_ru.chm", false, russian},
      {"absent, not Russian",
       std::nullopt,
       "German",
       "Configurator_ru.chm",
       false,
       {"Select Language", "Russian", "English"}},
      {"absent, Russian", std::nullopt, "Russian", "Configurator_ru.chm", false, russian},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Removes the values of the case before. The result is not checked, as the key may not exist
    // yet.
    hive().DeleteKey(platform::kLanguageOverrideKey);
    if (k.value) {
      ASSERT_EQ(hive().WriteString(platform::kLanguageOverrideKey, ProgramPath().toStdString(), *k.value),
                RegStatus::Ok);
    }
    // Another program's value does not count for the editor.
    ASSERT_EQ(hive().WriteString(platform::kLanguageOverrideKey, "/elsewhere/Configurator", "ENU"),
              RegStatus::Ok);
    // The key now exists in every case because of the other program's entry, so the "absent" cases
    // test a missing value and not a missing key.
    auto form = MakeForm({}, k.system);
    EXPECT_EQ(form->HelpFileName(), QString::fromUtf8(k.help));
    EXPECT_EQ(form->MIEnglish->isChecked(), k.english);
    EXPECT_EQ(form->MIRussian->isChecked(), !k.english);
    EXPECT_EQ(QStringList({form->MILanguage->title(), form->MIRussian->text(), form->MIEnglish->text()}),
              k.captions);
  }
}

// A store that cannot be written: nothing is written, and the window says so as it says every
// registry failure, after the notice.
TEST_F(MenuTest, AnUnwritableStoreWritesNoLanguageAndSaysSo) {
  auto form = MakeForm();
  // Damaged after the window has read its configuration, so the start passes and only the language
  // write fails.
  testsupport::WriteFile(env_.registryFile(), "not a registry file");
  Boxes boxes;
  form->MIEnglishClick();
  // The write fails in the queue and its result is posted to the GUI thread, so both the flush and
  // Settle are needed before the second box can appear.
  hive().Flush();
  Settle();
  // One notice and one warning, although eight programs' values failed to be written.
  ASSERT_EQ(boxes.shown.size(), 2u);
  EXPECT_EQ(boxes.shown[1].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes.shown[1].text,
            QString::fromStdString(std::string(kErrReestr) + std::string(platform::kLanguageOverrideKey)));
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), "not a registry file");
}

// Another program's transaction holds the registry's lock: the language menu returns at once (the
// lock is still held when it does), and every program's value reaches the file once the lock frees.
TEST_F(MenuTest, TheLanguageNeverWaitsForAnotherProgramsLock) {
  // Made before the lock is taken, so the window's own reading of the registry does not meet it.
  auto form = MakeForm();
  testsupport::HeldWhileCalled lock(env_.registryFile());
  ASSERT_TRUE(lock.Locked());
  {
    // Collects the notice about the restart, which would otherwise fail the test.
    Boxes boxes;
    form->MIEnglishClick();
  }
  // Asked before the flush, which waits for the queued writes and so would hide whether the menu
  // itself had waited.
  EXPECT_TRUE(lock.Returned()) << "the GUI thread waited for the other program's lock";
  hive().Flush();
  // A second hive on the same file, so the check proves the values are on disk and not just in the
  // hive the window uses.
  RegistryHive onDisk(env_.registryFile());
  for (const QString& path : form->SuiteProgramPaths())
    EXPECT_EQ(Override(onDisk, path), "ENU") << path.toStdString();
}

}  // namespace
