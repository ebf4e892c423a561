// The service-information decoding: TTransducerProperty and its subclasses turn the transducer's
// 60-byte service information (decoders/service_info.h) into the channel's configuration
// (component names, units, limits, number of components, extra quantities, type and name texts)
// and into the window's scales.
//
// The decoding needs a few more answers from the device (detailed decoder type, holding
// registers, the pressure texts, the Wi-Fi transducer record). They are read apart from the
// decoding: DeviceReader (GUI thread) gives a reader that holds only copied values, the channel
// window runs it on its request worker after the service-information read, and ObrabotkaSK
// decodes on the GUI thread from the block, the identifier text and those readings (message 2
// or 42).
//
// Everything that comes from the device is bounded before it lands in a fixed field: texts are
// cut at the field width and terminated, the identifier text keeps within its 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "channels/device/transducer_names.h"
#include "decoders/decoder.h"

class TFBaseChannel;
struct ChannelConfig;

// What the decoding reads from the device beside the service information; a missing value was
// not read or its request failed.
struct TransducerDeviceReadings {
  std::optional<int16_t> typeDetail;               // ReadDecoderTypeDetail
  std::optional<uint16_t> firstHoldingRegister;    // ReadHoldingRegisters, the first register
  std::optional<std::vector<uint8_t>> fileRecord;  // ReadFileRecord(1, 11), cut to its length
  std::optional<std::array<uint8_t, kWifiTransducerInfoSize>> wifiInfo;  // GetWIFITransducerInfo
};
// Makes the reads on the request worker: uses only the decoder, the block and the values it
// copied when it was made.
using TransducerDeviceReader = std::function<TransducerDeviceReadings(TDecoder&, const ServiceInfoBytes&)>;

class TTransducerProperty {
 public:
  explicit TTransducerProperty(TFBaseChannel* owner);
  virtual ~TTransducerProperty() = default;
  TTransducerProperty(const TTransducerProperty&) = delete;
  TTransducerProperty& operator=(const TTransducerProperty&) = delete;

  // GUI thread: the reader of what this layout needs from the device (the base reads nothing).
  virtual TransducerDeviceReader DeviceReader() const;
  // GUI thread: decodes the window's service information with the readings into the
  // configuration; 0. The base does nothing.
  virtual int32_t ObrabotkaSK(const TransducerDeviceReadings& readings);

  // Range text of a component: nominal range (divided by 1000 with the prefix one step up when
  // it is 1000 or more), the prefix and "Nm" (moment) or "N" (force). degree: shared code 0..15.
  static std::string FormatNominalRange(bool moment, int degree, int multiplierCode);

  // Decoder type 21 only: true when the Wi-Fi transducer information read has its byte 51 set;
  // text then holds its type text (from byte 20, bounded to the record).
  bool HasWiFiTypeText(const TransducerDeviceReadings& readings, std::string& text) const;

 protected:
  TFBaseChannel* Owner;
  ChannelConfig* Config;
  int32_t NKan;
};

// Single-component layout.
class TSingleTransducerProperty : public TTransducerProperty {
 public:
  explicit TSingleTransducerProperty(TFBaseChannel* owner);
  using TTransducerProperty::ObrabotkaSK;
  TransducerDeviceReader DeviceReader() const override;
  int32_t ObrabotkaSK(const TransducerDeviceReadings& readings) override;
};

// Multi-component layout V1 (the Wi-Fi transducer, decoder type 21).
class TMultiTransducerProperty : public TTransducerProperty {
 public:
  explicit TMultiTransducerProperty(TFBaseChannel* owner);
  using TTransducerProperty::ObrabotkaSK;
  TransducerDeviceReader DeviceReader() const override;
  int32_t ObrabotkaSK(const TransducerDeviceReadings& readings) override;
};

// Multi-component layouts V2 and V2I, chosen by the decoder's detailed type (0, 1: V2; 2: V2I;
// other values: nothing is decoded).
class TMultiTransducerPropertyV2 : public TTransducerProperty {
 public:
  explicit TMultiTransducerPropertyV2(TFBaseChannel* owner);
  using TTransducerProperty::ObrabotkaSK;
  TransducerDeviceReader DeviceReader() const override;
  int32_t ObrabotkaSK(const TransducerDeviceReadings& readings) override;
  int32_t ObrabotkaSKV2(const TransducerDeviceReadings& readings);
  int32_t ObrabotkaSKV2I(const TransducerDeviceReadings& readings);
};

// The sensor-8 texts of a pressure extra quantity: the decoder's file 1, record 11. Answer
// layout (after the 4-byte head of the file-record answer): Russian name [40], Russian unit
// [20], English name [40], English unit [20], Windows-1251, zero-terminated within each field.
inline constexpr size_t kPressureTextsRecordSize = 4 + 40 + 20 + 40 + 20;
struct PressureTexts {
  std::string name;
  std::string unit;
};
// Empty texts when the answer is too short for the chosen language's fields.
PressureTexts ParsePressureTexts(std::span<const uint8_t> answer, bool english);
