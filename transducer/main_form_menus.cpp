// TMainForm's menu bar, its settings and channel commands, and the view and window commands.
// Everything runs on the GUI thread; the parameters that the channel dialog changed reach the
// decoder on the channel's request worker.
#include <QAction>
#include <QActionGroup>
#include <QGroupBox>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QSplitter>
#include <QTimer>
#include <QToolBar>
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "channels/device/channel_worker.h"
#include "channels/dialogs/additional_params.h"
#include "channels/dialogs/additional_params_d38.h"
#include "channels/dialogs/form_global.h"
#include "channels/dialogs/user_mode_dialogs.h"
#include "channels/panels/mdi_cascade.h"
#include "channels/panels/two_row_layout.h"
#include "channels/window/base_channel.h"
#include "channels/window/multi_component.h"
#include "decoders/multi_component_types.h"
#include "platform/qt/message_box.h"
#include "transducer/channel_state.h"
#include "transducer/main_form.h"
#include "transducer/tool_icons.h"

namespace transducer {

namespace {

// Free pixels kept below and beside arranged windows; a window whose bottom edge lies on this
// margin above the protocol counts as reaching down to it.
constexpr int kArrangeMargin = 4;

// One changed extra parameter on its way to the decoder.
struct ParameterHandOver {
  enum class Kind { Period, MinimumSpeed, ExternalSpeedSensor, Filter } kind;
  uint32_t value;
  const char* failure;  // the warning when the decoder refuses it; null: none
};

int32_t HandOver(TDecoder& d, const ParameterHandOver& p) {
  switch (p.kind) {
    case ParameterHandOver::Kind::Period:
      return d.SetSpeedMeasurementPeriod(p.value);
    case ParameterHandOver::Kind::MinimumSpeed:
      return d.SetMinimumSpeedToDecoder(p.value);
    case ParameterHandOver::Kind::ExternalSpeedSensor:
      return d.SetVneshnDatchSkor(static_cast<uint8_t>(p.value));
    case ParameterHandOver::Kind::Filter:
      return d.SetFilterIndexToDecoder(static_cast<int16_t>(p.value));
  }
  return 0;
}

// A checkable item whose handler inverts the check itself: the click's own toggle is taken back
// first, so the handler works the same from the menu and when called directly.
void ConnectToggle(QAction* a, QObject* receiver, std::function<void()> handler) {
  a->setCheckable(true);
  QObject::connect(a, &QAction::triggered, receiver, [a, handler = std::move(handler)] {
    a->setChecked(!a->isChecked());
    handler();
  });
}

// What a channel window's frame needs to show its charts readable: the window's need with the
// frame's title bar and borders.
WindowNeed ChannelFrameNeed(const QMdiSubWindow* f) {
  const auto* w = qobject_cast<const TFBaseChannel*>(f->widget());
  const QSize extra = f->size() - (f->widget() != nullptr ? f->widget()->size() : QSize());
  return WindowNeed{(w != nullptr ? w->ReadableWidth() : f->minimumSizeHint().width()) + extra.width(),
                    (w != nullptr ? w->ReadableHeight() : f->minimumSizeHint().height()) + extra.height()};
}

}  // namespace

// ---- Menu bar ------------------------------------------------------------------------------------

void TMainForm::BuildMenus() {
  auto make = [this](QAction*& a, const char* name, const char* caption, const char* hint, QKeySequence key,
                     std::function<void()> handler) {
    a = new QAction(QString::fromUtf8(caption), this);
    a->setObjectName(QString::fromLatin1(name));
    if (hint != nullptr) a->setToolTip(QString::fromUtf8(hint));
    if (!key.isEmpty()) a->setShortcut(key);
    if (handler) connect(a, &QAction::triggered, this, [handler = std::move(handler)] { handler(); });
  };
  QMenuBar* bar = menuBar();

  // "Измерения"; F8 opens it. "Тестирование команд декодера" has no key of its own: F3 is the
  // user event's.
  MIzmereniya = bar->addMenu(QStringLiteral("Измерения"));
  MIzmereniya->setObjectName(QStringLiteral("MIzmereniya"));
  connect(AManualOperation, &QAction::triggered, this, [this] { AManualOperationExecute(); });
  make(AExit, "AExit", "Выход", "Выход из программы", QKeySequence(Qt::ALT | Qt::Key_F4),
       [this] { close(); });
  MIzmereniya->addActions({AStartMeasur, AStopMeasur, AManualOperation, ANull, AClearDat});
  MIzmereniya->setToolTipsVisible(true);  // a disabled zero setting says why
  MIzmereniya->addSeparator();
  MIzmereniya->addAction(AExit);
  auto* openMeasuring = new QAction(this);
  openMeasuring->setObjectName(QStringLiteral("MIzmereniyaKey"));
  openMeasuring->setShortcut(QKeySequence(Qt::Key_F8));
  addAction(openMeasuring);
  connect(openMeasuring, &QAction::triggered, this,
          [this] { menuBar()->setActiveAction(MIzmereniya->menuAction()); });

  MZapis = bar->addMenu(QStringLiteral("Запись в файл"));
  MZapis->setObjectName(QStringLiteral("MZapis"));
  MZapis->addActions({ASaveMeasurements, AStartZapis, APriostZapis, AStopZapis, AProsmotr});

  MNastroiki = bar->addMenu(QStringLiteral("Настройки"));
  MNastroiki->setObjectName(QStringLiteral("MNastroiki"));
  make(ASettings, "ASettings", "Общие параметры", "Настройка параметров программы", QKeySequence(Qt::Key_F5),
       [this] { ASettingsExecute(); });
  make(ASettingsKan, "ASettingsKan", "Параметры канала", nullptr, QKeySequence(Qt::ALT | Qt::Key_F5),
       [this] { ASettingsKanExecute(); });
  make(AAdmin, "AAdmin", "Администрирование", nullptr, {}, [this] { AAdminExecute(); });
  connect(ACalibrationFactors, &QAction::triggered, this, [this] { ACalibrationFactorsExecute(); });
  MNastroiki->addActions({ASettings, ASettingsKan});
  MNastroiki->addSeparator();
  MNastroiki->addActions({AAdmin, ACalibrationFactors});

  MAdministration = bar->addMenu(QStringLiteral("Администрирование"));
  MAdministration->setObjectName(QStringLiteral("MAdministration"));
  AKalibrovka->setShortcut(QKeySequence(Qt::Key_F6));
  AParamDatch->setShortcut(QKeySequence(Qt::Key_F7));
  connect(AKalibrovka, &QAction::triggered, this, [this] { AKalibrovkaExecute(); });
  connect(AParamDatch, &QAction::triggered, this, [this] { AParamDatchExecute(); });
  MAdministration->addActions({AKalibrovka, AParamDatch});
  MAdministration->menuAction()->setVisible(false);

  // "Вид".
  MVid = bar->addMenu(QStringLiteral("Вид"));
  MVid->setObjectName(QStringLiteral("MVid"));
  make(MIPanelProtokol, "MIPanelProtokol", "Отображать панель протокола работы", nullptr, {}, nullptr);
  ConnectToggle(MIPanelProtokol, this, [this] { MIPanelProtokolClick(); });
  MIPanelProtokol->setChecked(true);
  make(MISGSobitia, "MISGSobitia", "Отображать панель списка событий", nullptr, {}, nullptr);
  ConnectToggle(MISGSobitia, this, [this] { MISGSobitiaClick(); });
  MISGSobitia->setChecked(true);
  make(MIAllowableLewels, "MIAllowableLewels", "Отображать уровни допустимых значений", nullptr, {}, nullptr);
  ConnectToggle(MIAllowableLewels, this, [this] { MIAllowableLewelsClick(); });
  make(MIReviewMode, "MIReviewMode", "Просмотр графиков во время измерений", nullptr, {}, nullptr);
  ConnectToggle(MIReviewMode, this, [this] { MIReviewModeClick(); });
  MVid->addActions({MIPanelProtokol, MISGSobitia, MIAllowableLewels, MIReviewMode});
  // The two radio pairs: a sub-menu each (its own click does nothing), both leading to the same
  // handler; "Крупные" and "Слева" are checked as designed.
  auto radioPair = [&](const char* menuName, const char* title, QAction*& first, const char* firstName,
                       const char* firstCaption, QAction*& second, const char* secondName,
                       const char* secondCaption) {
    QMenu* sub = MVid->addMenu(QString::fromUtf8(title));
    sub->setObjectName(QString::fromLatin1(menuName));
    make(first, firstName, firstCaption, nullptr, {}, [this] { MIBigPanelClick(); });
    make(second, secondName, secondCaption, nullptr, {}, [this] { MIBigPanelClick(); });
    auto* group = new QActionGroup(this);
    for (QAction* a : {first, second}) {
      a->setCheckable(true);
      group->addAction(a);
      sub->addAction(a);
    }
  };
  radioPair("MIPanelSize", "Размер панелей показаний датчиков", MIBigPanel, "MIBigPanel", "Крупные",
            MISmallPanel, "MISmallPanel", "Мелкие");
  MIBigPanel->setChecked(true);
  radioPair("MIPanelPosition", "Положение панелей показаний датчиков", MITopPanel, "MITopPanel", "Сверху",
            MILeftPanel, "MILeftPanel", "Слева");
  MILeftPanel->setChecked(true);
  make(AAutoScale, "AAutoScale", "Режим автомасштабирования на вертикалных осях", nullptr, {}, nullptr);
  ConnectToggle(AAutoScale, this, [this] { AAutoScaleExecute(); });
  AAutoScale->setIcon(MakeToolIcon(ToolIcon::AutoScale));
  MVid->addAction(AAutoScale);
  if (auto* tools = findChild<QToolBar*>(QStringLiteral("TBUpravl"))) {
    tools->addSeparator();
    tools->addAction(AAutoScale);  // TBAutoScale: down while auto-scaling
  }

  // "Окно".
  MWindow = bar->addMenu(QStringLiteral("Окно"));
  MWindow->setObjectName(QStringLiteral("MWindow"));
  make(AWindowCascade, "AWindowCascade", "Каскадом", nullptr, {}, [this] {
    arrangement_ = WindowArrangement::Manual;
    std::vector<QMdiSubWindow*> frames;
    for (int n = 1; n <= kMaxChannels; ++n)
      if (QMdiSubWindow* f = ChannelFrame(n); f != nullptr && !f->isHidden()) frames.push_back(f);
    // Every window as large as the largest need, so the front one (any of them) shows whole.
    WindowNeed largest;
    for (QMdiSubWindow* f : frames) {
      const WindowNeed need = ChannelFrameNeed(f);
      largest = WindowNeed{std::max(largest.width, need.width), std::max(largest.height, need.height)};
    }
    arranging_ = true;
    CascadeFrames(*MdiArea, frames, ChannelFrame(session_.CurrentChannel), largest);
    arranging_ = false;
  });
  make(AWindowTileVertical, "AWindowTileVertical", "Вертикальная мозаика", nullptr, {},
       [this] { TileWindows(Qt::Vertical); });
  make(AWindowTileHorizontal, "AWindowTileHorizontal", "Горизонтальная мозаика", nullptr, {},
       [this] { TileWindows(Qt::Horizontal); });
  make(AWindowMinimizeAll, "AWindowMinimizeAll", "Минимизировать все", nullptr, {}, [this] {
    for (int n = 1; n <= kMaxChannels; ++n)
      if (QMdiSubWindow* f = ChannelFrame(n)) f->showMinimized();
  });
  make(AWindowArrange, "AWindowArrange", "Упорядочить", nullptr, {}, nullptr);
  AWindowArrange->setVisible(false);
  make(AWindowMaximized, "AWindowMaximized", "Максимизировать текущее окно", nullptr, {},
       [this] { AWindowMaximizedExecute(); });
  make(APlaceInTwoRow, "APlaceInTwoRow", "Замостить окна датчиков в 2 ряда", nullptr, {},
       [this] { APlaceInTwoRowExecute(); });
  MWindow->addActions({AWindowCascade, AWindowTileVertical, AWindowTileHorizontal, AWindowMinimizeAll,
                       AWindowArrange, AWindowMaximized, APlaceInTwoRow});
  QMenu* channels = MWindow->addMenu(QStringLiteral("Показать канал..."));
  channels->setObjectName(QStringLiteral("MShowChannel"));
  for (QAction* a : AKanal) channels->addAction(a);

  // "Помощь". "О программе" opens the about box.
  MHelp = bar->addMenu(QStringLiteral("Помощь"));
  MHelp->setObjectName(QStringLiteral("MHelp"));
  make(N7About, "N7About", "О программе", nullptr, {}, [this] { N7AboutClick(); });
  make(AAboutDatch, "AAboutDatch", "О датчике", "Информация о датчике", {}, [this] { AAboutDatchExecute(); });
  make(AAboutDecoder, "AAboutDecoder", "О декодере", "Информация о декодере", {},
       [this] { AAboutDecoderExecute(); });
  make(AReadConfiguration, "AReadConfiguration", "Конфигурация декодера", nullptr, {},
       [this] { AReadConfigurationExecute(); });
  AReadConfiguration->setVisible(false);
  make(HelpContents1, "HelpContents1", "Вызов справки", "Разделы помощи", QKeySequence(Qt::Key_F1),
       [this] { HelpContents1Execute(); });
  MHelp->addActions({N7About, AAboutDatch, AAboutDecoder, AReadConfiguration, HelpContents1});
}

void TMainForm::ApplyStoredView(const StoredView& v) {
  if (v.ReviewMode) session_.ReviewMode = *v.ReviewMode ? 1 : 0;
  if (v.AllowableLewelsVisible) session_.AllowableLewelsVisible = *v.AllowableLewelsVisible ? 1 : 0;
  MIBigPanel->setChecked(v.BigPanel);
  MISmallPanel->setChecked(!v.BigPanel);
  MILeftPanel->setChecked(v.LeftPanel);
  MITopPanel->setChecked(!v.LeftPanel);
  MIReviewMode->setChecked(session_.ReviewMode != 0);
  MIAllowableLewels->setChecked(session_.AllowableLewelsVisible != 0);
  if (v.EstProtokol && !*v.EstProtokol && MIPanelProtokol->isChecked()) MIPanelProtokolClick();
  if (v.EstSGSobitia && !*v.EstSGSobitia && MISGSobitia->isChecked()) MISGSobitiaClick();
}

QMdiSubWindow* TMainForm::ChannelFrame(int32_t channel) const {
  if (channel < 1 || channel > kMaxChannels) return nullptr;
  return subWindows_[static_cast<size_t>(channel - 1)];
}

// ---- Settings and channel commands -------------------------------------------------------------------

void TMainForm::ASettingsExecute() {
  GlobalSettings& g = GlobalSettingsRecord();
  TFormGlobal dialog(this, g);
  if (platform::RunModal(dialog) != QDialog::Accepted) return;
  TConfigStore store(*this, hive_);
  // Queued to the registry's writer thread: OK never waits for the registry file or another
  // program's lock on it. A failure is told while the window is there.
  store.WriteGlobalSettingsLater([back = recorderStops_->Token(), this](bool ok) {
    if (!ok) back.Post([this] { Warning(kCannotOpenKeyText); });
  });
  AAutoScale->setChecked(g.EstAutoScale != 0);
  // Channels that got no window (an incomplete start-up) are passed over.
  for (int n = 1; n <= g.KolKan && n <= kMaxChannels; ++n)
    if (TFBaseChannel* w = ChannelWindow(n)) w->View().ArrangeComponents(0);
}

void TMainForm::ASettingsKanExecute() {
  const int32_t n = session_.CurrentChannel;
  TFBaseChannel* w = ChannelWindow(n);
  if (w == nullptr) return;
  ChannelConfig& c = ChannelConfigTable()[static_cast<size_t>(n - 1)];
  const DecoderExtraParameters before = DecoderExtraParameters::Of(c);
  int result = QDialog::Rejected;
  if (IsMultiComponentDecoderType(c.DecoderType)) {  // the D38 line's own dialog
    TFAdditionalParametersD38 dialog(this, n - 1, &c);
    result = platform::RunModal(dialog);
  } else {
    TFAdditionalParameters dialog(this, n - 1, &c, hive_);
    result = platform::RunModal(dialog);
  }
  if (result != QDialog::Accepted) return;
  w->WriteDecoderParametrs(c, n - 1);
  w->CopyMultiplierFactors();
  w->View().ArrangeComponents(0);
  IDeviceOwner& device = *w;
  if (device.Session().HasDecoder()) HandParametersToDecoder(device, before, DecoderExtraParameters::Of(c));
}

void TMainForm::HandParametersToDecoder(IDeviceOwner& window, const DecoderExtraParameters& before,
                                        const DecoderExtraParameters& after) {
  using Kind = ParameterHandOver::Kind;
  std::vector<ParameterHandOver> changes;
  if (after.SpeedMeasurementPeriod != before.SpeedMeasurementPeriod)
    changes.push_back({Kind::Period, after.SpeedMeasurementPeriod,
                       "Не удалось установить параметр \"Период измерения скорости\""});
  if (after.MinimumSpeed != before.MinimumSpeed)
    changes.push_back({Kind::MinimumSpeed, after.MinimumSpeed,
                       "Не удалось установить параметр \"Минимальная измеряемая скорость\""});
  if (after.VneshnDatchSkor != before.VneshnDatchSkor)
    changes.push_back({Kind::ExternalSpeedSensor, after.VneshnDatchSkor,
                       "Не удалось установить параметр \"Внешний датчик скорости\""});
  if (after.FilterIndex != before.FilterIndex) changes.push_back({Kind::Filter, after.FilterIndex, nullptr});
  if (changes.empty()) return;
  // The decoder may wait on its device: the requests run on the channel's worker, and the warnings
  // come back to the GUI thread. The configuration keeps the new values either way.
  ++pendingHandOvers_;
  const bool queued = window.Session().Run(
      [changes](TDecoder& d) {
        std::vector<std::string> failures;
        for (const ParameterHandOver& p : changes)
          if (HandOver(d, p) != 0 && p.failure != nullptr) failures.emplace_back(p.failure);
        return failures;
      },
      [this](std::vector<std::string> failures) {
        --pendingHandOvers_;
        for (const std::string& text : failures)
          platform::ShowMessage(this, QMessageBox::Warning, Caption(), QString::fromStdString(text));
      });
  if (!queued) --pendingHandOvers_;
}

bool TMainForm::EnsureAdministratorMode() {
  if (Globals().AdministratorMode == 0) {
    TFAdmin dialog(this, hive_);
    platform::RunModal(dialog);
    if (Globals().AdministratorMode == 0) return false;
  }
  MAdministration->menuAction()->setVisible(true);
  return true;
}

void TMainForm::AKalibrovkaExecute() {
  if (!EnsureAdministratorMode()) return;
  if (TFBaseChannel* w = ChannelWindow(session_.CurrentChannel)) w->View().ShowCalibrationDialog();
}

void TMainForm::AParamDatchExecute() {
  if (!EnsureAdministratorMode()) return;
  if (TFBaseChannel* w = ChannelWindow(session_.CurrentChannel)) w->View().ShowCorrectionDialog();
}

void TMainForm::AAdminExecute() {
  TFAdmin dialog(this, hive_);
  platform::RunModal(dialog);
  MAdministration->menuAction()->setVisible(Globals().AdministratorMode != 0);
}

void TMainForm::ACalibrationFactorsExecute() {
  if (!EnsureCalibratorMode(this, hive_)) return;
  if (TFBaseChannel* w = ChannelWindow(session_.CurrentChannel)) w->View().ShowCalibrationFactors();
}

void TMainForm::AManualOperationExecute() {
  platform::ShowMessage(this, QMessageBox::Warning, Caption(),
                        QStringLiteral("Эта функция реализована в программе Bramwell"));
}

void TMainForm::AAboutDatchExecute() {
  if (TFBaseChannel* w = ChannelWindow(session_.CurrentChannel)) w->View().ShowAboutTransducer();
}

void TMainForm::AAboutDecoderExecute() {
  AboutDecoderClick(session_.CurrentChannel);
}

// ---- View commands -----------------------------------------------------------------------------------

void TMainForm::MIPanelProtokolClick() {
  const bool show = !MIPanelProtokol->isChecked();
  MIPanelProtokol->setChecked(show);
  ProtocolPanel->setVisible(show);  // the splitter's handle goes with it
}

void TMainForm::MISGSobitiaClick() {
  const bool show = !MISGSobitia->isChecked();
  MISGSobitia->setChecked(show);
  EventListPanel->setVisible(show);
}

void TMainForm::MIAllowableLewelsClick() {
  const bool show = !MIAllowableLewels->isChecked();
  MIAllowableLewels->setChecked(show);
  session_.AllowableLewelsVisible = show ? 1 : 0;
  for (int n = 1; n <= GlobalSettingsRecord().KolKan && n <= kMaxChannels; ++n)
    if (TFBaseChannel* w = ChannelWindow(n)) w->View().ShowAllowableLevels(show);
}

void TMainForm::MIReviewModeClick() {
  session_.ReviewMode = session_.ReviewMode != 0 ? 0 : 1;
  MIReviewMode->setChecked(session_.ReviewMode != 0);
}

// Both radio pairs come here once the menu has moved the check: every window takes the size and
// the position the menu shows.
void TMainForm::MIBigPanelClick() {
  const bool big = MIBigPanel->isChecked();
  const bool left = MILeftPanel->isChecked();
  for (int n = 1; n <= kMaxChannels; ++n) {
    TFBaseChannel* w = ChannelWindow(n);
    if (w == nullptr) continue;
    w->Config()->BigValuePanels = big ? 1 : 0;
    w->Config()->LeftValuePanels = left ? 1 : 0;
    w->View().SetBigValuePanels(false, big, left);
  }
}

void TMainForm::AAutoScaleExecute() {
  GlobalSettings& g = GlobalSettingsRecord();
  g.EstAutoScale = g.EstAutoScale != 0 ? 0 : 1;
  AAutoScale->setChecked(g.EstAutoScale != 0);
  // Stored with the view settings when the program closes.
  for (int n = 1; n <= kMaxChannels; ++n)
    if (TFBaseChannel* w = ChannelWindow(n)) w->View().SetReviewMode(g.EstAutoScale != 0);
}

// ---- Window arrangement ------------------------------------------------------------------------------

QSize TMainForm::MdiViewportSize() const {
  return MdiArea->viewport()->size();
}

void TMainForm::AWindowMaximizedExecute() {
  if (QMdiSubWindow* f = ChannelFrame(session_.CurrentChannel)) f->showMaximized();
}

void TMainForm::TileWindows(Qt::Orientation orientation) {
  PlaceWindows(orientation == Qt::Horizontal ? WindowArrangement::TileHorizontal
                                             : WindowArrangement::TileVertical);
}

void TMainForm::APlaceInTwoRowExecute() {
  PlaceWindows(WindowArrangement::TwoRows);
}

void TMainForm::PlaceWindows(WindowArrangement arrangement) {
  arrangement_ = arrangement;
  // A command places every window, restoring minimised and maximised ones.
  arranging_ = true;
  for (int n = 1; n <= kMaxChannels; ++n)
    if (QMdiSubWindow* f = ChannelFrame(n)) f->showNormal();
  arranging_ = false;
  ArrangeWindows();
}

void TMainForm::ScheduleArrangement() {
  if (arrangementPending_ || arrangement_ == WindowArrangement::Manual) return;
  arrangementPending_ = true;
  QTimer::singleShot(0, this, [this] { ArrangeWindows(); });
}

void TMainForm::ArrangeWindows() {
  arrangementPending_ = false;
  if (arrangement_ == WindowArrangement::Manual || closed_) return;
  std::vector<QMdiSubWindow*> frames;
  for (int n = 1; n <= kMaxChannels; ++n) {
    QMdiSubWindow* f = ChannelFrame(n);
    if (f == nullptr || f->isHidden() || f->isMinimized()) continue;
    if (f->isMaximized()) return;  // the MDI area keeps a maximised window fitted
    frames.push_back(f);
  }
  if (frames.empty()) return;
  // The viewport is what the tool bars, the protocol and the event list leave of the window.
  const QSize area = MdiViewportSize();
  const int count = static_cast<int>(frames.size());
  // What each window needs to show its charts readable, with its frame.
  std::vector<WindowNeed> needs;
  // The heights at which every window shows all its charts unscrolled (a multi-component window
  // its every row), for a first placement with room to spare.
  std::vector<int> wholeHeights;
  for (QMdiSubWindow* f : frames) {
    const auto* w = qobject_cast<const TFBaseChannel*>(f->widget());
    const QSize extra = f->size() - (f->widget() != nullptr ? f->widget()->size() : QSize());
    needs.push_back(ChannelFrameNeed(f));
    const auto* multi = dynamic_cast<const TFMultiComponent*>(w);
    wholeHeights.push_back(multi != nullptr
                               ? std::max(needs.back().height, multi->WholeHeight() + extra.height())
                               : needs.back().height);
  }
  std::vector<WindowRect> places;
  WindowArrangement kind = arrangement_;
  if (kind == WindowArrangement::TwoRows && count < 2) kind = WindowArrangement::TileHorizontal;
  switch (kind) {
    case WindowArrangement::TileHorizontal:
    case WindowArrangement::TileVertical:
      for (int i = 0; i < count; ++i) {
        if (kind == WindowArrangement::TileHorizontal) {
          const int h = area.height() / count;
          places.push_back(WindowRect{0, i * h, area.width(), h});
        } else {
          const int w = area.width() / count;
          places.push_back(WindowRect{i * w, 0, w, area.height()});
        }
      }
      break;
    case WindowArrangement::TwoRows: {
      TwoRowArea a;
      a.clientWidth = area.width();
      a.clientHeight = area.height();
      places = TwoRowGeometry(a, count);
      break;
    }
    case WindowArrangement::Shared: {
      // Columns as wide as the widest window needs: fewer columns, each window readable.
      std::vector<int> heights;
      int columnWidth = 0;
      for (const WindowNeed& n : needs) {
        heights.push_back(n.height);
        columnWidth = std::max(columnWidth, n.width);
      }
      // Every row of every window where the columns hold them; else the least readable heights,
      // the multi-component windows scrolling their rows.
      places = SharedGeometry(area.width(), area.height(), wholeHeights, columnWidth);
      const bool whole = std::all_of(places.begin(), places.end(), [&area](const WindowRect& r) {
        return r.top + r.height <= std::max(0, area.height() - 4);
      });
      if (!whole) places = SharedGeometry(area.width(), area.height(), heights, columnWidth);
      break;
    }
    case WindowArrangement::Manual:
      break;
  }
  // A tiling never squeezes a window below its readable size: the MDI area scrolls instead.
  if (kind != WindowArrangement::Shared) places = GrowToNeeds(places, needs);
  arranging_ = true;
  for (size_t i = 0; i < frames.size() && i < places.size(); ++i) {
    const WindowRect& r = places[i];
    frames[i]->setGeometry(r.left, r.top, r.width, r.height);
  }
  arranging_ = false;
}

bool TMainForm::WatchChannelFrame(QMdiSubWindow* frame, QEvent* e) {
  switch (e->type()) {
    case QEvent::MouseButtonPress:
      windowGrabbed_ = true;
      break;
    case QEvent::MouseButtonRelease:
      windowGrabbed_ = false;
      break;
    case QEvent::Move:
    case QEvent::Resize:
      // The user moved or resized a window by its frame: the placement is theirs from now on.
      if (windowGrabbed_ && !arranging_ && !frame->isMaximized() && !frame->isMinimized())
        arrangement_ = WindowArrangement::Manual;
      break;
    default:
      break;
  }
  return false;
}

void TMainForm::SplitterBottomMoved() {
  // Arranged windows follow the work area (its viewport's resize places them again).
  if (arrangement_ != WindowArrangement::Manual) return;
  if (!splitterBottomValid_) return;
  const int bottom = MdiViewportSize().height();
  if (bottom == splitterBottom_) return;
  FitWindowsAboveProtocol();
  splitterBottom_ = bottom;
}

void TMainForm::FitWindowsAboveProtocol() {
  const int limit = MdiViewportSize().height() - kArrangeMargin;
  const int previous = splitterBottom_ - kArrangeMargin;
  for (int n = 1; n <= kMaxChannels; ++n) {
    QMdiSubWindow* f = ChannelFrame(n);
    if (f == nullptr || f->isMinimized() || f->isMaximized() || f->isHidden()) continue;
    const QRect g = f->geometry();
    const int bottom = g.top() + g.height();
    // Two rows of windows halve an odd height and may end a pixel short of the margin.
    const bool reached = splitterBottomValid_ && bottom <= previous && bottom >= previous - 1;
    if (bottom > limit || reached)
      f->resize(g.width(), std::max(f->minimumSizeHint().height(), limit - g.top()));
  }
}

}  // namespace transducer
