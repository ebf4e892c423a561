// The interface through which a decoder hands measurements and messages upward, and the sample
// record it hands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "decoders/decoder_codes.h"

// One converted sample: time in seconds, then ten values (0..5 the components, only 0 for a
// one-component transducer; 6 temperature, 7 speed, 8 power, filled on the polling path; 9 not
// filled by the decoder). The decoder reuses the record for the next sample; a listener may
// overwrite values in it. The library's callback hands its address to C code, so the layout
// (float64 then ten float32, 48 bytes, no padding) is fixed.
struct DecoderDataRecord {
  static constexpr size_t kValueCount = 10;
  static constexpr size_t kTemperature = 6;
  static constexpr size_t kSpeed = 7;
  static constexpr size_t kPower = 8;

  double Time = 0;
  float Values[kValueCount] = {};
};
static_assert(sizeof(DecoderDataRecord) == 48);
static_assert(offsetof(DecoderDataRecord, Values) == 8);

// Implemented by the channel windows, the averaging listener, the library's callback adapter and
// the demonstrator. Every call runs on the thread that produced the event while the decoder holds
// its listener lock: a listener only copies what it needs and returns; it never waits for the GUI
// thread and never adds itself to the decoder from inside a call.
class IDecoderListener {
 public:
  virtual ~IDecoderListener() = default;

  virtual void ReceiveData(DecoderDataRecord* record) = 0;
  virtual void ReceiveSpeed(double time, float speed, float power) = 0;
  virtual void ReceiveTemperature(float temperature) = 0;
  // code: a DecoderMessageCode; flag 1 for the remote-access events 27 and 28 raised by the
  // channel's own server, otherwise 0.
  virtual void ReceiveMessage(double time, int32_t code, uint8_t flag) = 0;
  // A stretch without samples (MESSAGE_DATA_GAP): from is the time of the last sample before it,
  // length the seconds from that sample to the first one after it. A listener that has no use for
  // the length hears it as the message.
  virtual void ReceiveDataGap(double from, double length) {
    (void)length;
    ReceiveMessage(from, MESSAGE_DATA_GAP, 0);
  }
  // Component values of the Wi-Fi transducer family only.
  virtual void ReceiveComponents(double time, std::span<const float> values) = 0;
};
