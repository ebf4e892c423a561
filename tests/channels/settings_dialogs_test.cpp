// The settings dialogs both programs show: the user modes, the extra decoder parameters and the
// general settings, driven through their widgets on a temporary registry and HOME.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "archive/archive_file_io.h"
#include "channels/dialogs/additional_params.h"
#include "channels/dialogs/form_global.h"
#include "channels/dialogs/number_edit.h"
#include "channels/dialogs/parity_captions.h"
#include "channels/dialogs/user_mode_dialogs.h"
#include "channels/recording/config_store.h"
#include "channels/recording/host.h"
#include "channels/recording/user_modes.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "platform/registry.h"
#include "tests/support/eventually.h"
#include "tests/support/message_boxes.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"
#include "tools/held_hive_reads.h"

namespace {

::testing::Environment* const kQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("settings_dialogs_test"));

// Records every message box and answers it with `answer`.
using Boxes = testsupport::RecordedBoxes;

// Turns the event loop until the mode dialog's check of a typed password has answered.
bool Answered(TFUserModeDialog& dialog) {
  return testsupport::Eventually([&dialog] {
    QCoreApplication::processEvents();
    return !dialog.Checking();
  });
}

// Turns the event loop until the general settings' folder history has been read into its box.
bool HistoryRead(TFormGlobal& dialog) {
  return testsupport::Eventually([&dialog] {
    QCoreApplication::processEvents();
    return dialog.HistoryLoaded();
  });
}

// Turns the event loop until the general settings' folder has been made or found.
bool FolderAnswered(TFormGlobal& dialog) {
  return testsupport::Eventually([&dialog] {
    QCoreApplication::processEvents();
    return !dialog.CheckingFolder();
  });
}

class DialogsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Globals().AdministratorMode = 0;
    Globals().CalibratorMode = 0;
    savedMark_ = UserFormatSettings().decimalSeparator;
  }
  void TearDown() override {
    Globals().AdministratorMode = 0;
    Globals().CalibratorMode = 0;
    UserFormatSettings().decimalSeparator = savedMark_;
    platform::SetModalDialogHandler({});
  }
  testsupport::TempEnvironment env_;
  platform::RegistryHive hive_{env_.registryFile()};
  char savedMark_ = '.';
};

// ---- User modes --------------------------------------------------------------------------------

TEST_F(DialogsTest, ModeDialogsSetAndClearTheirFlag) {
  struct Case {
    const char* name;
    UserMode mode;
    int entry;  // 0 "Оператор", 1 the raised mode
    const char* password;
    uint8_t before;
    uint8_t after;
    bool box;  // "Введен неверный пароль!" shown, dialog left open
  };
  const Case cases[] = {
      {"operator clears", UserMode::Administrator, 0, "8416", 1, 0, false},
      {"right sets", UserMode::Administrator, 1, "8416", 0, 1, false},
      {"calibrator right", UserMode::Calibrator, 1, "7391", 0, 1, false},
      {"wrong clears", UserMode::Administrator, 1, "1234", 1, 0, true},
      {"trailing blank", UserMode::Calibrator, 1, "7391 ", 0, 0, true},
      {"five characters", UserMode::Administrator, 1, "84160", 1, 0, true},
      {"other mode's password", UserMode::Calibrator, 1, "8416", 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    uint8_t& flag =
        c.mode == UserMode::Administrator ? Globals().AdministratorMode : Globals().CalibratorMode;
    flag = c.before;
    Boxes boxes;
    std::unique_ptr<TFUserModeDialog> dlg;
    if (c.mode == UserMode::Administrator)
      dlg = std::make_unique<TFAdmin>(nullptr, hive_);
    else
      dlg = std::make_unique<TFCalibration>(nullptr, hive_);
    dlg->show();
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Выбор режима"));
    EXPECT_EQ(dlg->EParol->maxLength(), 8);
    EXPECT_EQ(dlg->EParol->echoMode(), QLineEdit::Password);
    dlg->ComboBox1->setCurrentIndex(c.entry);
    dlg->EParol->setText(QString::fromUtf8(c.password));
    dlg->BitBtn1->click();
    ASSERT_TRUE(Answered(*dlg));
    EXPECT_EQ(flag, c.after);
    ASSERT_EQ(boxes.shown.size(), c.box ? 1u : 0u);
    if (c.box) {
      EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Введен неверный пароль!\n\nПовторите ввод."));
      EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Выбор режима"));
      EXPECT_EQ(boxes.shown[0].icon, QMessageBox::Critical);
      EXPECT_TRUE(dlg->isVisible());
      EXPECT_EQ(dlg->EParol->selectedText(), dlg->EParol->text());
    } else {
      EXPECT_EQ(dlg->result(), QDialog::Accepted);
    }
  }
}

TEST_F(DialogsTest, CloseKeepsTheModeAndAStoredPasswordReplacesTheDefault) {
  Globals().AdministratorMode = 1;
  {
    TFAdmin dlg(nullptr, hive_);
    dlg.show();
    dlg.EParol->setText(QStringLiteral("0000"));
    dlg.BitBtn2->click();
    EXPECT_EQ(Globals().AdministratorMode, 1);
  }
  ASSERT_EQ(SetUserModePassword(UserMode::Administrator, "2468", hive_, 1000), platform::RegStatus::Ok);
  Globals().AdministratorMode = 0;
  Boxes boxes;
  TFAdmin dlg(nullptr, hive_);
  dlg.EParol->setText(QStringLiteral("8416"));
  dlg.BitBtn1->click();
  ASSERT_TRUE(Answered(dlg));
  EXPECT_EQ(Globals().AdministratorMode, 0);
  EXPECT_EQ(boxes.shown.size(), 1u);
  dlg.EParol->setText(QStringLiteral("2468"));
  dlg.BitBtn1->click();
  ASSERT_TRUE(Answered(dlg));
  EXPECT_EQ(Globals().AdministratorMode, 1);
}

// The store held by a slow disk: OK returns at once with the fields disabled, the store is read on
// the dialog's own thread, and the answer comes once the store lets go. "Закрыть" while a check
// runs drops its answer: the mode stays as it was.
TEST_F(DialogsTest, APasswordIsCheckedOffTheGuiThreadAndClosingDropsItsAnswer) {
  for (const bool closeMeanwhile : {false, true}) {
    SCOPED_TRACE(closeMeanwhile ? "closed while checking" : "answered");
    Globals().AdministratorMode = 0;
    Boxes boxes;
    hivehold::HeldHiveReads held(hive_);
    TFAdmin dlg(nullptr, hive_);
    dlg.show();
    dlg.EParol->setText(QStringLiteral("8416"));
    dlg.BitBtn1->click();
    ASSERT_TRUE(held.WaitReads(1));
    EXPECT_TRUE(dlg.Checking());
    EXPECT_FALSE(dlg.BitBtn1->isEnabled());
    EXPECT_FALSE(dlg.EParol->isEnabled());
    EXPECT_FALSE(held.ReadOn(std::this_thread::get_id()));
    if (closeMeanwhile) {
      dlg.BitBtn2->click();
      EXPECT_FALSE(dlg.Checking());
    }
    held.Release();
    ASSERT_TRUE(Answered(dlg));
    // A dropped answer never comes: nothing is left posted to turn it in.
    QCoreApplication::processEvents();
    EXPECT_EQ(Globals().AdministratorMode, closeMeanwhile ? 0 : 1);
    EXPECT_EQ(dlg.result(), closeMeanwhile ? QDialog::Rejected : QDialog::Accepted);
    EXPECT_TRUE(boxes.shown.empty());
  }
}

// ---- Extra decoder parameters --------------------------------------------------------------------

ChannelConfig StoredChannel() {
  ChannelConfig c;
  c.MultiplierFactors = {1.23456f, 2, 3, 4, 5, 6};
  c.SpeedMeasurementPeriod = 100;
  c.MinimumSpeed = 10;
  c.FilterIndex = 1;
  c.RollerDiameter = 0;
  return c;
}

TEST_F(DialogsTest, ExtraParametersStoreClampedValues) {
  ChannelConfig c = StoredChannel();
  Boxes boxes;
  TFAdditionalParameters dlg(nullptr, 2, &c, hive_);
  EXPECT_EQ(dlg.windowTitle(), QStringLiteral("Дополнительные параметры декодера 3"));
  EXPECT_FALSE(dlg.EMultiplierFactor->isVisibleTo(&dlg));
  EXPECT_FALSE(dlg.P_RollerDiameter->isVisibleTo(&dlg));
  dlg.CSEAxisBaseMax->setText(QStringLiteral("150"));
  dlg.CSEAxisSpeedMax->setText(QStringLiteral("150"));
  dlg.CSEAxisPowerMax->setText(QStringLiteral("99999999"));
  dlg.ESpeedMeasurementPeriod->setText(QStringLiteral("5"));
  dlg.EMinimumSpeed->setText(QStringLiteral("0"));
  dlg.CBFilterType->setCurrentIndex(3);
  dlg.VneshnDatchSkor->setChecked(true);
  dlg.CBInversion->setChecked(true);
  dlg.BBtnOKClick();
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_TRUE(boxes.shown.empty());
  EXPECT_EQ(c.Sensors[0].MaxY, 150);
  EXPECT_EQ(c.Sensors[0].MinY, -150);
  EXPECT_EQ(c.Sensors[6].MaxY, 150);
  EXPECT_EQ(c.Sensors[6].MinY, 0);
  EXPECT_EQ(c.Sensors[7].MaxY, 10000000);
  EXPECT_EQ(c.Sensors[7].MinY, -10000000);
  EXPECT_EQ(c.SpeedMeasurementPeriod, 10u);
  EXPECT_EQ(c.MinimumSpeed, 1u);
  EXPECT_EQ(c.FilterIndex, 3u);
  EXPECT_EQ(c.VneshnDatchSkor, 1);
  EXPECT_EQ(c.Inversion, 1);
  // Operator mode: the factors stay exactly as they were; a hidden roller panel gives 700.
  EXPECT_EQ(c.MultiplierFactors, (std::array<float, 6>{1.23456f, 2, 3, 4, 5, 6}));
  EXPECT_EQ(c.RollerDiameter, 700);

  TFAdditionalParameters again(nullptr, 2, &c, hive_);
  again.ESpeedMeasurementPeriod->setText(QStringLiteral("9000"));
  again.BBtnOKClick();
  EXPECT_EQ(c.SpeedMeasurementPeriod, 8000u);
}

TEST_F(DialogsTest, ExtraParametersRollerDiameter) {
  struct Case {
    uint8_t fenwey;
    int16_t stored;
    const char* typed;
    int16_t expected;
  };
  const Case cases[] = {
      {0, 0, nullptr, 700},   {0, 1500, nullptr, 1500}, {0, 2001, nullptr, 700},
      {1, 350, nullptr, 350}, {1, 350, "5000", 2000},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.stored);
    ChannelConfig c = StoredChannel();
    c.Fenwey = k.fenwey;
    c.RollerDiameter = k.stored;
    TFAdditionalParameters dlg(nullptr, 0, &c, hive_);
    EXPECT_EQ(dlg.P_RollerDiameter->isVisibleTo(&dlg), k.fenwey != 0);
    if (k.typed) dlg.E_RollerDiameter->setText(QString::fromLatin1(k.typed));
    dlg.BBtnOKClick();
    EXPECT_EQ(c.RollerDiameter, k.expected);
  }
}

TEST_F(DialogsTest, ExtraParametersFactorInCalibratorMode) {
  struct Case {
    char mark;
    const char* text;
    bool stored;
    float factor;
  };
  const Case cases[] = {
      {',', "1,5", true, 1.5f},
      {',', "1.5", true, 1.5f},
      {'.', "1.5", true, 1.5f},
      {'.', "abc", false, 1.23456f},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.text);
    UserFormatSettings().decimalSeparator = k.mark;
    Globals().CalibratorMode = 0;
    ChannelConfig c = StoredChannel();
    Boxes boxes;
    platform::SetModalDialogHandler([](QDialog& d) {
      auto& cal = dynamic_cast<TFCalibration&>(d);
      cal.EParol->setText(QStringLiteral("7391"));
      cal.BitBtn1Click();
      Answered(cal);
      return int(cal.result());
    });
    TFAdditionalParameters dlg(nullptr, 0, &c, hive_);
    dlg.CSEAxisBaseMax->setText(QStringLiteral("400"));
    dlg.Button1->click();
    ASSERT_EQ(Globals().CalibratorMode, 1);
    EXPECT_TRUE(dlg.EMultiplierFactor->isVisibleTo(&dlg));
    dlg.EMultiplierFactor->setText(QString::fromLatin1(k.text));
    dlg.BBtnOKClick();
    EXPECT_EQ(c.MultiplierFactors[0], k.factor);
    EXPECT_EQ(c.MultiplierFactors[5], 6.0f);  // the others are never touched
    if (k.stored) {
      EXPECT_TRUE(boxes.shown.empty());
      EXPECT_EQ(c.Sensors[0].MaxY, 400);
    } else {
      // A bad factor stores nothing at all.
      ASSERT_EQ(boxes.shown.size(), 1u);
      EXPECT_EQ(boxes.shown[0].text, QStringLiteral("Неверный коэффициент калибровки"));
      EXPECT_EQ(c.Sensors[0].MaxY, 0);
      EXPECT_NE(dlg.result(), QDialog::Accepted);
    }
  }
}

TEST_F(DialogsTest, ExtraParametersRefuseAnEmptyFieldWithoutStoring) {
  ChannelConfig c = StoredChannel();
  Boxes boxes;
  TFAdditionalParameters dlg(nullptr, 0, &c, hive_);
  dlg.CSEAxisBaseMax->setText(QStringLiteral("300"));
  dlg.EMinimumSpeed->clear();
  dlg.BBtnOKClick();
  ASSERT_EQ(boxes.shown.size(), 1u);
  EXPECT_EQ(c.Sensors[0].MaxY, 0);
  EXPECT_NE(dlg.result(), QDialog::Accepted);
}

// ---- General settings --------------------------------------------------------------------------

class FormGlobalTest : public DialogsTest {
 protected:
  void SetUp() override {
    DialogsTest::SetUp();
    previous_ =
        TFormGlobal::SetFolderChooser([this](QWidget*, const QString&, const QString&) { return chosen_; });
  }
  void TearDown() override {
    TFormGlobal::SetFolderChooser(previous_);
    DialogsTest::TearDown();
  }
  static std::vector<std::string> History() {
    std::ifstream in(TFormGlobal::HistoryFile(), std::ios::binary);
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines.push_back(platform::Cp1251ToUtf8(line));
    }
    return lines;
  }
  std::string Folder(const std::string& name) { return (env_.root() / name).string(); }

  QString chosen_;
  TFormGlobal::FolderChooser previous_;
};

TEST_F(FormGlobalTest, NumbersAreClampedAndListsWithoutSelectionKeepTheirValue) {
  GlobalSettings g;
  g.ModbusComPortSpeedIndex = 8;  // 128000: not on the list
  g.ModbusComPortParity = 1;
  g.ModbusComPortNumber = 77;  // no such port
  TFormGlobal dlg(nullptr, g);
  ASSERT_TRUE(HistoryRead(dlg));
  EXPECT_EQ(dlg.ModbusComPortSpeedIndex->currentIndex(), -1);
  EXPECT_EQ(dlg.ModbusComPortParity->currentText(), QStringLiteral("Дополнение до четности"));
  EXPECT_FALSE(dlg.CheckTochnost->isVisibleTo(&dlg));
  dlg.CBArhiveCatalogName->setEditText(QString::fromStdString(Folder("Archive")));
  dlg.CSEKUZ->setText(QStringLiteral("9999"));
  dlg.CSEIntervZapisi->setText(QStringLiteral("100000"));
  dlg.CSEIntervObnov->setText(QStringLiteral("0"));
  dlg.CSEAxisBotMax->setText(QStringLiteral("601"));
  dlg.EMainServerPortNumber->setText(QStringLiteral("70000"));
  dlg.CheckZvuk->setChecked(true);
  dlg.AOKExitExecute();
  ASSERT_TRUE(FolderAnswered(dlg));
  EXPECT_EQ(dlg.result(), QDialog::Accepted);
  EXPECT_EQ(g.KUZ, 5000);
  EXPECT_EQ(g.IntervZapisi, 86400);
  EXPECT_EQ(g.IntervObnov, 1);
  EXPECT_EQ(g.AxisMaxInt, 600);
  EXPECT_EQ(g.MainServerPortNumber, 65535u);
  EXPECT_EQ(g.ModbusComPortSpeedIndex, 8);
  EXPECT_EQ(g.ModbusComPortNumber, 77);
  EXPECT_EQ(g.ModbusComPortParity, 1);
  EXPECT_EQ(g.EstZvuk, 1);
  EXPECT_EQ(platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR), Folder("Archive"));
  EXPECT_TRUE(std::filesystem::is_directory(Folder("Archive")));
}

TEST_F(FormGlobalTest, HistoryFirstEntryPickAndSixthFolder) {
  GlobalSettings g;
  platform::PutCp1251Field(Folder("stored"), g.ARXDIR, sizeof g.ARXDIR);
  {
    // No history yet: the box holds ARXDIR alone.
    TFormGlobal dlg(nullptr, g);
    ASSERT_TRUE(HistoryRead(dlg));
    EXPECT_EQ(dlg.CBArhiveCatalogName->count(), 1);
    EXPECT_EQ(dlg.CBArhiveCatalogName->currentText(), QString::fromStdString(Folder("stored")));
  }
  std::filesystem::create_directories(TFormGlobal::HistoryFile().parent_path());
  testsupport::WriteFile(TFormGlobal::HistoryFile(),
                         Folder("a") + "\r\n" + Folder("b") + "\r\n" + Folder("c") + "\r\n");
  {
    // The history's first entry is shown and stored by OK.
    TFormGlobal dlg(nullptr, g);
    ASSERT_TRUE(HistoryRead(dlg));
    EXPECT_EQ(dlg.CBArhiveCatalogName->currentText(), QString::fromStdString(Folder("a")));
    dlg.AOKExitExecute();
    ASSERT_TRUE(FolderAnswered(dlg));
    EXPECT_EQ(platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR), Folder("a"));
  }
  {
    // A pick is saved at once, even when the dialog is cancelled.
    TFormGlobal dlg(nullptr, g);
    ASSERT_TRUE(HistoryRead(dlg));
    dlg.CBArhiveCatalogNameChange(2);
    dlg.ACancelExitExecute();
    EXPECT_TRUE(testsupport::Eventually(  // written on the dialog's runner
        [&] {
          return History() == std::vector<std::string>{Folder("c"), Folder("a"), Folder("b")};
        }));
  }
  {
    // Chosen folders go on top; a sixth drops the oldest.
    TFormGlobal dlg(nullptr, g);
    ASSERT_TRUE(HistoryRead(dlg));
    for (const char* name : {"d", "e", "f"}) {
      chosen_ = QString::fromStdString(Folder(name));
      dlg.ViborBtn->click();
    }
    EXPECT_TRUE(testsupport::Eventually([&] {
      return History() ==
             std::vector<std::string>{Folder("f"), Folder("e"), Folder("d"), Folder("c"), Folder("a")};
    }));
    EXPECT_EQ(dlg.CBArhiveCatalogName->currentText(), QString::fromStdString(Folder("f")));
  }
}

TEST_F(FormGlobalTest, RefusedFolderStoresNothing) {
  testsupport::WriteFile(env_.root() / "file", "x");
  struct Case {
    std::string folder;
    const char* textStart;
  };
  const Case cases[] = {
      {(env_.root() / "file" / "below").string(), "Невозможно создать каталог "},
      {std::string(256, 'x'), "Имя каталога длиннее"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.textStart);
    GlobalSettings g;
    Boxes boxes;
    TFormGlobal dlg(nullptr, g);
    ASSERT_TRUE(HistoryRead(dlg));
    dlg.CBArhiveCatalogName->setEditText(QString::fromStdString(k.folder));
    dlg.CSEKUZ->setText(QStringLiteral("7"));
    dlg.AOKExitExecute();
    ASSERT_TRUE(FolderAnswered(dlg));
    ASSERT_EQ(boxes.shown.size(), 1u);
    EXPECT_TRUE(boxes.shown[0].text.startsWith(QString::fromUtf8(k.textStart)));
    EXPECT_EQ(boxes.shown[0].title, QStringLiteral("Общие параметры"));
    EXPECT_NE(dlg.result(), QDialog::Accepted);
    EXPECT_EQ(g.KUZ, 1);
    EXPECT_EQ(g.ARXDIR[0], '\0');
  }
}

// A disk that does not answer: making a folder waits until the test lets it go, and the threads
// that made one are noted.
class StallingFolderIo : public archive::ArchiveFileIo {
 public:
  int Open(const std::string& path, bool forWriting) override {
    return archive::PosixArchiveFileIo().Open(path, forWriting);
  }
  void Close(int fd) override { archive::PosixArchiveFileIo().Close(fd); }
  int64_t ReadAt(int fd, void* b, size_t n, uint64_t at) override {
    return archive::PosixArchiveFileIo().ReadAt(fd, b, n, at);
  }
  int64_t WriteAt(int fd, const void* b, size_t n, uint64_t at) override {
    return archive::PosixArchiveFileIo().WriteAt(fd, b, n, at);
  }
  int64_t Size(int fd) override { return archive::PosixArchiveFileIo().Size(fd); }
  int MakeFolder(const std::string& path) override {
    {
      std::unique_lock lock(mutex_);
      threads_.push_back(std::this_thread::get_id());
      changed_.notify_all();
      changed_.wait(lock, [this] { return released_; });
    }
    return archive::PosixArchiveFileIo().MakeFolder(path);
  }
  bool WaitCalled() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [this] { return !threads_.empty(); });
  }
  bool CalledOn(std::thread::id thread) {
    std::lock_guard lock(mutex_);
    return std::find(threads_.begin(), threads_.end(), thread) != threads_.end();
  }
  void Release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::thread::id> threads_;
  bool released_ = false;
};

// OK with the archive folder on a disk that does not answer: the dialog stays responsive with OK
// and the folder disabled, the folder is made on another thread, and the settings are stored once
// it is there. "Отказ" meanwhile stores nothing, also when the answer comes after it.
TEST_F(FormGlobalTest, TheFolderIsMadeOffTheGuiThreadAndCancelDropsItsAnswer) {
  for (const bool cancelMeanwhile : {false, true}) {
    SCOPED_TRACE(cancelMeanwhile ? "cancelled while the folder is made" : "answered");
    StallingFolderIo io;
    archive::ArchiveFileIo* previous = TFormGlobal::SetFolderIo(&io);
    GlobalSettings g;
    Boxes boxes;
    {
      TFormGlobal dlg(nullptr, g);
      ASSERT_TRUE(HistoryRead(dlg));
      dlg.show();
      dlg.CBArhiveCatalogName->setEditText(QString::fromStdString(Folder("stalled/Archive")));
      dlg.CSEKUZ->setText(QStringLiteral("7"));
      dlg.OKButton->click();
      ASSERT_TRUE(io.WaitCalled());
      EXPECT_TRUE(dlg.CheckingFolder());
      EXPECT_FALSE(dlg.OKButton->isEnabled());
      EXPECT_FALSE(dlg.CBArhiveCatalogName->isEnabled());
      EXPECT_FALSE(io.CalledOn(std::this_thread::get_id()));
      EXPECT_EQ(g.KUZ, 1) << "nothing stored before the folder is there";
      if (cancelMeanwhile) dlg.CancelButton->click();
      io.Release();
      ASSERT_TRUE(FolderAnswered(dlg));
      QCoreApplication::processEvents();
      EXPECT_EQ(dlg.result(), cancelMeanwhile ? QDialog::Rejected : QDialog::Accepted);
    }
    // The dialog's thread is done with the stalling files before they go.
    platform::TRequestRunner::JoinRetired();
    TFormGlobal::SetFolderIo(previous);
    EXPECT_EQ(g.KUZ, cancelMeanwhile ? 1 : 7);
    EXPECT_EQ(platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR),
              cancelMeanwhile ? std::string() : Folder("stalled/Archive"));
    EXPECT_TRUE(std::filesystem::is_directory(Folder("stalled/Archive")));
    EXPECT_TRUE(boxes.shown.empty());
  }
}

class NoBoxes : public IConfigStoreUi {
 public:
  void Warning(std::string_view text) override { ADD_FAILURE() << text; }
  bool Confirm(std::string_view) override { return true; }
};

// The store holds a stored 1 (two stop bits) as the system's code 2; the dialog shows it as the
// list's "2" and OK keeps it, and the store gets the list index back, run after run.
TEST_F(FormGlobalTest, StopBitsRoundTripStoreDialogStore) {
  struct Case {
    uint32_t stored;   // the registry value
    int pick;          // the list index chosen in the dialog (-1: left as shown)
    uint8_t held;      // what the store holds after reading it
    int shown;         // the list index the dialog shows
    uint32_t written;  // the registry value after OK and the write
  };
  const Case cases[] = {
      {1, -1, 2, 1, 1},  // two stop bits, kept
      {0, -1, 0, 0, 0},  // one stop bit, kept
      {0, 1, 0, 0, 1},   // one changed to two
      {1, 0, 2, 1, 0},   // two changed to one
      {2, -1, 2, 1, 1},  // a 2 an earlier version wrote: shown as "2" and stored as its index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "stored " << c.stored << " pick " << c.pick);
    ASSERT_EQ(hive_.WriteDword(kGlobalKey, "ModbusComPortStopBits", c.stored), platform::RegStatus::Ok);
    NoBoxes ui;
    GlobalSettings g;
    std::array<ChannelConfig, kMaxChannels> channels;
    ProcessGlobals process;
    TConfigStore store(ui, hive_, g, channels, process);
    store.SetProgramFolder(env_.root());
    for (int run = 0; run < 2; ++run) {
      SCOPED_TRACE(run);
      ASSERT_TRUE(store.ReadConfigFromRegistry());
      EXPECT_EQ(g.ModbusComPortStopBits, run == 0 ? c.held : (c.written == 1 ? 2 : 0));
      TFormGlobal dlg(nullptr, g);
      ASSERT_TRUE(HistoryRead(dlg));
      const int shown = run == 0 ? c.shown : int(c.written);
      EXPECT_EQ(dlg.ModbusComPortStopBits->currentIndex(), shown);
      if (run == 0 && c.pick >= 0) dlg.ModbusComPortStopBits->setCurrentIndex(c.pick);
      dlg.CBArhiveCatalogName->setEditText(QString::fromStdString(Folder("Archive")));
      dlg.AOKExitExecute();
      ASSERT_TRUE(FolderAnswered(dlg));
      ASSERT_EQ(dlg.result(), QDialog::Accepted);
      std::atomic<int> told{-1};
      store.WriteGlobalSettingsLater([&told](bool ok) { told = ok ? 1 : 0; });
      hive_.Flush();
      ASSERT_EQ(told.load(), 1);
      uint32_t written = 99;
      ASSERT_EQ(hive_.ReadDword(kGlobalKey, "ModbusComPortStopBits", written), platform::RegStatus::Ok);
      EXPECT_EQ(written, c.written);
    }
  }
}

// The folder history is read and written off the GUI thread, through the folder's file seam: with
// the disk held (released by a thread of its own after a while, so a step that waited on the GUI
// thread ends, late), the dialog is made at once with its folder box, its button and OK disabled
// and the history comes into the box once the disk goes on; a pick shows at once and reaches the
// file once the disk goes on.
TEST_F(FormGlobalTest, TheFolderHistoryIsReadAndWrittenOffTheGuiThread) {
  std::filesystem::create_directories(TFormGlobal::HistoryFile().parent_path());
  testsupport::WriteFile(TFormGlobal::HistoryFile(), Folder("a") + "\r\n" + Folder("b") + "\r\n");
  recordingio::ControlledIo io;
  archive::ArchiveFileIo* previous = TFormGlobal::SetFolderIo(&io);
  GlobalSettings g;
  {
    std::unique_ptr<TFormGlobal> dlg;
    struct Step {
      std::function<void()> act;
      std::function<bool()> whole;
    };
    const Step steps[] = {
        {[&] {
           dlg = std::make_unique<TFormGlobal>(nullptr, g);
           EXPECT_FALSE(dlg->HistoryLoaded());
           EXPECT_FALSE(dlg->OKButton->isEnabled());
           EXPECT_FALSE(dlg->CBArhiveCatalogName->isEnabled());
           EXPECT_FALSE(dlg->ViborBtn->isEnabled());
         },
         [&] {
           return dlg->HistoryLoaded() && dlg->CBArhiveCatalogName->count() == 2 &&
                  dlg->CBArhiveCatalogName->currentText() == QString::fromStdString(Folder("a"));
         }},
        {[&] {
           dlg->CBArhiveCatalogNameChange(1);
           EXPECT_EQ(dlg->CBArhiveCatalogName->currentText(), QString::fromStdString(Folder("b")));
         },
         [&] {
           return History() == std::vector<std::string>{Folder("b"), Folder("a")};
         }},
    };
    for (const Step& step : steps) {
      recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
      hold.Hold(std::chrono::seconds(5));
      step.act();
      EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
          << "the history was read or written on the GUI thread";
      hold.Release();
      EXPECT_TRUE(testsupport::Eventually([&] {
        QCoreApplication::processEvents();
        return step.whole();
      }));
    }
  }
  platform::TRequestRunner::JoinRetired();
  TFormGlobal::SetFolderIo(previous);
}

TEST(ParityCaptionsTest, CaptionsFollowTheMaster) {
  EXPECT_STREQ(ParityCaptions(ParityMaster::SystemCode)[1], "Дополнение до нечетности");
  EXPECT_STREQ(ParityCaptions(ParityMaster::SystemCode)[2], "Дополнение до четности");
  EXPECT_STREQ(ParityCaptions(ParityMaster::ModbusManager)[1], "Дополнение до четности");
  EXPECT_STREQ(ParityCaptions(ParityMaster::ModbusManager)[2], "Дополнение до нечетности");
  EXPECT_EQ(ParityMasterOfDecoderType(8), ParityMaster::SystemCode);
  EXPECT_EQ(ParityMasterOfDecoderType(9), ParityMaster::SystemCode);
  EXPECT_EQ(ParityMasterOfDecoderType(7), ParityMaster::ModbusManager);
}

}  // namespace
