// TFBaseChannel: decoder messages on the GUI thread and the channel's events.
#include <cstdio>
#include <string>

#include "channels/device/channel_worker.h"
#include "channels/recording/channel_recorder.h"
#include "channels/recording/event_handover.h"
#include "channels/window/base_channel.h"
#include "channels/window/transducer_property.h"
#include "decoders/decoder_codes.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "platform/vci_can/vci_can.h"

namespace {

constexpr const char* kTagMessage = "TFBaseChannel::DECODER_MESSAGE_Processor";

// "[12.34s] ": the short text of an event at time t.
std::string SecondsText(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "[%0.2fs] ", t);
  return buf;
}

std::string FixedText(double t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", t);
  return buf;
}

}  // namespace

// ---- Events ----------------------------------------------------------------------------------------

void TFBaseChannel::UstSob(int32_t type, int32_t number, double time, std::string_view shortText,
                           std::string_view text) {
  DbgPrintf(LogFlag(), "TFBaseChannel::UstSob",
            "------------------------ Событие TSobitia=%d, NSobitia=%d TimeSob=%0.4f", type, number, time);
  if (State().Active() == 0 && HostSession().RecordingActive == 0) return;
  const SobitieRecord* added = events_.Add(type, number, time, shortText, text);
  if (added == nullptr) {
    DbgPrintf(LogFlag(), "TFBaseChannel::UstSob", "Событие не сохранено: у канала уже %d событий NKan=%d",
              kMaxEvents, NKan);
    return;
  }
  const SobitieRecord& r = *added;

  View().AddEventMarker(time, number - 1, EventMarkerStyle(r), EventColour(r), r.MarkCaption());
  if (HostSession().CurrentChannel == NKan) AddEventListItem();
  // A recording keeps its events on disk as they come.
  if (recording_.Recorder() != nullptr && recording_.Prepared() != 0)
    recording_.Recorder()->KeepEvents(RecordingEventsForStop(ChannelEvents()));
}

void TFBaseChannel::CreateUserEvent(std::string_view text) {
  const double t = HostSession().TimeCurrSob;
  UstSob(kEventClick, HostSession().CommonEventCounter, t, SecondsText(t), text);
}

bool TFBaseChannel::FindEventTime(int32_t number, double& time) const {
  return events_.FindTime(number, time);
}

bool TFBaseChannel::CursorAllowed() const {
  return State().Active() == 0 || HostSession().ReviewMode != 0;
}

int32_t TFBaseChannel::GoToEvent(int32_t number, double defaultTime) {
  if (!CursorAllowed()) return 0;
  const TChannelEvents::Nearest found = events_.LastUpTo(number);
  if (found.index >= 0) events_.Select(found.index);
  const double t = found.exact ? events_.At(found.index).TimeSob : defaultTime;
  View().ScrollToTime(t, 0, true, true);
  View().ShowCursorTime(t);
  return found.exact ? 1 : 0;
}

void TFBaseChannel::FillEventList() {
  IMainHost* host = Host();
  if (host == nullptr) return;
  host->EventListClear();
  for (const SobitieRecord& r : ChannelEvents())
    host->EventListAdd(std::to_string(r.NSobitia), EventName(r), FixedText(r.TimeSob), r.TextUtf8());
}

void TFBaseChannel::AddEventListItem() {
  IMainHost* host = Host();
  if (host == nullptr || events_.Count() == 0) return;
  const SobitieRecord& r = events_.At(events_.Count() - 1);
  host->EventListAdd(std::to_string(r.NSobitia), EventName(r), FixedText(r.TimeSob), r.TextUtf8());
}

int32_t TFBaseChannel::IsInDataGap(double time) const {
  return events_.IsInDataGap(time);
}

// ---- Connection state --------------------------------------------------------------------------------

void TFBaseChannel::AddStateEvent(int32_t type, const char* text) {
  const double t = GetComputerCurrentTime() - HostSession().GlobalDeferedTime;
  UstSob(type, HostSession().CommonEventCounter, t, SecondsText(t), text);
  ++HostSession().CommonEventCounter;
}

void TFBaseChannel::SetAlarm() {
  {
    platform::CsLock lock(StatusLock);
    State().SetAlarmOn(1);
  }
  State().SetIdentified(0);
}

void TFBaseChannel::IdentifiedOff() {
  State().SetIdentified(0);
  View().UpdateOpenDialogs();
}

void TFBaseChannel::MessageDatchikOff() {
  DbgPrintf(LogFlag(), "TFBaseChannel::MessageDatchikOff", "Датчик отключился NKan=%d", NKan);
  AddStateEvent(kEventTransducerOff, "Датчик отключился");
  State().SetIdentified(0);
  config_->DatchikOff = 1;
  {
    platform::CsLock lock(StatusLock);
    State().SetAlarmOn(1);
  }
  View().BreakGraphs();
  State().SetDataGap(1);
  ResetStatistics();
  Live().ClearDisplayQueues();
  if (recording_.Recorder() != nullptr) recording_.Recorder()->Break(kEventTransducerOff);
}

void TFBaseChannel::MessageDecoderOff() {
  DbgPrintf(LogFlag(), "TFBaseChannel::MessageDecoderOff", "Декодер отключился NKan=%d", NKan);
  config_->DecoderOff = 1;
  AddStateEvent(kEventDecoderOff, "Декодер отключился");
  {
    platform::CsLock lock(StatusLock);
    State().SetAlarmOn(1);
  }
  State().SetIdentified(0);
  View().BreakGraphs();
  State().SetDataGap(1);
  ResetStatistics();
  Live().ClearDisplayQueues();
  if (recording_.Recorder() != nullptr) {
    DbgPrintf(LogFlag(), "TFBaseChannel::MessageDecoderOff", "------------------------ Break");
    recording_.Recorder()->Break(kEventDecoderOff);
  }
}

void TFBaseChannel::MessageDatchikOn() {
  DbgPrintf(LogFlag(), "TFBaseChannel::MessageDatchikOn", "Датчик подключился NKan=%d", NKan);
  AddStateEvent(kEventTransducerOn, "Датчик подключился");
  config_->DatchikOff = 0;
  State().SetDataGap(0);
  if (recording_.Recorder() != nullptr) {
    DbgPrintf(LogFlag(), "TFBaseChannel::MessageDatchikOn", "------------------------ Recovery");
    recording_.Recorder()->Recovery();
  }
}

void TFBaseChannel::MessageDecoderOn() {
  DbgPrintf(LogFlag(), "TFBaseChannel::MessageDecoderOn", "Декодер подключился NKan=%d", NKan);
  AddStateEvent(kEventDecoderOn, "Декодер подключился");
  config_->DecoderOff = 0;
  State().SetDataGap(0);
  if (recording_.Recorder() != nullptr) {
    DbgPrintf(LogFlag(), "TFBaseChannel::MessageDecoderOn", "------------------------ Recovery");
    recording_.Recorder()->Recovery();
  }
  Live().ClearDisplayQueues();
}

// ---- Decoder messages ----------------------------------------------------------------------------------

void TFBaseChannel::DECODER_MESSAGE_Processor(int32_t code, double time, double gapLength) {
  const uint8_t flag = LogFlag();
  switch (code) {
    case MESSAGE_SBOI_SYNCHRO:
      AddProtocolLine("Сбой синхронизации", clRed);
      break;
    case MESSAGE_POLUCHEN_ID:
      ProcessServiceInformation();
      break;
    case MESSAGE_BAD_ID:
      AddProtocolLine("Служебная информация искажена", clRed);
      break;
    case MESSAGE_DATCHIK_OFF:
      AddProtocolLine("Датчик отключился", clRed);
      IdentifiedOff();
      DbgPrintf(flag, kTagMessage, "Отключился датчик - 1 NKan=%d", NKan);
      MessageDatchikOff();
      break;
    case MESSAGE_DATCHIK_ON:
      AddProtocolLine("Датчик подключился", clGreen);
      MessageDatchikOn();
      break;
    case MESSAGE_DECODER_OFF:
      AddProtocolLine("Декодер отключился", clRed);
      IdentifiedOff();
      MessageDecoderOff();
      break;
    case MESSAGE_DECODER_ON:
      AddProtocolLine("Декодер подключился", clGreen);
      MessageDecoderOn();
      if (config_->DecoderType == kTypeS66WGWifi) {
        DbgPrintf(flag, kTagMessage, "Получена информация от датчика WIFI NKan=%d", NKan);
        View().ApplyWiFiInfo();
      }
      break;
    case MESSAGE_DATA_DISTORSION:
      AddProtocolLine("Искажение данных", clRed);
      break;
    case MESSAGE_IO_ERROR:
      AddProtocolLine("Ошибка ввода-вывода", clRed);
      break;
    case MESSAGE_NO_PAUSE_IN_INPUT:
      AddProtocolLine("Нет паузы в приеме", clRed);
      break;
    case MESSAGE_NO_NETWORK_ACCESS:
      AddProtocolLine("Нет доступа к сети", clRed);
      View().StopMeasuringKanala(1);
      config_->NoNetworkAccess = 1;
      SetAlarm();
      break;
    case MESSAGE_DECODER_NOT_CONNECTED:
      if (config_->DecoderType == kTypeRemote) {
        // Told once, by the first failed attempt; the reading thread goes on trying.
        const std::string line =
            "Нет связи с сервером " + config_->ServerAddressText() + ", порт " +
            std::to_string(config_->ServerBasePortNumber + config_->ServerChannelNumber) +
            ": подключение повторяется";
        AddProtocolLine(line, clRed);
        SetRemoteLink(ChannelLinkState::NoConnection);
      } else {
        AddProtocolLine("Декодер не подключен", clRed);
      }
      IdentifiedOff();
      MessageDecoderOff();
      break;
    case MESSAGE_VOSST_SYNCHRO:
      AddProtocolLine("Восстановление синхронизации", clGreen);
      break;
    case MESSAGE_DATCHIK_NOT_CONNECTED:
      AddProtocolLine("Датчик не подключен", clRed);
      IdentifiedOff();
      DbgPrintf(flag, kTagMessage, "Отключился датчик - 2 NKan=%d", NKan);
      MessageDatchikOff();
      break;
    case MESSAGE_BUFFER_LOSS:
    case MESSAGE_DATA_GAP: {
      // A loss of the device's buffer, or a stretch without samples the decoder found (samples
      // missing by the device's own times, polls without an answer): one line and one event where
      // the data stop, the gap's with its length. The event is the channel's own, told apart
      // from a user's mark by its short text.
      const bool loss = code == MESSAGE_BUFFER_LOSS;
      const std::string text =
          loss ? std::string("Потеря буфера данных при потоковом чтении") : DataGapProtocolText(gapLength);
      AddProtocolLine(text, clRed);
      DbgPrintf(flag, kTagMessage, "%s Time=%0.4f NKan=%d", text.c_str(), time, NKan);
      const double deferred = HostSession().GlobalDeferedTime;
      if (State().Active() != 0 && time >= deferred) {
        UstSob(kEventClick, HostSession().CommonEventCounter, time - deferred,
               loss ? kDataLossShortText : kDataGapShortText,
               loss ? std::string(kDataLossShortText) : DataGapEventText(gapLength));
        ++HostSession().CommonEventCounter;
      }
      break;
    }
    case MESSAGE_MEASURE_QUEUE_OVERFLOW:
      AddProtocolLine("Очередь измерений переполнена", clRed);
      DbgPrintf(flag, kTagMessage, "Очередь измерений переполнена NKan=%d", NKan);
      break;
    case MESSAGE_QUEUE_OVERFLOW:
      AddProtocolLine("Переполнение очереди сообщений", clRed);
      DbgPrintf(flag, kTagMessage, "Переполнение очереди сообщений -------------- NKan=%d", NKan);
      break;
    case MESSAGE_INPUT_TIMEOUT:
      AddProtocolLine("Нет ответа на запрос в течение 2 сек", clRed);
      DbgPrintf(flag, kTagMessage, "Нет ответа на запрос в течение 2 сек NKan=%d", NKan);
      break;
    case MESSAGE_BUTTON2_PRESSED:
      AddProtocolLine("Button pressed", clGreen);
      DbgPrintf(flag, kTagMessage, "Нажата управляющая кнопка-2 NKan=%d", NKan);
      View().ControlButton2Pressed();
      break;
    case MESSAGE_BUTTON2_RELEASED:
      AddProtocolLine("Button released", clGreen);
      DbgPrintf(flag, kTagMessage, "Отпущена управляющая кнопка-2 NKan=%d", NKan);
      View().ControlButton2Released();
      break;
    case MESSAGE_CLIENT_CONNECT:
      AddProtocolLine("Подключился клиент", clNavy);
      DbgPrintf(flag, kTagMessage, "Подключился клиент NKan=%d", NKan);
      break;
    case MESSAGE_CLIENT_DISCONNECT:
      AddProtocolLine("Отключился клиент", clNavy);
      DbgPrintf(flag, kTagMessage, "Отключился клиент NKan=%d", NKan);
      break;
    case MESSAGE_SERVER_DISCONNECT:
      AddProtocolLine("Сервер отключился", clRed);
      SetRemoteLink(ChannelLinkState::NoConnection);
      MessageDecoderOff();
      break;
    case MESSAGE_SERVER_CONNECT:
      // The server's record (served type, averaging factor) is known from now on.
      RefreshRemoteDifferences();
      AddProtocolLine("Сервер подключился", clGreen);
      SetRemoteLink(ChannelLinkState::Connected);
      MessageDecoderOn();
      break;
    case MESSAGE_BUTTON_PRESSED:
      DbgPrintf(flag, kTagMessage, "Нажата управляющая кнопка NKan=%d", NKan);
      View().ControlButtonPressed();
      break;
    case MESSAGE_BUTTON_RELEASED:
      DbgPrintf(flag, kTagMessage, "Отпущена управляющая кнопка NKan=%d", NKan);
      View().ControlButtonReleased();
      break;
    case MESSAGE_FULL_ID:
      ProcessFullServiceInformation();
      break;
    case MESSAGE_BAD_FULL_ID:
      AddProtocolLine("Полная служебная информация искажена", clRed);
      break;
    case MESSAGE_UNUSABLE_BLOCKS:
    case MESSAGE_AVERAGING_FACTOR_DIFFERS: {
      // The channel is up but gets no value: its status blinks as for a loss.
      AddProtocolLine(code == MESSAGE_UNUSABLE_BLOCKS
                          ? "Блоки данных декодера не подходят - данные не принимаются"
                          : "Коэффициент усреднения декодера отличается от заданного - данные не принимаются",
                      clRed);
      platform::CsLock lock(StatusLock);
      State().SetAlarmOn(1);
      break;
    }
    case MESSAGE_CAN_OWN_BIT_RATE: {
      // The converter's interface runs at a rate other than the configured one; the process's CAN
      // backend holds what its opening found (one converter per process).
      const std::string note = vci::CanRateNote(vci::CurrentCanBackend().LastRateOutcome());
      AddProtocolLine(note.empty() ? std::string("CAN-интерфейс работает на своей скорости") : note, clRed);
      break;
    }
    case MESSAGE_BLOCKS_FIT_AGAIN:
      AddProtocolLine("Блоки данных декодера подходят - данные принимаются", clGreen);
      break;
    default:
      break;
  }
  // The host recolours the channel's indicator.
  TellHostOfState();
}

// What the worker read for message 2 or 42: the service information, its identifier text (2
// only), the readings the decoding needs and (2 only) the transducer's stored corrections.
struct TFBaseChannel::ServiceInfoAnswer {
  int32_t rc = RET_CODE_DECODER_OFF;
  ServiceInfoBytes info{};
  std::string idText;
  bool readingsTaken = false;  // the readings for a decoding were made
  TransducerDeviceReadings readings;
  TChannelSettingsStore::Read<TChannelSettingsStore::StoredCorrections> corrections;
};

void TFBaseChannel::ProcessServiceInformation() {
  DbgPrintf(LogFlag(), kTagMessage, "Сообщение \"получена служебная информация\" NKan=%d", NKan);
  // The readings are taken only when a decoding is due, as the decoding is then.
  const bool decode = State().Identified() == 0;
  TransducerDeviceReader reader =
      decode && transducerProperty_ ? transducerProperty_->DeviceReader() : nullptr;
  // The corrections stored for the transducer just read are read there too, off the GUI thread
  // (decoder type 23 has none).
  const bool corrections = config_->DecoderType != kNoCorrectionsDecoderType;
  const size_t idLength = CorrectionIdentifierLength();
  const bool queued = session_->Run(
      [decode, reader, corrections, idLength, hive = settings_.Hive()](TDecoder& d) {
        ServiceInfoAnswer a;
        a.rc = d.ReadTransducerParametrs(a.info, &a.idText);
        a.readingsTaken = decode;
        if (a.rc == 0 && reader) a.readings = reader(d, a.info);
        if (a.rc == 0 && corrections)
          a.corrections =
              TChannelSettingsStore::ReadCorrections(hive, CorrectionIdentifierOf(a.info, idLength));
        return a;
      },
      [this](ServiceInfoAnswer a) { AcceptServiceInformation(a); });
  // Without a decoder the read fails as a decoder that is off; a closed window (its worker
  // closed) takes no more results.
  if (!queued && !session_->Worker().Closed()) {
    ServiceInfoAnswer none;
    AcceptServiceInformation(none);
  }
}

void TFBaseChannel::AcceptServiceInformation(ServiceInfoAnswer& a) {
  const uint8_t flag = LogFlag();
  if (a.rc != 0) {
    AddProtocolLine("Не удалось получить служебные данные датчика", clRed);
    DbgPrintf(flag, kTagMessage, "Не удалось получить служебные данные датчика RetCode=%d NKan=%d", a.rc,
              NKan);
    SetAlarm();
    TellHostOfState();
    return;
  }
  if (State().Identified() == 0 && !a.readingsTaken) {
    // The identification was lost while the read ran: read again, now with the decoding's reads.
    ProcessServiceInformation();
    return;
  }
  State().SetServiceInfo(a.info);
  State().SetIdentifierText(std::move(a.idText));
  const TransducerDeviceReadings& readings = a.readings;

  if (State().Identified() == 0) {
    AddProtocolLine("Получена служебная информация от датчика", clNavy);
    DbgPrintf(flag, kTagMessage, "Извлечение параметров служебного канала ObrabotkaSK NKan=%d", NKan);
    const int32_t decoded = transducerProperty_ ? transducerProperty_->ObrabotkaSK(readings) : -1;
    if (decoded != 0) {
      AddProtocolLine("Ошибка при обработке служебных данных", clRed);
      DbgPrintf(flag, kTagMessage, "Ошибка при обработке служебных данных NKan=%d", NKan);
      SetAlarm();
      TellHostOfState();
      return;
    }
  }

  // A remote channel's factor is its server's. The reading thread fetches the server's record
  // after it has told of the connection and before it says the information can be read, so the
  // copy taken when the connection's message arrived may be older than the record: take it again.
  RefreshRemoteDifferences();
  View().ShowTransducerInfo();
  View().ArrangeComponents(State().Active());
  View().EnableToolBar(1);
  View().AfterServiceInfoAccepted();
  View().SetReviewMode(GlobalSettingsRecord().EstAutoScale != 0);
  ApplyCorrections(settings_.Take(std::move(a.corrections)));
  View().ShowCorrections();
  // The corrections reach the device on the worker, behind the reads already queued.
  session_->SetCorrections(State().Corrections());
  config_->DecoderOff = 0;
  config_->DatchikOff = 0;
  ResetStatusColour();
  if (HostSession().RecordingActive != 0 && recording_.Prepared() == 0) {
    // The channel became ready after the recording had started: it joins it now.
    DbgPrintf(flag, kTagMessage, "Подготовка к старту записи на каналах-2 NKan=%d", NKan);
    PrepareZapis(RecordingKinds{1, 1, 1, 1, 1, 1, 2, 2});
    JoinRecording();
  }
  View().UpdateOpenDialogs();
  // The host recolours the channel's indicator with the accepted state.
  TellHostOfState();
}

void TFBaseChannel::ProcessFullServiceInformation() {
  TransducerDeviceReader reader = transducerProperty_ ? transducerProperty_->DeviceReader() : nullptr;
  const bool queued = session_->Run(
      [reader](TDecoder& d) {
        ServiceInfoAnswer a;
        a.rc = d.ReadFullID(a.info);
        a.readingsTaken = true;
        if (a.rc == 0 && reader) a.readings = reader(d, a.info);
        return a;
      },
      [this](ServiceInfoAnswer a) { AcceptFullServiceInformation(a); });
  if (!queued && !session_->Worker().Closed()) {
    ServiceInfoAnswer none;
    AcceptFullServiceInformation(none);
  }
}

void TFBaseChannel::AcceptFullServiceInformation(ServiceInfoAnswer& a) {
  const uint8_t flag = LogFlag();
  if (a.rc != 0) {
    AddProtocolLine("Не удалось получить служебные данные датчика", clRed);
    DbgPrintf(flag, kTagMessage, "Не удалось получить полную служебную информацию RetCode=%d NKan=%d", a.rc,
              NKan);
    SetAlarm();
    TellHostOfState();
    return;
  }
  State().SetServiceInfo(a.info);
  DbgPrintf(flag, kTagMessage, "Получена полная служебная информация NKan=%d", NKan);
  if (State().FullInfoReported() == 0) {
    State().SetFullInfoReported(1);
    AddProtocolLine("Получена полная служебная информация от датчика", clNavy);
  }
  const int32_t decoded = transducerProperty_ ? transducerProperty_->ObrabotkaSK(a.readings) : -1;
  if (decoded == 0) {
    View().UpdateOpenDialogs();
  } else {
    AddProtocolLine("Ошибка при обработке служебных данных", clRed);
    DbgPrintf(flag, kTagMessage, "Ошибка при обработке служебных данных NKan=%d", NKan);
    SetAlarm();
  }
  TellHostOfState();
}
