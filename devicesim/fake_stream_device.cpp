#include "devicesim/fake_stream_device.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "decoders/byte_image.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace devicesim {

using byte_image::GetLe;
using byte_image::PutFloat;
using byte_image::PutLe;

namespace {

constexpr uint8_t kFnReadHolding = 3;
constexpr uint8_t kFnReadInput = 4;
constexpr uint8_t kFnForceCoil = 5;
constexpr uint8_t kFnPresetMultiple = 16;
constexpr uint8_t kFnReportSlaveId = 17;
constexpr uint16_t kClockRegister = 3;
constexpr uint16_t kStateRegister = 5;

Bytes Exception(uint8_t function) {
  return {static_cast<uint8_t>(function | 0x80), 1};
}

}  // namespace

// ---- Messages ----------------------------------------------------------------------------------------

Bytes StreamMessage(uint8_t code, std::span<const uint8_t> block) {
  Bytes m(kStreamMessageHead + block.size());
  m[0] = code;
  PutLe<uint16_t>(m, 1, static_cast<uint16_t>(block.size()));
  std::copy(block.begin(), block.end(), m.begin() + kStreamMessageHead);
  return m;
}

Bytes DataMessage1(uint32_t ticks, uint8_t recordNumber, std::span<const int16_t> samples) {
  Bytes b(kData1Head + 2 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[4] = recordNumber;
  b[5] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) PutLe<int16_t>(b, kData1Head + 2 * i, samples[i]);
  return StreamMessage(kStreamDataBlock, b);
}

Bytes DataMessage1Float(uint32_t ticks, uint8_t recordNumber, std::span<const float> samples) {
  Bytes b(kData1Head + 4 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[4] = recordNumber;
  b[5] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) PutFloat(b, kData1Head + 4 * i, samples[i]);
  return StreamMessage(kStreamDataBlock, b);
}

Bytes DataMessage6(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<int16_t, 6>> samples) {
  Bytes b(kData6Head + 12 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[6] = recordNumber;
  b[7] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    for (size_t c = 0; c < 6; ++c) PutLe<int16_t>(b, kData6Head + 12 * i + 2 * c, samples[i][c]);
  }
  return StreamMessage(kStreamDataBlock, b);
}

Bytes DataMessage6Float(uint32_t ticks, uint8_t recordNumber, std::span<const std::array<float, 6>> samples) {
  Bytes b(kData6Head + 24 * samples.size());
  PutLe<uint32_t>(b, 0, ticks);
  b[6] = recordNumber;
  b[7] = static_cast<uint8_t>(samples.size());
  for (size_t i = 0; i < samples.size(); ++i) {
    for (size_t c = 0; c < 6; ++c) PutFloat(b, kData6Head + 24 * i + 4 * c, samples[i][c]);
  }
  return StreamMessage(kStreamDataBlock, b);
}

Bytes SpeedMessage(uint32_t ticks, float speed, float power) {
  Bytes b(kSpeedBlock);
  PutLe<uint32_t>(b, 0, ticks);
  PutFloat(b, 4, speed);
  PutFloat(b, 8, power);
  return StreamMessage(kStreamSpeed, b);
}

Bytes TemperatureMessage(uint32_t ticks, float temperature) {
  Bytes b(kTemperatureBlock);
  PutLe<uint32_t>(b, 0, ticks);
  PutFloat(b, 4, temperature);
  return StreamMessage(kStreamTemperature, b);
}

Bytes MessageListMessage(uint32_t ticks, std::span<const int16_t> codes, std::optional<int16_t> count) {
  Bytes b(kMessageListHead + 2 * codes.size());
  PutLe<uint32_t>(b, 0, ticks);
  PutLe<int16_t>(b, 4, count.value_or(static_cast<int16_t>(codes.size())));
  for (size_t i = 0; i < codes.size(); ++i) PutLe<int16_t>(b, kMessageListHead + 2 * i, codes[i]);
  return StreamMessage(kStreamMessageList, b);
}

// ---- FakeStreamDevice ----------------------------------------------------------------------------------

FakeStreamDevice::FakeStreamDevice(Config config) : config_(std::move(config)) {
  for (size_t i = 0; i < serviceInfo_.size(); ++i) serviceInfo_[i] = static_cast<uint8_t>(0x11 + i);
  generator_ = std::thread(&FakeStreamDevice::GeneratorMain, this);
}

FakeStreamDevice::~FakeStreamDevice() {
  {
    std::lock_guard lock(generatorLock_);
    generatorStop_ = true;
  }
  generatorWake_.notify_all();
  generator_.join();
}

void FakeStreamDevice::SetSink(const void* owner, std::function<void(Bytes)> sink) {
  std::lock_guard lock(mutex_);
  sinkOwner_ = owner;
  sink_ = std::move(sink);
}

void FakeStreamDevice::ClearSink(const void* owner) {
  std::lock_guard lock(mutex_);
  if (sinkOwner_ != owner) return;
  sinkOwner_ = nullptr;
  sink_ = nullptr;
}

void FakeStreamDevice::SetTransducerOn(bool on) {
  transducerOn_ = on;
}

void FakeStreamDevice::SetServiceInfo(const ServiceInfoBytes& info) {
  std::lock_guard lock(mutex_);
  serviceInfo_ = info;
}

uint32_t FakeStreamDevice::ClockTicks() const {
  std::lock_guard lock(mutex_);
  return clockBase_ + static_cast<uint32_t>(static_cast<double>(samplesSent_ * config_.averagingFactor) *
                                            kStreamTicksPerBaseSample);
}

void FakeStreamDevice::StopStream() {
  streaming_ = false;
}

std::vector<Bytes> FakeStreamDevice::HandleRequest(std::span<const uint8_t> request) {
  if (request.empty()) return {};
  const uint8_t function = request[0];
  std::lock_guard lock(mutex_);
  switch (function) {
    case kFnPresetMultiple: {
      if (request.size() < 10) return {Exception(function)};
      const uint16_t address = GetLe<uint16_t>(request, 1);
      if (address == kClockRegister) {
        clockBase_ = GetLe<uint32_t>(request, 6);
        samplesSent_ = 0;
      }
      return {Bytes(request.begin(), request.begin() + 5)};
    }
    case kFnForceCoil: {
      if (request.size() < 5) return {Exception(function)};
      const uint16_t coil = GetLe<uint16_t>(request, 1);
      const bool on = GetLe<uint16_t>(request, 3) != 0;
      if (coil == 1) {
        streaming_ = on;
        if (on) generatorWake_.notify_all();
      }
      return {Bytes(request.begin(), request.begin() + 5)};
    }
    case kFnReadHolding:
    case kFnReadInput: {
      if (request.size() < 5) return {Exception(function)};
      const uint16_t address = GetLe<uint16_t>(request, 1);
      const uint16_t count = GetLe<uint16_t>(request, 3);
      if (count == 0 || count > 120) return {Exception(function)};
      Bytes answer(2 + 2 * static_cast<size_t>(count));
      answer[0] = function;
      answer[1] = static_cast<uint8_t>(2 * count);
      const uint32_t clock =
          clockBase_ + static_cast<uint32_t>(static_cast<double>(samplesSent_ * config_.averagingFactor) *
                                             kStreamTicksPerBaseSample);
      for (uint16_t i = 0; i < count; ++i) {
        const uint32_t reg = static_cast<uint32_t>(address) + i;
        uint16_t value = 0;
        if (function == kFnReadHolding && reg == kClockRegister) value = static_cast<uint16_t>(clock);
        if (function == kFnReadHolding && reg == kClockRegister + 1)
          value = static_cast<uint16_t>(clock >> 16);
        if (function == kFnReadInput && reg == kStateRegister) value = transducerOn_ ? 0x05 : 0x00;
        PutLe<uint16_t>(answer, 2 + 2 * static_cast<size_t>(i), value);
      }
      return {answer};
    }
    case kFnReportSlaveId: {
      Bytes answer(1 + serviceInfo_.size());
      answer[0] = function;
      std::copy(serviceInfo_.begin(), serviceInfo_.end(), answer.begin() + 1);
      return {answer};
    }
    default:
      return {Exception(function)};
  }
}

Bytes FakeStreamDevice::NextBlockLocked() {
  const uint32_t n = std::max<uint32_t>(config_.samplesPerBlock, 1);
  const uint32_t ticks =
      clockBase_ + static_cast<uint32_t>(static_cast<double>(samplesSent_ * config_.averagingFactor) *
                                         kStreamTicksPerBaseSample);
  Bytes m;
  if (config_.sixComponents) {
    std::vector<std::array<int16_t, 6>> samples(n);
    for (uint32_t i = 0; i < n; ++i) {
      for (int c = 0; c < 6; ++c) samples[i][static_cast<size_t>(c)] = config_.sample(samplesSent_ + i, c);
    }
    m = DataMessage6(ticks, recordNumber_, samples);
  } else {
    std::vector<int16_t> samples(n);
    for (uint32_t i = 0; i < n; ++i) samples[i] = config_.sample(samplesSent_ + i, 0);
    m = DataMessage1(ticks, recordNumber_, samples);
  }
  samplesSent_ += n;
  ++recordNumber_;
  return m;
}

void FakeStreamDevice::GeneratorMain() {
  platform::SetCurrentThreadName("fake-generator");
  std::unique_lock wake(generatorLock_);
  while (!generatorStop_) {
    if (!streaming_) {
      generatorWake_.wait_for(wake, std::chrono::milliseconds(20));
      continue;
    }
    wake.unlock();
    {
      std::lock_guard lock(mutex_);
      if (sink_ && streaming_) {
        sink_(NextBlockLocked());
        blocksSent_.fetch_add(1);
      }
    }
    wake.lock();
    if (config_.blockPauseMs > 0) {
      generatorWake_.wait_for(wake, std::chrono::milliseconds(config_.blockPauseMs),
                              [this] { return generatorStop_; });
    }
  }
}

// ---- TFakeStreamLink -----------------------------------------------------------------------------------

TFakeStreamLink::TFakeStreamLink(FakeStreamDevice& device, int32_t nKan, uint8_t logFlag)
    : TLinkBase("TFakeStreamLink", nKan, logFlag), device_(device) {
  device_.SetSink(this, [this](Bytes m) { Inject(std::move(m)); });
  StartReader("FakeStreamReader");
}

TFakeStreamLink::~TFakeStreamLink() {
  Close();
}

int32_t TFakeStreamLink::Close() {
  device_.ClearSink(this);
  return TLinkBase::Close();
}

void TFakeStreamLink::Inject(Bytes message) {
  {
    std::lock_guard lock(inputLock_);
    input_.push_back(std::move(message));
  }
  inputReady_.Set();
}

void TFakeStreamLink::Unplug() {
  unplugged_ = true;
  device_.ClearSink(this);
  inputReady_.Set();
}

int32_t TFakeStreamLink::WriteRequest(const uint8_t* request, int32_t length) {
  if (unplugged_) return RET_CODE_DECODER_OFF;
  for (Bytes& answer :
       device_.HandleRequest(std::span<const uint8_t>(request, static_cast<size_t>(length)))) {
    Inject(std::move(answer));
  }
  return RET_CODE_OK;
}

int32_t TFakeStreamLink::ReaderRun() {
  platform::SetCurrentThreadName("fake-reader");
  for (;;) {
    platform::Event* events[2] = {&StopEvent(), &inputReady_};
    // While unplugged the reader finds the device absent on every pass, as a real reader whose
    // reads fail, and releases whoever waits with 1.
    const int r = platform::WaitAny(events, unplugged_ ? 10 : platform::kInfinite);
    if (r == 0 || ThreadTerminate()) return RET_CODE_END_POTOK;
    if (unplugged_) {
      GeneralAnswer(RET_CODE_DECODER_OFF);
      continue;
    }
    std::deque<Bytes> batch;
    {
      std::lock_guard lock(inputLock_);
      batch.swap(input_);
    }
    for (const Bytes& m : batch) DeliverMessage(m.data(), static_cast<int32_t>(m.size()));
  }
}

// ---- TFakeStreamDecoder --------------------------------------------------------------------------------

TFakeStreamDecoder::TFakeStreamDecoder(uint32_t nKan, uint8_t logFlag, DecoderParams* params,
                                       FakeStreamDevice& device, bool sixComponents)
    : TDecoder(nKan, logFlag, params), device_(device), sixComponents_(sixComponents) {}

TFakeStreamDecoder::~TFakeStreamDecoder() {
  Close();
  CloseServerConnector();
}

void TFakeStreamDecoder::CompleteConstruction() {
  if (sixComponents_) {
    processing_ = std::make_unique<TComp6_DataProcessing>(this, DebugFlag, NKan, Params);
    Stream.FirmwareVersion = 34;
  } else {
    processing_ = std::make_unique<TComp1_DataProcessing>(this, DebugFlag, NKan, Params);
  }
}

std::shared_ptr<TFakeStreamLink> TFakeStreamDecoder::CurrentLink() {
  std::lock_guard lock(linkLock_);
  return link_;
}

int32_t TFakeStreamDecoder::SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                        int32_t& answerLength) {
  answerLength = 0;
  const std::shared_ptr<TFakeStreamLink> link = CurrentLink();
  if (!link) return RET_CODE_DECODER_OFF;
  return link->SendRequestAndWaitAnswer(request.data(), static_cast<int32_t>(request.size()), answer.data(),
                                        static_cast<int32_t>(answer.size()), &answerLength);
}

int32_t TFakeStreamDecoder::Command(std::span<const uint8_t> request, std::span<uint8_t> answer,
                                    int32_t& answerLength) {
  return SendRequest(request, answer, answerLength);
}

void TFakeStreamDecoder::PlugIn() {
  auto link = std::make_shared<TFakeStreamLink>(device_, static_cast<int32_t>(NKan), DebugFlag);
  std::shared_ptr<TFakeStreamLink> old;
  {
    std::lock_guard lock(linkLock_);
    old = std::move(link_);
    link_ = std::move(link);
  }
  if (old) old->Close();
  Stream.AdapterJustConnected = 1;
  connectionEvent_.Set();
}

void TFakeStreamDecoder::Unplug() {
  if (std::shared_ptr<TFakeStreamLink> link = CurrentLink()) link->Unplug();
}

int32_t TFakeStreamDecoder::Open(int64_t startCounter, uint8_t streamingMode) {
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  if (!CurrentLink()) PlugIn();
  if (streamingMode != 0 && !thread_) {
    // Known to the decoder before it runs: its first pause must already end with its stop.
    thread_ = TPotokReadBASE::Create<TFakePotokRead>(true, DebugFlag, Params, NKan);
    PotokRead = thread_.get();
    thread_->Start();
  }
  return RET_CODE_OK;
}

int32_t TFakeStreamDecoder::Close() {
  int32_t rc = RET_CODE_OK;
  if (thread_) {
    rc = thread_->StopPotok();
    // Joined whatever StopPotok answered: the object can go.
    PotokRead = nullptr;
    thread_.reset();
  }
  std::shared_ptr<TFakeStreamLink> link;
  {
    std::lock_guard lock(linkLock_);
    link = std::move(link_);
  }
  if (link) link->Close();
  return rc;
}

int32_t TFakeStreamDecoder::SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) {
  double now = 0;
  GetComputerTime(now);
  const int32_t rc = SetDecoderCurrentTime(now);
  referencePoint = now;
  deliveryTime = 0;
  return rc;
}

int32_t TFakeStreamDecoder::SetDecoderCurrentTime(double seconds) {
  std::array<uint8_t, 10> request{kFnPresetMultiple, kClockRegister, 0, 2, 0, 4};
  PutLe<uint32_t>(request, 6, static_cast<uint32_t>(SecondsToStreamTicks(seconds)));
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return SendRequest(request, answer, length);
}

double TFakeStreamDecoder::StreamTicksToSeconds(uint64_t ticks) {
  return CurrentGenerationTicksToSeconds(ticks);
}

uint64_t TFakeStreamDecoder::SecondsToStreamTicks(double seconds) {
  return SecondsToTicksAt(seconds, kStreamTicksPerSecond);
}

void TFakeStreamDecoder::ClearExchangeBuffers() {
  if (std::shared_ptr<TFakeStreamLink> link = CurrentLink()) link->ClearAnswers();
}

uint16_t TFakeStreamDecoder::GetHoldingRegisterAddress(int32_t index) {
  return index == 4 ? kClockRegister : 0;
}

// ---- TFakePotokRead --------------------------------------------------------------------------------------

TFakePotokRead::TFakePotokRead(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Base(createSuspended, logFlag, params, nKan, "TFakePotokRead") {}

TFakeStreamDecoder& TFakePotokRead::decoder() {
  return *static_cast<TFakeStreamDecoder*>(Decoder());
}

int32_t TFakePotokRead::WaitAdapter() {
  platform::Event* events[2] = {&StopEvent(), &decoder().ConnectionEvent()};
  if (platform::WaitAny(events, platform::kInfinite) == 0) return RET_CODE_END_POTOK;
  return decoder().CurrentLink() ? RET_CODE_OK : RET_CODE_DECODER_OFF;
}

int32_t TFakePotokRead::StartDevice() {
  const std::array<uint8_t, 5> coil0{kFnForceCoil, 0, 0, 0x00, 0xFF};
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return decoder().Command(coil0, answer, length);
}

int32_t TFakePotokRead::WaitTransducerOn() {
  const std::array<uint8_t, 5> state{kFnReadInput, kStateRegister, 0, 1, 0};
  std::array<uint8_t, kMaxAnswerSize> answer{};
  for (;;) {
    int32_t length = 0;
    if (decoder().Command(state, answer, length) != RET_CODE_OK || length < 4) return 1;
    if (answer[2] & 0x01) {
      Params->DatchikOff = 0;
      decoder().Stream.AdapterJustConnected = 0;
      decoder().NotifyMessageListeners(decoder().CurrentTime.load(), MESSAGE_DATCHIK_ON, 0);
      return RET_CODE_OK;
    }
    if (!PauseWithTest(static_cast<uint32_t>(std::max(CurrentTimeouts().readLoopPauseMs, 1)))) {
      return RET_CODE_END_POTOK;
    }
  }
}

int32_t TFakePotokRead::WaitServiceInformation() {
  const std::array<uint8_t, 1> reportId{kFnReportSlaveId};
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  if (decoder().Command(reportId, answer, length) != RET_CODE_OK ||
      length < static_cast<int32_t>(1 + kServiceInfoSize)) {
    return 1;
  }
  ServiceInfoBytes info{};
  std::copy_n(answer.begin() + 1, kServiceInfoSize, info.begin());
  decoder().StoreServiceInfo(info);
  decoder().Stream.ServiceInfoRead = 1;
  decoder().EstID = 1;
  decoder().NotifyMessageListeners(decoder().CurrentTime.load(), MESSAGE_POLUCHEN_ID, 0);
  return RET_CODE_OK;
}

int32_t TFakePotokRead::StartStreaming() {
  const std::array<uint8_t, 5> coil1{kFnForceCoil, 1, 0, 0x00, 0xFF};
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = decoder().Command(coil1, answer, length);
  if (rc == RET_CODE_OK) decoder().Stream.StreamingOn = 1;
  return rc;
}

std::shared_ptr<TLinkBase> TFakePotokRead::Link() {
  return decoder().CurrentLink();
}

TDataProcessing* TFakePotokRead::Processing() {
  return decoder().Processing();
}

}  // namespace devicesim
