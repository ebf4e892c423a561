/*
 * Reads the USB stream of a D14 decoder, rebuilds the service information that arrives one bit per
 * sample, and sends the decoder its control requests. On the reading thread ProcessBuffer gives
 * each block its time and each sample goes through ProcessSample, while ReceiveIdBit feeds the
 * receiver, whose events raise or clear EstID. EstID gates both the delivery of samples and GetID,
 * which answers from the stored information without asking the device; ReadTransducerParametrs
 * polls it. ExamineServiceInformation reads the stream itself with a receiver of its own and
 * leaves that shared state alone.
 */
#include "decoders/classic/decoder_d14.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <vector>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/classic_scaling.h"
#include "decoders/decoder_differences.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

// ---- TPotokReadD14 -----------------------------------------------------------------------------------

TPotokReadD14::TPotokReadD14(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadClassicUsb(logFlag, params, nKan, "TPotokReadD14", "potok-read-d14"),
      geometry_(d14::GeometryOf(params->D14_Old != 0)) {
  // The correction starts from the channel values; after that ProcessBuffer takes it from the
  // decoder, where SetDecoderParametrs can change it while the thread runs.
  if (Decoder()) D14().SetCorrection(Decoder()->GetChannelValues().Popravka[0]);
  // The first good read reports the transducer present and starts the serial search afresh.
  Params->DatchikOff = 1;
}

// The thread uses this class's members and overrides, so it has to end before they go.
TPotokReadD14::~TPotokReadD14() {
  JoinNow();
}

// The cast is unchecked: this thread may only be paired with a TDecoderD14.
TDecoderD14& TPotokReadD14::D14() const {
  return *static_cast<TDecoderD14*>(Decoder());
}

// Clearing EstID holds back the samples until the receiver accepts service information again.
// keepCount is handed to the receiver and decides whether its count survives the restart.
void TPotokReadD14::NachatPoiskID(bool keepCount) {
  receiver_.Restart(keepCount);
  Decoder()->EstID = 0;
  if (!keepCount) Log("NachatPoiskID", "Обнулили Каунт-----------");
}

// Stays in the loop only while reads time out; any other result goes straight to the caller. A
// silent stream is taken as a transducer that went off, and this is reported once because
// DatchikOff is then set.
int32_t TPotokReadD14::ReadFromDriver(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device) {
  TDecoderUSB& d = Usb();
  for (;;) {
    const int32_t rc = ReadOnce(got, device);
    if (rc != RET_CODE_INPUT_TIMEOUT) return rc;
    if (Terminated()) return RET_CODE_END_POTOK;
    Log("ReadFromDriver", "Пауза в приеме данных - Датчик отключился?");
    if (!Params->DatchikOff) {
      Params->DatchikOff = 1;
      Log("ReadFromDriver", "NKan=%d Передать сообщение датчик отключился", Nk(NKan));
      d.NotifyMessageListeners(LatestSeconds(), MESSAGE_DATCHIK_OFF, 0);
    } else if (d.Reconnection.exchange(0)) {
      Log("ReadFromDriver", "NKan=%d Передать сообщение датчик не подключен", Nk(NKan));
      d.NotifyMessageListeners(LatestSeconds(), MESSAGE_DATCHIK_NOT_CONNECTED, 0);
    }
    // Taken off meanwhile (a removal report): back to the wait for the adapter.
    if (Params->DecoderOff) return RET_CODE_INPUT_TIMEOUT;
  }
}

// Puts the time, the speed, the receiver and the block clock back to their start, so nothing from
// an earlier run enters the new one. The temperature of 1000 differs from a real reading, which
// makes the first one received go to the client.
void TPotokReadD14::ReadStarted() {
  latestTicks_ = 0;
  speed_.Reset();
  receiver_.Restart(false);
  clock_.Restart();
  lastPushedTemperature_ = 1000.0f;
}

void TPotokReadD14::TransducerBack() {
  TDecoder& d = *Decoder();
  NachatPoiskID(false);
  Log("Read", "Передать сообщение датчик подключился NKan=%d", Nk(NKan));
  Usb().Reconnection = 0;
  double now = 0;
  // The time comes from the computer, because the last stream time dates from before the pause.
  d.GetComputerTime(now);
  d.NotifyMessageListeners(now, MESSAGE_DATCHIK_ON, 0);
  // The pause must not be taken for the step between two neighbouring blocks.
  clock_.Restart();
}

bool TPotokReadD14::ProcessRead(std::span<const uint8_t> bytes) {
  ProcessBuffer(bytes);
  return true;
}

// Only whole blocks are walked; bytes behind the last whole block of a read are left out. Settings
// are fetched once per read, so a change takes effect with the next read and not in the middle of
// this one.
void TPotokReadD14::ProcessBuffer(std::span<const uint8_t> bytes) {
  TDecoder& d = *Decoder();
  const size_t blocks = bytes.size() / d14::kBlockSize;
  size_t start = 0;
  // The start of the stream is searched for in the first read only; later reads are processed from
  // their first block.
  if (firstRead_) {
    firstRead_ = false;
    start = d14::StreamStart(bytes.first(blocks * d14::kBlockSize), geometry_);
  }
  const ChannelValues values = d.GetChannelValues();
  const uint64_t reference = SecondsToTicksAt(d.TimeReferencePoint.load(), kDecoderTicksPerSecond);
  const double factor = d.ClockRateFactor.load();
  const float correction = D14().Correction();
  for (size_t b = start; b < blocks; ++b) {
    const std::span<const uint8_t, d14::kBlockSize> block =
        bytes.subspan(b * d14::kBlockSize).first<d14::kBlockSize>();
    // The raw time counts in units that depend on the geometry; the multiplier turns it into
    // decoder ticks.
    const uint64_t blockTicks = d14::RawBlockTime(block, geometry_) * geometry_.multiplier;
    const d14::BlockClock::Step step = clock_.Next(blockTicks);
    if (step.jump) {
      ++jumps_;
      Log("GetPreciseTimeInt", "Обнаружен скачек времени D14 ====================== Delta=%d NKan=%d",
          static_cast<int>(static_cast<int64_t>(blockTicks - previousBlockTicks_)), Nk(NKan));
      // A jump means lost blocks and so lost serial bits, which spoils a search in progress. Once
      // the information is accepted, the search is not restarted.
      if (!d.EstID) NachatPoiskID(false);
    }
    previousBlockTicks_ = blockTicks;
    // The reference is added before the factor is applied, so both are scaled: 1000 + 5000 ticks
    // with a factor of 1.001 give 6006.
    uint64_t t0 = blockTicks + reference;
    uint64_t stepTicks = step.stepTicks;
    // A factor of exactly 1 skips the trip through double, which would round tick counts above
    // 2^53.
    if (factor != 1.0) {
      t0 = static_cast<uint64_t>(static_cast<double>(t0) * factor);
      stepTicks = static_cast<uint64_t>(static_cast<double>(stepTicks) * factor);
    }
    for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
      const uint64_t t = t0 + i * stepTicks;
      // Set before the serial bit is handled, because ReceiveIdBit stamps a new temperature with
      // this time.
      latestTicks_ = t;
      const d14::Sample sample = d14::UnpackSample(block.subspan(i * geometry_.stride).first<3>());
      // The sample goes before its serial bit, so the one whose bit completes the service
      // information is not delivered; delivery starts with the next, even within the same block.
      if (d.EstID) ProcessSample(sample, t, values, correction, d);
      ReceiveIdBit(sample.serialBit);
    }
    ++blocks_;
  }
}

// Runs only while EstID is set, so scale_ and marksPerRevolution_ come from accepted information.
// The correction is added last and is not inverted: 100 with inversion, scale 0.01 and correction
// 0.5 gives -1 + 0.5 = -0.5.
void TPotokReadD14::ProcessSample(const d14::Sample& sample, uint64_t ticks, const ChannelValues& v,
                                  float correction, TDecoder& d) {
  double value = sample.value;
  if (v.AveragingFactor < 50 && d.UseSoftwareFilter && d.FilterIndexInUse.load() != 0) {
    // The filter belongs to the decoder object and is stepped under its mutex, since other threads
    // can reach it.
    std::lock_guard lock(d.FilterMutex());
    value = d.SoftFilter.Filter(value);
  }
  if (v.Inversion) value = -value;
  value = value * scale_ + correction;
  const double time = static_cast<double>(ticks) / kDecoderTicksPerSecond;
  // A period setting of 500 becomes 40,000,000 ticks.
  const double periodTicks = static_cast<double>(v.SpeedMeasurementPeriod) * 80000.0;
  // The speed and power are members, so each record below carries their current values, whether or
  // not this sample completed a measurement.
  if (speed_.Step(marksPerRevolution_, ticks, sample.mark, value, periodTicks, speedValue_, powerValue_)) {
    d.NotifySpeedListeners(time, speedValue_, powerValue_);
    d.SendSpeedToClient(static_cast<int64_t>(ticks), speedValue_, powerValue_);
  }
  // The same record serves all samples, so a listener must copy what it wants to keep after its
  // call.
  record_.Time = time;
  record_.Values[0] = static_cast<float>(value);
  record_.Values[DecoderDataRecord::kTemperature] = temperature_;
  record_.Values[DecoderDataRecord::kSpeed] = speedValue_;
  record_.Values[DecoderDataRecord::kPower] = powerValue_;
  d.CurrentTime = time;
  d.NotifyDataListeners(&record_);
  const std::array<float, 6> pushed{record_.Values[0], 0, 0, 0, 0, 0};
  d.SendDataToClient(time, pushed);
}

// Bits that complete nothing return at once. Each other event also refreshes the temperature, even
// when the information itself does not match.
void TPotokReadD14::ReceiveIdBit(bool bit) {
  const d14::ServiceInfoReceiver::Event event = receiver_.Push(bit);
  if (event == d14::ServiceInfoReceiver::Event::None) return;
  TDecoder& d = *Decoder();
  temperature_ = receiver_.Temperature();
  if (temperature_ != lastPushedTemperature_) {
    d.SendTemperatureToClient(static_cast<int64_t>(latestTicks_), temperature_);
    lastPushedTemperature_ = temperature_;
  }
  using Event = d14::ServiceInfoReceiver::Event;
  switch (event) {
    case Event::Mismatch:
      Log("Sdvig", "Новое не совпало со старым");
      // Stops the delivery of samples until the receiver accepts information again.
      d.EstID = 0;
      break;
    case Event::Match:
      Log("Sdvig", "Новое Совпало со старым");
      break;
    case Event::Accepted: {
      const ServiceInfoBytes& info = receiver_.Accepted();
      // Scale, marks and the stored copy are all set before EstID: the flag lets samples through
      // here and lets GetID read the copy from other threads.
      scale_ = classic::SampleScale(info[1]);
      // Two bytes, low byte first: 60 and 0 at offsets 5 and 6 give 60 marks.
      marksPerRevolution_ = byte_image::GetLe<uint16_t>(info.data() + 5);
      speed_.Reset();
      D14().TakeAcceptedServiceInfo(info);
      d.EstID = 1;
      Log("Sdvig", "Правильный идентификатор!!!!!!!!!!! CountID=%d", receiver_.Count());
      d.NotifyMessageListeners(LatestSeconds(), MESSAGE_POLUCHEN_ID, 0);
      break;
    }
    case Event::Distorted:
      Log("Sdvig", "ИСКАЖЕНИЕ: служебная информация не совпадает со старой");
      // Reported only: EstID stays set, and samples go on with the accepted scale.
      d.NotifyMessageListeners(LatestSeconds(), MESSAGE_BAD_ID, 0);
      break;
    case Event::Same:
    case Event::None:
      break;
  }
}

// ---- TDecoderD14 -------------------------------------------------------------------------------------

TDecoderD14::TDecoderD14(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager)
    : TDecoderUSB(nKan, debugFlag, params, kProduct, manager) {}

// Close has to run here, while the overrides of this class can still be called.
TDecoderD14::~TDecoderD14() {
  Close();
}

std::unique_ptr<TPotokReadBASE> TDecoderD14::MakePotokRead() {
  return std::make_unique<TPotokReadD14>(DebugFlag, Params, NKan);
}

int32_t TDecoderD14::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                 int32_t& answerLength) {
  // The function is the request's first byte; a one-byte answer is the result.
  IoOutput out;
  const int32_t rc = TransferRequest([](uint8_t first) { return first; }, request, answer, answerLength, out);
  if (rc != RET_CODE_OK) return rc;
  // An empty or longer answer counts as success, and the caller judges its content by
  // answerLength. A single byte of 0 is success as well, if RET_CODE_OK is 0, and another value is
  // returned as the error.
  return out.size == 1 ? out.bytes[0] : RET_CODE_OK;
}

// Raw framing with number 0; the length written to requestLength is what the caller has to send.
void TDecoderD14::BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                               int32_t& requestLength) {
  requestLength =
      static_cast<int32_t>(classic::BuildRequest(classic::Framing::Raw, 0, command, data, request));
}

void TDecoderD14::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Raw, answer, data, dataLength);
}

int32_t TDecoderD14::SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) {
  Log("SetPreciseCurrentTime", "Посылка запроса IOCTL_NachatIzm NKan=%d", Nk(NKan));
  // The probe uses the same start byte as DecoderStart.
  return PreciseTimeWithProbe(classic::kD14StartByte, "IOCTL_NachatIzm", false, referencePoint, deliveryTime);
}

// Sends nothing and ignores the time given; the call succeeds so that common code can go on.
int32_t TDecoderD14::SetDecoderCurrentTime(double) {
  return RET_CODE_OK;
}

// Of the six corrections only the first is sent. The start byte leads the data because SendRequest
// takes the first byte as the function.
int32_t TDecoderD14::DecoderStart(uint8_t streamingMode, uint16_t averagingFactor,
                                  uint32_t speedMeasurementPeriod, std::span<const float, 6> corrections,
                                  uint8_t vneshnDatchSkor) {
  const auto data = EncodeStartMeasuring(streamingMode, averagingFactor, corrections[0],
                                         speedMeasurementPeriod, vneshnDatchSkor);
  std::array<uint8_t, 1 + kStartMeasuringDataSize> request{};
  request[0] = classic::kD14StartByte;
  std::copy(data.begin(), data.end(), request.begin() + 1);
  LogUsb("DecoderStart", "Посылка запроса IOCTL_NachatIzm NKan=%d", Nk(NKan));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  if (SendRequest(request, answer, length) != RET_CODE_OK) {
    LogUsb("DecoderStart", "Ошибка при обработке запроса IOCTL_NachatIzm NKan=%d", Nk(NKan));
    // Each failure, whether of the transfer or a one-byte refusal by the device, is reported as
    // this one code.
    return classic::kStartRefused;
  }
  return RET_CODE_OK;
}

// Unlike DecoderStop it neither checks DecoderOff nor clears EstID.
int32_t TDecoderD14::StopDevice() {
  const std::array<uint8_t, 1> request{classic::kD14StopByte};
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return SendRequest(request, answer, length);
}

int32_t TDecoderD14::DecoderStop(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  if (Params->DecoderOff) {
    LogUsb("DecoderStop", "Декодер не подключен NKan=%d", Nk(NKan));
    return RET_CODE_DECODER_OFF;
  }
  const std::array<uint8_t, 1> request{classic::kD14StopByte};
  const int32_t rc = SendRequest(request, answer, answerLength);
  // Codes strictly between these two leave EstID as it was. Any other result, codes from
  // RET_CODE_FIRST_ANSWERED up included, goes on to clear it, so GetID refuses until new
  // information is accepted.
  if (rc > RET_CODE_OK && rc < RET_CODE_FIRST_ANSWERED) return rc;
  EstID = 0;
  return rc;
}

int32_t TDecoderD14::GetID(std::span<uint8_t> answer, int32_t& answerLength) {
  answerLength = 0;
  if (!EstID) {
    LogUsb("GetID", "Не установлен признак EstID");
    return classic::kServiceInfoNotYetRead;
  }
  const ServiceInfoBytes info = ServiceInfoCopy();
  // A smaller buffer gets the leading part, and answerLength tells how much.
  const size_t n = std::min(info.size(), answer.size());
  std::copy_n(info.begin(), n, answer.begin());
  answerLength = static_cast<int32_t>(n);
  return RET_CODE_OK;
}

// Called on the reading thread before it raises EstID, so GetID does not copy information that is
// out of date.
void TDecoderD14::TakeAcceptedServiceInfo(const ServiceInfoBytes& info) {
  StoreServiceInfo(info);
}

// Waits before each look and returns as soon as the channel is closed. A setting below 1 still
// gives one look.
int32_t TDecoderD14::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  if (!DeviceOpen()) return RET_CODE_DECODER_OFF;
  const Timeouts& t = CurrentTimeouts();
  const int32_t attempts = std::max(t.classicUsbIdAttempts, 1);
  for (int32_t i = 0; i < attempts; ++i) {
    // "TempEventD14": nobody signals it but the close of the channel.
    if (ClosedEvent().Wait(NonNegativeMs(t.classicUsbIdPauseMs))) return RET_CODE_END_POTOK;
    std::array<uint8_t, kServiceInfoSize> answer{};
    int32_t length = 0;
    // The length is checked too, since only a complete copy may be accepted.
    if (GetID(answer, length) == RET_CODE_OK && length == static_cast<int32_t>(kServiceInfoSize)) {
      AcceptServiceInformation(answer, info, idText);
      return RET_CODE_OK;
    }
  }
  LogUsb("ReadTransducerParametrs", "Не удалось получить ID i=%d", attempts);
  return classic::kServiceInfoNotFound;
}

int32_t TDecoderD14::ExamineServiceInformation(ServiceInfoBytes& info) {
  // The local pointer keeps the device object alive for the whole search, even if the channel lets
  // go of it meanwhile.
  std::shared_ptr<TBulkUsbDevice> device = Device();
  if (!device) return RET_CODE_DECODER_OFF;
  const Timeouts& t = CurrentTimeouts();
  const d14::Geometry g = d14::GeometryOf(Params->D14_Old != 0);
  d14::ServiceInfoReceiver receiver;
  std::vector<uint8_t> buffer(TPotokReadClassicUsb::kReadSize);
  // A steady clock, so setting the system time cannot stretch or cut the search.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(NonNegativeMs(t.classicUsbExamineMs));
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // A single read never outlasts the deadline: with 300 ms left and a read time of 1000 ms it
    // waits 300.
    const int32_t slice =
        static_cast<int32_t>(std::min<int64_t>(left.count(), std::max(t.classicUsbReadMs, 1)));
    int32_t got = 0;
    const int32_t rc = device->ReadStream(buffer, got, slice, &ClosedEvent());
    // A quiet spell does not end the search; the receiver keeps the bits it has.
    if (rc == RET_CODE_INPUT_TIMEOUT) continue;
    if (rc != RET_CODE_OK) return rc;
    for (size_t b = 0; b + d14::kBlockSize <= static_cast<size_t>(got); b += d14::kBlockSize) {
      for (size_t i = 0; i < d14::kSamplesPerBlock; ++i) {
        const d14::Sample s =
            d14::UnpackSample(std::span<const uint8_t, 3>(buffer.data() + b + i * g.stride, 3));
        // info is written only on acceptance, so on any other result the caller's bytes are
        // untouched.
        if (receiver.Push(s.serialBit) == d14::ServiceInfoReceiver::Event::Accepted) {
          info = receiver.Accepted();
          return RET_CODE_OK;
        }
      }
    }
  }
  return classic::kServiceInfoNotFound;
}

// Nothing is sent to the device: the first correction is applied in software from the next read
// on, and the other arguments are ignored.
int32_t TDecoderD14::SetDecoderParametrs(uint16_t, uint16_t, std::span<const float, 6> corrections) {
  SetCorrection(corrections[0]);
  return RET_CODE_OK;
}

// The information passed in is not used; a fixed request goes to the device, and any error of the
// transfer is replaced by kD14EepromWriteFailed.
int32_t TDecoderD14::SaveToEEPROM(const ServiceInfoBytes&) {
  if (!DeviceOpen()) return RET_CODE_DECODER_OFF;
  std::array<uint8_t, 2> out{};
  int32_t got = 0;
  int32_t rc = DoIoControl(classic::kIoctlFunctionEeprom, classic::kD14SaveEepromRequest, out, got);
  if (rc != RET_CODE_OK) {
    rc = classic::kD14EepromWriteFailed;
  } else {
    LogUsb("SaveToEEPROM", "IOCTL_ZapisEEPROM прошла успешно");
  }
  LogUsb("SaveToEEPROM", "Выход kod=%d", rc);
  return rc;
}

int32_t TDecoderD14::SendRawCommand(std::span<const uint8_t> bytes) {
  if (!DeviceOpen()) return RET_CODE_DECODER_OFF;
  std::array<uint8_t, 4 + 255> request{};
  const size_t n = classic::BuildD14RawWrite(bytes, 0, request);
  // A length of 0 means no request could be built from these bytes, so nothing is sent.
  if (n == 0) return RET_CODE_DATA_DISTORSION;
  std::array<uint8_t, 4 + 255> out{};
  int32_t got = 0;
  // Only the n bytes built are sent, and the answer gets a buffer of the same length.
  return DoIoControl(classic::kIoctlFunctionEeprom, std::span<const uint8_t>(request.data(), n),
                     std::span<uint8_t>(out.data(), n), got);
}

int32_t TDecoderD14::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesBase, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}
