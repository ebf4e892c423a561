#include "transducer/main_form.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPointer>
#include <QProxyStyle>
#include <QSocketNotifier>
#include <QSplitter>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <csignal>

#include "channels/device/device_session.h"
#include "channels/panels/event_list_columns.h"
#include "channels/panels/indicator.h"
#include "channels/window/base_channel.h"
#include "decoders/channel_decoder.h"
#include "foundation/dbg_print.h"
#include "foundation/system_errors.h"
#include "links/usb_manager.h"
#include "platform/cp1251.h"
#include "platform/language_override.h"
#include "platform/paths.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/screen_fit.h"
#include "transducer/about_box.h"
#include "transducer/channel_window_factory.h"
#include "transducer/work_protocol.h"

namespace transducer {

namespace fs = std::filesystem;

namespace {

constexpr const char* kCaption = "Программа управления процессом измерений ";
constexpr TColor clMoneyGreen = RgbColor(192, 220, 192);

// The style of the channel windows' frames: a maximised window keeps its buttons in its own title
// bar. By Qt's default they go into the menu bar's corner, where the recording panel stands, which
// then is hidden while the window stays maximised, whatever the recording does.
class OwnTitleBarStyle : public QProxyStyle {
 public:
  int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                QStyleHintReturn* data) const override {
    if (hint == SH_Workspace_FillSpaceOnMaximize) return 1;
    return QProxyStyle::styleHint(hint, option, widget, data);
  }
};

QStyle* ChannelFrameStyle() {
  static QPointer<QStyle> style;
  if (style.isNull()) {
    style = new OwnTitleBarStyle;
    style->setParent(qApp);  // it outlives every frame
  }
  return style;
}

// The work protocol's text: a few lines high at first, as much as the user drags it to later.
class ProtocolEdit : public QTextEdit {
 public:
  using QTextEdit::QTextEdit;
  QSize sizeHint() const override {
    const int frame = 2 * frameWidth() + 2 * int(document()->documentMargin());
    return QSize(QTextEdit::sizeHint().width(), frame + kProtocolLines * fontMetrics().lineSpacing());
  }

 private:
  static constexpr int kProtocolLines = 5;
};

QColor ToQColor(TColor c) {
  return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

fs::path RunningProgramFile() {
  std::error_code ec;
  fs::path p = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : p;
}

}  // namespace

// ---- Construction ----------------------------------------------------------------------------------

TMainForm::TMainForm(MainFormOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      hive_(options_.hive != nullptr ? *options_.hive : platform::RegistryHive::CurrentUser()) {
  if (options_.programFolder.empty()) options_.programFolder = platform::ProgramFolder();
  if (options_.programFile.empty()) options_.programFile = RunningProgramFile();
  Globals().DebugLogFlag = 0;
  BuildWidgets();
  Globals().ZeroPointComputerTime = 0;
  session_.CurrentChannel = 1;

  SetDefaultGlobals();
  for (ChannelConfig& c : ChannelConfigTable()) SetDefaultChannelConfig(c);
  {
    TConfigStore store(*this, hive_);
    store.SetProgramFolder(options_.programFolder);
    store.ReadConfigFromRegistry();
    // Vid too, while the window is not on screen yet; the preparation applies it.
    storedView_ = store.LoadViewSettings();
  }
  SelectHelpFile();  // the language choice, read as well before the window is shown
  CBUvRazradnost->setChecked(GlobalSettingsRecord().TochnostRas != 0);
  AAutoScale->setChecked(GlobalSettingsRecord().EstAutoScale != 0);
  // CalibrationComputer has switched both raised user modes on (the store does it).
  MAdministration->menuAction()->setVisible(Globals().CalibrationComputer != 0);
  CreateDecoders();
  // FormCreate: the preparation runs once the window exists and is shown.
  platform::PostCall(this, [this] { MAIN_PREPARATION_Processor(); });
}

TMainForm::~TMainForm() {
  // Nothing issued so far reaches the window from here on; a recorder-stop job still running goes on.
  recorderStops_->Cancel();
  // The protocol's last lines reach the file behind the window (the close has asked for that write
  // already): its writer is ended by a job retired on the recorder-stop runner, which the program's
  // end joins, so the window's end never waits on the protocol's disk. Its writer's failures reach
  // no one from here on (the token above is cancelled).
  if (std::shared_ptr<TProtocolWriter> writer = protocol_->TakeWriter()) {
    recorderStops_->Retire([writer, file = ProtocolSaveFile, flag = LogFlag()] {
      if (const int rc = writer->Stop(); rc != 0)
        DbgPrintf(flag, "TMainForm::~TMainForm", "Не удалось сохранить протокол %s: %s", file.c_str(),
                  SystemErrorTextWithCode(rc).c_str());
    });
  }
  // A completion under way goes on with its experiment after the window; nothing waits for it here.
  recovery_.reset();
  // A server still being asked is not waited for: its answer reaches no one.
  probeRunner_.reset();
  // A recorder's start still being prepared is given up (its saver removes what it made, on the
  // runner's thread); a reserve not yet begun is never made.
  recorderStart_.reset();
  StopSynchronizationPulse();
  EndRecordingNow();  // a recording still running ends here; its files are written by its retired stop job
  recorderStops_->Cancel();  // its result, too, reaches no one
  for (int i = 0; i < kMaxChannels; ++i) {
    if (windows_[i] != nullptr) {
      if (!closed_) windows_[i]->Close();  // the close handler has closed them otherwise
      delete subWindows_[i];
      windows_[i] = nullptr;
    }
  }
  alarm_.Close();
  // The windows have gone at once; their devices' closes, the recordings' stops and the protocol's
  // last write go on behind them, and the program's end joins them
  // (platform::TRequestRunner::JoinRetired in main).
  recorderStops_.reset();
}

void TMainForm::BuildWidgets() {
  setWindowTitle(QString::fromUtf8(kCaption));
  resize(1024, 720);

  auto* toolBar = addToolBar(QStringLiteral("Панель"));
  toolBar->setObjectName(QStringLiteral("ToolBar"));
  for (int i = 0; i < kMaxChannels; ++i) {
    auto* indicator = new TRIndicator(this, toolBar);
    indicator->setObjectName(QStringLiteral("RIndicator%1").arg(i + 1));
    indicator->SetChannelNumber(i + 1);
    indicator->StatusControl()->installEventFilter(this);
    indicatorActions_[i] = toolBar->addWidget(indicator);
    indicatorActions_[i]->setVisible(false);
    indicators_[i] = indicator;
  }
  CBUvRazradnost = new QCheckBox(QStringLiteral("Увеличенная разрядность"), toolBar);
  CBUvRazradnost->setObjectName(QStringLiteral("CBUvRazradnost"));
  toolBar->addWidget(CBUvRazradnost);
  connect(CBUvRazradnost, &QCheckBox::clicked, this, [this](bool checked) { CBUvRazradnostClick(checked); });

  MdiArea = new QMdiArea(this);
  MdiArea->viewport()->installEventFilter(this);  // arranged windows follow its size
  // Windows that need more room than the area has (eight channels, a tiling that keeps every
  // chart readable) are scrolled to rather than left under the protocol and the event list.
  MdiArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  MdiArea->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  EventListPanel = new QWidget(this);
  EventListPanel->setObjectName(QStringLiteral("EventListPanel"));
  auto* eventLayout = new QVBoxLayout(EventListPanel);
  eventLayout->setContentsMargins(0, 0, 0, 0);
  eventLayout->addWidget(new QLabel(QStringLiteral("События"), EventListPanel));
  EventList = new QTreeWidget(EventListPanel);
  EventList->setObjectName(QStringLiteral("EventList"));
  EventList->setRootIsDecorated(false);
  EventList->setSelectionBehavior(QAbstractItemView::SelectRows);
  EventList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  eventLayout->addWidget(EventList);
  connect(EventList, &QTreeWidget::itemClicked, this, [this] { EventListClick(); });
  connect(EventList, &QTreeWidget::itemDoubleClicked, this, [this] { EventListDblClick(); });
  EventListPanel->installEventFilter(this);

  ProtocolPanel = new QGroupBox(QStringLiteral("Протокол работы"), this);
  ProtocolPanel->setObjectName(QStringLiteral("GBProtocol"));
  auto* protocolLayout = new QVBoxLayout(ProtocolPanel);
  REProtocol = new ProtocolEdit(ProtocolPanel);
  REProtocol->setObjectName(QStringLiteral("REProtocol"));
  REProtocol->setReadOnly(true);
  REProtocol->setUndoRedoEnabled(false);
  REProtocol->setFont(QFont(QStringLiteral("Courier New"), 9));
  QPalette p = REProtocol->palette();
  p.setColor(QPalette::Base, ToQColor(clMoneyGreen));
  p.setColor(QPalette::Text, ToQColor(clNavy));
  REProtocol->setPalette(p);
  protocolLayout->addWidget(REProtocol);
  protocol_ = std::make_unique<TWorkProtocol>(REProtocol);

  SplitterRight = new QSplitter(Qt::Horizontal, this);
  SplitterRight->setObjectName(QStringLiteral("SplitterRight"));
  SplitterRight->addWidget(MdiArea);
  SplitterRight->addWidget(EventListPanel);
  SplitterRight->setStretchFactor(0, 1);
  SplitterRight->setChildrenCollapsible(false);
  SplitterBottom = new QSplitter(Qt::Vertical, this);
  SplitterBottom->setObjectName(QStringLiteral("SplitterBottom"));
  SplitterBottom->addWidget(SplitterRight);
  SplitterBottom->addWidget(ProtocolPanel);
  // The channel windows take what the window gains; the protocol keeps its few lines.
  SplitterBottom->setStretchFactor(0, 1);
  SplitterBottom->setStretchFactor(1, 0);
  SplitterBottom->setChildrenCollapsible(false);
  connect(SplitterBottom, &QSplitter::splitterMoved, this, [this] { SplitterBottomMoved(); });
  setCentralWidget(SplitterBottom);

  // Channel actions (enabled by UpdateChannelActions) and the channel choice; the menus are built
  // from the actions.
  auto action = [this](QAction*& a, const char* name, const char* caption, const char* hint) {
    a = new QAction(QString::fromUtf8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) a->setToolTip(QString::fromUtf8(hint));
  };
  action(AKalibrovka, "AKalibrovka", "Калибровка", "Калибровка датчика");
  action(ACalibrationFactors, "ACalibrationFactors", "Калибровочные коэффициенты",
         "Калибровочные коэффициенты");
  action(AParamDatch, "AParamDatch", "Параметры датчика", "Настройка (установка параметров датчика)");
  action(ANull, "ANull", "Установка нуля датчиков", nullptr);
  action(AManualOperation, "AManualOperation", "Тестирование команд декодера", nullptr);
  for (QAction* a : {AKalibrovka, ACalibrationFactors, AParamDatch, ANull, AManualOperation})
    a->setEnabled(false);
  for (int i = 0; i < kMaxChannels; ++i) {
    QAction* a = new QAction(QString::number(i + 1), this);
    a->setToolTip(QStringLiteral("Переход на канал %1").arg(i + 1));
    a->setShortcut(QKeySequence(Qt::ALT | static_cast<Qt::Key>(Qt::Key_1 + i)));
    const int n = i + 1;
    connect(a, &QAction::triggered, this, [this, n] { AKanal1Execute(n); });
    AKanal[static_cast<size_t>(i)] = a;
  }
  BuildMeasuringActions();  // after ANull: it sets its shortcut and handler too
  BuildMenus();

  ZapuskTimer = new QTimer(this);
  ZapuskTimer->setInterval(3000);
  connect(ZapuskTimer, &QTimer::timeout, this, [this] { ZapuskTimerTimer(); });
  GotovoTimer = new QTimer(this);
  GotovoTimer->setInterval(100);
  connect(GotovoTimer, &QTimer::timeout, this, [this] { GotovoTimerTimer(); });
  Migalka = new QTimer(this);
  Migalka->setInterval(500);
  connect(Migalka, &QTimer::timeout, this, [this] { MigalkaTimer(); });
}

std::vector<int32_t> TMainForm::CreationOrder() const {
  const int32_t kolKan = GlobalSettingsRecord().KolKan;
  std::vector<bool> identified;
  for (int n = 1; n <= kolKan; ++n) {
    const auto& id = ChannelConfigTable()[static_cast<size_t>(n - 1)].TransducerID;
    identified.push_back(id[0] != 0 || id[1] != 0 || id[2] != 0);
  }
  return ChannelCreationOrder(kolKan, identified);
}

void TMainForm::CreateDecoders() {
  // The decoders' parameters, like the time-outs, are the process's tables. A main window made
  // earlier in this process may still be closing its devices behind it (its channels' opening
  // requests and closes run on their workers after the window has gone), their reading threads
  // reading those tables: they have ended before the tables are written again. The programs make
  // one main window, before any device was closed, so this returns at once there; only a second
  // window in one process (the tests make one after another) waits.
  TDeviceSession::WaitClosesFinished(TDeviceSession::ClosesBegun());
  const GlobalSettings& g = GlobalSettingsRecord();
  for (int32_t n : CreationOrder()) {
    ChannelConfig& c = ChannelConfigTable()[static_cast<size_t>(n - 1)];
    DecoderParams& params = DecoderParamsTable()[static_cast<size_t>(n - 1)];
    ChannelDecoderResult r =
        CreateChannelDecoder(DecoderSourceOf(c, g), params, static_cast<uint32_t>(n), LogFlag());
    if (r.plan.modbusAddressSetToOne) c.MODBUS_DeviceAddress = 1;
    if (r.usbManager != nullptr) USBManager = r.usbManager;
    c.DecoderObject = std::move(r.decoder);
    if (!r.missingLine.empty()) {
      pendingLines_.push_back(r.missingLine);
      pendingLineChannels_.push_back(n);
    }
    decoderOrder_.push_back(n);
  }
}

// ---- Start-up ------------------------------------------------------------------------------------------

QDateTime TMainForm::Now() const {
  return options_.now ? options_.now() : QDateTime::currentDateTime();
}

QString TMainForm::Caption() const {
  return windowTitle();
}

void TMainForm::MAIN_PREPARATION_Processor() {
  if (prepared_ || closed_) return;
  prepared_ = true;
  LoadViewSettings();
  ZapuskTimer->setInterval(1500);
  ZapuskTimer->start();
  Globals().ZeroPointComputerTime = platform::PerformanceCounter();

  // The archive folder is settled on the runner (the day folder, the stored protocol and the
  // completion after a crash follow it there); this start's lines are shown meanwhile.
  CheckArchiveFolder();
  AddProtocolLine(0, "Запуск программы", clNavy);
  for (size_t i = 0; i < pendingLines_.size(); ++i)
    AddProtocolLine(pendingLineChannels_[i], pendingLines_[i], clRed);
  pendingLines_.clear();
  pendingLineChannels_.clear();
  GotovoTimer->start();

  CreateWindows();
  AClearDat->setEnabled(true);
  VisvIndicator();
  InitEventListColumns();

  if (Globals().EstDTR != 0) {
    const bool ok =
        options_.alarmPortPath.empty()
            ? alarm_.Open(Globals().ComPortNumber, hive_, options_.alarmLines)
            : alarm_.OpenPath(Globals().ComPortNumber, options_.alarmPortPath, options_.alarmLines);
    (void)ok;  // a failure is logged; the program goes on without alarm signalling
  }
  if (GlobalSettingsRecord().NeedSynchro != 0) StartSynchronizationPulse();
  UpdateChannelActions();
}

void TMainForm::CreateWindows() {
  for (int32_t n : CreationOrder()) {
    const size_t i = static_cast<size_t>(n - 1);
    ChannelConfig& c = ChannelConfigTable()[i];
    c.BigValuePanels = MIBigPanel->isChecked() ? 1 : 0;    // "Крупные"
    c.LeftValuePanels = MILeftPanel->isChecked() ? 1 : 0;  // "Слева"
    if (!options_.makeWindow && NeedsServedType(c)) {
      // The window's kind follows what the server serves: made once it has answered.
      if (!probeRunner_) probeRunner_ = std::make_unique<platform::TRequestRunner>(this, "window-probe");
      AskServedType(*probeRunner_, c, n - 1, [this, n, &c](int32_t served) {
        if (closed_ || windows_[static_cast<size_t>(n - 1)] != nullptr) return;
        const int32_t current = session_.CurrentChannel;  // a new window makes itself current
        AddChannelWindow(n, CreateChannelWindow(this, this, c, n - 1, served, nullptr));
        ScheduleArrangement();
        session_.CurrentChannel = current;
        if (current == 0) SelectFirstWindowChannel();
      });
      continue;
    }
    AddChannelWindow(n, options_.makeWindow ? options_.makeWindow(this, this, c, n - 1, nullptr)
                                            : CreateChannelWindow(this, this, c, n - 1, -1, nullptr));
  }
  ScheduleArrangement();
  // Each new window made itself current; the program starts on the first channel that has one.
  session_.CurrentChannel = 0;
  SelectFirstWindowChannel();
}

void TMainForm::AddChannelWindow(int32_t n, TFBaseChannel* window) {
  if (window == nullptr) return;
  const size_t i = static_cast<size_t>(n - 1);
  windows_[i] = window;
  window->SetStatusControl(indicators_[i]->StatusControl(), clBlack);
  // A window made later (a remote channel, once its server was asked) shows its indicator too.
  indicators_[i]->SetChannelNumber(n);
  indicatorActions_[i]->setVisible(true);
  shownColours_[i] = clBlack;
  subWindows_[i] = MdiArea->addSubWindow(window);
  subWindows_[i]->setStyle(ChannelFrameStyle());
  subWindows_[i]->installEventFilter(this);
  FreeWindowShortcuts(subWindows_[i]);
  subWindows_[i]->show();  // the window prepares itself on its first show
  IndicatorColourOf(n - 1);
}

void TMainForm::SelectFirstWindowChannel() {
  for (int n = 1; n <= kMaxChannels; ++n)
    if (ChannelWindow(n) != nullptr) {
      RIndicator1ButtonClick(n);
      break;
    }
}

void TMainForm::CheckArchiveFolder() {
  const std::string arx =
      platform::GetCp1251Field(GlobalSettingsRecord().ARXDIR, sizeof GlobalSettingsRecord().ARXDIR);
  // The disk is looked at on the runner; the question, when the folder is missing, is asked here
  // between the two steps; the folder (or the fallback) is made on the runner through the archive's
  // file seam.
  auto settle = [this, arx](bool create) {
    recorderStops_->Run(
        [arx, create, root = Globals().InstallRoot, io = options_.recorderIo](const platform::RequestToken&) {
          return ::SettleArchiveFolder(io != nullptr ? *io : archive::PosixArchiveFileIo(), arx, create,
                                       root);
        },
        [this, arx](std::string settled) { ArchiveFolderSettled(arx, settled); });
  };
  recorderStops_->Run([arx](const platform::RequestToken&) { return ArchiveFolderPresent(arx); },
                      [this, arx, settle](bool present) {
                        if (present)
                          ArchiveFolderSettled(arx, arx);
                        else
                          settle(!arx.empty() && Confirm(ArchiveQuestion(arx)));
                      });
}

void TMainForm::ArchiveFolderSettled(const std::string& configured, const std::string& settled) {
  GlobalSettings& g = GlobalSettingsRecord();
  // "Общие параметры" may have named another folder meanwhile: that one stands (its OK made it).
  if (platform::GetCp1251Field(g.ARXDIR, sizeof g.ARXDIR) == configured)
    platform::PutCp1251Field(settled, g.ARXDIR, sizeof g.ARXDIR);
  archiveSettled_ = true;
  if (closed_) return;  // closed meanwhile: nothing more starts
  ReadStoredProtocol();
  CompleteInterruptedRecordings();
  for (std::function<void()>& f : std::exchange(afterArchiveSettled_, {})) f();
}

void TMainForm::WhenArchiveSettled(std::function<void()> command) {
  if (archiveSettled_)
    command();
  else
    afterArchiveSettled_.push_back(std::move(command));
}

void TMainForm::ReadStoredProtocol() {
  const QDate d = Now().date();
  const fs::path arx =
      platform::GetCp1251Field(GlobalSettingsRecord().ARXDIR, sizeof GlobalSettingsRecord().ARXDIR);
  DayFolder = DayArchiveFolder(arx, d.year(), d.month(), d.day());
  ProtocolFileName = DayFolder / "Protokol.rtf";
  // The day's folder made and the stored protocol read on the runner; the lines of this start are
  // shown meanwhile and saved after the file's once it is back.
  struct Stored {
    ProtocolRead read;
    fs::path saveFile;
  };
  recorderStops_->Run(
      [arx, year = d.year(), month = d.month(), day = d.day(), file = ProtocolFileName,
       io = options_.protocolIo, flag = LogFlag()](const platform::RequestToken&) {
        fs::path folder;
        if (!MakeDayArchiveFolder(arx, year, month, day, folder, io))
          DbgPrintf(flag, "MakeDayArchiveFolder", "Не удалось создать папку %s", folder.c_str());
        Stored stored{ReadProtocolFile(file, io), file};
        // The stored protocol stays as it is; this run's protocol is saved beside it.
        if (stored.read.status == ProtocolLoad::Unreadable) stored.saveFile = ProtocolFileBeside(file);
        return stored;
      },
      [this](Stored stored) {
        std::string error;
        if (protocol_->Load(std::move(stored.read), error) == ProtocolLoad::Unreadable) {
          ProtocolLoadFailed = true;
          DbgPrintf(LogFlag(), "TMainForm::ReadStoredProtocol", "Не удалось загрузить протокол %s: %s",
                    ProtocolFileName.c_str(), error.c_str());
          platform::ShowMessage(
              this, QMessageBox::Critical, Caption(),
              QStringLiteral("Не удалось загрузить протокол работы\n%1\n%2")
                  .arg(QString::fromStdString(ProtocolFileName.string()), QString::fromStdString(error)));
        }
        // Every line from here on reaches the file within about a second, so a kill loses next to
        // none; a start after a kill has loaded what the killed run had shown.
        ProtocolSaveFile = stored.saveFile;
        // A failure is told while the window is there (the writer may outlive it: see the destructor).
        protocol_->KeepSaved(ProtocolSaveFile, options_.protocolIo, options_.protocolTiming,
                             [back = recorderStops_->Token(), this, file = ProtocolSaveFile](int error) {
                               back.Post([this, file, error] { ProtocolWriteFailed(file, error); });
                             });
      });
}

void TMainForm::SelectHelpFile() {
  // The language choice of the configurator; a missing key (no choice made yet) means Russian.
  EnglishHelp = platform::ReadLanguageOverride(options_.programFile.string(), hive_).english;
  HelpFile = options_.programFolder / (EnglishHelp ? "Transducer_en.chm" : "Transducer_ru.chm");
}

void TMainForm::StartSynchronizationPulse() {
  if (pulseThread_) return;
  // The windows exist from here to the close; the pulse thread calls them directly, and each queues
  // the request on its own worker.
  std::array<TFBaseChannel*, kMaxChannels> windows{};
  std::array<bool, kMaxChannels> present{};
  for (size_t i = 0; i < windows.size(); ++i) {
    windows[i] = windows_[i];
    present[i] = windows[i] != nullptr;
  }
  syncTicker_ = std::make_unique<SynchronizationTicker>(
      [windows](int32_t channel) { windows[static_cast<size_t>(channel - 1)]->SynchronizationPulse(); },
      present);
  SynchronizationTicker* ticker = syncTicker_.get();
  pulseThread_ = std::make_unique<TSynchronizationPulse>([ticker] { ticker->SynchronizationTick(); },
                                                         options_.pulseEnding);
}

void TMainForm::StopSynchronizationPulse() {
  if (!pulseThread_) return;
  // A tick in progress calls no further window; a window call in progress (it only queues the
  // request on the window's worker) ends before Disarm returns.
  syncTicker_->Disarm();
  pulseThread_->LowerPriority();
  pulseThread_->StopPotok();
  pulseEnded_ = pulseThread_->EndedEvent();
  // The thread may still be ending (its tick, its log line): it is joined by a job retired on a
  // runner of its own, which goes at once (the program's end joins it with the other background
  // work), never here; the ticker it calls goes after it.
  platform::TRequestRunner ending(this, "sync-pulse-end");
  ending.Retire([pulse = std::shared_ptr<TSynchronizationPulse>(std::move(pulseThread_)),
                 ticker = std::shared_ptr<SynchronizationTicker>(std::move(syncTicker_))]() mutable {
    pulse.reset();
    ticker.reset();
  });
}

void TMainForm::HelpContents1Execute() {
  // The message names the file looked for: a missing help file is an installation matter.
  const QString file = QString::fromStdString(HelpFile.string());
  std::error_code error;
  if (HelpFile.empty() || !std::filesystem::is_regular_file(HelpFile, error)) {
    platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                          QStringLiteral("Ошибка при вызове Help: файл справки %1 не найден").arg(file));
    return;
  }
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(file)))
    platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                          QStringLiteral("Ошибка при вызове Help: файл справки %1 не открылся").arg(file));
}

void TMainForm::ZapuskTimerTimer() {
  ++startupTicks_;
  if (startupTicks_ == 1) {
    if (REProtocol->isVisible()) REProtocol->setFocus();
    REProtocol->ensureCursorVisible();
    // The view commands follow the protocol splitter from here on.
    splitterBottom_ = MdiViewportSize().height();
    splitterBottomValid_ = true;
    Migalka->start();
    return;
  }
  ZapuskTimer->stop();
  if (GlobalSettingsRecord().AutoStartMeasuring != 0) {
    DbgPrint(LogFlag(), "TMainForm::ZapuskTimerTimer", "АвтоСтарт измерений");
    StartMeasuring(1);
  }
}

void TMainForm::GotovoTimerTimer() {
  for (TFBaseChannel* w : windows_)
    if (w != nullptr && w->State().Prepared() == 0) return;
  GotovoTimer->stop();
  ScheduleArrangement();  // the windows' needs are known once they are ready
  // The start-up splash: the first about box of the run, which gives the window its stored state
  // when it closes itself a second later.
  splashShown_ = true;
  (new TFAboutBox(this, SavedWindowState, this))->show();
}

void TMainForm::ApplyWindowState(int32_t state) {
  if (closed_) return;
  if (state == 2)
    showMaximized();
  else if (state == 1)
    showMinimized();
}

USBDeviceEvent TMainForm::SendMessageToUSB_Manager(uint32_t eventCode, const TGUID& interfaceClass,
                                                   std::string_view path) {
  DbgPrint(LogFlag(), "TMainForm::SendMessageToUSB_Manager", "Вход");
  const USBDeviceEvent e = MakeUSBDeviceEvent(eventCode, interfaceClass, path);
  if (USBManager != nullptr) USBManager->EventProcessing(e);
  DbgPrint(LogFlag(), "TMainForm::SendMessageToUSB_Manager", "Выход");
  return e;
}

// ---- View settings -----------------------------------------------------------------------------------

void TMainForm::LoadViewSettings() {
  const StoredView& v = storedView_;
  if (!v.Exists) {
    SavedWindowState = 2;  // a first start uses the whole screen
    return;
  }
  SavedWindowState = v.WindowState;
  if (v.WindowArrangement)
    arrangement_ = *v.WindowArrangement <= uint32_t(WindowArrangement::TwoRows)
                       ? WindowArrangement(*v.WindowArrangement)
                       : WindowArrangement::Shared;
  if (v.ApplyGeometry()) {
    QRect r = geometry();
    if (v.Left) r.moveLeft(*v.Left);
    if (v.Top) r.moveTop(*v.Top);
    if (v.Width) r.setWidth(*v.Width);
    if (v.Height) r.setHeight(*v.Height);
    platform::RestoreOnScreen(this, r);
  }
  ApplyStoredView(v);
}

void TMainForm::SaveViewSettings() {
  ViewSettings v;
  v.WindowState = isMaximized() ? 2 : isMinimized() ? 1 : 0;
  const QRect r = geometry();
  v.Left = r.left();
  v.Top = r.top();
  v.Width = r.width();
  v.Height = r.height();
  v.SGSobitiaWidth = EventListPanel->width();
  v.BigPanel = MIBigPanel->isChecked();
  v.LeftPanel = MILeftPanel->isChecked();
  v.EstProtokol = ProtocolPanel->isVisibleTo(this);
  v.EstSGSobitia = EventListPanel->isVisibleTo(this);
  v.WindowArrangement = uint32_t(arrangement_);
  v.ReviewMode = session_.ReviewMode != 0;
  v.AllowableLewelsVisible = session_.AllowableLewelsVisible != 0;
  TConfigStore store(*this, hive_);
  // Queued to the registry's writer thread: the close never waits for the registry file or another
  // program's lock on it. A failure is told while the window is there.
  store.SaveViewSettingsLater(v, [back = recorderStops_->Token(), this](bool ok) {
    if (!ok) back.Post([this] { Warning(kCannotOpenKeyText); });
  });
}

void TMainForm::CBUvRazradnostClick(bool checked) {
  TConfigStore store(*this, hive_);
  // Queued to the registry's writer thread, as the view is; a failure is told while the window is there.
  store.CBUvRazradnostClick(checked, [back = recorderStops_->Token(), this](bool ok) {
    if (!ok) back.Post([this] { Warning(kCannotOpenKeyText); });
  });
}

void TMainForm::Warning(std::string_view text) {
  platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                        QString::fromUtf8(text.data(), static_cast<int>(text.size())));
}

bool TMainForm::Confirm(std::string_view text) {
  return platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                               QString::fromUtf8(text.data(), static_cast<int>(text.size())),
                               QMessageBox::Ok | QMessageBox::Cancel) == QMessageBox::Ok;
}

// ---- Shutdown -----------------------------------------------------------------------------------------

void TMainForm::closeEvent(QCloseEvent* e) {
  if (FormClose())
    e->accept();
  else
    e->ignore();
}

void TMainForm::CloseAnsweringYes() {
  answerYes_ = true;
  close();
  answerYes_ = false;
}

bool TMainForm::FormClose() {
  if (closed_) return true;
  const char* tag = "TMainForm::FormClose";
  DbgPrint(LogFlag(), tag, "Вход");
  ++closeAttempts_;
  if (closeAttempts_ == 1) {
    int32_t clients = 0;
    for (TFBaseChannel* w : windows_)
      if (w != nullptr) clients += w->ClientCount();
    if (Measuring || clients > 0) {
      std::string q = "В данный момент:\r\n";
      if (Measuring) {
        q += "   - Идет процесс измерений\r\n";
        if (session_.RecordingActive != 0) q += "   - Установлен режим записи измерений в файл\r\n";
      }
      if (clients > 0) q += "   - Есть незавершенные клиенты\r\n";
      q += "\r\nВы действительно хотите прекратить работу программы?";
      const QMessageBox::StandardButton answer =
          answerYes_ ? QMessageBox::Yes
                     : platform::ShowMessage(this, QMessageBox::Warning, Caption(), QString::fromStdString(q),
                                             QMessageBox::Yes | QMessageBox::No);
      if (answer != QMessageBox::Yes) {
        closeAttempts_ = 0;
        return false;
      }
      StopMeasuring();
      if (session_.RecordingActive != 0) {
        closeAttempts_ = 0;  // the next close asks again
        return false;
      }
    }
  }
  // Only a close that goes ahead stops the pulse: a refused one keeps the clocks in step.
  StopSynchronizationPulse();
  EndRecordingNow();
  // A stop still being finished: the process ends only once its files are whole, so its line goes
  // into the protocol now, before the protocol's last one (its result is not waited for).
  if (recorderStopping_ && !fragmentSaving_) AddProtocolLine(0, "Конец записи в файл", clNavy);
  closed_ = true;
  ZapuskTimer->stop();
  GotovoTimer->stop();
  ScheduleArrangement();  // the windows' needs are known once they are ready
  Migalka->stop();
  SaveViewSettings();
  bool released = true;
  for (size_t i = 0; i < windows_.size(); ++i) {
    TFBaseChannel* w = windows_[i];
    if (w == nullptr) continue;
    w->Close();
    released = released && !w->HasDecoder();
  }
  decodersClosed_ = released;
  alarm_.Close();
  DbgPrint(LogFlag(), tag, "Выход");
  if (!ProtocolSaveFile.empty()) {
    AddProtocolLine(0, "Завершение работы программы ", clNavy);
    // The writer writes what the file does not hold yet and ends, on its own thread: the close
    // never waits on the disk. The window's destruction hands it to a retired job that the
    // program's end joins (the process ends only once the file is written); lines it could not
    // write (a full disk) are lost only then, with the program, and the file keeps the earlier
    // ones.
    protocol_->FinishSaving();
  }
  return true;
}

// ---- Work protocol --------------------------------------------------------------------------------------

void TMainForm::AddProtocolLine(int32_t channel, std::string_view text, TColor colour) {
  const QTime t = Now().time();
  protocol_->AddLine(t.hour(), t.minute(), t.second(), channel, text, colour);
  // The dialogs that keep the focus (correction, calibration, zero setting) get it back here.
}

void TMainForm::ProtocolWriteFailed(const std::filesystem::path& file, int error) {
  DbgPrintf(LogFlag(), "TMainForm::ProtocolWriteFailed", "Не удалось записать протокол %s: %s", file.c_str(),
            SystemErrorTextWithCode(error).c_str());
  AddProtocolLine(
      0, "Не удалось записать протокол работы в файл " + file.string() + ": " + SystemErrorText(error),
      clRed);
}

// ---- Event list -----------------------------------------------------------------------------------------

void TMainForm::InitEventListColumns() {
  EventList->setColumnCount(4);
  EventList->setHeaderLabels(
      {QStringLiteral("#"), QStringLiteral("Тип"), QStringLiteral("Время"), QStringLiteral("Комментарий")});
  EventList->setColumnWidth(3, 0);
  const int columns = eventlist::InitColumns(EventList);
  EventList->header()->setMinimumSectionSize(EventList->columnWidth(0));
  SetEventListBaseWidth(columns);
}

void TMainForm::SetEventListBaseWidth(int columns) {
  if (columns + 3 == eventListBaseWidth_) return;
  eventListBaseWidth_ = columns + 3;
  EventListPanel->setMinimumWidth(eventlist::PanelMinimumWidth(EventList));  // the comment's header too
  EventListPanelResize();
}

void TMainForm::EventListPanelResize() {
  if (eventListBaseWidth_ > 0 && EventList->columnCount() == 4)
    EventList->setColumnWidth(3, std::max(0, EventListPanel->width() - eventListBaseWidth_));
}

void TMainForm::EventListClear() {
  EventList->clear();
}

void TMainForm::EventListAdd(std::string_view number, std::string_view type, std::string_view time,
                             std::string_view comment) {
  auto* item = new QTreeWidgetItem(EventList);
  item->setText(0, QString::fromUtf8(number.data(), static_cast<int>(number.size())));
  item->setText(1, QString::fromUtf8(type.data(), static_cast<int>(type.size())));
  item->setText(2, QString::fromUtf8(time.data(), static_cast<int>(time.size())));
  item->setText(3, QString::fromUtf8(comment.data(), static_cast<int>(comment.size())));
  item->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  item->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
  item->setToolTip(3, item->text(3));                         // a comment wider than its column is read here
  SetEventListBaseWidth(eventlist::FitRow(EventList, item));  // a longer time widens its column
}

void TMainForm::EventListSetComment(int32_t row, std::string_view comment) {
  if (QTreeWidgetItem* item = EventList->topLevelItem(row)) {
    item->setText(3, QString::fromUtf8(comment.data(), static_cast<int>(comment.size())));
    item->setToolTip(3, item->text(3));
  }
}

int32_t TMainForm::GoToEvent(int32_t eventIndex) {
  TFBaseChannel* w = ChannelWindow(session_.CurrentChannel);
  if (w == nullptr || eventIndex < 0 || eventIndex >= w->Events().Count()) return 0;
  double time = 0;
  if (!w->FindEventTime(w->Events().At(eventIndex).NSobitia, time)) return 0;
  w->View().SetKursor(time, true, false);
  return 1;
}

void TMainForm::EventListClick() {
  QTreeWidgetItem* item = EventList->currentItem();
  if (item != nullptr) GoToEvent(EventList->indexOfTopLevelItem(item));
}

void TMainForm::EventListDblClick() {
  QTreeWidgetItem* item = EventList->currentItem();
  TFBaseChannel* current = ChannelWindow(session_.CurrentChannel);
  if (item == nullptr || current == nullptr) return;
  const int index = EventList->indexOfTopLevelItem(item);
  if (index < 0 || index >= current->Events().Count()) return;
  double time = 0;
  if (!current->FindEventTime(current->Events().At(index).NSobitia, time)) return;
  for (TFBaseChannel* w : windows_) {
    if (w == nullptr) continue;
    w->View().SetKursor(time, true, w != current);
  }
}

void TMainForm::SynchronizeCursors(int32_t channelIndex) {
  const double time = session_.SynchroCursorTime;
  for (int n = 1; n <= GlobalSettingsRecord().KolKan; ++n) {
    TFBaseChannel* w = ChannelWindow(n);
    if (w != nullptr && n - 1 != channelIndex) w->View().SetKursor(time, true, true);
  }
}

// ---- Indicators and channel commands ------------------------------------------------------------------

void TMainForm::VisvIndicator() {
  DbgPrint(LogFlag(), "TMainForm::VisvIndicator", "Вход");
  for (QAction* a : indicatorActions_) a->setVisible(false);
  for (int n = 1; n <= kMaxChannels; ++n) {
    if (ChannelWindow(n) == nullptr) continue;
    indicators_[static_cast<size_t>(n - 1)]->SetChannelNumber(n);
    indicatorActions_[static_cast<size_t>(n - 1)]->setVisible(true);
  }
  DbgPrint(LogFlag(), "TMainForm::VisvIndicator", "Выход");
}

ChannelStateFlags TMainForm::FlagsOf(int32_t channelIndex) const {
  const ChannelConfig& c = ChannelConfigTable()[static_cast<size_t>(channelIndex)];
  const TFBaseChannel* w = windows_[static_cast<size_t>(channelIndex)];
  return ChannelStateFlags{c.NoNetworkAccess != 0, c.DecoderOff != 0, c.DatchikOff != 0,
                           w != nullptr && w->State().Identified() != 0};
}

void TMainForm::IndicatorColourOf(int32_t channelIndex) {
  if (channelIndex < 0 || channelIndex >= kMaxChannels) return;
  TFBaseChannel* w = windows_[static_cast<size_t>(channelIndex)];
  if (w == nullptr) return;
  const TColor colour = IndicatorColour(FlagsOf(channelIndex));
  if (colour == w->SavedStatusColour() && colour == shownColours_[static_cast<size_t>(channelIndex)]) return;
  shownColours_[static_cast<size_t>(channelIndex)] = colour;
  w->SetSavedStatusColour(colour);
}

void TMainForm::ChannelStateChanged(int32_t channelIndex) {
  IndicatorColourOf(channelIndex);
  if (channelIndex + 1 == session_.CurrentChannel) UpdateChannelActions();
  // A recording held for its devices' starts begins once the last is through (after this call's
  // caller has finished: the window may be in the middle of taking its state).
  if (devicesAwaited_)
    QMetaObject::invokeMethod(
        this, [this, start = startSerial_] { RecordingDevicesStarted(start, false); }, Qt::QueuedConnection);
}

void TMainForm::UpdateChannelActions() {
  const int32_t n = session_.CurrentChannel;
  TFBaseChannel* w = ChannelWindow(n);
  if (w == nullptr || w->State().Prepared() == 0) return;
  const ChannelStateFlags flags = FlagsOf(n - 1);
  const int32_t type = ChannelConfigTable()[static_cast<size_t>(n - 1)].DecoderType;
  const bool calibrationComputer = Globals().CalibrationComputer != 0;
  const ChannelActions a = ChannelActionsFor(type, ChannelBlocked(flags), Measuring, calibrationComputer);
  AKalibrovka->setEnabled(a.AKalibrovka);
  ACalibrationFactors->setEnabled(a.ACalibrationFactors);
  AParamDatch->setEnabled(a.AParamDatch);
  ANull->setEnabled(a.ANull);
  ANull->setToolTip(
      QString::fromStdString(ZeroSettingUnavailableText(type, ChannelBlocked(flags), calibrationComputer)));
  AManualOperation->setEnabled(a.AManualOperation);
}

void TMainForm::RIndicator1ButtonClick(int32_t n) {
  TFBaseChannel* w = ChannelWindow(n);
  if (w == nullptr) return;
  w->ResetStatusColour();
  QMdiSubWindow* sub = subWindows_[static_cast<size_t>(n - 1)];
  sub->show();
  MdiArea->setActiveSubWindow(sub);
  indicators_[static_cast<size_t>(n - 1)]->Select();
  session_.CurrentChannel = n;
  w->FillEventList();
  UpdateChannelActions();
}

void TMainForm::RIndicator1STKClick(int32_t n) {
  if (TFBaseChannel* w = ChannelWindow(n)) w->ResetStatusColour();
}

void TMainForm::AKanal1Execute(int32_t n) {
  if (ChannelWindow(n) != nullptr && n != session_.CurrentChannel) RIndicator1ButtonClick(n);
}

void TMainForm::MigalkaTimer() {
  QMdiSubWindow* active = MdiArea->activeSubWindow();
  for (int n = 1; n <= GlobalSettingsRecord().KolKan; ++n) {
    TFBaseChannel* w = ChannelWindow(n);
    if (w == nullptr) continue;
    w->BlinkStatus(blinkCounter_);
    if (active != nullptr && active == subWindows_[static_cast<size_t>(n - 1)] &&
        n != session_.CurrentChannel)
      RIndicator1ButtonClick(n);
  }
  ++blinkCounter_;
}

bool TMainForm::eventFilter(QObject* watched, QEvent* e) {
  if (e->type() == QEvent::MouseButtonRelease) {
    for (int i = 0; i < kMaxChannels; ++i)
      if (watched == indicators_[static_cast<size_t>(i)]->StatusControl()) RIndicator1STKClick(i + 1);
  } else if (e->type() == QEvent::Resize && watched == EventListPanel) {
    EventListPanelResize();
  } else if (e->type() == QEvent::Resize && watched == MdiArea->viewport()) {
    if (!arranging_) ScheduleArrangement();
  }
  for (QMdiSubWindow* frame : subWindows_)
    if (frame != nullptr && watched == frame) WatchChannelFrame(frame, e);
  return QMainWindow::eventFilter(watched, e);
}

// ---- IMainHost tables ------------------------------------------------------------------------------

bool TMainForm::ActionEnabled(HostAction action) const {
  const auto it = hostActions_.find(action);
  return it != hostActions_.end() && it->second->isEnabled();
}

void TMainForm::SetActionEnabled(HostAction action, bool enabled) {
  const auto it = hostActions_.find(action);
  if (it != hostActions_.end()) it->second->setEnabled(enabled);
}

TFBaseChannel* TMainForm::ChannelWindow(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return windows_[static_cast<size_t>(channel - 1)];
}

TRIndicator* TMainForm::Indicator(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return indicators_[static_cast<size_t>(channel - 1)];
}

// ---- Termination signals ----------------------------------------------------------------------------

namespace {

int gSignalFds[2] = {-1, -1};

void OnTerminationSignal(int) {
  const char byte = 1;
  const ssize_t n = ::write(gSignalFds[0], &byte, 1);  // async-signal-safe; a full socket drops it
  (void)n;
}

}  // namespace

bool TerminationSignals::Install() {
  if (gSignalFds[0] >= 0) return true;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSignalFds) != 0) return false;
  struct sigaction sa {};
  sa.sa_handler = OnTerminationSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  return ::sigaction(SIGINT, &sa, nullptr) == 0 && ::sigaction(SIGTERM, &sa, nullptr) == 0;
}

void TerminationSignals::Attach(TMainForm& form) {
  if (gSignalFds[1] < 0) return;
  auto* notifier = new QSocketNotifier(gSignalFds[1], QSocketNotifier::Read, &form);
  QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
    char buf[16];
    while (::read(gSignalFds[1], buf, sizeof buf) > 0) {
    }
    form.CloseAnsweringYes();
  });
}

}  // namespace transducer

namespace transducer {

void TMainForm::N7AboutClick() {
  QPointer<TFAboutBox> box = new TFAboutBox(this, 0, nullptr);
  platform::RunModal(*box);
  if (box) box->close();  // frees it
}

void TMainForm::AboutDecoderClick(int32_t channel) {
  TFBaseChannel* w = ChannelWindow(channel);
  if (w == nullptr) return;
  TFAboutDecoder dialog(this, w->DialogOwners().Device());
  platform::RunModal(dialog);
}

}  // namespace transducer
