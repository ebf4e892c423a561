/*
 * Lists the experiments of one archive folder and lets the user filter, sort, rename and delete
 * them. The widgets belong to the GUI thread; the shared Catalog is touched only by requests on
 * the runner, which carry copies of their inputs and hand results back. Requests run in the order
 * asked, so one can open a folder and the next list it. Each row keeps its catalog section as item
 * data, and replies find rows by that section, not by pointer. A busy count locks the controls
 * meanwhile, and a serial number drops overtaken listings.
 */
#include "archive/ui/archive_service.h"

#include <unistd.h>

#include <QAction>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDate>
#include <QDateEdit>
#include <QFileDialog>
#include <QFrame>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cerrno>
#include <cstring>

#include "archive/date_time.h"
#include "archive/direct_access.h"
#include "archive/list_file.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/history_dialogs.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/cp1251.h"
#include "platform/paths.h"
#include "platform/qt/locale.h"
#include "platform/qt/message_box.h"

namespace fs = std::filesystem;

namespace {

// Starting widths of the five visible columns, 445 pixels together. The sixth column, the precise
// time, stays hidden and has no width or caption here.
constexpr int kColumnWidths[TRArchiveService::kColumnCount] = {85, 35, 75, 70, 180};
const char* const kCaptions[TRArchiveService::kColumnCount] = {"Date", "#", "Start Time", "End Time",
                                                               "Experiment name"};
// The item data role under which column 0 keeps the row's catalog section; values above
// Qt::UserRole do not clash with Qt's own roles.
constexpr int kSectionRole = Qt::UserRole + 1;
// Day zero of the date numbers: whole days are counted from here.
const QDate kDateBase(1899, 12, 30);

// The files of a channel folder; "*.part" files (an interrupted export) go too, and the journal of
// a recording whose completion failed.
const char* const kChannelFiles[] = {"AdapterEvents", "AdapterParametrs", "AdapterDifferences",
                                     "BreakTable",    "Data.txt",         "Level0",
                                     "Level1",        "Level2",           "Level3",
                                     "Level4",        "Level5",           "Level6",
                                     "Level7"};

// The hook is empty until SetArchiveListingHook sets it, so it is tested before each call.
ArchiveListingHook& ListingHook() {
  static ArchiveListingHook hook;
  return hook;
}

bool SameNameNoCase(std::string_view a, std::string_view b) {
  // The sizes are compared first because this form of std::equal reads b for as long as a lasts
  // and would run past a shorter b. The casts matter too: std::tolower is undefined for a negative
  // char.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool IsChannelFileName(std::string_view name) {
  for (const char* known : kChannelFiles)
    if (SameNameNoCase(name, known)) return true;
  if (SameNameNoCase(name, archive::kJournalFileName)) return true;
  // The length must exceed five, so a file named just ".part" is not matched while "Data.txt.part"
  // is.
  return name.size() > 5 && SameNameNoCase(name.substr(name.size() - 5), ".part");
}

// Removes a file (never a folder) through io: true when it is gone.
bool RemoveFile(archive::ArchiveFileIo& io, const fs::path& path) {
  const int rc = io.Remove(path.string());
  // The codes are negative errno values, hence the changed sign for strerror. A file that is
  // already missing counts as removed, so a deletion that was cut short can be repeated.
  if (rc != 0 && rc != -ENOENT)
    DbgPrintf(1, "TRArchiveService::DeleteExperiments", "Не удалён %s: %s", path.c_str(), std::strerror(-rc));
  return rc == 0 || rc == -ENOENT;
}
// Logs nothing itself: the caller counts the failure and writes one line for the whole experiment.
bool RemoveEmptyFolder(archive::ArchiveFileIo& io, const fs::path& path) {
  const int rc = io.RemoveFolder(path.string());
  return rc == 0 || rc == -ENOENT;
}

constexpr char kFolderHistoryFile[] = "ArchiveDirectoryList.txt";

// One experiment to delete: the row's section and the experiment's folder below the root.
struct DoomedExperiment {
  std::string section;
  std::string relativePath;
};
// What the runner reports for one experiment: the section to find its row by, the full folder for
// the message, and whether everything was removed. The row goes even when whole is false, because
// the catalog entry is erased in both cases.
struct DeletedExperiment {
  std::string section;
  std::string folder;
  bool whole = true;
};

QString ItemText(const QTreeWidgetItem* item, int column) {
  return item ? item->text(column) : QString();
}

}  // namespace

// The runner's side of the frame: its thread alone reads and writes it.
struct TRArchiveService::Catalog {
  archive::ArchiveFileIo* io = &archive::PosixArchiveFileIo();
  std::string folder;
  // Null until the first Open, so requests that use it test it first.
  std::unique_ptr<TArchiveContents> contents;

  void Open(const std::string& root) {
    folder = root;
    contents = std::make_unique<TArchiveContents>(root);
    // A new contents object must be given the file interface again; SetArchiveFileIo reaches only
    // the object that exists when its request runs.
    contents->SetFileIo(io);
  }
};

// A number that DecodeDate refuses gives an invalid QDate. A time of day in the fraction is
// dropped.
QDate DateTimeToQDate(double dateTime) {
  archive::DateParts parts;
  if (!archive::DecodeDate(dateTime, parts)) return QDate();
  return QDate(parts.year, parts.month, parts.day);
}

// Gives whole days, for example 36526 for 1 January 2000. An invalid date gives 0, which
// ShowExperiments takes as a request for the last recorded day.
double QDateToDateTime(const QDate& date) {
  return date.isValid() ? double(kDateBase.daysTo(date)) : 0.0;
}

// The catalog is held by a shared pointer that each request copies, so a request still running
// after the frame is destroyed keeps a valid one.
TRArchiveService::TRArchiveService(QWidget* parent)
    : QWidget(parent), catalog_(std::make_shared<Catalog>()), io_(&archive::PosixArchiveFileIo()) {
  setObjectName(QStringLiteral("RArchiveService"));
  Panel2 = new QFrame(this);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setFixedHeight(73);
  Panel2->setAutoFillBackground(true);
  QPalette pal = Panel2->palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));
  Panel2->setPalette(pal);
  Panel2->installEventFilter(this);

  Label2 = new QLabel(QStringLiteral("Архивный каталог"), Panel2);
  Label2->setGeometry(8, 4, 200, 16);
  CBArhiveCatalogName = new QComboBox(Panel2);
  CBArhiveCatalogName->setObjectName(QStringLiteral("CBArhiveCatalogName"));
  // PlacePanelControls later sets this box's width and moves the controls; the sizes and vertical
  // places given here are its starting point.
  CBArhiveCatalogName->setGeometry(8, 20, 300, 22);
  BSelectCatalog = new QPushButton(QStringLiteral("Выбор..."), Panel2);
  BSelectCatalog->setObjectName(QStringLiteral("BSelectCatalog"));
  BSelectCatalog->setToolTip(QStringLiteral("Выбор архивного каталога"));
  BSelectCatalog->setGeometry(318, 19, 75, 24);
  Label1 = new QLabel(QStringLiteral("Дата"), Panel2);
  Label1->setGeometry(8, 49, 34, 16);
  DateTimePicker1 = new QDateEdit(Panel2);
  DateTimePicker1->setObjectName(QStringLiteral("DateTimePicker1"));
  DateTimePicker1->setCalendarPopup(true);
  DateTimePicker1->setDisplayFormat(QString::fromLatin1(platform::kShortDatePattern));
  DateTimePicker1->setGeometry(44, 46, 100, 22);
  BFindLast = new QPushButton(QStringLiteral("Найти последний"), Panel2);
  BFindLast->setObjectName(QStringLiteral("BFindLast"));
  BFindLast->setToolTip(QStringLiteral("Найти последний эксперимент"));
  BFindLast->setGeometry(150, 45, 120, 24);
  BFindForName = new QPushButton(QStringLiteral("Поиск по имени"), Panel2);
  BFindForName->setObjectName(QStringLiteral("BFindForName"));
  BFindForName->setGeometry(276, 45, 110, 24);
  CBNoFilter = new QCheckBox(QStringLiteral("Полный список экспериментов"), Panel2);
  CBNoFilter->setObjectName(QStringLiteral("CBNoFilter"));
  CBNoFilter->setGeometry(392, 46, 220, 22);
  // The frame's buttons act on their click alone: in a dialog that holds the frame, Enter goes to
  // the dialog's own default button (the picker's OK), not to the first of these.
  for (QPushButton* b : {BSelectCatalog, BFindLast, BFindForName}) b->setAutoDefault(false);
  // Must come before the first PlacePanelControls: it measures how wide the date row is in one
  // line, and wrapping would move the full-list box away from that place.
  FitPanelControls();

  ListView1 = new QTreeWidget(this);
  ListView1->setObjectName(QStringLiteral("ListView1"));
  ListView1->setRootIsDecorated(false);
  ListView1->setUniformRowHeights(true);
  ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
  ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
  ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
  // One column more than there are captions: the hidden one carries the precise time as text,
  // which GetExperimentInfo reads back.
  ListView1->setColumnCount(kColumnCount + 1);
  ListView1->setColumnHidden(kPreciseTimeColumn, true);
  ListView1->header()->setStretchLastSection(false);
  ListView1->header()->setSectionsClickable(true);
  ListView1->header()->setSectionsMovable(false);
  // A right click on a header sorts descending and opens no menu.
  ListView1->header()->setContextMenuPolicy(Qt::CustomContextMenu);
  ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
  ListView1->installEventFilter(this);

  PopupMenu1 = new QMenu(this);
  PopupMenu1->setObjectName(QStringLiteral("PopupMenu1"));
  ADeleteExp = new QAction(QStringLiteral("Удалить эксперимент"), this);
  ADeleteExp->setObjectName(QStringLiteral("ADeleteExp"));
  ARenameExp = new QAction(QStringLiteral("Переименовать эксперимент"), this);
  ARenameExp->setObjectName(QStringLiteral("ARenameExp"));
  PopupMenu1->addAction(ADeleteExp);
  PopupMenu1->addAction(ARenameExp);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->setSizeConstraint(QLayout::SetNoConstraint);
  layout->addWidget(Panel2);
  layout->addWidget(ListView1, 1);

  // Kept without a sort mark, so SortList can build each header text anew instead of stripping the
  // old mark.
  for (int i = 0; i < kColumnCount; ++i) captions_[i] = QString::fromLatin1(kCaptions[i]);

  // A day can be picked in the calendar or typed into the field. If both signals come for one
  // choice, the second finds ready_ false and does nothing while the first listing is still being
  // read.
  connect(DateTimePicker1->calendarWidget(), &QCalendarWidget::clicked, this,
          [this] { DateTimePicker1CloseUp(); });
  connect(DateTimePicker1, &QDateEdit::editingFinished, this, [this] { DateTimePicker1CloseUp(); });
  // The clicked signal comes from the user only. With toggled, the setChecked call in
  // ShowExperiments would start another listing.
  connect(CBNoFilter, &QCheckBox::clicked, this, [this] { CBNoFilterClick(); });
  connect(BFindLast, &QPushButton::clicked, this, [this] { BFindLastClick(); });
  connect(BFindForName, &QPushButton::clicked, this, [this] { BFindForNameClick(); });
  connect(BSelectCatalog, &QPushButton::clicked, this, [this] { BSelectCatalogClick(); });
  // As with the check box, activated is not sent when the program itself changes the index, so
  // refilling the box chooses no folder.
  connect(CBArhiveCatalogName, &QComboBox::activated, this,
          [this](int index) { CBArhiveCatalogNameChange(index); });
  connect(ADeleteExp, &QAction::triggered, this, [this] { ADeleteExpExecute(); });
  connect(ARenameExp, &QAction::triggered, this, [this] { ARenameExpExecute(); });
  connect(ListView1->header(), &QHeaderView::sectionClicked, this,
          [this](int c) { ListView1ColumnClick(c); });
  connect(ListView1->header(), &QHeaderView::customContextMenuRequested, this, [this](const QPoint& pos) {
    // The position can lie right of the last section, where the index is -1.
    const int column = ListView1->header()->logicalIndexAt(pos);
    if (column >= 0) ListView1ColumnRightClick(column);
  });
  // The position is in the coordinates of the viewport, not of the whole widget with its header.
  // The menu's actions then work on the current row.
  connect(ListView1, &QTreeWidget::customContextMenuRequested, this,
          [this](const QPoint& pos) { PopupMenu1->popup(ListView1->viewport()->mapToGlobal(pos)); });
  connect(ListView1, &QTreeWidget::itemDoubleClicked, this, [this] { emit ListDoubleClicked(); });
}

TRArchiveService::~TRArchiveService() = default;

void TRArchiveService::SetArchiveFileIo(archive::ArchiveFileIo* io) {
  // Null means the real files. io_ stays on the GUI thread for the find and rename dialogs; the
  // runner gets its own copy of the pointer through the request below.
  io_ = io != nullptr ? io : &archive::PosixArchiveFileIo();
  // Handed to the runner in its order: what was asked before still reads the files it had.
  runner_.Run(
      [catalog = catalog_, io = io_](const platform::RequestToken&) {
        catalog->io = io;
        if (catalog->contents) catalog->contents->SetFileIo(io);
      },
      [] {});
}

// Requests can overlap, so they are counted and only the first one locks the controls. With two of
// them the count goes 0, 1, 2, 1, 0, and BusyChanged is sent twice: true at the first step and
// false at the last.
void TRArchiveService::BeginRequest() {
  if (busy_++ > 0) return;
  Panel2->setEnabled(false);
  ListView1->setEnabled(false);
  setCursor(Qt::BusyCursor);
  emit BusyChanged(true);
}

void TRArchiveService::EndRequest() {
  // A call without a matching BeginRequest is ignored, so the count cannot fall below zero. The
  // controls come back only with the last request.
  if (busy_ == 0 || --busy_ > 0) return;
  Panel2->setEnabled(true);
  ListView1->setEnabled(true);
  unsetCursor();
  emit BusyChanged(false);
}

// Replies use this to find their row, since the list may have been refilled or sorted since the
// request was made. It gives null when the row has gone, and callers must allow for that.
QTreeWidgetItem* TRArchiveService::ItemOfSection(const std::string& section) const {
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    if (SectionOf(ListView1->topLevelItem(i)) == section) return ListView1->topLevelItem(i);
  return nullptr;
}

bool TRArchiveService::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize) {
    // The panel's controls follow its width also while a listing is read on the runner (the
    // dialog is sized as it shows); the columns follow the list once it is filled.
    if (watched == Panel2) PlacePanelControls();
    if (watched == ListView1 && ready_) FitLastColumn();
  }
  return QWidget::eventFilter(watched, event);
}

// Returns 0 at once, before anything is read, so the result tells nothing about the folder. Until
// the reply comes, currentFolder_ is the folder asked for; the reply may replace it with the first
// entry of the history.
int32_t TRArchiveService::Initialize(const std::string& folder) {
  currentFolder_ = folder;
  PlacePanelControls();
  struct Start {
    std::vector<std::string> history;
    std::string folder;
  };
  // The history and the catalog of its first entry, read in one request: the listing asked next
  // reads that catalog.
  RunBusy(
      [catalog = catalog_, folder,
       file = archive::HistoryFolder() / kFolderHistoryFile](const platform::RequestToken&) {
        Start start;
        // The history is loaded into a vector of the request itself. The frame's history_ belongs
        // to the GUI thread and is replaced only in the reply.
        TDropdownService history(file, start.history, archive::ListFileAccess(*catalog->io));
        if (history.Load(folder) != 0)
          DbgPrintf(1, "TRArchiveService::Initialize", "Не удалось прочитать %s", file.c_str());
        // The most recent folder of the history wins over the one asked for, which counts only
        // when the list is empty after loading.
        start.folder = start.history.empty() ? folder : start.history.front();
        catalog->Open(start.folder);
        return start;
      },
      [this](Start start) {
        history_ = std::move(start.history);
        currentFolder_ = std::move(start.folder);
        RefillFolderCombo();
        PlacePanelControls();
        // Called only now, when the folder that is really browsed is known.
        if (ListingHook() && !currentFolder_.empty()) ListingHook()(*this, currentFolder_);
      });
  return 0;
}

// Entry 0 is the folder in use. GetArchiveCatalogName returns the text of this box, so the box
// must be refilled whenever the history changes.
void TRArchiveService::RefillFolderCombo() {
  const QSignalBlocker block(CBArhiveCatalogName);
  CBArhiveCatalogName->clear();
  for (const std::string& entry : history_) CBArhiveCatalogName->addItem(QString::fromStdString(entry));
  if (!history_.empty()) CBArhiveCatalogName->setCurrentIndex(0);
}

// Only points the runner at the folder; the caller asks for the listing afterwards. The folder is
// copied into the request, so a later change of currentFolder_ does not alter it.
void TRArchiveService::OpenCatalog() {
  RunBusy(
      [catalog = catalog_, folder = currentFolder_](const platform::RequestToken&) { catalog->Open(folder); },
      [] {});
  if (ListingHook() && !currentFolder_.empty()) ListingHook()(*this, currentFolder_);
}

void SetArchiveListingHook(ArchiveListingHook hook) {
  ListingHook() = std::move(hook);
}

void TRArchiveService::Relist() {
  if (!ready_) return;
  // The date last asked for, not the one in the picker. After a search for the last day the picker
  // shows the day found while this is still 0, so a newer day is found when the list is read
  // again.
  double date = requestedDate_;
  ShowExperiments(date, FullList());
}

void TRArchiveService::PlacePanelControls() {
  // The box takes what the button and the spacing leave, but at least 50 pixels. On a panel 400
  // wide it gets 400 - 8 - 75 - 50 = 267, and the button starts at 8 + 267 + 10 = 285.
  const int width = std::max(50, Panel2->width() - CBArhiveCatalogName->x() - BSelectCatalog->width() - 50);
  CBArhiveCatalogName->resize(width, CBArhiveCatalogName->height());
  BSelectCatalog->move(CBArhiveCatalogName->x() + width + 10, BSelectCatalog->y());
  // The date row wraps where the panel is narrower than it: the date, the two search buttons and
  // the full-list box each go on to a new row when they no longer fit, and the panel grows.
  constexpr int kLeft = 8;
  constexpr int kGap = 6;
  constexpr int kRowTop = 45;
  constexpr int kRowStep = 28;
  const int right = Panel2->width() - 4;
  int x = kLeft;
  int top = kRowTop;
  // Puts one item at the running position and moves on past it. An item at the start of a row is
  // placed there even when it is too wide, so no row stays empty. On a panel 400 wide (right =
  // 396), items of 136, 120 and 110 pixels start at 8, 150 and 276; the box of at least 220 would
  // start at 392, so it wraps to the row at 73.
  const auto place = [&](int itemWidth, const auto& put) {
    if (x > kLeft && x + itemWidth > right) {
      x = kLeft;
      top += kRowStep;
    }
    put(x, top);
    x += itemWidth + kGap;
  };
  // The label and the picker move as one item. The picker keeps its distance of 36 from the label,
  // so the measured width, 136, is the same at each later call.
  place(DateTimePicker1->geometry().right() - Label1->x() + 1, [this](int left, int row) {
    Label1->move(left, row + 4);
    DateTimePicker1->move(left + 36, row + 1);
  });
  for (QWidget* item : {static_cast<QWidget*>(BFindLast), static_cast<QWidget*>(BFindForName)})
    place(item->width(), [item](int left, int row) { item->move(left, row); });
  place(CBNoFilter->width(), [this](int left, int row) { CBNoFilter->move(left, row + 1); });
  // One row gives 45 + 28 = 73, the height set in the constructor; two give 101. The new height
  // brings another resize event and a second pass, which ends there because the same width gives
  // the same rows.
  Panel2->setFixedHeight(top + kRowStep);
}

void TRArchiveService::FitPanelControls() {
  // The full-list box as wide as its text, and the frame never narrower than the widest item of
  // the date row (the row wraps, PlacePanelControls).
  CBNoFilter->resize(std::max(CBNoFilter->width(), CBNoFilter->sizeHint().width()), CBNoFilter->height());
  const int widest = std::max({DateTimePicker1->geometry().right() + 1, BFindLast->width(),
                               BFindForName->width(), CBNoFilter->width()});
  setMinimumWidth(std::max(minimumWidth(), 8 + widest + 8));
  // Read from the constructor's positions, before a wrap can move the box: 392 + 220 - 1 + 8 =
  // 619, or more where the box's text needs more room.
  oneRowWidth_ = CBNoFilter->geometry().right() + 8;
}

void TRArchiveService::CreateColumns() {
  QStringList labels;
  for (int i = 0; i < kColumnCount; ++i) labels << captions_[i];
  labels << QStringLiteral("PreciseTime");
  ListView1->setHeaderLabels(labels);
  // Shown and hidden again: a column hidden before the header had laid its sections out (the
  // constructor hides it) keeps its default size in the header's length, so the list scrolled
  // sideways by that much beside columns that fit.
  ListView1->setColumnHidden(kPreciseTimeColumn, false);
  ListView1->setColumnHidden(kPreciseTimeColumn, true);
  columnsTotal_ = 0;
  // The columns get their designed widths again below, so nothing is left for FitLastColumn to
  // give back.
  narrowed_ = false;
  for (int i = 0; i < kColumnCount; ++i) {
    int width = kColumnWidths[i];
    // The rows' check boxes stand in the date column beside the date.
    if (i == 0 && checkBoxes_)
      width += style()->pixelMetric(QStyle::PM_IndicatorWidth) +
               2 * style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
    // Kept so that FitLastColumn can restore a column it has narrowed.
    designWidths_[size_t(i)] = width;
    ListView1->setColumnWidth(i, width);
    ListView1->headerItem()->setTextAlignment(
        i, i == 0 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    // The hidden column is not counted, so the total is what the visible columns take.
    columnsTotal_ += width;
  }
}

// Starts a listing and returns before the rows are there. The full list takes precedence over a
// date, and a date of 0 without it asks for the last recorded day. The controls are set here by
// the request, not by the result.
void TRArchiveService::ShowExperiments(double date, bool fullList, int* columnWidthTotal) {
  ready_ = false;
  requestedDate_ = date;
  // Only a caller that asks for the width has the columns laid out again. That resets widths
  // changed by the user and removes the sort mark, so other callers pass null.
  if (columnWidthTotal) {
    CreateColumns();
    *columnWidthTotal = columnsTotal_;
  }
  ListView1->clear();
  FitLastColumn();  // the empty list's columns fill it while its rows are read
  CBNoFilter->setChecked(fullList);
  // With a date of 0 the picker shows today for the time being; a last-day listing then puts the
  // day it found there.
  DateTimePicker1->setDate(date == 0 ? QDate::currentDate() : DateTimeToQDate(date));
  if (fullList)
    List(ListingKind::kAll, date);
  else if (date != 0)
    List(ListingKind::kDate, date);
  else
    List(ListingKind::kLastDate, date);
}

// Runs on the runner's thread and therefore uses the catalog only and no widget. Everything the
// rows need is copied into the returned listing as plain strings.
TRArchiveService::Listing TRArchiveService::ReadListing(Catalog& catalog, ListingKind kind, double date) {
  Listing listing;
  // With no folder opened yet the listing is simply empty.
  if (!catalog.contents) return listing;
  TArchiveContents& contents = *catalog.contents;
  std::vector<std::string> sections;
  switch (kind) {
    case ListingKind::kAll:
      contents.ReadSections(sections);
      break;
    case ListingKind::kDate:
      contents.ReadSectionsOfDate(date, sections);
      break;
    case ListingKind::kLastDate:
      contents.ReadSectionsOfLastDate(sections);
      break;
  }
  std::vector<std::string> keys;
  listing.rows.reserve(sections.size());
  for (const std::string& section : sections) {
    ListedRow row;
    row.section = section;
    contents.ReadSection(section, keys);
    for (const std::string& key : keys) {
      // At most six values are kept, as many as the list has columns; further keys of the section
      // are ignored.
      if (row.values.size() > size_t(kPreciseTimeColumn)) break;
      // Values go to columns by the order of the keys in the section, not by their names, so that
      // order decides what each column shows.
      row.values.push_back(contents.ReadString(section, key, " "));
    }
    listing.rows.push_back(std::move(row));
  }
  if (kind == ListingKind::kLastDate) {
    // The present moment stands in when there are no rows or the date does not parse, so the
    // picker then shows today. Otherwise the day is read from the first value of the last row.
    listing.lastDay = archive::NowDateTime();
    if (!listing.rows.empty() && !listing.rows.back().values.empty()) {
      const std::string& caption = listing.rows.back().values.front();
      if (auto day = DateWithDotsToDateTime(caption))
        listing.lastDay = *day;
      else
        DbgPrintf(1, "TRArchiveService::ListLastDate", "Дата \"%s\" не распознана", caption.c_str());
    }
  }
  return listing;
}

void TRArchiveService::List(ListingKind kind, double date) {
  ready_ = false;
  // Two quick requests may take serials 1 and 2. The reply of the first then finds 1 against 2 and
  // leaves the list alone, and ready_ stays false until the second has filled it.
  const uint64_t serial = ++listingSerial_;
  RunBusy([catalog = catalog_, kind,
           date](const platform::RequestToken&) { return ReadListing(*catalog, kind, date); },
          [this, kind, serial](Listing listing) {
            if (serial != listingSerial_) return;  // a later listing was asked for: its rows count
            ListView1->clear();
            Fill(listing.rows);
            // The other two kinds leave the picker at the date it was given when they were asked.
            // ready_ is still false here, so this change cannot start a listing.
            if (kind == ListingKind::kLastDate) DateTimePicker1->setDate(DateTimeToQDate(listing.lastDay));
            FitLastColumn();
            ListView1->setFocus();
            // Fill ends on the last row; a fresh listing starts at the top instead.
            SelectFirst();
            // Set before the signal, so a slot connected to Listed may call Relist, which does
            // nothing while ready_ is false.
            ready_ = true;
            emit Listed();
          });
}

void TRArchiveService::Fill(const std::vector<ListedRow>& rows) {
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(rows.size()));
  for (const ListedRow& row : rows) {
    auto* item = new QTreeWidgetItem;
    int column = 0;
    for (const std::string& value : row.values) item->setText(column++, QString::fromStdString(value));
    // A short row gets a "0" in its first free column, but never in the date column. With five
    // values it lands in the hidden precise time; with none it lands in column 1.
    if (row.values.size() < 6) item->setText(std::max(column, 1), QStringLiteral("0"));
    item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    // A name longer than its column (a narrow list elides it) is read whole in its tip.
    item->setToolTip(kColumnCount - 1, item->text(kColumnCount - 1));
    // The link from the row to its catalog entry. It stays with the item when the list is sorted,
    // and renaming and deleting depend on it.
    item->setData(0, kSectionRole, QString::fromStdString(row.section));
    // Setting a state is what makes the box appear; an item without one shows no box.
    if (checkBoxes_) item->setCheckState(0, Qt::Unchecked);
    items.push_back(item);
  }
  ListView1->addTopLevelItems(items);
  SelectLast();
}

void TRArchiveService::SelectFirst() {
  if (ListView1->topLevelItemCount() > 0) ListView1->setCurrentItem(ListView1->topLevelItem(0));
}

void TRArchiveService::SelectLast() {
  const int count = ListView1->topLevelItemCount();
  if (count == 0) return;
  QTreeWidgetItem* last = ListView1->topLevelItem(count - 1);
  ListView1->setCurrentItem(last);
  ListView1->scrollToItem(last);
}

int TRArchiveService::ColumnContentWidth(int column, bool withRows) const {
  // The header's text with the header's margins, and (withRows) every row's text with the cells'
  // margins (the check box and its spacing before the date where the rows have one).
  QStyle* st = ListView1->style();
  const int headerMargin = st->pixelMetric(QStyle::PM_HeaderMargin, nullptr, ListView1->header());
  const QFontMetrics headerFont(ListView1->header()->font());
  int width = headerFont.horizontalAdvance(ListView1->headerItem()->text(column)) + 2 * headerMargin + 2;
  // Without rows only the title counts. The name column is measured this way, so one long name
  // does not force the list to scroll sideways.
  if (!withRows) return width;
  const int cellMargin = 2 * (st->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, ListView1) + 1) + 2;
  int box = 0;
  if (column == 0 && checkBoxes_)
    box = st->pixelMetric(QStyle::PM_IndicatorWidth) + 2 * st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing);
  const QFontMetrics cellFont(ListView1->font());
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i)
    width = std::max(width,
                     cellFont.horizontalAdvance(ListView1->topLevelItem(i)->text(column)) + cellMargin + box);
  return width;
}

void TRArchiveService::FitLastColumn() {
  // An empty list has no row to measure and gives a negative hint, so the height is estimated from
  // the font.
  int rowHeight = ListView1->sizeHintForRow(0);
  if (rowHeight <= 0) rowHeight = ListView1->fontMetrics().height() + 4;
  const int visibleRows = ListView1->viewport()->height() / rowHeight;
  // Tells whether a vertical scroll bar is expected. With one, 21 pixels are kept back from the
  // width instead of 4.
  const bool scrolls = visibleRows < ListView1->topLevelItemCount();
  const int room = ListView1->width() - (scrolls ? 21 : 4);
  // The name column is never narrower than its title. Where the designed first four columns
  // leave it less, they give up what they hold beyond their content, the date first, so a narrow
  // list (Quillon's panel beside its chart) fits its width instead of scrolling sideways.
  const int lastColumn = kColumnCount - 1;
  const int nameTitle = ColumnContentWidth(lastColumn, false);  // a longer name is elided, whole in its tip
  // The widths to start from: those the user left, or the designed ones where this fit took
  // some away before (a wider list gives them back).
  std::array<int, kColumnCount - 1> widths{};
  int firstFour = 0;
  for (size_t i = 0; i < widths.size(); ++i) {
    // After CreateColumns each designed width is positive; before it there is none to restore, so
    // the present width is used. Widths set by the user are respected as long as this function has
    // not narrowed a column itself.
    widths[i] = narrowed_ && designWidths_[i] > 0 ? designWidths_[i] : ListView1->columnWidth(int(i));
    firstFour += widths[i];
  }
  // What the name column lacks to show its title. For a list 340 wide without a scroll bar and a
  // title of 110, room is 336 and the first four columns take 265, which leaves 71, so 39 are
  // missing. If the date column can spare 20, the next columns give the other 19. A negative value
  // means there is room and nothing is taken.
  int missing = nameTitle - (room - firstFour);
  narrowed_ = false;
  for (size_t i = 0; i < widths.size() && missing > 0; ++i) {
    const int spare = std::max(0, widths[i] - ColumnContentWidth(int(i)));
    const int taken = std::min(spare, missing);
    widths[i] -= taken;
    firstFour -= taken;
    missing -= taken;
    // Remembered for the next call, which then starts from the designed widths again. Without it a
    // list that was narrow once would keep its narrow columns after it is widened.
    narrowed_ = narrowed_ || taken > 0;
  }
  for (size_t i = 0; i < widths.size(); ++i)
    if (ListView1->columnWidth(int(i)) != widths[i]) ListView1->setColumnWidth(int(i), widths[i]);
  // Takes all the room that is left, or the width of the title when the other columns could not
  // give up enough; only then does the list scroll sideways.
  ListView1->setColumnWidth(lastColumn, std::max(room - firstFour, nameTitle));
}

std::string TRArchiveService::SectionOf(const QTreeWidgetItem* item) {
  return item ? item->data(0, kSectionRole).toString().toStdString() : std::string();
}

// Builds the record from the texts of the row, without reading the catalog. A row needs a readable
// date and a number from 0 to kLastLocalNumber; a time that does not parse becomes 0. On refusal
// the record is left blank, not half filled. SortList turns the report off, since it would
// otherwise show a message for each unreadable row.
bool TRArchiveService::GetExperimentInfo(QTreeWidgetItem* item, ExperimentInfo& info, bool reportRefusal) {
  info = ExperimentInfo{};
  if (item == nullptr) return false;
  const auto date = DateWithDotsToDateTime(item->text(0).trimmed().toStdString());
  bool numberOk = false;
  const int number = item->text(1).trimmed().toInt(&numberOk);
  if (!date || !numberOk || number < 0 || number > archive::kLastLocalNumber) {
    if (reportRefusal) {
      DbgPrintf(1, "TRArchiveService::GetExperimentInfo", "Запись каталога не распознана: [%s]",
                SectionOf(item).c_str());
      platform::ShowMessage(this, QMessageBox::Warning, window()->windowTitle(),
                            QStringLiteral("Запись каталога не распознана\nРаздел: %1")
                                .arg(QString::fromStdString(SectionOf(item))));
    }
    return false;
  }
  info.Date = *date;
  info.LocalNumber = number;
  info.TimeStart = archive::LongTimeTextToTime(item->text(2).trimmed().toStdString()).value_or(0.0);
  info.TimeStop = archive::LongTimeTextToTime(item->text(3).trimmed().toStdString()).value_or(0.0);
  archive::SetExperimentName(info, item->text(4).toStdString());
  // The folder is worked out from the date and the number, not from the section text. Deletion
  // uses this path, which is why a row with a doubtful date or number is refused above.
  archive::SetRelativePath(info, archive::ExperimentRelativePath(info.Date, info.LocalNumber));
  // Written with the writer's decimal separator: "," and "." are both read.
  double precise = 0;
  std::string preciseText = item->text(kPreciseTimeColumn).trimmed().toStdString();
  if (StrToDoubleAnyPoint(preciseText, precise) != 0) {
    std::replace(preciseText.begin(), preciseText.end(), ',', '.');
    // An unreadable precise time does not refuse the row. It becomes 0, the same value as the "0"
    // that Fill puts into a row without one.
    if (StrToDoubleAnyPoint(preciseText, precise) != 0) precise = 0;
  }
  info.PreciseTime = precise;
  return true;
}

void TRArchiveService::SetExperimentName(QTreeWidgetItem* item, const ExperimentInfo& info) {
  if (item == nullptr) {
    // Reported through the signal like other results, so a listener gets an answer here too. No
    // request was begun, so none is ended.
    emit Renamed(EINVAL);
    return;
  }
  // Paired by hand with the EndRequest in the reply, which has to be reached in each branch there.
  BeginRequest();
  // Written even when the frame goes meanwhile: the user asked for it.
  runner_.Retire(
      [catalog = catalog_, info](const platform::RequestToken&) {
        return catalog->contents ? catalog->contents->WriteExperimentName(info) : int32_t(EINVAL);
      },
      [this, info, section = SectionOf(item)](int32_t result) {
        // The row is looked up again by the section copied when the request was made, because the
        // item may have been deleted by a new listing. The name is written in the catalog even if
        // the row is gone.
        QTreeWidgetItem* row = ItemOfSection(section);
        if (result == 0) {
          if (row != nullptr) row->setText(4, QString::fromStdString(archive::GetExperimentName(info)));
        } else if (result == ENOENT) {
          platform::ShowMessage(this, QMessageBox::Warning, ARenameExp->text(),
                                QStringLiteral("Эксперимент удалён из каталога другой программой\nРаздел: %1")
                                    .arg(QString::fromStdString(archive::GetRelativePath(info))));
        } else {
          platform::ShowMessage(this, QMessageBox::Warning, ARenameExp->text(),
                                QStringLiteral("Не удалось записать имя эксперимента в каталог\n%1")
                                    .arg(QString::fromLocal8Bit(std::strerror(result))));
        }
        // Before the signal, so that this request no longer counts as busy for a slot connected to
        // Renamed.
        EndRequest();
        emit Renamed(result);
      });
}

// Returns the rows in the order they are shown. A row without a check box reads as unchecked, so a
// list without boxes gives an empty result.
void TRArchiveService::GetCheckedItems(std::vector<QTreeWidgetItem*>& items) const {
  items.clear();
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListView1->topLevelItem(i);
    if (item->checkState(0) == Qt::Checked) items.push_back(item);
  }
}

int32_t TRArchiveService::DeleteChannelFiles(archive::ArchiveFileIo& io, const fs::path& channelFolder) {
  int32_t failures = 0;
  std::error_code ec;
  // The names are collected first and removed afterwards, because deleting while the directory is
  // being iterated leaves it open which entries are still seen. Files with other names are left in
  // place. The result is the number of files that could not be removed.
  std::vector<fs::path> doomed;
  for (fs::directory_iterator it(channelFolder, ec), end; !ec && it != end; it.increment(ec))
    if (IsChannelFileName(it->path().filename().string())) doomed.push_back(it->path());
  for (const fs::path& path : doomed)
    if (!RemoveFile(io, path)) ++failures;
  return failures;
}

void TRArchiveService::DeleteExperiments(std::vector<QTreeWidgetItem*> items, const QString& title) {
  if (currentFolder_.empty()) {
    // Paths below an empty root would name folders of the working directory.
    platform::ShowMessage(this, QMessageBox::Warning, title, QStringLiteral("Архивный каталог не задан"));
    return;
  }
  // The rows are turned into plain strings here, on the GUI thread, because the runner must not
  // touch items. With three rows of which one is unreadable, two go to the runner and refused is
  // 1, which later holds back the message of success.
  int refused = 0;
  std::vector<DoomedExperiment> doomed;
  for (QTreeWidgetItem* item : items) {
    ExperimentInfo info;
    if (!GetExperimentInfo(item, info)) {
      ++refused;  // refused: the row and its entry stay
      continue;
    }
    doomed.push_back({SectionOf(item), archive::GetRelativePath(info)});
  }
  // Ended in the reply below; the two calls have to stay paired.
  BeginRequest();
  // Every experiment asked for is deleted, even when the frame goes meanwhile.
  runner_.Retire(
      [catalog = catalog_, doomed](const platform::RequestToken&) {
        std::vector<DeletedExperiment> deleted;
        archive::ArchiveFileIo& io = *catalog->io;
        for (const DoomedExperiment& d : doomed) {
          const fs::path folder = archive::ResolveArchivePath(catalog->folder, d.relativePath);
          int failures = 0;
          for (const char* name : {"GlobalParametrs", "CommonData.txt", archive::kRecordingMarkFileName}) {
            // The stored name may differ in case from the one given here, so the folder is
            // searched for it.
            const fs::path file = platform::FindCaseInsensitive(folder, name);
            std::error_code ec;
            // The link itself is looked at, not its target, so a dangling link also counts as
            // present and is removed. A missing file is no failure.
            if (fs::exists(fs::symlink_status(file, ec)) && !RemoveFile(io, file)) ++failures;
          }
          for (int channel = 1; channel <= 8; ++channel) {
            const fs::path channelFolder =
                platform::FindCaseInsensitive(folder, archive::AdapterFolderName(channel));
            std::error_code ec;
            // A channel folder that is a symbolic link is passed over here, since symlink_status
            // does not report it as a folder; files at its target are not deleted.
            if (!fs::is_directory(fs::symlink_status(channelFolder, ec))) continue;
            const int32_t channelFailures = DeleteChannelFiles(io, channelFolder);
            failures += channelFailures;
            // The folder is tried only when its listed files are gone; otherwise the failure has
            // been counted already. The experiment's own folder follows the same rule below.
            if (channelFailures == 0 && !RemoveEmptyFolder(io, channelFolder)) ++failures;
          }
          if (failures == 0 && !RemoveEmptyFolder(io, folder)) ++failures;
          if (failures != 0)
            DbgPrintf(1, "TRArchiveService::DeleteExperiments", "Эксперимент %s удалён не полностью",
                      folder.c_str());
          // The entry goes also when the files stayed in part.
          if (catalog->contents) catalog->contents->EraseExperiment(d.section);
          deleted.push_back({d.section, folder.string(), failures == 0});
        }
        return deleted;
      },
      [this, title, refused](std::vector<DeletedExperiment> deleted) {
        // Rows refused before the request count as failures too, so the message of success appears
        // only when each chosen experiment has gone completely.
        int failedExperiments = refused;
        for (const DeletedExperiment& d : deleted) {
          if (!d.whole) {
            platform::ShowMessage(this, QMessageBox::Warning, title,
                                  QStringLiteral("Не удалось удалить эксперимент\nКаталог: %1")
                                      .arg(QString::fromStdString(d.folder)));
            ++failedExperiments;
          }
          // Deleting the item also takes it out of the list, and a row that is no longer there
          // gives null, which delete accepts.
          delete ItemOfSection(d.section);
        }
        if (failedExperiments == 0)
          platform::ShowMessage(this, QMessageBox::Information, title,
                                QStringLiteral("Указанные эксперименты успешно удалены"));
        // Before the focus is set, because the list is disabled while a request runs and a
        // disabled widget cannot take the focus.
        EndRequest();
        SelectLast();
        ListView1->setFocus();
      });
}

// Looks for the text anywhere in the names of the listed rows, not in the whole archive, and tells
// upper from lower case. Each search begins at the top, so repeating it finds the same row. An
// empty text would match the first row; BFindForNameClick keeps that from happening.
QTreeWidgetItem* TRArchiveService::FindExperimentByName(const std::string& text, const QString& title) {
  const std::string needle = platform::Utf8ToCp1251(text);
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListView1->topLevelItem(i);
    const std::string name = platform::Utf8ToCp1251(item->text(4).toStdString());
    if (name.find(needle) != std::string::npos) {
      ListView1->setCurrentItem(item);
      ListView1->scrollToItem(item, QAbstractItemView::PositionAtTop);
      return item;
    }
  }
  platform::ShowMessage(this, QMessageBox::Warning, title, QStringLiteral("Экперимент не найден"));
  return nullptr;
}

std::string TRArchiveService::GetArchiveCatalogName() const {
  // The text shown in the box, which is the first history entry after a refill and empty when
  // there is no history.
  return CBArhiveCatalogName->currentText().toStdString();
}

// Adjusts rows already listed and, through the flag, those that come later. The date column gets
// its extra width only when CreateColumns runs again. Turning boxes off clears the stored state,
// since an unchecked state would still show an empty box.
void TRArchiveService::SetCheckBoxes(bool on) {
  checkBoxes_ = on;
  for (int i = 0; i < ListView1->topLevelItemCount(); ++i) {
    QTreeWidgetItem* item = ListView1->topLevelItem(i);
    if (on)
      item->setCheckState(0, Qt::Unchecked);
    else
      item->setData(0, Qt::CheckStateRole, QVariant());
  }
}

double TRArchiveService::PickerDate() const {
  return QDateToDateTime(DateTimePicker1->date());
}
bool TRArchiveService::FullList() const {
  return CBNoFilter->isChecked();
}

void TRArchiveService::DateTimePicker1CloseUp() {
  // Also entered when the field merely finishes editing, so it must not start anything before the
  // first listing or during one.
  if (!ready_) return;
  double date = PickerDate();
  // ShowExperiments moves the picker to today when the date number is 0, so the day the user chose
  // is kept and put back.
  const QDate shown = DateTimePicker1->date();
  // Choosing a day ends the full list, which would otherwise take precedence over the date.
  CBNoFilter->setChecked(false);
  ShowExperiments(date, false);
  DateTimePicker1->setDate(shown);
  ListView1->setFocus();
}

// Clearing the box lists the day in the picker again, because the date is passed along in both
// cases.
void TRArchiveService::CBNoFilterClick() {
  if (!ready_) return;
  double date = PickerDate();
  ShowExperiments(date, CBNoFilter->isChecked());
}

void TRArchiveService::BFindLastClick() {
  ListView1->clear();
  // Makes a later Relist search for the last day again instead of repeating an older date.
  requestedDate_ = 0;
  CBNoFilter->setChecked(false);
  List(ListingKind::kLastDate, 0);  // the date picker shows the day once listed
}

void TRArchiveService::BFindForNameClick() {
  std::string text;
  TDFindDialog dialog(this, text, io_);
  const int result = platform::RunModal(dialog);
  // An empty text is skipped, as it would match the first name. The search runs on the rows
  // already listed and reads no file.
  if (result != QDialog::Rejected && !text.empty()) FindExperimentByName(text, BFindForName->text());
  ListView1->setFocus();
}

// Three requests are queued in a fixed order: the history file is written, the catalog of the
// folder is opened, and its experiments are listed. Changing the order would list the previous
// folder.
void TRArchiveService::ChooseFolder(const std::string& folder) {
  // The box shows the history at once; the file is written on the runner, before the new folder's
  // catalog is read.
  TDropdownService::PutOnTop(history_, folder);
  RunBusy(
      [catalog = catalog_, folder,
       file = archive::HistoryFolder() / kFolderHistoryFile](const platform::RequestToken&) {
        std::vector<std::string> history;
        TDropdownService service(file, history, archive::ListFileAccess(*catalog->io));
        // The file is loaded afresh into the request's own vector before the folder is added, so
        // history_ is never used from the runner's thread.
        service.Load("0");
        if (service.AddItem(folder) != 0)
          DbgPrintf(1, "TRArchiveService::ChooseFolder", "Не удалось записать %s", file.c_str());
      },
      [] {});
  RefillFolderCombo();
  // The folder has just been put on top of the history, so the front entry, the box and the
  // catalog opened next agree.
  currentFolder_ = history_.empty() ? folder : history_.front();
  OpenCatalog();
  // The new folder is listed for the day shown in the picker, also when that day came from a
  // search for the last one.
  ShowExperiments(PickerDate(), FullList());
}

void TRArchiveService::BSelectCatalogClick() {
  QFileDialog dialog(this, QStringLiteral("Выбор архивного каталога"), CBArhiveCatalogName->currentText());
  dialog.setObjectName(QStringLiteral("ArchiveFolderDialog"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  // Cancelling changes neither the history nor the open folder.
  if (platform::RunModal(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  ChooseFolder(dialog.selectedFiles().front().toStdString());
}

void TRArchiveService::CBArhiveCatalogNameChange(int index) {
  if (index < 0) return;
  // The text is copied out before ChooseFolder clears and refills the box. Choosing the folder
  // already shown comes here too and reads it again.
  ChooseFolder(CBArhiveCatalogName->itemText(index).toStdString());
}

void TRArchiveService::ADeleteExpExecute() {
  QTreeWidgetItem* item = ListView1->currentItem();
  if (item == nullptr) return;
  // Marks the row the question is about; it stays checked when the answer is Cancel.
  item->setCheckState(0, Qt::Checked);
  const auto answer = platform::ShowMessage(
      this, QMessageBox::Question, ADeleteExp->text(),
      QStringLiteral("Вы действительно хотите удалить выбранный эксперимент (эксперименты)?"),
      QMessageBox::Ok | QMessageBox::Cancel);
  // Only the current row is deleted, even when other rows are checked.
  if (answer != QMessageBox::Cancel) DeleteExperiments({item}, ADeleteExp->text());
}

void TRArchiveService::ARenameExpExecute() {
  QTreeWidgetItem* item = ListView1->currentItem();
  if (item == nullptr) return;
  ExperimentInfo info;
  if (!GetExperimentInfo(item, info)) return;
  std::string name = archive::GetExperimentName(info);
  TDRenameDialog dialog(this, name, io_);
  if (platform::RunModal(dialog) == QDialog::Rejected) return;
  // This changes the record in memory only. The member function of the same name, called next,
  // writes it to the catalog and then updates the row.
  archive::SetExperimentName(info, name);
  SetExperimentName(item, info);
}

void TRArchiveService::ListView1ColumnClick(int column) {
  // Column 5, the hidden precise time, is outside the range and cannot be sorted by. A left click
  // sorts ascending each time and does not switch direction; the right click below does the
  // descending order.
  if (column < 0 || column >= kColumnCount) return;
  sortColumn_ = column;
  sortAscending_ = true;
  SortList();
}

void TRArchiveService::ListView1ColumnRightClick(int column) {
  if (column < 0 || column >= kColumnCount) return;
  sortColumn_ = column;
  sortAscending_ = false;
  SortList();
}

// Compares the parsed values, so number 9 comes before 10, which their texts would put the other
// way round. The result is negative, zero or positive for ascending order; SortList applies the
// direction.
int TRArchiveService::Compare(const SortRow& a, const SortRow& b) const {
  // Rows that do not parse compare by their texts.
  if (!a.parsed || !b.parsed)
    return QString::compare(ItemText(a.item, sortColumn_), ItemText(b.item, sortColumn_));
  const ExperimentInfo& x = a.info;
  const ExperimentInfo& y = b.info;
  auto cmp = [](auto l, auto r) { return l < r ? -1 : (r < l ? 1 : 0); };
  switch (sortColumn_) {
    case 0:
      return cmp(archive::DateOf(x.Date), archive::DateOf(y.Date));
    case 1:
      return cmp(x.LocalNumber, y.LocalNumber);
    case 2:
      return cmp(x.TimeStart, y.TimeStart);
    case 3:
      return cmp(x.TimeStop, y.TimeStop);
    default: {
      // Names are ordered by their bytes, so capital and small letters do not fall together.
      const int c = std::strcmp(x.ExperimentName, y.ExperimentName);
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
  }
}

void TRArchiveService::SortList() {
  for (int i = 0; i < kColumnCount; ++i) {
    QString caption = captions_[i];
    if (i == sortColumn_) caption += sortAscending_ ? QStringLiteral(" ^") : QStringLiteral(" v");
    ListView1->headerItem()->setText(i, caption);
  }
  std::vector<SortRow> rows;
  rows.reserve(size_t(ListView1->topLevelItemCount()));
  while (ListView1->topLevelItemCount() > 0) {
    SortRow row;
    // Taking an item out of the tree passes its ownership to this function. Each one must be added
    // back below, so there can be no return in between.
    row.item = ListView1->takeTopLevelItem(0);
    // Each row is parsed once here instead of at each comparison.
    row.parsed = GetExperimentInfo(row.item, row.info, false);
    rows.push_back(row);
  }
  // Equal rows keep the order they had, so sorting by number and then by date leaves each day
  // sorted by number. The descending order tests c > 0 rather than reversing the result, which
  // would turn equal rows around.
  std::stable_sort(rows.begin(), rows.end(), [this](const SortRow& a, const SortRow& b) {
    const int c = Compare(a, b);
    return sortAscending_ ? c < 0 : c > 0;
  });
  QList<QTreeWidgetItem*> items;
  items.reserve(qsizetype(rows.size()));
  for (const SortRow& row : rows) items.push_back(row.item);
  ListView1->addTopLevelItems(items);
  // Emptying the tree loses the current row, so the first one is made current again.
  SelectFirst();
  ListView1->setFocus();
}
