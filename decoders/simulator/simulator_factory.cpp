/*
 * Turns a channel type code into a simulator object, one class for each of the two known codes.
 */
#include "decoders/simulator/simulator_factory.h"

#include "decoders/decoder_codes.h"
#include "decoders/simulator/decoder_simulator.h"

bool IsSimulatorType(int32_t decoderType) {
  return decoderType == kTypeSimulatorD34 || decoderType == kTypeSimulatorD38;
}

std::unique_ptr<TDecoder> CreateSimulatorDecoder(int32_t decoderType, uint32_t nKan, uint8_t debugFlag,
                                                 DecoderParams* params) {
  // Checked before the type, so a null result does not by itself mean an unknown code.
  if (params == nullptr) return nullptr;
  switch (decoderType) {
    case kTypeSimulatorD34:
      return MakeDecoder<TDecoderSIMULATOR>(nKan, debugFlag, params);
    case kTypeSimulatorD38:
      return MakeDecoder<TDecoderSIMULATOR6>(nKan, debugFlag, params);
    default:
      return nullptr;
  }
}
