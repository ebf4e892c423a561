#include "channels/window/multi_dynamic.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QTime>
#include <QTimer>
#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "archive/direct_access.h"
#include "channels/charts/chart_tools.h"
#include "channels/charts/navigator_panel.h"
#include "channels/device/channel_worker.h"
#include "channels/dialogs/about_dialogs.h"
#include "channels/dialogs/correction_dialogs.h"
#include "channels/dialogs/cross_influence.h"
#include "channels/dialogs/service_info_frames.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/sobitie_record.h"
#include "channels/window/channel_window_parts.h"
#include "channels/window/fragment_save.h"
#include "channels/window/one_sensor.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "platform/qt/message_box.h"
#include "platform/qt/posted_message.h"

// ---- Rules without widgets --------------------------------------------------------------------------

namespace multidyn {

std::array<uint8_t, multilayout::kFrames> WiFiComponentStates(
    const std::array<uint8_t, multilayout::kFrames>& states, uint8_t flags) {
  std::array<uint8_t, multilayout::kFrames> out = states;
  if (flags == 0) return out;
  for (int i = 0; i < 7; ++i) {
    uint8_t& s = out[size_t(i)];
    if ((flags & (1u << i)) == 0)
      s = multilayout::kAbsent;
    else if (s == multilayout::kAbsent)
      s = multilayout::kNormal;
  }
  return out;
}

std::optional<uint8_t> TransducerTypeIndex(const ServiceInfoBytes& info, int16_t detail) {
  switch (detail) {
    case 0:
    case 1:
      return info[40];
    case 2:
      return info[0];
    default:
      return std::nullopt;
  }
}

std::vector<StateRequest> TypeIndexStates(uint8_t index) {
  using multilayout::kAbsent;
  switch (index) {
    case 0:
    case 3:
      return {{6, multilayout::kRemoved}};
    case 1:
    case 4:
    case 6:
      return {{0, kAbsent}, {1, kAbsent}, {3, kAbsent}, {4, kAbsent}};
    case 7:
      return {{6, multilayout::kNormal}};
    default:
      return {};
  }
}

WheelInfo ParseWheelInfo(std::span<const uint8_t, kFlashConstantSize> record) {
  const auto le32 = [&](size_t at) {
    return uint32_t(record[at]) | uint32_t(record[at + 1]) << 8 | uint32_t(record[at + 2]) << 16 |
           uint32_t(record[at + 3]) << 24;
  };
  WheelInfo w;
  w.right = le32(24) != 0;
  w.tare = std::bit_cast<float>(le32(56));
  return w;
}

}  // namespace multidyn

namespace {

constexpr const char* kTagData = "TFMultiDynamic::PeredatDannye";

QLabel* SmallLabel(QWidget* parent, const QString& text, const char* name = nullptr) {
  auto* l = new QLabel(text, parent);
  if (name != nullptr) l->setObjectName(QString::fromLatin1(name));
  return l;
}

}  // namespace

// ---- Construction --------------------------------------------------------------------------------------

TFMultiDynamic::TFMultiDynamic(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                               QWidget* parent)
    : TFMultiComponent(hostWindow, host, config, channel, parent) {
  if (Session().HasDecoder()) baseSamplePeriod_ = Session().SamplePeriod();
  const bool wifi = config->DecoderType == kTypeS66WGWifi;
  const uint16_t averaging = Params() != nullptr ? Params()->AveragingFactor : 1;
  step_ = wifi ? 1 : livepath::ThinningStep(averaging);
  recordsPerBlock_ = Live().MakeLiveQueues(step_, livepath::kMultiSpeedQueueBytes);
  backlog_.SetLimit(livepath::DisplayBacklogBlocks(recordsPerBlock_, 1.0 / livepath::kDisplayInterval));

  BuildLiveParts();
  const bool indicator =
      config->DecoderType == kTypeIndicatorS73Can || config->DecoderType == kTypeIndicatorS73Usb;
  CBFixation->setVisible(indicator);

  uint32_t connected = 0;
  Session().AttachListener(this, connected);
  if (wifi && config->ToolPositionVisible != 0) ShowToolPositionPanel();
  latestTime_.store(0);
}

TFMultiDynamic::~TFMultiDynamic() {
  // No listener call may reach the parts of this class once they start going.
  ReleaseDecoder();
}

void TFMultiDynamic::BuildLiveParts() {
  // The wheel, data-conversion and tare fields and the battery go into the head, before its
  // stretch.
  QWidget* head = LNameDat->parentWidget();
  auto* headLayout = qobject_cast<QBoxLayout*>(head->layout());
  PKoleso = new QWidget(head);
  PKoleso->setObjectName(QStringLiteral("PKoleso"));
  auto* kl = new QHBoxLayout(PKoleso);
  kl->setContentsMargins(8, 0, 0, 0);
  kl->addWidget(SmallLabel(PKoleso, QStringLiteral("Колесо")));
  LKoleso = SmallLabel(PKoleso, QString(), "LKoleso");
  kl->addWidget(LKoleso);
  CBFixation = new QComboBox(PKoleso);
  CBFixation->setObjectName(QStringLiteral("CBFixation"));
  CBFixation->addItems({QStringLiteral("Статика"), QStringLiteral("Динамика")});
  kl->addWidget(CBFixation);
  kl->addWidget(SmallLabel(PKoleso, QStringLiteral("Тара(N)")));
  LTare = SmallLabel(PKoleso, QString(), "LTare");
  kl->addWidget(LTare);
  PKoleso->hide();
  connect(CBFixation, &QComboBox::currentIndexChanged, this, [this](int index) {
    if (!fixationShowing_) CBFixationChange(index);
  });

  PBattery = new QWidget(head);
  PBattery->setObjectName(QStringLiteral("PBattery"));
  auto* bl = new QHBoxLayout(PBattery);
  bl->setContentsMargins(8, 0, 0, 0);
  bl->addWidget(SmallLabel(PBattery, QStringLiteral("Батарея")));
  LBattery = SmallLabel(PBattery, QStringLiteral("100%"), "LBattery");
  bl->addWidget(LBattery);
  PBattery->hide();
  if (headLayout != nullptr) {
    const int at = std::max(0, headLayout->count() - 1);
    headLayout->insertWidget(at, PBattery);
    headLayout->insertWidget(at, PKoleso);
  }

  reflectionTimer_ =
      windowparts::NamedTimer(this, "ReflectionTimer", 100, &TFMultiDynamic::ReflectionTimerTimer);
  watchTimer_ = windowparts::NamedTimer(this, "WatchTimer", 100, &TFMultiDynamic::WatchTimerTimer);
}

void TFMultiDynamic::ShowToolPositionPanel() {
  const auto* host = qobject_cast<const QWidget*>(HostWindow());
  const int width = (host != nullptr ? host->width() : this->width()) / 3;
  PanelForGrid->setFixedWidth(std::max(width, 1));
  PanelForGrid->show();
  if (gyroscope_ != nullptr) return;
  const GraphParametrs& p = graphParams_[0];
  const double axisMax = GlobalSettingsRecord().AxisMax > 0 ? GlobalSettingsRecord().AxisMax : 60;
  gyroscope_ =
      new TRGyroscope(PanelForGrid, axisMax, p.StartTime, p.EndTime, p.StartTime, p.StartTime + axisMax);
  PanelForGrid->layout()->addWidget(gyroscope_);
  platform::CsLock lock(StatisticsLock);
  ComponentSum = 0;
  ComponentSampleCount = 0;
}

// ---- Reading thread
// -----------------------------------------------------------------------------------------

void TFMultiDynamic::ReceiveData(DecoderDataRecord* record) {
  // The device's old clock until its measuring start is through: held back (TFSingleDynamic).
  if (State().Active() == 0 || record == nullptr || DeviceOnOldClock()) return;
  if (Globals().LiftMachine != 0) record->Values[0] /= 2;
  // Values 7 and 8 stay the decoder's own (speed and angle of the transducer): this window keeps
  // no speed of its own to stamp over them.
  PeredatDannye(record);
}

void TFMultiDynamic::PeredatDannye(DecoderDataRecord* record) {
  if (resetPending_.exchange(false)) {
    thinning_.Reset();
    speedThinning_.Reset();
    gapLogged_ = false;
    speedGapLogged_ = false;
  }
  const double deferred = deferredTime_.load();
  const livepath::FeedResult r = thinning_.Feed(*record, deferred, State().DataGap() != 0);
  if (r.outcome == livepath::Outcome::InGap) {
    TChannelLiveFeed::LogDataInGap(gapLogged_, record->Time, kTagData);
    return;
  }
  if (r.outcome == livepath::Outcome::BeforeStart) return;
  gapLogged_ = false;
  latestTime_.store(r.t, std::memory_order_relaxed);
  if (r.outcome != livepath::Outcome::Accepted) return;
  if (r.display)
    backlog_.Put(*Live().DisplayQueue(), *r.display, recordsPerBlock_, "TFMultiDynamic::QueueDisplayRecord",
                 NKan);

  Live().RecordLiveSample(*record, r.t, kComponents, extraQuantity_.load(std::memory_order_relaxed),
                          kTagData);
}

void TFMultiDynamic::PeredatSkorost(double time, float speed, float power) {
  if (DeviceOnOldClock()) return;  // the old clock (ReceiveData)
  const livepath::SpeedThinning::Result r =
      speedThinning_.Feed(time, speed, power, deferredTime_.load(), State().DataGap() != 0);
  if (r.outcome == livepath::Outcome::InGap) {
    TChannelLiveFeed::LogDataInGap(speedGapLogged_, time, "TFMultiDynamic::PeredatSkorost");
    return;
  }
  if (r.outcome == livepath::Outcome::Accepted) speedGapLogged_ = false;
  if (r.record) livepath::PutSpeedRecord(*Live().SpeedQueue(), *r.record);
}

// ---- GUI thread: preparation, start and stop
// -------------------------------------------------------------------

void TFMultiDynamic::CHANNEL_PREPARATION_Processor() {
  // In posted steps: the component frames one by one, then the preparation (the decoder's
  // opening, the navigator, the arrangement), then the frames' first drawing one by one.
  CreateGraphsInSteps([this] {
    PrepareLiveWindow("TFMultiDynamic::CHANNEL_PREPARATION_Processor", nullptr,
                      [this] { ArrangeComponents(0); });
  });
}

void TFMultiDynamic::CreateGraphs() {
  TFMultiComponent::CreateGraphs();
  // A working day of live data in bounded memory: older history as minimum/maximum pairs.
  for (int i = 0; i < kFrames; ++i)
    if (TRBaseChart* chart = ComponentChart(i)) chart->SetHistoryCompaction(true);
}

int32_t TFMultiDynamic::StartMeasuringKanala(int32_t full) {
  const char* tag = "TFMultiDynamic::StartMeasuringKanala";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  if (State().Active() == 0) {
    latestTime_.store(0);
    ResetStatistics();
    Live().ClearDisplayQueues();
    Events().Clear();
    resetPending_.store(true);
    deferredTime_.store(HostSession().GlobalDeferedTime);
    extraQuantity_.store(Config()->ExtraQuantity != 0);
    if (full != 0) {
      ClearData();
      ArrangeComponents(1);
      reflectionTimer_->start(std::max(1, GlobalSettingsRecord().IntervObnov));
      ResetDrain();
    }
    // Samples missing for longer than this break the lines instead of being bridged.
    const double gap = LiveGapStep();
    for (TRBaseChart* chart : Charts()) chart->SetGapStep(gap);
    if (TRNavigatorPanel* navigator = Navigator()) navigator->SetGapStep(gap);
    watchTimer_->start();
    State().SetActive(1);
    if (full != 0) AddMeasuringBeginEvent();
    if (gyroscope_ != nullptr) gyroscope_->ResetToolPosition(0);
  }
  DbgPrintf(LogFlag(), tag, "Выход NKan=%d", NKan);
  return 0;
}

int32_t TFMultiDynamic::StopMeasuringKanala(int32_t full) {
  const char* tag = "TFMultiDynamic::StopMeasuringKanala";
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d ", NKan);
  if (State().Active() != 0) {
    if (full != 0) {
      StopDecoderMeasuring(tag);
      reflectionTimer_->stop();
      {
        platform::CsLock lock(StatisticsLock);
        StatisticValues[0] = 0;
        StatisticValues[1] = 0;
      }
      AddMeasuringEndEvent();
    }
    State().SetActive(0);
    ReflectionTimerTimer();  // what was queued before the stop is shown
    // The program's clock, on which GlobalDeferedTime lies (an opened decoder's clock counts from
    // the same point; one never opened would count from its own).
    const double end = std::max(GetComputerCurrentTime() - HostSession().GlobalDeferedTime, ShownTime());
    for (GraphParametrs& p : graphParams_) p.EndTime = end;
    if (Navigator() != nullptr) Navigator()->ExtendTimeAxis(end);
  }
  watchTimer_->stop();
  DbgPrintf(LogFlag(), tag, "Выход NKan=%d", NKan);
  return 0;
}

// ---- Recording
// -----------------------------------------------------------------------------------------------------

void TFMultiDynamic::StartZapis(int32_t flag) {
  extraQuantity_.store(Config()->ExtraQuantity != 0);
  TFMultiComponent::StartZapis(flag);  // opens the recording gate
}

// ---- Timers
// ---------------------------------------------------------------------------------------------------

void TFMultiDynamic::ReflectionTimerTimer() {
  DrainQueues();
}

void TFMultiDynamic::WatchTimerTimer() {
  char text[32];
  std::snprintf(text, sizeof text, "%0.1f", latestTime_.load(std::memory_order_relaxed));
  STXValue->setText(QString::fromLatin1(text));
}

void TFMultiDynamic::ShowBatteryCharge(const QString& text) {
  TFMultiComponent::ShowBatteryCharge(text);
  LBattery->setText(text);
}

void TFMultiDynamic::GyroValueReflection(double time, std::span<const float> values) {
  const double deferred = HostSession().GlobalDeferedTime;
  if (State().Active() == 0 || time < deferred) return;
  if (State().DataGap() != 0) {
    DbgPrintf(LogFlag(), "TFMultiDynamic::GyroValueReflection",
              "Получены данные после сообщения об откл датчика Vrema=%0.4f", time);
    return;
  }
  if (gyroscope_ != nullptr) gyroscope_->ShowToolPosition(time - deferred, values);
}

// ---- Transducer information
// ------------------------------------------------------------------------------------

void TFMultiDynamic::ShowTransducerInfo() {
  TFMultiComponent::ShowTransducerInfo();
  ChannelConfig& c = *Config();
  fixationShowing_ = true;
  CBFixation->setCurrentIndex(State().HoldingRegisterRead() != 0 &&
                                      (State().FirstHoldingRegister() & multidyn::kDataConversionBit) != 0
                                  ? 1
                                  : 0);
  fixationShowing_ = false;
  if (const std::optional<uint8_t> index =
          multidyn::TransducerTypeIndex(State().ServiceInfo(), c.DecoderTypeDetail))
    for (const multidyn::StateRequest& r : multidyn::TypeIndexStates(*index))
      platform::PostCall(this, [this, r] { SetComponentState(int32_t(r.component), int32_t(r.state)); });
  if (c.DecoderType == kTypeIndicatorS73Can || c.DecoderType == kTypeIndicatorS73Usb) {
    PKoleso->show();
    ReadWheelInfo();
  }
  if (c.DecoderType == kTypeS66WGWifi) PBattery->show();
}

void TFMultiDynamic::ReadWheelInfo() {
  struct Answer {
    int32_t rc = -1;
    std::array<uint8_t, multidyn::kFlashConstantSize> record{};
  };
  QPointer<TFMultiDynamic> self(this);
  Session().Run(
      [](TDecoder& d) {
        Answer a;
        a.rc = d.GetFlashConstant(a.record);
        return a;
      },
      [self](Answer a) {
        if (self == nullptr) return;
        ++self->flashReadsDone_;
        if (a.rc != 0) return;
        const multidyn::WheelInfo w = multidyn::ParseWheelInfo(a.record);
        self->LKoleso->setText(w.right ? QStringLiteral("Правое") : QStringLiteral("Левое"));
        char text[32];
        std::snprintf(text, sizeof text, "%1.1f", static_cast<double>(w.tare));
        self->LTare->setText(QString::fromLatin1(text));
      });
}

void TFMultiDynamic::CBFixationChange(int index) {
  const uint8_t on = index != 0 ? 1 : 0;
  Session().Run([on](TDecoder& d) { return d.SetDataConversionBit(on); }, [](int32_t) {});
}

void TFMultiDynamic::ApplyComponentStates(const std::array<uint8_t, kFrames>& states) {
  if (states == Config()->LegendMS) return;
  Config()->LegendMS = states;
  for (int i = 0; i < kFrames; ++i) {
    Config()->Sensors[size_t(i)].FrameState = static_cast<int8_t>(states[size_t(i)]);
    if (Frame(i) != nullptr) Frame(i)->SetState(states[size_t(i)]);
  }
  if (Frame(0) == nullptr) return;
  StoreScheme();
  LayoutComponents();
  // The active frame moves to the first visible one when it became absent.
  if (active_ >= 0 && states[size_t(active_)] == multilayout::kAbsent)
    for (int i = 0; i < ComponentCount(); ++i)
      if (states[size_t(i)] >= multilayout::kMinimised && states[size_t(i)] <= multilayout::kMaximised) {
        MarkActive(i);
        break;
      }
}

void TFMultiDynamic::ApplyWiFiInfo() {
  if (Config()->DecoderType != kTypeS66WGWifi) return;
  wifiInfo_.fill(0);
  Session().WifiTransducerInfo(wifiInfo_);
  const uint8_t flags = wifiInfo_[kWifiTransducerInfoSize - 1];
  if (flags == 0) return;
  ApplyComponentStates(multidyn::WiFiComponentStates(Config()->LegendMS, flags));
  if (multidyn::WiFiToolPosition(flags)) ShowToolPositionPanel();
}

// ---- Dialogs
// -------------------------------------------------------------------------------------------------------

void TFMultiDynamic::ShowAboutTransducer() {
  windowparts::RunRememberedDialog(aboutDialog_, this, DialogOwners().Info());
}

void TFMultiDynamic::ShowCalibrationFactors() {
  windowparts::RunRememberedDialog(calibrationDialog_, this, DialogOwners().Device());
}

void TFMultiDynamic::ShowCorrectionDialog() {
  windowparts::RunRememberedDialog(correctionDialog_, this, DialogOwners().Writes());
}

TFCorrectionTrMulti* TFMultiDynamic::CorrectionDialog() const {
  return correctionDialog_;
}

TFAboutTrMulti* TFMultiDynamic::AboutDialog() const {
  return aboutDialog_;
}

TFKalibrovka6* TFMultiDynamic::CalibrationDialog() const {
  return calibrationDialog_;
}

TRGyroscope* TFMultiDynamic::Gyroscope() const {
  return gyroscope_;
}

void TFMultiDynamic::UpdateOpenDialogs() {
  ShowTransducerInfo();
  if (aboutDialog_ != nullptr) aboutDialog_->CreateParamFrame();
  if (correctionDialog_ != nullptr) correctionDialog_->CreateParamFrame();
}

// ---- Fragment of the results
// ------------------------------------------------------------------------------------

int32_t TFMultiDynamic::GetPointCount() {
  return fragmentsave::PointCountMulti(*this);
}

int32_t TFMultiDynamic::SaveMeasurementResults(double begin, double end) {
  return fragmentsave::SaveMulti(*this, begin, end);
}
