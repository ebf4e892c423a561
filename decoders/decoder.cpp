#include "decoders/decoder.h"

#include <algorithm>
#include <cstring>

#include "foundation/ret_codes.h"

// Operations whose base body is the classic request (BuildRequest, SendRequest, ParseAnswer),
// the clock setting, the parameter store and the server answer with RET_CODE_OK and deliver
// nothing until that base behaviour is filled in; a base decoder has no device, so the classic
// path through its empty SendRequest gives the same result.

TDecoder::TDecoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params)
    : NKan(nKan),
      DebugFlag(debugFlag),
      Params(params),
      PerformanceFrequency(platform::kPerformanceFrequency),
      DecoderTicksPerCounterTick(kDecoderTicksPerSecond /
                                 static_cast<double>(platform::kPerformanceFrequency)),
      AveragingFactor(params ? params->AveragingFactor : 0) {}

TDecoder::~TDecoder() = default;

// ---- Operations ----------------------------------------------------------------------------------

int32_t TDecoder::SendRequest(std::span<const uint8_t>, std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::Open_Short() {
  return RET_CODE_OK;
}

int32_t TDecoder::Open(int64_t, uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetParametrs(int64_t, uint16_t, uint32_t, uint32_t, std::span<const float, 6>) {
  return RET_CODE_OK;
}

int32_t TDecoder::StopMeasuring() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadTransducerParametrs(ServiceInfoBytes&, std::string*) {
  return RET_CODE_OK;
}

int32_t TDecoder::SaveToEEPROM(const ServiceInfoBytes&) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetDecoderParametrs(uint16_t, uint16_t, std::span<const float, 6>) {
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  return RET_CODE_OK;
}

int32_t TDecoder::SetPopravka(std::span<const float, 6>) {
  return RET_CODE_OK;
}

double TDecoder::GetSamplePeriod() {
  return kBaseSamplePeriodSeconds;
}

int32_t TDecoder::Close_Short() {
  return RET_CODE_OK;
}

int32_t TDecoder::Close() {
  return RET_CODE_OK;
}

int32_t TDecoder::CloseServerConnector() {
  return RET_CODE_OK;
}

int32_t TDecoder::GetMessage(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::GetID(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadBase(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadSpeed(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadTemperature(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadComplex(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadVersion(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) {
  referencePoint = TimeReferencePoint;
  deliveryTime = DeliveryTime;
  return RET_CODE_OK;
}

int32_t TDecoder::GetDecoderCurrentTime(double& seconds) {
  seconds = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::SetDecoderCurrentTime(double) {
  return RET_CODE_OK;
}

int32_t TDecoder::ImportantOperationBeginPrepare() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return DecoderStop(answer, length);
}

int32_t TDecoder::ImportantOperationEndPrepare() {
  return DecoderStart(StreamingMode, Params->AveragingFactor, Params->SpeedMeasurementPeriod,
                      Params->Popravka, Params->VneshnDatchSkor);
}

int32_t TDecoder::DecoderStart(uint8_t, uint16_t, uint32_t, std::span<const float, 6>, uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::DecoderStop(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  if (Params->DecoderOff) return RET_CODE_DECODER_OFF;
  return RET_CODE_OK;
}

int32_t TDecoder::GetState(std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

double TDecoder::TicksToSeconds(uint64_t ticks) {
  return static_cast<double>(ticks) / kDecoderTicksPerSecond;
}

int32_t TDecoder::FullDecoderStart() {
  return RET_CODE_OK;
}

int32_t TDecoder::TestingTransducerAccess(double&) {
  return RET_CODE_OK;
}

void TDecoder::BuildRequest(uint8_t, std::span<const uint8_t>, std::span<uint8_t>, int32_t& requestLength) {
  requestLength = 0;
}

void TDecoder::ParseAnswer(std::span<const uint8_t>, std::span<uint8_t>, int32_t& dataLength) {
  dataLength = 0;
}

void TDecoder::RequestToText(std::span<const uint8_t>, std::vector<std::string>&, std::vector<std::string>&) {
}

void TDecoder::AnswerToText(std::span<const uint8_t>, std::vector<std::string>&, std::vector<std::string>&) {}

int32_t TDecoder::GetDecoderDifferences(DecoderDifferences& out) {
  out = MakeDecoderDifferences(kDifferencesBase, Params->AveragingFactor, Params->SpeedMeasurementPeriod);
  return RET_CODE_OK;
}

int32_t TDecoder::GetConnectionState() {
  if (RemoteServerLost) return kConnectionServerLost;
  if (Params->DecoderOff) return kConnectionDecoderOff;
  if (Params->DatchikOff) return kConnectionTransducerOff;
  return kConnectionOk;
}

int32_t TDecoder::SendRawCommand(std::span<const uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::BeginCalculateTimeStep() {
  return RET_CODE_OK;
}

int32_t TDecoder::EndCalculateTimeStep() {
  return RET_CODE_OK;
}

// Without a served channel (and before a client has set the time) no packet leaves.
int32_t TDecoder::SendDataToClient(double, std::span<const float, 6>) {
  return 1;
}

bool TDecoder::CompareTransducerID(std::span<const uint8_t, 3> id) {
  return std::equal(id.begin(), id.end(), Params->DatchikID.begin());
}

void TDecoder::SwapBytes(std::span<uint16_t>) {}

int32_t TDecoder::PrepareForRead(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFullID(ServiceInfoBytes&) {
  return RET_CODE_OK;
}

int32_t TDecoder::TestOfConnection(uint16_t&) {
  return RET_CODE_OK;
}

int32_t TDecoder::ResetDecoder() {
  return RET_CODE_OK;
}

int32_t TDecoder::StreamingTransferReset() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadHoldingRegisters(std::span<uint8_t, kHoldingRegistersSize>) {
  return -1;
}

int32_t TDecoder::ReadDecoderTypeDetail(int16_t&) {
  return -1;
}

int32_t TDecoder::SetSynchroTime() {
  return RET_CODE_OK;
}

uint16_t TDecoder::GetHoldingRegisterAddress(int32_t) {
  return 0;
}

uint16_t TDecoder::GetInputRegisterAddress(int32_t) {
  return 0;
}

int32_t TDecoder::SetDataConversionBit(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::LocalClose() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFileRecord(uint8_t, uint8_t, std::span<uint8_t>, int32_t& answerLength) {
  answerLength = 0;
  return RET_CODE_OK;
}

int32_t TDecoder::ReadFile3() {
  return RET_CODE_OK;
}

int32_t TDecoder::GetFlashConstant(std::span<uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::GetFactorySetting(std::span<uint8_t>) {
  return RET_CODE_OK;
}

int32_t TDecoder::ReservedOperation() {
  return RET_CODE_OK;
}

int32_t TDecoder::ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize>) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetSpeedMeasurementPeriod(uint32_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetVneshnDatchSkor(uint8_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetMinimumSpeedToDecoder(uint32_t) {
  return RET_CODE_OK;
}

int32_t TDecoder::SetFilterIndexToDecoder(int16_t) {
  return RET_CODE_OK;
}

double TDecoder::StreamTicksToSeconds(uint64_t) {
  return 0;
}

uint64_t TDecoder::SecondsToStreamTicks(double) {
  return 0;
}

void TDecoder::ClearExchangeBuffers() {}

int TDecoder::GetBlockSampleCount() {
  return 0;
}

int32_t TDecoder::SetRollerDiameterToDecoder(int16_t) {
  return RET_CODE_OK;
}

void TDecoder::GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize>) {}

void TDecoder::SignalConnectionEvent() {}

// ---- Listener list -------------------------------------------------------------------------------

int32_t TDecoder::AddListener(IDecoderListener* listener, uint32_t& connected) {
  platform::CsLock lock(listenerLock_);
  if (listener) listeners_.push_back(listener);
  connected = Connected;
  return RET_CODE_OK;
}

int32_t TDecoder::RemoveListener(IDecoderListener* listener) {
  platform::CsLock lock(listenerLock_);
  bool found = false;
  for (IDecoderListener*& l : listeners_) {
    if (l == listener && l) {
      l = nullptr;
      found = true;
    }
  }
  if (deliveryDepth_ == 0) CompactListeners();
  return found ? 0 : 1;
}

size_t TDecoder::ListenerCount() {
  platform::CsLock lock(listenerLock_);
  return static_cast<size_t>(std::count_if(listeners_.begin(), listeners_.end(), [](auto* l) { return l; }));
}

void TDecoder::CompactListeners() {
  std::erase(listeners_, nullptr);
}
