/*
 * Drives the experiment picker and the archive clean-up dialog through their own widgets and
 * checks what they list, return and store. A test fills an archive, shows a form with ShowListed,
 * acts on it, and calls Written before it looks at registry values saved by the closing form. Both
 * waits matter because listing and registry writing run on other threads, so an early check could
 * see the former state. The two dialogs share one browser frame but store their day and full-list
 * flag under separate names, ending in Sel for the picker and Del for the clean-up.
 */
#include "archive/ui/archive_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QTreeWidget>
#include <memory>
#include <thread>

#include "archive/ui/archive_service.h"
#include "platform/qt/message_box.h"
#include "tests/archive_ui/archive_ui_test_support.h"
#include "tests/support/eventually.h"
#include "tests/support/foreign_lock.h"
#include "tools/archive_picker.h"
#include "tools/held_hive_reads.h"

using namespace archiveuitest;
namespace fs = std::filesystem;

namespace {

constexpr char kKey[] = "Software\\Kadren\\Transducer";
// The forms are handed kKey and keep their values in this subkey of it, so the tests read and
// plant values here directly.
constexpr char kVid[] = "Software\\Kadren\\Transducer\\Vid";

class ArchiveDialogsTest : public ArchiveUiTest {
 protected:
  // Drops the read's status: out starts empty, so compare the returned text and do not take it as
  // proof that the value exists.
  std::string ReadText(const char* name) {
    std::string out;
    platform::RegistryHive::CurrentUser().ReadString(kVid, name, out);
    return out;
  }
  // The form shown, until its browser has listed.
  static void ShowListed(TFArchiveBrowserForm& form) {
    form.show();
    // A failed ASSERT leaves just this helper, not the test that called it, so a listing that
    // never came back is reported here and the test still runs on.
    ASSERT_TRUE(pickersteps::Idle(*form.RArchiveService1));
  }
  // The settings written on the registry's writer thread (the form has closed).
  static void Written() { platform::RegistryHive::CurrentUser().Flush(); }
};

// Both folders hold the same two days under different names, so one look at the name column tells
// whether the folder and the day were both applied.
TEST_F(ArchiveDialogsTest, FirstPickerListsTheLastDayAndOkStoresThePickedDay) {
  Add(Date(2026, 1, 3), 1, "third");
  Add(Date(2026, 1, 5), 1, "fifth");
  const fs::path chosen = env_.root() / "Chosen";
  fs::create_directories(chosen);
  Add(Date(2026, 1, 3), 1, "chosen third", 0, 0, chosen);
  Add(Date(2026, 1, 5), 4, "chosen fifth", 0, 0, chosen);
  ExperimentInfo info;
  {
    // The inner scope destroys the picker before info is checked, so the result has to live in the
    // caller's struct and not in the form.
    TFArchiveFileSelection picker(nullptr, kKey, &info);
    ShowListed(picker);
    // Nothing is stored yet, so the picker falls back to the last day that has experiments: 5
    // January is listed and 3 January is left out.
    EXPECT_EQ(Column(picker.RArchiveService1->ListView1, 4), std::vector<std::string>{"fifth"});
    EXPECT_FALSE(picker.RArchiveService1->CBNoFilter->isChecked());
    const QCheckBox* full = picker.RArchiveService1->CBNoFilter;
    EXPECT_LE(full->mapTo(&picker, QPoint(full->width(), 0)).x(), picker.width())
        << "the full-list box shows whole";
    // The user picks another folder and 5 January 2026, then OK.
    picker.RArchiveService1->CBArhiveCatalogName->addItem(QString::fromStdString(chosen.string()));
    // The handler takes the index of the chosen entry; the folder was just appended, so that is
    // count - 1.
    picker.RArchiveService1->CBArhiveCatalogNameChange(picker.RArchiveService1->CBArhiveCatalogName->count() -
                                                       1);
    ASSERT_TRUE(pickersteps::Idle(*picker.RArchiveService1));
    picker.RArchiveService1->DateTimePicker1->setDate(QDate(2026, 1, 5));
    // No calendar popup was opened, so its closing handler is called directly to apply the new
    // date. The Idle wait before it lets the folder's own listing finish first.
    picker.RArchiveService1->DateTimePicker1CloseUp();
    ASSERT_TRUE(pickersteps::Idle(*picker.RArchiveService1));
    EXPECT_EQ(Column(picker.RArchiveService1->ListView1, 4), std::vector<std::string>{"chosen fifth"});
    picker.BBOk->click();
    EXPECT_EQ(picker.result(), QDialog::Accepted);
  }
  EXPECT_EQ(archive::GetExperimentName(info), "chosen fifth");
  // The path follows from day and number: 5 January 2026 with number 4 gives JAN-26, D05 and the
  // extension 004.
  EXPECT_EQ(archive::GetRelativePath(info), "JAN-26\\D05\\Experiment.004");
  Written();
  EXPECT_EQ(ReadText("ExperimentDateSel"), "05.01.2026");
  EXPECT_EQ(CurrentArchiveFolder(), chosen.string());

  // The next picker starts on that day and that folder.
  TFArchiveFileSelection next(nullptr, kKey, &info);
  ShowListed(next);
  EXPECT_EQ(next.RArchiveService1->PickerDate(), Date(2026, 1, 5));
  EXPECT_EQ(next.RArchiveService1->GetArchiveCatalogName(), chosen.string());
  EXPECT_EQ(Column(next.RArchiveService1->ListView1, 4), std::vector<std::string>{"chosen fifth"});
  next.BBCancel->click();
}

// No experiment is added, so the list is empty and there is nothing to choose. Cancel, OK and a
// double click must then all reject, leave info alone and leave the registry file byte for byte as
// it was.
TEST_F(ArchiveDialogsTest, CancelChangesNothingAndAnEmptyListEndsWithCancel) {
  const std::string before = testsupport::ReadFile(env_.registryFile());
  ExperimentInfo info;
  archive::SetExperimentName(info, "untouched");
  for (int way = 0; way < 3; ++way) {
    SCOPED_TRACE(way);
    TFArchiveFileSelection picker(nullptr, kKey, &info);
    ShowListed(picker);
    if (way == 0) picker.BBCancel->click();
    if (way == 1) picker.BBOk->click();  // empty list
    if (way == 2) picker.RArchiveService1ListView1DblClick();
    EXPECT_EQ(picker.result(), QDialog::Rejected);
  }
  EXPECT_EQ(archive::GetExperimentName(info), "untouched");
  Written();
  EXPECT_EQ(testsupport::ReadFile(env_.registryFile()), before);
  EXPECT_EQ(CurrentArchiveFolder(), Root().string());
}

// 31.02.2026 has the right shape but names no day, so it must read as 0, the value for no date
// filter, just as plain text would. The picker then lists the last day and shows one row.
TEST_F(ArchiveDialogsTest, StoredDateThatIsNoDayReadsAsNoFilterAndOtherValuesSurvive) {
  auto& hive = platform::RegistryHive::CurrentUser();
  ASSERT_EQ(hive.WriteString(kVid, "ExperimentDateSel", "31.02.2026"), platform::RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kVid, "ExperimentDateDel", "gibberish"), platform::RegStatus::Ok);
  // A value the forms do not own, in the same subkey; it must still be 7 after both forms have
  // saved.
  ASSERT_EQ(hive.WriteDword(kVid, "MeasuringProgramValue", 7), platform::RegStatus::Ok);
  EXPECT_EQ(archive::ReadVidSettings(hive, kKey, archive::kPickerVid).date, 0);
  Add(Date(2026, 1, 5), 1, "only");
  ExperimentInfo info;
  TFArchiveFileSelection picker(nullptr, kKey, &info);
  ShowListed(picker);
  EXPECT_EQ(picker.RArchiveService1->ListView1->topLevelItemCount(), 1);
  picker.BBOk->click();
  TFClearArchive clear(nullptr, kKey);
  ShowListed(clear);
  clear.reject();
  Written();
  uint32_t other = 0;
  EXPECT_EQ(hive.ReadDword(kVid, "MeasuringProgramValue", other), platform::RegStatus::Ok);
  EXPECT_EQ(other, 7u);
  // Rejecting the clean-up form saves its date too, so a real day has replaced the unreadable
  // text.
  EXPECT_NE(ReadText("ExperimentDateDel"), "gibberish");
}

TEST_F(ArchiveDialogsTest, CleanUpWarnsWithNothingCheckedDeletesCheckedAndAlwaysSaves) {
  Add(Date(2026, 1, 5), 1, "one");
  Add(Date(2026, 1, 5), 2, "two");
  const std::string startFolder = CurrentArchiveFolder();
  TFClearArchive clear(nullptr, kKey);
  ShowListed(clear);
  QTreeWidget* list = clear.RArchiveService1->ListView1;
  ASSERT_EQ(list->topLevelItemCount(), 2);
  EXPECT_EQ(list->topLevelItem(0)->checkState(0), Qt::Unchecked);

  clear.BtnDel->click();
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0].text.toStdString(), "Нет выделенных экспериментов");
  EXPECT_EQ(messages_[0].title.toStdString(), "Очистка архива");
  EXPECT_EQ(Sections().size(), 2u);

  list->topLevelItem(1)->setCheckState(0, Qt::Checked);
  // A double click works like the delete button and takes the checked rows, here the second one.
  // It adds two messages to the earlier warning, the question and then the success text, which
  // makes three.
  clear.RArchiveService1ListView1DblClick();
  ASSERT_TRUE(pickersteps::Idle(*clear.RArchiveService1));
  ASSERT_EQ(messages_.size(), 3u);
  EXPECT_EQ(messages_[1].icon, QMessageBox::Question);
  EXPECT_EQ(messages_[2].text.toStdString(), "Указанные эксперименты успешно удалены");
  EXPECT_EQ(Sections(), std::vector<std::string>{"JAN-26\\D05\\Experiment.001"});
  EXPECT_FALSE(fs::exists(Root() / "JAN-26" / "D05" / "Experiment.002"));

  clear.RArchiveService1->CBNoFilter->setChecked(true);
  clear.reject();
  Written();
  EXPECT_EQ(ReadText("ExperimentDateDel"), DateTimeToDateWithDots(clear.RArchiveService1->PickerDate()));
  uint32_t full = 0;
  EXPECT_EQ(platform::RegistryHive::CurrentUser().ReadDword(kVid, "FilterCheckedDel", full),
            platform::RegStatus::Ok);
  EXPECT_EQ(full, 1u);
  // The clean-up form saves its day and its full-list flag on closing, but the current archive
  // folder stays as it was.
  EXPECT_EQ(CurrentArchiveFolder(), startFolder);
}

TEST_F(ArchiveDialogsTest, CleanUpShowsWholeDatesAndItsWholePanel) {
  Add(Date(2026, 12, 15), 1, "one");
  TFClearArchive clear(nullptr, kKey);
  ShowListed(clear);
  TRArchiveService* frame = clear.RArchiveService1;
  QTreeWidget* list = frame->ListView1;
  ASSERT_EQ(list->topLevelItemCount(), 1);
  // The date beside its row's check box, as the list draws it.
  const QString date = list->topLevelItem(0)->text(0);
  const int indicator = list->style()->pixelMetric(QStyle::PM_IndicatorWidth);
  // The check box shares the first column with the date, so the column needs the text width, the
  // indicator and 8 pixels of spacing.
  EXPECT_GE(list->columnWidth(0), list->fontMetrics().horizontalAdvance(date) + indicator + 8)
      << date.toStdString();
  // The full-list box is as wide as its text and inside the dialog.
  QCheckBox* full = frame->CBNoFilter;
  EXPECT_GE(full->width(), full->sizeHint().width());
  EXPECT_LE(full->mapTo(&clear, QPoint(full->width(), 0)).x(), clear.width());
  clear.reject();
}

// Enter on the chosen row opens that experiment, as OK and a double click do; no other dialog
// opens for it.
TEST_F(ArchiveDialogsTest, EnterOpensTheChosenExperiment) {
  Add(Date(2026, 1, 5), 1, "first");
  Add(Date(2026, 1, 5), 2, "second");
  std::vector<QString> opened;
  // Stands in for running a modal dialog: it records the title and rejects at once, so a wrongly
  // opened dialog fails the check below instead of blocking the test. The former handler is put
  // back at the end because this lambda refers to a local vector.
  const auto previous = platform::SetModalDialogHandler([&](QDialog& d) {
    opened.push_back(d.windowTitle());
    return int(QDialog::Rejected);
  });
  ExperimentInfo info;
  {
    TFArchiveFileSelection picker(nullptr, kKey, &info);
    ShowListed(picker);
    QTreeWidget* list = picker.RArchiveService1->ListView1;
    ASSERT_EQ(list->topLevelItemCount(), 2);
    // The row is found by name, so the test does not depend on the list's order.
    const int row = list->topLevelItem(0)->text(4) == QStringLiteral("second") ? 0 : 1;
    list->setCurrentItem(list->topLevelItem(row));
    list->setFocus();
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(opened, std::vector<QString>{}) << "Enter opened another dialog";
    EXPECT_EQ(picker.result(), QDialog::Accepted);
  }
  platform::SetModalDialogHandler(previous);
  EXPECT_EQ(archive::GetExperimentName(info), "second");
}

TEST_F(ArchiveDialogsTest, PickerButtonsShareThePanelEvenly) {
  ExperimentInfo info;
  TFArchiveFileSelection picker(nullptr, kKey, &info);
  ShowListed(picker);
  picker.resize(591, 521);
  picker.FormResize();
  // The free width is cut into four parts: one left of OK, two between the buttons and one right
  // of Cancel. With 200 free pixels the gap is 50, giving 50, 100 and 50.
  const int gap = (picker.Panel1->width() - picker.BBOk->width() - picker.BBCancel->width()) / 4;
  EXPECT_EQ(picker.BBOk->x(), gap);
  EXPECT_EQ(picker.BBCancel->x(), gap + picker.BBOk->width() + 2 * gap);
  picker.reject();
}

// The forms never wait for the registry on the GUI thread: their settings are read on the browser's
// runner (with the hive's reads held, none is made on the GUI thread, and the form lists once they
// go on), and written as they close while another program holds the registry's lock (the close
// returns while the lock is still held; the values reach the file once it frees).
TEST_F(ArchiveDialogsTest, TheFormsNeverWaitForTheRegistry) {
  Add(Date(2026, 1, 3), 1, "earlier");
  Add(Date(2026, 1, 5), 1, "only");
  auto& hive = platform::RegistryHive::CurrentUser();
  // The stored day is earlier than the last day in the archive. A form that lost its setting would
  // list "only" from 5 January, so seeing "earlier" proves the stored day was used.
  ASSERT_EQ(hive.WriteString(kVid, "ExperimentDateSel", "03.01.2026"), platform::RegStatus::Ok);
  ASSERT_EQ(hive.WriteString(kVid, "ExperimentDateDel", "03.01.2026"), platform::RegStatus::Ok);
  for (const bool picking : {true, false}) {
    SCOPED_TRACE(picking ? "the picker" : "the clean-up");
    ExperimentInfo info;
    std::unique_ptr<TFArchiveBrowserForm> form;
    {
      // The hold must be in place before the form is constructed, or its settings could be read
      // before anything is watching.
      hivehold::HeldHiveReads held(hive);
      if (picking)
        form = std::make_unique<TFArchiveFileSelection>(nullptr, kKey, &info);
      else
        form = std::make_unique<TFClearArchive>(nullptr, kKey);
      form->show();
      ASSERT_TRUE(held.WaitReads(1));
      EXPECT_TRUE(form->RArchiveService1->Busy()) << "the form waits for its settings";
      held.Release();
      ASSERT_TRUE(pickersteps::Idle(*form->RArchiveService1));
      EXPECT_FALSE(held.ReadOn(std::this_thread::get_id())) << "the registry was read on the GUI thread";
    }
    EXPECT_EQ(form->RArchiveService1->PickerDate(), Date(2026, 1, 3)) << "the stored day";
    EXPECT_EQ(Column(form->RArchiveService1->ListView1, 4), std::vector<std::string>{"earlier"});
    form->RArchiveService1->CBNoFilter->setChecked(true);
    // setChecked alters the box; the click handler is called as well so that the frame lists again
    // as it does for a user.
    form->RArchiveService1->CBNoFilterClick();
    ASSERT_TRUE(pickersteps::Idle(*form->RArchiveService1));
    {
      // The form is closed inside this scope, while the registry file's lock is held elsewhere, so
      // a close that wrote the file itself would be stuck here.
      testsupport::HeldWhileCalled lock(env_.registryFile());
      ASSERT_TRUE(lock.Locked());
      if (picking)
        static_cast<TFArchiveFileSelection&>(*form).BBOk->click();
      else
        form->reject();
      EXPECT_TRUE(lock.Returned()) << "the close waited for another program's lock";
    }
    EXPECT_EQ(form->result(), picking ? QDialog::Accepted : QDialog::Rejected);
    // The lock's scope has ended by now. Flushing inside it would wait for a lock that this same
    // thread is keeping held.
    Written();
    uint32_t full = 0;
    EXPECT_EQ(hive.ReadDword(kVid, picking ? "FilterCheckedSel" : "FilterCheckedDel", full),
              platform::RegStatus::Ok);
    EXPECT_EQ(full, 1u);
  }
}

}  // namespace
