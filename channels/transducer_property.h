// The service-information decoding: TTransducerProperty and its subclasses turn the transducer's
// 60-byte service information (decoders/service_info.h) into the channel's configuration
// (component names, units, limits, number of components, extra quantities, type and name texts)
// and into the window's scales. The channel window calls ObrabotkaSK on the GUI thread after it
// stored the block and the identifier text (message 2 or 42).
//
// Everything that comes from the device is bounded before it lands in a fixed field: texts are
// cut at the field width and terminated, the identifier text keeps within its 16 bytes.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "decoders/decoder.h"

class TFBaseChannel;
struct ChannelConfig;

class TTransducerProperty {
 public:
  explicit TTransducerProperty(TFBaseChannel* owner);
  virtual ~TTransducerProperty() = default;
  TTransducerProperty(const TTransducerProperty&) = delete;
  TTransducerProperty& operator=(const TTransducerProperty&) = delete;

  // Decodes the window's service information into the configuration; 0. The base does nothing.
  virtual int32_t ObrabotkaSK();

  // Range text of a component: nominal range (divided by 1000 with the prefix one step up when
  // it is 1000 or more), the prefix and "Nm" (moment) or "N" (force). degree: shared code 0..15.
  static std::string FormatNominalRange(bool moment, int degree, int multiplierCode);

  // Decoder type 21 only: fetches the decoder's Wi-Fi transducer information; true when its
  // byte 51 is set, text then holds its type text (from byte 20, bounded to the record).
  bool HasWiFiTypeText(std::string& text);

 protected:
  TFBaseChannel* Owner;
  ChannelConfig* Config;
  int32_t NKan;
};

// Single-component layout.
class TSingleTransducerProperty : public TTransducerProperty {
 public:
  explicit TSingleTransducerProperty(TFBaseChannel* owner);
  int32_t ObrabotkaSK() override;
};

// Multi-component layout V1 (the Wi-Fi transducer, decoder type 21).
class TMultiTransducerProperty : public TTransducerProperty {
 public:
  explicit TMultiTransducerProperty(TFBaseChannel* owner);
  int32_t ObrabotkaSK() override;
};

// Multi-component layouts V2 and V2I, chosen by the decoder's detailed type (0, 1: V2; 2: V2I;
// other values: nothing is decoded).
class TMultiTransducerPropertyV2 : public TTransducerProperty {
 public:
  explicit TMultiTransducerPropertyV2(TFBaseChannel* owner);
  int32_t ObrabotkaSK() override;
  int32_t ObrabotkaSKV2();
  int32_t ObrabotkaSKV2I();
};

// ---- Names of the single-component transducer types --------------------------------------------

// The type name of a single-component transducer: the purpose-0 list (12 names), the lists of
// purposes 3 and 7, the fixed two-letter name (idTextLength 5, purposes other than 0, 3, 7) and
// the list of the other purposes (a type above 5 counts as 0). A type beyond its list gives
// "?".
std::string_view SingleTransducerTypeName(int purpose, int type, size_t idTextLength);
// The type list of a purpose, as the service-information frame offers it.
std::span<const std::string_view> SingleTransducerTypeNames(int purpose);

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
