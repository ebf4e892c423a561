/*
 * Judges whether a block has the expected code and length, and turns a run of such judgements into
 * single reports: a repeated misfit is reported once until a block fits again or Restart is
 * called.
 */
#include "decoders/block_fit.h"

namespace {

constexpr uint8_t kBlockFitData = 100;

bool IsKnownOtherStreamCode(uint8_t code) {
  return (code >= 101 && code <= 103) || code == 107;
}

}  // namespace

BlockJudgement JudgeBlock(uint8_t code, uint32_t lengthField, uint32_t expectedLength, bool floatMode,
                          BlockLengthRule rule) {
  using Kind = BlockJudgement::Kind;
  if (IsKnownOtherStreamCode(code)) return {Kind::NotData, 0};
  if (code != kBlockFitData) return {Kind::WrongCode, 0};
  if (lengthField == expectedLength) return {Kind::Fits, 0};
  // Reached only with the data code and an unexpected length; the smallest factor whose length
  // matches is returned.
  for (uint32_t factor = 1; factor <= kLargestAveragingFactor; ++factor) {
    if (rule(factor, floatMode) == lengthField) return {Kind::OtherFactor, factor};
  }
  return {Kind::WrongLength, 0};
}

TBlockFitWatch::Say TBlockFitWatch::Take(const BlockJudgement& judgement) {
  using Kind = BlockJudgement::Kind;
  switch (judgement.kind) {
    case Kind::NotData:
      return Say::Nothing;
    case Kind::Fits:
      deviceFactor_.store(0, std::memory_order_relaxed);
      return reported_.exchange(false) ? Say::FitsAgain : Say::Nothing;
    case Kind::WrongLength:
    case Kind::WrongCode:
    case Kind::OtherFactor:
      break;
  }
  unusable_.fetch_add(1, std::memory_order_relaxed);
  deviceFactor_.store(judgement.deviceFactor, std::memory_order_relaxed);
  // Each misfit is counted above, but only the first since the last fit is reported; a change from
  // one kind of misfit to another stays silent.
  if (reported_.exchange(true)) return Say::Nothing;
  return judgement.kind == Kind::OtherFactor ? Say::FactorDiffers : Say::Unusable;
}

void TBlockFitWatch::Restart() {
  unusable_.store(0, std::memory_order_relaxed);
  deviceFactor_.store(0, std::memory_order_relaxed);
  reported_.store(false);
}
