/*
 * Runs the parts of a channel window that do not depend on how many charts it has: head labels,
 * cursor, mouse following, shared buttons and chart saving. Clicks become a time for SetKursor,
 * while the time line and measuring act on the charts the derived window returns from
 * CursorCharts. OnChartCtrlKey seeds the last mouse position and point index, and FollowMouse
 * advances them. The derived window must create the labels, navigator slot, tool bar, actions and
 * timer before the methods that use them are called.
 */
#include "channels/window/component_channel.h"

#include <QAction>
#include <QCursor>
#include <QFileInfo>
#include <QFrame>
#include <QLabel>
#include <QToolBar>
#include <optional>

#include "archive/archive_file_io.h"
#include "channels/charts/base_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/window/channel_window_parts.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"
#include "platform/qt/request_runner.h"
#include "qcustomplot.h"

TFComponentChannel::TFComponentChannel(QObject* hostWindow, IMainHost* host, ChannelConfig* config,
                                       int32_t channel, QWidget* parent)
    : TFBaseChannel(hostWindow, host, config, channel, parent) {
  SetView(this);
}

TFComponentChannel::~TFComponentChannel() {
  // Nothing reaches the view once its window is gone: the listener leaves first.
  ReleaseDecoder();
  // The TFBaseChannel part is destroyed after this body and after the IChannelView part, so the
  // pointer set in the constructor must be cleared here.
  SetView(nullptr);
}

// ---- Head
// ------------------------------------------------------------------------------------------------------

void TFComponentChannel::ShowTransducerInfo() {
  const ChannelConfig& c = *Config();
  LNameDat->setText(windowparts::Q(c.TransducerNameText()));
  LTip->setText(windowparts::Q(c.TransducerTypeText()));
  LNom->setText(windowparts::Q(c.IdText()).toUpper());
  LKU->setText(QString::number(ShownAveragingFactor()));
}

uint32_t TFComponentChannel::ShownAveragingFactor() const {
  // A remote channel's samples come averaged by its server's decoder: the factor is the server's,
  // known from its record once connected (the channel's own parameter record keeps the factor of
  // its type, which the samples never had). A recorded channel's record is the one it was
  // recorded with.
  const uint32_t served = State().Differences().AveragingFactor;
  // Zero stands for not known yet: a remote channel whose own record says 16 shows 16 until the
  // server's factor, say 4, arrives.
  if (Config()->DecoderType == kTypeRemote && served != 0) return served;
  return Params() != nullptr ? Params()->AveragingFactor : 0;
}

void TFComponentChannel::InitTemperature() {
  const std::optional<float> t = livepath::TemperatureFromByte(TemperatureByte);
  for (QWidget* w : {static_cast<QWidget*>(LTemper), static_cast<QWidget*>(LabelTemperatura),
                     static_cast<QWidget*>(BevelTemperature)})
    if (w != nullptr) w->setVisible(t.has_value());
  // Comes after the visibility loop because ShowTemperature writes nothing while LabelTemperatura
  // is hidden.
  if (t) ShowTemperature(*t);
}

void TFComponentChannel::ShowTemperature(float temperature) {
  // isHidden reads the widget's own hide flag, so the text is also set before the window is on
  // screen, when isVisible would still be false.
  if (LabelTemperatura->isHidden()) return;  // the temperature display is off
  LTemper->setText(QString::number(static_cast<double>(temperature), 'f', 1));
}

QString TFComponentChannel::PrintTitle() const {
  return QStringLiteral("Канал ") + QString::number(NKan) + QStringLiteral(",  ") + LNameDat->text() +
         QLatin1Char(' ') + LTip->text() + QStringLiteral(",  ID=") + LNom->text();
}

// ---- Events and cursor
// ------------------------------------------------------------------------------------------

void TFComponentChannel::SelectEventInList(int32_t index) {
  if (IMainHost* host = Host()) host->GoToEvent(index);
}

int32_t TFComponentChannel::GoToEvent(int32_t number, double defaultTime) {
  if (!CursorAllowed()) return 0;
  const int32_t found = windowparts::SelectEventByNumber(*this, number);
  SetKursor(found >= 0 ? Events().At(found).TimeSob : defaultTime, true, false);
  return found >= 0 ? 1 : 0;
}

void TFComponentChannel::OnChartClick(int32_t source, int32_t flag) {
  if (!CursorAllowed()) return;
  switch (source) {
    case kClickFromNavigator:
      SetKursor(navigator_ != nullptr ? navigator_->ClickedTime() : 0.0, true, true);
      break;
    case kClickFromValueTable:
      SetKursor(GetExternalCursorTime(), true, true);
      break;
    default:
      ChartClicked(source, flag);
      break;
  }
}

void TFComponentChannel::SetSynchroCursorTime(double time) {
  if (IMainHost* host = Host()) host->Session().SynchroCursorTime = time;
}

void TFComponentChannel::OnChartDblClick(int32_t source, int32_t flag) {
  // Moves this window's cursor first, so the host can bring the others to the new position; NKan 3
  // goes to the host as 2.
  OnChartClick(source, flag);
  if (IMainHost* host = Host()) host->SynchronizeCursors(NKan - 1);
}

void TFComponentChannel::ShowTimeLine(double time) {
  for (TRBaseChart* chart : CursorCharts()) chart->ShowTimeLine(time);
  if (navigator_ != nullptr) navigator_->ShowCursor(time);
}

void TFComponentChannel::HideCursor(int32_t) {
  for (TRBaseChart* chart : CursorCharts()) chart->HideTimeLine();
  if (navigator_ != nullptr) navigator_->HideCursor();
}

void TFComponentChannel::OnChartCtrlKey(int32_t x, int32_t phase) {
  if (!CursorAllowed()) return;
  TRBaseChart* followed = FollowedChart();
  if (followed == nullptr) return;
  if (phase == 0) {
    for (TRBaseChart* chart : CursorCharts()) chart->BeginMeasure();
    // Index 0 stays in force when no point is found at x, so following then starts from the first
    // point.
    pointIndex_ = 0;
    // With the last x seeded, FollowMouse reports nothing until the mouse has moved from where the
    // key was pressed.
    lastMouseX_ = static_cast<int32_t>(x);
    const TRBaseChart::PointSearch p = followed->FindPointAtPixel(static_cast<int>(x), 0, true);
    if (p.found) pointIndex_ = p.index;
    mouseActivityTimer_->start(kMouseFollowMs);
  } else if (phase == 2) {
    mouseActivityTimer_->stop();
    for (TRBaseChart* chart : CursorCharts()) chart->EndMeasure();
  }
}

void TFComponentChannel::MakeMouseActivityTimer() {
  mouseActivityTimer_ = windowparts::NamedTimer(this, "MouseActivityTimer", 100, [this] {
    if (TRBaseChart* chart = FollowedChart()) MeasureStep(chart->Chart1()->mapFromGlobal(QCursor::pos()).x());
  });
}

std::optional<int32_t> TFComponentChannel::FollowMouse(TRBaseChart& chart, int x) {
  if (x == lastMouseX_) return std::nullopt;
  const bool forward = x > lastMouseX_;
  // Updated even when no point is found, so the next direction is judged from the latest mouse
  // position while pointIndex_ keeps the last good point. From x 100, a move to 120 searches
  // forward, and then 110 searches backward.
  lastMouseX_ = x;
  const TRBaseChart::PointSearch p = chart.FindPointAtPixel(x, pointIndex_, forward);
  if (!p.found) return std::nullopt;
  pointIndex_ = p.index;
  return pointIndex_;
}

// ---- Tool bar and parts
// -----------------------------------------------------------------------------------------

void TFComponentChannel::EnableToolBar(int32_t on) {
  toolBar_->setEnabled(on != 0);
  // Disabling a tool bar leaves its QActions enabled, so each is switched as well; actions_ must
  // hold no null.
  for (QAction* a : actions_) a->setEnabled(on != 0);
}

bool TFComponentChannel::SharedToolButtonClick(int button) {
  if (button == TBNavigator) {
    // A checked button alone is not enough: the slot stays hidden until CreateNavigatorPanel has
    // put a panel in it.
    navigatorSlot_->setVisible(actions_[TBNavigator]->isChecked() && navigator_ != nullptr);
    return true;
  }
  if (button == TBSaveGraph) {
    QString file;
    int filter = 0;
    if (windowparts::AskChartFile(this, saveFolder_, file, filter)) SaveGraphFile(file, filter);
    return true;
  }
  return false;
}

void TFComponentChannel::ChartSavedTo(const QString& fileName) {
  saveFolder_ = QFileInfo(fileName).absolutePath();
}

namespace {
std::atomic<archive::ArchiveFileIo*>& ChartFileIo() {
  static std::atomic<archive::ArchiveFileIo*> io{nullptr};
  return io;
}
}  // namespace

archive::ArchiveFileIo* TFComponentChannel::SetChartFileIo(archive::ArchiveFileIo* io) {
  return ChartFileIo().exchange(io);
}

void TFComponentChannel::WriteChartFile(const QString& fileName, QByteArray bytes) {
  if (!chartFiles_) chartFiles_ = std::make_unique<platform::TRequestRunner>(this, "chart-save");
  // Counted before the job is handed over, so SavingCharts cannot read zero while this write is
  // waiting.
  ++*savingCharts_;
  archive::ArchiveFileIo* chosen = ChartFileIo().load();
  // The job captures copies and the shared counter but not this, so it does not depend on the
  // window still existing; the file I/O object is a bare pointer and must outlive the job.
  chartFiles_->Retire([io = chosen != nullptr ? chosen : &archive::PosixArchiveFileIo(),
                       file = fileName.toStdString(), bytes = bytes.toStdString(), saving = savingCharts_] {
    if (const int rc = archive::ReplaceFileThrough(*io, file, bytes, true); rc != 0)
      DbgPrintf(1, "TFComponentChannel::WriteChartFile", "Не удалось записать %s: код %d", file.c_str(), rc);
    // Reached after a failed write too, so zero means that nothing is pending, not that every file
    // was written.
    --*saving;
  });
}

void TFComponentChannel::CreateNavigatorPanel() {
  // A second call keeps the existing panel; navigatorSlot_ and the navigator action must be in
  // place before the first.
  if (navigator_ != nullptr) return;
  navigator_ = windowparts::NavigatorPanelIn(navigatorSlot_, actions_[TBNavigator]->isChecked());
  navigator_->SetCursorTimeSink(this);
}
