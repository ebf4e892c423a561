#include "review/main_form.h"

#include <QAction>
#include <QActionGroup>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDate>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSplitter>
#include <QStyle>
#include <QTime>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "archive/date_time.h"
#include "archive/ui/archive_dialogs.h"
#include "archive/ui/archive_globals.h"
#include "archive/ui/archive_service.h"
#include "channels/panels/event_list_columns.h"
#include "channels/panels/indicator.h"
#include "channels/panels/mdi_cascade.h"
#include "channels/panels/two_row_layout.h"
#include "channels/recording/interrupted_recording.h"
#include "channels/window/base_channel.h"
#include "export/empty_channels.h"
#include "foundation/dbg_print.h"
#include "platform/language_override.h"
#include "platform/paths.h"
#include "platform/qt/locale.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"
#include "platform/registry.h"
#include "review/experiment_box.h"
#include "review/recorded_samples.h"

namespace review {

namespace {

constexpr char kCannotOpenKey[] = "Невозможно открыть раздел системного реестра";
constexpr char kCannotOpenKeyColon[] = "Невозможно открыть раздел системного реестра:\n";
constexpr char kArchiveNotFound[] = "Не найден архивный каталог:\n%1";
constexpr char kHelpError[] = "Ошибка при вызове Help";
constexpr TColor clGray = RgbColor(128, 128, 128);

// Event list: a character width of 6 and a padding of 12; the time column 4 more.
// The splitter between the channel windows and the event list, with a blue handle. The handle
// paints itself: a style sheet on the splitter would pass on to every dialog the channel windows
// open (file and print dialogs drew blue splitters and lost their own style).
class BlueHandle : public QSplitterHandle {
 public:
  using QSplitterHandle::QSplitterHandle;

 protected:
  void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::blue); }
};

class BlueSplitter : public QSplitter {
 public:
  using QSplitter::QSplitter;

 protected:
  QSplitterHandle* createHandle() override { return new BlueHandle(orientation(), this); }
};

bool DefaultHelpOpener(const QString& file) {
  if (file.isEmpty() || !QFileInfo(file).isFile()) return false;
  return QDesktopServices::openUrl(QUrl::fromLocalFile(file));
}

HelpOpener& CurrentHelpOpener() {
  static HelpOpener opener = DefaultHelpOpener;
  return opener;
}

QString Utf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

void Log(const char* tag, const char* text) {
  DbgPrint(1, tag, text);
}

}  // namespace

HelpOpener SetHelpOpener(HelpOpener opener) {
  HelpOpener previous = CurrentHelpOpener();
  CurrentHelpOpener() = opener ? std::move(opener) : HelpOpener(DefaultHelpOpener);
  return previous;
}

// ---- Construction ------------------------------------------------------------------------------

TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QMainWindow(parent), options_(std::move(options)) {
  if (options_.programPath.empty())
    options_.programPath = QCoreApplication::applicationFilePath().toStdString();
  setObjectName(QStringLiteral("MainForm"));
  setWindowTitle(QString::fromUtf8(kCaption));
  // The designed 1024 x 720, within the screen with the window frame around it.
  const QRect screen = QGuiApplication::primaryScreen() != nullptr
                           ? QGuiApplication::primaryScreen()->availableGeometry()
                           : QRect(0, 0, 1024, 768);
  resize(std::min(1024, screen.width() - 16), std::min(720, screen.height() - 48));
  BuildActions();
  BuildMenus();
  BuildToolBar();
  BuildClientArea();

  session_.CurrentChannel = 1;

  ReadGlobalSettings();
  noFilter_ = false;
  for (TRIndicator* indicator : RIndicator) indicator->hide();
  MIShowChannel->menuAction()->setEnabled(false);
  ChooseHelpFile();
  // Vid too, while the window is not on screen yet; the preparation applies it.
  storedViewState_ = LoadReviewView(platform::RegistryHive::CurrentUser(), storedView_);
  if (storedViewState_ == KeyState::CannotOpen) ShowRegistryWarning(QString::fromUtf8(kCannotOpenKeyColon));

  creator_ = DefaultChannelWindowCreator();
  GotovoTimer = new QTimer(this);
  GotovoTimer->setInterval(200);
  connect(GotovoTimer, &QTimer::timeout, this, &TMainForm::GotovoTimerTimer);
  Migalka = new QTimer(this);
  Migalka->setInterval(500);
  connect(Migalka, &QTimer::timeout, this, &TMainForm::MigalkaTimer);

  // FormCreate: the rest of the start-up once the window exists.
  platform::PostCall(this, [this] { MAIN_PREPARATION_Processor(); });
  SetArchiveListingHook([this](TRArchiveService& frame, const std::string& folder) {
    CompleteInterruptedRecordings(frame, folder);
  });
}

TMainForm::~TMainForm() {
  SetArchiveListingHook(nullptr);
  // A completion under way goes on with its experiment after the window; nothing waits for it here.
  recovery_.reset();
  // An opening still being read reaches no one.
  opening_.reset();
  // The channel windows go here, while their host (this window, its state) is whole; as children
  // they would go after it.
  for (int32_t n = 1; n <= kMaxChannels; ++n) SetChannelWindow(n, nullptr);
}

void TMainForm::BuildActions() {
  auto make = [this](const char* name, const char* caption) {
    auto* a = new QAction(QString::fromUtf8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setToolTip(QString::fromUtf8(caption));
    return a;
  };
  ANewObj = make("ANewObj", "Открыть новый эксперимент");
  AConversion = make("AConversion", "Экспорт данных в текстовый файл");
  AArchiveServicing = make("AArchiveServicing", "Обслуживание архива");
  MIExit = make("MIExit", "Выйти из программы просмотра");
  AWindowMaximized = make("AWindowMaximized", "Максимизировать текущее окно");
  AWindowCascade = make("AWindowCascade", "Каскадом");
  AWindowTileV = make("AWindowTileV", "Вертикальная мозаика");
  AWindowTileH = make("AWindowTileH", "Горизонтальная мозаика");
  AWindowMinimizeAll = make("AWindowMinimizeAll", "Минимизировать все");
  AWindowArrange = make("AWindowArrange", "Упорядочить");
  APlaceInTwoRow = make("APlaceInTwoRow", "Замостить окна датчиков в 2 ряда");
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    QAction* a = make(("AKanal" + std::to_string(n)).c_str(), std::to_string(n).c_str());
    a->setToolTip(QStringLiteral("Переход на канал %1").arg(n));
    a->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_0 + n)));
    a->setShortcutContext(Qt::WindowShortcut);
    a->setData(n);
    connect(a, &QAction::triggered, this, [this, n] { AKanalExecute(n); });
    addAction(a);  // the shortcuts work while the window menu is disabled too
    AKanal[static_cast<size_t>(n - 1)] = a;
  }
  AGridPanel = make("AGridPanel", "Отображать показания датчиков в виде таблицы");
  ALeftPanel = make("ALeftPanel", "Панели показаний датчиков слева");
  ATopPanel = make("ATopPanel", "Панели показаний датчиков сверху");
  MILeftPanel = make("MILeftPanel", "Слева");
  MITopPanel = make("MITopPanel", "Сверху");
  MIBigPanel = make("MIBigPanel", "Крупные");
  MISmallPanel = make("MISmallPanel", "Мелкие");
  AAutoScale = make("AAutoScale", "Автомасштабирование");
  MIAllowableLewels = make("MIAllowableLewels", "Отображать уровни допустимых значений");
  MISGSobitia = make("MISGSobitia", "Отображать панель списка событий");
  HelpContents1 = make("HelpContents1", "Вызов справки");
  HelpContents1->setShortcut(QKeySequence(Qt::Key_F1));
  addAction(HelpContents1);
  N7About = make("N7About", "О программе");

  for (QAction* a : {AGridPanel, ALeftPanel, ATopPanel, MILeftPanel, MITopPanel, MIBigPanel, MISmallPanel,
                     AAutoScale, MIAllowableLewels, MISGSobitia})
    a->setCheckable(true);
  auto* sizes = new QActionGroup(this);
  sizes->addAction(MIBigPanel);
  sizes->addAction(MISmallPanel);
  MIBigPanel->setChecked(true);
  MISGSobitia->setChecked(true);

  connect(ANewObj, &QAction::triggered, this, &TMainForm::OpenExperiment);
  connect(AConversion, &QAction::triggered, this, &TMainForm::AConversionExecute);
  connect(AArchiveServicing, &QAction::triggered, this, &TMainForm::AArchiveServicingExecute);
  connect(MIExit, &QAction::triggered, this, &QWidget::close);
  connect(AWindowMaximized, &QAction::triggered, this, &TMainForm::AWindowMaximizedExecute);
  connect(AWindowCascade, &QAction::triggered, this, &TMainForm::AWindowCascadeExecute);
  connect(AWindowTileV, &QAction::triggered, this, &TMainForm::AWindowTileVExecute);
  connect(AWindowTileH, &QAction::triggered, this, &TMainForm::AWindowTileHExecute);
  connect(AWindowMinimizeAll, &QAction::triggered, this, &TMainForm::AWindowMinimizeAllExecute);
  connect(AWindowArrange, &QAction::triggered, this, &TMainForm::AWindowArrangeExecute);
  connect(APlaceInTwoRow, &QAction::triggered, this, &TMainForm::APlaceInTwoRowExecute);
  connect(AGridPanel, &QAction::triggered, this, &TMainForm::AGridPanelExecute);
  connect(ALeftPanel, &QAction::triggered, this, &TMainForm::ALeftPanelExecute);
  connect(ATopPanel, &QAction::triggered, this, &TMainForm::ATopPanelExecute);
  connect(MILeftPanel, &QAction::triggered, this, &TMainForm::ALeftPanelExecute);
  connect(MITopPanel, &QAction::triggered, this, &TMainForm::ATopPanelExecute);
  connect(MIBigPanel, &QAction::triggered, this, &TMainForm::MIBigPanelClick);
  connect(MISmallPanel, &QAction::triggered, this, &TMainForm::MISmallPanelClick);
  connect(AAutoScale, &QAction::triggered, this, &TMainForm::AAutoScaleExecute);
  connect(MIAllowableLewels, &QAction::triggered, this, &TMainForm::MIAllowableLewelsClick);
  connect(MISGSobitia, &QAction::triggered, this, &TMainForm::MISGSobitiaClick);
  connect(HelpContents1, &QAction::triggered, this, &TMainForm::HelpContents1Execute);
}

void TMainForm::BuildMenus() {
  MFile = menuBar()->addMenu(QStringLiteral("Файл"));
  MFile->addAction(ANewObj);
  MFile->addAction(AConversion);
  MFile->addAction(AArchiveServicing);
  MFile->addSeparator();
  MFile->addAction(MIExit);

  MView = menuBar()->addMenu(QStringLiteral("Вид"));
  MView->addAction(MISGSobitia);
  MView->addAction(MIAllowableLewels);
  MView->addAction(AGridPanel);
  MIPanelSize = MView->addMenu(QStringLiteral("Размер панелей показаний датчиков"));
  MIPanelSize->addAction(MIBigPanel);
  MIPanelSize->addAction(MISmallPanel);
  MIPanelPlace = MView->addMenu(QStringLiteral("Положение панелей показаний датчиков"));
  MIPanelPlace->addAction(MILeftPanel);
  MIPanelPlace->addAction(MITopPanel);
  MView->addAction(AAutoScale);

  MWindow = menuBar()->addMenu(QStringLiteral("Окно"));
  MWindow->addAction(AWindowMaximized);
  MWindow->addAction(AWindowCascade);
  MWindow->addAction(AWindowTileV);
  MWindow->addAction(AWindowTileH);
  MWindow->addAction(APlaceInTwoRow);
  MIShowChannel = MWindow->addMenu(QStringLiteral("Показать канал..."));
  for (QAction* a : AKanal) MIShowChannel->addAction(a);

  MHelp = menuBar()->addMenu(QStringLiteral("Помощь"));
  MHelp->addAction(N7About);
  MHelp->addAction(HelpContents1);
}

void TMainForm::BuildToolBar() {
  TBUpravl = addToolBar(QStringLiteral("TBUpravl"));
  TBUpravl->setObjectName(QStringLiteral("TBUpravl"));
  TBUpravl->setIconSize(QSize(32, 32));
  // The style's standard pictures stand in for the designed button glyphs.
  const std::pair<QAction*, QStyle::StandardPixmap> icons[] = {
      {ANewObj, QStyle::SP_DialogOpenButton},
      {AArchiveServicing, QStyle::SP_TrashIcon},
      {AConversion, QStyle::SP_DialogSaveButton},
      {AWindowMaximized, QStyle::SP_TitleBarMaxButton},
      {AWindowCascade, QStyle::SP_TitleBarNormalButton},
      {AWindowTileV, QStyle::SP_ToolBarHorizontalExtensionButton},
      {AWindowTileH, QStyle::SP_ToolBarVerticalExtensionButton},
      {APlaceInTwoRow, QStyle::SP_FileDialogListView},
      {AGridPanel, QStyle::SP_FileDialogDetailedView},
      {ALeftPanel, QStyle::SP_ArrowLeft},
      {ATopPanel, QStyle::SP_ArrowUp},
      {AAutoScale, QStyle::SP_BrowserReload},
  };
  for (const auto& [action, pixmap] : icons) {
    action->setIcon(style()->standardIcon(pixmap));
    // A menu draws a checkable item's picture in place of its check mark: the menus show the mark.
    action->setIconVisibleInMenu(!action->isCheckable());
  }
  TBUpravl->setToolButtonStyle(Qt::ToolButtonIconOnly);
  TBUpravl->setMovable(false);
  const QAction* separatorAfter[] = {ANewObj,        AArchiveServicing, AConversion,
                                     APlaceInTwoRow, ATopPanel,         AAutoScale};
  for (QAction* a : {ANewObj, AArchiveServicing, AConversion, AWindowMaximized, AWindowCascade, AWindowTileV,
                     AWindowTileH, APlaceInTwoRow, AGridPanel, ALeftPanel, ATopPanel, AAutoScale}) {
    TBUpravl->addAction(a);
    if (std::find(std::begin(separatorAfter), std::end(separatorAfter), a) != std::end(separatorAfter))
      TBUpravl->addSeparator();
  }
}

void TMainForm::BuildClientArea() {
  auto* central = new QWidget(this);
  central->setObjectName(QStringLiteral("Central"));
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  TopPanel = new QWidget(central);
  TopPanel->setObjectName(QStringLiteral("TopPanel"));
  auto* top = new QHBoxLayout(TopPanel);
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(0);

  PReviewPanel = new QWidget(TopPanel);
  PReviewPanel->setObjectName(QStringLiteral("PReviewPanel"));
  auto* review = new QGridLayout(PReviewPanel);
  review->setContentsMargins(4, 2, 4, 2);
  review->setVerticalSpacing(0);
  auto addField = [this, review](int column, const char* title, QLabel*& value, const char* hint = nullptr) {
    auto* caption = new QLabel(QString::fromUtf8(title), PReviewPanel);
    value = new QLabel(PReviewPanel);
    value->setFrameShape(QFrame::Panel);
    value->setFrameShadow(QFrame::Sunken);
    if (hint != nullptr) {
      caption->setToolTip(QString::fromUtf8(hint));
      value->setToolTip(QString::fromUtf8(hint));
    }
    review->addWidget(caption, 0, column);
    review->addWidget(value, 1, column);
  };
  addField(0, "Дата", LDate);
  addField(1, "Время начала", LTimeStart);
  addField(2, "Время конца", LTimeStop);
  addField(3, " №", LNumber);
  addField(4, "Название эксперимента", LName);
  addField(5, "КУ-2", LKUZ, "Коэффициент усреднения при записи");
  LName->setMinimumWidth(200);
  PReviewPanel->hide();
  top->addWidget(PReviewPanel);

  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    auto* indicator = new TRIndicator(this, TopPanel);
    indicator->setObjectName(QStringLiteral("RIndicator%1").arg(n));
    indicator->SetChannelNumber(n);
    indicator->Button->setProperty("tag", n);
    RIndicator[static_cast<size_t>(n - 1)] = indicator;
    top->addWidget(indicator);
  }
  top->addStretch(1);
  TopPanel->setMinimumHeight(TRIndicator::kIndicatorHeight);
  layout->addWidget(TopPanel);

  SplitterRight = new BlueSplitter(Qt::Horizontal, central);
  SplitterRight->setObjectName(QStringLiteral("SplitterRight"));
  SplitterRight->setHandleWidth(3);
  SplitterRight->setChildrenCollapsible(false);

  ClientPanel = new QWidget(SplitterRight);
  ClientPanel->setObjectName(QStringLiteral("ClientPanel"));
  auto* client = new QGridLayout(ClientPanel);
  client->setContentsMargins(0, 0, 0, 0);
  MdiArea = new QMdiArea(ClientPanel);
  MdiArea->setObjectName(QStringLiteral("MdiArea"));
  MdiArea->setFrameShape(QFrame::NoFrame);
  // Windows kept at the size at which they can be read may need more room than the area (eight
  // channels on a small screen): the area scrolls to them.
  MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  PCover = new QWidget(ClientPanel);
  PCover->setObjectName(QStringLiteral("PCover"));
  PCover->setAutoFillBackground(true);
  client->addWidget(MdiArea, 0, 0);
  client->addWidget(PCover, 0, 0);
  PCover->raise();
  ClientPanel->installEventFilter(this);

  EventListPanel = new QWidget(SplitterRight);
  EventListPanel->setObjectName(QStringLiteral("EventListPanel"));
  auto* events = new QVBoxLayout(EventListPanel);
  events->setContentsMargins(0, 0, 0, 0);
  events->setSpacing(0);
  auto* caption = new QLabel(QStringLiteral("События"), EventListPanel);
  caption->setAlignment(Qt::AlignCenter);
  caption->setFrameShape(QFrame::Panel);
  EventList = new QTreeWidget(EventListPanel);
  EventList->setObjectName(QStringLiteral("EventList"));
  EventList->setRootIsDecorated(false);
  EventList->setSelectionMode(QAbstractItemView::SingleSelection);
  EventList->setColumnCount(4);
  events->addWidget(caption);
  events->addWidget(EventList, 1);
  connect(EventList, &QTreeWidget::itemClicked, this, [this] { EventListClick(); });
  connect(EventList, &QTreeWidget::itemDoubleClicked, this, [this] { EventListDblClick(); });

  SplitterRight->addWidget(ClientPanel);
  SplitterRight->addWidget(EventListPanel);
  SplitterRight->setStretchFactor(0, 1);
  SplitterRight->setStretchFactor(1, 0);
  connect(SplitterRight, &QSplitter::splitterMoved, this,
          [this](int position, int) { SplitterRightMoved(position); });
  layout->addWidget(SplitterRight, 1);
  setCentralWidget(central);
}

void TMainForm::ChooseHelpFile() {
  const platform::LanguageChoice choice = platform::ReadLanguageOverride(options_.programPath);
  if (!choice.keyOpened) {
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), QString::fromUtf8(kCannotOpenKey));
    return;
  }
  englishHelp_ = choice.english;
  const std::filesystem::path folder = std::filesystem::path(options_.programPath).parent_path();
  helpFile_ =
      QString::fromStdString((folder / (englishHelp_ ? "Transducer_en.chm" : "Transducer_ru.chm")).string());
}

// ---- Settings ------------------------------------------------------------------------------------

void TMainForm::ShowRegistryWarning(const QString& text) {
  platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), text);
}

void TMainForm::ReadGlobalSettings() {
  platform::RegistryHive& hive = platform::RegistryHive::CurrentUser();
  const std::filesystem::path programFolder = std::filesystem::path(options_.programPath).parent_path();
  platform::TRegistry reg(hive);
  if (reg.OpenKeyReadOnly(kStoreKey)) {
    reg.ReadString("SourcePath", sourcePath_);
    reg.CloseKey();
  }
  // Where the windows put their print files: never left empty.
  if (sourcePath_.empty()) sourcePath_ = DefaultSourcePath(programFolder);

  switch (hive.KeyStatus(kStoreGlobalKey)) {
    case platform::RegStatus::Ok:
      if (reg.OpenKeyReadOnly(kStoreGlobalKey)) {
        reg.ReadString("ARXDIR", arxdir_);
        uint32_t lift = liftMachine_ ? 1 : 0;
        if (reg.ReadDword("LiftMachine", lift)) liftMachine_ = lift != 0;
        reg.CloseKey();
      } else {
        ShowRegistryWarning(QString::fromUtf8(kCannotOpenKeyColon));
      }
      break;
    case platform::RegStatus::Missing:
      break;
    default:
      ShowRegistryWarning(QString::fromUtf8(kCannotOpenKeyColon));
      break;
  }
  Globals().LiftMachine = liftMachine_ ? 1 : 0;
  Globals().InstallRoot = sourcePath_;
  SetCurrentArchiveFolder(arxdir_);
  // The archive is checked whatever the store held, so the picker never starts on no folder; once
  // the window is made (its files given).
  platform::PostCall(this, [this] { CheckArchiveFolder(); });
}

void TMainForm::CheckArchiveFolder() {
  // On the runner: the picker and the clean-up wait for it (WhenArchiveChecked).
  opening_->Run(
      [configured = arxdir_, io = archiveIo_](const platform::RequestToken&) {
        return archive::CheckArchiveRoot(io != nullptr ? *io : archive::PosixArchiveFileIo(), configured,
                                         FallbackArchiveFolder());
      },
      [this](archive::ArchiveRootCheck check) {
        if (!check.found)
          platform::ShowMessage(this, QMessageBox::Critical, windowTitle(),
                                QString::fromUtf8(kArchiveNotFound).arg(QString::fromStdString(arxdir_)));
        arxdir_ = check.root;
        SetCurrentArchiveFolder(arxdir_);
        archiveChecked_ = true;
        if (afterArchiveCheck_) std::exchange(afterArchiveCheck_, nullptr)();
      });
}

void TMainForm::WhenArchiveChecked(std::function<void()> command) {
  if (archiveChecked_)
    command();
  else
    afterArchiveCheck_ = std::move(command);
}

void TMainForm::LoadViewSettings() {
  if (storedViewState_ != KeyState::Read) return;
  const ReviewView& view = storedView_;
  switch (view.WindowState) {
    case 1:
      setWindowState(Qt::WindowMinimized);
      break;
    case 2:
      setWindowState(Qt::WindowMaximized);
      break;
    default:
      setWindowState(Qt::WindowNoState);
      if (view.Left || view.Top || view.Width || view.Height)
        platform::RestoreOnScreen(this, QRect(view.Left.value_or(x()), view.Top.value_or(y()),
                                              view.Width.value_or(width()), view.Height.value_or(height())));
      break;
  }
  noFilter_ = view.NoFilter;
  gridPanel_ = view.GridPanel;
  bigPanel_ = view.BigPanel;
  leftPanel_ = view.LeftPanel;
  autoScale_ = view.EstAutoScale;
  SyncViewControls();
}

void TMainForm::SaveViewSettings() {
  ReviewView view;
  const Qt::WindowStates state = windowState();
  view.WindowState = state.testFlag(Qt::WindowMinimized) ? 1 : state.testFlag(Qt::WindowMaximized) ? 2 : 0;
  if (view.WindowState == 0) {
    const QRect client = geometry();  // the client area, as LoadViewSettings gives it back
    view.Left = client.left();
    view.Top = client.top();
    view.Width = client.width();
    view.Height = client.height();
  }
  view.NoFilter = noFilter_;
  view.GridPanel = gridPanel_;
  view.BigPanel = bigPanel_;
  view.LeftPanel = leftPanel_;
  view.EstAutoScale = autoScale_;
  // One transaction on the registry's writer thread; a failure is told while the window is there.
  SaveReviewView(platform::RegistryHive::CurrentUser(), view, [back = opening_->Token(), this](bool ok) {
    if (!ok) back.Post([this] { ShowRegistryWarning(QString::fromUtf8(kCannotOpenKeyColon)); });
  });
}

// ---- Preparation and closing ---------------------------------------------------------------------

void TMainForm::MAIN_PREPARATION_Processor() {
  EventList->setHeaderLabels(
      {QStringLiteral("#"), QStringLiteral("Тип"), QStringLiteral("Время"), QStringLiteral("Комментарий")});
  QHeaderView* header = EventList->header();
  header->setStretchLastSection(true);
  EventList->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  EventList->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  const int panelWidth = eventlist::InitColumns(EventList) + 3;  // a comment is read in its tip
  header->setMinimumSectionSize(EventList->columnWidth(0));
  EventListPanel->setMinimumWidth(panelWidth);
  SplitterRight->setSizes(
      {std::max(0, SplitterRight->width() - panelWidth - SplitterRight->handleWidth()), panelWidth});

  LoadViewSettings();
  splitterPosition_ = ClientPanel->width();
  SyncViewControls();

  // Until an experiment is shown only opening one and servicing the archive are offered.
  MView->menuAction()->setEnabled(false);
  MWindow->menuAction()->setEnabled(false);
  SetToolButtonsFromExportEnabled(false);
}

void TMainForm::SetReviewingCommandsEnabled(bool enabled) {
  MView->menuAction()->setEnabled(enabled);
  MWindow->menuAction()->setEnabled(enabled);
  MIShowChannel->menuAction()->setEnabled(enabled);
  SetToolButtonsFromExportEnabled(enabled);
}

void TMainForm::SetToolButtonsFromExportEnabled(bool enabled) {
  for (QAction* a : {AConversion, AWindowMaximized, AWindowCascade, AWindowTileV, AWindowTileH,
                     APlaceInTwoRow, AGridPanel, ALeftPanel, ATopPanel, AAutoScale})
    a->setEnabled(enabled);
}

void TMainForm::closeEvent(QCloseEvent* e) {
  FormClose();
  QMainWindow::closeEvent(e);
}

void TMainForm::FormClose() {
  if (closed_) return;
  closed_ = true;
  // An opening still being read makes no windows any more.
  opening_->Cancel();
  readingRecords_ = false;
  GotovoTimer->stop();
  Migalka->stop();
  SaveViewSettings();
  ForEachWindow([](int32_t, TFBaseChannel* w) { w->View().CloseDataFile(); });
}

// ---- Channel windows -------------------------------------------------------------------------------

template <typename F>
void TMainForm::ForEachWindow(F&& f) const {
  for (int32_t n = 1; n <= kMaxChannels; ++n)
    if (TFBaseChannel* w = windows_[static_cast<size_t>(n - 1)].data()) f(n, w);
}

TFBaseChannel* TMainForm::ChannelWindow(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return windows_[static_cast<size_t>(channel - 1)].data();
}

QMdiSubWindow* TMainForm::SubWindow(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return subWindows_[static_cast<size_t>(channel - 1)].data();
}

TRIndicator* TMainForm::Indicator(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return RIndicator[static_cast<size_t>(channel - 1)];
}

int32_t TMainForm::CurrentChannel() const {
  return session_.CurrentChannel;
}

bool TMainForm::AllowableLevelsVisible() const {
  return session_.AllowableLewelsVisible != 0;
}

void TMainForm::SetChannelWindow(int32_t channel, TFBaseChannel* window) {
  if (channel < 1 || channel > kMaxChannels) return;
  const size_t i = static_cast<size_t>(channel - 1);
  if (QMdiSubWindow* old = subWindows_[i].data()) {
    MdiArea->removeSubWindow(old);
    delete old;  // frees the window it holds
  } else {
    delete windows_[i].data();
  }
  windows_[i] = window;
  subWindows_[i] = nullptr;
  if (window == nullptr) return;
  QMdiSubWindow* sub = MdiArea->addSubWindow(window);
  sub->setAttribute(Qt::WA_DeleteOnClose, false);
  sub->setWindowTitle(window->windowTitle());
  subWindows_[i] = sub;
  sub->show();
}

void TMainForm::ShowExperiment() {
  int32_t first = 0;
  for (int32_t n = 1; n <= kMaxChannels && first == 0; ++n) {
    if (QMdiSubWindow* sub = SubWindow(n)) {
      sub->show();
      MdiArea->setActiveSubWindow(sub);
      first = n;
    }
  }
  RefreshIndicators();
  // The blink timer would make the activated window current on its next tick; do it now, also
  // when the channel number was current before, so the event list shows this window's events.
  if (first != 0) RIndicator1ButtonClick(first);
  PCover->hide();
  Migalka->start();
  SetReviewingCommandsEnabled(true);
  if (autoScale_) ForEachWindow([](int32_t, TFBaseChannel* w) { w->View().SetReviewMode(true); });
  // Laid out, each window knows the size at which its charts can be read (a frame list's scroll
  // bar takes its share only now): the layout is fitted once more with those.
  QTimer::singleShot(0, this, [this] { FitShownLayout(); });
  if (!withoutSamples_.empty()) {
    const std::vector<std::string> labels = std::move(withoutSamples_);
    withoutSamples_.clear();
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                          QString::fromStdString(ChannelsWithoutSamplesText(labels)));
  }
  if (withoutChannels_) {  // before, such an experiment opened to an empty area without a word
    withoutChannels_ = false;
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), QString::fromUtf8(kNoChannelsText));
  }
}

void TMainForm::RefreshIndicators() {
  for (TRIndicator* indicator : RIndicator) indicator->hide();
  ForEachWindow([this](int32_t n, TFBaseChannel* w) {
    TRIndicator* indicator = Indicator(n);
    indicator->SetChannelNumber(n);
    const bool off = w->Config() != nullptr && w->Config()->DecoderOff != 0;
    w->SetStatusControl(indicator->StatusControl(), off ? clGray : clLime);
    indicator->show();
  });
}

void TMainForm::RIndicator1ButtonClick(int32_t channel) {
  TFBaseChannel* w = ChannelWindow(channel);
  if (w == nullptr) return;
  if (QMdiSubWindow* sub = SubWindow(channel)) {
    sub->show();
    MdiArea->setActiveSubWindow(sub);
  }
  Indicator(channel)->Select();  // un-marks the indicator of the channel that was current
  session_.CurrentChannel = channel;
  w->FillEventList();
}

void TMainForm::AKanalExecute(int32_t channel) {
  if (ChannelWindow(channel) == nullptr || channel == CurrentChannel()) return;
  RIndicator1ButtonClick(channel);
}

void TMainForm::MigalkaTimer() {
  QMdiSubWindow* active = MdiArea->activeSubWindow();
  if (active == nullptr) return;
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    if (SubWindow(n) == active) {
      if (n != CurrentChannel()) RIndicator1ButtonClick(n);
      return;
    }
  }
}

// ---- Event list ----------------------------------------------------------------------------------

void TMainForm::EventListClear() {
  EventList->clear();
}

void TMainForm::EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                             std::string_view comment) {
  auto* item = new QTreeWidgetItem(EventList, {Utf8(number), Utf8(type), Utf8(time), Utf8(comment)});
  item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  // The panel is as wide as the first three columns: a comment shows whole as its tip.
  item->setToolTip(3, item->text(3));
  // A longer number or time (an hour's recording) widens its column, and the panel with it.
  EventListPanel->setMinimumWidth(
      std::max(EventListPanel->minimumWidth(), eventlist::FitRow(EventList, item) + 3));
}

void TMainForm::EventListSetComment(int32_t row, std::string_view comment) {
  if (QTreeWidgetItem* item = EventList->topLevelItem(row)) {
    item->setText(3, Utf8(comment));
    item->setToolTip(3, item->text(3));
  }
}

void TMainForm::AddProtocolLine(int32_t channel, std::string_view text, TColor) {
  // The review program keeps no work protocol; the line goes to the debug log.
  Log("TMainForm::AddProtocolLine", FormatProtocolLine(0, 0, 0, channel, text).c_str());
}

void TMainForm::EventListClick() {
  QTreeWidgetItem* item = EventList->currentItem();
  TFBaseChannel* w = ChannelWindow(CurrentChannel());
  if (item == nullptr || w == nullptr) return;
  const int row = EventList->indexOfTopLevelItem(item);
  const auto events = w->ChannelEvents();
  if (row < 0 || static_cast<size_t>(row) >= events.size()) return;
  double time = 0;
  if (w->FindEventTime(events[static_cast<size_t>(row)].NSobitia, time))
    w->View().SetKursor(time, true, false);
}

void TMainForm::EventListDblClick() {
  QTreeWidgetItem* item = EventList->currentItem();
  if (item != nullptr) GoToEvent(EventList->indexOfTopLevelItem(item));
}

int32_t TMainForm::GoToEvent(int32_t row) {
  TFBaseChannel* current = ChannelWindow(CurrentChannel());
  if (current == nullptr) return 0;
  const auto events = current->ChannelEvents();
  if (row < 0 || static_cast<size_t>(row) >= events.size()) return 0;
  double time = 0;
  if (!current->FindEventTime(events[static_cast<size_t>(row)].NSobitia, time)) return 0;
  const int32_t channel = CurrentChannel();
  ForEachWindow([time, channel](int32_t, TFBaseChannel* w) {
    w->Events().SetHostEventTime(time);
    platform::PostCall(w, [w, channel] { w->GoToHostEvent(channel); });
  });
  return 1;
}

void TMainForm::SynchronizeCursorsOf(int32_t channelIndex) {
  const double time = session_.SynchroCursorTime;
  ForEachWindow([channelIndex, time](int32_t n, TFBaseChannel* w) {
    if (n - 1 != channelIndex) w->View().SetKursor(time, true, true);
  });
}

// ---- View commands -------------------------------------------------------------------------------

void TMainForm::SyncViewControls() {
  AGridPanel->setChecked(gridPanel_);
  ALeftPanel->setChecked(!gridPanel_ && leftPanel_);
  ATopPanel->setChecked(!gridPanel_ && !leftPanel_);
  MILeftPanel->setChecked(leftPanel_);
  MITopPanel->setChecked(!leftPanel_);
  MIBigPanel->setChecked(bigPanel_);
  MISmallPanel->setChecked(!bigPanel_);
  AAutoScale->setChecked(autoScale_);
  MIAllowableLewels->setChecked(AllowableLevelsVisible());
}

void TMainForm::ApplyValueDisplay() {
  ForEachWindow([this](int32_t, TFBaseChannel* w) {
    if (ChannelConfig* c = w->Config()) {
      c->GridPanel = gridPanel_ ? 1 : 0;
      c->LeftValuePanels = leftPanel_ ? 1 : 0;
      c->BigValuePanels = bigPanel_ ? 1 : 0;
    }
    w->View().SetBigValuePanels(gridPanel_, bigPanel_, leftPanel_);
  });
}

void TMainForm::AGridPanelExecute() {
  const bool down = gridPanel_;
  if (!down) gridPanel_ = true;
  SyncViewControls();  // a click on a down button leaves it down
  if (!down) ApplyValueDisplay();
}

void TMainForm::ALeftPanelExecute() {
  const bool down = !gridPanel_ && leftPanel_;
  if (!down) {
    gridPanel_ = false;
    leftPanel_ = true;
  }
  SyncViewControls();
  if (!down) ApplyValueDisplay();
}

void TMainForm::ATopPanelExecute() {
  const bool down = !gridPanel_ && !leftPanel_;
  if (!down) {
    gridPanel_ = false;
    leftPanel_ = false;
  }
  SyncViewControls();
  if (!down) ApplyValueDisplay();
}

void TMainForm::MIBigPanelClick() {
  bigPanel_ = true;
  SyncViewControls();
  ApplyValueDisplay();
}

void TMainForm::MISmallPanelClick() {
  bigPanel_ = false;
  SyncViewControls();
  ApplyValueDisplay();
}

void TMainForm::AAutoScaleExecute() {
  autoScale_ = !autoScale_;
  SyncViewControls();
  ForEachWindow([this](int32_t, TFBaseChannel* w) { w->View().SetReviewMode(autoScale_); });
}

void TMainForm::MIAllowableLewelsClick() {
  const bool visible = !AllowableLevelsVisible();
  session_.AllowableLewelsVisible = visible ? 1 : 0;
  SyncViewControls();
  const int32_t count = std::min<int32_t>(channelCount_, kMaxChannels);
  for (int32_t n = 1; n <= count; ++n)
    if (TFBaseChannel* w = ChannelWindow(n)) w->View().ShowAllowableLevels(visible);
}

void TMainForm::MISGSobitiaClick() {
  const bool shown = !EventListPanel->isVisibleTo(this);
  EventListPanel->setVisible(shown);
  MISGSobitia->setChecked(shown);
}

void TMainForm::AWindowMaximizedExecute() {
  if (QMdiSubWindow* sub = SubWindow(CurrentChannel())) sub->showMaximized();
}

namespace {

// The least size, frame included, at which a channel window's charts and panels can be read.
QSize ReadableFrameSize(const QMdiSubWindow* sub) {
  QSize least = sub->minimumSizeHint().expandedTo(sub->minimumSize());
  if (const auto* w = qobject_cast<const TFBaseChannel*>(sub->widget()))
    least = least.expandedTo(QSize(w->ReadableWidth(), w->ReadableHeight()) + (sub->size() - w->size()));
  return least;
}

std::vector<WindowNeed> ReadableNeeds(const std::vector<QMdiSubWindow*>& subs) {
  std::vector<WindowNeed> needs;
  for (const QMdiSubWindow* sub : subs) {
    const QSize least = ReadableFrameSize(sub);
    needs.push_back(WindowNeed{least.width(), least.height()});
  }
  return needs;
}

// Whether a window of the layout (its windows in channel order, the order they are stacked in,
// the first at the bottom) lies over another one's content, below its title bar of title pixels:
// but for the windows a cascade puts over it, each a cascade step (about a title bar down and
// right) after the one below it from it on, which leave it its title bar by design.
bool CoversAWindow(const std::vector<QRect>& rects, int title) {
  constexpr int kTouch = 2;  // frames that touch may share their border pixels
  auto cascadeStep = [title](const QRect& below, const QRect& above) {
    const int dx = above.x() - below.x(), dy = above.y() - below.y();
    return title > 0 && dy > 0 && dy <= 2 * title && dx >= 0 && dx <= 4 * title;
  };
  for (size_t i = 0; i < rects.size(); ++i) {
    size_t cascadeTop = i;
    while (cascadeTop + 1 < rects.size() && cascadeStep(rects[cascadeTop], rects[cascadeTop + 1]))
      ++cascadeTop;
    const QRect content = rects[i].adjusted(0, title, 0, 0);
    for (size_t j = cascadeTop + 1; j < rects.size(); ++j) {
      const QRect over = content.intersected(rects[j]);
      if (over.width() > kTouch && over.height() > kTouch) return true;
    }
  }
  return false;
}

// Whether a window of the layout is narrower or lower than the least size at which it is read (in
// the same order): sharing an area too small for all of them side by side leaves each short.
bool LeavesAWindowShort(const std::vector<QRect>& rects, const std::vector<QSize>& readable) {
  for (size_t i = 0; i < rects.size() && i < readable.size(); ++i)
    if (rects[i].width() < readable[i].width() || rects[i].height() < readable[i].height()) return true;
  return false;
}

// The places an arrangement gives in an MDI area, placesFor(w) for its width less w: where the
// places reach below the area its vertical scroll bar will show, and they are made again beside it
// so that no window's right edge lies under the bar.
template <typename PlacesFor>
std::vector<WindowRect> BesideTheScrollBar(const QMdiArea& area, PlacesFor placesFor) {
  std::vector<WindowRect> places = placesFor(0);
  const int height = area.contentsRect().height();
  const bool below = std::any_of(places.begin(), places.end(),
                                 [height](const WindowRect& r) { return r.top + r.height > height; });
  if (below) places = placesFor(area.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &area));
  return places;
}

// The measuring program's start arrangement over the area: columns of windows, each at least the
// size at which it can be read, reaching below the area (which scrolls) rather than over another.
std::vector<QRect> SharedLayout(const QMdiArea& area, const std::vector<QSize>& readable) {
  std::vector<int> heights;
  int columnWidth = kMinSharedColumnWidth;
  for (const QSize& r : readable) {
    heights.push_back(r.height());
    columnWidth = std::max(columnWidth, r.width());
  }
  const QSize room = area.contentsRect().size();
  std::vector<QRect> out;
  for (const WindowRect& r : BesideTheScrollBar(area, [&](int bar) {
         return SharedGeometry(room.width() - bar, room.height(), heights, columnWidth);
       }))
    out.emplace_back(r.left, r.top, r.width, r.height);
  return out;
}

// Places the windows in order as placesFor (see BesideTheScrollBar) gives them, every one at least
// its readable size (GrowToNeeds: the area scrolls to what reaches past it).
template <typename PlacesFor>
void PlaceReadable(const QMdiArea& area, const std::vector<QMdiSubWindow*>& subs, PlacesFor placesFor) {
  const std::vector<WindowNeed> needs = ReadableNeeds(subs);
  const std::vector<WindowRect> places =
      BesideTheScrollBar(area, [&](int bar) { return GrowToNeeds(placesFor(bar), needs); });
  for (size_t k = 0; k < subs.size() && k < places.size(); ++k) {
    subs[k]->showNormal();
    subs[k]->setGeometry(places[k].left, places[k].top, places[k].width, places[k].height);
  }
}

}  // namespace

TwoRowArea TMainForm::TwoRowAreaNow() const {
  TwoRowArea area;
  area.clientWidth = centralWidget()->width();
  area.clientHeight = centralWidget()->height();
  area.toolPanelHeight = SplitterRight->y();
  area.eventPanelShown = EventListPanel->isVisibleTo(this);
  area.eventPanelWidth = EventListPanel->width();
  area.splitterWidth = SplitterRight->handleWidth();
  return area;
}

void TMainForm::APlaceInTwoRowExecute() {
  std::vector<QMdiSubWindow*> subs;
  for (int32_t n = 1; n <= kMaxChannels; ++n)
    if (QMdiSubWindow* sub = SubWindow(n)) subs.push_back(sub);
  PlaceReadable(*MdiArea, subs, [this, count = static_cast<int>(subs.size())](int bar) {
    TwoRowArea area = TwoRowAreaNow();
    area.clientWidth -= bar;
    return TwoRowGeometry(area, count);
  });
}

namespace {

std::vector<QMdiSubWindow*> Tiled(const std::array<QPointer<QMdiSubWindow>, kMaxChannels>& subs) {
  std::vector<QMdiSubWindow*> out;
  for (const auto& s : subs)
    if (s && !s->isMinimized()) out.push_back(s.data());
  return out;
}

}  // namespace

void TMainForm::TileWindows(bool sideBySide) {
  const std::vector<QMdiSubWindow*> subs = Tiled(subWindows_);
  if (subs.empty()) return;
  const QSize area = MdiArea->contentsRect().size();
  const int n = static_cast<int>(subs.size());
  PlaceReadable(*MdiArea, subs, [area, n, sideBySide](int bar) {
    const int width = area.width() - bar;
    std::vector<WindowRect> places;
    for (int k = 0; k < n; ++k) {
      if (sideBySide)
        places.push_back(WindowRect{k * width / n, 0, width / n, area.height()});
      else
        places.push_back(WindowRect{0, k * area.height() / n, width, area.height() / n});
    }
    return places;
  });
}

void TMainForm::AWindowCascadeExecute() {
  std::vector<QMdiSubWindow*> frames;
  WindowNeed largest;  // every window readable, so the front one (any of them) shows whole
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    QMdiSubWindow* sub = SubWindow(n);
    if (sub == nullptr) continue;
    frames.push_back(sub);
    if (const auto* w = qobject_cast<const TFBaseChannel*>(sub->widget())) {
      const QSize frame = sub->size() - w->size();
      largest.width = std::max(largest.width, w->ReadableWidth() + frame.width());
      largest.height = std::max(largest.height, w->ReadableHeight() + frame.height());
    }
  }
  CascadeFrames(*MdiArea, frames, SubWindow(CurrentChannel()), largest);
}

void TMainForm::AWindowTileVExecute() {
  TileWindows(true);
}
void TMainForm::AWindowTileHExecute() {
  TileWindows(false);
}

void TMainForm::AWindowMinimizeAllExecute() {
  for (const auto& s : subWindows_)
    if (s) s->showMinimized();
}

void TMainForm::AWindowArrangeExecute() {
  // Minimised windows in a row along the bottom of the client area.
  int left = 0;
  for (const auto& s : subWindows_) {
    if (!s || !s->isMinimized()) continue;
    s->move(left, MdiArea->viewport()->height() - s->height());
    left += s->width();
  }
}

// ---- Splitter and resizing -------------------------------------------------------------------------

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
  if (watched == ClientPanel && e->type() == QEvent::Resize && splitterPosition_ >= 0)
    FitWindows(ClientPanel->width());
  return QMainWindow::eventFilter(watched, e);
}

void TMainForm::SplitterRightMoved(int position) {
  if (position != splitterPosition_) FitWindows(position);
}

void TMainForm::FitWindows(int position) {
  for (const auto& s : subWindows_) {
    if (!s || s->isMinimized() || s->isMaximized()) continue;
    const QRect g = s->geometry();
    const WindowRect r{g.x(), g.y(), g.width(), g.height()};
    if (const std::optional<int> width = FittedWidth(r, position, splitterPosition_))
      s->resize(std::max(0, *width), g.height());
  }
  splitterPosition_ = position;
}

// ---- Commands with dialogs -------------------------------------------------------------------------

void TMainForm::OpenExperiment() {
  if (!archiveChecked_) {
    WhenArchiveChecked([this] { OpenExperiment(); });
    return;
  }
  ExperimentInfo picked{};
  {
    TFArchiveFileSelection picker(this, kArchiveDialogsKey, &picked);
    picker.SetArchiveFileIo(archiveIo_);
    if (platform::RunModal(picker) == QDialog::Rejected) return;
  }
  ANewObj->setEnabled(false);
  GotovoTimer->stop();
  PCover->show();
  PCover->raise();
  Migalka->stop();
  // Until the new windows are ready only opening and servicing are offered, as at the start.
  SetReviewingCommandsEnabled(false);

  ForEachWindow([](int32_t, TFBaseChannel* w) { w->View().CloseDataFile(); });
  for (int32_t n = 1; n <= kMaxChannels; ++n) SetChannelWindow(n, nullptr);
  RefreshIndicators();

  experiment_ = picked;
  // The folders and the records are read on the runner; the windows are made when they come back.
  opening_->Cancel();
  readingRecords_ = true;
  opening_->Run([archive = CurrentArchiveFolder(), relative = std::string(archive::GetRelativePath(picked)),
                 io = archiveIo_](
                    const platform::RequestToken&) { return ReadExperimentOpening(archive, relative, io); },
                [this](ExperimentOpening opened) { ExperimentRead(std::move(opened)); });
}

void TMainForm::ExperimentRead(ExperimentOpening opened) {
  readingRecords_ = false;
  experimentFolder_ = opened.folders.experiment;
  dayFolder_ = opened.folders.day;
  if (!opened.foldersFound) {
    platform::ShowMessage(this, QMessageBox::Critical, windowTitle(), QString::fromUtf8(kFolderMissingText));
  } else {
    EventList->clear();
    ShowExperimentPanel();
    for (const std::string& text : opened.failures) ShowReadFailure(this, text);
    if (ReadExperimentFiles(opened)) {
      LKUZ->setText(QString::number(kuz_));
      readiness_ = 10;
      GotovoTimer->start();
      QMetaObject::invokeMethod(this, &TMainForm::EndOpeningWhenReady, Qt::QueuedConnection);
    }
  }
  ANewObj->setEnabled(true);
}

void TMainForm::ShowExperimentPanel() {
  LNumber->setText(QString::number(experiment_.LocalNumber));
  const QString name = QString::fromStdString(archive::GetExperimentName(experiment_));
  LName->setText(name);
  LName->setAlignment((name.size() <= 30 ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignVCenter);
  archive::DateParts d;
  archive::DecodeDate(experiment_.Date, d);
  LDate->setText(platform::ShortDateText(QDate(d.year, d.month, d.day)));
  auto time = [](double value) {
    archive::TimeParts t;
    archive::DecodeTime(value, t);
    return platform::LongTimeText(QTime(t.hour, t.minute, t.second));
  };
  LTimeStart->setText(time(experiment_.TimeStart));
  LTimeStop->setText(time(experiment_.TimeStop));
  PReviewPanel->show();
}

bool TMainForm::ReadExperimentFiles(ExperimentOpening& opened) {
  if (!opened.recordsRead)
    return false;  // nothing of the experiment can be shown; the client area stays covered
  ExperimentRecords& records = opened.records;

  const GlobalParametrs& g = records.global;
  axisMax_ = g.AxisMax;
  // The windows created below take the open experiment (folder, KUZ, name) from this window and
  // the first view's width from the program-wide settings.
  GlobalSettingsRecord().AxisMax = g.AxisMax;
  kuz_ = g.KUZ;
  channelCount_ = std::clamp<int32_t>(g.KolKan, 0, kMaxChannels);
  session_.AllowableLewelsVisible = g.AllowableLewelsVisible != 0 ? 1 : 0;
  MIAllowableLewels->setChecked(AllowableLevelsVisible());

  for (int32_t c = 0; c < kMaxChannels; ++c) {
    ChannelRecords& channel = records.channels[static_cast<size_t>(c)];
    if (!channel.present) continue;
    configs_[static_cast<size_t>(c)] = std::move(channel.config);
    differences_[static_cast<size_t>(c)] = channel.differences;
    kinds_[static_cast<size_t>(c)] = channel.kind;
    DecoderParamsTable()[static_cast<size_t>(c)].AveragingFactor =
        RecordedAveragingFactor(channel.differences);
    CreateChannelWindow(c);
  }
  FitSavedLayout();
  // A channel that recorded nothing is named once the windows show (its window stays empty), as is
  // one whose folder holds none of its files (no window).
  withoutSamples_.clear();
  for (int32_t c = 0; c < kMaxChannels; ++c) {
    const ChannelRecords& channel = records.channels[static_cast<size_t>(c)];
    if (channel.present && opened.withoutSamples[static_cast<size_t>(c)])
      withoutSamples_.push_back(exporting::ChannelLabel(c, configs_[static_cast<size_t>(c)]));
    else if (channel.withoutFiles)
      withoutSamples_.push_back(ChannelWithoutFilesLabel(c + 1));
  }
  withoutChannels_ = withoutSamples_.empty() && opened.failures.empty() &&
                     std::none_of(records.channels.begin(), records.channels.end(),
                                  [](const ChannelRecords& r) { return r.present; });
  AWindowMaximized->setEnabled(true);
  MIShowChannel->menuAction()->setEnabled(true);
  RefreshIndicators();
  return true;
}

void TMainForm::CreateChannelWindow(int32_t index) {
  const size_t i = static_cast<size_t>(index);
  ChannelConfig& config = configs_[i];
  config.BigValuePanels = bigPanel_ ? 1 : 0;
  config.LeftValuePanels = leftPanel_ ? 1 : 0;
  config.GridPanel = gridPanel_ ? 1 : 0;
  TFBaseChannel* window = creator_(kinds_[i], this, this, &config, index + 1);
  if (window == nullptr) return;
  window->State().SetDifferences(differences_[i]);
  SetChannelWindow(index + 1, window);  // showing it starts its preparation
}

void TMainForm::FitSavedLayout() {
  std::vector<ChannelConfig*> placed;
  std::vector<QRect> saved;
  std::vector<QSize> minimums;
  int title = 0;
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    QMdiSubWindow* sub = SubWindow(n);
    ChannelConfig& c = configs_[static_cast<size_t>(n - 1)];
    if (sub == nullptr || c.WindowState != 0 || c.Width <= 0 || c.Height <= 0) continue;
    placed.push_back(&c);
    saved.emplace_back(c.Left, c.Top, c.Width, c.Height);
    // A window is not squeezed below the size at which its charts and panels can be read.
    minimums.push_back(ReadableFrameSize(sub));
    const int top = sub->widget() != nullptr ? sub->widget()->y() : 0;
    title =
        std::max(title, top > 0 ? top : sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub));
  }
  if (placed.empty() || !MdiArea->viewport()->isVisible()) return;
  std::vector<QRect> fitted =
      platform::FittedChildLayout(saved, MdiArea->viewport()->size(), minimums, title);
  // Windows that cannot all be read in this area side by side (eight channels saved in a scrolling
  // area, or on a larger screen) would lie over another's content or share the width short of
  // what each is read at, as would windows saved over one another: they take the start
  // arrangement instead, and the area scrolls to them. A cascade stays one.
  if (CoversAWindow(fitted, title) || LeavesAWindowShort(fitted, minimums))
    fitted = SharedLayout(*MdiArea, minimums);
  for (size_t i = 0; i < placed.size(); ++i) {
    placed[i]->Left = fitted[i].left();
    placed[i]->Top = fitted[i].top();
    placed[i]->Width = fitted[i].width();
    placed[i]->Height = fitted[i].height();
  }
}

void TMainForm::FitShownLayout(bool again) {
  std::vector<QMdiSubWindow*> subs;
  std::vector<QRect> shown;
  std::vector<QSize> readable;
  int title = 0;
  bool short_ = false;
  for (int32_t n = 1; n <= kMaxChannels; ++n) {
    QMdiSubWindow* sub = SubWindow(n);
    const auto* w = sub != nullptr ? qobject_cast<const TFBaseChannel*>(sub->widget()) : nullptr;
    if (w == nullptr || !sub->isVisible() || sub->isMinimized() || sub->isMaximized()) continue;
    subs.push_back(sub);
    shown.push_back(sub->geometry());
    readable.push_back(ReadableFrameSize(sub));
    short_ = short_ || sub->width() < readable.back().width() || sub->height() < readable.back().height();
    title = std::max(
        title, w->y() > 0 ? w->y() : sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, sub));
  }
  if (!short_ || !MdiArea->viewport()->isVisible()) return;
  std::vector<QRect> fitted =
      platform::FittedChildLayout(shown, MdiArea->viewport()->size(), readable, title);
  // A fitting that would lay one window over another's content, or keep it there, or leave one
  // short of its readable size (neighbours sharing a row too narrow for both), takes the start
  // arrangement instead (the area scrolls to what reaches past it).
  if (CoversAWindow(fitted, title) || LeavesAWindowShort(fitted, readable))
    fitted = SharedLayout(*MdiArea, readable);
  for (size_t i = 0; i < subs.size(); ++i) subs[i]->setGeometry(fitted[i]);
  // A window measured at a strip's size underrates what it needs (its chart was laid out in the
  // strip): measured again at the new sizes, once.
  if (again) QTimer::singleShot(0, this, [this] { FitShownLayout(false); });
}

bool TMainForm::EveryWindowPrepared() const {
  bool allReady = true;
  ForEachWindow(
      [&allReady](int32_t, TFBaseChannel* w) { allReady = allReady && w->State().Prepared() != 0; });
  return allReady;
}

void TMainForm::GotovoTimerTimer() {
  --readiness_;
  if (readiness_ > 0 && !EveryWindowPrepared()) return;
  GotovoTimer->stop();
  ShowExperiment();
}

void TMainForm::EndOpeningWhenReady() {
  // A main window still waiting for its activation would not keep the channel window activated
  // now: the readiness timer ends such an opening.
  if (!GotovoTimer->isActive() || !isActiveWindow() || !EveryWindowPrepared()) return;
  GotovoTimer->stop();
  ShowExperiment();
}

bool TMainForm::Opening() const {
  return readingRecords_ || GotovoTimer->isActive() || afterArchiveCheck_ != nullptr;
}

void TMainForm::CompleteInterruptedRecordings(TRArchiveService& frame, const std::string& folder) {
  if (!askedFolders_.insert(folder).second) return;
  if (!recovery_) recovery_ = std::make_unique<platform::TRequestRunner>(this, "archive-recover");
  QPointer<TRArchiveService> listing(&frame);
  // A close cancels: the experiment under way is completed, the others keep their marks for the
  // next start, and the window does not wait for it (the program's end joins the runner's thread).
  recovery_->Run(
      [folder](const platform::RequestToken& token) {
        return CompleteInterruptedExperiments(folder, nullptr, [token] { return token.Cancelled(); });
      },
      [this, listing, folder](std::vector<ExperimentCompletion> done) {
        checkedFolders_.insert(folder);
        bool added = false;
        for (const ExperimentCompletion& c : done) {
          DbgPrintf(1, "review::TMainForm", "%s", CompletionText(c).c_str());
          added = added || c.status == ExperimentCompletion::Status::kCompleted;
          if (c.status != ExperimentCompletion::Status::kCompleted || !c.problem.empty())
            platform::ShowMessage(listing ? static_cast<QWidget*>(listing.data()) : this,
                                  QMessageBox::Warning, windowTitle(),
                                  QString::fromStdString(CompletionText(c)));
        }
        if (added && listing && listing->CurrentFolder() == folder) listing->Relist();
      });
}

ChannelWindowCreator TMainForm::SetWindowCreator(ChannelWindowCreator creator) {
  ChannelWindowCreator previous = creator_;
  creator_ = creator ? std::move(creator) : DefaultChannelWindowCreator();
  return previous;
}

void TMainForm::AArchiveServicingExecute() {
  if (!archiveChecked_) {
    WhenArchiveChecked([this] { AArchiveServicingExecute(); });
    return;
  }
  TFClearArchive dialog(this, kArchiveDialogsKey);
  dialog.SetArchiveFileIo(archiveIo_);
  platform::RunModal(dialog);
}

void TMainForm::SetOpenExperiment(const ExperimentInfo& info, std::filesystem::path folder,
                                  int32_t channelCount, int32_t kuz) {
  experiment_ = info;
  experimentFolder_ = std::move(folder);
  channelCount_ = std::clamp<int32_t>(channelCount, 0, kMaxChannels);
  kuz_ = kuz;
}

ExportSource TMainForm::ExportSourceNow() const {
  ExportSource source;
  source.experiment = experiment_;
  source.experimentFolder = experimentFolder_;
  source.kuz = kuz_;
  source.slotCount = channelCount_;
  source.io = archiveIo_;
  ForEachWindow([&source](int32_t n, TFBaseChannel* w) {
    ExportSource::Channel& c = source.channels[static_cast<size_t>(n - 1)];
    c.present = true;
    c.caption = w->windowTitle().toStdString();
    c.config = w->Config();
  });
  return source;
}

void TMainForm::AConversionExecute() {
  TFStartConversion dialog(this, CurrentChannel() - 1, ExportSourceNow());
  platform::RunModal(dialog);
}

void TMainForm::HelpContents1Execute() {
  if (!CurrentHelpOpener()(helpFile_))
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(), QString::fromUtf8(kHelpError));
}

}  // namespace review
