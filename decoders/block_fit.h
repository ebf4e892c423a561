// What a streaming decoder makes of the data blocks it receives: whether each fits what it asked
// the device for, how many did not, and when the channel is to be told. A device that sends blocks
// of another length (another averaging factor, another block form) or stream messages of a code
// no stream message has would otherwise leave the channel silent with no value and no time.
//
//   judge  = JudgeBlock(code, L, expectedL, floatMode, &TDecoderD31::DataBlockLengthFor);
//   switch (watch.Take(judge)) { ... say it: MESSAGE_UNUSABLE_BLOCKS and the others ... }
//
// Take runs on the one thread that hands the stream to the data processing; the counters are read
// from any thread.
#pragma once

#include <atomic>
#include <cstdint>

// The length field L of a data block at an averaging factor (the family's rule).
using BlockLengthRule = uint32_t (*)(uint32_t averagingFactor, bool floatMode);

struct BlockJudgement {
  enum class Kind : uint8_t {
    Fits,         // a data block of the length asked for
    NotData,      // a stream message of another known code (speed, temperature, messages)
    WrongLength,  // a data block whose length no averaging factor gives
    WrongCode,    // a code no stream message has
    OtherFactor,  // a data block of another averaging factor's length
  };
  Kind kind = Kind::Fits;
  uint32_t deviceFactor = 0;  // OtherFactor: the smallest factor whose blocks have that length
};

// The largest averaging factor looked for behind a block length.
inline constexpr uint32_t kLargestAveragingFactor = 1000;

// One stream message's code and length field against the length the decoder expects (that of the
// factor it asked for). Codes 101, 102, 103 and 107 are NotData; 100 fits with the expected length,
// else it is OtherFactor when the rule gives its length for a factor of 1..kLargestAveragingFactor
// (in the decoder's sample form, floatMode), else WrongLength; any other code is WrongCode.
BlockJudgement JudgeBlock(uint8_t code, uint32_t lengthField, uint32_t expectedLength, bool floatMode,
                          BlockLengthRule rule);

class TBlockFitWatch {
 public:
  enum class Say : uint8_t {
    Nothing,
    Unusable,       // the first unusable block since the opening or since they fitted again
    FactorDiffers,  // the same, the block being of another averaging factor
    FitsAgain,      // the first fitting block after one of the two above
  };

  Say Take(const BlockJudgement& judgement);
  // A new opening: nothing said, nothing counted.
  void Restart();

  uint64_t UnusableBlocks() const { return unusable_.load(std::memory_order_relaxed); }
  // The factor the unusable blocks of the current run mean; 0 outside such a run or when none.
  uint32_t DeviceFactor() const { return deviceFactor_.load(std::memory_order_relaxed); }
  // A run of unusable blocks has been reported and has not ended.
  bool Reported() const { return reported_.load(std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> unusable_{0};
  std::atomic<uint32_t> deviceFactor_{0};
  std::atomic<bool> reported_{false};
};
