// TDecoderD14 (channel type 0, "D14 (USB)", product 0011) and its reading thread TPotokReadD14.
//
// The D14 answers only a few driver functions of its own (4 start, 5 stop, 9 EEPROM); its clock is
// never set. Everything else comes in the stream: raw 13-bit samples, the block time, a speed-mark
// bit and the one-bit serial channel that repeats the transducer's 60-byte service information.
// The thread decodes the channel (three identical receptions accept it), scales the samples with
// byte 1 of it, computes speed and power from the marks and times every sample on the PC's time base
// (block ticks + TimeReferencePoint). The pure pieces are in d14_stream.h.
//
// GetID answers with what the thread accepted; the manager's examination of a device (a channel
// with a configured serial) decodes the service information from the stream itself, since the
// thread only reads a device the channel holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <span>

#include "decoders/classic/d14_stream.h"
#include "decoders/classic/decoder_usb.h"

class TDecoderD14;

class TPotokReadD14 : public TPotokReadClassicUsb {
 public:
  TPotokReadD14(uint8_t logFlag, DecoderParams* params, uint32_t nKan);
  ~TPotokReadD14() override;

  // ---- Steps of Read, public for the tests and the benchmark -------------------------------------
  // The blocks of one read (whole 64-byte blocks; a rest is ignored): the start-of-stream search on
  // the first read, then every sample timed, fed to the serial channel and, once the service
  // information is accepted, scaled and handed to the listeners.
  void ProcessBuffer(std::span<const uint8_t> bytes);
  // NachatPoiskID: the serial search starts again and EstID is cleared; without keepCount the
  // receptions are counted from 0 again.
  void NachatPoiskID(bool keepCount);
  // A new transducer (or the first data): the block clock starts afresh.
  void RestartBlockClock() { clock_.Restart(); }
  uint64_t BlocksProcessed() const { return blocks_.load(); }
  uint64_t TimeJumps() const { return jumps_.load(); }

 private:
  TDecoderD14& D14() const;
  // 0 with data, 1 the device is gone, 3 a failure, 44 the stop; a silence of classicUsbReadMs
  // reports message 4 (or 14 once after a reconnection) and reads on.
  int32_t ReadFromDriver(int32_t& got, std::shared_ptr<TBulkUsbDevice>& device) override;
  void ReadStarted() override;
  // The serial search afresh, message 3 at the computer's time, the block clock afresh.
  void TransducerBack() override;
  bool ProcessRead(std::span<const uint8_t> bytes) override;
  double EventTime() const override { return LatestSeconds(); }
  void ProcessSample(const d14::Sample& sample, uint64_t ticks, const ChannelValues& values, float correction,
                     TDecoder& d);
  void ReceiveIdBit(bool bit);
  double LatestSeconds() const { return static_cast<double>(latestTicks_) / kDecoderTicksPerSecond; }

  const d14::Geometry geometry_;
  d14::BlockClock clock_;
  d14::ServiceInfoReceiver receiver_;
  d14::SpeedCalculator speed_;
  uint64_t latestTicks_ = 0;
  uint64_t previousBlockTicks_ = 0;
  double scale_ = 1.0;
  uint32_t marksPerRevolution_ = 0;
  float lastPushedTemperature_ = 1000.0f;
  float speedValue_ = 0;
  float powerValue_ = 0;
  std::atomic<uint64_t> blocks_{0};
  std::atomic<uint64_t> jumps_{0};
};

class TDecoderD14 : public TDecoderUSB {
 public:
  static constexpr const char* kProduct = "0011";

  TDecoderD14(uint32_t nKan, uint8_t debugFlag, DecoderParams* params, TUSB_Manager* manager = nullptr);
  ~TDecoderD14() override;

  int32_t SendRequest(std::span<const uint8_t> request, std::span<uint8_t> answer,
                      int32_t& answerLength) override;
  void BuildRequest(uint8_t command, std::span<const uint8_t> data, std::span<uint8_t> request,
                    int32_t& requestLength) override;
  void ParseAnswer(std::span<const uint8_t> answer, std::span<uint8_t> data, int32_t& dataLength) override;
  // The base's probing with IOCTL_NachatIzm without data as the probe; any answer but 0 ends a round.
  int32_t SetPreciseCurrentTime(double& referencePoint, double& deliveryTime) override;
  // The D14 clock is never set: 0.
  int32_t SetDecoderCurrentTime(double seconds) override;
  int32_t DecoderStart(uint8_t streamingMode, uint16_t averagingFactor, uint32_t speedMeasurementPeriod,
                       std::span<const float, 6> corrections, uint8_t vneshnDatchSkor) override;
  int32_t DecoderStop(std::span<uint8_t> answer, int32_t& answerLength) override;
  // The 60 bytes the thread accepted (EstID set), else 1.
  int32_t GetID(std::span<uint8_t> answer, int32_t& answerLength) override;
  // Up to classicUsbIdAttempts looks at what the thread accepted, classicUsbIdPauseMs apart: 1 with
  // no device open, 2 when nothing came, 44 when the channel was closed meanwhile.
  int32_t ReadTransducerParametrs(ServiceInfoBytes& info, std::string* idText) override;
  // Sends nothing: the first correction goes to the thread.
  int32_t SetDecoderParametrs(uint16_t averagingFactor, uint16_t speedMeasurementPeriod,
                              std::span<const float, 6> corrections) override;
  int32_t SaveToEEPROM(const ServiceInfoBytes& info) override;
  // A raw write of the bytes into the transducer memory at sub-address 0 (function 9).
  int32_t SendRawCommand(std::span<const uint8_t> bytes) override;
  int32_t GetDecoderDifferences(DecoderDifferences& out) override;

  // The service information accepted by the thread (on the thread).
  void TakeAcceptedServiceInfo(const ServiceInfoBytes& info);
  // The first zero correction the thread adds to every sample: Popravka[0] when the thread is made,
  // then what SetDecoderParametrs hands over. Any thread.
  void SetCorrection(float correction) { correction_.store(correction); }
  float Correction() const { return correction_.load(); }
  TPotokReadD14* ReadingThread() { return static_cast<TPotokReadD14*>(Thread()); }

 protected:
  std::unique_ptr<TPotokReadBASE> MakePotokRead() override;
  int32_t StopDevice() override;
  // Decodes the serial channel of the stream of the device just started, within classicUsbExamineMs.
  int32_t ExamineServiceInformation(ServiceInfoBytes& info) override;

 private:
  std::atomic<float> correction_{0};
};
