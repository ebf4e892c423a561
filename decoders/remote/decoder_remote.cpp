/*
 * Stands in for a decoder that a server drives: requests go out through a TCConnector, and the
 * frames the server pushes come back through its callback into queue_. The reading thread takes
 * them from there, cuts them into packets and hands the values on to the listeners and to this
 * decoder's own clients. RemoteServerLost steers that thread: while it is set Read keeps calling
 * ConnectPhase, otherwise it empties the queue. connectorLock_ covers just the pointer, and
 * requests run on a copy of it. Server times are moved to the local clock by the offset that
 * SetDecoderCurrentTime stores.
 */
#include "decoders/remote/decoder_remote.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdarg>
#include <cstdio>

#include "decoders/classic/classic_commands.h"
#include "foundation/byte_image.h"
#include "foundation/dbg_print.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "links/c_connector.h"
#include "links/s_connector.h"

namespace {

// These codes mean the server itself is out of reach, so TestingTransducerAccess drops the
// connection. It takes other failures as a server that answers while the device behind it does
// not.
bool ServerUnreachable(int32_t rc) {
  return rc == RET_CODE_NO_CONNECTION || rc == RET_CODE_SEND_ERROR || rc == RET_CODE_ANSWER_TIMEOUT;
}

// Push packet sizes by kind; 0 for a kind that is no push packet.
size_t PacketSize(uint8_t kind) {
  // HandleRecord steps through a frame by these sizes; on 0 it drops the rest, since it could not
  // find the next packet and a step of 0 would never end.
  switch (kind) {
    case PUSH_DATA:
      return kPushDataPacketSize;
    case PUSH_SPEED:
      return kPushSpeedSize;
    case PUSH_TEMPERATURE:
      return kPushTemperatureSize;
    case PUSH_MESSAGE:
      return kPushMessageSize;
    default:
      return 0;
  }
}

// The place is the same however many records the packet carries. It must stay below
// kPushDataPacketSize, the length HandleRecord makes sure of before HandleData reads it.
constexpr size_t kBlockNumberAt = 1546;

}  // namespace

// Asks over a connector of its own, without opening the remote decoder, and throws away whatever
// is pushed meanwhile. The port is base plus channel, so base 5000 and channel 3 give 5003. kind
// is written on success alone.
int32_t ProbeServedDecoderKind(const std::string& serverAddress, uint32_t serverBasePortNumber,
                               uint8_t serverChannelNumber, uint8_t debugFlag, uint32_t& kind) {
  TCConnector connector(
      serverAddress, 0, debugFlag, nullptr, [](void*, const uint8_t*, int32_t) { return 0; },
      static_cast<int32_t>(serverBasePortNumber) + serverChannelNumber);
  if (connector.OpenConnector() != 0) return RET_CODE_NO_CONNECTION;
  const std::array<uint8_t, 1> request{GET_DECODER_DIFFERENCES};
  std::array<uint8_t, kRemoteLocalAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = connector.SendRequest(request, answer, length);
  connector.CloseConnector();
  if (rc != RET_CODE_OK) return rc;
  DecoderDifferences d;
  if (!ParseDecoderDifferences(std::span<const uint8_t>(answer.data(), static_cast<size_t>(length)), d))
    return RET_CODE_DATA_DISTORSION;
  kind = d.DecoderKind;
  return RET_CODE_OK;
}

// ---- TDecoderREMOTE ---------------------------------------------------------------------------------

TDecoderREMOTE::TDecoderREMOTE(uint32_t nKan, uint8_t serverChannelNumber, uint32_t serverBasePortNumber,
                               const std::string& serverAddress, uint8_t debugFlag, DecoderParams* params)
    : TDecoder(nKan, debugFlag, params),
      ServerAddress(serverAddress.substr(0, 255)),
      ServerBasePortNumber(serverBasePortNumber),
      ServerChannelNumber(serverChannelNumber) {
  RemoteServerLost = 1;
  SamplesPerBlock = kPushMaxRecords;
}

TDecoderREMOTE::~TDecoderREMOTE() {
  StopThread();
  ReleaseConnector(false);
  // The server's request threads use the parts of this class.
  CloseServerConnector();
}

// Both waits of the thread are ended before StopPotok waits for it: the one on the queue and the
// one inside the connector. PotokRead is cleared before reset frees the object it points to. Close
// does not call this on the reading thread itself, which cannot be joined from inside.
void TDecoderREMOTE::StopThread() {
  if (!thread_) return;
  queue_.Stop();
  InterruptConnector();  // an opening or a request in progress ends at once
  thread_->StopPotok();
  PotokRead = nullptr;
  thread_.reset();
}

void TDecoderREMOTE::RemoteLog(const char* operation, const char* format, ...) const {
  va_list args;
  va_start(args, format);
  DbgPrintClassV(DebugFlag, "TDecoderREMOTE", operation, format, args);
  va_end(args);
}

bool TDecoderREMOTE::HasConnector() const {
  std::lock_guard lock(connectorLock_);
  return connector_ != nullptr;
}

void TDecoderREMOTE::InterruptConnector() {
  std::lock_guard lock(connectorLock_);
  if (connector_) connector_->Interrupt();
}

void TDecoderREMOTE::QueueFrame(const uint8_t* bytes, int32_t count) {
  queue_.Put(bytes, count);
}

void TDecoderREMOTE::ClearDataQueue() {
  queue_.Clear();
}

int32_t TDecoderREMOTE::TakeRecord(LongRecord& out, int32_t waitMs) {
  return queue_.Take(out, waitMs);
}

int32_t TDecoderREMOTE::QueuedRecords() {
  return queue_.Count();
}

// Makes one complete attempt: old connector out, queue emptied, new connector opened, then the
// remote decoder opened. A failed attempt releases the new connector again and leaves connector_
// empty. The answer to the opening request is not looked into; its return code decides.
int32_t TDecoderREMOTE::OpenSockets() {
  ReleaseConnector(false);
  // Frames of an earlier connector (its [104] in particular) say nothing about the new one.
  ClearDataQueue();
  const int32_t port = static_cast<int32_t>(ServerBasePortNumber) + ServerChannelNumber;
  auto connector = std::make_shared<TCConnector>(
      ServerAddress, static_cast<int32_t>(NKan), DebugFlag, this,
      [](void* context, const uint8_t* bytes, int32_t count) {
        static_cast<TDecoderREMOTE*>(context)->QueueFrame(bytes, count);
        return 0;
      },
      port);
  ++connectorsMade_;
  {
    // Stored before it is opened, so that StopThread can interrupt an opening that hangs.
    std::lock_guard lock(connectorLock_);
    connector_ = connector;
  }
  if (connector->OpenConnector() != 0) {
    RemoteLog("OpenSockets", "Не удалось открыть коннектора канала NKan=%d", static_cast<int>(NKan));
    ReleaseConnector(false);
    return RET_CODE_NO_CONNECTION;
  }
  const std::array<uint8_t, 1> open{OPEN_REMOTE_DECODER};
  std::array<uint8_t, kRemoteLocalAnswerSize> answer{};
  int32_t length = 0;
  if (connector->SendRequest(open, answer, length) != RET_CODE_OK) {
    ReleaseConnector(false);
    return RET_CODE_IO_ERROR;
  }
  return RET_CODE_OK;
}

// The pointer is moved out under the lock, so of two callers one closes the connector and the
// other finds nothing. The goodbye and the closing run outside the lock because they may wait. The
// goodbye's result is ignored: the connection is closed either way.
void TDecoderREMOTE::ReleaseConnector(bool sayGoodbye) {
  std::shared_ptr<TCConnector> connector;
  {
    std::lock_guard lock(connectorLock_);
    connector = std::move(connector_);
  }
  if (!connector) return;
  if (sayGoodbye && ServerAddress != "127.0.0.1") {
    const std::array<uint8_t, 1> close{CLOSE_REMOTE_DECODER};
    std::array<uint8_t, kRemoteLocalAnswerSize> answer{};
    int32_t length = 0;
    connector->SendRequest(close, answer, length);
  }
  connector->CloseConnector();
}

void TDecoderREMOTE::CloseSockets() {
  ReleaseConnector(true);
}

// Puts the server's reply behind a two-byte little-endian length, the form ParseAnswer is given. A
// reply of 20 bytes gives 14 00, the 20 bytes and answerLength 22. On failure answerLength stays
// 0.
int32_t TDecoderREMOTE::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                    int32_t& answerLength) {
  answerLength = 0;
  const int command = request.empty() ? -1 : request[0];
  if (request.empty() || request.size() > static_cast<size_t>(kRemoteMaxRequest)) {
    // The server takes at most 12 request bytes and drops a client that sends more.
    RemoteLog("SendRequest", "Запрос не посылается Len=%zu Request=%d NKan=%d", request.size(), command,
              static_cast<int>(NKan));
    return RET_CODE_DATA_DISTORSION;
  }
  std::shared_ptr<TCConnector> connector;
  {
    std::lock_guard lock(connectorLock_);
    connector = connector_;
  }
  std::array<uint8_t, kRemoteLocalAnswerSize> local{};
  int32_t length = 0;
  const int32_t rc = connector ? connector->SendRequest(request, local, length) : RET_CODE_NO_CONNECTION;
  if (rc != RET_CODE_OK) {
    RemoteLog("SendRequest", "Не удалось послать запрос Kod=%d Request=%d серверу NKan=%d", rc, command,
              static_cast<int>(NKan));
    return rc;
  }
  if (answer.size() < 2) return RET_CODE_DATA_DISTORSION;
  // A reply longer than the caller's buffer is cut: 100 bytes into a buffer of 64 leave 62, and
  // the length field says 62 as well.
  const size_t n = std::min(static_cast<size_t>(length), answer.size() - 2);
  byte_image::PutLe<uint16_t>(answer, 0, static_cast<uint16_t>(n));
  std::copy_n(local.begin(), n, answer.begin() + 2);
  answerLength = static_cast<int32_t>(n + 2);
  return RET_CODE_OK;
}

void TDecoderREMOTE::BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                                  int32_t& requestLength) {
  requestLength =
      static_cast<int32_t>(classic::BuildRequest(classic::Framing::Usb, 0, command, data, request));
}

void TDecoderREMOTE::ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data,
                                 int32_t& dataLength) {
  classic::ParseAnswer(classic::Framing::Usb, answer, data, dataLength);
}

// Opens the connection without a reading thread. Whatever error OpenSockets returned, the caller
// gets RET_CODE_NO_CONNECTION; the real code is in the log.
int32_t TDecoderREMOTE::Open_Short() {
  const int32_t rc = OpenSockets();
  if (rc != RET_CODE_OK) {
    RemoteLog("Open_Short", "Не удалось установить связь с удаленным декодером NKan=%d Kod=%d",
              static_cast<int>(NKan), rc);
    return RET_CODE_NO_CONNECTION;
  }
  return RET_CODE_OK;
}

int32_t TDecoderREMOTE::Close_Short() {
  CloseSockets();
  return RET_CODE_OK;
}

// Returns RET_CODE_OK before any connection is tried: it resets the state, and in streaming mode 1
// the reading thread does the connecting. The caller learns how that went from the messages.
int32_t TDecoderREMOTE::Open(int64_t startCounter, uint8_t streamingMode) {
  // A thread stopped from inside itself, or a second Open: joined before anything is replaced.
  StopThread();
  ReleaseConnector(false);
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  Params->DecoderOff = 1;
  Params->DatchikOff = 1;
  RemoteServerLost = 1;
  queue_.Renew(kRemoteDataQueueBuffer, NKan);
  Params->DecoderObject = this;
  if (streamingMode == 1) {
    RemoteLog("Open", "Запуск потока чтения данных NKan=%d", static_cast<int>(NKan));
    auto thread = std::make_unique<TPotokRead_REMOTE>(DebugFlag, Params, NKan);
    PotokRead = thread.get();
    thread_ = std::move(thread);
    thread_->Start();
  }
  return RET_CODE_OK;
}

// Stops the device, says goodbye, ends the reading thread and then drops the connector. The
// results of the stop and the goodbye are ignored, so closing goes through with the server away
// too.
int32_t TDecoderREMOTE::Close() {
  TDecoder::Close();
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  DecoderStop(answer, length);
  // The goodbye goes out while the connector is whole; then every wait of the reading thread ends.
  std::shared_ptr<TCConnector> connector;
  {
    std::lock_guard lock(connectorLock_);
    connector = connector_;
  }
  // Sent on a copy while connector_ stays in place, so that StopThread can still interrupt a
  // request of the reading thread. The later ReleaseConnector calls pass false because the goodbye
  // is already out.
  if (connector && ServerAddress != "127.0.0.1") {
    const std::array<uint8_t, 1> close{CLOSE_REMOTE_DECODER};
    std::array<uint8_t, kRemoteLocalAnswerSize> reply{};
    int32_t n = 0;
    connector->SendRequest(close, reply, n);
  }
  connector.reset();
  if (thread_) {
    queue_.Stop();
    if (thread_->IsCurrentThread()) {
      // Closed from a listener call on the reading thread: it ends as the call unwinds; the next
      // Open or the destructor joins it.
      thread_->RequestStop();
      ReleaseConnector(false);
      return RET_CODE_OK;
    }
    StopThread();
  }
  ReleaseConnector(false);
  return RET_CODE_OK;
}

int32_t TDecoderREMOTE::ServerClock(double& seconds) {
  std::array<uint8_t, kMaxAnswerSize> data{};
  int32_t length = 0;
  const int32_t rc = ClassicRequest("GetDecoderCurrentTime", GET_CURRENT_TIME, {}, data, length);
  if (rc != RET_CODE_OK) return rc;
  if (length < 8) return RET_CODE_DATA_DISTORSION;
  seconds = static_cast<double>(byte_image::GetLe<int64_t>(data, 0)) / kDecoderTicksPerSecond;
  return RET_CODE_OK;
}

// Undoes the offset: with the server at 1000.0 s and the clock set to 400.0 the offset is 600.0,
// and when the server reads 1002.5 this gives 402.5.
int32_t TDecoderREMOTE::GetDecoderCurrentTime(double& seconds) {
  double server = 0;
  const int32_t rc = ServerClock(server);
  if (rc != RET_CODE_OK) return rc;
  seconds = server - OffsetSeconds();
  return RET_CODE_OK;
}

int32_t TDecoderREMOTE::SetDecoderCurrentTime(double seconds) {
  RemoteLog("SetDecoderCurrentTime", "Время=%0.6f NKan=%d", seconds, static_cast<int>(NKan));
  double server = 0;
  const int32_t rc = ServerClock(server);
  if (rc == RET_CODE_OK) {
    const double offset = server - seconds;
    RemoteTimeOffset = offset;
    const double ticks = offset * kDecoderTicksPerSecond;
    // An int64_t ends near 9.22e18 and converting a larger double is undefined, hence the clamp;
    // an infinite or NaN offset becomes 0. HandleRecord subtracts an offset in ticks, while
    // HandleData works with seconds.
    offsetTicks_ = std::isfinite(ticks) ? static_cast<int64_t>(std::clamp(ticks, -9.0e18, 9.0e18)) : 0;
    RemoteLog("SetDecoderCurrentTime", "Смещение часов %0.6f с = %lld тиков NKan=%d", offset,
              static_cast<long long>(offsetTicks_.load()), static_cast<int>(NKan));
  } else {
    // Without the server's time the previous offset stays.
    RemoteLog("SetDecoderCurrentTime", "Не получено время сервера Kod=%d NKan=%d", rc,
              static_cast<int>(NKan));
  }
  return TDecoder::SetDecoderCurrentTime(seconds);
}

// Keeps the server's answer in two forms: the whole block under differencesLock_ for
// GetDecoderDifferences, and single values beside it that are set outside the lock. Neither these
// nor out change unless the block was parsed.
int32_t TDecoderREMOTE::GetServerDecoderDifferences(DecoderDifferences& out) {
  std::array<uint8_t, kMaxAnswerSize> data{};
  int32_t length = 0;
  const int32_t rc = ClassicRequest("GetServerDecoderDifferences", GET_DECODER_DIFFERENCES, {}, data, length);
  if (!classic::AnswerArrived(rc)) return rc;
  RemoteLog("GetServerDecoderDifferences",
            "Получен ответ на запрос GET_DECODER_DIFFERENCES DlinaOtveta=%d NKan=%d", length,
            static_cast<int>(NKan));
  DecoderDifferences d;
  if (!ParseDecoderDifferences(std::span<const uint8_t>(data.data(), static_cast<size_t>(length)), d))
    return RET_CODE_DATA_DISTORSION;
  {
    std::lock_guard lock(differencesLock_);
    serverDifferences_ = d;
  }
  servedKind_ = d.DecoderKind;
  serverSpeedPeriod_ = d.SpeedMeasurementPeriod;
  fallbackTicks_ = PushFallbackTicks(d);
  out = d;
  return RET_CODE_OK;
}

// Answers from what is stored, without asking the server; until GetServerDecoderDifferences has
// succeeded these are the initial values. The last two fields replace what MakeDecoderDifferences
// filled in, so that the kind is the served one.
int32_t TDecoderREMOTE::GetDecoderDifferences(DecoderDifferences& out) {
  DecoderDifferences server;
  {
    std::lock_guard lock(differencesLock_);
    server = serverDifferences_;
  }
  out = MakeDecoderDifferences(kDifferencesRemote, server.AveragingFactor, server.SpeedMeasurementPeriod);
  out.SamplesPerBlock = packetRecords_.load();
  out.DecoderKind = servedKind_.load();
  return RET_CODE_OK;
}

int32_t TDecoderREMOTE::ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) {
  const int32_t rc = TDecoder::ReadTransducerParametrs(info, idText);
  if (rc != RET_CODE_OK) return rc;
  // The temperature byte is at 3, except in the two D38 kinds: their identifier takes bytes 0 to
  // 6, so it is at 25.
  uint8_t raw = info[3];
  const uint32_t kind = ServedKind();
  if (kind == kTypeD38Usb || kind == kTypeSimulatorD38) {
    if (idText) {
      char text[16];
      std::snprintf(text, sizeof text, "%.02x%.02x%.02x%.02x%.02x%.02x%.02x", info[0], info[1], info[2],
                    info[3], info[4], info[5], info[6]);
      *idText = text;
    }
    raw = info[25];
  }
  std::array<uint8_t, kPushTemperatureSize> packet{};
  packet[0] = PUSH_TEMPERATURE;
  // Steps of 0.5 from -50: a byte of 150 gives 25.0, and the range ends at 255 with 77.5. Queued
  // like a packet from the server, the value reaches PushTemperature on the reading thread.
  byte_image::PutFloat(packet, 9, static_cast<float>(raw) * 0.5f - 50.0f);
  QueueFrame(packet.data(), static_cast<int32_t>(packet.size()));
  return RET_CODE_OK;
}

// Asks for the state and turns the result into flags and messages. A good answer means server and
// decoder are there, and its word at offset 9 tells whether a transducer is. A failure of
// ServerUnreachable's kind closes the connection and marks the server lost; another failure still
// counts as a reached server and gives RET_CODE_DECODER_OFF. time is set whatever the outcome.
int32_t TDecoderREMOTE::TestingTransducerAccess(double& time) {
  RemoteLog("TestingTransducerAccess", "Проверка связи с сервером NKan=%d", static_cast<int>(NKan));
  // What the data queue holds stays: frames of this connector, pushed once its time was set (they
  // may come before the answer that set it) or in the moment after a pause in the stream, and a
  // loss of the data connection the reading thread has yet to take. (The queue was once emptied
  // here, which lost those frames: the first moment of every connection, a moment after a pause.)
  double t = 0;
  GetComputerTime(t);
  time = t;
  std::array<uint8_t, kMaxAnswerSize> state{};
  int32_t length = 0;
  int32_t rc = GetState(state, length);
  // A state block shorter than the transducer word is no answer to go by.
  if (rc == RET_CODE_OK && length < 10) rc = RET_CODE_DATA_DISTORSION;
  if (rc == RET_CODE_OK) {
    const bool wasLost = RemoteServerLost;
    if (wasLost) NotifyMessageListeners(t, MESSAGE_SERVER_CONNECT, 1);
    RemoteServerLost = 0;
    Params->DecoderOff = 0;
    const uint16_t word = byte_image::GetLe<uint16_t>(state, 9);
    if (word == 0) {
      RemoteLog("TestingTransducerAccess", "Десодер подключился, но датчик отключен NKan=%d",
                static_cast<int>(NKan));
      // A server reached again tells its transducer state once, whatever the flag said while it
      // was away (Open and the loss set it).
      if (!Params->DatchikOff || wasLost) NotifyMessageListeners(t, MESSAGE_DATCHIK_NOT_CONNECTED, 0);
      Params->DatchikOff = 1;
      return classic::kTransducerNotConnected;
    }
    RemoteLog("TestingTransducerAccess", "Десодер подключился, и датчик подключен NKan=%d",
              static_cast<int>(NKan));
    if (Params->DatchikOff) NotifyMessageListeners(t, MESSAGE_DATCHIK_ON, 0);
    Params->DatchikOff = 0;
    return RET_CODE_OK;
  }
  if (ServerUnreachable(rc)) {
    RemoteLog("TestingTransducerAccess", "Ошибка при работе с Сервером RetCode=%d NKan=%d", rc,
              static_cast<int>(NKan));
    // The message goes out once per loss; the flag set below also sends Read back to ConnectPhase.
    if (!RemoteServerLost) NotifyMessageListeners(t, MESSAGE_SERVER_DISCONNECT, 1);
    Params->DecoderOff = 1;
    Params->DatchikOff = 1;
    RemoteServerLost = 1;
    CloseSockets();
    return RET_CODE_NO_CONNECTION;
  }
  if (RemoteServerLost) {
    NotifyMessageListeners(t, MESSAGE_SERVER_CONNECT, 1);
    RemoteServerLost = 0;
  }
  RemoteLog("TestingTransducerAccess", "Ошибка при работе с удаленным устройством RetCode=%d NKan=%d", rc,
            static_cast<int>(NKan));
  return RET_CODE_DECODER_OFF;
}

std::unique_ptr<TDecoder> CreateRemoteDecoder(uint32_t nKan, uint8_t serverChannelNumber,
                                              uint32_t serverBasePortNumber, const std::string& serverAddress,
                                              uint8_t debugFlag, DecoderParams* params) {
  return MakeDecoder<TDecoderREMOTE>(nKan, serverChannelNumber, serverBasePortNumber, serverAddress,
                                     debugFlag, params);
}

// ---- TPotokRead_REMOTE ------------------------------------------------------------------------------

TPotokRead_REMOTE::TPotokRead_REMOTE(uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadPush(logFlag, params, nKan, "TPotokRead_REMOTE") {}

int32_t TPotokRead_REMOTE::TakeQueued(LongRecord& out, int32_t waitMs) {
  return Remote().TakeRecord(out, waitMs);
}

TDecoderREMOTE& TPotokRead_REMOTE::Remote() const {
  return *static_cast<TDecoderREMOTE*>(Decoder());
}

// Makes one attempt and returns; Read calls again as long as RemoteServerLost is set, so a plain
// return with the flag set is a retry. The order matters: connection, clock, then
// TestingTransducerAccess, which clears the flag and so ends the phase. A pause that returns false
// means the thread is to stop.
void TPotokRead_REMOTE::ConnectPhase() {
  TDecoderREMOTE& d = Remote();
  // A new connection: the server times its first packet to this client on its own.
  timing_.Reset();
  const uint32_t pause = static_cast<uint32_t>(NonNegativeMs(CurrentTimeouts().remoteRetryPauseMs));
  if (!PauseWithTest(pause)) return;
  if (d.OpenSockets() != RET_CODE_OK) {
    Log("Read", "Не удалось установить связь с декодером NKan=%u", NKan);
    AttemptFailed();
    PauseWithTest(pause);
    return;
  }
  if (!PauseWithTest(pause)) return;
  double reference = 0;
  double delivery = 0;
  if (d.SetPreciseCurrentTime(reference, delivery) != RET_CODE_OK) {
    Log("Read", "Не удалось выполнить установку точного времени NKan=%u", NKan);
    d.CloseSockets();
    AttemptFailed();
    return;
  }
  d.TimeReferencePoint = reference;
  d.DeliveryTime = delivery;
  double now = 0;
  const int32_t access = d.TestingTransducerAccess(now);
  if (d.RemoteServerLost) {
    AttemptFailed();
    return;
  }
  firstFailureDue_ = false;  // reached: a later loss is told by message 29
  if (access != RET_CODE_OK && access != 2) return;
  DecoderDifferences server;
  // A failed read is no obstacle: the averaging and the speed period stay as they were.
  if (d.GetServerDecoderDifferences(server) == RET_CODE_OK) {
    d.AveragingFactor = server.AveragingFactor;
    d.StoreSpeedMeasurementPeriod(server.SpeedMeasurementPeriod);
  }
  if (access == RET_CODE_OK && !Params->DatchikOff) {
    Log("Read", "Можно читать служебную информацию NKan=%u", NKan);
    d.NotifyMessageListeners(reference, MESSAGE_POLUCHEN_ID, 0);
  }
}

// Tells the listeners of the first failed attempt and stays silent on the ones after it;
// firstFailureDue_ is cleared as well once the server was reached.
void TPotokRead_REMOTE::AttemptFailed() {
  if (!firstFailureDue_ || Terminated()) return;
  firstFailureDue_ = false;
  double t = 0;
  Remote().GetComputerTime(t);
  Log("Read", "Сервер не отвечает, попытки подключения продолжаются NKan=%u", NKan);
  Remote().NotifyMessageListeners(t, MESSAGE_DECODER_NOT_CONNECTED, 1);
}

void TPotokRead_REMOTE::Read() {
  TDecoderREMOTE& d = Remote();
  while (!Terminated()) {
    if (d.RemoteServerLost) {
      ConnectPhase();
      continue;
    }
    // A failed look at the transducer during a gap is no reason to pause: the data frames say when
    // it is back.
    if (!ReadQueued(std::max(CurrentTimeouts().remoteStreamGapMs, 1), 0)) return;
  }
}

// A frame may hold several packets one behind the other. In each, byte 0 is the kind, bytes 1 to 8
// are the server's ticks and the payload starts at 9. An unknown kind or a cut packet ends the
// work on the frame, while the packets before it stay delivered.
void TPotokRead_REMOTE::HandleRecord(const LongRecord& record) {
  TDecoderREMOTE& d = Remote();
  size_t at = 0;
  while (at < record.size()) {
    const uint8_t kind = record[at];
    // The mark counts only as the last byte of the frame; with more behind it the byte goes on to
    // the size check.
    if (kind == kRemoteConnectionLost && record.size() - at == 1) {
      // The data connection is gone: the server is lost even if it still answers requests.
      if (!d.RemoteServerLost) {
        Log("Read", "Разрыв соединения данных с сервером NKan=%u", NKan);
        double t = 0;
        d.GetComputerTime(t);
        d.NotifyMessageListeners(t, MESSAGE_SERVER_DISCONNECT, 1);
      }
      Params->DecoderOff = 1;
      Params->DatchikOff = 1;
      d.RemoteServerLost = 1;
      d.CloseSockets();
      return;
    }
    const size_t size = PacketSize(kind);
    if (size == 0 || record.size() - at < size) {
      Log("Read", "Отброшен пакет Kind=%u Len=%zu NKan=%u", kind, record.size() - at, NKan);
      return;
    }
    const uint8_t* p = record.data() + at;
    switch (kind) {
      case PUSH_DATA:
        HandleData(p);
        break;
      case PUSH_SPEED:
        PushSpeed(byte_image::GetLe<float>(p + 9), byte_image::GetLe<float>(p + 13),
                  byte_image::GetLe<int64_t>(p + 1) - d.OffsetTicks());
        break;
      case PUSH_TEMPERATURE:
        PushTemperature(byte_image::GetLe<float>(p + 9), byte_image::GetLe<int64_t>(p + 1) - d.OffsetTicks());
        break;
      case PUSH_MESSAGE:
        HandleMessage(p);
        break;
      default:
        break;
    }
    at += size;
  }
}

// Data is proof that decoder and transducer are up, so a set off flag is cleared here with its
// message, without waiting for a check. Each record then goes to the listeners and to this
// decoder's own clients.
void TPotokRead_REMOTE::HandleData(const uint8_t* p) {
  TDecoderREMOTE& d = Remote();
  const uint32_t n = p[9];
  if (n < 1 || n > kPushMaxRecords) {
    Log("Read", "Отброшен пакет данных с числом записей %u NKan=%u", n, NKan);
    return;
  }
  NoteBlockNumber(p[kBlockNumberAt]);
  d.SamplesPerBlock = n;
  d.SetPacketRecords(n);
  // The first record at the packet's time, the others at the period the packet before gives (the
  // server fills its packets so that this puts every record at its own time).
  const uint64_t ticks = byte_image::GetLe<uint64_t>(p + 1);
  const double period = timing_.PeriodTicks(ticks, d.FallbackTicks()) / kDecoderTicksPerSecond;
  // Noted after PeriodTicks, which needs the packet before this one.
  timing_.Note(ticks, n);
  const double t = ClassicTicksToSeconds(ticks) - d.OffsetSeconds();
  if (Params->DecoderOff) d.NotifyMessageListeners(t, MESSAGE_DECODER_ON, 0);
  if (Params->DatchikOff) d.NotifyMessageListeners(t, MESSAGE_DATCHIK_ON, 0);
  Params->DecoderOff = 0;
  Params->DatchikOff = 0;
  std::array<float, 6> values{};
  for (uint32_t i = 0; i < n; ++i) {
    // With t = 10.0 and a period of 0.01 s the records stand at 10.00, 10.01, 10.02.
    const double time = t + static_cast<double>(i) * period;
    d.CurrentTime = time;
    record_.Time = time;
    const uint8_t* v = p + kPushDataHeaderSize + kPushRecordSize * i;
    for (size_t k = 0; k < 6; ++k) {
      values[k] = byte_image::GetLe<float>(v + 4 * k);
      record_.Values[k] = values[k];
    }
    // record_ is used again for the next record, so a listener that keeps the values has to copy
    // them.
    d.NotifyDataListeners(&record_);
    d.SendDataToClient(time, values);
  }
  // Served on, the records go in packets that end where this one ends.
  d.FlushDataToClient();
}

// Lets the server's messages move the two off flags, then passes the code on, the ones the switch
// does not know included. RemoteServerLost is left alone: it belongs to the connection, not to the
// device.
void TPotokRead_REMOTE::HandleMessage(const uint8_t* p) {
  TDecoderREMOTE& d = Remote();
  const int8_t code = static_cast<int8_t>(p[9]);
  Log("Read", "Получено сообщение %d NKan=%u", code, NKan);
  switch (code) {
    case MESSAGE_POLUCHEN_ID:
    case MESSAGE_DATCHIK_ON:
      Params->DatchikOff = 0;
      break;
    case MESSAGE_DATCHIK_OFF:
      Params->DatchikOff = 1;
      break;
    case MESSAGE_DECODER_OFF:
      Params->DecoderOff = 1;
      break;
    case MESSAGE_DECODER_ON:
      Params->DecoderOff = 0;
      break;
    default:
      break;
  }
  const uint64_t ticks = byte_image::GetLe<uint64_t>(p + 1);
  // The server's own events (a client came or went) carry no time: they happen now.
  const double time = ticks == 0 ? d.CurrentTime.load() : d.TicksToSeconds(ticks) - d.OffsetSeconds();
  d.NotifyMessageListeners(time, code, 0);
}
