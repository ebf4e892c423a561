// Makes a decoder simulator from a channel type code, so that any part of the suite can get a data
// source without hardware the way the decoder factory makes every decoder.
#pragma once

#include <cstdint>
#include <memory>

#include "decoders/decoder.h"

// True for the two simulator type codes: 4 (TDecoderSIMULATOR) and 14 (TDecoderSIMULATOR6).
bool IsSimulatorType(int32_t decoderType);

// A constructed and initialised simulator for type 4 or 14 (the constructor arguments of both are
// NKan, the debug-log flag and DecoderParams, nothing more); null for any other type. params must
// outlive the decoder. The decoder is closed (Close) by its owner before it goes; its destructor
// stops a generator that still runs.
std::unique_ptr<TDecoder> CreateSimulatorDecoder(int32_t decoderType, uint32_t nKan, uint8_t debugFlag,
                                                 DecoderParams* params);
