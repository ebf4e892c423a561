/*
 * Runs the main window: an experiment is picked in the archive browser, its first channel is
 * opened, and two of its quantities are chosen for the graph, the value table or a text export.
 * Files of an experiment are read by jobs on files_, whose answers come back to ExperimentOpened
 * and ChannelOpened and fill the window's members there. loading_ and building_ tell which job is
 * under way. ReleaseReader has to come before a new load, and ClearForChange drops the points, the
 * graph and the table's contents whenever the choice changes.
 */
#include "quillon/main_form.h"

#include <qcustomplot.h>

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <cerrno>

#include "archive/direct_access.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "channels/window/channel_window_parts.h"
#include "export/conversions.h"
#include "export/export_readers.h"
#include "export/export_thread.h"
#include "foundation/numbers.h"
#include "foundation/system_errors.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"
#include "quillon/extrema_dialog.h"
#include "quillon/universal_chart.h"
#include "quillon/value_table.h"

namespace quillon {

namespace {

using windowparts::Q;

// "/home/u/page.pdf" gives "/home/u". A name without a slash gives an empty string, which the save
// dialogs take as no folder remembered yet.
QString Folder(const QString& fileName) {
  const int slash = fileName.lastIndexOf(QLatin1Char('/'));
  return slash < 0 ? QString() : fileName.left(slash);
}

}  // namespace

// Gives the folder with a slash at its end, and steps up one level when the program lies in a
// folder called SYSTEM in any letter case: "/opt/k/System/" gives "/opt/k/", while "/opt/k" gives
// "/opt/k/" as well.
std::string DefaultSourcePath(const std::filesystem::path& programFolder) {
  std::string folder = programFolder.string();
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  const size_t slash = folder.find_last_of('/');
  const std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (QString::fromStdString(last).compare(QStringLiteral("SYSTEM"), Qt::CaseInsensitive) == 0 &&
      slash != std::string::npos)
    return folder.substr(0, slash + 1);
  return folder + "/";
}

// ---- Construction and layout ----------------------------------------------------------------------------

TMainForm::TMainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromUtf8(kMainCaption));
  BuildUi();
  // Comes after BuildUi, whose closing resize would otherwise replace the place and size read from
  // the registry.
  ReadSettings();
}

TMainForm::~TMainForm() {
  // Nothing more reaches the window; the reader is closed behind the running walk, and the
  // program's end joins the runner's thread.
  ReleaseReader();
  // ReleaseReader hands the open reader to files_ for closing, so files_ may go only after it.
  files_.reset();
  exportSession_.Release();
  // The table was given the address of points_. Left to Qt, it would be deleted as a child by the
  // base class, after the members of this class, points_ among them, are gone.
  delete valueTable_;
  valueTable_ = nullptr;
}

namespace {

// White pictures for the navy tool bar where the fonts have no glyph: a diskette and a printer.
QIcon ToolPicture(bool printer) {
  QPixmap pixmap(20, 20);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(Qt::white, 1.5));
  p.setBrush(Qt::NoBrush);
  if (printer) {
    p.drawRect(QRectF(6, 2.5, 8, 5));     // the paper going in
    p.drawRect(QRectF(2.5, 7.5, 15, 7));  // the body
    p.drawRect(QRectF(6, 12.5, 8, 5));    // the printed sheet
  } else {
    p.drawRoundedRect(QRectF(2.5, 2.5, 15, 15), 2, 2);
    p.drawRect(QRectF(6, 2.5, 8, 5));    // the shutter
    p.drawRect(QRectF(5, 11, 10, 6.5));  // the label
  }
  return QIcon(pixmap);
}

}  // namespace

// Adds one button whose text is the glyph; the caller may set an icon on the returned action. An
// empty handler leaves the action unconnected, which TBTable uses to become checkable first and
// connect itself afterwards.
QAction* TMainForm::AddTool(const char* name, const QString& hint, const QString& glyph,
                            std::function<void()> handler) {
  QAction* a = ToolBarForChannel->addAction(glyph);
  a->setObjectName(QString::fromLatin1(name));
  a->setToolTip(hint);
  if (handler) connect(a, &QAction::triggered, this, [handler] { handler(); });
  return a;
}

// Creates the widgets, joins them to their handlers and gives the window its default size. Nothing
// is read from the disk here; the archive is looked at when the window is first shown.
void TMainForm::BuildUi() {
  auto* central = new QWidget(this);
  setCentralWidget(central);
  auto* top = new QHBoxLayout(central);
  top->setContentsMargins(0, 0, 0, 0);
  Splitter1 = new QSplitter(Qt::Horizontal, central);
  Splitter1->setObjectName(QStringLiteral("Splitter1"));
  Splitter1->setStyleSheet(QStringLiteral("QSplitter::handle { background: navy; }"));
  top->addWidget(Splitter1);

  // The archive panel scrolls sideways when the window is too narrow for it and a chart of a
  // readable width: the chart keeps its room (ShareWidth).
  PanelScroll = new QScrollArea(Splitter1);
  PanelScroll->setObjectName(QStringLiteral("PanelScroll"));
  PanelScroll->setFrameShape(QFrame::NoFrame);
  PanelScroll->setWidgetResizable(true);
  PanelScroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // Made without a parent, because PanelScroll takes it over through setWidget once its contents
  // are complete.
  Panel1 = new QWidget();
  Panel1->setObjectName(QStringLiteral("Panel1"));
  // No fixed minimum: the archive list scrolls sideways, and the chart gets the width (FormShow).
  auto* left = new QVBoxLayout(Panel1);
  left->setContentsMargins(0, 0, 0, 0);
  RArchiveService1 = new TRArchiveService(Panel1);
  left->addWidget(RArchiveService1, 1);
  Panel2 = new QWidget(Panel1);
  Panel2->setObjectName(QStringLiteral("Panel2"));
  Panel2->setAutoFillBackground(true);
  QPalette pal = Panel2->palette();
  pal.setColor(QPalette::Window, QColor(192, 220, 192));
  Panel2->setPalette(pal);
  left->addWidget(Panel2);
  auto* grid = new QGridLayout(Panel2);
  LChannelNumber = new QLabel(QStringLiteral("Номер канала"), Panel2);
  CBChannelNumber = new QComboBox(Panel2);
  CBChannelNumber->setObjectName(QStringLiteral("CBChannelNumber"));
  Label1 = new QLabel(QStringLiteral("Аргумент (переменная X)"), Panel2);
  CBXVariable = new QComboBox(Panel2);
  CBXVariable->setObjectName(QStringLiteral("CBXVariable"));
  LYVariable = new QLabel(QStringLiteral("Функция (переменная Y)"), Panel2);
  CBYVariable = new QComboBox(Panel2);
  CBYVariable->setObjectName(QStringLiteral("CBYVariable"));
  BGraphReflection = new QPushButton(QStringLiteral("Отображение графика"), Panel2);
  BGraphReflection->setObjectName(QStringLiteral("BGraphReflection"));
  BConversion = new QPushButton(QStringLiteral("Преобразование в текстовый формат"), Panel2);
  BConversion->setObjectName(QStringLiteral("BConversion"));
  BExit = new QPushButton(QStringLiteral("Выход"), Panel2);
  BExit->setObjectName(QStringLiteral("BExit"));
  // Two columns, the argument's and the function's, so the panel fits beside a readable chart at
  // 1024x768 without scrolling sideways.
  grid->addWidget(LChannelNumber, 0, 0, Qt::AlignRight);
  grid->addWidget(CBChannelNumber, 0, 1);
  grid->addWidget(Label1, 1, 0);
  grid->addWidget(LYVariable, 1, 1);
  grid->addWidget(CBXVariable, 2, 0);
  grid->addWidget(CBYVariable, 2, 1);
  grid->addWidget(BGraphReflection, 3, 0);
  grid->addWidget(BConversion, 4, 0, 1, 2);
  grid->addWidget(BExit, 5, 1);
  grid->setColumnStretch(0, 1);
  grid->setColumnStretch(1, 1);
  // Taken after the last control is in the grid, so that the hint covers all six rows. With the
  // height fixed, the archive list above gets whatever height is left.
  Panel2->setFixedHeight(grid->sizeHint().height());
  connect(BGraphReflection, &QPushButton::clicked, this, &TMainForm::BGraphReflectionClick);
  connect(BConversion, &QPushButton::clicked, this, &TMainForm::BConversionClick);
  connect(BExit, &QPushButton::clicked, this, &QWidget::close);
  // Qt sends activated for a choice made by the user, not for setCurrentIndex, so filling the
  // lists in code does not run these handlers. It is also sent when the same entry is chosen
  // again.
  connect(CBChannelNumber, &QComboBox::activated, this, [this](int) { CBChannelNumberChange(); });
  connect(CBXVariable, &QComboBox::activated, this, [this](int) { CBXVariableChange(); });
  connect(CBYVariable, &QComboBox::activated, this, [this](int) { CBYVariableChange(); });
  connect(RArchiveService1->ListView1, &QTreeWidget::itemSelectionChanged, this, [this] {
    // The signal names no item, so the first selected one is taken. A cleared selection is passed
    // over and the loaded experiment stays.
    const QList<QTreeWidgetItem*> items = RArchiveService1->ListView1->selectedItems();
    if (!items.isEmpty()) RArchiveService1ListView1SelectItem(items.front(), true);
  });
  connect(RArchiveService1, &TRArchiveService::ListDoubleClicked, this, &TMainForm::BGraphReflectionClick);

  auto* panel3 = new QWidget(Splitter1);
  auto* right = new QHBoxLayout(panel3);
  right->setContentsMargins(0, 0, 0, 0);
  right->setSpacing(0);
  PanelForGrid = new QWidget(panel3);
  PanelForGrid->setObjectName(QStringLiteral("PanelForGrid"));
  new QVBoxLayout(PanelForGrid);
  PanelForGrid->layout()->setContentsMargins(0, 0, 0, 0);
  // Hidden although TBTable starts checked: the panel appears when ChannelOpened calls
  // TBTableClick for the first channel that opens.
  PanelForGrid->hide();
  GridBorderSplitter = new QWidget(panel3);
  GridBorderSplitter->setObjectName(QStringLiteral("GridBorderSplitter"));
  GridBorderSplitter->setFixedWidth(3);
  GridBorderSplitter->setStyleSheet(QStringLiteral("background: blue;"));
  GridBorderSplitter->hide();
  auto* panel4 = new QWidget(panel3);
  // The tool bar stands upright at the chart's right edge: under the chart, beside the archive
  // panel and the value table, its twenty buttons would not all fit the window's width.
  auto* chartRow = new QHBoxLayout(panel4);
  chartRow->setContentsMargins(0, 0, 0, 0);
  chartRow->setSpacing(0);
  RUniversalChart1 = new TRUniversalChart(panel4);
  chartRow->addWidget(RUniversalChart1, 1);
  ToolBarForChannel = new QToolBar(panel4);
  ToolBarForChannel->setObjectName(QStringLiteral("ToolBarForChannel"));
  ToolBarForChannel->setOrientation(Qt::Vertical);
  ToolBarForChannel->setStyleSheet(
      QStringLiteral("QToolBar { background: navy; } QToolButton { color: white; }"));
  chartRow->addWidget(ToolBarForChannel);
  right->addWidget(PanelForGrid);
  right->addWidget(GridBorderSplitter);
  right->addWidget(panel4, 1);
  PanelScroll->setWidget(Panel1);
  Splitter1->addWidget(PanelScroll);
  Splitter1->addWidget(panel3);
  // Widget 1 is the side with the table and the chart, which takes the extra width when the window
  // grows.
  Splitter1->setStretchFactor(1, 1);

  const QString shiftNote = QStringLiteral(" (Shift - только для активного)");
  AddTool("TBLeft", QStringLiteral("Показать левый край"), QStringLiteral("|◀"),
          [this] { Horizontal(HorizontalStep::Left); });
  AddTool("TBPrevHoris", QStringLiteral("Один шаг влево"), QStringLiteral("◀"),
          [this] { Horizontal(HorizontalStep::Prev); });
  AddTool("TBNextHoris", QStringLiteral("Один шаг вправо"), QStringLiteral("▶"),
          [this] { Horizontal(HorizontalStep::Next); });
  AddTool("TBRight", QStringLiteral("Показать правый край"), QStringLiteral("▶|"),
          [this] { Horizontal(HorizontalStep::Right); });
  ToolBarForChannel->addSeparator();
  AddTool("TBPlusHoris", QStringLiteral("Увеличить масштаб по горизонтали"), QStringLiteral("↔+"),
          [this] { Horizontal(HorizontalStep::Plus); });
  AddTool("TBMinusHoriz", QStringLiteral("Уменьшить масштаб по горизонтали"), QStringLiteral("↔−"),
          [this] { Horizontal(HorizontalStep::Minus); });
  AddTool("TBNullHoris", QStringLiteral("Исходный масштаб по горизонтали"), QStringLiteral("↔="),
          [this] { Horizontal(HorizontalStep::Null); });
  ToolBarForChannel->addSeparator();
  AddTool("TBBottom", QStringLiteral("Показать самый низ") + shiftNote, QStringLiteral("⤓"),
          [this] { RUniversalChart1->PageBottom(); });
  AddTool("TBPrevVert", QStringLiteral("Один шаг вниз") + shiftNote, QStringLiteral("▼"),
          [this] { RUniversalChart1->PageDown(); });
  AddTool("TBNextVert", QStringLiteral("Один шаг вверх") + shiftNote, QStringLiteral("▲"),
          [this] { RUniversalChart1->PageUp(); });
  AddTool("TBTop", QStringLiteral("Показать самый верх") + shiftNote, QStringLiteral("⤒"),
          [this] { RUniversalChart1->PageTop(); });
  ToolBarForChannel->addSeparator();
  AddTool("TBPlusVert", QStringLiteral("Увеличить масштаб по вертикали") + shiftNote, QStringLiteral("↕+"),
          [this] { RUniversalChart1->ZoomInY(false); });
  AddTool("TBMinusVert", QStringLiteral("Уменьшить масштаб по вертикали") + shiftNote, QStringLiteral("↕−"),
          [this] { RUniversalChart1->ZoomOutY(false); });
  AddTool("TBNullVert", QStringLiteral("Исходный масштаб по вертикали") + shiftNote, QStringLiteral("↕="),
          [this] { RUniversalChart1->ResetY(); });
  ToolBarForChannel->addSeparator();
  TBTable = AddTool("TBTable", QStringLiteral("Скрыть/Показать навигатор"), QStringLiteral("▦"), nullptr);
  TBTable->setCheckable(true);
  TBTable->setChecked(true);
  // The signal triggered, unlike toggled, is not sent by setChecked, so the check mark set above
  // does not try to build a table yet.
  connect(TBTable, &QAction::triggered, this, [this] { TBTableClick(); });
  AddTool("TBSaveGraph", QStringLiteral("Сохранение текущей страницы графика в файле"), QStringLiteral("💾"),
          [this] { TBSaveGraphClick(); })
      ->setIcon(ToolPicture(false));
  AddTool("TBPrintGraph", QStringLiteral("Распечатка текущей страницы графика"), QStringLiteral("⎙"), [this] {
    TBPrintGraphClick();
  })->setIcon(ToolPicture(true));
  TBMaximum = AddTool("TBMaximum", QString(), QStringLiteral("max"), [this] { TBMaximumClick(); });

  MouseActivityTimer = new QTimer(this);
  MouseActivityTimer->setObjectName(QStringLiteral("MouseActivityTimer"));
  // Set up here but not started. While it runs, FollowCursor is called about fifty times a second.
  MouseActivityTimer->setInterval(20);
  connect(MouseActivityTimer, &QTimer::timeout, this, &TMainForm::FollowCursor);

  resize(1280, 556);
  platform::FitOnScreen(this);  // centred; narrower on a screen of less than 1128 px
}

void TMainForm::Box(const QString& text, bool warning) {
  platform::ShowMessage(this, warning ? QMessageBox::Warning : QMessageBox::Critical, windowTitle(), text);
}

// ---- Settings
// -----------------------------------------------------------------------------------------------

void TMainForm::ReadSettings() {
  // Reads three keys in turn. A key that does not exist leaves the members at their values; a
  // global or settings key that exists but does not open is told to the user and ends the reading
  // there.
  platform::TRegistry reg;
  if (reg.KeyExists(kBaseKey) && reg.OpenKeyReadOnly(kBaseKey)) {
    std::string source;
    // A missing SourcePath value falls back to the folder worked out from the program's own place.
    programFolder_ =
        reg.ReadString("SourcePath", source) ? source : DefaultSourcePath(platform::ProgramFolder());
    reg.CloseKey();
  }
  if (reg.KeyExists(kGlobalKey)) {
    if (!reg.OpenKeyReadOnly(kGlobalKey)) {
      Box(QString::fromUtf8(text::kCantOpenRegistry), true);
      return;
    }
    std::string root;
    if (reg.ReadString("ARXDIR", root)) archiveRoot_ = root;
    reg.CloseKey();
  }
  SetCurrentArchiveFolder(archiveRoot_);  // checked when the window is shown (FormShow)
  if (reg.KeyExists(kSettingsKey)) {
    if (!reg.OpenKeyReadOnly(kSettingsKey)) {
      Box(QString::fromUtf8(text::kCantOpenRegistry), true);
      return;
    }
    int32_t state = 0;
    if (reg.ReadInteger("WindowState", state)) {
      // The numbers are those SaveSettings writes: 2 maximized, 1 minimized, and the rest count as
      // normal.
      if (state == 2)
        setWindowState(Qt::WindowMaximized);
      else if (state == 1)
        setWindowState(Qt::WindowMinimized);
      else
        setWindowState(Qt::WindowNoState);
    }
    if (windowState() == Qt::WindowNoState) {
      // Starts from the default geometry of BuildUi, so a value missing from the registry keeps
      // its default. The move comes before the new width and height, which leave the upper left
      // corner where it is.
      QRect g = geometry();
      int32_t v = 0;
      if (reg.ReadInteger("Left", v)) g.moveLeft(v);
      if (reg.ReadInteger("Top", v)) g.moveTop(v);
      if (reg.ReadInteger("Width", v)) g.setWidth(v);
      if (reg.ReadInteger("Height", v)) g.setHeight(v);
      platform::RestoreOnScreen(this, g);
    }
    // The whole part of the date number is the day, so this is today at midnight. It stays in
    // force when no date is stored or the stored text does not parse.
    rememberedDate_ = std::floor(QDateToDateTime(QDate::currentDate()));
    std::string date;
    if (reg.ReadString("ExperimentDateSel", date))
      if (const auto d = DateWithDotsToDateTime(date)) rememberedDate_ = *d;
    bool full = false;
    if (reg.ReadBool("FilterCheckedSel", full)) fullList_ = full;
  }
}

// Gives the window and its browser the same file access; null means the POSIX one. The pointer is
// kept and copied into jobs, so the object must outlive them, and it has to be set before the
// window is shown to reach the first check of the archive.
void TMainForm::SetArchiveFileIo(archive::ArchiveFileIo* io) {
  archiveIo_ = io;
  RArchiveService1->SetArchiveFileIo(io);
}

// The job works on copies of the configured root and the file access, because it runs beside the
// GUI thread. Its answer then updates the members and the list.
void TMainForm::CheckArchiveRoot() {
  // On the browser's runner (the disk never held on the GUI thread), then the archive is listed.
  RArchiveService1->RunBusy(
      [configured = archiveRoot_, io = archiveIo_](const platform::RequestToken&) {
        return archive::CheckArchiveRoot(io != nullptr ? *io : archive::PosixArchiveFileIo(), configured,
                                         platform::DocumentsFolder() / "Transducer" / "Archive");
      },
      [this](archive::ArchiveRootCheck check) {
        // Told before archiveRoot_ is replaced, so that the message names the folder that was
        // configured and not the one used instead.
        if (!check.found) Box(QString::fromUtf8(text::kDirectoryNotFound).arg(Q(archiveRoot_)));
        archiveRoot_ = check.root;
        SetCurrentArchiveFolder(archiveRoot_);
        if (RArchiveService1->Initialize(archiveRoot_) == 0) {
          int width = 0;
          RArchiveService1->ShowExperiments(rememberedDate_, fullList_, &width);
          // The list's own width plus 30 pixels, which ShareWidth takes as the width wanted for
          // the panel. It is known only now, hence the second ShareWidth after the one in
          // FormShow.
          listWidth_ = width + 30;
        }
        ShareWidth();
      });
}

// Stores what ReadSettings reads back. The date and the list filter are asked of the browser, so
// it must still exist.
void TMainForm::SaveSettings() {
  rememberedDate_ = RArchiveService1->PickerDate();
  platform::RegistryWrites writes(kSettingsKey);
  writes.WriteString("ExperimentDateSel", DateTimeToDateWithDots(rememberedDate_));
  writes.WriteBool("FilterCheckedSel", RArchiveService1->FullList());
  const Qt::WindowStates s = windowState();
  // Maximized is tested first: a window that carries both flags is stored as 2.
  const int32_t state = (s & Qt::WindowMaximized) ? 2 : ((s & Qt::WindowMinimized) ? 1 : 0);
  writes.WriteInteger("WindowState", state);
  // Place and size are written for a normal window alone. Closing a maximized one leaves the
  // stored normal geometry as it was.
  if (state == 0) {
    writes.WriteInteger("Left", geometry().left());
    writes.WriteInteger("Top", geometry().top());
    writes.WriteInteger("Width", geometry().width());
    writes.WriteInteger("Height", geometry().height());
  }
  // One transaction on the registry's writer thread; a failure is told while the window is there.
  writes.Queue(platform::RegistryHive::CurrentUser(), [back = files_->Token(), this](platform::RegStatus st) {
    if (st != platform::RegStatus::Ok)
      back.Post([this] { Box(QString::fromUtf8(text::kCantOpenRegistry), true); });
  });
}

// CheckArchiveRoot only starts its job, so the width is shared out at once with what is known and
// again when the list has been filled.
void TMainForm::FormShow() {
  CheckArchiveRoot();
  ShareWidth();
}

void TMainForm::ShareWidth() {
  // The archive panel as wide as its list and controls, unless that leaves the value table, the
  // tool bar and the chart less than kChartRoom: then the panel scrolls sideways.
  constexpr int kChartRoom = 380;
  // Before the splitter has been laid out its width may be zero; the window's width stands in for
  // it.
  const int total = Splitter1->width() > 0 ? Splitter1->width() : width();
  const int wanted = std::max(Panel1->minimumSizeHint().width(), listWidth_);
  constexpr int kTableRoom = 200;  // the value table, shown once an experiment is loaded
  const int right = kTableRoom + ToolBarForChannel->sizeHint().width() + kChartRoom;
  // Suppose a tool bar of 50 and a handle of 5 pixels, so right is 630, and a wanted width of 500.
  // A total of 1280 leaves 645, and the panel gets its 500. A total of 800 leaves 165, and it gets
  // 165. A total of 700 leaves 65, and the floor of 150 applies at the chart's expense.
  const int left = std::max(150, std::min(wanted, total - Splitter1->handleWidth() - right));
  Splitter1->setSizes({left, std::max(1, total - left - Splitter1->handleWidth())});
}

void TMainForm::showEvent(QShowEvent* e) {
  QMainWindow::showEvent(e);
  // Show events also come when a hidden or minimized window returns. Without the flag the archive
  // would be checked and listed again and the user's splitter position lost.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TMainForm::closeEvent(QCloseEvent* e) {
  SaveSettings();
  // An export still running is cut off (asked to stop, joined on the session's runner).
  exportSession_.Release();
  QMainWindow::closeEvent(e);
}

// ---- Loading
// --------------------------------------------------------------------------------------------------

void TMainForm::RArchiveService1ListView1SelectItem(QTreeWidgetItem* item, bool selected) {
  if (!selected || item == nullptr) return;
  // The user may have moved to another archive in the browser, and LoadExperiment resolves the
  // experiment's path against this root, so it is taken over first.
  archiveRoot_ = RArchiveService1->GetArchiveCatalogName();
  ExperimentInfo info{};
  // An item without experiment information changes nothing: the channel already loaded stays open.
  if (!RArchiveService1->GetExperimentInfo(item, info)) return;
  LoadExperiment(info);
}

// Tells the file, the error number as eight hexadecimal digits and the system's text for it, cut
// at 100 characters. ENOENT, which is 2 on Linux, appears as 00000002.
void TMainForm::ReadFileErrorBox(const std::filesystem::path& file, int code) {
  Box(QString::fromUtf8(text::kReadFileError)
          .arg(Q(file.string()))
          .arg(QStringLiteral("%1").arg(code, 8, 16, QLatin1Char('0')))
          .arg(QString::fromStdString(SystemErrorText(code)).left(100)));
}

namespace {

// What the loading of one channel reads, on the window's runner: its records, its reader and the
// reader's display level.
ChannelOpening OpenChannelFiles(const std::filesystem::path& experimentFolder, int k, int32_t kuz,
                                archive::ArchiveFileIo* io) {
  // Works outside the GUI thread and therefore touches no member of the window: everything it
  // finds travels in this record. Channels count from 0 here, while the folder and the reader take
  // the number from 1.
  ChannelOpening o;
  o.index = k;
  o.folder = platform::FindCaseInsensitive(experimentFolder, archive::AdapterFolderName(k + 1));
  o.paramsRead = experiment_files::ReadAdapterParametrs(o.folder / experiment_files::kAdapterParametrs,
                                                        o.config, io) == experiment_files::ReadResult::kOk;
  // Without the parameters nothing else of the channel is opened, and reader stays null.
  if (!o.paramsRead) return o;
  o.differencesRead = experiment_files::ReadAdapterDifferences(
      o.folder / experiment_files::kAdapterDifferences, o.differences, io);
  auto reader = std::make_shared<TDirectAccess>(k + 1, 0.0, io);
  // A null reader in the answer is how ChannelOpened learns that the data file did not open. The
  // other results are kept, so the quantities can still be listed.
  if (reader->Open(true, kuz, o.folder.string(), 8, nullptr) != 0) return o;
  // A negative level is raised to 0 before it is used to ask for the record count.
  o.level = std::max(0, DisplayLevel(*reader));
  o.levelRecords = reader->RecordsPerLevel(o.level);
  o.start = reader->Table().Header.StartTime;
  o.end = reader->Table().Header.EndTime;
  o.reader = std::move(reader);
  return o;
}

}  // namespace

// Covers loading a channel and building a graph. An export or a page being saved does not count,
// so neither shows the busy arrow.
bool TMainForm::Busy() const {
  return loading_ || building_;
}

void TMainForm::ShowBusy() {
  // The window stays usable while its files are read: the busy arrow, not the wait cursor.
  if (Busy())
    setCursor(Qt::BusyCursor);
  else
    unsetCursor();
}

void TMainForm::ReleaseReader() {
  // What was asked of the old reader is not delivered; the reader is closed behind it, on the
  // runner (its files are never touched on the GUI thread).
  files_->Cancel();
  loading_ = false;
  ShowBusy();
  // The cancelled walk delivers no answer that could give the two buttons back, so they are
  // enabled here.
  if (building_) {
    building_ = false;
    ShowBusy();
    BGraphReflection->setEnabled(true);
    BExit->setEnabled(true);
  }
  // The pointer moves into the job, which leaves the window without a reader at once, while the
  // files stay open until the job runs.
  if (reader_) files_->Retire([reader = std::move(reader_)]() mutable { reader->Close(0); });
  reader_.reset();
  levelRecords_ = 0;
}

// Starts the reading and returns; true means that it was started. How it went is known in
// ExperimentOpened, and a further selection before then cancels this one through ReleaseReader.
bool TMainForm::LoadExperiment(const ExperimentInfo& info) {
  // The previous channel goes first: nothing of it is used for the new experiment.
  ReleaseReader();
  ClearForChange();
  // Stays false until GlobalParametrs has been read, so in the meantime LoadChannel,
  // CreateValueTable and printing refuse to work.
  hasExperiment_ = false;
  loadOk_ = false;
  info_ = info;
  // Set after ReleaseReader, which clears the flag.
  loading_ = true;
  ShowBusy();
  // The folder, GlobalParametrs and the first channel are read on the runner.
  files_->Run(
      [root = archiveRoot_, relative = archive::GetRelativePath(info),
       io = archiveIo_](const platform::RequestToken& token) {
        ExperimentOpening o;
        o.folder = archive::ResolveArchivePath(root, relative);
        // With an error code the test does not throw: a folder that cannot be examined counts as
        // not found.
        std::error_code ec;
        o.folderFound = std::filesystem::is_directory(o.folder, ec);
        if (!o.folderFound) return o;
        const auto r = experiment_files::ReadGlobalParametrs(o.folder / experiment_files::kGlobalParametrs,
                                                             o.global, io);
        // The reader's result becomes a system error number, so that ReadFileErrorBox can show a
        // text for it. A channel count outside 1 to 8 is refused too, before it can size the
        // channel list.
        if (r == experiment_files::ReadResult::kMissing)
          o.globalError = ENOENT;
        else if (r != experiment_files::ReadResult::kOk)
          o.globalError = EIO;
        else if (o.global.KolKan < 1 || o.global.KolKan > 8)
          o.globalError = EINVAL;  // a channel count no recording writes
        // A cancelled job has nobody waiting for its answer, so the slower opening of the channel
        // is left out.
        if (o.globalError != 0 || token.Cancelled()) return o;
        // Index 0 is the first channel, opened in the same job so that one answer brings both.
        o.channel = OpenChannelFiles(o.folder, 0, o.global.KUZ, io);
        return o;
      },
      [this](ExperimentOpening o) { ExperimentOpened(std::move(o)); });
  return true;
}

void TMainForm::ExperimentOpened(ExperimentOpening o) {
  // Cleared before the checks, so that the returns below do not leave the window busy.
  loading_ = false;
  ShowBusy();
  experimentFolder_ = o.folder;
  if (!o.folderFound) {
    Box(QString::fromUtf8(text::kNotExistCatalog));
    return;
  }
  if (o.globalError != 0) {
    ReadFileErrorBox(experimentFolder_ / experiment_files::kGlobalParametrs, o.globalError);
    return;
  }
  // From here on the experiment counts as open, even if its first channel fails below; the user
  // can then choose another channel.
  global_ = o.global;
  kolKan_ = global_.KolKan;
  hasExperiment_ = true;
  {
    const QSignalBlocker block(CBChannelNumber);
    CBChannelNumber->clear();
    // Entries read 1, 2, 3 for three channels, while their indexes 0 to 2 are the channel indexes
    // used elsewhere.
    for (int n = 1; n <= kolKan_; ++n) CBChannelNumber->addItem(QString::number(n));
  }
  ChannelOpened(std::move(o.channel));
}

// Index 0 leads to the folder of adapter 1. The name is matched without regard to letter case,
// since archives may come from systems that ignore it.
std::filesystem::path TMainForm::ChannelFolder(int k) const {
  return platform::FindCaseInsensitive(experimentFolder_, archive::AdapterFolderName(k + 1));
}

// Opens another channel of the loaded experiment. The old reader is released before the index is
// checked, so a refusal with false also leaves no channel open. As in LoadExperiment, true means
// only that the reading has begun.
bool TMainForm::LoadChannel(int k) {
  ReleaseReader();
  loadOk_ = false;
  if (!hasExperiment_ || k < 0 || k >= kolKan_) return false;
  // Set now and not with the answer, so that the entry and the print title agree while the files
  // are still being read.
  channelIndex_ = k;
  {
    const QSignalBlocker block(CBChannelNumber);
    CBChannelNumber->setCurrentIndex(k);
  }
  loading_ = true;
  ShowBusy();
  // Folder, index, KUZ and file access are copied, because the job must not read members that the
  // GUI thread may change meanwhile.
  files_->Run([folder = experimentFolder_, k, kuz = global_.KUZ, io = archiveIo_](
                  const platform::RequestToken&) { return OpenChannelFiles(folder, k, kuz, io); },
              [this](ChannelOpening o) {
                loading_ = false;
                ShowBusy();
                ChannelOpened(std::move(o));
              });
  return true;
}

// Both ways of loading end here, on the first channel or on a chosen one. The parameters are taken
// over first, then the quantity lists, then the reader, and loadOk_ is set when all of it is in
// place.
void TMainForm::ChannelOpened(ChannelOpening o) {
  channelIndex_ = o.index;
  {
    const QSignalBlocker block(CBChannelNumber);
    CBChannelNumber->setCurrentIndex(o.index);
  }
  if (!o.paramsRead) {
    Box(QString::fromUtf8(text::kChannelParamsError));
    return;
  }
  exporting::CopyChannelConfig(o.config, adapter_);
  // The differences are kept, not used: an unreadable file is reported and loading goes on.
  if (o.differencesRead == experiment_files::ReadResult::kOk)
    differences_ = o.differences;
  else
    ReadFileErrorBox(o.folder / experiment_files::kAdapterDifferences,
                     o.differencesRead == experiment_files::ReadResult::kMissing ? ENOENT : EIO);
  // A sensor that is not in use gets 0 decimals, whatever its record holds.
  for (size_t s = 0; s < 8; ++s)
    decimals_[s] = adapter_.Sensors[s].InUse != 0 ? adapter_.Sensors[s].Decimals : 0;
  // Comes before the reader is checked, so the names appear even when the data file does not open,
  // and before the table is built, which takes its two slots from these lists.
  FillQuantityCombos();
  kuz_ = global_.KUZ;
  if (!o.reader) {
    Box(QString::fromUtf8(text::kErrorOpeningExperimentDataFile).arg(Q(o.folder.string())));
    return;
  }
  reader_ = std::move(o.reader);
  level_ = o.level;
  levelRecords_ = o.levelRecords;
  readerStart_ = o.start;
  readerEnd_ = o.end;
  loadOk_ = true;
  // Replaces a table already open by one for the new channel. TBTableClick after it shows the
  // panel, builds a table if there is none yet, and fills it.
  ClearForChange();
  if (TBTable->isChecked()) TBTableClick();
}

void TMainForm::FillQuantityCombos() {
  quantities_ = PresentQuantities(adapter_);
  const QSignalBlocker bx(CBXVariable);
  const QSignalBlocker by(CBYVariable);
  CBXVariable->clear();
  CBYVariable->clear();
  // The time stands first in the X list, so X entries lie one place behind the Y entries: with
  // quantities P and T, P is entry 1 for X and entry 0 for Y.
  CBXVariable->addItem(QStringLiteral("Время"));
  for (const std::string& name : quantities_.names) {
    CBXVariable->addItem(Q(name));
    CBYVariable->addItem(Q(name));
  }
  CBXVariable->setCurrentIndex(0);
  CBYVariable->setCurrentIndex(0);
}

// Turns the chosen X entry into a sensor slot. With slotIndexes 0, 2, 5, entry 2 gives
// slotIndexes[1], which is slot 2. Entry 0, the time, gives -1, and so does an empty list.
int TMainForm::XSlotOfEntry() const {
  const int i = CBXVariable->currentIndex();
  if (i <= 0 || size_t(i - 1) >= quantities_.slotIndexes.size()) return -1;
  return quantities_.slotIndexes[size_t(i - 1)];
}

// Here the entry is the index itself: with slotIndexes 0, 2, 5, entry 2 gives slot 5. Unlike for
// X, -1 does not mean the time but that there is nothing to plot.
int TMainForm::YSlotOfEntry() const {
  const int i = CBYVariable->currentIndex();
  if (i < 0 || size_t(i) >= quantities_.slotIndexes.size()) return -1;
  return quantities_.slotIndexes[size_t(i)];
}

// Returns the window to the state without a graph and keeps the channel open. It is run for each
// new choice, since the points belong to the old pair of quantities.
void TMainForm::ClearForChange() {
  if (building_) {
    // The graph under way is of the old choice: its walk is cancelled (the reader stays).
    files_->Cancel();
    building_ = false;
    ShowBusy();
    BGraphReflection->setEnabled(true);
    BExit->setEnabled(true);
  }
  RUniversalChart1->ClearAll();
  points_.clear();
  runs_.clear();
  // Until a graph is complete again, TBMaximumClick does nothing.
  graphComplete_ = false;
  if (valueTable_ != nullptr && TBTable->isChecked()) {
    // The table gets its slots and sensor records when it is made, so a new choice needs a new
    // table and not a refill.
    delete valueTable_;
    valueTable_ = nullptr;
    CreateValueTable();
  }
}

// Choosing the same channel again loads nothing and only clears the graph.
void TMainForm::CBChannelNumberChange() {
  // The entry, the data and the print title name the same channel.
  if (CBChannelNumber->currentIndex() != channelIndex_) LoadChannel(CBChannelNumber->currentIndex());
  // Does not cancel a load just begun: ReleaseReader inside LoadChannel has already cleared
  // building_, and ClearForChange calls Cancel only while that is set.
  ClearForChange();
}

void TMainForm::CBXVariableChange() {
  ClearForChange();
}
void TMainForm::CBYVariableChange() {
  ClearForChange();
}

// ---- Value table -----------------------------------------------------------------------------------------

void TMainForm::TBTableClick() {
  // Reads the button's state and does not flip it, because ChannelOpened calls this too, without a
  // click. For a click, Qt has changed the state already.
  if (TBTable->isChecked()) {
    PanelForGrid->show();
    GridBorderSplitter->show();
    CreateValueTable();
    // No table is made without an experiment or without a Y quantity, so the pointer may still be
    // null.
    if (valueTable_ != nullptr) valueTable_->Fill();
  } else {
    PanelForGrid->hide();
    GridBorderSplitter->hide();
    delete valueTable_;
    valueTable_ = nullptr;
  }
}

void TMainForm::CreateValueTable() {
  // A table that exists is kept, which lets TBTableClick call this without asking first.
  if (valueTable_ != nullptr || !hasExperiment_) return;
  const int x = XSlotOfEntry();
  const int y = YSlotOfEntry();
  if (y < 0) return;
  // Y goes before X in this call. An x of -1 stands for the time.
  valueTable_ = new TRValueTable(this, &points_, y, x, adapter_, PanelForGrid);
  PanelForGrid->layout()->addWidget(valueTable_);
  valueTable_->SetColumns();
  // Measured after SetColumns has made the columns. The width is fixed so that the rest of the row
  // goes to the chart.
  PanelForGrid->setFixedWidth(valueTable_->TotalWidth());
  valueTable_->SetReady(true);
  valueTable_->FrameResize();
  valueTable_->SetButtonWidths(valueTable_->TotalWidth() - 1);
}

// ---- Saving and printing ---------------------------------------------------------------------------------

void TMainForm::TBSaveGraphClick() {
  const QString filter = QStringLiteral("Документы PDF  .pdf|*.pdf|Точечные рисунки  .bmp|*.bmp");
  int index = 1;
  QString name;
  // A dialog function set from outside replaces the file dialog and returns the filter's number
  // through index: 1 for PDF, 2 for BMP.
  if (saveDialog_) {
    name = saveDialog_(lastSaveFolder_, QString(), filter, index);
  } else {
    QString selected;
    // Before the first save: the user's documents (home without them), not the folder the program
    // was started from.
    const QString folder =
        lastSaveFolder_.isEmpty() ? Q(platform::FileDialogFolder().string()) : lastSaveFolder_;
    name = QFileDialog::getSaveFileName(this, windowTitle(), folder,
                                        QStringLiteral("Документы PDF (*.pdf);;Точечные рисунки (*.bmp)"),
                                        &selected);
    index = selected.contains(QStringLiteral("bmp")) ? 2 : 1;
  }
  if (name.isEmpty()) return;
  const int slash = name.lastIndexOf(QLatin1Char('/'));
  const int dot = name.lastIndexOf(QLatin1Char('.'));
  // A dot counts as an extension only after the last slash: "/a.b/page" has none and becomes
  // "/a.b/page.pdf" with filter 1, while "/a/page.BMP" keeps its name and is drawn as a bitmap.
  QString ext = dot > slash ? name.mid(dot) : QString();
  if (ext.isEmpty()) {
    if (index != 1 && index != 2) return;
    ext = index == 1 ? QStringLiteral(".pdf") : QStringLiteral(".bmp");
    name += ext;
  }
  // Remembered before the format is checked, so the next dialog opens here even after a refused
  // extension.
  lastSaveFolder_ = Folder(name);
  const QString lower = ext.toLower();
  if (lower != QLatin1String(".pdf") && lower != QLatin1String(".bmp")) {
    Box(QString::fromUtf8(text::kPageFormats), true);
    return;
  }
  // Drawn now by the extension (any case); the file, under the name as given, is written on the
  // runner through the output's file seam.
  const QByteArray bytes = RUniversalChart1->ChartFileBytes(QStringLiteral("page") + lower);
  if (bytes.isEmpty()) {
    Box(QString::fromUtf8(text::kErrorOpeningDataFile).arg(name));
    return;
  }
  // Raised here before the job is queued and lowered in the job after the write, so a value above
  // zero means that a page is still being written. The job uses its own copy of the pointer and no
  // member of the window.
  ++*savingPages_;
  files_->Retire(
      [io = exportIo_, file = name.toStdString(), bytes = bytes.toStdString(),
       saving = savingPages_](const platform::RequestToken&) {
        const int rc = archive::ReplaceFileThrough(io != nullptr ? *io : archive::PosixArchiveFileIo(), file,
                                                   bytes, true);
        --*saving;
        return rc;
      },
      [this, name](int rc) {
        if (rc != 0) Box(QString::fromUtf8(text::kErrorOpeningDataFile).arg(name));
      });
}

// Channel index 0 gives "Канал 1", then the transducer's type and name, and its ID in capitals.
QString TMainForm::PrintTitle() const {
  return QStringLiteral("Канал") + QStringLiteral(" ") + QString::number(channelIndex_ + 1) +
         QStringLiteral(",  ") + Q(adapter_.TransducerTypeText()) + QStringLiteral(" ") +
         Q(adapter_.TransducerNameText()) + QStringLiteral(",  ID=") + Q(adapter_.IdText()).toUpper();
}

void TMainForm::TBPrintGraphClick() {
  if (!hasExperiment_) return;
  // The day comes from Date and the time of day from the fraction of TimeStart: 45000 and 0.75
  // give 45000.75, which is 18:00 on that day. A day part in TimeStart is dropped.
  const double moment = std::floor(info_.Date) + (info_.TimeStart - std::floor(info_.TimeStart));
  const QString name = Q(archive::GetExperimentName(info_));
  // A printer function set from outside supplies the printer; otherwise the chart's own Print is
  // used.
  if (printer_)
    RUniversalChart1->PrintTo(printer_(), PrintTitle(), name, moment);
  else
    RUniversalChart1->Print(PrintTitle(), name, moment, true);
}

// ---- Extremes
// ----------------------------------------------------------------------------------------------

void TMainForm::TBMaximumClick() {
  if (graphComplete_) ShowExtremumDialog();
}

void TMainForm::ShowExtremumDialog() {
  // One dialog per click; it is freed when it closes.
  auto* dialog = new TFInformaton3(this, decimals_, ySlot_, xSlot_, extremes_.minY, extremes_.xOfMinY,
                                   extremes_.maxY, extremes_.xOfMaxY, CBYVariable->currentText());
  // Set before RunModal, which comes back when the dialog closes, so the open dialog can be
  // reached while it is telling its owner of a click.
  lastExtrema_ = dialog;
  platform::RunModal(*dialog);
  // Read before the dialog is given up for deletion. It is 0 when neither row was clicked.
  extremaChosenX_ = dialog->ChosenX();
  dialog->deleteLater();
}

// ---- Export
// ----------------------------------------------------------------------------------------------------

void TMainForm::BConversionClick() {
  if (!PlotAllowed()) return;
  if (ExportRunning()) return;  // one export at a time
  // Off while the file dialog is open and the export is being prepared. Each return from here on
  // has to switch them on again.
  SetButtonsEnabled(false);
  const int xItem = CBXVariable->currentIndex();
  const int yItem = CBYVariable->currentIndex();
  // The time shifts the X list by one, so X entry 3 and Y entry 2 are the same quantity. X as the
  // time gives -1, which matches no chosen Y entry.
  if (xItem - 1 == yItem) {
    Box(QString::fromUtf8(text::kCanNotEqual));
    SetButtonsEnabled(true);
    return;
  }
  // Before the first save the dialog starts in the channel's own folder, unlike the saving of a
  // page, which starts in the user's documents.
  const QString folder =
      lastSaveFolder_.isEmpty() ? Q(ChannelFolder(channelIndex_).string()) : lastSaveFolder_;
  // The numbers are list entries, not slots: the time against the first quantity gives
  // "DataX0Y0.txt", the first against the second "DataX1Y1.txt".
  const QString proposed = QStringLiteral("DataX%1Y%2.txt").arg(xItem).arg(yItem);
  int index = 1;
  QString name;
  if (saveDialog_) {
    name = saveDialog_(folder, proposed, QStringLiteral("Текстовые файлы .txt|*.txt"), index);
  } else {
    // The file is written in Windows-1251, as the format has it: the filter says so.
    name = QFileDialog::getSaveFileName(this, windowTitle(), folder + QStringLiteral("/") + proposed,
                                        QStringLiteral("Текстовые файлы, кодировка Windows-1251 (*.txt)"));
  }
  if (name.isEmpty()) {
    SetButtonsEnabled(true);
    return;
  }
  const int slash = name.lastIndexOf(QLatin1Char('/'));
  // Adds ".txt" when nothing after the last slash has a dot. Another extension typed by the user
  // is left as it is.
  if (name.lastIndexOf(QLatin1Char('.')) <= slash) name += QStringLiteral(".txt");
  lastSaveFolder_ = Folder(name);

  // The export reads through a reader of its own: the window's reader stays with the graph.
  auto readers = std::make_shared<exporting::ExportReaders>();
  if (readers->Open(channelIndex_, ChannelFolder(channelIndex_), kuz_, adapter_) != 0) {
    Box(QString::fromUtf8(text::kErrorOpeningExperimentDataFile)
            .arg(Q(ChannelFolder(channelIndex_).string())));
    SetButtonsEnabled(true);
    return;
  }
  // The largest record count among the readers is the span of the progress window, so the readers
  // must be open before it is made.
  auto wait = std::make_unique<TFormWait>(this, readers->LargestRecordCount(), windowTitle(),
                                          QString::fromUtf8(text::kConvSuccess),
                                          QString::fromUtf8(text::kConvInterrupt));
  wait->setModal(false);
  exporting::ExportContext context{info_, UserFormatSettings(), exportIo_};
  // The job and the thread keep plain pointers to the wait window, and the thread is given a
  // reference to the readers. Moving the owning pointers into the session below leaves those
  // objects where they are, so the pointers stay good as long as the session holds them.
  auto job = std::make_unique<exporting::ExportJob>(wait.get());
  auto thread = std::make_unique<exporting::TChannelConversionThread>(name.toStdString(), channelIndex_,
                                                                      wait.get(), *readers, context);
  thread->SetTitleLineOnly(true);
  job->Add(std::move(thread));
  // The window goes on while the file is made and the thread writes; the window is not modal.
  exportSession_.Start(std::move(wait), std::move(job), std::move(readers),
                       [this, name](int32_t rc, const std::string&) {
                         if (rc != 0) Box(QString::fromUtf8(text::kErrorOpeningDataFile).arg(name));
                       });
  // Enabled as soon as the export has started, not when it ends. A second export is held off by
  // the ExportRunning check at the top.
  SetButtonsEnabled(true);
}

}  // namespace quillon
