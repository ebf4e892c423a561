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
// deletes recursively. GUI thread only; the index operations are short local file operations.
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
#include "foundation/dropdown_service.h"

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

  // Sets the current folder, loads the folder history (its first entry wins) and opens the
  // catalog of the current folder. Returns 0.
  int32_t Initialize(const std::string& folder);
  // Fills the list: every entry (fullList), the entries of `date`, or those of the last recorded
  // day, whose date is then stored into `date`. With columnWidthTotal the columns are created and
  // their total width returned.
  void ShowExperiments(double& date, bool fullList, int* columnWidthTotal = nullptr);
  void ListAll();
  void ListByDate(double date);
  double ListLastDate();
  // Lists again as the last listing did (the same date filter, or the last day, and the box).
  void Relist();

  // The entry behind a row, RelativePath rebuilt from its date and number. False (and a message
  // naming the row) when the row's date or number does not parse.
  bool GetExperimentInfo(QTreeWidgetItem* item, ExperimentInfo& info, bool reportRefusal = true);
  // Shows the name in the row and writes it to the catalog. 0, or the system error code (ENOENT
  // when another program erased the entry meanwhile; then a message says so and the row keeps
  // its old name).
  int32_t SetExperimentName(QTreeWidgetItem* item, const ExperimentInfo& info);
  void GetCheckedItems(std::vector<QTreeWidgetItem*>& items) const;
  // Deletes the experiments' files and folders and their catalog entries, and the rows.
  void DeleteExperiments(std::vector<QTreeWidgetItem*> items, const QString& title);
  // Deletes the known files of a channel folder; returns how many of them could not be deleted.
  int32_t DeleteChannelFiles(const std::filesystem::path& channelFolder);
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
  TArchiveContents* Contents() const { return contents_.get(); }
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

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateColumns();
  // The width a column's header text and (withRows) its rows' texts need.
  int ColumnContentWidth(int column, bool withRows = true) const;
  void Fill(const std::vector<std::string>& sections);
  void OpenCatalog();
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
  std::unique_ptr<TDropdownService> historyService_;
  std::unique_ptr<TArchiveContents> contents_;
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
};
