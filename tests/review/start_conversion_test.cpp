// The export dialog, offscreen, over channels written with TDirectAccess into a temporary
// archive: the channel boxes and the dialog's height, the refusals that keep it open, the
// placements and folder names, the folder history, the command of the main window, and OK that
// returns while the export's disk is held.
#include "review/start_conversion.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QToolButton>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/ui/archive_globals.h"
#include "channels/window/base_channel.h"
#include "decoders/decoder_codes.h"
#include "export/cells.h"
#include "export/conversions.h"
#include "export/export_thread.h"
#include "export/ui/form_wait.h"
#include "export/wait_listener.h"
#include "foundation/dbg_print.h"
#include "platform/language_override.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/registry.h"
#include "review/main_form.h"
#include "tests/export/export_support.h"
#include "tests/support/eventually.h"
#include "tests/support/qt_environment.h"
#include "tests/support/temp_env.h"
#include "tools/controlled_file_io.h"

namespace {

namespace fs = std::filesystem;
using exporttest::Bits;
using exporttest::NoSensors;
using exporttest::Present;
using exporttest::Times;
using exporttest::WriteChannel;

::testing::Environment* const kStartConversionQt =
    ::testing::AddGlobalTestEnvironment(new testsupport::QtEnvironment("review_start_conversion_test", true));

// Turns the GUI thread's events until condition holds (true) or a generous limit passes.
template <typename Condition>
bool TurnUntil(Condition&& condition) {
  return testsupport::Eventually([&] {
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return condition();
  });
}

// OK, then the GUI thread's turns until the export's files have been made on the session's
// runner (its threads run and its window shows) or a refusal has been told.
void ClickOk(review::TFStartConversion& dialog) {
  EXPECT_TRUE(TurnUntil([&] { return !dialog.Checking(); })) << "the history was never read";
  dialog.OKBtn->click();
  EXPECT_TRUE(TurnUntil([&] { return !dialog.Checking() && !dialog.Session().Preparing(); }))
      << "the files were never made";
}

// OK, then the GUI thread's turns until the export has ended (the dialog accepted, or a refusal
// that started nothing), then until its threads have been joined on the session's runner.
void ClickOkAndFinish(review::TFStartConversion& dialog) {
  EXPECT_TRUE(TurnUntil([&] { return !dialog.Checking(); })) << "the history was never read";
  dialog.OKBtn->click();
  EXPECT_TRUE(TurnUntil([&] { return !dialog.Checking() && !dialog.Session().Running(); }))
      << "the export did not end";
  EXPECT_TRUE(testsupport::Eventually([&] { return !dialog.Session().Ending(); }));
}

class StartConversionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::RegistryHive::SetCurrentUserPath(env_.registryFile());
    SetProgramFolderName(archive::kReviewProgramFolderName);
    fs::create_directories(env_.documents() / "Transducer");
    previousBox_ = platform::SetMessageBoxHandler([this](const platform::MessageBoxRequest& r) {
      boxes_.push_back(r);
      if (answers_.empty()) return QMessageBox::Ok;
      const auto answer = answers_.front();
      answers_.pop_front();
      return answer;
    });
    previousHook_ = TExportSession::SetWindowHook([this](TFormWait& wait) {
      wait.SetBoxPresenter(
          [this](QWidget*, const QString&, const QString& text) { completions_.push_back(text); });
    });
  }
  void TearDown() override {
    TExportSession::SetWindowHook(previousHook_);
    platform::SetMessageBoxHandler(previousBox_);
    platform::SetModalDialogHandler({});
    platform::RegistryHive::SetCurrentUserPath({});
  }

  fs::path Experiment() const { return env_.root() / "Archive" / "JAN-26" / "D05" / "Experiment.001"; }

  // Channels 1 and 3 (0.0002 s and 0.0004 s); channel 2 is a remote channel when `remote`.
  review::ExportSource Source(int slotCount = 3, bool remote = false) {
    if (!fs::exists(Experiment() / "Adapter1")) Write(remote);
    review::ExportSource source;
    source.experimentFolder = Experiment();
    source.experiment.LocalNumber = 1;
    source.slotCount = slotCount;
    source.kuz = 1;
    source.channels[0] = {true, "Канал 1", &configs_[0]};
    source.channels[2] = {true, "Канал 3", &configs_[2]};
    if (remote) source.channels[1] = {true, "Канал 2", &configs_[1]};
    return source;
  }

  void Write(bool remote) {
    WriteChannel(Experiment() / "Adapter1", 1, {{Times(0, 0.0002, 5), 0}}, 0.001, 2,
                 [](int i, int j) { return Bits(float(i) + float(j) * 0.5f); });
    NoSensors(configs_[0]);
    Present(configs_[0], 0, "Сила", 1);
    Present(configs_[0], 1, "Момент", 1);
    configs_[0].DecoderType = 13;
    WriteChannel(Experiment() / "Adapter3", 3, {{Times(0, 0.0004, 3), 0}}, 0.0012, 1,
                 [](int i, int) { return Bits(float(i) * 2.0f); });
    NoSensors(configs_[2]);
    Present(configs_[2], 0, "Давление", 0);
    if (remote) {
      WriteChannel(Experiment() / "Adapter2", 2, {{Times(0, 0.0002, 4), 0}}, 0.0008, 1,
                   [](int i, int) { return Bits(float(i)); });
      NoSensors(configs_[1]);
      Present(configs_[1], 0, "Угол", 0);
      configs_[1].DecoderType = 3;
    }
  }

  std::vector<QString> BoxTexts() const {
    std::vector<QString> out;
    for (const auto& b : boxes_) out.push_back(b.text);
    return out;
  }

  testsupport::TempEnvironment env_;
  std::array<ChannelConfig, kMaxChannels> configs_{};
  std::vector<platform::MessageBoxRequest> boxes_;
  std::deque<QMessageBox::StandardButton> answers_;
  std::vector<QString> completions_;
  platform::MessageBoxHandler previousBox_;
  TExportSession::WindowHook previousHook_;
};

TEST_F(StartConversionTest, OneBoxPerSlotWithAWindowAndTheDialogShorterByTheMissingSlots) {
  review::ExportSource source = Source(3);
  review::TFStartConversion dialog(nullptr, 0, source);
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Экспорт данных в текстовый или аудио файл"));
  EXPECT_EQ(dialog.height(), 431 - 115);
  EXPECT_EQ(dialog.width(), 638);
  EXPECT_EQ(dialog.GB_Channels->height(), 210 - 115);
  EXPECT_EQ(dialog.Bevel1->height(), 417 - 115);
  EXPECT_TRUE(dialog.CheckBox[0]->isVisibleTo(&dialog));
  EXPECT_EQ(dialog.CheckBox[0]->text(), QStringLiteral("Канал 1"));
  EXPECT_FALSE(dialog.CheckBox[1]->isVisibleTo(&dialog)) << "slot 2 has no window";
  EXPECT_TRUE(dialog.CheckBox[2]->isVisibleTo(&dialog));
  for (int i = 3; i < 8; ++i) EXPECT_FALSE(dialog.CheckBox[static_cast<size_t>(i)]->isVisibleTo(&dialog));
  EXPECT_TRUE(dialog.RB_TextFile->isChecked());
  EXPECT_TRUE(dialog.RB_Standard->isChecked());
  EXPECT_FALSE(dialog.ViborBtn->isEnabled());
  EXPECT_FALSE(dialog.CBExportFileName->isEnabled());
  dialog.RB_AudioFile->click();
  EXPECT_FALSE(dialog.CB_Merging->isEnabled());
  dialog.RB_TextFile->click();
  EXPECT_TRUE(dialog.CB_Merging->isEnabled());
  dialog.RB_Manual->click();
  EXPECT_TRUE(dialog.ViborBtn->isEnabled());
  EXPECT_TRUE(dialog.CBExportFileName->isEnabled());

  source.slotCount = 8;
  review::TFStartConversion full(nullptr, 0, source);
  EXPECT_EQ(full.height(), 431);
  source.slotCount = 1;
  review::TFStartConversion one(nullptr, 0, source);
  EXPECT_EQ(one.height(), 431 - 5 * 23) << "at most five slots' worth less";
}

// Eight channels: every channel's row lies whole inside its group, the group inside the dialog;
// for fewer channels the dialog is shorter by the rows it does not show (at most five).
TEST_F(StartConversionTest, EveryChannelRowIsWholeWithEightChannels) {
  review::ExportSource source = Source(3);
  for (int shown = 1; shown <= kMaxChannels; ++shown) {
    for (int i = 0; i < shown; ++i)
      source.channels[size_t(i)] = {true, "Канал " + std::to_string(i + 1), &configs_[0]};
    source.slotCount = shown;
    review::TFStartConversion dialog(nullptr, 0, source);
    dialog.show();
    QCoreApplication::processEvents();
    // Above its bottom frame (the rows stand below the title as laid out).
    const int bottom = dialog.GB_Channels->contentsRect().bottom();
    for (int i = 0; i < shown; ++i) {
      QCheckBox* box = dialog.CheckBox[size_t(i)];
      ASSERT_TRUE(box->isVisible()) << shown << " shown, row " << i + 1;
      EXPECT_LE(box->geometry().bottom(), bottom)
          << shown << " shown: row " << i + 1 << " at " << box->y() << ".." << box->geometry().bottom()
          << " in a group ending at " << bottom;
    }
    EXPECT_TRUE(dialog.rect().contains(dialog.GB_Channels->geometry())) << shown << " shown";
    EXPECT_TRUE(dialog.Bevel1->geometry().contains(dialog.GB_Channels->geometry())) << shown << " shown";
    const int shorter = std::min(5, kMaxChannels - shown) * review::TFStartConversion::kSlotStep;
    EXPECT_EQ(dialog.height(), review::TFStartConversion::kClientHeight - shorter) << shown << " shown";
  }
}

// An export of eight channels, one thread per channel: the bar counts the rows of all of them, so
// it only moves on as they write (never back when a thread ends), never reads its end while the
// threads still write, and is full under the completion box. Each thread moved the bar by a
// whole step ahead of its rows and the bar restarted as each thread ended: "100%" after a moment,
// then a few per cent.
TEST_F(StartConversionTest, TheBarOfEightChannelsOnlyMovesOnAndEndsWithTheJob) {
  constexpr int kRecords = 45000;  // two steps and a part per channel
  review::ExportSource source;
  source.experimentFolder = Experiment();
  source.experiment.LocalNumber = 1;
  source.slotCount = kMaxChannels;
  source.kuz = 1;
  for (int c = 0; c < kMaxChannels; ++c) {
    WriteChannel(Experiment() / ("Adapter" + std::to_string(c + 1)), c + 1, {{Times(0, 0.001, kRecords), 0}},
                 kRecords * 0.001, 1, [c](int i, int) { return Bits(float(i + c)); });
    NoSensors(configs_[size_t(c)]);
    Present(configs_[size_t(c)], 0, "Сила", 1);
    source.channels[size_t(c)] = {true, "Канал " + std::to_string(c + 1), &configs_[size_t(c)]};
  }
  struct Reading {
    int value, maximum;
    bool completed;
  };
  auto readings = std::make_shared<std::vector<Reading>>();
  TExportSession::SetWindowHook([this, readings](TFormWait& wait) {
    wait.SetBoxPresenter([this, readings, w = &wait](QWidget*, const QString&, const QString& text) {
      readings->push_back({w->ProgressBar1()->value(), w->ProgressBar1()->maximum(), true});
      completions_.push_back(text);
    });
    QObject::connect(wait.ProgressBar1(), &QProgressBar::valueChanged, &wait, [readings, w = &wait](int v) {
      readings->push_back({v, w->ProgressBar1()->maximum(), w->Completed()});
    });
  });
  review::TFStartConversion dialog(nullptr, 0, source);
  ClickOkAndFinish(dialog);
  EXPECT_EQ(completions_, std::vector<QString>{QString::fromUtf8(exporting::kConvSuccess)});
  ASSERT_FALSE(readings->empty());
  EXPECT_EQ(readings->front().maximum, kMaxChannels * kRecords) << "the rows of every channel";
  for (size_t i = 0; i < readings->size(); ++i) {
    const Reading& r = (*readings)[i];
    if (i > 0) {
      EXPECT_GE(r.value, (*readings)[i - 1].value) << "reading " << i << ": the bar went back";
    }
    if (!r.completed) {
      EXPECT_LT(r.value, r.maximum) << "reading " << i << ": full while the threads write";
    }
  }
  EXPECT_EQ(readings->back().value, readings->back().maximum) << "full under the completion box";
  EXPECT_TRUE(readings->back().completed);
}

TEST_F(StartConversionTest, RefusalsKeepTheDialogOpenAndWriteNothing) {
  review::TFStartConversion dialog(nullptr, 0, Source());
  // Nothing checked.
  dialog.CheckBox[0]->setChecked(false);
  dialog.CheckBox[2]->setChecked(false);
  ClickOk(dialog);
  ASSERT_EQ(BoxTexts(),
            std::vector<QString>{QStringLiteral("Не было указано ни одного канала для экспорта")});
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Warning);
  EXPECT_EQ(boxes_[0].title, dialog.windowTitle());
  EXPECT_NE(dialog.result(), QDialog::Accepted);

  // No folder given.
  boxes_.clear();
  dialog.CheckBox[0]->setChecked(true);
  dialog.RB_Manual->click();
  dialog.CBExportFileName->setEditText(QString());
  ClickOk(dialog);
  ASSERT_EQ(BoxTexts(), std::vector<QString>{QStringLiteral("Не указан каталог")});
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);

  // An existing folder answered No.
  boxes_.clear();
  const fs::path existing = env_.root() / "out";
  fs::create_directories(existing);
  dialog.CBExportFileName->setEditText(QString::fromStdString(existing.string()));
  answers_.push_back(QMessageBox::No);
  ClickOk(dialog);
  ASSERT_EQ(BoxTexts(),
            std::vector<QString>{QStringLiteral("Указанный каталог уже существует. \nПродолжить?")});
  EXPECT_EQ(boxes_[0].buttons, QMessageBox::Yes | QMessageBox::No);
  EXPECT_TRUE(fs::is_empty(existing));
  EXPECT_TRUE(completions_.empty());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(fs::exists(review::ExportHistoryFile()));
}

TEST_F(StartConversionTest, AFolderThatCannotBeMadeIsNamedAndNothingIsLeftBehind) {
  review::TFStartConversion dialog(nullptr, 0, Source());
  const fs::path file = env_.root() / "plain-file";
  testsupport::WriteFile(file, "x");
  const fs::path below = file / "out";
  dialog.RB_Manual->click();
  dialog.CBExportFileName->setEditText(QString::fromStdString(below.string()));
  ClickOk(dialog);
  ASSERT_EQ(BoxTexts(), std::vector<QString>{QString::fromStdString(
                            "Ошибка при открытии файла с данными\nФайл: " + below.string())});
  EXPECT_EQ(boxes_[0].icon, QMessageBox::Critical);
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(completions_.empty());
}

TEST_F(StartConversionTest, ADataFileThatCannotBeMadeStartsNothingAndLeavesNothing) {
  const fs::path out = env_.root() / "user";
  review::TFStartConversion dialog(nullptr, 0, Source());
  // Channel 3's file cannot be made: a folder stands where it would be written.
  const fs::path blocked =
      out / exporting::SanitizedName(std::string("Decoder3_") + DecoderTypeName(configs_[2].DecoderType)) /
      "Data.txt.part";
  fs::create_directories(blocked);
  dialog.RB_Manual->click();
  dialog.CBExportFileName->setEditText(QString::fromStdString(out.string()));
  answers_.push_back(QMessageBox::Yes);  // the folder exists: go on
  ClickOk(dialog);
  ASSERT_EQ(boxes_.size(), 2u);
  EXPECT_TRUE(boxes_[1].text.startsWith(QStringLiteral("Ошибка при открытии файла с данными\nФайл: ")))
      << boxes_[1].text.toStdString();
  EXPECT_TRUE(completions_.empty()) << "nothing ran";
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  const fs::path first = out / exporting::SanitizedName(std::string("Decoder1_") + DecoderTypeName(13));
  EXPECT_FALSE(fs::exists(first)) << "the folder this attempt made is gone again";
  EXPECT_TRUE(fs::is_directory(blocked));
}

TEST_F(StartConversionTest, TheFolderBrowserAddsItsFolderToTheHistory) {
  review::TFStartConversion dialog(nullptr, 0, Source());
  const fs::path picked = env_.root() / "picked";
  fs::create_directories(picked);
  QString title;
  platform::SetModalDialogHandler([&](QDialog& d) {
    title = d.windowTitle();
    auto* browser = qobject_cast<QFileDialog*>(&d);
    if (browser == nullptr) return int(QDialog::Rejected);
    browser->selectFile(QString::fromStdString(picked.string()));
    return int(QDialog::Accepted);
  });
  ASSERT_TRUE(TurnUntil([&] { return !dialog.Checking(); }));
  dialog.RB_Manual->click();
  dialog.ViborBtn->click();
  EXPECT_EQ(title, QStringLiteral("Укажите каталог для записи результатов"));
  EXPECT_EQ(dialog.CBExportFileName->currentText().toStdString(), picked.string());
  EXPECT_EQ(dialog.CBExportFileName->toolTip().toStdString(), picked.string());
  // Written on the dialog's runner.
  EXPECT_TRUE(testsupport::Eventually(
      [&] { return testsupport::ReadFile(review::ExportHistoryFile()) == picked.string() + "\r\n"; }));
}

TEST_F(StartConversionTest, AMergedExportIntoAUserFolderBecomesTheFirstHistoryEntry) {
  const fs::path out = env_.root() / "exports" / "first";
  {
    review::TFStartConversion dialog(nullptr, 0, Source());
    dialog.RB_Manual->click();
    dialog.CB_Merging->setChecked(true);
    dialog.CBExportFileName->setEditText(QString::fromStdString(out.string()));
    ClickOkAndFinish(dialog);
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text.toStdString());
    EXPECT_EQ(completions_, std::vector<QString>{QString::fromUtf8(exporting::kConvSuccess)});
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  EXPECT_TRUE(fs::is_regular_file(out / "CommonData.txt"));
  EXPECT_FALSE(fs::exists(out / "CommonData.txt.part"));
  EXPECT_EQ(review::LastMergedFile(), (out / "CommonData.txt").string());
  platform::TRequestRunner::JoinRetired();  // the history is written after the dialog has gone
  EXPECT_EQ(testsupport::ReadFile(review::ExportHistoryFile()), out.string() + "\r\n")
      << "one entry, no empty one";

  review::TFStartConversion again(nullptr, 0, Source());
  ASSERT_TRUE(TurnUntil([&] { return !again.Checking(); }));
  ASSERT_GE(again.CBExportFileName->count(), 1);
  EXPECT_EQ(again.CBExportFileName->itemText(0).toStdString(), out.string());
  EXPECT_EQ(again.CBExportFileName->currentText().toStdString(), out.string());
}

// The progress window is shown by OK without a loop of its own: the program's modal handler never
// sees it, OK returns with the window up (application-modal), and the last thread's completion
// closes it and accepts the dialog.
TEST_F(StartConversionTest, TheProgressWindowIsShownWithoutALoopOfItsOwn) {
  recordingio::ControlledIo io;
  io.Hold();  // the window stays up until the disk is released
  std::vector<QString> runModal;
  platform::SetModalDialogHandler([&](QDialog& d) {
    runModal.push_back(d.windowTitle());
    io.Release();  // a handler that waits for the export would never return otherwise
    return int(QDialog::Rejected);
  });
  const auto previousIo = review::TFStartConversion::SetOutputFileIo(&io);
  review::TFStartConversion dialog(nullptr, 0, Source());
  ClickOk(dialog);
  TFormWait* wait = dialog.ExportWindow();
  ASSERT_NE(wait, nullptr);
  EXPECT_TRUE(wait->isVisible());
  EXPECT_EQ(wait->windowModality(), Qt::ApplicationModal);
  EXPECT_EQ(wait->windowTitle(), dialog.windowTitle());
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  io.Release();
  EXPECT_TRUE(TurnUntil([&] { return !dialog.Session().Running(); }));
  EXPECT_TRUE(testsupport::Eventually([&] { return !dialog.Session().Ending(); }));
  review::TFStartConversion::SetOutputFileIo(previousIo);
  platform::SetModalDialogHandler({});
  EXPECT_TRUE(runModal.empty()) << "the progress window was run through RunModal";
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_EQ(completions_, std::vector<QString>{QString::fromUtf8(exporting::kConvSuccess)});
}

// The export's disk is held: OK returns at once and the GUI thread keeps turning (a zero timer
// fires) while the thread waits at the disk. Then the export ends by the disk's release (the files
// as always, the success box), by "Прервать" (the window closes without a box, the held thread is
// joined on the session's runner, not on the GUI thread), or by the dialog going (Review closing:
// nothing waits for the disk; the runner is handed over to the program's end). The threads end
// once the disk is released.
TEST_F(StartConversionTest, OkReturnsWhileTheExportsDiskIsHeld) {
  enum class End { kRelease, kInterrupt, kDialogGoes };
  struct Case {
    const char* name;
    End end;
  } cases[] = {
      {"released", End::kRelease}, {"interrupted", End::kInterrupt}, {"dialog gone", End::kDialogGoes}};
  Source();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    completions_.clear();
    for (const char* name : {"Adapter1/Data.txt", "Adapter3/Data.txt"}) fs::remove(Experiment() / name);
    recordingio::ControlledIo io;
    io.Hold();
    const auto previousIo = review::TFStartConversion::SetOutputFileIo(&io);
    auto dialog = std::make_unique<review::TFStartConversion>(nullptr, 0, Source());
    ASSERT_TRUE(TurnUntil([&] { return !dialog->Checking(); }));

    bool returned = false;
    bool timerFired = false;
    bool firedInsideOk = false;
    QTimer::singleShot(0, [&] {
      timerFired = true;
      if (!returned) {
        firedInsideOk = true;
        io.Release();  // a handler that waits for the export would never return otherwise
      }
    });
    dialog->OKBtn->click();
    returned = true;
    EXPECT_FALSE(firedInsideOk) << "OK ran a loop of its own while the export's disk was held";
    ASSERT_TRUE(TurnUntil([&] { return !dialog->Checking() && !dialog->Session().Preparing(); }));
    ASSERT_NE(dialog->ExportWindow(), nullptr);
    EXPECT_TRUE(TurnUntil([&] { return timerFired && io.WritesSeen() > 0; }))
        << "the GUI thread did not turn while the export waited at the disk";
    EXPECT_NE(dialog->result(), QDialog::Accepted);

    switch (c.end) {
      case End::kRelease:
        io.Release();
        EXPECT_TRUE(TurnUntil([&] { return !dialog->Session().Running(); }));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(completions_, std::vector<QString>{QString::fromUtf8(exporting::kConvSuccess)});
        break;
      case End::kInterrupt:
        dialog->ExportWindow()->BBInterrupt()->click();
        EXPECT_TRUE(TurnUntil([&] { return !dialog->Session().Running(); }));
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_TRUE(completions_.empty()) << "an interrupt closes the window without a box";
        EXPECT_TRUE(dialog->Session().Ending()) << "the held thread was not handed to the runner";
        break;
      case End::kDialogGoes:
        dialog.reset();
        EXPECT_GE(platform::TRequestRunner::RetiredCount(), 1u) << "the held thread was not handed over";
        EXPECT_TRUE(completions_.empty());
        break;
    }
    io.Release();
    dialog.reset();
    platform::TRequestRunner::JoinRetired();
    EXPECT_EQ(platform::TRequestRunner::RetiredCount(), 0u);
    review::TFStartConversion::SetOutputFileIo(previousIo);
    if (c.end == End::kRelease) {
      for (const char* name : {"Adapter1/Data.txt", "Adapter3/Data.txt"})
        EXPECT_TRUE(fs::is_regular_file(Experiment() / name)) << name;
      EXPECT_FALSE(fs::exists(Experiment() / "Adapter1" / "Data.txt.part"));
    }
  }
}

TEST_F(StartConversionTest, PerChannelFilesGoBesideTheExperimentOrIntoDecoderFolders) {
  {
    review::TFStartConversion dialog(nullptr, 0, Source(3, /*remote=*/true));
    ClickOkAndFinish(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
  }
  for (int n : {1, 2, 3})
    EXPECT_TRUE(fs::is_regular_file(Experiment() / ("Adapter" + std::to_string(n)) / "Data.txt")) << n;
  EXPECT_EQ(completions_.size(), 1u);

  const fs::path out = env_.root() / "by-type";
  review::TFStartConversion dialog(nullptr, 0, Source(3, true));
  dialog.RB_Manual->click();
  dialog.CBExportFileName->setEditText(QString::fromStdString(out.string()));
  dialog.CheckBox[0]->setChecked(false);
  ClickOkAndFinish(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  const std::string remoteName = DecoderTypeName(3) != nullptr ? DecoderTypeName(3) : "3";
  EXPECT_TRUE(fs::is_regular_file(out / exporting::SanitizedName("Decoder2_" + remoteName) / "Data.txt"));
  EXPECT_TRUE(fs::is_regular_file(
      out / exporting::SanitizedName(std::string("Decoder3_") + DecoderTypeName(configs_[2].DecoderType)) /
      "Data.txt"));
  EXPECT_FALSE(fs::exists(out / exporting::SanitizedName(std::string("Decoder1_") + DecoderTypeName(13))))
      << "channel 1 was not chosen";
  EXPECT_FALSE(fs::exists(review::ExportHistoryFile())) << "only a merged export adds to the history";
}

TEST_F(StartConversionTest, WaveFilesInTheStandardPlacement) {
  review::TFStartConversion dialog(nullptr, 0, Source());
  dialog.RB_AudioFile->click();
  ClickOkAndFinish(dialog);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(fs::is_regular_file(Experiment() / "$Info.txt"));
  EXPECT_TRUE(fs::is_regular_file(Experiment() / "Adapter1" / exporting::SanitizedName("Sensor1_Сила.wav")));
  EXPECT_TRUE(
      fs::is_regular_file(Experiment() / "Adapter1" / exporting::SanitizedName("Sensor2_Момент.wav")));
  EXPECT_TRUE(
      fs::is_regular_file(Experiment() / "Adapter3" / exporting::SanitizedName("Sensor1_Давление.wav")));
}

TEST_F(StartConversionTest, AChannelThatCannotBeReadIsReportedNotLeftOut) {
  review::ExportSource source = Source();
  fs::remove_all(Experiment() / "Adapter3");
  review::TFStartConversion dialog(nullptr, 0, source);
  ClickOk(dialog);
  ASSERT_EQ(boxes_.size(), 1u);
  EXPECT_TRUE(boxes_[0].text.startsWith(QStringLiteral("Ошибка при открытии файла с данными\nФайл: ")));
  EXPECT_TRUE(boxes_[0].text.endsWith(QStringLiteral("Adapter3")));
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(fs::exists(Experiment() / "Adapter1" / "Data.txt"));
}

// Channel 2, a D31 decoder, recorded nothing (its level 0 is empty): each export leaves it out and
// names it in its completion box instead of "успешно"; chosen alone, it is a failure that writes
// nothing.
TEST_F(StartConversionTest, AChannelWithoutSamplesIsNamedAndWritesNothing) {
  const QString named = QStringLiteral(
      "Преобразование завершено\nКаналы без записанных отсчётов (не экспортированы):\nКанал 2, D31 (RS-232)");
  struct Case {
    const char* name;
    std::function<void(review::TFStartConversion&)> choose;
    std::vector<fs::path> made;  // below the experiment
  } cases[] = {
      {"per channel", [](review::TFStartConversion&) {}, {"Adapter1/Data.txt", "Adapter3/Data.txt"}},
      {"merged", [](review::TFStartConversion& d) { d.CB_Merging->setChecked(true); }, {"CommonData.txt"}},
      {"wav",
       [](review::TFStartConversion& d) { d.RB_AudioFile->click(); },
       {"$Info.txt", "Adapter3/Sensor1_Давление.wav"}},
  };
  review::ExportSource source = Source(3);
  WriteChannel(Experiment() / "Adapter2", 2, {{{}, 0}}, 0.0, 1, [](int, int) { return 0u; });
  NoSensors(configs_[1]);
  Present(configs_[1], 0, "Угол", 0);
  configs_[1].DecoderType = 9;
  source.channels[1] = {true, "Канал 2", &configs_[1]};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    completions_.clear();
    for (const char* name : {"Adapter1/Data.txt", "Adapter2/Data.txt", "Adapter3/Data.txt", "CommonData.txt",
                             "$Info.txt", "Adapter1/Sensor1_Сила.wav", "Adapter3/Sensor1_Давление.wav"})
      fs::remove(Experiment() / name);
    review::TFStartConversion dialog(nullptr, 0, source);
    c.choose(dialog);
    ClickOkAndFinish(dialog);
    EXPECT_EQ(dialog.result(), QDialog::Accepted);
    EXPECT_TRUE(boxes_.empty());
    EXPECT_EQ(completions_, std::vector<QString>{named});
    for (const fs::path& made : c.made) EXPECT_TRUE(fs::exists(Experiment() / made)) << made;
    EXPECT_FALSE(fs::exists(Experiment() / "Adapter2" / "Data.txt"));
    EXPECT_FALSE(fs::exists(Experiment() / "Adapter2" / "Sensor1_Угол.wav"));
  }

  completions_.clear();
  fs::remove(Experiment() / "CommonData.txt");
  review::TFStartConversion alone(nullptr, 0, source);
  alone.CheckBox[0]->setChecked(false);
  alone.CheckBox[2]->setChecked(false);
  alone.CB_Merging->setChecked(true);
  ClickOk(alone);
  EXPECT_NE(alone.result(), QDialog::Accepted);
  EXPECT_TRUE(completions_.empty());
  EXPECT_EQ(BoxTexts(),
            std::vector<QString>{QStringLiteral("Нет данных для преобразования\nНи в одном выбранном "
                                                "канале нет записанных отсчётов:\nКанал 2, D31 (RS-232)")});
  EXPECT_FALSE(fs::exists(Experiment() / "CommonData.txt"));
}

TEST_F(StartConversionTest, TheMainWindowOpensTheDialogOnItsWindows) {
  platform::RegistryHive::CurrentUser().WriteString(review::kStoreGlobalKey, "ARXDIR",
                                                    (env_.root() / "Archive").string());
  fs::create_directories(env_.root() / "Archive");
  review::MainFormOptions options;
  options.programPath = (env_.root() / "bin" / "Review").string();
  review::TMainForm form(options);
  QCoreApplication::sendPostedEvents(nullptr, platform::PostedMessage::Type());
  QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);  // typed calls of charts and panels
  const review::ExportSource source = Source();
  form.SetOpenExperiment(source.experiment, source.experimentFolder, 3, 1);
  form.SetChannelWindow(1, new TFBaseChannel(&form, &form, &configs_[0], 1));
  form.SetChannelWindow(3, new TFBaseChannel(&form, &form, &configs_[2], 3));
  form.ShowExperiment();
  ASSERT_TRUE(form.AConversion->isEnabled());

  std::vector<std::string> shown;
  platform::SetModalDialogHandler([&shown](QDialog& d) {
    auto* dialog = qobject_cast<review::TFStartConversion*>(&d);
    if (dialog == nullptr) return int(QDialog::Rejected);
    for (QCheckBox* box : dialog->CheckBox)
      if (box->isVisibleTo(dialog)) shown.push_back(box->text().toStdString());
    ClickOkAndFinish(*dialog);
    return dialog->result();
  });
  form.AConversion->trigger();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].rfind("Канал 1", 0), 0u) << shown[0];
  EXPECT_EQ(shown[1].rfind("Канал 3", 0), 0u) << shown[1];
  EXPECT_TRUE(fs::is_regular_file(Experiment() / "Adapter1" / "Data.txt"));
  EXPECT_TRUE(fs::is_regular_file(Experiment() / "Adapter3" / "Data.txt"));
}

}  // namespace

namespace {

// The export dialog never looks at a file on the GUI thread: with the experiment's and the
// output's files held at the seam (reads and writes; released by a thread of its own after a
// while, so a step that waited on the GUI thread ends, late), the dialog's making (its folder
// history) and OK (the readers, the user's folder looked for and made) each return at once with
// OK disabled and their file operation held on another thread, and the export runs once the disk
// goes on.
TEST_F(StartConversionTest, NoFileIsLookedAtOnTheGuiThread) {
  const fs::path out = env_.root() / "made" / "by-ok";
  testsupport::WriteFile(review::ExportHistoryFile(), (env_.root() / "earlier").string() + "\r\n");
  recordingio::ControlledIo io;
  const auto previousIo = review::TFStartConversion::SetOutputFileIo(&io);
  review::ExportSource source = Source();
  source.io = &io;
  {
    std::unique_ptr<review::TFStartConversion> dialog;
    const std::function<void()> steps[] = {
        [&] { dialog = std::make_unique<review::TFStartConversion>(nullptr, 0, source); },
        [&] {
          dialog->RB_Manual->click();
          dialog->CBExportFileName->setEditText(QString::fromStdString(out.string()));
          dialog->OKBtn->click();
        },
    };
    for (const auto& step : steps) {
      recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
      hold.Hold(std::chrono::seconds(5));
      step();
      EXPECT_TRUE(dialog->Checking());
      EXPECT_FALSE(dialog->OKBtn->isEnabled());
      EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
          << "nothing waits at the held disk: the dialog's files were looked at on the GUI thread";
      hold.Release();
      ASSERT_TRUE(TurnUntil([&] { return !dialog->Checking(); }));
    }
    EXPECT_EQ(dialog->CBExportFileName->itemText(0).toStdString(), (env_.root() / "earlier").string());
    ASSERT_TRUE(TurnUntil([&] { return !dialog->Session().Running(); })) << "the export did not end";
    EXPECT_TRUE(boxes_.empty()) << (boxes_.empty() ? "" : boxes_[0].text.toStdString());
    EXPECT_EQ(dialog->result(), QDialog::Accepted);
  }
  platform::TRequestRunner::JoinRetired();  // what the dialog handed over ends before the seam goes
  review::TFStartConversion::SetOutputFileIo(previousIo);
  EXPECT_TRUE(fs::is_directory(out));
  EXPECT_GT(io.Seen(recordingio::ControlledIo::Operation::kMakeFolder), 0u)
      << "the folder was made through the seam";
}

}  // namespace
