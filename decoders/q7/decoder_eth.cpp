/*
 * Runs decoders on an Ethernet link, with two ways to get samples: a stream that the unit pushes
 * with the own framing, or registers polled over MODBUS TCP. The link reports connection and loss
 * through the listener methods, which set connectionEvent_ and the flags in Params that the
 * opening code and the reading thread go by. Requests pass through SendRequest, which adds and
 * strips the MODBUS TCP header, so the operations of TDecoderQ7 work on bare units. The link
 * pointer is swapped under linkLock_, and users work on their own shared copy. The six-component
 * decoder reuses this and replaces the register tables, the sample period and the
 * service-information layout.
 */
#include "decoders/q7/decoder_eth.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <utility>
#include <vector>

#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"

namespace {

// Transaction, protocol and length take two bytes each and the unit number one: 2 + 2 + 2 + 1 = 7.
constexpr size_t kMbap = 7;
}  // namespace

// ---- TPotokReadETH ---------------------------------------------------------------------------------

TPotokReadETH::TPotokReadETH(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Loop(createSuspended, logFlag, params, nKan, "TPotokReadETH") {}

// The cast is unchecked: this thread may be created only for a TIndicatorETH or a class derived
// from it.
TIndicatorETH& TPotokReadETH::decoder() const {
  return static_cast<TIndicatorETH&>(*Decoder());
}

int32_t TPotokReadETH::WaitAdapter() {
  TIndicatorETH& d = decoder();
  // The local copy keeps the link alive during the call even if CloseExchangeDriver drops the
  // member meanwhile. A missing link counts as not connected.
  std::shared_ptr<TETH_Exchange> link = d.CurrentLink();
  return WaitConnection("ETH", link && link->Connected(), d.ConnectionEvent(),
                        CurrentTimeouts().ethOpenWaitMs);
}

bool TPotokReadETH::AfterServiceInformation() {
  TIndicatorETH& d = decoder();
  if (std::shared_ptr<TETH_Exchange> link = d.CurrentLink()) link->ClearRequestsAndAnswers();
  // MODBUS TCP has no stream to switch on: ReadStep polls its registers instead.
  if (!d.OwnFraming()) return true;
  if (!StartStreaming()) return false;
  // The data processing hears of the new stream after the unit has accepted it; a failed start
  // leaves its state as it was.
  if (d.Processing()) d.Processing()->StreamRestarted();
  return true;
}

void TPotokReadETH::LinkLost() {
  decoder().MarkLost("Read");
}

bool TPotokReadETH::ReadStreamMessage() {
  TIndicatorETH& d = decoder();
  std::shared_ptr<TETH_Exchange> link = d.CurrentLink();
  // A missing link is not an end of the thread: it pauses, and the next step looks for a link
  // again.
  if (!link) return Pause();
  std::array<uint8_t, kMaxLinkMessage> message{};
  int32_t length = 0;
  const int32_t rc =
      link->WaitAnswer(kStreamData, message.data(), static_cast<int32_t>(message.size()), &length);
  if (rc != RET_CODE_OK) return StreamWaitFailed(rc, false);
  // Without data processing the message is still taken off the link, so it does not pile up there.
  if (d.Processing())
    d.Processing()->ReadDataProcessing(std::span<const uint8_t>(message.data(), static_cast<size_t>(length)));
  return true;
}

bool TPotokReadETH::ReadStep() {
  TIndicatorETH& d = decoder();
  if (!d.CurrentLink()) {
    Log("Read", "Если ETH_Exchange закрыт");
    return Pause();
  }
  if (d.OwnFraming()) return ReadStreamMessage();
  // Three outcomes: a negative round returns false, a positive one returns true at once so that
  // the next round follows without delay, and zero pauses first. The short-circuit of || skips
  // Pause after a positive round.
  const int round = RequestedDataRound();
  if (round < 0) return false;
  return round > 0 || Pause();
}

// ---- TIndicatorETH ---------------------------------------------------------------------------------

TIndicatorETH::TIndicatorETH(uint32_t nKan, uint32_t port, const std::string& server, uint8_t debugFlag,
                             DecoderParams* params)
    : TNetworkedQ7(nKan, port, debugFlag, params, "TIndicatorETH"), server_(server.substr(0, 199)) {
  // Assigned in the body because the member belongs to a base class; TDecoderD38_ETH overwrites it
  // once this constructor has run.
  SamplesPerBlock = 27;
  // The device adds the channel's corrections.
  SoftwareCorrection = 0;
}

TIndicatorETH::~TIndicatorETH() {
  // Called at this level because virtual calls still reach the overrides of this class here,
  // CloseExchangeDriver among them; from a base destructor they no longer would.
  Close();
}

void TIndicatorETH::AdapterConnected() {
  LogAs(className_, "AdapterConnected", "Установка события подключения адаптера NKan=%d", Nk(NKan));
  // Wakes the waiters, such as Open_Short, before any listener runs, so a slow listener does not
  // delay them.
  connectionEvent_.Set();
  // Without a reading thread the own framing counts the unit as up once it is connected; MODBUS
  // TCP waits for the synchronous start of Open.
  if (StartMode() == 0 && OwnFraming()) {
    // Cleared before the message goes out: a listener that reacts with an operation checking
    // DecoderOff must find the decoder on.
    Params->DecoderOff = 0;
    LogAs(className_, "AdapterConnected", "Передать сообщение декодер подключился NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_ON, 0);
  }
}

void TIndicatorETH::AdapterDisconnected(uint8_t neverConnected) {
  // Not up for the listeners either while a run of failed bring-up tries holds its message 7.
  const bool wasUp = MarkDisconnected();
  if (neverConnected) {
    LogAs(className_, "AdapterDisconnected", "Передать сообщение декодер не подключен NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_NOT_CONNECTED, 0);
  } else if (wasUp) {
    // A loss already reported by a failed request is not reported again.
    LogAs(className_, "AdapterDisconnected", "Передать сообщение декодер отключился NKan=%d", Nk(NKan));
    NotifyMessageListeners(CurrentTime.load(), MESSAGE_DECODER_OFF, 0);
  }
}

int32_t TIndicatorETH::TransducerStationGet(uint8_t& connected) {
  // Answers from the flag kept by the bring-up, without a request, since this runs on the link's
  // reader thread.
  connected = Params->DatchikOff == 0 ? 1 : 0;
  return 0;
}

// Turns 0x1234 into 0x3412 for MODBUS TCP and leaves the own framing's words alone.
// TDecoderQ7::WordsSwapped calls this with a test word to learn the byte order, so the result must
// depend on the framing alone.
void TIndicatorETH::SwapBytes(std::span<uint16_t> words) {
  if (OwnFraming()) return;
  for (uint16_t& w : words) w = byte_image::ByteSwap16(w);
}

int32_t TIndicatorETH::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                   int32_t& answerLength) {
  // Zeroed first, so that each early return below leaves the caller with an empty answer.
  answerLength = 0;
  std::shared_ptr<TETH_Exchange> link = CurrentLink();
  if (!link) return RET_CODE_DECODER_OFF;
  // The limit leaves room for the header within kMaxLinkMessage. It holds for the own framing too,
  // although that adds no header.
  if (request.empty() || request.size() > kMaxLinkMessage - kMbap) return RET_CODE_DATA_DISTORSION;
  const bool own = OwnFraming();
  std::vector<uint8_t> frame;
  if (!own) {
    // The length field counts the unit number as well as the request: a 5-byte register read gives
    // 6, so the header ends in 0, 6, 1 and the frame has 7 + 5 = 12 bytes.
    const size_t length = request.size() + 1;
    frame = {0, 0, 0, 0, static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length), 1};
  }
  frame.insert(frame.end(), request.begin(), request.end());
  std::array<uint8_t, kMaxLinkMessage> got{};
  int32_t length = 0;
  int32_t rc = link->SendRequestAndWaitAnswer(frame.data(), static_cast<int32_t>(frame.size()), got.data(),
                                              static_cast<int32_t>(got.size()), &length);
  if (rc != RET_CODE_OK && rc != RET_CODE_ANSWER_ERROR) return RequestFailed(rc);
  // An exception answer is handed over too: its exception code tells the caller why (a busy
  // device's 6 reads as 103 where callers retry).
  const size_t skip = own ? 0 : kMbap;
  // A MODBUS TCP answer that ends within its header carries no function code.
  if (!own && length <= static_cast<int32_t>(skip)) {
    LogAs(className_, "SendRequest", "Ответ короче заголовка Len=%d", length);
    return RET_CODE_DATA_DISTORSION;
  }
  // The length without the header: a one-register answer of 11 bytes leaves 4, the function, the
  // byte count and two data bytes. TakeLinkAnswer cuts it to the caller's buffer.
  answerLength = TakeLinkAnswer(className_, rc, request, std::span<const uint8_t>(got).subspan(skip),
                                length - static_cast<int32_t>(skip), answer);
  return rc;
}

int32_t TIndicatorETH::CreateExchangeDriver() {
  auto link =
      std::make_shared<TETH_Exchange>(this, Params->EthernetProtocolType, DebugFlag, StreamingMode,
                                      static_cast<int32_t>(NKan), static_cast<int32_t>(port_), server_, 512);
  std::shared_ptr<TETH_Exchange> old;
  {
    std::lock_guard lock(linkLock_);
    // The lock covers just the exchange of pointers. The new link is built before it and the old
    // one closed after it, so nobody waits on linkLock_ for the time that takes.
    old = std::exchange(link_, std::move(link));
  }
  if (old) old->Close();
  return RET_CODE_OK;
}

int32_t TIndicatorETH::CloseExchangeDriver() {
  std::shared_ptr<TETH_Exchange> link;
  {
    std::lock_guard lock(linkLock_);
    // Moving the pointer out under the lock makes a repeated call find no link and return
    // RET_CODE_OK without closing twice.
    link = std::move(link_);
    link_.reset();
  }
  int32_t rc = RET_CODE_OK;
  if (link) {
    LogAs(className_, "CloseExchangeDriver", "Останов потока ETH_Exchange");
    // Users holding a copy finish on it; the last copy deletes it.
    rc = link->Close();
  }
  LogAs(className_, "CloseExchangeDriver", "Выход NKan=%d", Nk(NKan));
  return rc;
}

int32_t TIndicatorETH::Open(int64_t startCounter, uint8_t streamingMode) {
  return OpenNetworked(startCounter, streamingMode, CurrentTimeouts().ethOpenWaitMs, "ETH");
}

int32_t TIndicatorETH::Open_Short() {
  const int n = Nk(NKan);
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  // Must precede CreateExchangeDriver: the new link may report its connection at once, and a reset
  // after that would wipe out the event waited for below.
  connectionEvent_.Reset();
  // With mode 0 and the own framing, AdapterConnected itself clears DecoderOff and tells the
  // listeners.
  StreamingMode = 0;
  CreateExchangeDriver();
  if (!connectionEvent_.Wait(NonNegativeMs(CurrentTimeouts().ethOpenWaitMs))) {
    LogAs(className_, "Open_Short", "Декодер не подключился за 3 сек NKan=%d", n);
    return 1;
  }
  // This short opening sets the connection bit and nothing more: neither the clock nor the
  // measuring parameters are sent, unlike in SetClockAndStart.
  SetBitComputerConnection();
  Params->DecoderOff = 0;
  return RET_CODE_OK;
}

int32_t TIndicatorETH::SaveToEEPROM(const ServiceInfoBytes& info) {
  LogAs(className_, "SaveToEEPROM", "Посылка запроса WRITE_TRANSDUCER_EEPROM");
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // Success is judged by the return code alone; the bytes of the answer are not used.
  const int32_t rc = Request(q7::WriteTransducerEepromPdu(info), answer, length);
  if (rc != RET_CODE_OK) {
    LogAs(className_, "SaveToEEPROM", "Не удалось послать запрос WRITE_TRANSDUCER_EEPROM");
  } else {
    LogAs(className_, "SaveToEEPROM", "Пополучен ответ на запрос WRITE_TRANSDUCER_EEPROM NKan=%d", Nk(NKan));
  }
  LogAs(className_, "SaveToEEPROM", "Выход RetCode=%d", rc);
  return rc;
}

int32_t TIndicatorETH::StreamingTransferSet() {
  const int32_t rc = TDecoderQ7::StreamingTransferSet();
  if (rc == RET_CODE_OK) {
    // The link learns of the stream after the unit has accepted it. Told earlier, its silence
    // watch would already run while the request is still under way.
    if (std::shared_ptr<TETH_Exchange> link = CurrentLink()) link->StreamSwitchedOn();
  }
  return rc;
}

int32_t TIndicatorETH::StreamingTransferReset() {
  // Off for the link before the request: the unit may stop streaming before its answer comes.
  if (std::shared_ptr<TETH_Exchange> link = CurrentLink()) link->StreamSwitchedOff();
  return TDecoderQ7::StreamingTransferReset();
}

int32_t TIndicatorETH::ImportantOperationBeginPrepare() {
  LogAs(className_, "ImportantOperationBeginPrepare", "Подготовка к записи в EEPROM");
  // The unit is stopped for the operation: its stream falls silent without a loss.
  if (std::shared_ptr<TETH_Exchange> link = CurrentLink()) link->StreamSwitchedOff();
  TDecoder::ImportantOperationBeginPrepare();
  // Information read before the EEPROM operation may no longer match the unit, so it has to be
  // read again.
  Stream.ClearServiceInfoFlags();
  return RET_CODE_OK;
}

int32_t TIndicatorETH::ImportantOperationEndPrepare() {
  const int n = Nk(NKan);
  Stream.ClearServiceInfoFlags();
  LogAs(className_, "ImportantOperationEndPrepare", "Установка времени и старт декодера NKan=%d", n);
  // Starting comes before streaming because DecoderStartQ7 writes the averaging and speed settings
  // and starts the measurement that the stream is to carry.
  int32_t rc = DecoderStartQ7();
  if (rc != RET_CODE_OK) {
    LogAs(className_, "ImportantOperationEndPrepare", "Не удалось выполнить полный старт декодера NKan=%d",
          n);
    // Both flags go off together, so that operations which check DecoderOff refuse to run after a
    // failed restart.
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    return rc;
  }
  LogAs(className_, "ImportantOperationEndPrepare", "Установка режима потоковой передачи-1 NKan=%d", n);
  rc = StreamingTransferSet();
  if (rc != RET_CODE_OK) {
    LogAs(className_, "ImportantOperationEndPrepare",
          "Не удалось установить режим потоковой передачи - повторяем все сначала NKan=%d", n);
    Params->DatchikOff = 1;
    Params->DecoderOff = 1;
    Stream.ClearServiceInfoFlags();
    return rc;
  }
  return RET_CODE_OK;
}

int32_t TIndicatorETH::Close_Short() {
  // The bit is reset while the link still exists, and only if the unit counts as up; otherwise the
  // request could just fail.
  if (CurrentLink() && !Params->DecoderOff) ResetBitComputerConnection();
  CloseExchangeDriver();
  Params->DecoderOff = 1;
  return RET_CODE_OK;
}

int32_t TIndicatorETH::GetDecoderDifferences(DecoderDifferences& out) {
  // Both settings come from one GetChannelValues result rather than from two separate reads.
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesIndicatorEth, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

std::unique_ptr<TIndicatorETH> CreateIndicatorETH(uint32_t nKan, uint32_t port, const std::string& server,
                                                  uint8_t debugFlag, DecoderParams* params) {
  return MakeDecoder<TIndicatorETH>(nKan, port, server, debugFlag, params);
}

// ---- TDecoderD38_ETH -------------------------------------------------------------------------------

TDecoderD38_ETH::TDecoderD38_ETH(uint32_t nKan, uint32_t port, const std::string& server, uint8_t debugFlag,
                                 DecoderParams* params)
    : TIndicatorETH(nKan, port, server, debugFlag, params) {
  className_ = "TDecoderD38_ETH";
  // Replaces the period set by the base constructors: an effective factor of 10 gives 10 x 0.0004
  // = 0.004 s. The nominal and current periods start out equal.
  const float period = static_cast<float>(EffectiveAveragingFactor(AveragingFactor) * kD38BaseSamplePeriod);
  Stream.NominalSamplePeriod = period;
  Stream.CurrentSamplePeriod = period;
  SamplesPerBlock = kDifferencesD38Eth.samplesPerBlock;
}

int32_t TDecoderD38_ETH::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  // The layout decides how many cached bytes are copied and where the temperature byte lies.
  return ReadTransducerParametrs6(ServiceInfoLayout::MultiV1, "TDecoderD38_ETH", info, idText);
}

int32_t TDecoderD38_ETH::GetDecoderDifferences(DecoderDifferences& out) {
  const ChannelValues v = GetChannelValues();
  out = MakeDecoderDifferences(kDifferencesD38Eth, v.AveragingFactor, v.SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoderD38_ETH::PrepareForRead(uint8_t) {
  // The mode is ignored: the six-component preparation is the same for each value.
  return PrepareForRead6();
}

void TDecoderD38_ETH::InitRegisterAddresses() {
  // Without this override the single-component tables would be used, and requests would go to the
  // wrong registers.
  InitSixComponentRegisters();
}

void TDecoderD38_ETH::CreateDataProcessing() {
  // Has to match the register tables above: six-component blocks need TComp6_DataProcessing, not
  // the TComp1_DataProcessing of the base.
  CreateSixComponentProcessing();
}

std::unique_ptr<TDecoderD38_ETH> CreateD38ETHDecoder(uint32_t nKan, uint32_t port, const std::string& server,
                                                     uint8_t debugFlag, DecoderParams* params) {
  return MakeDecoder<TDecoderD38_ETH>(nKan, port, server, debugFlag, params);
}
