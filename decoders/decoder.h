// TDecoder: the one object through which a channel talks to its interface unit. Every decoder
// model and link is a subclass; the base gives each operation a body (most answer 0) and the
// families override what their device supports. The operations keep the fixed order below.
//
// Size: about 120 member functions, on purpose. They are the one decoder interface that the channel
// windows, the remote-access server and the library's C functions call by name, one per device
// request, whatever the family; cut into several interfaces, every caller would have to ask which
// of them a given unit has, which is what the answer codes of the base's bodies already say.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "decoders/bw_filter.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "decoders/decoder_listener.h"
#include "decoders/decoder_params.h"
#include "decoders/service_info.h"
#include "decoders/stream_clock.h"
#include "platform/sync.h"

class TSConnector;     // the channel's remote-access server (links/)
class TPotokReadBASE;  // the channel's reading thread

// Largest answer of the classic command set and of the links; answer buffers hold this much.
inline constexpr size_t kMaxAnswerSize = 512;
// The formed-information block served to remote clients: texts of 40, 20 and 50 bytes, then six
// 32-bit values; the channel window fills it.
inline constexpr size_t kFormedInfoSize = 134;
// The Wi-Fi transducer information record.
inline constexpr size_t kWifiTransducerInfoSize = 52;
// Register image of ReadHoldingRegisters.
inline constexpr size_t kHoldingRegistersSize = 10;
// The cross-influence file-record answer: a 4-byte head, then 36 float32.
inline constexpr size_t kCrossInfluenceAnswerSize = 4 + 36 * 4;

// Clock of the classic decoders (and of every time on the remote-access wire): 80 MHz.
inline constexpr double kDecoderTicksPerSecond = 80'000'000.0;
// Clock of the current-generation decoders and of their stream blocks: 62,500 ticks per second.
inline constexpr double kStreamTicksPerSecond = 62'500.0;
// Output sample period of the base class (s).
inline constexpr double kBaseSamplePeriodSeconds = 0.0002;

// Seconds to a tick count at the given rate, truncated. Negative or NaN seconds give 0 and times
// beyond the range give the largest count, so no conversion is undefined.
uint64_t SecondsToTicksAt(double seconds, double ticksPerSecond);
// The same as a signed count (the remote GET_CURRENT_TIME answer); clamped to the int64 range.
int64_t SecondsToSignedTicksAt(double seconds, double ticksPerSecond);
// Classic 80 MHz and current-generation 62.5 kHz conversions (unsigned counts).
inline double ClassicTicksToSeconds(uint64_t ticks) {
  return static_cast<double>(ticks) / kDecoderTicksPerSecond;
}
inline double CurrentGenerationTicksToSeconds(uint64_t ticks) {
  return static_cast<double>(ticks) / kStreamTicksPerSecond;
}

// An averaging factor of 0 (a configuration that was never filled in) counts as 1 wherever the
// factor divides or scales a period.
inline uint32_t EffectiveAveragingFactor(uint32_t averagingFactor) {
  return averagingFactor == 0 ? 1 : averagingFactor;
}

// ---- Pushes to remote clients of a served channel ------------------------------------------------
inline constexpr size_t kPushDataPacketSize = 1548;  // 10 header bytes, 64 record slots, 2 spare
inline constexpr size_t kPushDataHeaderSize = 10;
inline constexpr size_t kPushRecordSize = 24;  // six float32
inline constexpr uint32_t kPushMaxRecords = 64;
inline constexpr size_t kPushSpeedSize = 17;
inline constexpr size_t kPushTemperatureSize = 13;
inline constexpr size_t kPushMessageSize = 10;

// How the records of a data packet are timed, by the client that takes them and so by the server
// that fills them. A packet carries the time of its first record (80 MHz ticks) and its record
// count; the records after the first follow at the period that the packet before it gives: its
// span (from its first record to this packet's) over its record count. Without a packet before (a
// client's first), with a time that did not advance, or with a span longer than kPushPauseSpread
// fallback periods a record (a pause in the stream), the period is the fallback one: the served
// channel's averaging factor times its base sample period, as GET_DECODER_DIFFERENCES gives them.
// The server puts a record into the packet it fills only where that period places it within
// kPushTimeTolerance of a period of its own time; otherwise the packet goes before it. So a
// stream at an even rate goes in full packets, and a polled channel's samples, a pause and a
// stretch at another rate go in shorter ones (a sample alone where need be), every record at its
// own time on the client.
inline constexpr double kPushPauseSpread = 2.5;
inline constexpr double kPushTimeTolerance = 0.25;

class PushPacketTiming {
 public:
  // The period in ticks of the records of a packet whose first record is at `ticks`.
  double PeriodTicks(uint64_t ticks, double fallbackTicks) const;
  // A packet went (or came): the ticks of its first record and its record count.
  void Note(uint64_t ticks, uint32_t records) {
    previousTicks_ = ticks;
    previousRecords_ = records;
  }
  void Reset() { Note(0, 0); }

 private:
  uint64_t previousTicks_ = 0;
  uint32_t previousRecords_ = 0;  // 0: no packet yet
};

// The fallback period in ticks of a served channel that describes itself as `d` (a base sample
// period that is no positive number counts as 0.0002 s).
double PushFallbackTicks(const DecoderDifferences& d);
// Whether record `index` of a packet whose first record is at `start`, timed at `period` ticks,
// lands within the tolerance of `ticks`, its own time.
bool PushRecordFits(double ticks, uint64_t start, uint32_t index, double period);

// Values of the current-generation lineage (TDecoderQ7 and its descendants) that the data
// processing reads. They sit in the base so that the data processing and the stream reading thread
// need nothing of the later classes; TDecoderQ7 fills them. Every field crosses threads (the
// reading thread, the GUI thread, the link threads), hence atomic.
struct StreamDecoderValues {
  std::atomic<uint8_t> FloatMode{0};  // samples, values and speed come as float32 (status bit 3)
  std::atomic<float> KoefUmn{1.0f};   // multiplier of int16 samples, 10^MomentExp
  std::array<std::atomic<float>, 6> Multipliers{};  // six-component multipliers of int16 samples
  std::atomic<uint16_t> StatusWord{0};              // holding register 0
  std::atomic<int32_t> FirmwareVersion{0};
  std::atomic<float> NominalSamplePeriod{0.0002f};  // AveragingFactor x 0.0002 s
  std::atomic<float> CurrentSamplePeriod{0.0002f};  // measured from the stream blocks
  std::atomic<uint8_t> AdapterJustConnected{0};
  std::atomic<uint8_t> ServiceInfoRead{0};
  std::atomic<uint8_t> FullServiceInfoRead{0};
  std::atomic<uint8_t> StreamingOn{0};  // streaming transfer switched on

  // "Both service-information flags".
  void ClearServiceInfoFlags() {
    ServiceInfoRead = 0;
    FullServiceInfoRead = 0;
  }
  // The status word has bits 6 and 7 set: the device computes the power itself.
  bool DevicePower() const { return (StatusWord.load() & 0xC0) == 0xC0; }
};

// A consistent copy of the channel values the GUI thread changes while the reading thread converts
// samples (see TDecoder::GetChannelValues).
struct ChannelValues {
  std::array<float, 6> Popravka{};
  std::array<float, 6> MultiplierFactors{};
  uint8_t Inversion = 0;
  uint16_t AveragingFactor = 0;
  uint32_t SpeedMeasurementPeriod = 0;
  uint32_t FilterIndex = 0;
};

// GetConnectionState results.
enum ConnectionState : int32_t {
  kConnectionOk = 0,
  kConnectionDatchikOff = 1,  // DatchikOff: the transducer is off
  kConnectionDecoderOff = 2,
  kConnectionServerLost = 3,
};

class TDecoder {
 public:
  // params must outlive the decoder (the factory's process-wide record). Construction is in two
  // phases: the constructor does what needs no derived operation (and opens the server connector
  // when the channel is served), Initialize (called once the most derived object is complete, see
  // MakeDecoder) runs what the subclasses change: CompleteConstruction and SetFilter with the
  // subclass's use-software-filter flag.
  TDecoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params);
  // Closes the server connector if the owner has not (its request threads are joined before
  // anything they use goes). Derived classes whose request handling matters must close it in
  // their own Close (the owner calls CloseServerConnector before deleting the decoder).
  virtual ~TDecoder();
  TDecoder(const TDecoder&) = delete;
  TDecoder& operator=(const TDecoder&) = delete;

  // ---- Operations, in their fixed order ------------------------------------------------------
  // Answer buffers are spans: an operation never writes past answer.size(); answerLength is the
  // number of bytes delivered. Results are completion codes unless stated.

  virtual int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                              int32_t& answerLength);
  virtual int32_t Open_Short();
  virtual int32_t Open(int64_t startCounter, uint8_t streamingMode);
  virtual int32_t SetParametrs(int64_t startCounter, uint16_t averagingFactor,
                               uint32_t speedMeasurementPeriod, uint32_t filterIndex,
                               std::span<const float, 6> corrections);
  virtual int32_t StopMeasuring();
  // idText may be null.
  virtual int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText);
  virtual int32_t SaveToEEPROM(const ServiceInfoBytes& info);
  virtual int32_t SetDecoderParametrs(uint16_t averagingFactor, uint16_t speedMeasurementPeriod,
                                      std::span<const float, 6> corrections);
  virtual int32_t SetPopravka(std::span<const float, 6> corrections);
  virtual double GetSamplePeriod();
  virtual int32_t Close_Short();
  virtual int32_t Close();
  virtual int32_t CloseServerConnector();
  virtual int32_t GetMessage(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t GetID(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t ReadBase(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t ReadSpeed(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t ReadTemperature(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t ReadComplex(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t ReadVersion(std::span<uint8_t> answer, int32_t& answerLength);
  virtual int32_t SetPreciseCurrentTime(double& referencePoint, double& deliveryTime);
  virtual int32_t GetDecoderCurrentTime(double& seconds);
  virtual int32_t SetDecoderCurrentTime(double seconds);
  virtual int32_t ImportantOperationBeginPrepare();
  virtual int32_t ImportantOperationEndPrepare();
  virtual int32_t DecoderStart(uint8_t streamingMode, uint16_t averagingFactor,
                               uint32_t speedMeasurementPeriod, std::span<const float, 6> corrections,
                               uint8_t vneshnDatchSkor);
  virtual int32_t DecoderStop(std::span<uint8_t> answer, int32_t& answerLength);
  // A completion code, or the state byte when the answer is one byte long.
  virtual int32_t GetState(std::span<uint8_t> answer, int32_t& answerLength);
  virtual double TicksToSeconds(uint64_t ticks);
  virtual int32_t FullDecoderStart();
  virtual int32_t TestingTransducerAccess(double& time);
  virtual void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                            int32_t& requestLength);
  virtual void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength);
  virtual void RequestToText(std::span<const uint8_t> request, std::vector<std::string>& names,
                             std::vector<std::string>& values);
  virtual void AnswerToText(std::span<const uint8_t> answer, std::vector<std::string>& names,
                            std::vector<std::string>& values);
  virtual int32_t GetDecoderDifferences(DecoderDifferences& out);
  virtual int32_t GetConnectionState();
  virtual int32_t SendRawCommand(std::span<const uint8_t> bytes);
  virtual int32_t BeginCalculateTimeStep();
  virtual int32_t EndCalculateTimeStep();
  // One record for the remote clients: into the packet being filled (see PushPacketTiming); 0 when
  // a packet left, else 1.
  virtual int32_t SendDataToClient(double time, std::span<const float, 6> values);
  virtual bool CompareTransducerID(std::span<const uint8_t, 3> id);
  virtual void SwapBytes(std::span<uint16_t> words);
  virtual int32_t PrepareForRead(uint8_t mode);
  virtual int32_t ReadFullID(ServiceInfoBytes& info);
  virtual int32_t TestOfConnection(uint16_t& value);
  virtual int32_t ResetDecoder();
  virtual int32_t StreamingTransferReset();
  virtual int32_t ReadHoldingRegisters(
      std::span<uint8_t, kHoldingRegistersSize> registers);  // -1: not available
  virtual int32_t ReadDecoderTypeDetail(int16_t& detail);    // -1: not available
  virtual int32_t SetSynchroTime();
  virtual uint16_t GetHoldingRegisterAddress(int32_t index);
  virtual uint16_t GetInputRegisterAddress(int32_t index);
  virtual int32_t SetDataConversionBit(uint8_t on);
  virtual int32_t LocalClose();
  virtual int32_t ReadFileRecord(uint8_t file, uint8_t record, std::span<uint8_t> answer,
                                 int32_t& answerLength);
  virtual int32_t ReadFile3();
  virtual int32_t GetFlashConstant(std::span<uint8_t> record);
  virtual int32_t GetFactorySetting(std::span<uint8_t> record);
  virtual int32_t ReservedOperation();
  virtual int32_t ReadCrossInfluenceTable(std::span<uint8_t, kCrossInfluenceAnswerSize> answer);
  virtual int32_t SetSpeedMeasurementPeriod(uint32_t ms);
  virtual int32_t SetVneshnDatchSkor(uint8_t on);
  virtual int32_t SetMinimumSpeedToDecoder(uint32_t speed);
  virtual int32_t SetFilterIndexToDecoder(int16_t index);
  virtual double StreamTicksToSeconds(uint64_t ticks);
  virtual uint64_t SecondsToStreamTicks(double seconds);
  virtual void ClearExchangeBuffers();
  virtual int GetBlockSampleCount();
  virtual int32_t SetRollerDiameterToDecoder(int16_t diameter);
  virtual void GetWIFITransducerInfo(std::span<uint8_t, kWifiTransducerInfoSize> info);
  virtual void SignalConnectionEvent();

  // ---- Appended after the 72: second construction phase --------------------------------------
  // What a subclass does once every constructor has run (the current-generation lineage fills its
  // register tables and creates its data processing here). Called by Initialize; empty here.
  virtual void CompleteConstruction();

  // Second construction phase; once. Later calls do nothing.
  void Initialize();
  bool Initialized() const { return initialized_.load(); }

  // ---- Notifications (every listener, in list order, under the listener lock) ----------------
  void NotifyDataListeners(DecoderDataRecord* record);
  void NotifySpeedListeners(double time, float speed, float power);
  void NotifyTemperatureListeners(float temperature);
  void NotifyComponentListeners(double time, std::span<const float> values);
  // Messages 6 and 29 take the channel down (DatchikOff, DecoderOff, not connected), 7 and 30
  // bring it up; then every listener hears the message and the remote clients get it pushed.
  void NotifyMessageListeners(double time, int32_t code, uint8_t flag);
  // A stretch without samples (MESSAGE_DATA_GAP) from the last sample before it, length seconds
  // to the first one after: every listener hears it (ReceiveDataGap), the remote clients get the
  // message pushed.
  void NotifyDataGap(double from, double length);

  // ---- Clocks ---------------------------------------------------------------------------------
  // Seconds of the channel's computer clock: (performance counter - StartCounter) / frequency.
  void GetComputerTime(double& seconds);
  // The performance counter GetComputerTime reads (the source handed in, else the platform's),
  // without GetComputerTime's log line: for code that reads it on every pass of a reading thread.
  int64_t ComputerCounterNow();
  // Hands in the performance counter (tests); an empty function restores the platform counter.
  void SetPerformanceCounterSource(std::function<int64_t()> source);
  // The 32-bit device clock count of a stream block, speed or message (or of a clock read) as a
  // 64-bit count that keeps rising past the wrap of the 32 bits (StreamClockExtender); every
  // count of the current-generation stream goes through it before it becomes a time.
  uint64_t ExtendStreamTicks(uint32_t count);
  // The device clock has just been set to seconds (SecondsToStreamTicks): the next counts are taken
  // nearest to it, and from now on the device clock is taken to run with the computer clock.
  void StreamClockSet(double seconds);
  // A new stream begins without a clock setting: once the clock has been set, the next count is
  // taken nearest to where the device clock should be now (the setting carried on by the computer
  // clock), so a pause of any length cannot confuse the turns; before that, nothing changes.
  void StreamClockRestarted();

  // Waits ms; woken early by the stop of the reading thread when called on that thread, and by
  // CancelRequestPauses on any other thread.
  void Pause(uint32_t ms);
  // While on, the pauses of requests made off the reading thread (the channel window's request
  // worker) end at once, so a request with retries returns after its current try
  // (RET_CODE_END_POTOK) instead of running through every try. The window turns it on before it
  // waits for its worker and off again before it closes the decoder. Any thread.
  void CancelRequestPauses(bool on);
  // Sets the low-pass filter: in software while UseSoftwareFilter is set, else in the device.
  void SetFilter(uint32_t filterIndex);
  // Clients of the channel's server; 0 when the channel is not served.
  int32_t GetKanalClientCount();

  // ---- Parameters shared with the reading thread ----------------------------------------------
  // Popravka, MultiplierFactors, Inversion, AveragingFactor, SpeedMeasurementPeriod and FilterIndex
  // of DecoderParams are written through these (under one small lock) and read by the data
  // processing as one consistent copy per block.
  ChannelValues GetChannelValues() const;
  // Stores six corrections, each negated when Inversion is set.
  void StorePopravka(std::span<const float, 6> corrections);
  void StoreMultiplierFactors(std::span<const float, 6> factors);
  void StoreSpeedMeasurementPeriod(uint32_t ms);
  void StoreInversion(uint8_t inversion);
  // The filter is stateful and used sample by sample on the reading thread; SetFilter and the
  // data processing hold this lock while they touch SoftFilter.
  std::mutex& FilterMutex() { return filterLock_; }

  // The service information and the formed-information block, written by the reading thread and
  // the channel window and read by the server's request threads.
  void StoreServiceInfo(const ServiceInfoBytes& info);
  ServiceInfoBytes ServiceInfoCopy() const;
  void SetFormedInfo(std::span<const uint8_t, kFormedInfoSize> info);

  // ---- Serving the channel to remote clients --------------------------------------------------
  // Records per data packet: 5000 / AveragingFactor / 10, at least 1 and at most 64 (an
  // averaging factor of 0 counts as 1).
  static uint32_t RecordsPerPacketFor(uint32_t averagingFactor);
  // Pushes; 0 when a packet left, else 1 (not served, or no client has set the time).
  int32_t SendSpeedToClient(int64_t time, float speed, float power);
  int32_t SendTemperatureToClient(int64_t time, float temperature);
  int32_t SendMessageToClient(double time, uint8_t code);
  // Sends the records of the packet being filled now (a polled channel after each poll: its
  // samples wait for no later one); 0 when a packet left, else 1.
  int32_t FlushDataToClient();
  // Answers one request of a remote client; answer holds kRemoteAnswerBuffer bytes.
  int32_t ServerRequestHandlerMethod(uint32_t clientId, std::span<const uint8_t> request,
                                     std::span<uint8_t> answer, int32_t& answerLength);

  // ---- Listener list -------------------------------------------------------------------------

  // Adds the listener (a null one is ignored) and gives the connected flag; result 0.
  int32_t AddListener(IDecoderListener* listener, uint32_t& connected);
  // Removes every entry of the listener; 0 when it was in the list, 1 when not. Once it returns,
  // the listener is not called again by any thread: a delivery running on another thread holds
  // the listener lock, so removal waits for it to finish. A listener may remove itself (or
  // another) from inside a call; the running delivery then skips the removed entries.
  int32_t RemoveListener(IDecoderListener* listener);
  size_t ListenerCount();

  // Calls call(listener) for every listener in list order while holding the listener lock.
  template <typename Call>
  void ForEachListener(Call&& call) {
    platform::CsLock lock(listenerLock_);
    DeliveryScope scope(*this);
    // Index loop: a call may add (append) or remove (null out) entries of this very list.
    for (size_t i = 0; i < listeners_.size(); ++i) {
      if (IDecoderListener* l = listeners_[i]) call(*l);
    }
  }

  // ---- State ---------------------------------------------------------------------------------
  // Read and written by the family classes, their reading threads and the data processing.
  // Flags that cross threads are atomic.

  uint32_t NKan;
  uint8_t DebugFlag;
  DecoderParams* Params;
  // The reading thread while one runs. Written by the owner (Open, Close) only while no reading
  // thread runs; read by that thread and the owner.
  TPotokReadBASE* PotokRead = nullptr;
  std::atomic<uint8_t> Measuring{0};
  std::atomic<uint8_t> EstID{0};  // service information present
  // Written through StoreServiceInfo / SetFormedInfo when other threads may read them.
  ServiceInfoBytes ServiceInfo{};
  std::array<uint8_t, kFormedInfoSize> FormedInfo{};
  std::array<std::string, 3> IdentityTexts;
  int64_t PerformanceFrequency;
  std::atomic<int64_t> StartCounter{0};          // common measurement-start counter
  double DecoderTicksPerCounterTick;             // 80,000,000 / PerformanceFrequency
  uint8_t StreamingMode = 0;                     // as given to Open
  std::unique_ptr<TSConnector> ServerConnector;  // served channels only
  uint32_t ServerPort = 0;
  int32_t ServerOpenResult = -1;  // OpenConnector's result; -1 while not served
  uint32_t RecordsPerPacket = kPushMaxRecords;
  std::atomic<uint8_t> ClientHasSetTime{0};
  uint32_t SamplesPerBlock = kDifferencesBase.samplesPerBlock;
  uint32_t AveragingFactor;
  std::atomic<uint8_t> RemoteServerLost{0};
  std::atomic<double> RemoteTimeOffset{0};  // used by the remote client class
  std::atomic<uint32_t> Connected{0};       // 1 after message 7 or 30, 0 after 6 or 29
  std::atomic<uint8_t> LossReported{0};     // 1 after 6 or 29 until 7 or 30 (a loss told once)
  std::atomic<double> CurrentTime{0};       // time of the next sample (s)
  std::atomic<double> TimeReferencePoint{0};
  std::atomic<double> DeliveryTime{0};
  std::atomic<double> ClockRateFactor{1.0};    // the classic USB threads scale tick counts by it
  std::atomic<uint8_t> SoftwareCorrection{1};  // the data processing adds Popravka
  TBW_Filter SoftFilter;                       // under FilterMutex()
  std::atomic<uint8_t> UseSoftwareFilter{1};
  std::atomic<uint32_t> FilterIndexInUse{0};
  StreamDecoderValues Stream;  // current-generation values (see StreamDecoderValues)

 protected:
  // The classic request skeleton: BuildRequest(command, data), SendRequest, ParseAnswer into data.
  // A non-zero result below 101 (1..100 or a negative device error byte) is returned at once; 0
  // or 101 and more are parsed and returned. dataLength never exceeds data.size(). operation and
  // name go into the log lines ("TDecoder::<operation>", "... запроса <name> ...").
  int32_t ClassicRequest(const char* operation, uint8_t command, std::span<const uint8_t> request,
                         std::span<uint8_t> data, int32_t& dataLength);
  // "TDecoder::<operation>" log line under the decoder's flag.
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));
  // Waits ms on a private event; true when the time ran out, false when the calling reading
  // thread was told to stop.
  bool WaitStoppable(uint32_t ms);
  // Takes a transducer's service information that a family has just read: stores it, hands it
  // out with its identifier text ("%.02x%.02x%.02x" of the first three bytes), sets EstID and
  // gives the reading thread the initial temperature (byte 3 x 0.5 - 50 degrees).
  void AcceptServiceInformation(const ServiceInfoBytes& received, ServiceInfoBytes& info,
                                std::string* idText);
  // SetPreciseCurrentTime with the request of probeCommand as the timing probe (named probeName in
  // the log). A probe answered with anything but 0 ends its round; with answerErrorCounts the
  // answer 101 (the device refused the unknown command, but answered) counts as an answer.
  int32_t PreciseTimeWithProbe(uint8_t probeCommand, const char* probeName, bool answerErrorCounts,
                               double& referencePoint, double& deliveryTime);

 private:
  platform::Event requestCancel_{platform::Event::Mode::Manual};  // CancelRequestPauses

  // Tracks nested deliveries on the lock-holding thread so that entries removed during one are
  // compacted only when the outermost delivery ends.
  class DeliveryScope {
   public:
    explicit DeliveryScope(TDecoder& d) : d_(d) { ++d_.deliveryDepth_; }
    ~DeliveryScope() {
      if (--d_.deliveryDepth_ == 0) d_.CompactListeners();
    }
    DeliveryScope(const DeliveryScope&) = delete;
    DeliveryScope& operator=(const DeliveryScope&) = delete;

   private:
    TDecoder& d_;
  };

  void CompactListeners();
  int64_t ReadCounter();
  void CloseConnectorOnce();
  void SendPacket(const uint8_t* packet, size_t size);
  bool Pushing() const;

  platform::CriticalSection listenerLock_;
  std::vector<IDecoderListener*> listeners_;  // non-owning; null: removed during a delivery
  int deliveryDepth_ = 0;                     // guarded by listenerLock_

  std::atomic<bool> initStarted_{false};
  std::atomic<bool> initialized_{false};
  mutable std::mutex paramsLock_;       // the ChannelValues fields of *Params
  mutable std::mutex serviceInfoLock_;  // ServiceInfo, FormedInfo
  std::mutex filterLock_;               // SoftFilter
  std::mutex counterLock_;
  std::function<int64_t()> counterSource_;  // under counterLock_
  std::mutex streamClockLock_;
  StreamClockExtender streamClock_;   // under streamClockLock_
  bool streamClockAnchored_ = false;  // under streamClockLock_: the clock was set
  double streamClockOffset_ = 0;      // under streamClockLock_: device minus computer seconds

  // The records of the data packet being filled: sent when they fill it, when the next does not
  // fit its timing, or on FlushDataToClient.
  struct PendingRecord {
    double time = 0;
    std::array<float, 6> values{};
  };
  // Whether `time` may be record `index` of a packet whose first record is at `start`, timed at
  // `period` ticks: on the clients that have had packets, and on a client that has had none yet,
  // which times it at the fallback period.
  bool PacketTakesLocked(uint64_t start, double period, uint32_t index, double time) const;
  // Sends the pending records, in as many packets as their timing needs; false when none.
  bool SendPendingLocked();

  std::mutex pushLock_;  // the data packet and the small push buffers
  std::array<uint8_t, kPushDataPacketSize> dataPacket_{};
  std::array<PendingRecord, kPushMaxRecords> pending_{};  // under pushLock_
  uint32_t pendingCount_ = 0;                             // under pushLock_
  double pendingFallbackTicks_ = 0;  // under pushLock_: the fallback period as the packet began
  PushPacketTiming pushTiming_;      // under pushLock_: the packets sent, as the clients time them
  // Under pushLock_: clients started (OPEN_REMOTE_DECODER), and the count when a data packet last
  // went; they differ while a client has had no data packet.
  uint64_t clientsStarted_ = 0;
  uint64_t clientsServed_ = 0;
  std::mutex connectorCloseLock_;
  bool connectorClosed_ = false;
};

// Constructs a decoder and runs its second construction phase.
template <typename T, typename... Args>
std::unique_ptr<T> MakeDecoder(Args&&... args) {
  auto decoder = std::make_unique<T>(std::forward<Args>(args)...);
  decoder->Initialize();
  return decoder;
}
