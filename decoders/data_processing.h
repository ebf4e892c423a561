// The data processing of the current-generation decoders: turns the stream messages the reading
// thread takes off the link (100 data block, 101 speed, 102 temperature, 103 message list) and the
// answers of the polling requests into physical values and listener calls, and pushes them to the
// remote clients of a served channel. TComp1_DataProcessing serves one-component transducers,
// TComp6_DataProcessing six-component ones.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "decoders/block_fit.h"
#include "decoders/decoder.h"
#include "decoders/decoder_listener.h"
#include "decoders/decoder_params.h"

// Stream messages as the link queues them: byte 0 the code, two bytes the link uses (the length),
// then the block. Every operation below that takes a block takes the bytes after those three.
inline constexpr size_t kStreamMessageHead = 3;
inline constexpr uint8_t kStreamDataBlock = 100;
inline constexpr uint8_t kStreamSpeed = 101;
inline constexpr uint8_t kStreamTemperature = 102;
inline constexpr uint8_t kStreamMessageList = 103;
inline constexpr uint8_t kStreamComplex = 107;

// Block layouts (little-endian).
//   data, one component:  0 uint32 ticks, 4 uint8 record number, 5 uint8 sample count, samples from 6
//   data, six components: 0 uint32 ticks, 4 two bytes, 6 uint8 record number, 7 uint8 sample count,
//                         samples from 8 (six int16, or six float32 in float mode)
//   speed:                0 uint32 ticks, 4 float32 speed, 8 float32 power
//   temperature:          0 uint32 ticks, 4 float32 temperature
//   message list:         0 uint32 ticks, 4 int16 count (0..10), count int16 codes from 6
inline constexpr size_t kData1Head = 6;
inline constexpr size_t kData6Head = 8;
inline constexpr size_t kSpeedBlockShort = 8;  // without the power
inline constexpr size_t kSpeedBlock = 12;
inline constexpr size_t kTemperatureBlock = 8;
inline constexpr size_t kMessageListHead = 6;
inline constexpr int32_t kMaxListMessages = 10;
inline constexpr float kMaxSpeed = 40000.0f;

// Records of ReadComplex: uint32 ticks, uint32 0, then float32 values. One component: torque,
// temperature, speed, power (24 bytes); six components: six values, temperature, speed, power (44).
inline constexpr size_t kComplexRecord1Size = 24;
inline constexpr size_t kComplexRecord6Size = 44;

// The multiplier of a decimal exponent word: 10^e for e in -3..3, else 1.
float MomentExpFactor(int16_t exponent);

class TDataProcessing {
 public:
  // decoder: the owning decoder (not owned); it outlives the processing.
  TDataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan, DecoderParams* params);
  virtual ~TDataProcessing();
  TDataProcessing(const TDataProcessing&) = delete;
  TDataProcessing& operator=(const TDataProcessing&) = delete;

  // ---- Operations, in their order (the base bodies do nothing and answer 0, except
  // ReadRequstedData, UpdateSamplePeriod and NextSampleTime) --------------------------------------
  // One stream message as the link delivered it. 0 when it was taken (a data block dropped for
  // its timing is taken too), 4 when it is short, its counts do not fit it or its code is unknown;
  // a refused message reaches no listener.
  virtual int32_t ReadDataProcessing(std::span<const uint8_t> message);
  // Samples in a data block (block: the message without its three head bytes, cut to its length
  // field); -1 when the block is too short to say, 0 when the count is 0 or cannot be known (the
  // block is dropped, counted and told: UnusableBlocks).
  virtual int32_t GetSampleCount(std::span<const uint8_t> block);
  // Bytes per sample.
  virtual int32_t GetSampleSize();
  // One raw sample into the record's values.
  virtual void ConvertSample(std::span<const uint8_t> raw, DecoderDataRecord& record);
  // 0 to accept a block of sampleCount samples that starts at blockTime: here and in both stream
  // classes, TimeBlockAgainstPrevious.
  virtual int32_t UpdateSamplePeriod(double previousBlockTime, double blockTime, int32_t sampleCount);
  // The time of a 32-bit device clock count of this stream (extended past the wrap by the decoder).
  double StreamCountToSeconds(uint32_t count);
  // The time one current sample period after time (AdvanceOneSamplePeriod).
  virtual double NextSampleTime(double time);
  // The polling path: messages, then the complex record. 1 tells the polling thread to end; flag
  // is the caller's "decoder up" flag, cleared when the decoder is found gone.
  virtual int32_t ReadRequstedData(uint8_t& flag);
  virtual void FillDataRecord(std::span<const uint8_t> complex, DecoderDataRecord& record);
  virtual int32_t ReadComplex(std::span<uint8_t> record, int32_t& length);
  virtual int32_t ReadBase(std::span<uint8_t> answer, int32_t& length);
  virtual int32_t ReadSpeed(std::span<uint8_t> answer, int32_t& length);
  virtual int32_t ReadTemperature(std::span<uint8_t> answer, int32_t& length);

  // A new stream begins (streaming was switched on again after a bring-up): its first block only
  // sets the time, like the first block of all, and the decoder's clock extension is re-anchored
  // (TDecoder::StreamClockRestarted). Blocks stamped before the decoder's TimeReferencePoint (made
  // before the clock was set) are dropped until one at or after it arrives.
  void StreamRestarted();

  // ---- State (read by tests and by the decoder) ------------------------------------------------
  int32_t ExpectedRecordNumber() const { return expectedRecord_; }
  // Data blocks dropped because their sample count was 0 or could not be known, since the
  // decoder was opened (ForgetUnusableBlocks). The first of a run tells the listeners
  // MESSAGE_UNUSABLE_BLOCKS, the first usable block after it MESSAGE_BLOCKS_FIT_AGAIN.
  uint64_t UnusableBlocks() const { return countWatch_.UnusableBlocks(); }
  // Stretches without samples told (MESSAGE_DATA_GAP) since the processing was made: on the
  // stream, where the device's own block times show samples missing; on the polling path, where
  // polls got no record before one came again (a loss of the device is told as such instead).
  uint64_t DataGaps() const { return dataGaps_.load(std::memory_order_relaxed); }
  void ForgetUnusableBlocks() { countWatch_.Restart(); }
  uint32_t RecordNumberGaps() const { return recordGaps_; }
  float LastTemperature() const { return temperature_; }
  float LastSpeed() const { return speed_; }
  float LastPower() const { return power_; }

 protected:
  // Compares a block's record number with the expected one (a mismatch is logged and counted) and
  // expects the next one, 255 wrapping to 0. A negative expectation takes the first number seen.
  void CheckRecordNumber(uint8_t received);
  // Hands one stream message (code, two link bytes, block) to the handler of its code: 100 to
  // ProcessDataBlock, 101 speed (sixComponents selects how power is found), 102, 103; 107 is
  // left alone. A short message or an unknown code gives 4.
  int32_t DispatchStreamMessage(std::span<const uint8_t> message, bool sixComponents);
  // The start both data-block classes share: the sample count n must fit the block after its
  // head of `head` bytes (samples of sampleSize bytes; at most 255), the record number at
  // recordOffset is checked, the block is timed. Distorted blocks are logged; a Dropped block only
  // set the time (UpdateSamplePeriod refused it: the first block of a stream, a block that does
  // not start after the one before). A block that starts two sample periods or more per sample
  // after a timed one has the stretch before it told as a gap; it is accepted at the current
  // sample period when its record number shows blocks missing before it, else dropped.
  enum class BlockStart { Accept, Dropped, Distorted };
  BlockStart StartDataBlock(std::span<const uint8_t> block, int32_t n, size_t head, size_t sampleSize,
                            size_t recordOffset, double& blockTime);
  // The opening of a data block both classes share: its sample count (GetSampleCount; a block too
  // short to say is logged and distorted), floatMode_ and the sample size (floatSize in float
  // mode, else intSize), then StartDataBlock. nullopt when the samples are to be handed out (n,
  // size and blockTime set), else the block's result (4 distorted, 0 dropped).
  std::optional<int32_t> OpenDataBlock(std::span<const uint8_t> block, size_t head, size_t intSize,
                                       size_t floatSize, size_t recordOffset, int32_t& n, size_t& size,
                                       double& blockTime);
  virtual int32_t ProcessDataBlock(std::span<const uint8_t> block);
  // The block timing both stream classes share: 0 and the new current sample period when the
  // block follows a timed one at less than two nominal periods per sample, else 1 (the period is
  // left as it was).
  int32_t TimeBlockAgainstPrevious(double previousBlockTime, double blockTime, int32_t sampleCount);
  // Whether a data block's sample count could be used: counts and tells the blocks that could not
  // (countWatch_).
  void JudgeSampleCount(bool usable, int32_t count, size_t length);
  // Tells a stretch without samples from `from` (the last sample's time before it) to `to` (the
  // first sample's after it): one message with its length.
  void TellDataGap(double from, double to);
  // A polled record at time: when polls since the one before got no answer, the stretch between
  // the two records is told as a gap. The device's clock stamps the record: a poll that is merely
  // late (the machine busy) leaves no sample out, the device keeping no history between polls.
  void NotePolledRecord(double time);
  // A poll that got no answer at all (a time-out): the poll is sent again as long as the retries
  // (pollRetries) are not spent, and true is answered; then false, the device counts as gone.
  bool PollUnanswered();
  // A poll that failed otherwise (code rc): an I/O error is a poll without an answer, a missing
  // sample; an answer that was distorted or refused shows the device there (told as such, no gap).
  void PollFailed(int32_t rc);
  // The time of the sample after time: one current sample period on.
  double AdvanceOneSamplePeriod(double time) const;
  int32_t ProcessSpeed(std::span<const uint8_t> block, bool sixComponents);
  int32_t ProcessTemperature(std::span<const uint8_t> block);
  int32_t ProcessMessageList(std::span<const uint8_t> block);
  // Reads count MODBUS registers (function 3 holding, 4 input) from address; words gets them in
  // host order. 0, the request's code, or 4 when the answer does not hold them.
  int32_t ReadRegisters(uint8_t function, uint16_t address, uint16_t count, std::span<uint16_t> words);
  // READ_INPUT_REGISTERS whose answer is handed out as it came, words swapped into host order.
  int32_t ReadInputAnswer(uint16_t address, uint16_t count, std::span<uint8_t> answer, int32_t& length);
  // Reads the decoder's clock (two holding registers, returned in ticks) and words.size() input
  // registers from its first input value: what a complex record is made of. A failed read is
  // logged and its code returned.
  int32_t ReadClockAndValues(std::span<uint16_t> words, uint32_t& ticks);
  // A complex record (the layout of ReadComplex: ticks, 0, `components` values, temperature,
  // speed, power) into record, the decoder's current time set from it; shorter than size: ignored.
  void FillComplexRecord(std::span<const uint8_t> complex, size_t size, size_t components,
                         DecoderDataRecord& record);
  // Hands record_ (time and values set) to the listeners and to the remote client, then moves
  // time, and the decoder's current time with it, on by one sample period. The time handed out
  // is kept as the last sample's.
  void HandOutRecord(double& time);
  // The decoder or its transducer is gone (polling path): flags down, message 6, caller's flag off.
  void DecoderLost(uint8_t& flag);
  void Log(const char* operation, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  TDecoder* const Decoder;
  const uint8_t LogFlag;
  const uint32_t NKan;
  DecoderParams* const Params;

  int32_t expectedRecord_ = 0;
  uint32_t recordGaps_ = 0;
  double previousBlockTime_ = 0;
  double notBefore_ = 0;
  DecoderDataRecord record_{};
  float temperature_ = 0;
  float speed_ = 0;
  float power_ = 0;
  double torqueSum_ = 0;
  int32_t torqueCount_ = 0;
  ChannelValues values_{};     // the channel values for the block at hand
  bool floatMode_ = false;     // per block: float32 samples
  bool addCorrection_ = true;  // per block: the corrections are added in software
  TBlockFitWatch countWatch_;  // blocks without a usable sample count
  std::atomic<uint64_t> dataGaps_{0};
  double lastSampleTime_ = 0;     // the last sample handed out (0: none since the start or a loss)
  uint32_t missedPolls_ = 0;      // polls without an answer since the last polled record
  uint32_t unansweredPolls_ = 0;  // polls in a row that got no answer at all
  const char* className_ = "TDataProcessing";
};

class TComp1_DataProcessing : public TDataProcessing {
 public:
  TComp1_DataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan, DecoderParams* params);

  int32_t ReadDataProcessing(std::span<const uint8_t> message) override;
  int32_t GetSampleCount(std::span<const uint8_t> block) override;
  int32_t GetSampleSize() override;
  // Values[0] from one raw sample (int16 x KoefUmn, or float32 in float mode): through the software
  // filter when it is on and AveragingFactor is below 50, plus Popravka[0] when corrections are added
  // in software, times MultiplierFactors[0], negated when Inversion is set. The caller holds the
  // decoder's filter lock.
  void ConvertSample(std::span<const uint8_t> raw, DecoderDataRecord& record) override;
  void FillDataRecord(std::span<const uint8_t> complex, DecoderDataRecord& record) override;
  int32_t ReadComplex(std::span<uint8_t> record, int32_t& length) override;
  int32_t ReadBase(std::span<uint8_t> answer, int32_t& length) override;
  int32_t ReadSpeed(std::span<uint8_t> answer, int32_t& length) override;
  int32_t ReadTemperature(std::span<uint8_t> answer, int32_t& length) override;

 private:
  int32_t ProcessDataBlock(std::span<const uint8_t> block) override;
  // Per block.
  bool filter_ = false;
  float koefUmn_ = 1.0f;
};

class TComp6_DataProcessing : public TDataProcessing {
 public:
  TComp6_DataProcessing(TDecoder* decoder, uint8_t logFlag, uint32_t nKan, DecoderParams* params);

  int32_t ReadDataProcessing(std::span<const uint8_t> message) override;
  // The block's count byte when the firmware version is 34 or higher. Earlier firmware leaves that
  // byte unset: the count is then what the block's length holds (the samples after the 8-byte
  // head, in the sample size of the current form), 0 when the length is no whole number of samples.
  int32_t GetSampleCount(std::span<const uint8_t> block) override;
  int32_t GetSampleSize() override;  // 24 in float mode, else 12
  void ConvertSample(std::span<const uint8_t> raw, DecoderDataRecord& record) override;
  void FillDataRecord(std::span<const uint8_t> complex, DecoderDataRecord& record) override;
  int32_t ReadComplex(std::span<uint8_t> record, int32_t& length) override;

 private:
  int32_t ProcessDataBlock(std::span<const uint8_t> block) override;
  bool applyMultiplierFactors_ = true;  // per block: not for DecoderType 19 and 20
  std::array<float, 6> multipliers_{};  // per block
};
