#include "channels/window/base_channel.h"

#include <QDialog>
#include <QFont>
#include <QLabel>
#include <QMdiSubWindow>
#include <QPalette>
#include <QResizeEvent>
#include <QShowEvent>
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "channels/device/write_verify.h"
#include "channels/panels/indicator.h"
#include "channels/recording/channel_recorder.h"
#include "channels/window/transducer_property.h"
#include "channels/window_messages.h"
#include "decoders/decoder_codes.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/long_queue.h"
#include "foundation/ret_codes.h"
#include "platform/qt/posted_message.h"

namespace {

// Captions of the main window while a channel window is current.
constexpr const char* kMainCapt1 = "ПО \"Датчик\"";
constexpr const char* kMainCapt2 = "Программа управления процессом измерений";

// What a decoder's Open returned. The link codes are the decoders' own completion codes; the
// others are the results only Open gives.
enum OpenResult : int32_t {
  kOpenDecoderOff = RET_CODE_DECODER_OFF,  // no answer from the decoder
  kOpenTransducerOff = 2,                  // the decoder answers, its transducer does not
  kOpenIoError = RET_CODE_IO_ERROR,        // the link failed
  kOpenDataDistorted = RET_CODE_DATA_DISTORSION,
  kOpenCriticalError = 5,                   // the decoder could not be set up
  kOpenNoNetworkAccess = 6,                 // the network link may not be used
  kOpenNilDecoderDone = 7,                  // a decoder without a device opened
  kOpenServerOff = RET_CODE_NO_CONNECTION,  // a remote channel's server does not answer
};

}  // namespace

// ---- Construction --------------------------------------------------------------------------------

TFBaseChannel::TFBaseChannel(QObject* hostWindow, IMainHost* host, ChannelConfig* config, int32_t channel,
                             QWidget* parent)
    : QWidget(parent),
      NKan(channel),
      PerformanceFrequency(platform::kPerformanceFrequency),
      hostWindow_(hostWindow),
      host_(host),
      config_(config) {
  setWindowTitle(QStringLiteral("Канал"));
  resize(635, 300);
  setFont(QFont(QStringLiteral("Tahoma")));
  // The device's first data after its measuring start (reading thread): the host hears of it, as a
  // recording's start waits for it. Set before the decoder can reach the window.
  live_.SetDeviceStarted([this] { platform::PostCall(this, [this] { TellHostOfState(); }); });
  // The decoder made by the factory passes to the window, which closes and deletes it.
  session_ = std::make_unique<TDeviceSession>(this, std::move(config_->DecoderObject), NKan);
  HostSession().CurrentChannel = NKan;
  if (NKan >= 1 && NKan <= kMaxChannels) params_ = &DecoderParamsTable()[static_cast<size_t>(NKan - 1)];
  setWindowTitle(QString::fromStdString(BuildCaption(*config_, NKan)));
}

THostSession& TFBaseChannel::HostSession() const {
  if (host_ != nullptr) return host_->Session();
  return ownSession_;
}

TFBaseChannel::~TFBaseChannel() {
  ReleaseDecoder();
  // The dialogs and write sequences of the window reach it through its adapters, which go with
  // this destructor: they go first, while the window is whole, and their ends change nothing.
  dialogOwners_.ForgetSequences();
  for (QObject* child : children())
    if (qobject_cast<QDialog*>(child) != nullptr || qobject_cast<TWriteVerifySequence*>(child) != nullptr)
      delete child;
}

std::string TFBaseChannel::BuildCaption(const ChannelConfig& c, int32_t channel) {
  const char* typeName = DecoderTypeName(c.DecoderType);
  std::string s =
      "Канал " + std::to_string(channel) + " Тип декодера: " + (typeName != nullptr ? typeName : "");
  const std::string address = std::to_string(c.MODBUS_DeviceAddress);
  const std::string port = std::to_string(c.ComPortNumber);
  switch (c.DecoderType) {
    case kTypeD15Modbus:
    case kTypeD27Rs485:
    case kTypeD35Rs485:
    case kTypeIndicatorD31Rs485:
      s += "; адрес " + address;
      break;
    case kTypeD11Com:
    case kTypeD21Rs232:
    case kTypeD31Rs232:
    case kTypeIndicatorD31Rs232:
      s += "; порт COM" + port;
      break;
    case kTypeRemote:
      // The serving instance's address and channel. A remote channel has no device address;
      // written right after the IP address it would read as a different address.
      s += "; адрес " + c.ServerAddressText() + " Канал " + std::to_string(c.ServerChannelNumber);
      break;
    case kTypeIndicatorD31Ethernet:
    case kTypeD38Ethernet:
      s += std::string(", Протокол ") + (c.EthernetProtocolType != 0 ? "KADREN" : "Modbus TCP");
      break;
    case kTypeIndicatorD31Vcom:
    case kTypeIndicatorD38Vcom:
      s += "; порт COM" + port + ", Протокол ";
      s += c.VComProtocolType != 0 ? std::string("KADREN") : "Modbus RTU; адрес " + address;
      break;
    default:
      break;
  }
  return s;
}

// ---- Listener operations (reading thread) -------------------------------------------------------

void TFBaseChannel::ReceiveData(DecoderDataRecord* record) {
  if (State().Active() != 0 && record != nullptr) View().PeredatDannye(record);
}

void TFBaseChannel::ReceiveSpeed(double time, float speed, float power) {
  if (State().Active() != 0) View().PeredatSkorost(time, speed, power);
}

void TFBaseChannel::ReceiveTemperature(float temperature) {
  // Shown on the GUI thread.
  platform::PostMessage(this, WM_LIVE_TEMPERATURE, std::bit_cast<uint32_t>(temperature), 0);
}

void TFBaseChannel::ReceiveMessage(double time, int32_t code, uint8_t) {
  // Only a post: the message is handled on the GUI thread with the time it carries.
  platform::PostMessage(this, WM_DECODER_MESSAGE, static_cast<uintptr_t>(static_cast<uint32_t>(code)), 0,
                        time);
}

void TFBaseChannel::ReceiveDataGap(double from, double length) {
  // The length goes with the message in microseconds.
  const double us = std::clamp(length * 1e6, 0.0, 1e15);
  platform::PostMessage(this, WM_DECODER_MESSAGE, static_cast<uintptr_t>(MESSAGE_DATA_GAP),
                        static_cast<intptr_t>(std::llround(us)), from);
}

void TFBaseChannel::ReceiveComponents(double time, std::span<const float> values) {
  platform::CsLock lock(StatisticsLock);
  ComponentTime = time;
  if (!values.empty()) {
    ComponentSum += values[0];
    ++ComponentSampleCount;
  }
}

// The recording operations are in base_channel_recording.cpp.

// ---- Window life ---------------------------------------------------------------------------------

void TFBaseChannel::ReleaseDecoder() {
  // Queued requests are dropped, results not yet delivered are forgotten, the listeners leave:
  // nothing reaches the window after. The request in progress and the decoder's close finish on
  // the session's closer.
  if (session_) session_->Close();
}

void TFBaseChannel::Close() {
  if (dialogOwners_.DeferClose()) {
    DbgPrintf(LogFlag(), "TFBaseChannel::Close", "Закрытие отложено до конца записи NKan=%d", NKan);
    return;
  }
  DbgPrintf(LogFlag(), "TFBaseChannel::Close", "Вход NKan=%d", NKan);
  if (State().Active() != 0) {
    View().StopMeasuringKanala(1);
    if (HostSession().RecordingActive != 0) StopZapisKanala(1);
  }
  if (session_->HasDecoder()) {
    DbgPrintf(LogFlag(), "TFBaseChannel::Close", "Закрытие декодера NKan=%d", NKan);
    ReleaseDecoder();
  }
  // No read's result reaches the closed window. A state still being read is not written: what is
  // stored stays as it is.
  settings_.CancelReads();
  if (!windowStateReading_) SaveWindowState();
  windowStateReading_ = false;
  DbgPrintf(LogFlag(), "TFBaseChannel::Close", "Выход NKan=%d", NKan);
}

void TFBaseChannel::SetTransducerProperty(std::unique_ptr<TTransducerProperty> property) {
  transducerProperty_ = std::move(property);
}

void TFBaseChannel::AddMeasuringBeginEvent() {
  UstSob(kEventBegin, HostSession().CommonEventCounter, HostSession().TimeCurrSob,
         TChannelLiveFeed::ClockText(), "Начало измерений");
}

void TFBaseChannel::AddMeasuringEndEvent() {
  UstSob(kEventEnd, HostSession().CommonEventCounter, HostSession().MeasurementStopTime,
         TChannelLiveFeed::ClockText(), "Конец измерений");
}

void TFBaseChannel::PrepareLiveWindow(const char* tag, const std::function<void()>& beforeOpening,
                                      const std::function<void()>& afterCharts) {
  DbgPrintf(LogFlag(), tag, "Вход NKan=%d", NKan);
  TakeHostIndicator();
  // The rest once the stored state is back from the settings store's runner.
  LoadWindowState([this, tag, beforeOpening, afterCharts] {
    if (beforeOpening) beforeOpening();
    DbgPrintf(LogFlag(), tag, "Открытие декодера NKan=%d", NKan);
    DecoderOpening(1, 1);
    View().CreateGraphs();
    View().CreateNavigatorPanel();
    if (afterCharts) afterCharts();
    SelectFirstChannel();
    State().SetPrepared(1);
    // The host shows the prepared channel's state.
    TellHostOfState();
    DbgPrintf(LogFlag(), tag, "Выход NKan=%d", NKan);
  });
}

void TFBaseChannel::StopDecoderMeasuring(const char* tag) {
  const bool served = config_->ServerMode != 0 && session_->ClientCount() != 0;
  if (config_->NoNetworkAccess != 0 || served) return;
  DbgPrintf(LogFlag(), tag, "Останов измерения в декодере NKan=%d", NKan);
  Session().Run([](TDecoder& d) { return d.StopMeasuring(); }, [](int32_t) {});
}

void TFBaseChannel::TakeHostIndicator() {
  if (IMainHost* host = host_)
    if (TRIndicator* indicator = host->Indicator(NKan)) {
      SetStatusControl(indicator->StatusControl(), SavedStatusColour());
      indicator->SetLinkState(remoteLink_);
    }
}

void TFBaseChannel::SetRemoteLink(ChannelLinkState state) {
  if (config_->DecoderType != kTypeRemote) return;
  remoteLink_ = state;
  if (IMainHost* host = host_)
    if (TRIndicator* indicator = host->Indicator(NKan)) indicator->SetLinkState(state);
}

double TFBaseChannel::LiveGapStep() const {
  const DecoderDifferences& d = State().Differences();
  const double record = double(d.BaseSamplePeriod) * double(std::max<uint32_t>(d.AveragingFactor, 1));
  return livepath::GapStep(record, GlobalSettingsRecord().IntervObnov / 1000.0);
}

void TFBaseChannel::SelectFirstChannel() {
  HostSession().CurrentChannel = 0;
  if (IMainHost* host = host_) host->IndicatorClicked(1);
}

void TFBaseChannel::ClearData() {
  live_.ClearDisplayQueues();
}

double TFBaseChannel::GetComputerCurrentTime() {
  const int64_t zero = Globals().ZeroPointComputerTime;
  const double t =
      static_cast<double>(platform::PerformanceCounter() - zero) / static_cast<double>(PerformanceFrequency);
  // Called on per-sample paths of the subclasses: nothing is formatted while the log is off.
  if (LogFlag() != 0)
    DbgPrintf(LogFlag(), "TFBaseChannel::GetComputerCurrentTime",
              "ComputerCurrentTime=%4.5f ZeroPointComputerTime=%u", t,
              static_cast<unsigned>(static_cast<uint64_t>(zero) & 0xFFFFFFFFu));
  return t;
}

double TFBaseChannel::GetFutureChannelTime() {
  const double t = GetComputerCurrentTime();
  if (LogFlag() != 0)
    DbgPrintf(LogFlag(), "TFBaseChannel::GetFutureChannelTime",
              "Тек время канала DecoderCurrentTime=%4.6f StepForward==%4.6f NKan=%d", t, 0.0, NKan);
  return t;
}

void TFBaseChannel::ResetStatistics() {
  platform::CsLock lock(StatisticsLock);
  for (auto& pair : StatisticPairs) pair = {0, 0};
  StatisticValues.fill(0);
}

void TFBaseChannel::SynchronizationPulse() {
  session_->SetSynchroTime();
}

void TFBaseChannel::PrepareStart() {
  const uint16_t averaging = params_ != nullptr ? params_->AveragingFactor : 1;
  const std::array<float, kComponents> corrections = State().Corrections();
  const int64_t start = Globals().ZeroPointComputerTime;
  const uint32_t period = config_->SpeedMeasurementPeriod;
  const uint32_t filter = config_->FilterIndex;
  // The recording takes the channel's samples once the device has its start (and its clock); the
  // device has started with its first data after that.
  const livepath::RecordingGate::DeviceToken token = recording_.Gate().AwaitDevice();
  const bool queued = session_->Run(
      [=](TDecoder& d) {
        const int32_t rc = d.SetParametrs(start, averaging, period, filter, corrections);
        token.DeviceReady(rc);
        return rc;
      },
      // A recording's start waits for its devices' starts (the host's ChannelStateChanged); a
      // start the device did not take ends that wait for it.
      [this](int32_t rc) {
        if (rc != RET_CODE_OK)
          DbgPrintf(LogFlag(), "TFBaseChannel::PrepareStart",
                    "Старт измерения не выполнен RetCode=%d NKan=%d", rc, NKan);
        TellHostOfState();
      });
  if (!queued) recording_.Gate().NoDevice();  // no decoder: nothing to wait for
}

void TFBaseChannel::CopyMultiplierFactors() {
  // The decoder's data processing reads the factors on the reading thread: through the decoder
  // they are stored under its parameter lock.
  if (session_->UsesParams(params_))
    session_->StoreMultiplierFactors(config_->MultiplierFactors);
  else if (params_ != nullptr)
    params_->MultiplierFactors = config_->MultiplierFactors;
}

int32_t TFBaseChannel::GetDecoderState() {
  return session_->ConnectionState();
}

void TFBaseChannel::PassConfigToDecoder() {
  if (!session_->HasDecoder()) return;
  // The formed-information block: texts of 40, 20 and 50 bytes (each terminated within its
  // field), then UpperLimit, LowerLimit, Decimals, the decoded integer value, the first
  // component factor and the first correction.
  std::array<uint8_t, kFormedInfoSize> block{};
  const SensorConfig& s = config_->Sensors[0];
  std::memcpy(block.data(), s.SensorName, SensorConfig::kNameHalf - 1);
  std::memcpy(block.data() + 40, s.SensorUnit, SensorConfig::kUnitSize - 1);
  std::memcpy(block.data() + 60, config_->TransducerType, ChannelConfig::kTransducerTextSize - 1);
  byte_image::PutFloat(block, 110, s.UpperLimit);
  byte_image::PutFloat(block, 114, s.LowerLimit);
  byte_image::PutLe<int32_t>(block, 118, s.Decimals);
  byte_image::PutLe<int32_t>(block, 122, State().MaxSpeed());
  byte_image::PutFloat(block, 126, State().Scales()[0].Scale);
  byte_image::PutFloat(block, 130, State().Corrections()[0]);
  session_->SetFormedInfo(block);  // the remote-access server reads it on its own threads
}

ComponentCodeIndex TFBaseChannel::DecodeComponentCode(int32_t code) const {
  if (code < 1 || code > 15) return {};
  const int32_t position = (code - 1) % 3;  // first, second, third code of its group
  return {2 - position, (code - 1) / 3 + 1};
}

bool TFBaseChannel::DecoderOpening(uint8_t force, uint8_t mode) {
  const char* tag = "TFBaseChannel::DecoderOpening";
  if (!session_->HasDecoder()) {
    DbgPrintf(LogFlag(), tag, "Декодер не подключен на канале %d", NKan);
    config_->DecoderOff = 1;
    AddProtocolLine("Декодер не подключен", clRed);
    return false;
  }
  if (config_->DecoderType != kTypeRemote) {
    DecoderDifferences d = State().Differences();
    if (session_->Differences(d)) State().SetDifferences(d);
  }
  if (config_->NoNetworkAccess != 0) {
    DbgPrintf(LogFlag(), tag, "Нет доступа к сети на канале %d", NKan);
    return false;
  }
  if (force == 0 && config_->DecoderType == kTypeRemote) return false;
  if (config_->DecoderType == kTypeRemote) {
    // Not known to be off while the reading thread tries: the indicator shows the attempt.
    config_->DecoderOff = 0;
    config_->DatchikOff = 0;
    SetRemoteLink(ChannelLinkState::Connecting);
  }

  DbgPrintf(LogFlag(), tag, "Открытие объекта декодера на канале %d", NKan);
  // Opening waits for the device (connection, clock setting, start): on the worker.
  const int64_t start = Globals().ZeroPointComputerTime;
  return session_->Run(
      [start, mode, closes = TDeviceSession::ClosesBegun()](TDecoder& d) {
        // A window of this device closed a moment ago may still be closing it.
        TDeviceSession::WaitClosesFinished(closes);
        return d.Open(start, mode);
      },
      [this](int32_t rc) {
        AcceptOpenResult(rc);
        View().DecoderOpened(rc);
      });
}

void TFBaseChannel::AcceptOpenResult(int32_t rc) {
  const char* tag = "TFBaseChannel::DecoderOpening";
  switch (rc) {
    case kOpenDecoderOff:
      DbgPrintf(LogFlag(), tag, "Декодер не подключен на канале %d", NKan);
      config_->DecoderOff = 1;
      AddProtocolLine("Декодер не подключен", clRed);
      break;
    case kOpenTransducerOff:
      DbgPrintf(LogFlag(), tag, "Датчик не подключен на канале %d", NKan);
      config_->DecoderOff = 0;
      config_->DatchikOff = 1;
      AddProtocolLine("Датчик не подключен", clRed);
      break;
    case kOpenIoError:
    case kOpenDataDistorted:
    case kOpenCriticalError:
      DbgPrintf(LogFlag(), tag, "Критическая ошибка при открытии декодера на канале %d", NKan);
      config_->DecoderOff = 1;
      config_->DatchikOff = 1;
      AddProtocolLine("Критическая ошибка при открытии декодера", clRed);
      break;
    case kOpenNoNetworkAccess:
      DbgPrintf(LogFlag(), tag, "Нет доступа к сети на канале %d", NKan);
      config_->DecoderOff = 1;
      config_->DatchikOff = 1;
      config_->NoNetworkAccess = 1;
      AddProtocolLine("Нет доступа к сети", clRed);
      break;
    case kOpenNilDecoderDone:
      DbgPrintf(LogFlag(), tag, "Хороший конец для NIL-декодера на канале %d", NKan);
      config_->DecoderOff = 0;
      config_->DatchikOff = 0;
      break;
    case kOpenServerOff:
      DbgPrintf(LogFlag(), tag, "Сервер не подключен на канале %d", NKan);
      config_->DecoderOff = 1;
      AddProtocolLine("Сервер не подключен", clRed);
      break;
    default:
      break;
  }
}

void TFBaseChannel::AddProtocolLine(std::string_view text, TColor colour) {
  if (IMainHost* host = host_) host->AddProtocolLine(NKan, text, colour);
}

// ---- Status colour --------------------------------------------------------------------------------

void TFBaseChannel::PaintStatus(TColor colour) {
  shownStatusColour_ = colour;
  if (!statusControl_) return;
  QPalette palette = statusControl_->palette();
  // The control's own background role: a label inside a tool bar paints with the bar's role.
  palette.setColor(statusControl_->backgroundRole(),
                   QColor(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF));
  statusControl_->setAutoFillBackground(true);
  statusControl_->setPalette(palette);
}

void TFBaseChannel::SetStatusControl(QWidget* control, TColor colour) {
  statusControl_ = control;
  SetSavedStatusColour(colour);
}

void TFBaseChannel::SetSavedStatusColour(TColor colour) {
  platform::CsLock lock(StatusLock);
  savedStatusColour_ = colour;
  if (State().AlarmOn() == 0) PaintStatus(colour);
}

TColor TFBaseChannel::SavedStatusColour() const {
  platform::CsLock lock(StatusLock);
  return savedStatusColour_;
}

TColor TFBaseChannel::ShownStatusColour() const {
  platform::CsLock lock(StatusLock);
  return shownStatusColour_;
}

void TFBaseChannel::ResetStatusColour() {
  platform::CsLock lock(StatusLock);
  State().SetAlarmOn(0);
  PaintStatus(savedStatusColour_);
}

void TFBaseChannel::BlinkStatus(int32_t step) {
  platform::CsLock lock(StatusLock);
  if (State().AlarmOn() == 0) return;
  PaintStatus(step % 2 != 0 ? savedStatusColour_ : clRed);
}

// ---- Qt events: posted messages, show and resize ----------------------------------------------------

bool TFBaseChannel::event(QEvent* e) {
  if (const platform::PostedMessage* message = platform::PostedMessage::From(e)) {
    DispatchMessage(*message);
    return true;
  }
  return QWidget::event(e);
}

void TFBaseChannel::DispatchMessage(const platform::PostedMessage& m) {
  const uintptr_t w = m.wParam();
  switch (m.code()) {
    case WM_LIVE_TEMPERATURE:
      View().ShowTemperature(std::bit_cast<float>(static_cast<uint32_t>(w)));
      break;
    case WM_DECODER_MESSAGE:
      DECODER_MESSAGE_Processor(static_cast<int32_t>(w), m.time(), static_cast<double>(m.lParam()) / 1e6);
      break;
    default:
      break;
  }
}

void TFBaseChannel::GoToHostEvent(int32_t hostChannel) {
  View().SetKursor(events_.HostEventTime(), true, hostChannel != NKan);
}

void TFBaseChannel::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  // Prepared once: showing the window again must not open the decoder again.
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
}

void TFBaseChannel::FormShow() {
  // After the show has been handled: the preparation opens the decoder and builds the charts.
  platform::PostCall(this, [this] { View().CHANNEL_PREPARATION_Processor(); });
}

void TFBaseChannel::TellHostOfState() {
  if (IMainHost* host = host_) host->ChannelStateChanged(NKan - 1);
}

void TFBaseChannel::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  FormResize();
}

void TFBaseChannel::FormResize() {
  if (HostSession().CurrentChannel != NKan) return;
  auto* host = qobject_cast<QWidget*>(hostWindow_.data());
  if (host == nullptr) return;
  const auto* frame = qobject_cast<const QMdiSubWindow*>(parentWidget());
  const bool maximised = frame != nullptr ? frame->isMaximized() : isMaximized();
  host->setWindowTitle(QString::fromUtf8(maximised ? kMainCapt1 : kMainCapt2));
}
