// TRArchiveService: the archive browser frame that the experiment picker and the clean-up dialog
// embed. A combo box of the most recently used archive folders, a date picker and a full-list box
// filter a list with one row per catalog entry of "Contents.ini"; its context menu deletes or
// renames the selected experiment.
//
// Each row holds the entry's values in file order (date, number, start, stop, name) and a sixth,
// hidden column with PreciseTime ("0" when the entry has none). The folder of an experiment is
// always rebuilt from the row's parsed date and number, never taken from a section name; a row
// whose date or number does not parse is refused with a message. Deletion removes only the known
// files of an experiment (found without regard to case) and then its empty folders; it never
// deletes recursively.
//
// The frame is used on the GUI thread, and it never waits there for a file: the folder history,
// the catalog's reads (its listings) and writes (a rename, the entries of deleted experiments) and
// the deletions go through the archive's file seam (SetArchiveFileIo) on the frame's runner
// ("archive-browse"), one after another in the order asked, and their results come back posted.
// Meanwhile the frame is disabled with a busy cursor (Busy(), BusyChanged); a listing clears the
// list when asked and fills it when its rows are back (Listed).
#pragma once

#include <QWidget>
#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "archive/archive_contents.h"
#include "archive/archive_file_io.h"
#include "platform/qt/request_runner.h"

class QAction;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QFrame;
class QLabel;
class QMenu;
class QPushButton;
class QTreeWidget;
class QTreeWidgetItem;

class TRArchiveService;

// Told of every archive folder a browser frame opens (at its start and at each change of folder),
// on the GUI thread. A program that completes the recordings a crash left unfinished starts that
// here, off the GUI thread, and calls Relist on the frame (held by QPointer) when it has added
// entries to the catalog. Null: nothing is told.
using ArchiveListingHook = std::function<void(TRArchiveService& frame, const std::string& folder)>;
void SetArchiveListingHook(ArchiveListingHook hook);

// Days since 30 Dec 1899 and QDate.
QDate DateTimeToQDate(double dateTime);
double QDateToDateTime(const QDate& date);

class TRArchiveService : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kColumnCount = 5;
  static constexpr int kPreciseTimeColumn = 5;  // hidden
  static constexpr int kColumnsTotalWidth = 445;
  static constexpr int kFirstFourWidth = 265;

  explicit TRArchiveService(QWidget* parent = nullptr);
  ~TRArchiveService() override;

  // The files of the folder history and of the archive (its catalog, the experiments deleted) from
  // now on (null: the real files); not owned, it must outlive the frame's runner (the program's
  // JoinRetired). Set before Initialize.
  void SetArchiveFileIo(archive::ArchiveFileIo* io);

  // Sets the current folder, loads the folder history (its first entry wins) and opens the
  // catalog of the current folder, on the runner; the folder box shows the history when it is
  // back. Returns 0.
  int32_t Initialize(const std::string& folder);
  // Clears the list and fills it once the catalog's rows are back: every entry (fullList), the
  // entries of `date`, or those of the last recorded day (date 0), whose date the date picker then
  // shows. With columnWidthTotal the columns are created and their total width returned at once.
  void ShowExperiments(double date, bool fullList, int* columnWidthTotal = nullptr);
  // Lists again as the last listing did (the same date filter, or the last day, and the box).
  void Relist();

  // Requests of the frame under way (the frame is disabled meanwhile).
  bool Busy() const { return busy_ > 0; }
  // Runs work on the frame's runner after what the frame reads now and before what it reads next
  // (a host's settings read before its first listing), then done(its result) on the GUI thread;
  // the frame is busy until done has run. work must own what it uses.
  template <typename Work, typename Done>
  void RunBusy(Work work, Done done) {
    BeginRequest();
    runner_.Run(std::move(work), [this, done = std::move(done)](auto&&... result) mutable {
      done(std::forward<decltype(result)>(result)...);
      EndRequest();
    });
  }

  // The entry behind a row, RelativePath rebuilt from its date and number. False (and a message
  // naming the row) when the row's date or number does not parse.
  bool GetExperimentInfo(QTreeWidgetItem* item, ExperimentInfo& info, bool reportRefusal = true);
  // Writes the name to the catalog on the runner and shows it in the row when written. Another
  // result (ENOENT when another program erased the entry meanwhile) is told in a message and the
  // row keeps its old name. Renamed(result) follows.
  void SetExperimentName(QTreeWidgetItem* item, const ExperimentInfo& info);
  void GetCheckedItems(std::vector<QTreeWidgetItem*>& items) const;
  // Deletes the experiments' files and folders and their catalog entries on the runner (all of
  // them, even when the frame goes meanwhile); when that is done, tells what failed, removes the
  // rows and tells the success.
  void DeleteExperiments(std::vector<QTreeWidgetItem*> items, const QString& title);
  // Deletes the known files of a channel folder through io; returns how many of them could not be
  // deleted. Any thread.
  static int32_t DeleteChannelFiles(archive::ArchiveFileIo& io, const std::filesystem::path& channelFolder);
  // The first row whose name contains `text` (UTF-8, case-sensitive), selected and scrolled into
  // view; null and the "not found" message when none does.
  QTreeWidgetItem* FindExperimentByName(const std::string& text, const QString& title);
  std::string GetArchiveCatalogName() const;

  // Check boxes in the rows (the clean-up dialog).
  void SetCheckBoxes(bool on);
  // The picker's day (days since 1899) and the full-list box.
  double PickerDate() const;
  bool FullList() const;
  const std::string& CurrentFolder() const { return currentFolder_; }
  // The listed section of a row.
  static std::string SectionOf(const QTreeWidgetItem* item);

  // Handlers.
  void DateTimePicker1CloseUp();
  void CBNoFilterClick();
  void BFindLastClick();
  void BFindForNameClick();
  void BSelectCatalogClick();
  void CBArhiveCatalogNameChange(int index);
  void ADeleteExpExecute();
  void ARenameExpExecute();
  void ListView1ColumnClick(int column);
  void ListView1ColumnRightClick(int column);
  void FitLastColumn();

  // Components.
  QFrame* Panel2 = nullptr;
  QLabel* Label2 = nullptr;
  QComboBox* CBArhiveCatalogName = nullptr;
  QPushButton* BSelectCatalog = nullptr;
  QLabel* Label1 = nullptr;
  QDateEdit* DateTimePicker1 = nullptr;
  QPushButton* BFindLast = nullptr;
  QPushButton* BFindForName = nullptr;
  QCheckBox* CBNoFilter = nullptr;
  QTreeWidget* ListView1 = nullptr;
  QMenu* PopupMenu1 = nullptr;
  QAction* ADeleteExp = nullptr;
  QAction* ARenameExp = nullptr;

  // The width that holds the date row in one row (narrower, the row wraps and the panel grows).
  int OneRowWidth() const { return oneRowWidth_; }

 signals:
  void ListDoubleClicked();
  // The frame's first request began (true) or its last came back (false).
  void BusyChanged(bool busy);
  // A listing's rows are in the list.
  void Listed();
  // A rename came back: 0 or the system error code.
  void Renamed(int32_t result);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // What the runner keeps (its thread alone touches it): the files, the folder and its catalog.
  struct Catalog;
  // One listed catalog entry: its section and its values in file order (at most six).
  struct ListedRow {
    std::string section;
    std::vector<std::string> values;
  };
  enum class ListingKind { kAll, kDate, kLastDate };
  struct Listing {
    std::vector<ListedRow> rows;
    double lastDay = 0;  // kLastDate: the day listed (today when none)
  };
  static Listing ReadListing(Catalog& catalog, ListingKind kind, double date);

  void CreateColumns();
  // The width a column's header text and (withRows) its rows' texts need.
  int ColumnContentWidth(int column, bool withRows = true) const;
  // Asks for a listing of the kind; its rows replace the list when they are back.
  void List(ListingKind kind, double date);
  void Fill(const std::vector<ListedRow>& rows);
  // The catalog of currentFolder_ opened on the runner, and the program told of the folder.
  void OpenCatalog();
  QTreeWidgetItem* ItemOfSection(const std::string& section) const;
  void BeginRequest();
  void EndRequest();
  void RefillFolderCombo();
  void PlacePanelControls();
  void FitPanelControls();
  void SortList();
  struct SortRow {
    QTreeWidgetItem* item = nullptr;
    ExperimentInfo info;
    bool parsed = false;
  };
  int Compare(const SortRow& a, const SortRow& b) const;
  void SelectFirst();
  void SelectLast();
  void ChooseFolder(const std::string& folder);

  std::string currentFolder_;
  std::vector<std::string> history_;
  std::array<QString, kColumnCount> captions_;
  int columnsTotal_ = 0;
  std::array<int, kColumnCount> designWidths_{};  // the columns as created (0: not yet)
  bool narrowed_ = false;                         // FitLastColumn took width from the first four columns
  int sortColumn_ = -1;
  bool sortAscending_ = true;
  bool ready_ = false;
  int oneRowWidth_ = 0;
  double requestedDate_ = 0;  // the date the last listing was asked for (0: the last day)
  bool checkBoxes_ = false;
  int busy_ = 0;                // requests under way
  uint64_t listingSerial_ = 0;  // the last listing asked for; earlier ones are dropped when back
  std::shared_ptr<Catalog> catalog_;
  archive::ArchiveFileIo* io_ = nullptr;
  platform::TRequestRunner runner_{this, "archive-browse"};  // last: it goes first
};
