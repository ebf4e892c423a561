/*
 * Runs the reading thread of a decoder that streams over a COM port, and the channel object that
 * owns this thread. Read tops up a buffer through ReadFromCOMPort, lets AnalizKodaZavershenia turn
 * the result into connection flags and messages, and hands full buffers to ProcessBuffer, which
 * cuts them into frames. TakeFrame feeds the serial bit of each frame to the receiver and passes
 * the samples on only while EstID is set. SerialBlockReceived sets EstID after it has published
 * the service information under builtLock_, where ReadTransducerParametrs polls for it from other
 * threads. Open, Close and StopThread share the thread pointers under threadLock_.
 */
#include "decoders/classic/decoder_com.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "decoders/classic/classic_commands.h"
#include "decoders/classic/classic_scaling.h"
#include "decoders/sensor_params.h"
#include "foundation/com_list.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace {

// Clamps configured times before they go to a wait: -5 becomes 0, so a negative setting cannot
// reach it.
int NonNegative(int32_t v) {
  return v < 0 ? 0 : v;
}

// std::tm counts years from 1900 and months from 0, so 124 and 0 become 2024 and 1. localtime_r
// fills the caller's own struct, which keeps this usable on several threads.
CalendarDate Today() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  return CalendarDate{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday};
}

}  // namespace

// ---- TPotokReadCOM -----------------------------------------------------------------------------------

TPotokReadCOM::TPotokReadCOM(bool createSuspended, uint8_t comPort, uint8_t logFlag, DecoderParams* params,
                             uint32_t nKan)
    : TPotokReadBASE(createSuspended, logFlag, params, nKan), comPort_(comPort) {
  SetLogClassName("TPotokReadCOM");
}

// The thread runs Read of this class and uses its port and receiver, so it has to end before these
// members are destroyed; in the base destructor they would already be gone.
TPotokReadCOM::~TPotokReadCOM() {
  JoinNow();
}

// The cast is unchecked: this thread may only be paired with a TDecoderCOM.
TDecoderCOM& TPotokReadCOM::Com() const {
  return *static_cast<TDecoderCOM*>(Decoder());
}

bool TPotokReadCOM::CreateComPort() {
  if (port_.OpenCom(comPort_) != platform::SerialStatus::Ok) {
    Log("CreateComPort", "Не удалось открыть COM-порт № %d", comPort_);
    return false;
  }
  platform::SerialSettings s;
  s.baudRate = 115200;
  s.dataBits = 8;
  s.parity = platform::kParityOdd;
  s.stopBits = platform::kStopOne;
  if (port_.Configure(s) != platform::SerialStatus::Ok) {
    Log("CreateComPort", "Не удалось выполнить SetCommState для COM-порт=%d:\r\n%s", comPort_,
        std::strerror(port_.lastError()));
    // The port must not stay open half configured: ReadFromCOMPort would take an open port as
    // ready and never try to set it up again.
    port_.Close();
    return false;
  }
  // A pty has no modem lines; the port works all the same.
  port_.SetDtr(true);
  port_.SetRts(false);
  // Drops what was queued before the settings were in force, so the frame search starts on bytes
  // received with them.
  port_.Purge(platform::PurgeWhat::Both);
  return true;
}

// Does nothing on a port that is already closed, as it is after the device has gone.
void TPotokReadCOM::ClosePort() {
  if (!port_.IsOpen()) return;
  port_.Purge(platform::PurgeWhat::Both);
  port_.Close();
}

// Looks in the port list first, so a missing adapter does not log a failed open on each read. The
// names are compared whole: COM3 does not match COM30.
bool TPotokReadCOM::ReopenComPort() {
  std::vector<std::string> list;
  GetListCOM(list);
  if (std::find(list.begin(), list.end(), "COM" + std::to_string(comPort_)) == list.end()) return false;
  if (!CreateComPort()) return false;
  Log("ReadFromCOMPort", "COM-порт=%d открыт снова", comPort_);
  return true;
}

int32_t TPotokReadCOM::ReadFromCOMPort(uint8_t* buffer, size_t count, size_t& got) {
  // Set before the first return, since Read sizes its buffer by got whatever the result is.
  got = 0;
  // A port that went away (an adapter pulled out) is opened again as soon as it is listed; until
  // then the decoder is off.
  if (!port_.IsOpen() && !ReopenComPort()) return RET_CODE_DECODER_OFF;
  // The stop event's descriptor goes into the wait, so a stop request ends a read that is still
  // waiting for bytes.
  const platform::SerialStatus st =
      port_.Read(buffer, count, got, {NonNegative(CurrentTimeouts().d11ReadMs), platform::kSerialNoLimit},
                 StopEvent().fd());
  switch (st) {
    case platform::SerialStatus::Ok:
      return got == count ? RET_CODE_OK : RET_CODE_INPUT_TIMEOUT;
    case platform::SerialStatus::Stopped:
      return RET_CODE_END_POTOK;
    case platform::SerialStatus::Timeout:
      // A time-out with no bytes means the decoder is off; with some it is only a short read. Of
      // 100 bytes asked, 0 gives RET_CODE_DECODER_OFF and 40 gives RET_CODE_INPUT_TIMEOUT with got
      // = 40.
      if (got == 0) {
        Log("ReadFromCOMPort", "Таймаут при чтении данных из COM порта (декодер отключился)");
        return RET_CODE_DECODER_OFF;
      }
      Log("ReadFromCOMPort", "Длина прочитанная меньше, чем просили (таймаут)");
      return RET_CODE_INPUT_TIMEOUT;
    case platform::SerialStatus::Gone:
      Log("ReadFromCOMPort", "COM-порт=%d пропал (устройство отключено) KodOsh=%.08x", comPort_,
          static_cast<unsigned>(port_.lastError()));
      // Closing is what sends the next read through ReopenComPort. The error is logged first,
      // while the port still holds it.
      port_.Close();
      return RET_CODE_DECODER_OFF;
    default:
      Log("ReadFromCOMPort", "Ошибка ReadFile для COM-порт=%d KodOsh=%.08x Errors=%.08x", comPort_,
          static_cast<unsigned>(port_.lastError()), 0u);
      // The port stays open here, so the next read tries it again, without the input queued around
      // the error.
      port_.Purge(platform::PurgeWhat::Input);
      return RET_CODE_IO_ERROR;
  }
}

// Sends connection messages on a change of state, not on each read. Open sets both flags to 1, so
// the first full read reports the decoder and then the transducer as connected. A short read takes
// the same path as an I/O error at the end.
int32_t TPotokReadCOM::AnalizKodaZavershenia(int32_t result) {
  TDecoder& d = *Decoder();
  if (result == RET_CODE_OK) {
    if (Params->DecoderOff) {
      Log("AnalizKodaZavershenia", "Декодер подключился");
      Params->DecoderOff = 0;
      // Done before the listeners are told, so that one asking for the service information from
      // inside the call does not get that of the earlier connection.
      ResetSerialChannel();
      d.NotifyMessageListeners(Now(), MESSAGE_DECODER_ON, 1);
    }
    if (Params->DatchikOff) {
      Log("AnalizKodaZavershenia", "Датчик подключился");
      Params->DatchikOff = 0;
      ResetSerialChannel();
      d.NotifyMessageListeners(Now(), MESSAGE_DATCHIK_ON, 1);
    }
    return RET_CODE_OK;
  }
  if (result == RET_CODE_DECODER_OFF) {
    if (!Params->DecoderOff) {
      Log("AnalizKodaZavershenia", "Декодер отключился");
      Params->DecoderOff = 1;
      d.NotifyMessageListeners(Now(), MESSAGE_DECODER_OFF, 1);
    }
    return result;
  }
  Log("AnalizKodaZavershenia", "Ошибка ввода-вывода");
  if (!Params->DecoderOff && !Params->DatchikOff) {
    // One message per run of errors: five failed reads in a row send it once, and Read sets the
    // count back to 0 after a full read.
    if (ioErrors_++ == 0) d.NotifyMessageListeners(Now(), MESSAGE_IO_ERROR, 1);
  }
  return result;
}

// Drops the partly collected bits, the accepted code, EstID and the published information
// together, so that the next block is accepted as a first one. sampleCounter_ is left alone:
// sample time goes on from where it stopped.
void TPotokReadCOM::ResetSerialChannel() {
  serial_.Reset();
  codeAccepted_ = false;
  Decoder()->EstID = 0;
  Com().WithdrawServiceInfo();
}

// The first block after a reset sets up scaling and speed and raises EstID; later blocks bring a
// new temperature and are only compared with the accepted code.
void TPotokReadCOM::SerialBlockReceived(const d11::SerialBlock& block) {
  TDecoder& d = *Decoder();
  const d11::SerialCode code = d11::DecodeSerialBlock(block);
  temperature_ = code.temperature;
  if (temperature_ != lastPushedTemperature_) {
    d.SendTemperatureToClient(static_cast<int64_t>(SecondsToTicksAt(Now(), kDecoderTicksPerSecond)),
                              temperature_);
    lastPushedTemperature_ = temperature_;
  }
  if (!d.EstID) {
    acceptedHigh_ = code.high;
    acceptedLow_ = code.low;
    codeAccepted_ = true;
    id10_ = code.id10;
    Log("Sdvig", "Принят ID10=%d", static_cast<int>(id10_));
    SensorPassport passport;
    CSensorParams().GetSensorParams(static_cast<int32_t>(id10_), passport);
    const ServiceInfoBytes info =
        d11::BuildServiceInfo(id10_, code.temperatureCode, passport.Field28, Today());
    scale_ = classic::SampleScale(info[1]);
    // The samples before this frame went uncounted, but their mark bit says whether the first
    // counted one is a rising mark.
    speed_.Reset(info[5], d11::ReportingInterval(id10_), lastMark_);
    // Published before EstID is set and the message goes out, so a listener that reacts to the
    // message finds the information in place.
    Com().PublishServiceInfo(info, id10_);
    d.EstID = 1;
    d.NotifyMessageListeners(Now(), MESSAGE_POLUCHEN_ID, 1);
    return;
  }
  // A differing code is reported but not adopted: the accepted code, the scale and EstID stay, and
  // each further differing block is reported again.
  if (codeAccepted_ && (code.high != acceptedHigh_ || code.low != acceptedLow_)) {
    Log("Sdvig", "ИСКАЖЕНИЕ: новая служебная информация не совпадает со старой");
    d.NotifyMessageListeners(Now(), MESSAGE_BAD_ID, 1);
  }
}

// Filter, sign, scale and correction are applied in this order, so the correction is neither
// filtered nor inverted. With a value of 2, inversion on, scale 0.5 and correction 0.1 the result
// is -2 * 0.5 + 0.1 = -0.9.
void TPotokReadCOM::SampleStep(double t, d11::Sample sample) {
  TDecoder& d = *Decoder();
  const ChannelValues v = d.GetChannelValues();
  double value = sample.value;
  if (v.AveragingFactor < 50 && d.UseSoftwareFilter && d.FilterIndexInUse.load() != 0) {
    // The filter belongs to the decoder object, which other threads can reach, so it is stepped
    // under the decoder's mutex.
    std::lock_guard lock(d.FilterMutex());
    value = d.SoftFilter.Filter(value);
  }
  if (v.Inversion) value = -value;
  value = value * scale_ + v.Popravka[0];
  d11::SpeedReport report;
  // The report has a time of its own, which is used for the speed messages instead of t.
  if (speed_.Step(t, sample.mark, value, report)) {
    d.NotifySpeedListeners(report.time, report.speed, report.power);
    d.SendSpeedToClient(static_cast<int64_t>(SecondsToTicksAt(report.time, kDecoderTicksPerSecond)),
                        report.speed, report.power);
  }
  // One record is reused for all samples, so a listener that needs the values after its call must
  // copy them.
  record_ = DecoderDataRecord{};
  record_.Time = t;
  record_.Values[0] = static_cast<float>(value);
  record_.Values[DecoderDataRecord::kTemperature] = temperature_;
  record_.Values[DecoderDataRecord::kSpeed] = speed_.Speed();
  record_.Values[DecoderDataRecord::kPower] = speed_.Power();
  d.CurrentTime = t;
  d.NotifyDataListeners(&record_);
  const std::array<float, 6> values{record_.Values[0], 0, 0, 0, 0, 0};
  d.SendDataToClient(t, values);
}

// Before the service information is known, a lost frame also loses a serial bit, so the collection
// starts over. Afterwards the information is kept, and a run of faults gives one message until
// TakeFrame takes a valid frame again.
void TPotokReadCOM::SyncFault() {
  Log("Read", "Сбой синхронизации");
  ++syncFaults_;
  inSync_ = false;
  if (!Decoder()->EstID) {
    ResetSerialChannel();
  } else if (!syncFaultReported_) {
    syncFaultReported_ = true;
    Decoder()->NotifyMessageListeners(Now(), MESSAGE_SBOI_SYNCHRO, 1);
  }
}

void TPotokReadCOM::TakeFrame(std::span<const uint8_t, d11::kFrameSize> frame) {
  syncFaultReported_ = false;
  inSync_ = true;
  d11::SerialBlock block;
  // Must come before lastMark_ is updated: SerialBlockReceived hands lastMark_ to the speed
  // computer as the mark of the sample before this frame.
  if (serial_.Push(d11::SerialBit(frame), block)) SerialBlockReceived(block);
  const d11::Sample samples[2] = {d11::UnpackSample(frame[0], frame[1]),
                                  d11::UnpackSample(frame[2], frame[3])};
  lastMark_ = samples[1].mark;
  // Tested after the serial bit was pushed, so the frame that completes the first block already
  // has its own two samples counted.
  if (!Decoder()->EstID) return;
  for (const d11::Sample& s : samples) {
    // Time is counter times period, not a running sum, so rounding errors do not pile up. The
    // first counted sample has time 0.
    currentTime_ = static_cast<double>(sampleCounter_++) * d11::kSamplePeriod;
    SampleStep(currentTime_, s);
  }
}

// begin counts the bytes dealt with. The search finds a frame start, the walk takes frames from
// there, and a fault leads back to the search. On a stop the buffer is left as it is, since Read
// then ends.
bool TPotokReadCOM::ProcessBuffer(std::vector<uint8_t>& buffer) {
  size_t begin = 0;
  const size_t n = buffer.size();
  for (;;) {
    if (Terminated()) return false;
    const std::span<const uint8_t> rest(buffer.data() + begin, n - begin);
    const d11::FrameStart start = d11::FindFrameStart(rest);
    if (start.kind == d11::StartKind::ShortTail) {
      if (!rest.empty()) Log("Read", "Пропустить короткий хвост");
      break;
    }
    if (start.kind == d11::StartKind::None) {
      // No frame starts here: the last three bytes may begin one.
      begin += start.position;
      break;
    }
    if (start.kind == d11::StartKind::Shifted) {
      // Frames follow each other without a gap, and a read ends anywhere in the stream (its
      // partial frame is kept): bytes to skip after a valid frame are foreign, wherever the
      // read boundary fell.
      if (inSync_) SyncFault();
      Log("FindBeginTrueFrame", "Сдвигаем данные длиной %d на %d байт влево",
          static_cast<int>(rest.size() - start.position), static_cast<int>(start.position));
      begin += start.position;
    }
    // The walk: frame after frame until a fault, which goes back to the search.
    bool fault = false;
    // With 10 bytes left the walk takes the frames at 0 and 4, and the last 2 bytes wait for the
    // next read.
    while (begin + d11::kFrameSize <= n) {
      if (Terminated()) return false;
      const std::span<const uint8_t, d11::kFrameSize> frame(buffer.data() + begin, d11::kFrameSize);
      if (!d11::IsValidFrame(frame)) {
        // begin stays on the faulty frame, so the search looks for a start among its bytes too.
        SyncFault();
        fault = true;
        break;
      }
      TakeFrame(frame);
      begin += d11::kFrameSize;
    }
    if (!fault) break;
  }
  // Moves the unfinished tail to the front, where Read expects it.
  buffer.erase(buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(begin));
  return true;
}

void TPotokReadCOM::Read() {
  platform::SetCurrentThreadName("potok-read-com");
  Log("Read", "Старт потока чтения данных");
  sampleCounter_ = 0;
  currentTime_ = 0;
  record_ = DecoderDataRecord{};
  // A start value unlike a real reading, so that the first temperature received is pushed to the
  // client.
  lastPushedTemperature_ = 1000.0f;
  speed_.Reset(0, 2.0);
  lastMark_ = false;
  inSync_ = false;
  ResetSerialChannel();
  // A failed first open ends the thread. Waiting for the port to be listed again is only for one
  // that has been open before.
  if (!CreateComPort()) {
    Log("Read", "Не удалось открыть СОМ-порт");
    return;
  }
  std::vector<uint8_t> buffer;
  buffer.reserve(d11::kReadSize);
  for (;;) {
    // The tail of the last read (a part of a frame) stays in front; the read tops the buffer up.
    const size_t held = buffer.size();
    buffer.resize(d11::kReadSize);
    size_t got = 0;
    // Asks only for what is missing. After a time-out the held part can be far longer than a piece
    // of a frame: if 40 of 100 bytes came, the next read asks for 60 and puts them behind the 40.
    const int32_t rc = ReadFromCOMPort(buffer.data() + held, d11::kReadSize - held, got);
    buffer.resize(held + got);
    ++reads_;
    if (rc == RET_CODE_END_POTOK || Terminated()) {
      Log("Read", "Запрошен выход из потока");
      break;
    }
    if (AnalizKodaZavershenia(rc) != RET_CODE_OK) {
      // What came before a time-out is kept and read on with the next bytes; after a pause
      // or an error the stream may start anew, so finding its start again is no fault.
      inSync_ = false;
      if (!PauseWithTest(static_cast<uint32_t>(NonNegative(CurrentTimeouts().d11ErrorPauseMs)))) break;
      continue;
    }
    ioErrors_ = 0;
    if (!ProcessBuffer(buffer)) {
      Log("Read", "Запрошен выход из потока");
      break;
    }
  }
  ClosePort();
  Log("Read", "Завершение потока чтения данных");
}

// ---- TDecoderCOM -------------------------------------------------------------------------------------

TDecoderCOM::TDecoderCOM(uint32_t nKan, uint8_t comPort, uint8_t debugFlag, DecoderParams* params)
    : TDecoder(nKan, debugFlag, params), comPort_(comPort) {}

// The thread pushes samples to the client, so it is stopped before the connector is closed.
TDecoderCOM::~TDecoderCOM() {
  Close();
  CloseServerConnector();
}

std::unique_ptr<TDecoderCOM> CreateD11Decoder(uint32_t nKan, uint8_t comPort, uint8_t debugFlag,
                                              DecoderParams* params) {
  return MakeDecoder<TDecoderCOM>(nKan, comPort, debugFlag, params);
}

// With a thread already running it succeeds at once and ignores both arguments.
int32_t TDecoderCOM::Open(int64_t startCounter, uint8_t streamingMode) {
  std::lock_guard lock(threadLock_);
  if (thread_) return RET_CODE_OK;
  // A thread that was closed from its own listener may still be finishing, so it is joined before
  // the state it uses is set anew.
  if (endedThread_) {
    endedThread_->StopPotok();
    endedThread_.reset();
  }
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  // The event is manual-reset and stays set after Close; left so, each wait in
  // ReadTransducerParametrs would end at once with RET_CODE_END_POTOK.
  closed_.Reset();
  Params->DecoderObject = this;
  // Nothing is known of the unit until its stream arrives.
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  EstID = 0;
  // Created suspended, so that thread_ and PotokRead are in place before its first listener call.
  thread_ = TPotokReadBASE::Create<TPotokReadCOM>(true, comPort_, DebugFlag, Params, NKan);
  PotokRead = thread_.get();
  thread_->Start();
  return RET_CODE_OK;
}

TPotokReadCOM* TDecoderCOM::Thread() {
  std::lock_guard lock(threadLock_);
  return thread_.get();
}

void TDecoderCOM::StopThread() {
  std::lock_guard lock(threadLock_);
  if (!thread_) return;
  if (thread_->IsCurrentThread()) {
    // A listener closes the channel from inside a call on the reading thread: it cannot join itself.
    thread_->RequestStop();
    // Read is still running further up this very stack, so the object has to live on until another
    // thread joins it.
    endedThread_ = std::move(thread_);
    return;
  }
  thread_->StopPotok();  // joins whatever its result
  thread_.reset();
  PotokRead = nullptr;
}

int32_t TDecoderCOM::Close() {
  TDecoder::Close();
  // Set before the thread is stopped, so a caller waiting in ReadTransducerParametrs leaves
  // without sitting out its pause.
  closed_.Set();
  StopThread();
  {
    std::lock_guard lock(threadLock_);
    // Also collects a thread left by an earlier Close from a listener; on that thread itself the
    // join is put off again.
    if (endedThread_ && !endedThread_->IsCurrentThread()) {
      endedThread_->StopPotok();
      endedThread_.reset();
      PotokRead = nullptr;
    }
  }
  return RET_CODE_OK;
}

double TDecoderCOM::GetSamplePeriod() {
  return d11::kReportedSamplePeriod;
}

// The bytes, the number and the flag change under one lock, so a reader cannot get the bytes of
// one transducer with the number of another.
void TDecoderCOM::PublishServiceInfo(const ServiceInfoBytes& info, uint32_t id10) {
  std::lock_guard lock(builtLock_);
  builtInfo_ = info;
  builtId10_ = id10;
  built_ = true;
}

// Only the flag is cleared; the old bytes stay but are not read until the next publication.
void TDecoderCOM::WithdrawServiceInfo() {
  std::lock_guard lock(builtLock_);
  built_ = false;
}

// Pauses before each look, the first included: 3 attempts of 200 ms give up after about 600 ms.
int32_t TDecoderCOM::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  {
    // Held for the check only, since Close needs this lock while the waits below are running.
    std::lock_guard lock(threadLock_);
    if (!thread_) return RET_CODE_DECODER_OFF;
  }
  const Timeouts& t = CurrentTimeouts();
  for (int32_t attempt = 0; attempt < std::max(t.d11IdAttempts, 1); ++attempt) {
    platform::Event wait;  // "TempEventCOM": nobody signals it; Close ends the wait
    platform::Event* events[2] = {&wait, &closed_};
    // Index 1 is closed_; a wait that merely runs out goes on to look for the information.
    if (platform::WaitAny(events, NonNegative(t.d11IdPauseMs)) == 1) return RET_CODE_END_POTOK;
    ServiceInfoBytes built{};
    uint32_t id10 = 0;
    {
      std::lock_guard lock(builtLock_);
      if (!built_ || !EstID) continue;
      built = builtInfo_;
      id10 = builtId10_;
    }
    StoreServiceInfo(built);
    info = built;
    if (idText) {
      char text[16];
      // Pads to at least five digits: 123 becomes 00123.
      std::snprintf(text, sizeof text, "%.05d", static_cast<int>(id10));
      *idText = text;
    }
    return RET_CODE_OK;
  }
  return classic::kServiceInfoNotFound;
}
