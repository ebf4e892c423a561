/*
 * Turns Wi-Fi stream datagrams into converted samples, speeds, temperatures and status messages
 * for listeners and clients. The reading thread waits for a datagram, WalkWifiDatagram cuts it
 * into records, and the virtual ReadDataProcessing takes them to DataRecord or MessageRecord
 * within the same call. DataRecord compares the record number with the expected one and fills a
 * gap from the sample history before it delivers the newest sample. The link callbacks and the
 * record code share the connection state through Params and Stream. PrepareForRead or
 * SetMultipliers has to run before samples arrive, because the multipliers start at zero.
 */
#include "decoders/wifi/decoder_wifi.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "decoders/data_processing.h"
#include "decoders/decoder_codes.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

namespace {

// Seconds between samples at an effective averaging factor of 1; the constructor scales it by the
// actual factor.
constexpr double kS66WGBaseSamplePeriod = 0.0002;
// The type byte and the uint16 length. The length field counts only what follows them, so a
// 173-byte data record carries 170.
constexpr size_t kRecordHead = 3;
// The record head, four bytes of ticks and the int16 count; the message codes start at this
// offset.
constexpr size_t kMessageHead = 9;

void WalkLog(uint8_t flag, const char* format, ...) __attribute__((format(printf, 2, 3)));
void WalkLog(uint8_t flag, const char* format, ...) {
  if (!flag) return;
  va_list args;
  va_start(args, format);
  DbgPrintClassV(flag, "TPotokReadWIFI", "Read", format, args);
  va_end(args);
}

}  // namespace

float WifiSpeedOf(uint16_t word) {
  // 0x8064 gives 100 / 10 = 10.0, while 0x0064 gives 100.
  const uint16_t value = word & 0x7FFF;
  return (word & 0x8000) ? static_cast<float>(value) / 10.0f : static_cast<float>(value);
}

WifiWalkResult WalkWifiDatagram(std::span<const uint8_t> datagram, uint8_t logFlag, int32_t nKan,
                                const std::function<void(std::span<const uint8_t>)>& deliver) {
  WifiWalkResult result;
  std::array<uint8_t, kWifiRecordBuffer> record{};
  const size_t size = datagram.size();
  size_t at = 0;
  // A pass either leaves the loop or moves at forward: by one byte for an unknown type, otherwise
  // by a length of at least the three-byte head. A length field of zero therefore cannot stall the
  // walk.
  while (at < size) {
    const uint8_t type = datagram[at];
    size_t length = 0;
    if (type == kWifiRecordData || type == kWifiRecordMessages || type == kWifiRecordI) {
      if (size - at < kRecordHead) {
        WalkLog(logFlag, "Запись выходит за конец датаграммы Cmd=%.02x Offset=%d BytesRead=%d NKan=%d", type,
                static_cast<int>(at), static_cast<int>(size), nKan);
        result.restDropped = true;
        break;
      }
      length = static_cast<size_t>(byte_image::GetLe<uint16_t>(datagram, at + 1)) + kRecordHead;
    } else if (type == kWifiRecordJ) {
      // No length field is read for this type, so a single byte left over still gets here and is
      // caught by the check against the datagram's end.
      length = kWifiJRecordSize;
    } else {
      WalkLog(logFlag, "Неверный тип записи Cmd=%.02x Offset=%d BytesRead=%d", type, static_cast<int>(at),
              static_cast<int>(size));
      ++result.skippedBytes;
      ++at;
      continue;
    }
    const char* bad = nullptr;
    // at is below size here, so the subtraction cannot wrap. This check goes first because the
    // message branch reads the count at at + 7, which is known to lie in the datagram only once
    // the record fits.
    if (length > size - at) {
      bad = "Запись выходит за конец датаграммы";
    } else if (length > record.size()) {
      bad = "Запись длиннее буфера записи";
    } else if (type == kWifiRecordData && length < kWifiDataRecordSize) {
      bad = "Короткая запись данных";
    } else if (type == kWifiRecordMessages) {
      if (length < kMessageHead) {
        bad = "Короткая запись сообщений";
      } else {
        // Three codes, for example, need 9 + 2 * 3 = 15 bytes.
        const int16_t count = byte_image::GetLe<int16_t>(datagram, at + 7);
        // An impossible count is left to the record's own check (it gives 4).
        if (count >= 0 && count <= kWifiMaxMessages &&
            length < kMessageHead + 2u * static_cast<size_t>(count))
          bad = "Запись сообщений короче своего числа сообщений";
      }
    }
    if (bad != nullptr) {
      WalkLog(logFlag, "%s - остаток датаграммы пропущен Cmd=%.02x Len=%d Offset=%d BytesRead=%d NKan=%d",
              bad, type, static_cast<int>(length), static_cast<int>(at), static_cast<int>(size), nKan);
      result.restDropped = true;
      break;
    }
    // The buffer is reused for the next record, so deliver has to finish with the span, or copy
    // its bytes, before it returns.
    std::copy_n(datagram.begin() + static_cast<std::ptrdiff_t>(at), length, record.begin());
    deliver(std::span<const uint8_t>(record.data(), length));
    ++result.records;
    at += length;
  }
  return result;
}

// ---- TPotokReadWIFI --------------------------------------------------------------------------------

TPotokReadWIFI::TPotokReadWIFI(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Loop(createSuspended, logFlag, params, nKan, "TPotokReadWIFI") {
  TDecoder* d = Decoder();
  if (d != nullptr) {
    d->Stream.ClearServiceInfoFlags();
    d->Stream.AdapterJustConnected = 1;
  }
}

TDecoderWIFI& TPotokReadWIFI::decoder() const {
  return static_cast<TDecoderWIFI&>(*Decoder());
}

// Passes both the link's present state and the event that AdapterConnected sets, so a link that is
// already up and one that comes up during the wait are both covered.
int32_t TPotokReadWIFI::WaitAdapter() {
  TDecoderWIFI& d = decoder();
  std::shared_ptr<TWIFI_Exchange> link = d.CurrentLink();
  return WaitConnection("WIFI", link && link->Connected(), d.ConnectionEvent(),
                        CurrentTimeouts().wifiOpenWaitMs);
}

bool TPotokReadWIFI::AfterServiceInformation() {
  // Clearing comes before StartStreaming, so what is thrown away dates from before the new stream.
  // If streaming does not start, the data processing is not told of a restart.
  if (std::shared_ptr<TWIFI_Exchange> link = decoder().CurrentLink()) link->ClearRequestsAndAnswers();
  if (!StartStreaming()) return false;
  // A new stream: its first block only sets the time (the pause before it was told as a loss).
  if (TDataProcessing* processing = decoder().Processing()) processing->StreamRestarted();
  return true;
}

void TPotokReadWIFI::LinkLost() {
  decoder().MarkLost("Read");
}

bool TPotokReadWIFI::ReadStep() {
  TDecoderWIFI& d = decoder();
  // The local shared_ptr keeps the link object alive through the wait, even if CloseExchangeDriver
  // takes it out of the decoder meanwhile.
  std::shared_ptr<TWIFI_Exchange> link = d.CurrentLink();
  if (!link) {
    Log("Read", "Если WIFI_Exchange закрыт");
    return Pause();
  }
  int32_t length = 0;
  const int32_t rc =
      link->WaitAnswer(StopEvent(), datagram_.data(), static_cast<int32_t>(datagram_.size()), &length);
  // A failed wait is neither counted nor walked; StreamWaitFailed decides whether reading goes on.
  if (rc != RET_CODE_OK) return StreamWaitFailed(rc, true);
  datagrams_.fetch_add(1);
  // The records are processed here, before the next wait, so slow listeners delay the reading of
  // the next datagram. The call is virtual and reaches the subclass's ReadDataProcessing.
  WalkWifiDatagram(std::span<const uint8_t>(datagram_.data(), static_cast<size_t>(length)), LogFlag,
                   static_cast<int32_t>(NKan),
                   [&d](std::span<const uint8_t> record) { d.ReadDataProcessing(record); });
  return true;
}

// ---- TDecoderWIFI ----------------------------------------------------------------------------------

TDecoderWIFI::TDecoderWIFI(uint32_t nKan, uint32_t port, const std::string& name, uint8_t debugFlag,
                           DecoderParams* params)
    : TNetworkedQ7(nKan, port, debugFlag, params, "TDecoderWIFI"), name_(name.substr(0, 19)) {}

TDecoderWIFI::~TDecoderWIFI() {
  Close();
}

void TDecoderWIFI::AdapterConnected() {
  LogAs(className_, "AdapterConnected", "Установка события подключения адаптера NKan=%d", Nk(NKan));
  // Wakes a thread waiting on the connection event, whatever the streaming mode. Only in mode 0
  // does this callback also clear DecoderOff and announce the decoder.
  connectionEvent_.Set();
  if (StreamingMode == 0) {
    Params->DecoderOff = 0;
    LogAs(className_, "AdapterConnected", "Передать сообщение декодер подключился NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_ON, 0);
  }
}

void TDecoderWIFI::AdapterDisconnected(uint8_t neverConnected) {
  // Both flags are set before the listeners are called, so a listener that looks at them already
  // sees the decoder and the transducer as off.
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  if (neverConnected) {
    LogAs(className_, "AdapterDisconnected", "Передать сообщение декодер не подключен NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_NOT_CONNECTED, 0);
  } else if (!BringUpRetrying()) {
    // During a run of failed bring-up tries the loss has been told and no coming up since.
    LogAs(className_, "AdapterDisconnected", "Передать сообщение декодер отключился NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  }
  Stream.ClearServiceInfoFlags();
  TimeReferencePoint = 0;
}

int32_t TDecoderWIFI::TransducerStationGet(uint8_t& connected) {
  // Answers from the DatchikOff flag alone, without a request to the device; the record handlers
  // and AdapterDisconnected keep that flag current.
  connected = Params->DatchikOff == 0 ? 1 : 0;
  return 0;
}

int32_t TDecoderWIFI::ReadDataProcessing(std::span<const uint8_t> record) {
  if (TDataProcessing* p = Processing()) return p->ReadDataProcessing(record);
  return 0;
}

int32_t TDecoderWIFI::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                  int32_t& answerLength) {
  // Stays 0 unless an answer came, normal or exception, so a caller does not see a stale length
  // after a failure.
  answerLength = 0;
  std::shared_ptr<TWIFI_Exchange> link = CurrentLink();
  if (!link) return RET_CODE_DECODER_OFF;
  int32_t length = 0;
  const int32_t rc =
      link->SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()), answer.data(),
                                     static_cast<int32_t>(answer.size()), &length);
  switch (rc) {
    case RET_CODE_OK:
      answerLength = length;
      break;
    case RET_CODE_ANSWER_ERROR:
      answerLength = length;
      // The clamp keeps the logged part within the answer buffer, as first() requires a count no
      // larger than the span.
      LogExceptionAnswer(className_, request,
                         answer.first(static_cast<size_t>(
                             std::clamp<int32_t>(length, 0, static_cast<int32_t>(answer.size())))));
      break;
    default:
      return RequestFailed(rc);
  }
  return rc;
}

int32_t TDecoderWIFI::CreateExchangeDriver() {
  // The test and the creation share one lock, so two callers cannot each make a link.
  std::lock_guard lock(linkLock_);
  if (!link_)
    link_ = std::make_shared<TWIFI_Exchange>(this, static_cast<int32_t>(NKan), name_, port_, DebugFlag);
  return RET_CODE_OK;
}

int32_t TDecoderWIFI::CloseExchangeDriver() {
  std::shared_ptr<TWIFI_Exchange> link;
  {
    // The link is moved out under the lock but closed outside it, so a thread that needs linkLock_
    // does not wait for the link to stop. The move leaves link_ empty, and a second call returns
    // RET_CODE_OK at once.
    std::lock_guard lock(linkLock_);
    link = std::move(link_);
  }
  if (!link) return RET_CODE_OK;
  LogAs(className_, "CloseExchangeDriver", "Останов потока PWIFI_Exchange");
  const int32_t rc = link->Close();
  LogAs(className_, "CloseExchangeDriver", "Выход NKan=%d", Nk(NKan));
  return rc;
}

int32_t TDecoderWIFI::Open(int64_t startCounter, uint8_t streamingMode) {
  return OpenNetworked(startCounter, streamingMode, CurrentTimeouts().wifiOpenWaitMs, "WIFI");
}

void TDecoderWIFI::SignalConnectionEvent() {
  connectionEvent_.Set();
}

void TDecoderWIFI::InitRegisterAddresses() {
  InitSixComponentRegisters();
}

// ---- TTransducerS66WG ------------------------------------------------------------------------------

TTransducerS66WG::TTransducerS66WG(uint32_t nKan, uint32_t port, const std::string& name, uint8_t debugFlag,
                                   DecoderParams* params)
    : TDecoderWIFI(nKan, port, name, debugFlag, params) {
  className_ = "TTransducerS66WG";
  // An effective factor of 4 gives 4 * 0.0002 = 0.0008 s. DataRecord uses this spacing to date the
  // samples it takes from the history.
  samplePeriod_ = static_cast<float>(EffectiveAveragingFactor(AveragingFactor) * kS66WGBaseSamplePeriod);
  Stream.NominalSamplePeriod = samplePeriod_;
  Stream.CurrentSamplePeriod = samplePeriod_;
}

TTransducerS66WG::~TTransducerS66WG() {
  Close();
}

int32_t TTransducerS66WG::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  return ReadTransducerParametrs6(ServiceInfoLayout::MultiV1, "TTransducerS66WG", info, idText);
}

int32_t TTransducerS66WG::PrepareForRead(uint8_t) {
  const int32_t rc = PrepareForRead6();
  if (rc == RET_CODE_OK) {
    // ConvertSample works from this plain copy, not from Stream. After a failed preparation the
    // previous multipliers stay in force.
    for (size_t i = 0; i < multipliers_.size(); ++i) multipliers_[i] = Stream.Multipliers[i].load();
  }
  return rc;
}

void TTransducerS66WG::SetMultipliers(std::span<const float, 6> multipliers) {
  std::copy(multipliers.begin(), multipliers.end(), multipliers_.begin());
  // Stream gets the same values, so both copies agree.
  for (size_t i = 0; i < multipliers_.size(); ++i) Stream.Multipliers[i] = multipliers_[i];
}

void TTransducerS66WG::GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize> info) {
  // Without a link the caller gets all zeros rather than old buffer content.
  std::fill(info.begin(), info.end(), 0);
  if (std::shared_ptr<TWIFI_Exchange> link = CurrentLink()) link->GetTransducerRecord(info);
}

void TTransducerS66WG::InitRegisterAddresses() {
  // The six-component map with the S66WG's own registers.
  q7::RegisterTable h{};
  h[2] = 1;
  h[3] = 2;
  h[4] = 8;
  h[5] = 9;
  q7::RegisterTable in{};
  in[3] = 6;
  in[4] = 12;
  in[5] = 12;
  in[6] = 13;
  in[7] = 17;
  in[8] = 18;
  in[9] = 19;
  in[10] = 20;
  in[11] = 30;
  in[14] = 31;
  // Both tables are replaced whole, so no entry of an earlier map survives among the indices not
  // assigned above.
  HoldingAddresses = h;
  InputAddresses = in;
}

void TTransducerS66WG::ConvertSample(std::span<const uint8_t> sample, double time,
                                     const ChannelValues& values) {
  DecoderDataRecord record;
  record.Time = time;
  std::array<float, 6> six{};
  for (size_t k = 0; k < 6; ++k) {
    const int16_t raw = byte_image::GetLe<int16_t>(sample, 2 * k);
    // The correction is added before the factor applies: raw 1000, multiplier 0.01, correction 0.5
    // and factor 2 give (10 + 0.5) * 2 = 21.
    six[k] = (static_cast<float>(raw) * multipliers_[k] + values.Popravka[k]) * values.MultiplierFactors[k];
    record.Values[k] = six[k];
  }
  // The record is a local, so the pointer is good only until this method returns.
  NotifyDataListeners(&record);
  SendDataToClient(time, six);
  const float speed = WifiSpeedOf(byte_image::GetLe<uint16_t>(sample, 12));
  NotifySpeedListeners(time, speed, 0);
  SendSpeedToClient(static_cast<int64_t>(time), speed, 0);
  const float c = static_cast<float>(byte_image::GetLe<uint16_t>(sample, 14)) / 16.0f;
  NotifyComponentListeners(time, std::span<const float>(&c, 1));
}

// Reads at fixed offsets and relies on ReadDataProcessing having checked for at least 173 bytes.
int32_t TTransducerS66WG::DataRecord(std::span<const uint8_t> record) {
  // Data proves the transducer present, so even a record dropped below as late clears the flag. No
  // message is sent here, and a MESSAGE_DATCHIK_ON that follows finds the flag clear and is not
  // announced.
  Params->DatchikOff = 0;
  // The 32-bit count is extended first; otherwise the records after a wrap would look older than
  // previousTime_ and be dropped.
  const double t = StreamTicksToSeconds(ExtendStreamTicks(byte_image::GetLe<uint32_t>(record, 3)));
  const uint32_t r = record[7];
  // A record not after the previous one (a late or repeated datagram) is dropped: no sample goes
  // out twice or back in time, and the number expected stays.
  if (havePrevious_ && t <= previousTime_) {
    late_.fetch_add(1);
    LogAs(className_, "ReadDataProcessing", "Запись данных не новее предыдущей пропущена N=%u Time=%0.4f", r,
          t);
    return RET_CODE_OK;
  }
  CurrentTime = t;
  // The first record sets its own expectation, so nothing is restored from before the start of
  // reading.
  if (FirstRecord.exchange(0) != 0) ExpectedRecord = r;
  const float temperature =
      static_cast<float>(byte_image::GetLe<uint16_t>(record, kWifiTemperatureOffset)) / 16.0f;
  const ChannelValues values = GetChannelValues();
  const double period = samplePeriod_;
  // The newest sample, index 9, starts at 9 + 9 * 16 = 153 and ends at 169, where the temperature
  // begins.
  auto sampleAt = [&](size_t i) { return record.subspan(9 + i * kWifiSampleSize, kWifiSampleSize); };
  const uint32_t expected = ExpectedRecord.load();
  if (r == expected) {
    ConvertSample(sampleAt(kWifiHistory - 1), t, values);
  } else {
    // The number of records missed, across the wrap of the one-byte number: expected 254 and
    // received 2 give (2 + 256 - 254) % 256 = 4, namely 254, 255, 0 and 1.
    const uint32_t g = (r + 256 - expected) % 256;
    // With 4 missed, first is 5: samples 5 to 8 are the lost ones and 9 is the record's own. With
    // 12 missed, the nine older samples are all used and three stay lost.
    const size_t first = g < kWifiHistory ? kWifiHistory - 1 - g : 0;
    for (size_t i = first; i < kWifiHistory; ++i) {
      // Going oldest first keeps the delivered times rising. At a period of 0.0002 s, sample 5 is
      // dated t - 0.0008.
      const double s = t - static_cast<double>(kWifiHistory - 1 - i) * period;
      // After a long outage the history may reach back before what was already delivered.
      if (havePrevious_ && s <= previousTime_) continue;
      ConvertSample(sampleAt(i), s, values);
      if (i != kWifiHistory - 1) restored_.fetch_add(1);
    }
    if (g < kWifiHistory) {
      LogAs(className_, "ReadDataProcessing",
            "-------------------Data: Данные восстановлены Count=%u -------------", g);
    } else {
      incomplete_.fetch_add(1);
      LogAs(className_, "ReadDataProcessing",
            "Data: Не удалось полностью восстановить данные Count=%u Time=%0.4f", g, previousTime_);
      // previousTime_ still holds the time of the last record before the gap, so the loss is dated
      // to where it began. Gaps of 10 to 50 are only counted and logged.
      if (g > 50) NotifyMessageListeners(previousTime_, MESSAGE_BUFFER_LOSS, 0);
    }
  }
  NotifyTemperatureListeners(temperature);
  SendTemperatureToClient(static_cast<int64_t>(t), temperature);
  // Set only after the loop: set earlier, it would make the loop skip every restored sample as
  // already delivered.
  previousTime_ = t;
  havePrevious_ = true;
  ExpectedRecord = (r + 1) % 256;
  return RET_CODE_OK;
}

int32_t TTransducerS66WG::MessageRecord(std::span<const uint8_t> record) {
  if (record.size() < kMessageHead) return RET_CODE_DATA_DISTORSION;
  // The time is taken once, so all messages of the record are reported with the same time.
  const double time = StreamTicksToSeconds(ExtendStreamTicks(byte_image::GetLe<uint32_t>(record, 3)));
  const int16_t count = byte_image::GetLe<int16_t>(record, 7);
  if (count < 0 || count > kWifiMaxMessages ||
      record.size() < kMessageHead + 2u * static_cast<size_t>(count)) {
    LogAs(className_, "ReadDataProcessing", "Получены сообщения MessageCount=%d", count);
    return RET_CODE_DATA_DISTORSION;
  }
  const int n = Nk(NKan);
  for (int16_t i = 0; i < count; ++i) {
    const int32_t code = byte_image::GetLe<uint16_t>(record, kMessageHead + 2u * static_cast<size_t>(i));
    switch (code) {
      case 0:
        break;
      case MESSAGE_POLUCHEN_ID:
        LogAs(className_, "ReadDataProcessing", "Принято собщение MESSAGE_POLUCHEN_ID");
        Stream.AdapterJustConnected = 0;
        // Announced only while the service information is still unread; a repeat after that is
        // just logged.
        if (!Stream.ServiceInfoRead) {
          NotifyMessageListeners(time, code, 0);
        } else {
          LogAs(className_, "ReadDataProcessing", "MESSAGE_POLUCHEN_ID было обработано ранее");
        }
        break;
      case MESSAGE_DATCHIK_OFF:
        // Repeats are ignored until a data record or MESSAGE_DATCHIK_ON clears the flag again.
        if (Params->DatchikOff == 0) {
          LogAs(className_, "ReadDataProcessing", "Принято собщение MESSAGE_DATCHIK_OFF  NKan=%d", n);
          // exchange reads and clears the flag in one step, so only the first such message after
          // the adapter connects is reported as MESSAGE_DATCHIK_NOT_CONNECTED.
          if (Stream.AdapterJustConnected.exchange(0) != 0) {
            NotifyMessageListeners(time, MESSAGE_DATCHIK_NOT_CONNECTED, 0);
          } else {
            NotifyMessageListeners(time, MESSAGE_DATCHIK_OFF, 0);
          }
          Params->DatchikOff = 1;
          Stream.ClearServiceInfoFlags();
          ClearExchangeBuffers();
        }
        break;
      case MESSAGE_DATCHIK_ON:
        LogAs(className_, "ReadDataProcessing", "Принято собщение MESSAGE_DATCHIK_ON");
        if (Params->DatchikOff != 0) {
          Params->DatchikOff = 0;
          Stream.AdapterJustConnected = 0;
          NotifyMessageListeners(time, code, 0);
        }
        break;
      case MESSAGE_BUFFER_LOSS:
      case MESSAGE_QUEUE_OVERFLOW:
        LogAs(className_, "ReadDataProcessing", "Принято собщение MESSAGE_BUFFER_LOSS/OVERFL Soob=%d", code);
        // Losses reported before the service information has been read are logged but not passed
        // on.
        if (Stream.ServiceInfoRead) NotifyMessageListeners(time, code, 0);
        break;
      default:
        NotifyMessageListeners(time, code, 0);
        break;
    }
  }
  return RET_CODE_OK;
}

int32_t TTransducerS66WG::ReadDataProcessing(std::span<const uint8_t> record) {
  if (record.empty()) return RET_CODE_OK;
  if (record[0] == kWifiRecordData) {
    // Checked here as well as in the walk, because this method is public and can be called without
    // it.
    if (record.size() < kWifiDataRecordSize) return RET_CODE_DATA_DISTORSION;
    return DataRecord(record);
  }
  if (record[0] == kWifiRecordMessages) return MessageRecord(record);
  return RET_CODE_OK;
}

std::unique_ptr<TTransducerS66WG> CreateS66WGDecoder(uint32_t nKan, uint32_t port, const std::string& name,
                                                     uint8_t debugFlag, DecoderParams* params) {
  return MakeDecoder<TTransducerS66WG>(nKan, port, name, debugFlag, params);
}
