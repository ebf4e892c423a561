/*
 * Runs a measuring channel over an RS-232 port. Open creates the serial link and then either
 * starts the reading thread, which brings the device up by itself, or does the bring-up in the
 * caller and returns when the device is ready. Requests and the stream share that one link; it
 * sits behind linkLock_ and is handed out as a shared pointer, so it can be replaced or closed
 * while another thread waits on it. Stream blocks are checked against the length expected for the
 * averaging factor before they are processed. A lost connection can be noticed by a request or by
 * the thread, and an atomic flag keeps it to one message.
 */
#include "decoders/q7/decoder_d31.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>

#include "decoders/data_processing.h"
#include "decoders/decoder_differences.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

namespace {

constexpr char kD31LogClass[] = "TDecoderD31";

// A factor of 0 is chosen from the baud rate and written into the record before the base
// constructors derive the sample periods and the records per push from it.
DecoderParams* WithAveragingFactor(DecoderParams* params, uint32_t baudRate) {
  // A factor set by the user is kept, and a null record passes through untouched.
  if (params != nullptr && params->AveragingFactor == 0) {
    params->AveragingFactor = TDecoderD31::AveragingFactorForBaud(baudRate);
  }
  return params;
}

// The D31 stream's data processing: a message that does not fit the block the decoder asked for
// reaches no listener.
class TD31DataProcessing final : public TComp1_DataProcessing {
 public:
  TD31DataProcessing(TDecoderD31* decoder, uint8_t logFlag, uint32_t nKan, DecoderParams* params)
      : TComp1_DataProcessing(decoder, logFlag, nKan, params), d31_(decoder) {}

  int32_t ReadDataProcessing(std::span<const uint8_t> message) override {
    // The check comes before the base processing, so a refused block changes nothing there. A
    // message shorter than its head passes the check and is left to the base.
    if (!d31_->StreamMessageFits(message)) return RET_CODE_DATA_DISTORSION;
    return TComp1_DataProcessing::ReadDataProcessing(message);
  }

 private:
  TDecoderD31* const d31_;
};

}  // namespace

// ---- TPotokReadD31 ---------------------------------------------------------------------------------

TPotokReadD31::TPotokReadD31(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Family(createSuspended, logFlag, params, nKan, "TPotokReadD31") {
  // The decoder's flag starts as "connected", like the base thread's own, so that a device missing
  // at the very first try is still reported once.
  decoder().MarkConnectedAnnounced();
}

TPotokReadD31::~TPotokReadD31() {
  // The thread calls the virtual hooks of this class, so it has to end before this part of the
  // object is destroyed; the join in the base destructor would come too late for that.
  JoinNow();
}

int32_t TPotokReadD31::WaitAdapter() {
  const int n = static_cast<int>(NKan);
  TDecoderD31& d = decoder();
  Log("Read", "Ожидание подключения RS-232 устройства NKan=%d", n);
  // False also comes back when the decoder has no link, so the thread ends as well if
  // CloseRS232Exchange has already taken the link away.
  if (!d.WaitForConnection(StopEvent())) {
    Log("Read", "Запрошен выход из потока NKan=%d", n);
    return RET_CODE_END_POTOK;
  }
  Log("Read", "Адаптер подключился NKan=%d", n);
  d.ClearRS232();
  Log("Read", "Выдача команды TestOfConnection NKan=%d", n);
  uint16_t value = 0;
  int32_t rc = d.TestOfConnection(value);
  if (rc != RET_CODE_OK) {
    // In the condition below the order matters: during a run of failed tries neither flag is
    // touched, and the decoder's flag is only cleared if the base's was still set.
    Log("Read", "TestOfConnection завершилась с ошибкой %.08x NKan=%d", static_cast<unsigned>(rc), n);
    // Reported once: the base's flag (cleared by a loss on the stream) and the decoder's (cleared
    // by a loss seen by a request) must both still say "connected"; during a run of failed
    // bring-up tries the loss has been told already.
    if (!d.BringUpRetrying() && ClearConnectedAnnounced() &&
        d.AnnounceDisconnected(d.TimeReferencePoint.load())) {
      Log("Read", "Передать сообщение декодер отключился-1 NKan=%d", n);
    }
    // A request released with RET_CODE_END_POTOK does not by itself mean that this thread must
    // stop. Returned as it is, it would make Read leave the thread; as RET_CODE_DECODER_OFF it
    // leads to a pause and a new try, and a real stop is noticed during that pause.
    return rc == RET_CODE_END_POTOK ? RET_CODE_DECODER_OFF : rc;
  }
  Log("Read", "Отменить потоковый режим передачи NKan=%d", n);
  // A device may still be streaming from an earlier session, so streaming is switched off before
  // the clock and start requests that follow this hook.
  rc = d.StreamingTransferReset();
  if (rc != RET_CODE_OK) {
    Log("Read", "StreamingTransferReset завершилась с ошибкой %.08x NKan=%d", static_cast<unsigned>(rc), n);
    return rc == RET_CODE_END_POTOK ? RET_CODE_DECODER_OFF : rc;
  }
  return RET_CODE_OK;
}

int32_t TPotokReadD31::AfterDeviceStarted() {
  Log("Read", "COM адаптер подключился NKan=%d", static_cast<int>(NKan));
  // Message 7 has been dealt with, so the flag is set again; without this the next loss would find
  // it cleared and go unreported.
  decoder().MarkConnectedAnnounced();
  return RET_CODE_OK;
}

// ---- TDecoderD31 -----------------------------------------------------------------------------------

uint16_t TDecoderD31::AveragingFactorForBaud(uint32_t baudRate) {
  // Pairs of baud rate in hundreds and averaging factor. The slower the line, the larger the
  // factor, so that fewer samples have to be carried.
  static constexpr std::array<std::pair<uint32_t, uint16_t>, 9> kTable = {
      {{24, 520}, {48, 80}, {96, 20}, {144, 10}, {192, 7}, {384, 3}, {576, 2}, {1152, 1}, {1280, 1}}};
  // The division drops the remainder: 115200 gives 1152 and factor 1, 19200 gives 192 and factor
  // 7.
  const uint32_t key = baudRate / 100;
  for (const auto& [rate, factor] : kTable) {
    if (rate == key) return factor;
  }
  // Rates outside the table get 100; 56000, for example, gives key 560, which is not listed.
  return 100;
}

uint32_t TDecoderD31::SamplesPerBlockFor(uint32_t averagingFactor, bool floatMode) {
  // The effective factor is used as a divisor and must not be 0. With 7, a block holds 240 / 7 =
  // 34 integer samples or 34 / 2 = 17 float ones. With 520 the quotient is 0, and the lower limit
  // below makes it one sample.
  const uint32_t factor = EffectiveAveragingFactor(averagingFactor);
  const uint32_t samples = floatMode ? 240 / factor / 2 : 240 / factor;
  return std::max<uint32_t>(samples, 1);
}

uint32_t TDecoderD31::DataBlockLengthFor(uint32_t averagingFactor, bool floatMode) {
  // Two bytes per integer sample or four per float, plus 6 fixed bytes. For factor 7 both modes
  // come to 74: 34 * 2 + 6 and 17 * 4 + 6. The modes differ when halving loses a remainder: factor
  // 16 gives 15 * 2 + 6 = 36 but 7 * 4 + 6 = 34.
  return SamplesPerBlockFor(averagingFactor, floatMode) * (floatMode ? 4 : 2) + 6;
}

TDecoderD31::TDecoderD31(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings, uint8_t debugFlag,
                         DecoderParams* params)
    : TDecoderQ7(nKan, debugFlag, WithAveragingFactor(params, settings.baudRate)),
      comPort_(comPort),
      settings_(settings),
      closeEvent_(std::make_unique<platform::Event>(platform::Event::Mode::Manual, false,
                                                    "CloseEvent_" + std::to_string(nKan))) {
  // The factor is already settled here, since WithAveragingFactor ran before the base constructor.
  // The sizes start in integer mode; CalculateBlockSize sets the block length anew when the mode
  // is known. Factor 7 gives 34 samples, a block of 74 bytes and a link buffer of 79.
  const uint32_t factor = GetChannelValues().AveragingFactor;
  SamplesPerBlock = SamplesPerBlockFor(factor, false);
  dataBlockLength_ = SamplesPerBlock * 2 + 6;
  linkBufferLength_ = dataBlockLength_ + 5;
  pauseDuration_ = 100;
  Stream.StreamingOn = 0;
  LogAs(kD31LogClass, "TDecoderD31", "КУ=%d Кол.изм.в.буфере=%d PauseDuration=%d", static_cast<int>(factor),
        static_cast<int>(SamplesPerBlock), static_cast<int>(pauseDuration_));
}

TDecoderD31::~TDecoderD31() {
  // Inside a destructor the call reaches this class's Close, which ends the link and the thread
  // while the members they use still exist.
  Close();
}

std::unique_ptr<TDecoderD31> CreateD31Decoder(uint32_t nKan, uint8_t comPort, const D31PortSettings& settings,
                                              uint8_t debugFlag, DecoderParams* params) {
  return MakeDecoder<TDecoderD31>(nKan, comPort, settings, debugFlag, params);
}

// The lock covers only the copying of the pointer. Callers work on their copy without the lock, so
// a long wait on the link does not block its replacement, and the copy keeps the link alive until
// the wait returns.
std::shared_ptr<TSerialExchange> TDecoderD31::CurrentLink() {
  std::lock_guard lock(linkLock_);
  return link_;
}

std::shared_ptr<TSerialExchange> TDecoderD31::MakeLink() {
  const SerialPortSettings port{settings_.dataBits, settings_.parity, settings_.stopBits};
  // The serial links always log.
  return std::make_shared<TRS232_Exchange>(static_cast<int32_t>(linkBufferLength_), 1,
                                           static_cast<int32_t>(NKan), settings_.baudRate, port, comPort_,
                                           static_cast<int32_t>(dataBlockLength_.load()));
}

void TDecoderD31::CreateRS232Exchange() {
  std::shared_ptr<TSerialExchange> link = MakeLink();
  std::shared_ptr<TSerialExchange> old;
  {
    std::lock_guard lock(linkLock_);
    old = std::move(link_);
    link_ = std::move(link);
  }
  // The old link is closed after linkLock_ is released, so that threads woken by the closing can
  // call CurrentLink without waiting for this one.
  if (old) old->Close();
}

void TDecoderD31::CreatePotokRead() {
  // Makes repeated calls harmless: one decoder has at most one reading thread on its link.
  if (thread_) return;
  AdoptThread(TPotokReadBASE::Create<TPotokReadD31>(true, DebugFlag, Params, NKan));
}

void TDecoderD31::AdoptThread(std::unique_ptr<TPotokReadD31> thread) {
  AdoptOwnedThread(thread_, std::move(thread));
}

void TDecoderD31::SetDataBlockLength(int32_t length) {
  // The length is kept even when there is no link; MakeLink gives it to the next one.
  // StreamMessageFits compares arriving blocks with this same value.
  dataBlockLength_ = static_cast<uint32_t>(std::max(length, 0));
  if (std::shared_ptr<TSerialExchange> link = CurrentLink()) link->SetDataBlockLength(length);
}

int32_t TDecoderD31::SendRequestAndWaitAnswer(const uint8_t* request, int32_t length, uint8_t* answer,
                                              int32_t capacity, int32_t* answerLength) {
  std::shared_ptr<TSerialExchange> link = CurrentLink();
  // Having no link counts as a disconnected decoder, so SendRequest handles it in the same way as
  // a loss reported by the link itself.
  if (!link) {
    *answerLength = 0;
    LogAs(kD31LogClass, "SendRequestAndWaitAnswer", "Если драйвер PRS232Exchange остановлен");
    return RET_CODE_DECODER_OFF;
  }
  return link->SendRequestAndWaitAnswer(request, length, answer, capacity, answerLength);
}

void TDecoderD31::CloseRS232Exchange() {
  std::shared_ptr<TSerialExchange> link;
  {
    std::lock_guard lock(linkLock_);
    link = std::move(link_);
    link_.reset();
  }
  // Waiters on it (the reading thread's stream wait, a request) are released with 44; the last
  // copy deletes it.
  if (link) link->Close();
  // Releases an Open or Open_Short that is still waiting for the port. The event is manual-reset
  // and stays set, so both reset it before they wait again.
  closeEvent_->Set();
}

void TDecoderD31::CloseRS232Device() {
  // Unlike CloseRS232Exchange this leaves link_ in place and does not set closeEvent_, so
  // CurrentLink still returns the closed link.
  if (std::shared_ptr<TSerialExchange> link = CurrentLink()) link->Close();
}

bool TDecoderD31::WaitForConnection(platform::Event& stop, int32_t waitMs) {
  std::shared_ptr<TSerialExchange> link = CurrentLink();
  if (!link) return false;
  return link->WaitForConnection(stop, waitMs);
}

int32_t TDecoderD31::ClearRS232() {
  std::shared_ptr<TSerialExchange> link = CurrentLink();
  return link ? link->ClearRS232() : RET_CODE_DECODER_OFF;
}

void TDecoderD31::ClearExchangeBuffers() {
  if (std::shared_ptr<TSerialExchange> link = CurrentLink()) link->ClearAnswers();
}

bool TDecoderD31::AnnounceDisconnected(double time) {
  // The exchange reads and clears the flag in one step, so if a request and the reading thread see
  // the loss together, only one of them gets 1 and sends the message.
  if (connectedAnnounced_.exchange(0) == 0) return false;
  NotifyMessageListeners(time, MESSAGE_DECODER_OFF, 0);
  return true;
}

bool TDecoderD31::AnnounceBringUpFailure(double time, bool beforeStart, bool wasUp) {
  // AnnounceDisconnected stands last because it uses up the flag. While closing, or for a failure
  // after the start when the decoder was not up, it is not reached and the flag stays set for a
  // later loss.
  return !Closing() && (beforeStart || wasUp) && AnnounceDisconnected(time);
}

void TDecoderD31::RequestFoundLinkLost() {
  const double now = CurrentTime.load();
  // The loss is reported once, by whoever saw it first (this request or the stream wait).
  if (MarkDisconnected() && AnnounceDisconnected(now)) {
    LogAs(kD31LogClass, "SendRequest", "Передать сообщение декодер отключился NKan=%d", Nk(NKan));
  }
}

int32_t TDecoderD31::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                 int32_t& answerLength) {
  // Cleared first, so that the early return and the failure branches leave an answer length of 0.
  answerLength = 0;
  if (request.empty()) return RET_CODE_DATA_DISTORSION;
  std::array<uint8_t, kMaxLinkMessage> got{};
  int32_t length = 0;
  const int32_t rc = SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()),
                                              got.data(), static_cast<int32_t>(got.size()), &length);
  // An error answer still carries bytes, so it is taken over like a good one while rc keeps the
  // error. Only RET_CODE_DECODER_OFF is treated here as a lost link; other failures, such as a
  // time-out, are logged and leave the connection state alone.
  switch (rc) {
    case RET_CODE_OK:
    case RET_CODE_ANSWER_ERROR: {
      answerLength = TakeLinkAnswer(kD31LogClass, rc, request, got, length, answer);
      break;
    }
    case RET_CODE_DECODER_OFF:
      RequestFoundLinkLost();
      break;
    default:
      LogRequestFailure(kD31LogClass, rc);
      break;
  }
  return rc;
}

void TDecoderD31::CalculateBlockSize(uint8_t floatMode, uint8_t) {
  const uint32_t factor = GetChannelValues().AveragingFactor;
  // The mode and the length together are what StreamMessageFits judges a block by, so both are
  // renewed here. With factor 100 the length is 10 in either mode: two integer samples or one
  // float, plus 6.
  floatBlocks_ = floatMode != 0;
  SetDataBlockLength(static_cast<int32_t>(DataBlockLengthFor(factor, floatMode != 0)));
}

void TDecoderD31::CreateDataProcessing() {
  DataProcessing = std::make_unique<TD31DataProcessing>(this, DebugFlag, NKan, Params);
}

bool TDecoderD31::StreamMessageFits(std::span<const uint8_t> message) {
  // Shorter than its head: the processing refuses it itself.
  if (message.size() < kStreamMessageHead) return true;
  // Byte 0 is the message code, and bytes 1 and 2 hold the length with the low byte first: 4A 00
  // reads as 74.
  const uint8_t code = message[0];
  const uint32_t length = byte_image::GetLe<uint16_t>(message, 1);
  const uint32_t expected = dataBlockLength_.load();
  const BlockJudgement judgement =
      JudgeBlock(code, length, expected, floatBlocks_.load(), &DataBlockLengthFor);
  // The judgement decides whether this message passes; what the watch says only decides whether
  // something is logged and told to the listeners. A block can therefore be dropped silently while
  // the answer is Nothing.
  const TBlockFitWatch::Say say = blockFit_.Take(judgement);
  // The later of the two times is used, so the message is not stamped before the reference point:
  // with a current time of 0 and a reference of 12.5 it gets 12.5.
  const double time = std::max(CurrentTime.load(), TimeReferencePoint.load());
  const int n = Nk(NKan);
  switch (say) {
    case TBlockFitWatch::Say::Nothing:
      break;
    case TBlockFitWatch::Say::Unusable:
      LogAs(kD31LogClass, "StreamMessageFits",
            "Блоки данных не подходят декодеру и отбрасываются Code=%d L=%u ожидается L=%u NKan=%d", code,
            static_cast<unsigned>(length), static_cast<unsigned>(expected), n);
      NotifyMessageListeners(time, MESSAGE_UNUSABLE_BLOCKS, 0);
      break;
    case TBlockFitWatch::Say::FactorDiffers:
      LogAs(kD31LogClass, "StreamMessageFits",
            "Коэффициент усреднения устройства (%u) отличается от заданного (%u) - блоки отбрасываются "
            "L=%u NKan=%d",
            static_cast<unsigned>(judgement.deviceFactor),
            static_cast<unsigned>(GetChannelValues().AveragingFactor), static_cast<unsigned>(length), n);
      NotifyMessageListeners(time, MESSAGE_AVERAGING_FACTOR_DIFFERS, 0);
      break;
    case TBlockFitWatch::Say::FitsAgain:
      LogAs(kD31LogClass, "StreamMessageFits", "Блоки данных снова подходят декодеру Отброшено=%llu NKan=%d",
            static_cast<unsigned long long>(blockFit_.UnusableBlocks()), n);
      NotifyMessageListeners(time, MESSAGE_BLOCKS_FIT_AGAIN, 0);
      break;
  }
  using Kind = BlockJudgement::Kind;
  // Messages that are not data blocks pass too, because the expected length says nothing about
  // them and the processing still has to see them.
  return judgement.kind == Kind::Fits || judgement.kind == Kind::NotData;
}

int32_t TDecoderD31::StreamingTransferReset() {
  return TDecoderQ7::StreamingTransferReset();
}

int32_t TDecoderD31::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD31, v.AveragingFactor, v.SpeedMeasurementPeriod);
  // These two fields come from the stream check and not from the settings, so they show what the
  // device has actually been sending.
  out.UnusableBlocks = blockFit_.UnusableBlocks();
  out.DeviceAveragingFactor = blockFit_.DeviceFactor();
  return RET_CODE_OK;
}

// ---- Opening and closing ---------------------------------------------------------------------------

int32_t TDecoderD31::ClosePotokRead() {
  return CloseOwnedThread(kD31LogClass, thread_);
}

int32_t TDecoderD31::Open(int64_t startCounter, uint8_t streamingMode) {
  const int n = Nk(NKan);
  LogAs(kD31LogClass, "Open", "Вход NKan=%d", n);
  deviceName_ = "\\\\.\\COM" + std::to_string(comPort_);
  BeginOpen(startCounter, streamingMode);
  blockFit_.Restart();
  // An earlier close leaves the event set, and the wait below would then end at once as if a stop
  // had been asked for.
  closeEvent_->Reset();
  // The link must exist before the thread is made: WaitAdapter takes a missing link for a stop and
  // would end the thread.
  CreateRS232Exchange();
  // With streaming, success means only that the thread has been set up. The device may not be
  // connected yet; its arrival is told later through the listeners.
  if (streamingMode != 0) {
    CreatePotokRead();
    LogAs(kD31LogClass, "Open", "Выход RetCode=%d", 0);
    return RET_CODE_OK;
  }
  LogAs(kD31LogClass, "Open", "Ожидание подключения RS-232 устройства NKan=%d", n);
  // Bounded: a port that never appears must not hold the caller for ever.
  if (!WaitForConnection(*closeEvent_, NonNegativeMs(CurrentTimeouts().serialConnectWaitMs))) {
    LogAs(kD31LogClass, "Open", "Запрошен выход из потока NKan=%d", n);
    return 1;
  }
  LogAs(kD31LogClass, "Open", "Адаптер подключился NKan=%d", n);
  ClearRS232();
  uint16_t value = 0;
  // From here a failed step returns 1 with the link still in place; Close, or the link creation of
  // the next opening, takes it away.
  if (TestOfConnection(value) != RET_CODE_OK) return 1;
  LogAs(kD31LogClass, "Open", "COM адаптер подключился NKan=%d", n);
  if (SetClockAndStart(kD31LogClass) != RET_CODE_OK) return 1;
  if (PrepareForRead(0) != RET_CODE_OK) return 1;
  // Both flags are lowered only after the whole bring-up has succeeded. DecoderOff at 0 is also
  // what makes Close send a stop to the device.
  Params->DatchikOff = 0;
  Params->DecoderOff = 0;
  LogAs(kD31LogClass, "Open", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}

int32_t TDecoderD31::Open_Short() {
  const int n = Nk(NKan);
  LogAs(kD31LogClass, "Open_Short", "Вход NKan=%d", n);
  deviceName_ = "\\\\.\\COM" + std::to_string(comPort_);
  // This opening serves requests only: it tests the connection but sets no clock, starts no device
  // and makes no thread. DatchikOff therefore stays 1 even on success, and DecoderOff goes to 0
  // once the test has been answered.
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  closeEvent_->Reset();
  CreateRS232Exchange();
  if (!WaitForConnection(*closeEvent_, NonNegativeMs(CurrentTimeouts().serialConnectWaitMs))) return 1;
  ClearRS232();
  uint16_t value = 0;
  if (TestOfConnection(value) != RET_CODE_OK) return 1;
  Params->DecoderOff = 0;
  return RET_CODE_OK;
}

int32_t TDecoderD31::Close() {
  // Close and Close_Short take the same lock, so two closings, including the one from the
  // destructor, run one after the other.
  std::lock_guard closeLock(closeLock_);
  const int n = Nk(NKan);
  LogAs(kD31LogClass, "Close", "Вход NKan=%d", n);
  TDecoderQ7::Close();
  // The stop request needs a working link, so it goes out before the link is closed. On a second
  // Close the link is gone and DecoderOff is 1, so nothing is sent.
  if (!Params->DecoderOff && CurrentLink()) {
    LogAs(kD31LogClass, "Close", "Остановка апп декодера NKan=%d", n);
    std::array<uint8_t, kMaxAnswerSize> answer{};
    int32_t length = 0;
    DecoderStop(answer, length);
  }
  // Closing the link first releases the reading thread from its stream wait; in the other order
  // the thread's end could be held up by that wait.
  CloseRS232Exchange();
  ClosePotokRead();
  // Set after the thread has been closed, since the thread changes these flags as well.
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  LogAs(kD31LogClass, "Close", "Выход RetCode=%d", 0);
  return RET_CODE_OK;
}

int32_t TDecoderD31::Close_Short() {
  std::lock_guard closeLock(closeLock_);
  TDecoderQ7::Close();
  // Only the link is closed here: this method sends no stop request and does not touch the reading
  // thread, as Open_Short makes none.
  CloseRS232Exchange();
  return RET_CODE_OK;
}

// ---- Writing the transducer memory -----------------------------------------------------------------

int32_t TDecoderD31::ImportantOperationBeginPrepare() {
  LogAs(kD31LogClass, "ImportantOperationBeginPrepare", "Подготовка к важному событию");
  if (StreamingMode != 0) {
    // The thread goes first, otherwise it could switch streaming on again after the reset. If the
    // reset fails, the method returns its code with the thread already closed and without stopping
    // the decoder.
    ClosePotokRead();
    const int32_t rc = StreamingTransferReset();
    if (rc != RET_CODE_OK) return rc;
    // Clearing the flags makes the service information count as unread, so it is obtained afresh
    // after the operation.
    Stream.ClearServiceInfoFlags();
  }
  TDecoder::ImportantOperationBeginPrepare();  // DecoderStop
  return RET_CODE_OK;
}

int32_t TDecoderD31::ImportantOperationEndPrepare() {
  LogAs(kD31LogClass, "ImportantOperationEndPrepare", "Восстановление после важного события");
  // The preparation left the serial link open, so it is reused here. The flags show the device as
  // off until the new thread has brought it up.
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  ClearRS232();
  // The new thread brings the device up again from the start.
  CreatePotokRead();
  return RET_CODE_OK;
}
