/*
 * Turns the stream of a D24 unit into samples, speed, temperature and messages for listeners and
 * the client, and sends the unit its commands. A read enters ProcessRead, which first obtains the
 * service information while EstID is 0; ProcessRecords then cuts the read into records and
 * ProcessRecord delivers them. A silence or a lost device clears EstID, so the next read with data
 * fetches the information again. DecoderOff and DatchikOff in Params remember the connection state
 * already reported, and the thread's methods share them with TestingTransducerAccess.
 */
#include "decoders/classic/decoder_d24.h"

#include <algorithm>
#include <array>

#include "decoders/classic/classic_commands.h"
#include "decoders/decoder_differences.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

// With whole 64-byte records the smallest read logged has 17 of them (1088 bytes); 16 records
// (1024 bytes) pass without a line.
constexpr int32_t kLargeRead = 1087;  // reads above this are logged with their size

}  // namespace

// ---- TPotokReadD24 -----------------------------------------------------------------------------------

TPotokReadD24::TPotokReadD24(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadClassicUsb(logFlag, params, nKan, "TPotokReadD24", "potok-read-d24") {
  // With EstID at 0 the first read with data goes through FetchId before any record is processed.
  if (Decoder()) Decoder()->EstID = 0;
}

// Joined here rather than left to a base destructor: the thread runs this class's overrides and
// uses its members, which are gone once this destructor has finished.
TPotokReadD24::~TPotokReadD24() {
  JoinNow();
}

// The first silence sets DatchikOff and reports the transducer off. A later one, with the flag
// still set, reports only if TestingTransducerAccess has raised Reconnection; exchange(0) consumes
// it, so one reconnection gives one message. Both reports clear EstID, which makes FetchId run on
// the next data.
void TPotokReadD24::Silence() {
  TDecoderUSB& d = Usb();
  const int n = Nk(NKan);
  Log("Read", "Пауза в приеме данных - Датчик отключился?");
  if (!Params->DatchikOff) {
    Params->DatchikOff = 1;
    Log("Read", "NKan=%d Передать сообщение датчик отключился", n);
    d.NotifyMessageListeners(d.CurrentTime.load(), MESSAGE_DATCHIK_OFF, 0);
    d.EstID = 0;
  } else if (d.Reconnection.exchange(0)) {
    Log("Read", "NKan=%d Передать сообщение датчик не подключен", n);
    d.NotifyMessageListeners(d.CurrentTime.load(), MESSAGE_DATCHIK_NOT_CONNECTED, 0);
    d.EstID = 0;
  }
}

// Asks the unit by GetID while its stream is running and stores the result. On failure EstID stays
// 0, so the next read tries again.
bool TPotokReadD24::FetchId(std::span<const uint8_t> bytes, size_t records) {
  TDecoder& d = *Decoder();
  Log("Read", "Получить ИД заново ---------------");
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  ServiceInfoBytes info{};
  const int32_t rc = d.GetID(answer, length);
  if (rc != RET_CODE_OK ||
      classic::ReadServiceInfo(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)), info) !=
          RET_CODE_OK) {
    Log("Read", "Ошибка GetID -------------------");
    return false;
  }
  // Stored before EstID is raised and the listeners are told, so whoever reacts to either finds
  // the information in place.
  d.StoreServiceInfo(info);
  d.EstID = 1;
  d24::Record first;
  double time = d.CurrentTime.load();
  // The messages below carry the clock of the first record of this read when it parses, otherwise
  // the time of the last sample. The records > 0 test also guarantees the 64 bytes that first<>
  // requires.
  if (records > 0 && d24::ParseRecord(bytes.first<d24::kRecordSize>(), first) == RET_CODE_OK) {
    time = ClassicTicksToSeconds(first.ticks);
  }
  d.NotifyMessageListeners(time, MESSAGE_POLUCHEN_ID, 0);
  // DatchikOff is still set if a silence or a failed state check reported the loss; fresh service
  // information proves the transducer is back, so the flag is cleared and the return announced.
  if (Params->DatchikOff) {
    Params->DatchikOff = 0;
    Log("Read", "NKan=%d Передать сообщение датчик подключился", Nk(NKan));
    d.NotifyMessageListeners(time, MESSAGE_DATCHIK_ON, 0);
  }
  return true;
}

void TPotokReadD24::ReadStarted() {
  // Block numbers of the previous run say nothing about the new one; without the restart the first
  // block could be counted as a gap.
  numbers_.Restart();
}

void TPotokReadD24::AfterDeviceGone() {
  // The device that comes next may carry another transducer, so its information must be fetched
  // anew.
  Decoder()->EstID = 0;
}

void TPotokReadD24::TransducerBack() {
  TDecoder& d = *Decoder();
  Log("Read", "Датчик подключился");
  d.NotifyMessageListeners(d.CurrentTime.load(), MESSAGE_DATCHIK_ON, 0);
}

double TPotokReadD24::EventTime() const {
  return Decoder()->CurrentTime.load();
}

bool TPotokReadD24::ProcessRead(std::span<const uint8_t> bytes) {
  const int n = Nk(NKan);
  if (bytes.size() > static_cast<size_t>(kLargeRead)) {
    Log("Read", "NKan=%d Прочитан блок данных BytesRead=%u KolKuch=%u", n,
        static_cast<unsigned>(bytes.size()), static_cast<unsigned>(bytes.size() / d24::kRecordSize));
  }
  // FetchId runs only while EstID is 0. When it succeeds, this same read is still processed, so
  // its samples are not lost.
  if (!Decoder()->EstID && !FetchId(bytes, d24::UsefulRecords(bytes))) {
    // The read is dropped; a stop during the pause ends the thread.
    return PauseWithTest(static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().d24GetIdPauseMs)));
  }
  ProcessRecords(bytes);
  return true;
}

void TPotokReadD24::ProcessRecords(std::span<const uint8_t> bytes) {
  TDecoder& d = *Decoder();
  const size_t records = d24::UsefulRecords(bytes);
  // Records before the zero-length one are still processed: in a read of 10 records with length 0
  // at index 4, records is 4 and indices 0 to 3 are handled.
  if (records < bytes.size() / d24::kRecordSize) {
    Log("Read", "Длина записи нулевая - пропускаем весь блок NKan=%d", Nk(NKan));
  }
  size_t start = 0;
  if (firstRead_) {
    firstRead_ = false;
    start = d24::StreamStart(bytes, records);
  }
  // Taken once per read, so all its samples use the same inversion, factor and averaging; a change
  // of settings shows from the next read.
  const ChannelValues values = d.GetChannelValues();
  for (size_t i = start; i < records; ++i) {
    d24::Record r;
    if (d24::ParseRecord(bytes.subspan(i * d24::kRecordSize).first<d24::kRecordSize>(), r) != RET_CODE_OK) {
      // A bad record costs only itself, since the next one starts at a fixed offset. The kind
      // logged is byte 2 of the record, for i = 3 byte 194 of the read.
      ++badRecords_;
      Log("Read", "Длина записи не подходит к её виду Kind=%u NKan=%d",
          static_cast<unsigned>(bytes[i * d24::kRecordSize + 2]), Nk(NKan));
      continue;
    }
    ProcessRecord(r, d, values);
  }
}

// Speed, power and temperature come in records of their own; the last values are kept in members
// and copied into every sample that follows, until a newer record replaces them.
void TPotokReadD24::ProcessRecord(const d24::Record& r, TDecoder& d, const ChannelValues& v) {
  switch (r.kind) {
    case d24::kDataRecord: {
      const uint8_t number = d24::BlockNumber(r);
      // A gap is counted and logged only; the block itself is still delivered.
      if (numbers_.Next(number)) {
        ++gaps_;
        Log("Read", "Нарушение нумерации блоков в программе Old=%d New=%d NKan=%d",
            static_cast<int>(lastNumber_), static_cast<int>(number), Nk(NKan));
      }
      lastNumber_ = number;
      double start = 0;
      double step = 0;
      GetPreciseTime(r.ticks, start, step);
      // Scaling both start and step scales the whole time line: start 10, step 0.5 and factor 1.5
      // give 15 and 0.75, so sample 2 falls at 16.5, which is 1.5 * 11.
      const double factor = d.ClockRateFactor.load();
      start *= factor;
      step *= factor;
      // The software filter works only for averaging factors up to 49, and only when it is enabled
      // and a filter index other than 0 is in use.
      const bool filter = v.AveragingFactor < 50 && d.UseSoftwareFilter && d.FilterIndexInUse.load() != 0;
      for (size_t i = 0; i < d24::kSamplesPerBlock; ++i) {
        const double time = start + static_cast<double>(i) * step;
        // Kept current for each sample because Silence, EventTime and TransducerBack take their
        // time from it.
        d.CurrentTime = time;
        record_.Time = time;
        double value = d24::DataSample(r, i);
        // Sign and multiplier come before the filter, so it works on scaled values: a sample of 2
        // with inversion and factor 10 enters it as -20.
        if (v.Inversion) value = -value;
        value *= v.MultiplierFactors[0];
        if (filter) {
          // Held for one filter step and released before the listeners are called, so they never
          // run under this lock.
          std::lock_guard lock(d.FilterMutex());
          value = d.SoftFilter.Filter(value);
        }
        record_.Values[0] = static_cast<float>(value);
        record_.Values[DecoderDataRecord::kTemperature] = temperature_;
        record_.Values[DecoderDataRecord::kSpeed] = speed_;
        record_.Values[DecoderDataRecord::kPower] = power_;
        d.NotifyDataListeners(&record_);
        // The client gets only the measured value here; speed and temperature reach it through
        // their own records below.
        const std::array<float, 6> pushed{record_.Values[0], 0, 0, 0, 0, 0};
        d.SendDataToClient(time, pushed);
      }
      ++dataBlocks_;
      break;
    }
    case d24::kSpeedRecord:
      speed_ = d24::SpeedOf(r);
      power_ = d24::PowerOf(r);
      // The listeners get the time of the last delivered sample, which already includes the clock
      // rate factor.
      d.NotifySpeedListeners(record_.Time, speed_, power_);
      d.SendSpeedToClient(static_cast<int64_t>(r.ticks & 0xFFFFFFFFu), speed_, power_);
      break;
    case d24::kTemperatureRecord:
      temperature_ = d24::TemperatureOf(r);
      d.NotifyTemperatureListeners(temperature_);
      d.SendTemperatureToClient(static_cast<int64_t>(r.ticks), temperature_);
      break;
    // Each code in the list goes out as a message number of its own, timed by the record's clock;
    // an empty list sends nothing.
    case d24::kMessageRecord: {
      const std::span<const uint8_t> codes = d24::MessageCodes(r);
      for (size_t i = 0; i < codes.size(); ++i) {
        Log("Read", "NKan=%d Получено %u сообщений [%u]=%u ---------", Nk(NKan),
            static_cast<unsigned>(codes.size()), static_cast<unsigned>(i), static_cast<unsigned>(codes[i]));
        d.NotifyMessageListeners(ClassicTicksToSeconds(r.ticks), codes[i], 0);
      }
      break;
    }
    default:
      break;
  }
}

// ---- TDecoderD24 -------------------------------------------------------------------------------------

TDecoderD24::TDecoderD24(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderUSB(nKan, debugFlag, params, kProduct, manager) {}

// Closed while the object is still a TDecoderD24, so virtual calls made by Close reach the
// overrides of this class; from a base destructor they would not.
TDecoderD24::~TDecoderD24() {
  Close();
}

std::unique_ptr<TPotokReadBASE> TDecoderD24::MakePotokRead() {
  return std::make_unique<TPotokReadD24>(DebugFlag, Params, NKan);
}

int32_t TDecoderD24::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                 int32_t& answerLength) {
  answerLength = 0;
  // Checked before the command 0 shortcut, so even command 0 reports a closed device.
  if (!DeviceOpen()) return RET_CODE_DECODER_OFF;
  // Command 0 is answered at once and never sent.
  if (!request.empty() && request[0] == 0) return RET_CODE_OK;
  IoOutput out;
  const int32_t rc = TransferRequest(
      [](uint8_t command) { return static_cast<uint8_t>(classic::D24IoctlFunction(command)); }, request,
      answer, answerLength, out);
  if (rc != RET_CODE_OK) return rc;
  return classic::CheckAnswer(classic::Framing::Usb, out.View());
}

void TDecoderD24::BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                               int32_t& requestLength) {
  requestLength =
      static_cast<int32_t>(classic::BuildRequest(classic::Framing::Usb, 0, command, data, request));
}

void TDecoderD24::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Usb, answer, data, dataLength);
}

int32_t TDecoderD24::SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                                  uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                                  std::span<const float, 6> corrections) {
  LogUsb("SetParametrs", "Стандартные действия по по старту измерений NKan=%d", Nk(NKan));
  const int32_t rc =
      TDecoder::SetParametrs(startCounter, averagingFactor, speedMeasurementPeriod, filterIndex, corrections);
  double now = 0;
  GetComputerTime(now);
  // The delivery time is added so that the clock value fits the moment the unit receives it: now
  // 100.0 and delivery 0.02 give 100.02. The same value is the reference point here and the clock
  // of the unit, so the two must be set together.
  TimeReferencePoint = now + DeliveryTime.load();
  SetDecoderCurrentTime(TimeReferencePoint.load());
  return rc;
}

int32_t TDecoderD24::SaveToEEPROM(const ServiceInfoBytes& info) {
  LogUsb("SaveToEEPROM", "Посылка запроса WRITE_EEPROM");
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  if (ClassicRequest("SaveToEEPROM", classic::WRITE_EEPROM, info, answer, length) != RET_CODE_OK) {
    LogUsb("SaveToEEPROM", "Не удалось послать запрос WRITE_EEPROM");
    // Every failure gives this one code; the cause returned by ClassicRequest is not passed on.
    return classic::kD24EepromWriteFailed;
  }
  LogUsb("SaveToEEPROM", "Получен ответ на запрос WRITE_EEPROM NKan=%d", Nk(NKan));
  return RET_CODE_OK;
}

int32_t TDecoderD24::StopDevice() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return ClassicRequest("DecoderStop", STOP_MEASURING, {}, answer, length);
}

// Compares the unit's answer with DecoderOff and DatchikOff and reports changes. On failure time
// is written only when the loss is new; otherwise the caller's value stays as it was.
int32_t TDecoderD24::TestingTransducerAccess(double& time) {
  const int n = Nk(NKan);
  LogUsb("TestingTransducerAccess", "NKan=%d Чтение состояния датчика", n);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = GetState(answer, length);
  classic::StateBlock state;
  const bool ok = rc == RET_CODE_OK &&
                  classic::ReadState(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)),
                                     state) == RET_CODE_OK;
  if (!ok) {
    LogUsb("TestingTransducerAccess", "NKan=%d Не удалось прочитать состояние датчика", n);
    if (!Params->DecoderOff) {
      double now = 0;
      GetComputerTime(now);
      time = now;
      NotifyMessageListeners(now, MESSAGE_DECODER_OFF, 0);
    }
    // Both flags are set, so a later answer with the transducer present announces first the
    // decoder and then the transducer.
    Params->DecoderOff = 1;
    Params->DatchikOff = 1;
    if (rc == RET_CODE_DECODER_OFF) {
      CloseUSBDevice();  // gone: the next arrival brings it back
    } else if (DeviceOpen()) {
      SignalConnectionEvent();  // still plugged in: the thread starts it again
    }
    return RET_CODE_DECODER_OFF;
  }
  time = TicksToSeconds(state.ticks);
  LogUsb("TestingTransducerAccess", "Прочитано состояние датчика = Декодер подключился");
  if (Params->DecoderOff) {
    LogUsb("TestingTransducerAccess", "NKan=%d Передать сообщение декодер подключился", n);
    // After a loss DatchikOff is already 1, so an absent transducer is not reported below; this
    // flag lets Silence report it once.
    Reconnection = 1;
    NotifyMessageListeners(time, MESSAGE_DECODER_ON, 0);
  }
  Params->DecoderOff = 0;
  if (state.state != 0) {
    LogUsb("TestingTransducerAccess", "Десодер подключился, и датчик подключен NKan=%d", n);
    if (Params->DatchikOff) NotifyMessageListeners(time, MESSAGE_DATCHIK_ON, 0);
    Params->DatchikOff = 0;
    return RET_CODE_OK;
  }
  LogUsb("TestingTransducerAccess", "Десодер подключился, но датчик отключен NKan=%d", n);
  if (!Params->DatchikOff) NotifyMessageListeners(time, MESSAGE_DATCHIK_NOT_CONNECTED, 0);
  Params->DatchikOff = 1;
  return classic::kTransducerNotConnected;
}

void TDecoderD24::RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                                std::vector<std::string>& values) {
  names.emplace_back("1* - Command code\r\n");
  // The min keeps first() within range: an empty request gives the text of no bytes.
  values.push_back(classic::HexText(request.first(std::min<size_t>(request.size(), 1))));
}

void TDecoderD24::AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                               std::vector<std::string>& values) {
  names.emplace_back("1* - Length\r\n");
  values.push_back(classic::HexText(answer.first(std::min<size_t>(answer.size(), 2))));
}

int32_t TDecoderD24::GetDecoderDifferences(DecoderDifferences& out) {
  // Built from the channel's settings alone; nothing is asked of the unit.
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD24, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}
