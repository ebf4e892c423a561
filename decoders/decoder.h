// TDecoder: the one object through which a channel talks to its interface unit. Every decoder
// model and link is a subclass; the base gives each operation a body (most answer 0) and the
// families override what their device supports. The operations keep the fixed order below.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "decoders/bw_filter.h"
#include "decoders/decoder_codes.h"
#include "decoders/decoder_differences.h"
#include "decoders/decoder_listener.h"
#include "decoders/decoder_params.h"
#include "decoders/service_info.h"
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

// Clock of the classic decoders: 80 MHz.
inline constexpr double kDecoderTicksPerSecond = 80'000'000.0;
// Output sample period of the base class (s).
inline constexpr double kBaseSamplePeriodSeconds = 0.0002;

// GetConnectionState results.
enum ConnectionState : int32_t {
  kConnectionOk = 0,
  kConnectionTransducerOff = 1,
  kConnectionDecoderOff = 2,
  kConnectionServerLost = 3,
};

class TDecoder {
 public:
  // params must outlive the decoder (the factory's process-wide record).
  TDecoder(uint32_t nKan, uint8_t debugFlag, DecoderParams* params);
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
  // 0 when a packet left for the remote clients, else 1.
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
  TPotokReadBASE* PotokRead = nullptr;  // the reading thread while one runs
  std::atomic<uint8_t> Measuring{0};
  std::atomic<uint8_t> EstID{0};  // service information present
  ServiceInfoBytes ServiceInfo{};
  std::array<uint8_t, kFormedInfoSize> FormedInfo{};
  std::array<std::string, 3> IdentityTexts;
  int64_t PerformanceFrequency;
  int64_t StartCounter = 0;           // common measurement-start counter
  double DecoderTicksPerCounterTick;  // 80,000,000 / PerformanceFrequency
  uint8_t StreamingMode = 0;          // as given to Open
  TSConnector* ServerConnector = nullptr;
  uint32_t ServerPort = 0;
  std::atomic<uint8_t> ClientHasSetTime{0};
  uint32_t SamplesPerBlock = kDifferencesBase.samplesPerBlock;
  uint32_t AveragingFactor;
  std::atomic<uint8_t> RemoteServerLost{0};
  std::atomic<uint32_t> Connected{0};  // 1 after message 7 or 30, 0 after 6 or 29
  std::atomic<double> CurrentTime{0};  // time of the next sample (s)
  double TimeReferencePoint = 0;
  double DeliveryTime = 0;
  std::atomic<uint8_t> SoftwareCorrection{1};  // the data processing adds Popravka
  TBW_Filter SoftFilter;
  std::atomic<uint8_t> UseSoftwareFilter{1};
  uint32_t FilterIndexInUse = 0;

 private:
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

  platform::CriticalSection listenerLock_;
  std::vector<IDecoderListener*> listeners_;  // non-owning; null: removed during a delivery
  int deliveryDepth_ = 0;                     // guarded by listenerLock_
};
