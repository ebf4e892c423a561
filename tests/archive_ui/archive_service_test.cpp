/*
 * Exercises the archive browser frame on its own: listing, sorting, column fitting, searching,
 * renaming and deleting, along with the find and rename dialogs. Requests go to a background
 * runner, so a test starts one and calls Settle, or Show which waits itself, before it reads the
 * list, the files or the captured messages. Tests that open a dialog install a modal handler that
 * plays the user and returns the dialog's result. The last test holds the disk to prove that the
 * GUI thread does not do the file work.
 */
#include "archive/ui/archive_service.h"

#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <fstream>

#include "archive/ui/history_dialogs.h"
#include "platform/cp1251.h"
#include "tests/archive_ui/archive_ui_test_support.h"
#include "tools/archive_picker.h"
#include "tools/controlled_file_io.h"

using namespace archiveuitest;
namespace fs = std::filesystem;

namespace {

// The frame is a member, so a test gets a fresh one without any folder or listing until Show is
// called. Tests that need a special history file or special contents write them before Show.
class ArchiveServiceTest : public ArchiveUiTest {
 protected:
  void Show(double date = 0, bool full = false) {
    frame_.resize(600, 400);
    // Initialize settles which folder is browsed, so it comes before the listing request. A date
    // of 0 asks for the last day that has experiments, and width_ receives the total width of the
    // columns.
    frame_.Initialize(Root().string());
    frame_.ShowExperiments(date, full, &width_);
    ASSERT_TRUE(pickersteps::Idle(frame_));
  }
  // Until the frame's requests are back.
  void Settle() { ASSERT_TRUE(pickersteps::Idle(frame_)); }
  // Gives null when there is no row i. Ask for the row again after a new listing instead of
  // keeping the pointer.
  QTreeWidgetItem* Row(int i) { return frame_.ListView1->topLevelItem(i); }

  TRArchiveService frame_;
  int width_ = 0;
};

// The history file is in code page 1251 with CRLF line ends, and its first line is a folder with a
// Cyrillic name. Root is what Initialize receives and is also the second line, so a count of 2
// shows it was not added again.
TEST_F(ArchiveServiceTest, FirstHistoryLineWinsOverTheFolderPassedIn) {
  const fs::path other = env_.root() / "Другой архив";
  fs::create_directories(other);
  Add(Date(2026, 1, 5), 1, "в другом", 0, 0, other);
  testsupport::WriteFile(HistoryDir() / "ArchiveDirectoryList.txt",
                         platform::Utf8ToCp1251(other.string()) + "\r\n" + Root().string() + "\r\n");
  Show();
  EXPECT_EQ(frame_.CurrentFolder(), other.string());
  EXPECT_EQ(frame_.GetArchiveCatalogName(), other.string());
  EXPECT_EQ(frame_.CBArhiveCatalogName->count(), 2);
  EXPECT_EQ(Column(frame_.ListView1, 4), std::vector<std::string>{"в другом"});
}

// The last day's experiments are added out of order, number 2 before number 1, so that a sorted
// list can be told from one in the order of the contents file.
TEST_F(ArchiveServiceTest, ListingsByDateLastDayAndFullList) {
  Add(Date(2026, 1, 3), 1, "a");
  Add(Date(2026, 1, 3), 2, "b");
  Add(Date(2026, 1, 5), 2, "d");
  Add(Date(2026, 1, 5), 1, "c");
  Show();
  EXPECT_EQ(width_, TRArchiveService::kColumnsTotalWidth);
  EXPECT_EQ(frame_.PickerDate(), Date(2026, 1, 5)) << "date 0 lists the last day and shows it";
  EXPECT_EQ(Column(frame_.ListView1, 4), (std::vector<std::string>{"c", "d"}))
      << "the last day is listed sorted";
  EXPECT_EQ(frame_.ListView1->currentItem(), Row(0));
  EXPECT_FALSE(frame_.FullList());

  double date = Date(2026, 1, 3);
  // A date other than 0 limits the list to that day and moves the date picker to it.
  frame_.ShowExperiments(date, false);
  Settle();
  EXPECT_EQ(Column(frame_.ListView1, 4), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(frame_.PickerDate(), Date(2026, 1, 3));

  frame_.ShowExperiments(date, true);
  Settle();
  // The full list keeps the order in which the entries were added, d before c, while the listing
  // of a single day puts them as c, d.
  EXPECT_EQ(Column(frame_.ListView1, 4), (std::vector<std::string>{"a", "b", "d", "c"}));
  EXPECT_TRUE(frame_.FullList());

  // Looking for the last day also leaves the full list: the flag drops and the picker moves from 3
  // to 5 January.
  frame_.BFindLastClick();
  Settle();
  EXPECT_EQ(Column(frame_.ListView1, 4), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(frame_.PickerDate(), Date(2026, 1, 5));
  EXPECT_FALSE(frame_.FullList());
}

TEST_F(ArchiveServiceTest, RowsGiveEntriesWithRebuiltPathsAndRefuseWhatDoesNotParse) {
  // Written by hand: one entry without PreciseTime, one whose section name points elsewhere, one
  // whose date is no date.
  testsupport::WriteFile(
      Root() / "Contents.ini",
      "[JAN-26\\D05\\Experiment.001]\r\nDate=05.01.2026\r\nLocalNumber=1\r\n"
      "TimeStart=10:20:30\r\nTimeStop=11:00:00\r\nExperimentName=old\r\n"
      "[..\\..\\..\\etc]\r\nDate=05.01.2026\r\nLocalNumber=7\r\nTimeStart=12:00:00\r\n"
      "TimeStop=12:30:00\r\nExperimentName=moved\r\nPreciseTime=46027,5\r\n"
      "[JAN-26\\D05\\Experiment.009]\r\nDate=35.01.2026\r\nLocalNumber=9\r\n"
      "TimeStart=12:00:00\r\nTimeStop=12:30:00\r\nExperimentName=bad\r\nPreciseTime=0\r\n");
  // The full list is asked for so that the entry with the impossible date gets a row too; a filter
  // by day could not match it.
  Show(0, true);
  ASSERT_EQ(frame_.ListView1->topLevelItemCount(), 3);
  EXPECT_EQ(Row(0)->text(TRArchiveService::kPreciseTimeColumn).toStdString(), "0");

  ExperimentInfo info;
  // The first entry has no PreciseTime. It shows as "0" and reads as 0, and the row still parses.
  ASSERT_TRUE(frame_.GetExperimentInfo(Row(0), info));
  EXPECT_EQ(info.PreciseTime, 0);
  EXPECT_EQ(info.LocalNumber, 1);
  EXPECT_EQ(info.Date, Date(2026, 1, 5));
  EXPECT_EQ(info.TimeStart, Time(10, 20, 30));
  EXPECT_EQ(archive::GetExperimentName(info), "old");

  ASSERT_TRUE(frame_.GetExperimentInfo(Row(1), info));
  // The path is built from the row's date and number, 05.01.2026 and 7, so a section name with
  // parent steps in it cannot lead a later rename or deletion out of the archive.
  EXPECT_EQ(archive::GetRelativePath(info), "JAN-26\\D05\\Experiment.007") << "never the section name";
  // The file writes the fraction with a comma, 46027,5, and it must come back as 46027.5.
  EXPECT_EQ(info.PreciseTime, 46027.5);

  EXPECT_TRUE(messages_.empty());
  // 35.01.2026 is no date, so the call returns false and tells the user once; the two readable
  // rows before it caused no message.
  EXPECT_FALSE(frame_.GetExperimentInfo(Row(2), info));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("не распознана")));
}

struct SortCase {
  int column;
  std::vector<std::string> ascending;  // names in ascending order of the column
};

TEST_F(ArchiveServiceTest, ColumnClicksSortByTheColumnsValues) {
  // Values chosen so that every column orders the rows differently from the others and from
  // their texts ("#" 10 sorts after 9; 9:05 before 10:00).
  Add(Date(2026, 1, 4), 10, "b", Time(9, 5, 0), Time(12, 0, 0));
  Add(Date(2026, 1, 3), 9, "c", Time(10, 0, 0), Time(9, 30, 0));
  Add(Date(2026, 1, 5), 2, "a", Time(11, 0, 0), Time(11, 0, 0));
  Show(0, true);
  // Worked out from the rows above: dates 3, 4, 5 give c, b, a; numbers 2, 9, 10 give a, c, b;
  // starts 9:05, 10:00, 11:00 give b, c, a; stops 9:30, 11:00, 12:00 give c, a, b. Sorted as text,
  // number 10 would come first.
  const std::vector<SortCase> cases = {
      {0, {"c", "b", "a"}}, {1, {"a", "c", "b"}}, {2, {"b", "c", "a"}},
      {3, {"c", "a", "b"}}, {4, {"a", "b", "c"}},
  };
  QHeaderView* header = frame_.ListView1->header();
  for (const SortCase& c : cases) {
    SCOPED_TRACE(c.column);
    // A click on a column sorts it ascending even though the previous pass left the list
    // descending, and the current row returns to the top.
    frame_.ListView1ColumnClick(c.column);
    EXPECT_EQ(Column(frame_.ListView1, 4), c.ascending);
    EXPECT_EQ(frame_.ListView1->currentItem(), Row(0));

    // A right click on the header sorts descending and opens no menu.
    const QPoint at(header->sectionViewportPosition(c.column) + 5, header->height() / 2);
    // The event goes to the header's viewport because that is where Qt delivers mouse input. The
    // point lies 5 pixels inside the section, so it falls on column c.column.
    QContextMenuEvent rightClick(QContextMenuEvent::Mouse, at, header->viewport()->mapToGlobal(at));
    QApplication::sendEvent(header->viewport(), &rightClick);
    EXPECT_EQ(Column(frame_.ListView1, 4),
              std::vector<std::string>(c.ascending.rbegin(), c.ascending.rend()));
    EXPECT_TRUE(frame_.ListView1->headerItem()->text(c.column).endsWith(QStringLiteral(" v")));
    EXPECT_FALSE(frame_.PopupMenu1->isVisible());
  }
  // A second left click on the same column keeps it ascending and does not toggle; descending
  // comes from the right click. The mark also leaves the name column, which was sorted last in the
  // loop.
  frame_.ListView1ColumnClick(1);
  frame_.ListView1ColumnClick(1);
  EXPECT_EQ(frame_.ListView1->headerItem()->text(1).toStdString(), "# ^");
  EXPECT_EQ(frame_.ListView1->headerItem()->text(4).toStdString(), "Experiment name");
  EXPECT_EQ(Column(frame_.ListView1, 4), (std::vector<std::string>{"a", "c", "b"}));
}

// The list fits the frame's width without scrolling sideways: the hidden PreciseTime column adds
// nothing to the header's length, and where the designed columns leave the name column less than
// its title, the first columns give up their spare width (down to their content), so no title and
// no date, number or time is cut. Wide frames keep the designed columns.
struct ListFitCase {
  int width;
  bool checkBoxes;
  bool designed;  // the first four columns as designed
};

TEST_F(ArchiveServiceTest, ListFitsTheFrameWidthWithEveryTitleAndValueWhole) {
  Add(Date(2026, 12, 16), 1, "Нагружение с паузой длиной в целую минуту", Time(19, 0, 0), Time(19, 1, 6));
  Add(Date(2026, 12, 16), 12, "b", Time(20, 0, 0), Time(20, 2, 0));
  for (const ListFitCase c : {ListFitCase{379, false, false}, ListFitCase{475, false, true},
                              ListFitCase{700, false, true}, ListFitCase{400, true, false}}) {
    SCOPED_TRACE(testing::Message() << "width " << c.width << (c.checkBoxes ? " with check boxes" : ""));
    TRArchiveService frame;
    // Check boxes are switched on before the listing, since they take room in the first column and
    // so alter how much is left for the others.
    frame.SetCheckBoxes(c.checkBoxes);
    frame.resize(c.width, 300);
    frame.show();
    frame.Initialize(Root().string());
    int total = 0;
    frame.ShowExperiments(0, true, &total);
    ASSERT_TRUE(pickersteps::Idle(frame));
    // Lets Qt deliver the pending resize and layout events, so the section sizes read below are
    // the final ones.
    QApplication::processEvents();
    QTreeWidget* list = frame.ListView1;
    QHeaderView* header = list->header();
    ASSERT_EQ(list->width(), c.width);
    int shown = 0;
    for (int i = 0; i < TRArchiveService::kColumnCount; ++i) shown += header->sectionSize(i);
    // header->length() counts hidden sections as zero, so it equals the sum of the shown columns
    // just when PreciseTime is really hidden and takes no width.
    EXPECT_EQ(header->length(), shown) << "the hidden column takes no room";
    EXPECT_LE(header->length(), list->viewport()->width());
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "no sideways scrolling";
    const int margin = list->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header);
    for (int i = 0; i < TRArchiveService::kColumnCount; ++i) {
      const QString title = list->headerItem()->text(i);
      // A title needs its text width plus the style's header margin on both sides; less than that
      // would cut it.
      EXPECT_GE(header->sectionSize(i), header->fontMetrics().horizontalAdvance(title) + 2 * margin)
          << title.toStdString() << " whole";
      if (i + 1 == TRArchiveService::kColumnCount) continue;  // a long name is elided, whole in its tip
      for (int r = 0; r < list->topLevelItemCount(); ++r)
        EXPECT_GE(header->sectionSize(i),
                  list->fontMetrics().horizontalAdvance(list->topLevelItem(r)->text(i)))
            << list->topLevelItem(r)->text(i).toStdString() << " whole";
    }
    if (c.designed) {
      EXPECT_EQ(header->sectionSize(1), 35);
      EXPECT_EQ(header->sectionSize(2), 75);
      EXPECT_EQ(header->sectionSize(3), 70);
    }
    // Wider again, the designed columns come back.
    frame.resize(800, 300);
    // The same frame is widened after being narrow, which shows that the columns shrink for the
    // current width and are not left at their reduced sizes.
    QApplication::processEvents();
    EXPECT_EQ(header->sectionSize(1), 35);
    EXPECT_EQ(header->sectionSize(2), 75);
    EXPECT_EQ(header->sectionSize(3), 70);
    EXPECT_LE(header->length(), list->viewport()->width());
    // Up to 4 pixels may stay unused at the right edge; beyond that the name column has failed to
    // stretch.
    EXPECT_GE(header->length(), list->viewport()->width() - 4) << "the name column takes the rest";
  }
}

TEST_F(ArchiveServiceTest, FindByNameIsCaseSensitiveAndSaysWhenNothingMatches) {
  Add(Date(2026, 1, 5), 1, "test 1");
  Add(Date(2026, 1, 5), 2, "Test 2");
  Add(Date(2026, 1, 5), 3, "Test 3");
  Show();
  // "test 1" is the first row but starts with a small letter, so a search that ignored case would
  // stop there instead of at "Test 2".
  QTreeWidgetItem* found = frame_.FindExperimentByName("Test", "Поиск по имени");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->text(4).toStdString(), "Test 2");
  EXPECT_EQ(frame_.ListView1->currentItem(), found);
  EXPECT_TRUE(messages_.empty());

  // Through the button and the find dialog, whose text goes into its history.
  platform::SetModalDialogHandler([](QDialog& dialog) {
    auto& find = dynamic_cast<TDFindDialog&>(dialog);
    // The dialog loads its history on a runner. Typing before that has shown could mix the loaded
    // entries with the new text.
    EXPECT_TRUE(pickersteps::HistoryShown(find));
    find.E_NewExpName->setEditText(QStringLiteral("Опыт"));
    find.OKBtn->click();
    return dialog.result();
  });
  frame_.BFindForNameClick();
  ASSERT_EQ(Texts().size(), 1u);
  EXPECT_EQ(Texts()[0].toStdString(), "Экперимент не найден");
  EXPECT_EQ(messages_[0].title.toStdString(), "Поиск по имени");
  platform::TRequestRunner::JoinRetired();  // the history is written after the dialog has gone
  EXPECT_EQ(testsupport::ReadFile(HistoryDir() / "FindFileList.txt"),
            platform::Utf8ToCp1251("Опыт") + "\r\n");
  // The search for a name that is absent leaves the selection on "Test 2" from the first half of
  // the test.
  EXPECT_EQ(frame_.ListView1->currentItem(), found) << "a miss changes nothing";
}

TEST_F(ArchiveServiceTest, HistoryDialogsRefuseEmptyTextAndCutLongText) {
  std::string buffer = "kept";
  {
    TDRenameDialog dialog(&frame_, buffer);
    ASSERT_TRUE(pickersteps::HistoryShown(dialog));
    EXPECT_EQ(dialog.E_NewExpName->currentText().toStdString(), "kept");
    dialog.E_NewExpName->setEditText(QString());
    dialog.show();
    dialog.OKBtn->click();
    EXPECT_TRUE(dialog.isVisible()) << "an empty text keeps the dialog open";
    ASSERT_EQ(Texts().size(), 1u);
    EXPECT_EQ(Texts()[0].toStdString(), "Не указано имя эксперимента");
    dialog.CancelBtn->click();
    EXPECT_EQ(buffer, "kept");
    platform::TRequestRunner::JoinRetired();
    // The history is written for accepted texts, so after Cancel there is not even a file. Retired
    // runners are joined first, or a late write could slip past this check.
    EXPECT_FALSE(fs::exists(HistoryDir() / "RenameFileList.txt"));
  }
  const struct {
    bool find;
    size_t limit;
  } cases[] = {{true, TDFindDialog::kMaxBytes}, {false, TDRenameDialog::kMaxBytes}};
  for (const auto& c : cases) {
    std::string text;
    std::unique_ptr<TDHistoryDialog> dialog;
    if (c.find)
      dialog = std::make_unique<TDFindDialog>(&frame_, text);
    else
      dialog = std::make_unique<TDRenameDialog>(&frame_, text);
    // The letter takes one byte in code page 1251 but two in UTF-8. The limit is in code page
    // bytes, so 300 letters must be cut to exactly c.limit letters, not to half as many.
    dialog->E_NewExpName->setEditText(QString(300, QChar(u'ж')));
    // Accepts without pressing OK, so the cut has to happen in done itself, where the text is
    // passed back to the caller's string.
    dialog->done(QDialog::Accepted);
    EXPECT_EQ(platform::Utf8ToCp1251(text).size(), c.limit);
  }
}

// One experiment folder with every kind of file the deletion knows, names in any case.
void MakeExperimentFiles(const fs::path& folder) {
  testsupport::WriteFile(folder / "GlobalParametrs", "g");
  testsupport::WriteFile(folder / "commondata.TXT", "c");
  // The channel folders and several file names differ in case. On a case-sensitive file system
  // they are found just when deletion compares names without regard to case.
  for (const char* channel : {"Adapter1", "ADAPTER3"}) {
    fs::create_directories(folder / channel);
    for (const char* file :
         {"AdapterEvents", "AdapterParametrs", "adapterdifferences", "BreakTable", "Data.txt", "Level0",
          "Level1", "Level2", "Level3", "LEVEL4", "Level5", "Level6", "Level7", "Level0.part", "export.PART"})
      testsupport::WriteFile(folder / channel / file, "x");
  }
}

TEST_F(ArchiveServiceTest, DeletionRemovesKnownFilesAndReportsSuccess) {
  Add(Date(2026, 1, 5), 1, "one");
  Add(Date(2026, 1, 5), 2, "two");
  const fs::path folder = Root() / "JAN-26" / "D05" / "Experiment.001";
  MakeExperimentFiles(folder);
  Show();
  frame_.ListView1->setCurrentItem(Row(0));
  // Deletes the current row. With answers_ empty the question counts as agreed to, so the deletion
  // goes ahead and two messages follow, the question and the success text.
  frame_.ADeleteExpExecute();
  Settle();
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_TRUE(fs::exists(Root() / "JAN-26" / "D05" / "Experiment.002"));
  EXPECT_EQ(Sections(), std::vector<std::string>{"JAN-26\\D05\\Experiment.002"});
  EXPECT_EQ(Column(frame_.ListView1, 4), std::vector<std::string>{"two"});
  ASSERT_EQ(messages_.size(), 2u);
  EXPECT_EQ(messages_[0].icon, QMessageBox::Question);
  EXPECT_EQ(messages_[1].text.toStdString(), "Указанные эксперименты успешно удалены");
  EXPECT_EQ(messages_[1].title.toStdString(), "Удалить эксперимент");
}

TEST_F(ArchiveServiceTest, DeletionThatFailsInPartKeepsTheFolderNamesItAndErasesTheEntry) {
  Add(Date(2026, 1, 5), 1, "one");
  const fs::path folder = Root() / "JAN-26" / "D05" / "Experiment.001";
  MakeExperimentFiles(folder);
  // The Level3 file is removed first because a folder of the same name takes its place. Deletion
  // expects a file there and cannot remove a folder that still has something in it.
  fs::remove(folder / "Adapter1" / "Level3");
  testsupport::WriteFile(folder / "Adapter1" / "Level3" / "keep.me", "data");  // a non-empty folder
  Show();
  std::vector<QTreeWidgetItem*> items{Row(0)};
  // Calling this directly skips the question that the menu action asks, so the failure warning is
  // the sole message.
  frame_.DeleteExperiments(items, "Очистка архива");
  Settle();
  ASSERT_EQ(messages_.size(), 1u) << "no success text follows a failure";
  EXPECT_EQ(messages_[0].icon, QMessageBox::Warning);
  EXPECT_TRUE(messages_[0].text.contains(QString::fromStdString(folder.string())));
  EXPECT_TRUE(fs::exists(folder / "Adapter1" / "Level3" / "keep.me")) << "deletion is never recursive";
  // One obstacle does not stop the rest: the other files of Adapter1 and the whole second channel
  // are gone.
  EXPECT_FALSE(fs::exists(folder / "Adapter1" / "Level2"));
  EXPECT_FALSE(fs::exists(folder / "ADAPTER3"));
  // The contents entry goes even though part of the folder remains; the warning names that folder
  // so that the user can still find it.
  EXPECT_TRUE(Sections().empty());
  EXPECT_EQ(frame_.ListView1->topLevelItemCount(), 0);

  // Cancel at the question deletes nothing.
  Add(Date(2026, 1, 5), 2, "two");
  Show();
  // Queues the reply for the next question. The entry must then still be in the contents file.
  answers_.push_back(QMessageBox::Cancel);
  frame_.ADeleteExpExecute();
  Settle();
  EXPECT_EQ(Sections().size(), 1u);
}

TEST_F(ArchiveServiceTest, CyrillicRenameWhileAnotherProcessAddsEntries) {
  Add(Date(2026, 1, 5), 1, "old");
  Show();
  constexpr int kAdded = 30;
  const std::string root = Root().string();
  // The child is a second process that writes the same contents file while this one renames, so
  // the two really compete for it. It uses the contents class alone and touches no widget.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    TArchiveContents contents(root);
    int failures = 0;
    for (int i = 0; i < kAdded; ++i) {
      ExperimentInfo info;
      info.Date = Date(2026, 2, 1);
      info.LocalNumber = i + 1;
      archive::SetRelativePath(info, archive::ExperimentRelativePath(info.Date, info.LocalNumber));
      archive::SetExperimentName(info, "added");
      // Each addition is a separate update of the file, which gives the renames many chances to
      // fall between two of them.
      if (contents.AddExperiment(info) != 0) ++failures;
    }
    // _exit skips the exit handlers and destructors inherited from the parent, which belong to its
    // Qt and test state. The failure count is at most 30, so it fits the 8 bits of an exit status.
    _exit(failures);
  }
  platform::SetModalDialogHandler([](QDialog& dialog) {
    auto& rename = dynamic_cast<TDRenameDialog&>(dialog);
    EXPECT_TRUE(pickersteps::HistoryShown(rename));
    rename.E_NewExpName->setEditText(QStringLiteral("Опыт №1 ёж"));
    rename.OKBtn->click();
    return dialog.result();
  });
  frame_.ListView1->setCurrentItem(Row(0));
  // The rename is repeated so that several rewrites overlap with the child's additions; the name
  // is the same each time, so the final state is known.
  for (int i = 0; i < 5; ++i) {
    frame_.ARenameExpExecute();
    Settle();
  }
  int status = 0;
  // The child must have finished before the sections are counted, or entries still to come would
  // look lost.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

  // 30 added entries and the renamed one make 31. Fewer would mean that one process wrote back an
  // old copy of the file over the other's change.
  EXPECT_EQ(Sections().size(), size_t(kAdded + 1));
  TArchiveContents contents(Root().string());
  EXPECT_EQ(contents.ReadString("JAN-26\\D05\\Experiment.001", "ExperimentName", ""), "Опыт №1 ёж");
  EXPECT_EQ(Row(0)->text(4).toStdString(), "Опыт №1 ёж");
  EXPECT_TRUE(messages_.empty());
}

TEST_F(ArchiveServiceTest, RenamingAnEntryErasedElsewhereSaysSoAndWritesNoStub) {
  Add(Date(2026, 1, 5), 1, "old");
  Show();
  // Erases the entry through a separate object, as another program would, while the frame still
  // shows its row.
  TArchiveContents(Root().string()).EraseExperiment("JAN-26\\D05\\Experiment.001");
  ExperimentInfo info;
  ASSERT_TRUE(frame_.GetExperimentInfo(Row(0), info));
  archive::SetExperimentName(info, "new");
  std::vector<int32_t> results;
  QObject::connect(&frame_, &TRArchiveService::Renamed, [&results](int32_t r) { results.push_back(r); });
  frame_.SetExperimentName(Row(0), info);
  Settle();
  // Exactly one result arrives, ENOENT, because the section is no longer there.
  EXPECT_EQ(results, std::vector<int32_t>{ENOENT});
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_TRUE(messages_[0].text.contains(QStringLiteral("другой программой")));
  // A rename that simply wrote the name would create the section anew with nothing but that name
  // in it; the list of sections must stay empty. The row keeps "old", since nothing was renamed.
  EXPECT_TRUE(Sections().empty());
  EXPECT_EQ(Row(0)->text(4).toStdString(), "old");
}

}  // namespace

namespace {

// The GUI thread never waits for the archive's disk: with every file operation held at the seam
// (reads and writes; released by a thread of its own after a while, so a step that waited on the
// GUI thread ends, late), each step returns at once with its window showing the wait (the frame
// disabled, or the dialog's OK) and its operation held on another thread; once the disk goes on,
// the step comes back whole.
TEST_F(ArchiveServiceTest, EveryFileOfTheBrowserWaitsOnItsRunnerWhileTheDiskIsHeld) {
  Add(Date(2026, 1, 5), 1, "one");
  Add(Date(2026, 1, 5), 2, "two");
  // Gives the second experiment real files, so that its deletion has work to do at the held disk.
  MakeExperimentFiles(Root() / "JAN-26" / "D05" / "Experiment.002");
  const fs::path other = env_.root() / "Другой архив";
  fs::create_directories(other);
  Add(Date(2026, 1, 6), 1, "elsewhere", 0, 0, other);
  testsupport::WriteFile(HistoryDir() / "FindFileList.txt", "found before\r\n");
  recordingio::ControlledIo io;
  frame_.SetArchiveFileIo(&io);
  frame_.resize(600, 400);
  std::string findText;
  // Declared outside the steps because one lambda creates the dialog and others look at it later,
  // after the first has returned.
  std::unique_ptr<TDFindDialog> find;
  // act starts the work, waitShown is asked right after it without turning the event loop, and
  // whole tells when the result is complete on screen and on disk.
  struct Step {
    const char* what;
    std::function<void()> act;
    std::function<bool()> waitShown;  // the window shows that it waits
    std::function<bool()> whole;
  };
  const auto frameWaits = [this] { return frame_.Busy() && !frame_.ListView1->isEnabled(); };
  // The steps run in order on one frame and build on each other: the rename changes row 0, the
  // deletion takes row 1 and expects the new name to be left, and the folder change comes after
  // both.
  const Step steps[] = {
      {"the history and the listing",
       [&] {
         frame_.Initialize(Root().string());
         frame_.ShowExperiments(0, true, &width_);
       },
       frameWaits,
       [&] {
         return Column(frame_.ListView1, 4) == std::vector<std::string>{"one", "two"};
       }},
      {"a rename",
       [&] {
         ExperimentInfo info;
         ASSERT_TRUE(frame_.GetExperimentInfo(Row(0), info));
         archive::SetExperimentName(info, "новое имя");
         frame_.SetExperimentName(Row(0), info);
       },
       frameWaits,
       [&] {
         return Row(0)->text(4).toStdString() == "новое имя" &&
                TArchiveContents(Root().string())
                        .ReadString("JAN-26\\D05\\Experiment.001", "ExperimentName", "") == "новое имя";
       }},
      {"a deletion", [&] { frame_.DeleteExperiments({Row(1)}, QStringLiteral("Очистка архива")); },
       frameWaits,
       [&] {
         return !fs::exists(Root() / "JAN-26" / "D05" / "Experiment.002") &&
                Sections() == std::vector<std::string>{"JAN-26\\D05\\Experiment.001"} &&
                Column(frame_.ListView1, 4) == std::vector<std::string>{"новое имя"};
       }},
      {"another folder",
       [&] {
         frame_.CBArhiveCatalogName->addItem(QString::fromStdString(other.string()));
         frame_.CBArhiveCatalogNameChange(frame_.CBArhiveCatalogName->count() - 1);
       },
       frameWaits,
       [&] {
         // rfind with position 0 tests for a prefix: the newly chosen folder must be the first
         // line of the history file.
         return Column(frame_.ListView1, 4) == std::vector<std::string>{"elsewhere"} &&
                testsupport::ReadFile(HistoryDir() / "ArchiveDirectoryList.txt")
                        .rfind(platform::Utf8ToCp1251(other.string()) + "\r\n", 0) == 0;
       }},
      {"the find dialog's history", [&] { find = std::make_unique<TDFindDialog>(&frame_, findText, &io); },
       [&] { return !find->HistoryLoaded() && !find->OKBtn->isEnabled(); },
       [&] {
         return find->HistoryLoaded() && find->E_NewExpName->currentText() == QStringLiteral("found before");
       }},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    recordingio::DiskHold hold(io, recordingio::ControlledIo::HoldScope::kAll);
    // The hold ends by itself after 5 seconds, while the check below gives up after 2. A step that
    // did its files on this thread would come back after the hold had ended, with nothing left
    // waiting, and so fail instead of hanging.
    hold.Hold(std::chrono::seconds(5));
    step.act();
    EXPECT_TRUE(step.waitShown());
    EXPECT_TRUE(testsupport::Eventually([&io] { return io.Waiting() > 0; }, std::chrono::seconds(2)))
        << "nothing waits at the held disk: the step's files were done on the GUI thread";
    hold.Release();
    // Results are delivered through the event loop, so it has to turn here until the frame is free
    // and the step's outcome is complete.
    EXPECT_TRUE(pickersteps::TurnUntil([&] { return !frame_.Busy() && step.whole(); }));
  }
  // Across all five steps the deletion's success text is the one message; a failed read or write
  // in another step would have added its own.
  EXPECT_TRUE(messages_.size() == 1u &&
              messages_[0].text.toStdString() == "Указанные эксперименты успешно удалены");
}

}  // namespace
