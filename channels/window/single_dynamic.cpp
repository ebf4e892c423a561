/*
 * Carries one channel's live samples from the reading thread to the screen and the recorder. The
 * reading thread re-bases and thins records, queues the display part and hands accepted samples on
 * for recording; the GUI thread's refresh timer empties the queues into chart, value panel and
 * navigator. The threads exchange data through the queues and atomics, which the measuring start
 * resets before it raises Active, the flag that lets samples in. The configuration fills
 * chartParams_, whose address goes to chart and navigator. A decoder button can start and stop a
 * recording and have its peaks shown and printed.
 */
#include "channels/window/single_dynamic.h"

#include <QAction>
#include <QDateTime>
#include <QLabel>
#include <QPrinter>
#include <QPrinterInfo>
#include <QTimer>
#include <QToolBar>
#include <QVBoxLayout>
#include <algorithm>
#include <bit>
#include <cmath>
#include <numbers>

#include "archive/direct_access.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/complex_chart.h"
#include "channels/charts/navigator_panel.h"
#include "channels/device/channel_worker.h"
#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/calibration_dialog.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/panels/indicator.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/channel_window_parts.h"
#include "channels/window/fragment_save.h"
#include "channels/window/value_complex.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "foundation/numbers.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"
#include "qcustomplot.h"

namespace {

constexpr const char* kSingleTagData = "TFSingleDynamic::PeredatDannye";

// The peak print waits this long with the extremes shown.
constexpr int kPeakShowMs = 1000;

// The global extremes of the chart's series within the time range [lo, hi].
GlobalExtremums ExtremesWithin(const TRComplexChart& chart, double lo, double hi) {
  // Slots of a series that is missing or has no point in the range keep the values GlobalExtremums
  // is constructed with.
  GlobalExtremums out;
  auto fill = [&](const QCPGraph* s, size_t index) {
    if (s == nullptr) return;
    const QCPGraphDataContainer& d = *s->data();
    // The first usable point sets both extremes, so a series of only negative values gets a
    // negative maximum. The comparisons are strict, so of equal peaks the earliest counts: 3, 7, 7
    // at 1, 2, 3 s gives 7 at 2 s.
    bool any = false;
    for (auto it = d.findBegin(lo, false); it != d.constEnd() && it->key <= hi; ++it) {
      // NaN has to be skipped: taken as the first point it would stay, since every comparison with
      // it is false.
      if (std::isnan(it->value) || it->key < lo) continue;
      const float v = static_cast<float>(it->value);
      if (!any || v > out.maxima[index]) {
        out.maxima[index] = v;
        out.maxTimes[index] = it->key;
      }
      if (!any || v < out.minima[index]) {
        out.minima[index] = v;
        out.minTimes[index] = it->key;
      }
      any = true;
    }
  };
  fill(chart.Graph(), 0);
  fill(chart.Extra1Series(), 6);
  fill(chart.Extra2Series(), 7);
  return out;
}

// Null means that the system has no default printer; FinishPeakPrint turns that into a message to
// the user.
std::unique_ptr<QPrinter> DefaultPrinter() {
  const QPrinterInfo info = QPrinterInfo::defaultPrinter();
  if (info.isNull()) return nullptr;
  return std::make_unique<QPrinter>(info, QPrinter::HighResolution);
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------------

TFSingleDynamic::TFSingleDynamic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                                 QWidget* parent)
    : TFSingleComponent(hostWindow, host, config, channel, parent) {
  // The flags are rebuilt from ExtraQuantity, whatever the configuration held before: 0 leaves
  // sensor 0 alone in use, 1 adds sensor 6, and 2 or 3 add sensors 6 and 7.
  for (SensorConfig& s : config->Sensors) s.InUse = 0;
  config->Sensors[0].InUse = 1;
  if (config->ExtraQuantity >= 1 && config->ExtraQuantity <= 3) config->Sensors[6].InUse = 1;
  if (config->ExtraQuantity == 2 || config->ExtraQuantity == 3) config->Sensors[7].InUse = 1;

  // Without a decoder the period stays 0, and SetFixingExtremums then reckons with 5000 samples a
  // second.
  if (Session().HasDecoder()) baseSamplePeriod_ = Session().SamplePeriod();
  const uint16_t averaging = Params() != nullptr ? Params()->AveragingFactor : 1;
  step_ = livepath::ThinningStep(averaging);
  // The block size is kept because QueueDisplayRecord fills blocks by it and the backlog limit is
  // counted in such blocks.
  recordsPerBlock_ = Live().MakeLiveQueues(step_, livepath::kSingleSpeedQueueBytes);

  queueCount_ = new QLabel(this);
  queueCount_->setObjectName(QStringLiteral("LQueueCount"));
  queueCount_->hide();
  reflectionTimer_ =
      windowparts::NamedTimer(this, "ReflectionTimer", 100, &TFSingleDynamic::ReflectionTimerTimer);
  watchTimer_ = windowparts::NamedTimer(this, "WatchTimer", 100, &TFSingleDynamic::WatchTimerTimer);

  BuildFixingControls();
  peakTimer_ = new QTimer(this);
  peakTimer_->setObjectName(QStringLiteral("PeakPrintTimer"));
  peakTimer_->setSingleShot(true);
  peakTimer_->setInterval(kPeakShowMs);
  connect(peakTimer_, &QTimer::timeout, this, &TFSingleDynamic::FinishPeakPrint);
  printerFactory_ = DefaultPrinter;

  uint32_t connected = 0;
  // Attached after the queues, timers and widgets exist, because from here on the reading thread
  // may call the listener operations. Until StartMeasuringKanala sets Active they return without
  // touching the queues.
  Session().AttachListener(this, connected);
  firstArrangement_ = true;
}

void TFSingleDynamic::BuildFixingControls() {
  fixingAction_ = new QAction(QStringLiteral("Пик"), this);
  fixingAction_->setObjectName(QStringLiteral("TB_FixingExtremums"));
  fixingAction_->setToolTip(QStringLiteral("Режим фиксации пиковой нагрузки"));
  fixingAction_->setCheckable(true);
  // Stays disabled until EnableToolBar switches it together with the shared buttons.
  fixingAction_->setEnabled(false);
  if (QToolBar* bar = ToolBarForChannel()) bar->addAction(fixingAction_);
  // triggered comes from the user's click and not from setChecked, so FixingExtremumsClick can set
  // the button itself without being called a second time.
  connect(fixingAction_, &QAction::triggered, this, [this](bool down) { FixingExtremumsClick(down); });

  fixingPanel_ = new QLabel(QStringLiteral("Фиксация пиковой нагрузки"), this);
  fixingPanel_->setObjectName(QStringLiteral("P_FixingExtremums"));
  fixingPanel_->setAlignment(Qt::AlignCenter);
  fixingPanel_->setAutoFillBackground(true);
  QPalette palette = fixingPanel_->palette();
  palette.setColor(QPalette::Window, QColor(0, 255, 0));
  fixingPanel_->setPalette(palette);
  fixingPanel_->hide();
  // Below the channel's head.
  if (auto* box = qobject_cast<QVBoxLayout*>(layout())) box->insertWidget(1, fixingPanel_);
}

TFSingleDynamic::~TFSingleDynamic() {
  // No listener call may reach the parts of this class once they start going.
  ReleaseDecoder();
}

// ---- Reading thread
// -----------------------------------------------------------------------------------------

void TFSingleDynamic::ReceiveData(DecoderDataRecord* record) {
  // Until the device's measuring start is through its samples run on its old clock: held back
  // from the live lines as from the recording (shown, they stood seconds off and kept the lines
  // from the new clock's samples until it caught up).
  if (State().Active() == 0 || record == nullptr || DeviceOnOldClock()) return;
  // Changed in the record itself, before it is passed on, so display and recording both get the
  // halved value: 800 becomes 400.
  if (Globals().LiftMachine != 0) record->Values[0] /= 2;
  // Speed and power arrive in calls of their own, so a sample carries the last ones received, or 0
  // if none has come since the start of measuring.
  record->Values[DecoderDataRecord::kSpeed] = latestSpeed_.load(std::memory_order_relaxed);
  record->Values[DecoderDataRecord::kPower] = latestPower_.load(std::memory_order_relaxed);
  PeredatDannye(record);
}

void TFSingleDynamic::ReceiveSpeed(double time, float speed, float power) {
  if (State().Active() == 0 || DeviceOnOldClock()) return;  // the old clock (ReceiveData)
  const double deferred = deferredTime_.load();
  // Speeds from before the common start are dropped. With a start at 12.0 s, a speed at 11.9 s is
  // ignored and one at 12.5 s is queued at 0.5 s.
  if (time < deferred) return;
  // Queued as the device sent it; the roller factor is applied only when ReflectionTimerTimer
  // draws the point.
  livepath::PutSpeedRecord(*Live().SpeedQueue(), {time - deferred, speed, power});
  latestSpeed_.store(speed, std::memory_order_relaxed);
  latestPower_.store(power, std::memory_order_relaxed);
  latestSpeedTime_.store(time, std::memory_order_relaxed);
}

void TFSingleDynamic::PeredatDannye(DecoderDataRecord* record) {
  // thinning_ and gapLogged_ belong to the reading thread, so the GUI thread asks for their reset
  // by this flag. The exchange takes the request once, at the first record after a start, before
  // that record is fed.
  if (resetPending_.exchange(false)) {
    thinning_.Reset();
    gapLogged_ = false;
  }
  const double deferred = deferredTime_.load();
  const livepath::FeedResult r =
      thinning_.Feed(*record, deferred, State().DataGap() != 0, fixing_.load(std::memory_order_relaxed),
                     record->Values[DecoderDataRecord::kSpeed], record->Values[DecoderDataRecord::kPower]);
  if (r.outcome == livepath::Outcome::InGap) {
    TChannelLiveFeed::LogDataInGap(gapLogged_, record->Time, kSingleTagData);
    return;
  }
  // Records refused for another reason than a gap are dropped without a log line.
  if (r.outcome != livepath::Outcome::Accepted) return;
  // An accepted sample ends the gap, so that the next one can be logged anew.
  gapLogged_ = false;
  latestTime_.store(r.t, std::memory_order_relaxed);
  // Thinning yields a display record only for some samples, while the recorder call below gets
  // each accepted one. A coarser display therefore costs the recording nothing.
  if (r.display) QueueDisplayRecord(*r.display);

  Live().RecordLiveSample(*record, r.t, 1, extraQuantity_.load(std::memory_order_relaxed) != 0,
                          kSingleTagData);
}

void TFSingleDynamic::QueueDisplayRecord(const livepath::DisplayRecord& r) {
  backlog_.Put(*Live().DisplayQueue(), r, recordsPerBlock_, "TFSingleDynamic::QueueDisplayRecord", NKan);
  // A copy of the count for WatchTimerTimer, which shows it without asking the queue.
  queuedRecords_.store(Live().DisplayQueue()->Count(), std::memory_order_relaxed);
}

// ---- GUI thread
// ----------------------------------------------------------------------------------------------

void TFSingleDynamic::CHANNEL_PREPARATION_Processor() {
  PrepareLiveWindow(
      "TFSingleDynamic::CHANNEL_PREPARATION_Processor", [this] { ShowCorrectionFields(); },
      [this] {
        // The panel is made before the arrangement, which works out the decimals and axis titles
        // for the window.
        CreateValuePanel(false, Config()->BigValuePanels != 0, Config()->LeftValuePanels != 0);
        ArrangeComponents(1);
      });
}

void TFSingleDynamic::ArrangeComponents(int32_t a) {
  ChannelConfig& c = *Config();
  // The reading thread's data processing reads Inversion: through the decoder, under its lock.
  if (Session().UsesParams(Params()))
    Session().StoreInversion(c.Inversion);
  else if (Params() != nullptr)
    Params()->Inversion = c.Inversion;
  // The configuration decides which series are visible only the first time; later arrangements,
  // such as the one at each full start, keep what chartParams_ holds by then.
  if (firstArrangement_) {
    chartParams_.SeriesVisible = c.LegendSS;
    firstArrangement_ = false;
  }
  const GlobalSettings& g = GlobalSettingsRecord();
  ComplexGraphParametrs& p = chartParams_;
  // A nonzero argument sets the time axis back to the whole measurement, from 0 to the last time
  // shown. Zero leaves the current span alone.
  if (a != 0) {
    p.StartTime = 0;
    p.EndTime = shownTime_;
  }
  p.TimeWindow = g.AxisMax > 0 ? g.AxisMax : 60;
  p.LimitLinesVisible = HostSession().AllowableLewelsVisible;
  const SensorConfig& s1 = c.Sensors[0];
  p.GraphColor = static_cast<int32_t>(s1.GraphColor);
  p.UpperLimit = s1.UpperLimit;
  p.LowerLimit = s1.LowerLimit;
  p.AutoScale = g.EstAutoScale;
  // A range set by the user wins if it is not empty. Otherwise the limits with 5 % of their span
  // added on each side are used: 500 and -500 give 550 and -550. Without limits the axis runs from
  // -1000 to 1000, since an axis needs some height.
  if (s1.MaxY > s1.MinY) {
    p.MaxY = s1.MaxY;
    p.MinY = s1.MinY;
  } else if (s1.UpperLimit == 0 && s1.LowerLimit == 0) {
    p.MaxY = 1000;
    p.MinY = -1000;
  } else {
    const float r = s1.UpperLimit - s1.LowerLimit;
    p.MaxY = s1.UpperLimit + 0.05f * r;
    p.MinY = s1.LowerLimit - 0.05f * r;
  }
  // The smallest span for automatic scaling is a fifth of the upper limit: 100 for a limit of 500.
  p.MinAutoSpan = 0.1f * s1.UpperLimit * 2;
  p.ExtraQuantity = c.ExtraQuantity;
  if (c.ExtraQuantity >= 1 && c.ExtraQuantity <= 3) {
    const SensorConfig& s7 = c.Sensors[6];
    p.ExtraLimit = s7.UpperLimit;
    // Order of choice: the set maximum, then the limit plus 5 %, then 1000. A limit of 3000 gives
    // 3150, and the minimum below becomes -157.5, which keeps a zero line clear of the axis edge.
    p.Extra1Max = s7.MaxY != 0 ? s7.MaxY : p.ExtraLimit != 0 ? 1.05f * p.ExtraLimit : 1000.0f;
    p.Extra1Min = -0.05f * p.Extra1Max;
    p.Extra1MinAutoSpan = c.ExtraQuantity == 2 ? 0.1f * p.Extra1Max : 0.1f * p.ExtraLimit;
  }
  const SensorConfig& s8 = c.Sensors[7];
  if (c.ExtraQuantity == 2) {
    // Greatest power from the speed and torque limits: rpm times N·m times pi / 30 is watts. 3000
    // rpm and 500 N·m give about 157,080 W, and with the 10 % margin below the axis spans about
    // ±172,788.
    const float power = static_cast<float>(p.ExtraLimit * s1.UpperLimit * std::numbers::pi / 30);
    if (s8.MaxY > s8.MinY) {
      p.Extra2Max = s8.MaxY;
      p.Extra2Min = s8.MinY;
    } else if (power == 0) {
      // A missing speed or torque limit makes the product 0, which would leave an axis without
      // height.
      p.Extra2Max = 1000;
      p.Extra2Min = -1000;
    } else {
      p.Extra2Max = power + 0.1f * power;
      p.Extra2Min = -(power + 0.1f * power);
    }
    p.Extra2MinAutoSpan = 0.2f * p.Extra2Max;
  } else if (c.ExtraQuantity == 3) {
    p.AngleAxis = 1;
    p.Extra2Max = s8.MaxY > s8.MinY ? s8.MaxY : 198.0f;
    p.Extra2Min = s8.MaxY > s8.MinY ? s8.MinY : -198.0f;
    p.Extra2MinAutoSpan = 0.2f * p.Extra2Max;
  }
  SetAxisTitles();
  p.TimeTitle = QStringLiteral("Время (сек.)");
  // The decimals follow from the limits and are kept in State, from where ReflectionTimerTimer
  // rounds the drawn values by them.
  State().SetDisplayDecimals(0, static_cast<int8_t>(GetDecimals(s1.UpperLimit, s1.LowerLimit)));
  p.Decimals = State().DisplayDecimals()[0];
  if (chart_ != nullptr) {
    // The chart gets the address of chartParams_, so the fields are filled before this call.
    chart_->InitComplexChart(this, a != 0, &chartParams_, 0);
    // A working day of live data in bounded memory: older history as minimum/maximum pairs.
    chart_->SetHistoryCompaction(true);
  }
  if (navigator_ != nullptr) {
    navigator_->InitNavigator(this, &chartParams_);
    navigator_->SelectSeries(0);
  }
  // Peak fixing kept in the configuration is switched on again here with its button, banner and
  // cleared extremes.
  if (c.FixingExtremums != 0) {
    fixingAction_->setChecked(true);
    FixingExtremumsClick(true);
  }
}

void TFSingleDynamic::FixingExtremumsClick(bool down) {
  // Needed for the calls that do not come from the button, as from ArrangeComponents.
  fixingAction_->setChecked(down);
  SetFixingExtremums(down);
  if (down) {
    // Extremes taken before the mode was switched on must not count as peaks of the new run.
    maxima_.fill(0);
    minima_.fill(0);
    maxTimes_.fill(0);
    minTimes_.fill(0);
  }
  fixingPanel_->setVisible(down);
}

void TFSingleDynamic::ShowCorrectionFields() {
  // Type 17 shows the fields on a calibration computer only, and 15, 16, 18 and 24 hide them.
  // Other types return early and leave visibility untouched.
  bool show = false;
  switch (Config()->DecoderType) {
    case 17:
      show = Globals().CalibrationComputer != 0;
      break;
    case 15:
    case 16:
    case 18:
    case 24:
      break;
    default:
      return;  // as laid out
  }
  LPopravka->setVisible(show);
  if (auto* caption = findChild<QLabel*>(QStringLiteral("LabelPopravka"))) caption->setVisible(show);
}

void TFSingleDynamic::EnableToolBar(int32_t on) {
  TFSingleComponent::EnableToolBar(on);
  fixingAction_->setEnabled(on != 0);
}

void TFSingleDynamic::SetFixingExtremums(bool on) {
  // Kept in the configuration too, because the next start and the next arrangement read the mode
  // from there.
  Config()->FixingExtremums = on ? 1 : 0;
  fixing_.store(on);
  // With peak fixing every sample is displayed, so the limit must grow with the sample rate to
  // cover the same time. A period of 0.001 s means 1000 records a second, against 50 when thinned
  // to one per 0.02 s.
  const double samplesPerSecond = baseSamplePeriod_ > 0 ? 1.0 / baseSamplePeriod_ : 5000.0;
  backlog_.SetLimit(livepath::DisplayBacklogBlocks(recordsPerBlock_,
                                                   on ? samplesPerSecond : 1.0 / livepath::kDisplayInterval));
}

int32_t TFSingleDynamic::StartMeasuringKanala(int32_t full) {
  DbgPrintf(LogFlag(), "TFSingleDynamic::StartMeasuringKanala", "Вход NKan=%d", NKan);
  // A second start while measuring does nothing. Otherwise all state is reset while Active is
  // still 0 and the listener operations turn samples away; raising Active earlier would let new
  // samples into queues about to be cleared.
  if (State().Active() == 0) {
    ResetStatistics();
    Live().ClearDisplayQueues();
    Events().Clear();
    shownTime_ = 0;
    latestTime_.store(0);
    latestSpeed_.store(0);
    latestPower_.store(0);
    resetPending_.store(true);
    // Start offset and extra quantity are copied into atomics, so the reading thread does not read
    // the host session or the configuration for them.
    deferredTime_.store(HostSession().GlobalDeferedTime);
    extraQuantity_.store(Config()->ExtraQuantity);
    SetFixingExtremums(Config()->FixingExtremums != 0);
    // A start that is not full keeps the chart's points and leaves the refresh timer as it is.
    if (full != 0) {
      // Clearing comes first: it sets shownTime_ to 0, from which ArrangeComponents(1) takes the
      // end of the time axis.
      ClearData();
      ArrangeComponents(1);
      // At least 1 ms, because a Qt timer with interval 0 fires on every pass of the event loop.
      reflectionTimer_->start(std::max(1, GlobalSettingsRecord().IntervObnov));
    }
    // Samples missing for longer than this break the lines instead of being bridged.
    const double gap = LiveGapStep();
    if (chart_ != nullptr) chart_->SetGapStep(gap);
    if (navigator_ != nullptr) navigator_->SetGapStep(gap);
    watchTimer_->start();
    if (navigator_ != nullptr) navigator_->ExtendTimeAxis(0);
    State().SetActive(1);
    if (full != 0) AddMeasuringBeginEvent();
  }
  DbgPrintf(LogFlag(), "TFSingleDynamic::StartMeasuringKanala", "Выход NKan=%d", NKan);
  return 0;
}

int32_t TFSingleDynamic::StopMeasuringKanala(int32_t full) {
  DbgPrintf(LogFlag(), "TFSingleDynamic::StopMeasuringKanala", "Вход NKan=%d ", NKan);
  if (State().Active() != 0) {
    if (full != 0) {
      // The device is stopped first, then Active is cleared, and only then are the queues drained.
      // Drained earlier, samples still arriving would be left in them.
      StopDecoderMeasuring("TFSingleDynamic::StopMeasuringKanala");
      reflectionTimer_->stop();
      AddMeasuringEndEvent();
    }
    State().SetActive(0);
    ReflectionTimerTimer();  // what was queued before the stop is shown
    // Set again here because the refresh returns before this step when it found no display block.
    chartParams_.EndTime = shownTime_;
    if (navigator_ != nullptr) navigator_->ExtendTimeAxis(shownTime_);
  }
  // Outside the condition, so the timer is stopped even if the channel was not measuring.
  watchTimer_->stop();
  DbgPrintf(LogFlag(), "TFSingleDynamic::StopMeasuringKanala", "Выход NKan=%d", NKan);
  return 0;
}

void TFSingleDynamic::StartZapis(int32_t flag) {
  // Copied before the gate opens, since PeredatDannye passes it on with every recorded sample.
  extraQuantity_.store(Config()->ExtraQuantity);
  TFSingleComponent::StartZapis(flag);  // opens the recording gate
}

void TFSingleDynamic::ClearData() {
  TFSingleComponent::ClearData();
  shownTime_ = 0;
}

void TFSingleDynamic::AddEventMarker(double time, int32_t number, uint8_t style, TColor colour,
                                     std::string_view caption) {
  TFSingleComponent::AddEventMarker(time, number, style, colour, caption);
  // Brings the new mark into view if the chart has moved away from its time.
  if (chart_ != nullptr) chart_->AutoScroll(time);
}

int32_t TFSingleDynamic::GetPointCount() {
  return fragmentsave::PointCountSingle(*this);
}

int32_t TFSingleDynamic::SaveMeasurementResults(double begin, double end) {
  return fragmentsave::SaveSingle(*this, begin, end);
}

// ---- Corrections and dialogs
// ---------------------------------------------------------------------------------

void TFSingleDynamic::ApplyCorrections(
    const std::optional<TChannelSettingsStore::StoredCorrections>& stored) {
  TFSingleComponent::ApplyCorrections(stored);
  PassConfigToDecoder();  // the decoder object carries the first correction
}

void TFSingleDynamic::ShowCorrections() {
  LPopravka->setText(QString::fromStdString(
      FloatToStrRounded(State().Corrections()[0], Config()->Sensors[0].Decimals, false)));
}

void TFSingleDynamic::ShowCalibrationDialog() {
  if (!windowparts::RunRememberedDialog(calibrationDialog_, this, DialogOwners().Calibration())) return;
  const std::array<float, kComponents> corrections = State().Corrections();
  // The callback captures the channel number and log flag by value and not the window, so it can
  // run even after the window is gone.
  const int32_t channel = NKan;
  Session().SetCorrections(corrections, [channel, flag = LogFlag()](int32_t rc) {
    if (rc != 0)
      DbgPrintf(flag, "TFSingleDynamic::ShowCalibrationDialog", "SetPopravka RetCode=%d NKan=%d", rc,
                channel);
  });
}

void TFSingleDynamic::ShowAboutTransducer() {
  windowparts::RunRememberedDialog(aboutDialog_, this, DialogOwners().Info());
}

void TFSingleDynamic::ShowCorrectionDialog() {
  windowparts::RunRememberedDialog(correctionDialog_, this, DialogOwners().Writes());
}

TFInformaton2* TFSingleDynamic::PeakWindow() const {
  return peakWindow_.data();
}
TFKalibrovka* TFSingleDynamic::CalibrationDialog() const {
  return calibrationDialog_.data();
}
TFAboutTrSingle* TFSingleDynamic::AboutDialog() const {
  return aboutDialog_.data();
}
TFCorrectionTrSingle* TFSingleDynamic::CorrectionDialog() const {
  return correctionDialog_.data();
}

void TFSingleDynamic::UpdateOpenDialogs() {
  ShowTransducerInfo();
  // A QPointer becomes null when its dialog is destroyed, so only dialogs that still exist are
  // refreshed.
  if (calibrationDialog_) calibrationDialog_->ShowSensitivityCorrection(State().ServiceInfo());
  if (aboutDialog_) aboutDialog_->CreateParamFrame();
  if (correctionDialog_) correctionDialog_->CreateParamFrame();
}

void TFSingleDynamic::RefreshValueCaptions() {
  if (valuePanel_) valuePanel_->SetExtraQuantityCaptions(Config());
}

// ---- Control buttons
// ---------------------------------------------------------------------------------------------

void TFSingleDynamic::ControlButtonPressed() {
  IMainHost* host = Host();
  // One cycle takes two presses. Press 1 starts the recording and sets the toggle, and its release
  // returns early. Press 2 arms the stop and clears the toggle, and its release stops the
  // recording.
  if (!controlToggle_) {
    if (host != nullptr) {
      // Read before the recording starts and the actions are disabled; later the states to put
      // back would be lost.
      savedStartEnabled_ = host->ActionEnabled(HostAction::StartMeasur);
      savedStopEnabled_ = host->ActionEnabled(HostAction::StopMeasur);
      host->StartZapis(1);
      for (HostAction a : {HostAction::StartZapis, HostAction::StopZapis, HostAction::PriostZapis,
                           HostAction::StartMeasur, HostAction::StopMeasur})
        host->SetActionEnabled(a, false);
    }
    stopArmed_ = false;
  } else {
    stopArmed_ = true;  // the release of this press stops what the previous press started
  }
  controlToggle_ = !controlToggle_;
}

void TFSingleDynamic::ControlButtonReleased() {
  // A release without the second press of a cycle (or the first message being a release) stops
  // nothing: it would end a recording the button never started.
  if (controlToggle_ || !stopArmed_) return;
  // Disarmed at once, so a repeated release message does not stop or print again.
  stopArmed_ = false;
  if (IMainHost* host = Host()) {
    host->StopZapis();
    host->SetActionEnabled(HostAction::StartMeasur, savedStartEnabled_);
    host->SetActionEnabled(HostAction::StopMeasur, savedStopEnabled_);
  }
  if (Config()->FixingExtremums == 0 || chart_ == nullptr) return;
  // Peaks are searched only in the time span visible at the stop, not in the whole measurement.
  const QCPRange visible = chart_->TimeAxis()->range();
  // The window goes into its own slot, so a global-extremes window the user has opened stays and
  // FinishPeakPrint closes just this one.
  ShowExtremumWindow(ExtremesWithin(*chart_, visible.lower, visible.upper), peakWindow_);
  // Posted, so the marking runs from the event loop after this handler has returned.
  platform::PostCall(this, [this] { MarkExtremums(); });
  // The extremes stay on screen for a second; the GUI thread goes on meanwhile.
  peakTimer_->start();
}

void TFSingleDynamic::FinishPeakPrint() {
  if (peakWindow_) peakWindow_->close();
  if (chart_ == nullptr) return;
  const double stop = HostSession().MeasurementStopTime;
  // Shows the whole measurement with 5 % room at the end: a stop at 40 s gives 0 to 42 s. Without
  // a stop time the print keeps the current span.
  if (stop > 0) SetTimeRangeAll(0, stop * 1.05);
  std::unique_ptr<QPrinter> printer = printerFactory_ ? printerFactory_() : nullptr;
  if (!printer) {
    DbgPrintf(1, "TFSingleDynamic::FinishPeakPrint", "Нет принтера: график не напечатан NKan=%d", NKan);
    platform::ShowMessage(this, QMessageBox::Warning, windowTitle(),
                          QStringLiteral("Принтер не установлен: график пиковой нагрузки не напечатан"));
    return;
  }
  // Time as a count of days with the clock time as fraction: 86,400,000 ms are one day, and the
  // Unix epoch is day 25569. Half a day after the epoch gives 25569.5.
  const double now = static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 86400000.0 + 25569.0;
  chart_->PrintTo(std::move(printer), PrintTitle(), QString(), now);
}

void TFSingleDynamic::ControlButton2Pressed() {
  AddStateEvent(kEventClick, "Button pressed");
}

void TFSingleDynamic::ControlButton2Released() {
  AddStateEvent(kEventClick, "Button released");
}

void TFSingleDynamic::ReflectionTimerTimer() {
  const bool extraDigit = GlobalSettingsRecord().TochnostRas != 0;
  const auto decimals = static_cast<int8_t>(WindowDecimals());
  const bool roller = Config()->Fenwey != 0;
  // Speeds have a queue and times of their own and are drawn apart from the main value. A roller
  // turns rpm into km/h: 500 mm gives a factor of about 0.0942, so 1000 rpm is drawn as 94.2.
  // Power is not scaled.
  for (const auto& block : livepath::TakeSpeedBlocks(*Live().SpeedQueue())) {
    for (const livepath::SpeedRecord& s : block) {
      const float speed = roller ? s.speed * rollerFactor_ : s.speed;
      if (chart_ != nullptr) chart_->AddExtraPoints(s.time, speed, s.power);
    }
  }
  bool shown = false;
  for (const auto& block : livepath::TakeDisplayBlocks(*Live().DisplayQueue())) {
    // Each record becomes a chart point, but panel and navigator get one mean per block: 10, 20,
    // 30, 40 draws four points and shows 25. The mean is taken from unrounded values and rounded
    // once. Blocks must not be empty, as the division and back() rely on a record.
    double sum = 0;
    for (const livepath::DisplayRecord& d : block) {
      shownTime_ = d.time;
      sum += d.values[0];
      const float rounded = RoundToDigits(d.values[0], decimals, extraDigit);
      if (chart_ != nullptr) chart_->AddMainPoint(d.time, rounded);
    }
    const float average = RoundToDigits(static_cast<float>(sum / double(block.size())), decimals, extraDigit);
    const livepath::DisplayRecord& last = block.back();
    // Speed and power are those of the block's last record, not means.
    if (valuePanel_) valuePanel_->ShowValues(average, last.values[1], last.values[2], false);
    if (navigator_ != nullptr) navigator_->AddValue(0, shownTime_, average);
    shown = true;
  }
  // Without new main values the time line, the view and the navigator stay where they are, even if
  // speed points were added above.
  if (!shown) return;
  chartParams_.EndTime = shownTime_;
  if (chart_ != nullptr) {
    chart_->ShowTimeLine(shownTime_);
    chart_->FollowPoint(shownTime_, false);
  }
  if (navigator_ != nullptr) navigator_->ExtendTimeAxis(shownTime_);
}

void TFSingleDynamic::WatchTimerTimer() {
  char text[32];
  // Taken from the reading thread's own time rather than shownTime_, so the clock runs on while
  // drawing lags behind.
  std::snprintf(text, sizeof text, "%0.1f", latestTime_.load(std::memory_order_relaxed));
  if (valuePanel_) valuePanel_->ShowTime(QString::fromLatin1(text));
  // A hidden label's text would still ask the window for a new layout ten times a second.
  if (!queueCount_->isHidden())
    queueCount_->setText(QString::number(queuedRecords_.load(std::memory_order_relaxed)));
}
