// The per-channel construction record of a decoder.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

class TDecoder;

// One record per channel, process-wide, filled by the decoder factory from the channel
// configuration before the decoder is constructed; the decoder keeps a pointer to it for its
// whole life and writes its state flags into it. It lives in memory only (the archive keeps the
// channel configuration and DecoderDifferences, never this record), so it is an ordinary struct.
//
// DecoderObject, DecoderOff and DatchikOff are written and read by the GUI thread, the reading
// thread and the link threads without a lock, hence atomic. The other fields are set by the
// factory and changed on the GUI thread.
struct DecoderParams {
  std::atomic<TDecoder*> DecoderObject{nullptr};  // the decoder writes itself here when opened
  uint8_t DecoderType = 0;
  std::array<uint8_t, 7> DatchikID{};   // configured transducer identifier; bytes 0..2 the serial
  std::atomic<uint8_t> DecoderOff{0};   // 1 while the interface unit or its link is not connected
  std::atomic<uint8_t> DatchikOff{0};   // 1 while the transducer behind it is not connected
  uint8_t VneshnDatchSkor = 0;          // 1: speed comes from an external speed sensor
  uint32_t FilterIndex = 0;             // low-pass filter 0..3
  std::array<float, 6> Popravka{};      // zero corrections, stored negated when Inversion is set
  uint32_t SpeedMeasurementPeriod = 0;  // ms
  uint16_t AveragingFactor = 0;         // base samples averaged into one output sample
  uint32_t ServerBasePortNumber = 0;    // the channel's server listens on this + NKan
  uint8_t ServerMode = 0;               // 1: the channel is served to other program instances
  uint8_t Inversion = 0;                // 1: the sign of the measured values is inverted
  uint8_t D14_Old = 0;                  // older firmware of the classic USB decoder
  std::array<float, 6> MultiplierFactors{1, 1, 1, 1, 1, 1};
  uint8_t EthernetProtocolType = 0;  // types 18 and 26: the Ethernet framing
  uint8_t VComProtocolType = 0;      // types 24, 25, 26: non-zero selects the virtual-COM class
  uint32_t MinimumSpeed = 0;
  uint8_t Fenwey = 0;  // roller mode: RollerDiameter is sent at start
  int16_t RollerDiameter = 0;
};
