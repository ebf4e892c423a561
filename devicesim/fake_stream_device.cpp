/*
 * Joins a simulated streaming unit, a link to it and a decoder with its reading thread in one
 * process, with no port between them. Requests pass from the decoder through the link into the
 * model on the caller's thread; answers and stream messages both return through the link's input
 * queue, which the link's reader thread delivers. The device's generator thread makes the stream,
 * either at a set pause or on a clock it steps from block to block as fast as the link keeps up. A
 * link registers itself as the device's sink and has to withdraw before it is destroyed.
 */
#include "devicesim/fake_stream_device.h"

#include <algorithm>
#include <chrono>

#include "decoders/q7/q7_requests.h"
#include "foundation/ret_codes.h"
#include "foundation/timeouts.h"
#include "platform/thread_name.h"

namespace devicesim {

namespace {

// Where the fake decoder finds the clock and the state: the register map of the lineage.
uint16_t ClockAddress() {
  return q7::Q7HoldingRegisters()[q7::kHoldingClock];
}

uint16_t StateAddress() {
  return q7::Q7InputRegisters()[q7::kInputState];
}

}  // namespace

// ---- FakeStreamDevice ----------------------------------------------------------------------------------

Q7DeviceModel::Config FakeStreamDevice::ModelConfig(const Config& config, std::atomic<int64_t>* ownClock) {
  Q7DeviceModel::Config m;
  m.sixComponents = config.sixComponents;
  m.samplesPerBlock = config.samplesPerBlock;
  m.auxEveryBlocks = config.auxEveryBlocks;
  m.sample = config.sample;
  // Every block due is delivered: a test that falls behind sees a late block, never a lost one.
  m.maxBlocksPerCall = UINT32_MAX;
  // Without a pause the model takes its time from ownClock, which GeneratorMain steps. The lambda
  // keeps the pointer, so the atomic has to live as long as the model uses it.
  if (config.blockPauseMs <= 0) m.nowNs = [ownClock] { return ownClock->load(); };
  return m;
}

FakeStreamDevice::FakeStreamDevice(Config config)
    : config_(std::move(config)), model_(ModelConfig(config_, &ownClockNs_)) {
  // Written before the generator starts, so the first block is already made with this factor; 0 is
  // raised to 1.
  model_.SetHoldingRegister(1, static_cast<uint16_t>(std::max<uint32_t>(config_.averagingFactor, 1)));
  generator_ = std::thread(&FakeStreamDevice::GeneratorMain, this);
}

FakeStreamDevice::~FakeStreamDevice() {
  {
    // Set under the lock, so the generator cannot miss the wake-up between testing the flag and
    // starting its wait.
    std::lock_guard lock(generatorLock_);
    generatorStop_ = true;
  }
  generatorWake_.notify_all();
  generator_.join();
}

// owner serves as an identity and is not used as an object; a new sink simply takes the place of
// the one before.
void FakeStreamDevice::SetSink(const void* owner, std::function<void(Bytes)> sink,
                               std::function<size_t()> backlog) {
  {
    std::lock_guard lock(sinkLock_);
    sinkOwner_ = owner;
    sink_ = std::move(sink);
    backlog_ = std::move(backlog);
  }
  generatorWake_.notify_all();
}

void FakeStreamDevice::ClearSink(const void* owner) {
  // The generator calls the sink under this same lock, so once ClearSink returns, no call into the
  // owner is running or can begin.
  std::lock_guard lock(sinkLock_);
  // When a link is replaced, the new one registers before the old one closes; without this test
  // the old link would remove its successor's sink.
  if (sinkOwner_ != owner) return;
  sinkOwner_ = nullptr;
  sink_ = nullptr;
  backlog_ = nullptr;
}

std::vector<Bytes> FakeStreamDevice::HandleRequest(std::span<const uint8_t> request) {
  Bytes answer = model_.HandlePdu(request);
  // A coil switched on may have started the stream.
  generatorWake_.notify_all();
  if (answer.empty()) return {};
  return {std::move(answer)};
}

bool FakeStreamDevice::SinkReady() {
  std::lock_guard lock(sinkLock_);
  // backlog_ runs under sinkLock_ and takes the link's inputLock_, so a link must not call SetSink
  // or ClearSink while holding that lock. A sink without a backlog function counts as ready.
  return sink_ && (!backlog_ || backlog_() < kMaxBacklog);
}

void FakeStreamDevice::GeneratorMain() {
  platform::SetCurrentThreadName("FakeStreamDev");
  const bool ownClock = config_.blockPauseMs <= 0;
  std::unique_lock wake(generatorLock_);
  while (!generatorStop_) {
    if (ownClock) {
      // While the link is behind, the clock is not stepped, so the model's time stands still and
      // no block falls due unseen.
      const int64_t due = model_.NextBlockDueNs();
      if (due == 0) {
        // Nothing streams: a request that switches the stream on wakes this thread.
        generatorWake_.wait_for(wake, std::chrono::milliseconds(20));
        continue;
      }
      if (!SinkReady()) {
        // The link is behind (or gone): look again shortly, the link does not tell this thread
        // when its reader takes a message.
        generatorWake_.wait_for(wake, std::chrono::microseconds(200));
        continue;
      }
      // Step the clock to the next block.
      if (due > ownClockNs_.load()) ownClockNs_.store(due);
    }
    // Released while messages are made and handed over, so the destructor can set its flag and
    // requests can signal meanwhile.
    wake.unlock();
    std::vector<Bytes> messages = model_.ProduceStream();
    {
      std::lock_guard lock(sinkLock_);
      // Without a link the messages are lost, as a device's are while its adapter is unplugged.
      for (Bytes& m : messages) {
        // Read before the move empties m. The count takes in data blocks handed to a sink, not
        // other messages or lost blocks.
        const bool block = !m.empty() && m[0] == kStreamDataBlock;
        if (!sink_) continue;
        sink_(std::move(m));
        if (block) blocksSent_.fetch_add(1);
      }
    }
    wake.lock();
    if (!ownClock) {
      // The predicate looks at the stop flag alone, so the wake-ups sent by requests and by
      // SetSink do not shorten the pause.
      generatorWake_.wait_for(wake, std::chrono::milliseconds(config_.blockPauseMs),
                              [this] { return generatorStop_; });
    }
  }
}

// ---- TFakeStreamLink -----------------------------------------------------------------------------------

TFakeStreamLink::TFakeStreamLink(FakeStreamDevice& device, int32_t nKan, uint8_t logFlag)
    : TLinkBase("TFakeStreamLink", nKan, logFlag), device_(device) {
  // The generator may call the sink at once; what arrives before the reader runs waits in input_.
  device_.SetSink(
      this, [this](Bytes m) { Inject(std::move(m)); }, [this] { return Backlog(); });
  StartReader("FakeStreamReader");
}

TFakeStreamLink::~TFakeStreamLink() {
  // Closed here because the sink's lambdas and the reader use members of this class, which are
  // gone by the time the base destructor runs.
  Close();
}

int32_t TFakeStreamLink::Close() {
  // The sink goes first, so the generator injects nothing more while the base closes.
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

size_t TFakeStreamLink::Backlog() {
  // Adds the messages already delivered but not yet taken to those still waiting for the reader.
  // The two counts are read one after the other, and a batch in delivery may be in neither, so the
  // limit built on this is a soft one.
  size_t queued = QueuedCount();
  std::lock_guard lock(inputLock_);
  return queued + input_.size();
}

void TFakeStreamLink::Unplug() {
  // The flag has to be up before the event is set: the reader waits without limit until it has
  // seen it, and changes to short waits from then on.
  unplugged_ = true;
  device_.ClearSink(this);
  inputReady_.Set();
}

int32_t TFakeStreamLink::WriteRequest(const uint8_t* request, int32_t length) {
  if (unplugged_) return RET_CODE_DECODER_OFF;
  // The answer is queued before this returns, but still reaches the requester through the reader
  // thread. A request the device leaves unanswered also returns RET_CODE_OK.
  for (Bytes& answer :
       device_.HandleRequest(std::span<const uint8_t>(request, static_cast<size_t>(length)))) {
    Inject(std::move(answer));
  }
  return RET_CODE_OK;
}

int32_t TFakeStreamLink::ReaderRun() {
  for (;;) {
    platform::Event* events[2] = {&StopEvent(), &inputReady_};
    // While unplugged the reader finds the device absent on every pass, as a real reader whose
    // reads fail, and releases whoever waits with 1.
    const int r = platform::WaitAny(events, unplugged_ ? 10 : platform::kInfinite);
    // Index 0 is the stop event. Messages still queued at a stop are not delivered.
    if (r == 0 || ThreadTerminate()) return RET_CODE_END_POTOK;
    if (unplugged_) {
      GeneralAnswer(RET_CODE_DECODER_OFF);
      continue;
    }
    std::deque<Bytes> batch;
    {
      std::lock_guard lock(inputLock_);
      // The whole queue is taken, so several messages behind one signal all get delivered, and
      // Inject is not held up during the delivery.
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
  // The reading thread uses the link and the data processing of this object, so it has to be
  // stopped before the members go.
  Close();
  CloseServerConnector();
}

// processing_ is empty until this has run, so it has to come before an Open that starts the
// reading thread.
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
  // The copy keeps the link alive for its caller even if PlugIn or Close takes it out of link_
  // meanwhile.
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
  // Closed outside linkLock_, so CurrentLink does not wait for it. By now the new link is the
  // device's sink.
  if (old) old->Close();
  Stream.AdapterJustConnected = 1;
  // Signalled after link_ is in place, because WaitAdapter asks for the link as soon as it wakes.
  connectionEvent_.Set();
}

void TFakeStreamDecoder::Unplug() {
  // link_ keeps the unplugged link, which answers requests with RET_CODE_DECODER_OFF until PlugIn
  // replaces it; Open does not replace it.
  if (std::shared_ptr<TFakeStreamLink> link = CurrentLink()) link->Unplug();
}

int32_t TFakeStreamDecoder::Open(int64_t startCounter, uint8_t streamingMode) {
  StartCounter = startCounter;
  StreamingMode = streamingMode;
  // DatchikOff stays at 1 until WaitTransducerOn finds the transducer on.
  Params->DatchikOff = 1;
  Params->DecoderOff = 1;
  Params->DecoderObject = this;
  if (!CurrentLink()) PlugIn();
  // Mode 0 opens the decoder for requests alone. A second Open keeps the thread that is already
  // there.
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
  // The thread goes before the link it reads from. A repeated call, such as the destructor's after
  // an explicit Close, finds both empty and returns RET_CODE_OK.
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
  // Both outputs are filled in even when the request failed; the return code alone tells.
  referencePoint = now;
  deliveryTime = 0;
  return rc;
}

int32_t TFakeStreamDecoder::SetDecoderCurrentTime(double seconds) {
  // The low 32 bits of the tick count travel as two registers, low word first: 0x00012345 goes as
  // 0x2345, then 0x0001.
  const auto ticks = static_cast<uint32_t>(SecondsToStreamTicks(seconds));
  const q7::Pdu pdu = q7::PresetMultipleRegistersPdu(ClockAddress(), static_cast<uint16_t>(ticks),
                                                     static_cast<uint16_t>(ticks >> 16), false);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc = SendRequest(pdu.view(), answer, length);
  // The stream's time base follows only when the request succeeded, so it does not run ahead of a
  // clock that was not set.
  if (rc == RET_CODE_OK) StreamClockSet(seconds);
  return rc;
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
  return index == q7::kHoldingClock ? ClockAddress() : 0;
}

// ---- TFakePotokRead --------------------------------------------------------------------------------------

TFakePotokRead::TFakePotokRead(bool createSuspended, uint8_t logFlag, DecoderParams* params, uint32_t nKan)
    : TPotokReadQ7Base(createSuspended, logFlag, params, nKan, "TFakePotokRead") {}

TFakeStreamDecoder& TFakePotokRead::decoder() {
  // The cast is unchecked: this thread may run for a TFakeStreamDecoder and no other decoder,
  // which holds because that class's Open creates it.
  return *static_cast<TFakeStreamDecoder*>(Decoder());
}

int32_t TFakePotokRead::WaitAdapter() {
  platform::Event* events[2] = {&StopEvent(), &decoder().ConnectionEvent()};
  if (platform::WaitAny(events, platform::kInfinite) == 0) return RET_CODE_END_POTOK;
  // The link is looked up after the wake-up, as the event alone does not prove that one is still
  // there.
  return decoder().CurrentLink() ? RET_CODE_OK : RET_CODE_DECODER_OFF;
}

int32_t TFakePotokRead::StartDevice() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  return decoder().Command(q7::ForceSingleCoilPdu(q7::kCoilMeasuring, true, false).view(), answer, length);
}

int32_t TFakePotokRead::WaitTransducerOn() {
  const q7::Pdu state = q7::ReadInputRegistersPdu(StateAddress(), 1, false);
  std::array<uint8_t, kMaxAnswerSize> answer{};
  for (;;) {
    int32_t length = 0;
    // A one-register answer is function code, byte count and two data bytes, hence at least 4; a
    // two-byte exception fails here. answer[2] below is the first data byte.
    if (decoder().Command(state.view(), answer, length) != RET_CODE_OK || length < 4) return 1;
    if (answer[2] & q7::kStateTransducerOn) {
      // The state is brought up to date before the listeners hear of it, so one that looks at it
      // finds the transducer on.
      Params->DatchikOff = 0;
      decoder().Stream.AdapterJustConnected = 0;
      decoder().NotifyMessageListeners(decoder().CurrentTime.load(), MESSAGE_DATCHIK_ON, 0);
      return RET_CODE_OK;
    }
    // A pause cut short by the stop ends the wait; the lower bound of 1 keeps a configured 0 from
    // turning this into a busy loop.
    if (!PauseWithTest(static_cast<uint32_t>(std::max(CurrentTimeouts().readLoopPauseMs, 1)))) {
      return RET_CODE_END_POTOK;
    }
  }
}

int32_t TFakePotokRead::WaitServiceInformation() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  // The block starts behind the function code, hence the 1. A shorter answer is refused, since the
  // copy would otherwise take in zeros from the unfilled buffer.
  if (decoder().Command(q7::ReportSlaveIdPdu().view(), answer, length) != RET_CODE_OK ||
      length < static_cast<int32_t>(1 + kServiceInfoSize)) {
    return 1;
  }
  ServiceInfoBytes info{};
  std::copy_n(answer.begin() + 1, kServiceInfoSize, info.begin());
  // Stored before the flags and the notification, so whoever acts on them finds the information in
  // place.
  decoder().StoreServiceInfo(info);
  decoder().Stream.ServiceInfoRead = 1;
  decoder().EstID = 1;
  decoder().NotifyMessageListeners(decoder().CurrentTime.load(), MESSAGE_POLUCHEN_ID, 0);
  return RET_CODE_OK;
}

int32_t TFakePotokRead::StartStreaming() {
  std::array<uint8_t, kMaxAnswerSize> answer{};
  int32_t length = 0;
  const int32_t rc =
      decoder().Command(q7::ForceSingleCoilPdu(q7::kCoilStreaming, true, false).view(), answer, length);
  // The generator is woken while the request is being handled, so the first blocks may be queued
  // in the link before this flag is set.
  if (rc == RET_CODE_OK) decoder().Stream.StreamingOn = 1;
  return rc;
}

std::shared_ptr<TLinkBase> TFakePotokRead::Link() {
  // Looked up on each call, as PlugIn may have put another link in place since the last one.
  return decoder().CurrentLink();
}

TDataProcessing* TFakePotokRead::Processing() {
  return decoder().Processing();
}

}  // namespace devicesim
