// TMainForm: measuring and recording control. All channels measure and record together: one
// common start, one recorder (TDSaver) per experiment, user events with one time and number on
// every measuring channel, the saving of a time fragment held in the windows, and the start of
// the review program. Everything runs on the GUI thread but the end of a recording's stop (below). The
// window's session (session_, THostSession) holds the state the channel windows read and change.
//
// The behaviour chosen where a plain reading would go wrong:
// - RecordingActive is set only once the saver exists; while the name prompt is open another
//   start (menu, shortcut, a window's control) does nothing, and Cancel leaves everything as it was.
// - The saver's file work comes before measuring is started for the recording, on the
//   "recorder-start" runner (the folders, the catalog read for the next number, the free-space
//   check, GlobalParametrs and the mark, through the recorder's file seam): the windows start
//   recording when its result comes back, and the window says that the recording has begun once
//   every channel's files and journal are on the disk too (the saver's begin sink). Meanwhile no
//   second start or fragment save is taken; stopping measuring or closing gives the start up (the
//   saver then removes what it made). An archive that cannot take the experiment folder gives a
//   red protocol line and a box, and measuring stays as it was.
// - A recording that starts measuring begins once every measuring device has started, its first
//   data come after its start (at most Timeouts::recordingDeviceStartMs later): a device's samples
//   before its start are on its old clock and are not recorded, so a recording said to have begun
//   before would lack its first stretch. A device that has not started by then, or whose start
//   failed (no wait for it), is said in the protocol in red; its samples join the recording when
//   they come.
// - StopMeasuring stops a recording it finds without letting that stop stop measuring again, so a
//   stop is done once: one "Конец измерений", one StopMeasuringKanala per window, one counter step.
// - Pause while paused and resume while recording do nothing (no second break or recovery).
// - The fragment save prepares its saver the same way first, then takes one window per event-loop step (its
// points copied out of its charts,
//   its recorder's stop handed on); "Прервать" ends it at the next window, whose files (and those
//   of the windows after it) are still closed, so the experiment is whole. The samples are written
//   by the same job that finishes the saver (below), the dialog's progress posted back to it.
// - The recording's stop ends the windows' part at once (stop events, the recorders' pointers) and
//   hands the saver to a job retired on the "recorder-stop" runner, which writes what the queues hold,
//   the tables, the small files and the catalog. Meanwhile the panel says "Остановка записи…", the
//   recording commands are off, and a second stop, a new recording or a fragment save is refused;
//   "Конец записи в файл" comes with the job's result.
#include <QAction>
#include <QLabel>
#include <QLineEdit>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QProcess>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <cmath>
#include <functional>
#include <set>

#include "channels/window/base_channel.h"
#include "channels/window/fragment_save.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/cp1251.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "platform/qt/shown_by_state.h"
#include "transducer/main_form.h"
#include "transducer/recording_rules.h"
#include "transducer/tool_icons.h"
#include "transducer/zero_setting.h"

namespace transducer {

namespace {

constexpr TColor clMoneyGreenPanel = RgbColor(192, 220, 192);
constexpr TColor clYellowPanel = RgbColor(255, 255, 0);
constexpr TColor clStoppingPanel = RgbColor(224, 224, 224);
constexpr const char* kRecordingText = "Идет запись в файл";
constexpr const char* kPausedText = "Запись приостановлена";
constexpr const char* kStoppingText = "Остановка записи…";

// The name of the box that warns of little room on the archive's disk while it is open.
QString LowSpaceBox() {
  return QStringLiteral("LowSpaceBox");
}

ToolIcon ToolIconOf(std::string_view action) {
  static constexpr std::pair<std::string_view, ToolIcon> kIcons[] = {
      {"AStartMeasur", ToolIcon::StartMeasuring}, {"AStopMeasur", ToolIcon::StopMeasuring},
      {"AStartZapis", ToolIcon::StartRecording},  {"APriostZapis", ToolIcon::PauseRecording},
      {"AStopZapis", ToolIcon::StopRecording},    {"AUstSob", ToolIcon::UserEvent},
      {"AClearDat", ToolIcon::ClearData},         {"ASaveMeasurements", ToolIcon::SaveMeasurements},
      {"AProsmotr", ToolIcon::ViewFile},
  };
  for (const auto& [name, icon] : kIcons)
    if (name == action) return icon;
  return ToolIcon::ViewFile;
}

QKeySequence ShortcutOf(const char* action) {
  for (const ActionShortcut& s : kRecordingShortcuts) {
    if (std::string_view(s.action) != action || s.code == 0) continue;
    int key = Qt::Key_F1 + (s.code & 0xFF) - 112;  // VK_F1 is 112
    if (s.code & 0x2000) key |= Qt::SHIFT;
    if (s.code & 0x4000) key |= Qt::CTRL;
    if (s.code & 0x8000) key |= Qt::ALT;
    return QKeySequence(key);
  }
  return {};
}

std::string ArchiveRoot() {
  return platform::GetCp1251Field(GlobalSettingsRecord().ARXDIR, sizeof GlobalSettingsRecord().ARXDIR);
}

}  // namespace

// ---- Actions -----------------------------------------------------------------------------------------

void TMainForm::BuildMeasuringActions() {
  auto* bar = addToolBar(QStringLiteral("Управление"));
  bar->setObjectName(QStringLiteral("TBUpravl"));
  // Picture buttons with the actions' hints: the whole bar fits one row beside the indicators.
  bar->setToolButtonStyle(Qt::ToolButtonIconOnly);
  bar->setIconSize(QSize(24, 24));
  auto make = [&](QAction*& a, const char* name, const char* caption, const char* hint, bool enabled,
                  std::function<void()> handler) {
    a = new QAction(QString::fromUtf8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    a->setIcon(MakeToolIcon(ToolIconOf(name)));
    a->setToolTip(QString::fromUtf8(hint != nullptr ? hint : caption));
    a->setShortcut(ShortcutOf(name));
    a->setEnabled(enabled);
    connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
    bar->addAction(a);
  };
  make(AStartMeasur, "AStartMeasur", "Начать измерения", nullptr, true, [this] { StartMeasuring(0); });
  make(AStopMeasur, "AStopMeasur", "Закончить измерения", "Остановить измерения", false,
       [this] { StopMeasuring(); });
  bar->addSeparator();
  make(AStartZapis, "AStartZapis", "Начать запись в файл", nullptr, true, [this] { AStartZapisExecute(); });
  make(APriostZapis, "APriostZapis", "Приостановить/Продолжить запись в файл", nullptr, false, [this] {
    // Qt has toggled the mark already; the handler reads the mark as it was, and PriostZapis
    // sets it from the state.
    APriostZapis->setChecked(!APriostZapis->isChecked());
    APriostZapisExecute();
  });
  APriostZapis->setCheckable(true);
  make(AStopZapis, "AStopZapis", "Прекратить запись в файл", "Закончить запись в файл", false,
       [this] { StopZapis(0.0); });
  bar->addSeparator();
  make(AUstSob, "AUstSob", "Создать событие", nullptr, false, [this] { AUstSobExecute(); });
  EEventLabel = new QLineEdit(bar);
  EEventLabel->setObjectName(QStringLiteral("EEventLabel"));
  EEventLabel->setMaximumWidth(160);
  bar->addWidget(EEventLabel);
  make(AClearDat, "AClearDat", "Очистка показаний датчиков", nullptr, false, [this] { AClearDatExecute(); });
  make(ASaveMeasurements, "ASaveMeasurements", "Сохранить результаты измерений в файле", nullptr, false,
       [this] { ASaveMeasurementsExecute(); });
  bar->addSeparator();
  make(AProsmotr, "AProsmotr", "Просмотр файла", "Просмотр файла ", true, [this] { AProsmotrExecute(); });
  // The zero setting's dialog is opened by ANullExecute.
  ANull->setObjectName(QStringLiteral("ANull"));
  ANull->setText(QStringLiteral("Установка нуля датчиков"));
  ANull->setShortcut(ShortcutOf("ANull"));
  connect(ANull, &QAction::triggered, this, [this] { ANullExecute(); });

  // The recording panel sits at the right end of the menu bar, where a narrow window never folds
  // it away and it takes no height from the channel windows.
  PIdetZapis = new QLabel(this);
  PIdetZapis->setObjectName(QStringLiteral("PIdetZapis"));
  PIdetZapis->setAutoFillBackground(true);
  // A child of the menu bar takes the bar's button role, whose grey would hide the state colour
  // SetRecordingPanel puts into the window role.
  PIdetZapis->setBackgroundRole(QPalette::Window);
  PIdetZapis->setContentsMargins(8, 0, 8, 0);
  PIdetZapis->setAlignment(Qt::AlignCenter);
  {
    // As wide as its longest text: the menu bar places its corner once.
    const QFontMetrics fm(PIdetZapis->font());
    PIdetZapis->setFixedWidth(16 +
                              std::max({fm.horizontalAdvance(QString::fromUtf8(kPausedText)),
                                        fm.horizontalAdvance(QString::fromUtf8(kRecordingText)),
                                        fm.horizontalAdvance(QString::fromUtf8(kStoppingText))}) +
                              8);
  }
  menuBar()->setCornerWidget(PIdetZapis, Qt::TopRightCorner);
  // Shown only through ShowByState: the menu bar shows its corner again on its own when a
  // maximised channel window's buttons leave it.
  platform::ShowByState(PIdetZapis, false);

  hostActions_[HostAction::StartMeasur] = AStartMeasur;
  hostActions_[HostAction::StopMeasur] = AStopMeasur;
  hostActions_[HostAction::StartZapis] = AStartZapis;
  hostActions_[HostAction::StopZapis] = AStopZapis;
  hostActions_[HostAction::PriostZapis] = APriostZapis;

  TimerZapis = new QTimer(this);
  TimerZapis->setObjectName(QStringLiteral("TimerZapis"));
  connect(TimerZapis, &QTimer::timeout, this, [this] { TimerZapisTimer(); });
}

void TMainForm::FreeWindowShortcuts(QMdiSubWindow* frame) {
  if (frame == nullptr || frame->systemMenu() == nullptr) return;
  // The keys of the main window's own actions (those of no channel frame).
  std::set<QString> taken;
  for (QAction* a : findChildren<QAction*>()) {
    bool inFrame = false;
    for (QObject* o = a->parent(); o != nullptr && !inFrame; o = o->parent())
      inFrame = qobject_cast<QMdiSubWindow*>(o) != nullptr;
    if (!inFrame)
      for (const QKeySequence& k : a->shortcuts()) taken.insert(k.toString());
  }
  for (QAction* a : frame->systemMenu()->actions()) {
    QList<QKeySequence> keys = a->shortcuts();
    keys.removeIf([&](const QKeySequence& k) { return taken.count(k.toString()) != 0; });
    a->setShortcuts(keys);
  }
}

void TMainForm::SetRecordingPanel(const char* text, TColor colour) {
  PIdetZapis->setText(QString::fromUtf8(text));
  QPalette p = PIdetZapis->palette();
  p.setColor(QPalette::Window, QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  p.setColor(QPalette::WindowText, Qt::black);
  PIdetZapis->setPalette(p);
  platform::ShowByState(PIdetZapis, true);
}

// ---- Common time ---------------------------------------------------------------------------------------

double TMainForm::CommonTimeSob() {
  const char* tag = "TMainForm::CommonTimeSob";
  double latest = 0.0;
  for (TFBaseChannel* w : windows_) {
    if (w == nullptr) continue;
    const double t = w->GetFutureChannelTime();
    DbgPrintf(LogFlag(), tag, "-------------------- FutureChannelTime=%0.4f GlobalDeferedTime=%0.4f", t,
              session_.GlobalDeferedTime.load());
    latest = std::max(latest, t);
  }
  const double result = latest - session_.GlobalDeferedTime;
  DbgPrintf(LogFlag(), tag, "-------------------- Общее Время события CommonTimeSob=%4.6f", result);
  return result;
}

// ---- Measuring
// ----------------------------------------------------------------------------------------------

void TMainForm::StartMeasuring(int32_t autoStart) {
  const char* tag = "TMainForm::StartMeasuring";
  DbgPrint(1, tag, "Вход");
  (void)autoStart;  // the automatic start does what the command does
  if (Measuring || fragmentSaving_) return;
  AStartMeasur->setEnabled(false);
  AClearDat->setEnabled(false);
  AStopMeasur->setEnabled(true);
  AUstSob->setEnabled(true);
  session_.MeasurementStopTime = 0;
  AddProtocolLine(0, "Начало измерений", clNavy);
  DbgPrint(1, tag, "Начало измерений");
  Measuring = true;
  EventListClear();
  session_.CommonEventCounter = 1;
  session_.GlobalDeferedTime = 0.0;
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) w->PrepareStart();
  double latest = 0.0;
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) latest = std::max(latest, w->GetFutureChannelTime());
  if (latest > 0) session_.GlobalDeferedTime = latest;
  DbgPrintf(LogFlag(), tag, "================= GlobalDeferedTime=%4.6f", session_.GlobalDeferedTime.load());
  session_.TimeCurrSob = CommonTimeSob();
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) w->View().StartMeasuringKanala(1);
  ++session_.CommonEventCounter;
  ASaveMeasurements->setEnabled(false);
  UpdateChannelActions();
  DbgPrint(LogFlag(), tag, "Выход");
}

void TMainForm::StopMeasuring() {
  const char* tag = "TMainForm::StopMeasuring";
  DbgPrint(LogFlag(), tag, "Вход");
  if (stoppingMeasuring_) return;
  if (!fragmentSaving_) CancelRecordingStart();  // a recording not yet begun is given up
  stoppingMeasuring_ = true;
  session_.MeasurementStopTime = CommonTimeSob();
  AStopMeasur->setEnabled(false);
  APriostZapis->setChecked(false);
  AClearDat->setEnabled(true);
  // Measuring stops below anyway: the recording's stop must not stop it a second time.
  MeasuringStartedByRecording = false;
  if (session_.RecordingActive != 0 || saver_) StopZapis(0.0);
  Measuring = false;
  AddProtocolLine(0, "Конец измерений", clNavy);
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) w->View().StopMeasuringKanala(1);
  ++session_.CommonEventCounter;
  AStartMeasur->setEnabled(true);
  AUstSob->setEnabled(false);
  if (!recorderStopping_) platform::ShowByState(PIdetZapis, false);  // else the stop's result hides it
  UpdateChannelActions();
  MeasuringStartedByRecording = false;
  ASaveMeasurements->setEnabled(!recorderStopping_);
  stoppingMeasuring_ = false;
  DbgPrint(LogFlag(), tag, "Выход");
}

// ---- Recording
// ------------------------------------------------------------------------------------------------

void TMainForm::StartZapis(int32_t fromWindow) {
  const char* tag = "TMainForm::StartZapis";
  DbgPrint(LogFlag(), tag, "Вход");
  if (session_.RecordingActive != 0 || saver_ || namePromptOpen_ || fragmentSaving_ || recorderStopping_ ||
      recorderStarting_ || closed_)
    return;
  if (!archiveSettled_) {  // the start's archive folder is still being looked at: the recording follows it
    WhenArchiveSettled([this, fromWindow] { StartZapis(fromWindow); });
    return;
  }
  std::string name;
  if (fromWindow == 0) {
    namePromptOpen_ = true;
    TFZaprosImExp prompt(this, &name);
    const int answer = platform::RunModal(prompt);
    namePromptOpen_ = false;
    if (answer != QDialog::Accepted || closed_ || recorderStopping_ || recorderStarting_)
      return;  // nothing has changed
  }
  globalParametrs_ = MakeGlobalParametrs(GlobalSettingsRecord(), session_.AllowableLewelsVisible, false);
  PrepareSaverOffThread(MakeSaver(name),
                        [this](std::shared_ptr<TDSaver> saver) { BeginRecording(std::move(saver)); });
}

void TMainForm::PrepareSaverOffThread(std::shared_ptr<TDSaver> saver,
                                      std::function<void(std::shared_ptr<TDSaver>)> begin) {
  recorderStarting_ = true;
  const uint64_t start = ++startSerial_;
  AStartZapis->setEnabled(false);
  ASaveMeasurements->setEnabled(false);
  SetRecorderSink(*saver);
  if (!recorderStart_) recorderStart_ = std::make_unique<platform::TRequestRunner>(this, "recorder-start");
  int32_t channels = 0;  // the reserve is sized for every window that may record
  for (const TFBaseChannel* w : windows_) channels += w != nullptr ? 1 : 0;
  recorderStart_->Run(
      [saver, channels, parametrs = saverParametrs_](const platform::RequestToken&) {
        return saver->Prepare(channels);
      },
      [this, saver, start, parametrs = saverParametrs_, begin = std::move(begin)](int32_t rc) mutable {
        if (start != startSerial_ || closed_) {
          // Given up meanwhile: the saver removes what it made, off this thread.
          recorderStart_->Retire([saver, parametrs]() mutable {
            saver.reset();
            parametrs.reset();
          });
          return;
        }
        recorderStarting_ = false;
        if (rc != 0 || saver->ExperimentDirectory().empty()) {
          const std::string text = "Не удалось создать папку эксперимента в архиве " + ArchiveRoot();
          AddProtocolLine(0, text, clRed);
          if (fragmentSaving_) {
            fragmentSaving_ = false;
            AStartMeasur->setEnabled(!Measuring);
            AClearDat->setEnabled(!Measuring);
            if (saveDialog_ != nullptr) saveDialog_->SaveFailed(QString::fromStdString(text));
            StepProgress(true);
          } else {
            platform::ShowMessage(this, QMessageBox::Critical, Caption(), QString::fromStdString(text));
          }
          AStartZapis->setEnabled(true);
          ASaveMeasurements->setEnabled(!Measuring);
          recorderStart_->Retire([saver, parametrs]() mutable {
            saver.reset();
            parametrs.reset();
          });
          return;  // not recording; measuring as it was
        }
        saverParametrs_ = std::move(parametrs);
        begin(std::move(saver));
      });
}

void TMainForm::CancelRecordingStart() {
  if (!recorderStarting_) return;
  recorderStarting_ = false;
  ++startSerial_;  // its result finds the start given up
  if (devicesAwaited_) {
    // Its saver was ready, waiting for the devices: it removes what it made, off this thread.
    recorderStart_->Retire([saver = std::move(devicesAwaited_), parametrs = saverParametrs_]() mutable {
      saver.reset();
      parametrs.reset();
    });
  }
  if (fragmentSaving_) return;  // the fragment save's own end follows (EndRecordingNow)
  AStartZapis->setEnabled(!closed_);
  ASaveMeasurements->setEnabled(!Measuring && !closed_);
}

void TMainForm::BeginRecording(std::shared_ptr<TDSaver> saver) {
  if (Measuring) {
    MeasuringStartedByRecording = false;
  } else {
    StartMeasuring(0);
    MeasuringStartedByRecording = true;
  }
  if (!DeviceStartsPending()) {
    NameDevicesNotStarted();  // a start that failed already
    BeginRecordingNow(std::move(saver));
    return;
  }
  // Until a device has its start, its samples are on the old clock and are not recorded: the
  // recording, and the window's word that it has begun, wait for every device (the window stays
  // as it is while the start is on its way; stopping measuring or closing gives it up).
  recorderStarting_ = true;
  devicesAwaited_ = std::move(saver);
  const uint64_t start = startSerial_;
  QTimer::singleShot(CurrentTimeouts().recordingDeviceStartMs, this,
                     [this, start] { RecordingDevicesStarted(start, true); });
}

bool TMainForm::DeviceStartsPending() const {
  // The channels that record: a channel that does not measure sends nothing to wait for.
  return std::any_of(windows_.begin(), windows_.end(), [](const TFBaseChannel* w) {
    return w != nullptr && w->State().Active() != 0 && w->DeviceStartPending();
  });
}

void TMainForm::RecordingDevicesStarted(uint64_t start, bool waitOver) {
  if (start != startSerial_ || !devicesAwaited_) return;
  if (!waitOver && DeviceStartsPending()) return;
  NameDevicesNotStarted();
  recorderStarting_ = false;
  BeginRecordingNow(std::move(devicesAwaited_));
}

void TMainForm::NameDevicesNotStarted() {
  for (const TFBaseChannel* w : windows_) {
    if (w == nullptr || w->State().Active() == 0 || w->DeviceStarted()) continue;
    if (const int32_t failure = w->DeviceStartFailure(); failure != 0) {
      DbgPrintf(LogFlag(), "TMainForm::StartZapis",
                "Устройство не приняло старт измерения RetCode=%d NKan=%d", failure, w->NKan);
      AddProtocolLine(w->NKan,
                      "Устройство не приняло старт измерения (" + RetCodeText(failure) +
                          "): запись канала начнётся с его ответом",
                      clRed);
      continue;
    }
    DbgPrintf(LogFlag(), "TMainForm::StartZapis", "Устройство не начало измерения за %d мс NKan=%d",
              CurrentTimeouts().recordingDeviceStartMs, w->NKan);
    AddProtocolLine(w->NKan, "Устройство ещё не начало измерения: запись канала начнётся с его ответом",
                    clRed);
  }
}

void TMainForm::BeginRecordingNow(std::shared_ptr<TDSaver> saver) {
  const char* tag = "TMainForm::StartZapis";
  saver_ = std::move(saver);
  lastExperimentDirectory_ = saver_->ExperimentDirectory();
  SetCurrentSaver(saver_.get());
  session_.RecordingActive = 1;
  session_.RecordingPaused = 0;
  AStartZapis->setEnabled(false);
  for (TFBaseChannel* w : windows_) {
    if (w == nullptr || w->State().Active() == 0) continue;
    w->PrepareZapis(kRecordingMask);
    DbgPrintf(LogFlag(), tag, "Подготовка к старту записи на каналах-1 NKan=%d", w->NKan);
  }
  session_.TimeStartZapKan = CommonTimeSob();
  for (TFBaseChannel* w : windows_)
    if (w != nullptr && w->State().Active() != 0) w->StartZapis(0);
  ++session_.CommonEventCounter;
  AStopZapis->setEnabled(true);
  APriostZapis->setEnabled(true);
  const int32_t interval = GlobalSettingsRecord().IntervZapisi;
  if (interval > 0) TimerZapis->start(interval * 1000);
  // The channels' writers make their files at once; the window says it records once they are on
  // the disk (the saver's begin sink), so a kill from then on keeps what the channels had.
  channelsOpening_ = true;
  saver_->Start(0);
  // A write of the start failed already (its notice came before the saver was the window's): the
  // recording ends at once, as it would have a moment later.
  if (saver_->Failed()) StopZapis(0.0);
}

void TMainForm::APriostZapisExecute() {
  PriostZapis(!APriostZapis->isChecked());
}

void TMainForm::PriostZapis(bool pause) {
  if (session_.RecordingActive == 0) return;
  if (pause == (session_.RecordingPaused != 0)) return;  // already so: no second break or recovery
  if (pause) {
    // The windows take no sample from here, and the pause comes after every sample they took: a
    // sample could come between the time taken and a window's pause.
    for (TFBaseChannel* w : windows_)
      if (w != nullptr && w->State().Active() != 0) w->Recording().Gate().Pause();
  }
  session_.TimeCurrSob = CommonTimeSob();
  for (TFBaseChannel* w : windows_) {
    if (!pause || w == nullptr || w->State().Active() == 0 || w->Recording().Recorder() == nullptr) continue;
    const double last = w->Recording().LastHandedTime();
    if (std::isfinite(last))
      session_.TimeCurrSob = std::max(session_.TimeCurrSob, w->Recording().StartTime() + last);
  }
  if (pause) {
    TimerZapis->stop();
    APriostZapis->setChecked(true);
    AddProtocolLine(0, "Запись в файл приостановлена", clNavy);
    session_.RecordingPaused = 1;
    for (TFBaseChannel* w : windows_)
      if (w != nullptr && w->State().Active() != 0) w->PriostZapis(0);
    SetRecordingPanel(kPausedText, clYellowPanel);
  } else {
    APriostZapis->setChecked(false);
    AddProtocolLine(0, "Запись в файл продолжена", clNavy);
    for (TFBaseChannel* w : windows_)
      if (w != nullptr && w->State().Active() != 0) w->ProdolZapis(0);
    SetRecordingPanel(kRecordingText, clMoneyGreenPanel);
    session_.RecordingPaused = 0;
    const int32_t interval = GlobalSettingsRecord().IntervZapisi;
    if (interval > 0) TimerZapis->start(interval * 1000);
  }
  ++session_.CommonEventCounter;
}

void TMainForm::StopZapis(double time) {
  const char* tag = "TMainForm::StopZapis";
  if (session_.RecordingActive == 0 && !saver_) return;  // nothing records (or its stop runs)
  TimerZapis->stop();
  AStopZapis->setEnabled(false);
  APriostZapis->setChecked(false);
  APriostZapis->setEnabled(false);
  session_.RecordingActive = 0;
  session_.RecordingPaused = 0;
  session_.TimeCurrSob = time != 0 ? time : CommonTimeSob();
  DbgPrintf(LogFlag(), tag, "================= TimeCurrSob для StopZapisKanala=%0.4f", session_.TimeCurrSob);
  // The windows' recorders only take their stops here; the job finishes them.
  if (saver_) saver_->SetStopsHandedOn(true);
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) w->StopZapisKanala(1);
  ++session_.CommonEventCounter;
  FinishSaverOffThread();
  if (MeasuringStartedByRecording) {
    DbgPrint(LogFlag(), tag, "Измерения стартовали при начале записи -> остановить их");
    StopMeasuring();
    MeasuringStartedByRecording = false;
  }
}

std::shared_ptr<TDSaver> TMainForm::MakeSaver(std::string_view name) {
  saverParametrs_ = std::make_shared<GlobalParametrs>(globalParametrs_);
  return std::make_shared<TDSaver>(name, LogFlag(), saverParametrs_.get(), ArchiveRoot(), options_.recorderIo,
                                   TDSaver::StartWork::kByHost);
}

void TMainForm::FinishSaverOffThread(std::vector<fragmentsave::FragmentWriterFn> writers) {
  const bool fragment = fragmentSaving_;
  recorderStopping_ = true;
  // A warning of little room is about the recording that ends here: it closes if still open.
  platform::CloseMessages(this, LowSpaceBox());
  if (!fragment) {
    SetRecordingPanel(kStoppingText, clStoppingPanel);
    for (QAction* a : {AStartZapis, AStopZapis, APriostZapis, ASaveMeasurements}) a->setEnabled(false);
  }
  SetCurrentSaver(nullptr);
  // The job owns the saver and what it reads; it runs to its end even when the window goes (the
  // program's end joins it), and the window is reached only through its result and the token.
  std::shared_ptr<TDSaver> saver(std::move(saver_));
  std::shared_ptr<GlobalParametrs> parametrs = std::move(saverParametrs_);
  struct StopResult {
    std::array<RecorderStats, kMaxChannels> stats{};
    bool failed = false;  // a write of the recording failed
  };
  recorderStops_->Retire(
      [saver = std::move(saver), parametrs = std::move(parametrs), writers = std::move(writers),
       cancel = fragmentCancel_, this](const platform::RequestToken& token) mutable {
        // A fragment's samples first (one window after the other, "Прервать" taken between them).
        for (const fragmentsave::FragmentWriterFn& write : writers) {
          if (cancel->load()) break;
          write([&token, this] { token.Post([this] { StepProgress(false); }); });
        }
        StopResult result;
        if (saver) {
          saver->StopZapis();
          result.failed = saver->Failed();
          for (int n = 1; n <= kMaxChannels; ++n) {
            const TDSChannel* ch = saver->Channel(n);
            result.stats[static_cast<size_t>(n - 1)] = ch != nullptr ? ch->Stats() : RecorderStats{};
          }
          saver->CloseChannels();
          saver.reset();
        }
        parametrs.reset();
        return result;
      },
      [this, fragment](const StopResult& result) { RecorderStopped(result.stats, fragment, result.failed); });
}

void TMainForm::RecorderStopped(const std::array<RecorderStats, kMaxChannels>& stats, bool fragment,
                                bool failed) {
  lastStats_ = stats;
  recorderStopping_ = false;
  if (fragment) {
    fragmentSaving_ = false;
    // A write that failed ended the save: the dialog says so, never that it succeeded.
    if (failed && saveDialog_ != nullptr)
      saveDialog_->SaveFailed(QString::fromStdString(
          fragmentFailure_.empty() ? std::string(recorder_text::kSaveDiscarded) : fragmentFailure_));
    AStartZapis->setEnabled(!closed_);
    AStartMeasur->setEnabled(!Measuring && !closed_);
    AClearDat->setEnabled(!Measuring);
    ASaveMeasurements->setEnabled(!Measuring && !closed_);
    StepProgress(true);
    AddProtocolLine(0, "Конец записи в файл", clNavy);
    return;
  }
  if (!closed_) AddProtocolLine(0, "Конец записи в файл", clNavy);  // else the close wrote it
  if (session_.RecordingActive == 0) platform::ShowByState(PIdetZapis, false);
  AStartZapis->setEnabled(!closed_);
  ASaveMeasurements->setEnabled(!Measuring && !closed_);
}

void TMainForm::EndRecordingNow() {
  CancelRecordingStart();
  if (fragmentSaving_ && !recorderStopping_) {  // else its job is under way
    for (TFBaseChannel* w : fragmentWindows_)
      if (w->Recording().Recorder() != nullptr) w->StopZapisFragment(fragmentBegin_, fragmentEnd_);
    FinishFragmentSave();
  }
  if (session_.RecordingActive != 0 || saver_) StopZapis(0.0);
}

void TMainForm::SetRecorderSink(TDSaver& saver) {
  if (options_.archiveFreeSpace) saver.SetFreeSpaceQuery(options_.archiveFreeSpace);
  const uint64_t serial = ++recordingSerial_;
  saver.SetNoticeSink([this, serial, back = recorderStops_->Token()](const RecorderNotice& notice) {
    // Any thread: the notice is handled on the GUI thread (dropped when the window is gone).
    back.Post([this, notice, serial] { RecorderNoticeArrived(notice, serial); });
  });
  saver.SetBegunSink([this, serial, back = recorderStops_->Token()] {
    back.Post([this, serial] { RecordingChannelsBegun(serial); });
  });
}

void TMainForm::RecordingChannelsBegun(uint64_t serial) {
  if (serial != recordingSerial_ || !channelsOpening_) return;
  channelsOpening_ = false;
  if (session_.RecordingActive != 0)  // else the stop's panel stands
    SetRecordingPanel(session_.RecordingPaused != 0 ? kPausedText : kRecordingText,
                      session_.RecordingPaused != 0 ? clYellowPanel : clMoneyGreenPanel);
  AddProtocolLine(0, "Начало записи в файл", clNavy);
}

void TMainForm::RecorderNoticeArrived(const RecorderNotice& notice, uint64_t serial) {
  AddProtocolLine(notice.channel, notice.text, notice.colour);
  if (notice.interrupt)
    platform::ShowMessage(this, QMessageBox::Critical, QString::fromUtf8(recorder_text::kInterruptTitle),
                          QString::fromUtf8(recorder_text::kProgramInterrupt));
  if (notice.failed) {
    // The warning of little room, if still open, has come true: the box below says what happened.
    platform::CloseMessages(this, LowSpaceBox());
    // A write failed: the recorder has ended the recording on the disk; the window ends it too
    // (at the last sample written) before the box, so nothing waits for the box.
    if (serial == recordingSerial_ && fragmentSaving_) {
      // The save has failed: its dialog says so at once, and the windows left close their
      // files with no data.
      fragmentFailure_ = notice.text;
      if (saveDialog_ != nullptr) saveDialog_->SaveFailed(QString::fromStdString(notice.text));
    }
    if (serial == recordingSerial_ && saver_) {
      if (fragmentSaving_) {
        fragmentInterrupted_ = true;  // the windows left close their files, with no data
        fragmentCancel_->store(true);
      } else {
        DbgPrintf(1, "TMainForm::RecorderNoticeArrived", "Запись прекращена: ошибка записи на диск");
        StopZapis(notice.time > 0 ? session_.TimeStartZapKan + notice.time : 0.0);
      }
    }
    const bool discarded = serial == recordingSerial_ && fragmentSaving_;
    platform::ShowMessage(
        this, QMessageBox::Critical, Caption(),
        QString::fromStdString(notice.text + "\n" +
                               (discarded ? recorder_text::kSaveDiscarded : recorder_text::kRecordingEnded)));
  } else if (notice.lowSpace) {
    platform::ShowMessage(this, QMessageBox::Warning, Caption(), QString::fromStdString(notice.text),
                          QMessageBox::Ok, LowSpaceBox());
  }
}

// ---- Recordings a crash left unfinished
// ---------------------------------------------------------------------

void TMainForm::CompleteInterruptedRecordings() {
  const std::string root = ArchiveRoot();
  if (root.empty() || recovery_) {
    interruptedChecked_ = true;
    return;
  }
  // The archive's files are read and written on the runner; the GUI thread only takes the result.
  // A close cancels: the experiment under way is completed, the others keep their marks for the
  // next start, and the window does not wait for it (the program's end joins the runner's thread).
  recovery_ = std::make_unique<platform::TRequestRunner>(this, "archive-recover");
  recovery_->Run(
      [root, io = options_.recorderIo](const platform::RequestToken& token) {
        return CompleteInterruptedExperiments(root, io, [token] { return token.Cancelled(); });
      },
      [this](std::vector<ExperimentCompletion> done) { InterruptedRecordingsCompleted(std::move(done)); });
}

void TMainForm::InterruptedRecordingsCompleted(std::vector<ExperimentCompletion> done) {
  for (const ExperimentCompletion& c : done) {
    const bool whole = c.status == ExperimentCompletion::Status::kCompleted && c.problem.empty();
    AddProtocolLine(0, CompletionText(c),
                    c.status == ExperimentCompletion::Status::kRemoved ? clNavy
                    : whole                                            ? clGreen
                                                                       : clRed);
  }
  completedRecordings_ = std::move(done);
  interruptedChecked_ = true;
}

// ---- Events, data, review
// --------------------------------------------------------------------------------------

void TMainForm::AUstSobExecute() {
  AUstSob->setEnabled(false);
  session_.TimeCurrSob = CommonTimeSob();
  DbgPrintf(LogFlag(), "TMainForm::AUstSobExecute", "----------------------- TimeCurrSob=%0.4f",
            session_.TimeCurrSob);
  const std::string label = EEventLabel->text().toUtf8().toStdString();
  for (TFBaseChannel* w : windows_)
    if (w != nullptr && w->State().Active() != 0) w->CreateUserEvent(label);
  AUstSob->setEnabled(true);
  ++session_.CommonEventCounter;
}

void TMainForm::AClearDatExecute() {
  for (int n = 1; n <= GlobalSettingsRecord().KolKan; ++n)
    if (TFBaseChannel* w = ChannelWindow(n)) w->ClearData();
  EventListClear();
}

void TMainForm::ANullExecute() {
  TFNastrNull dialog(
      this, [this](int32_t n) { return ChannelWindow(n); }, GlobalSettingsRecord().KolKan);
  platform::RunModal(dialog);
  dialog.FormClose();  // closed by the window's button or by a test: the close mode applies once
}

void TMainForm::AProsmotrExecute() {
  const std::filesystem::path program =
      options_.reviewProgram.empty() ? options_.programFolder / "Review" : options_.reviewProgram;
  // Started on its own, with no arguments; nothing waits for it.
  if (!QProcess::startDetached(QString::fromStdString(program.string()), {}))
    platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                          QStringLiteral("Ошибка запуска программы просмотра"));
}

// ---- Saving a fragment
// ----------------------------------------------------------------------------------------

void TMainForm::ASaveMeasurementsExecute() {
  if (fragmentSaving_ || saver_ || recorderStopping_ || recorderStarting_) return;
  int64_t points = 0;
  for (TFBaseChannel* w : windows_)
    if (w != nullptr) points += w->View().GetPointCount();
  if (points <= 0) return;
  TFSaveMeasurementDialog dialog(this, static_cast<int32_t>(std::min<int64_t>(points, INT32_MAX)),
                                 session_.MeasurementStopTime, this);
  saveDialog_ = &dialog;
  platform::RunModal(dialog);
  saveDialog_ = nullptr;
}

void TMainForm::StepProgress(bool last) {
  if (saveDialog_ != nullptr) saveDialog_->StepProgress(last);
}

void TMainForm::InterruptSave() {
  fragmentInterrupted_ = true;
  fragmentCancel_->store(true);
}

void TMainForm::SaveMeasurementToFile(const std::string& name, double begin, double end) {
  const char* tag = "TMainForm::SaveMeasurementToFile";
  DbgPrint(LogFlag(), tag, "Вход");
  if (fragmentSaving_ || saver_ || recorderStopping_ || recorderStarting_ || closed_) return;
  if (!archiveSettled_) {  // as a recording, the fragment follows the start's archive folder
    WhenArchiveSettled([this, name, begin, end] { SaveMeasurementToFile(name, begin, end); });
    return;
  }
  globalParametrs_ = MakeGlobalParametrs(GlobalSettingsRecord(), session_.AllowableLewelsVisible, true);
  StepProgress(false);
  fragmentSaving_ = true;  // from now on: no recording, measuring or second save starts
  fragmentInterrupted_ = false;
  fragmentCancel_ = std::make_shared<std::atomic<bool>>(false);
  fragmentWriters_.clear();
  fragmentWindows_.clear();
  fragmentFailure_.clear();
  // The recording commands wait until the fragment is written.
  for (QAction* a : {AStartMeasur, AStartZapis, ASaveMeasurements, AClearDat}) a->setEnabled(false);
  std::shared_ptr<TDSaver> saver = MakeSaver(SavedExperimentName(name));
  saver->SetDiscardedWhenFailed(true);  // the windows still hold the points: a failed save leaves nothing
  PrepareSaverOffThread(std::move(saver), [this, begin, end](std::shared_ptr<TDSaver> saver) {
    BeginFragmentSave(std::move(saver), begin, end);
  });
}

void TMainForm::BeginFragmentSave(std::shared_ptr<TDSaver> saver, double begin, double end) {
  saver->SetStopsHandedOn(true);  // the channels' stops are finished with the samples, off this thread
  saver_ = std::move(saver);
  lastExperimentDirectory_ = saver_->ExperimentDirectory();
  SetCurrentSaver(saver_.get());
  StepProgress(false);
  fragmentBegin_ = begin;
  fragmentEnd_ = end;
  for (TFBaseChannel* w : windows_) {
    if (w == nullptr) continue;
    fragmentsave::PrepareFragment(*w, kFragmentMask, begin, end);
    fragmentWindows_.push_back(w);
  }
  StepProgress(false);
  AddProtocolLine(0, "Начало записи в файл", clNavy);
  saver_->Start(begin);
  if (saver_->Failed()) {
    // A write of the start failed already: the windows close their files with no data.
    fragmentInterrupted_ = true;
    fragmentCancel_->store(true);
  }
  StepProgress(false);
  QTimer::singleShot(0, this, [this] { SaveFragmentStep(0); });
}

void TMainForm::SaveFragmentStep(size_t index) {
  if (!fragmentSaving_) return;
  if (index >= fragmentWindows_.size()) {
    FinishFragmentSave();
    return;
  }
  TFBaseChannel* w = fragmentWindows_[index];
  if (fragmentInterrupted_) {
    // Interrupted: the windows not yet saved still close their channel files (no data).
    DbgPrintf(LogFlag(), "TMainForm::SaveMeasurementToFile", "Прервано перед каналом NKan=%d", w->NKan);
  } else if (fragmentsave::FragmentWriterFn write =
                 fragmentsave::FragmentWriter(*w, fragmentBegin_, fragmentEnd_)) {
    fragmentWriters_.push_back(std::move(write));  // the points are copied; the job writes them
  } else {
    w->View().SaveMeasurementResults(fragmentBegin_, fragmentEnd_);
    StepProgress(false);
  }
  w->StopZapisFragment(fragmentBegin_, fragmentEnd_);
  QTimer::singleShot(0, this, [this, index] { SaveFragmentStep(index + 1); });
}

void TMainForm::FinishFragmentSave() {
  fragmentWindows_.clear();
  // The dialog's progress goes on with the job's steps; its result closes the save.
  FinishSaverOffThread(std::move(fragmentWriters_));
  fragmentWriters_.clear();
}

}  // namespace transducer
