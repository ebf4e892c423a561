// The transducer's 60-byte service information: the block a decoder reads from the transducer's
// non-volatile memory (GET_ID / REPORT_SLAVE_ID), in its four layouts, with the code tables
// shared by them and the nominal-range formula.
//
// Every layout decodes into a struct that keeps each byte of the block, the ones without meaning
// included, so that decoding and encoding again gives the same 60 bytes. Nibble fields keep
// only their low four bits when encoded.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr size_t kServiceInfoSize = 60;
using ServiceInfoBytes = std::array<uint8_t, kServiceInfoSize>;
using ServiceInfoView = std::span<const uint8_t, kServiceInfoSize>;

enum class ServiceInfoLayout {
  Single,           // single-component transducer
  MultiV1,          // six-component, first version (32 meaningful bytes)
  MultiV2,          // six- or two-component, second version (45 meaningful bytes)
  TwoComponentV2I,  // two-component force/moment transducer (type index 6)
};

// Bytes of the block that carry the layout's contents: 60, 32, 45, 60.
size_t MeaningfulLength(ServiceInfoLayout layout);
// Offset of the status byte (the transducer's temperature code): 3, 25, 37, 5.
size_t StatusByteOffset(ServiceInfoLayout layout);
// Temperature in degrees from a status byte: code x 0.5 - 50.
double TemperatureFromStatus(uint8_t status);
// True when two blocks agree over the layout's meaningful length, the status byte excepted
// (a transducer's status changes by itself, so a written block is verified without it).
bool SameServiceInfo(ServiceInfoLayout layout, ServiceInfoView a, ServiceInfoView b);

// ---- Code tables -------------------------------------------------------------------------------

// Unit prefixes, index 0..7: "u", "m", "", "k", "M", "G", "T", "P". Index 2 is the plain unit.
inline constexpr int kUnitPrefixCount = 8;
inline constexpr int kPlainUnitPrefix = 2;
// An index outside the list gives the plain unit ("").
std::string_view UnitPrefix(int prefixIndex);

// What a degree code means: the unit prefix and the number of decimals of the nominal range.
struct DegreeScale {
  int prefixIndex = kPlainUnitPrefix;
  int decimals = 0;
};

// Degree codes 0..15 of the single-component and two-component layouts: code 0 gives "u" and
// 0 decimals; codes 1..15 give prefix (code - 1) / 3 + 1 and decimals 2, 1, 0 for code mod 3 =
// 1, 2, 0. A code outside 0..15 reads as the plain unit with 0 decimals (code 6).
DegreeScale DegreeCodeScale(int degree);
// Degree codes of the multi-component layouts V1 and V2: codes 8..15 mean the shared code minus
// 6 (8 is "m" with 1 decimal, 15 "k" with 0); any other code reads as the plain unit with 0
// decimals. Returns the equivalent shared degree code (2..9, or 6).
int MultiComponentDegreeToShared(int degree);

// The frames' list text of a shared degree code ("0 - XXXX  uN  (10^-6)   " .. "F - XXXX  GN
// (10^+9)"); empty for a code outside 0..15.
std::string_view DegreeCodeText(int degree);

// Scale of a number of decimals d: 1.0, 0.1, 0.01 for d = 0, 1, 2; resolution 0.1, 0.01, 0.001.
// Other values of d count as 0.
double DecimalsScale(int decimals);
double DecimalsResolution(int decimals);

// Multiplier codes 0..9: 1, 1.5, 2, 2.5, 3, 4, 5, 6, 8, 1.2. A code above 9 (or negative)
// counts as 0, that is multiplier 1.
inline constexpr int kMultiplierCodeCount = 10;
int NormalizedMultiplierCode(int code);
double MultiplierValue(int code);
// "0 - множитель = 1" .. "9 - множитель = 1,2"; a code outside 0..9 gives the text of code 0.
std::string_view MultiplierCodeText(int code);

// Nominal range of a component: multiplier x 1000 x scale(decimals), in the unit with the
// degree's prefix.
double NominalRange(int multiplierCode, int decimals);
// The same for a shared degree code.
double NominalRangeOfDegree(int degree, int multiplierCode);

// Range text of a component for a shared degree code: the nominal range, divided by 1000 with
// the prefix one step up when it is 1000 or more, written by FloatToStrAuto (the user's decimal
// separator, no decimals for whole values), followed directly by the prefix and "Nm" for a
// moment or "N" for a force. Degree 9, multiplier code 6, moment: "5MNm".
std::string FormatNominalRange(bool moment, int degree, int multiplierCode);

// Purpose of a single-component transducer (nibble 0..7). Codes 8..15 have no entry: they read
// as the "unknown" entry, whose list text is empty and whose names say the transducer is unknown.
inline constexpr int kPurposeCount = 8;
struct TransducerPurpose {
  std::string_view listText;        // "1  (датчик силы)"
  std::string_view transducerName;  // "Датчик силы"
  std::string_view quantityName;    // "Сила"; empty for some purposes
  std::string_view unit;            // "N  ", as the channel shows it
};
bool IsKnownPurpose(int purpose);
const TransducerPurpose& PurposeByCode(int purpose);

// Multi-component type index (one byte): 0 "S61", 1 "S66", 2 "S73", 3 "S61V2", 4 "S66V2",
// 5 "S73V2", 6 "S66I", 7 "S69V2". An index above 7 gives "Неизвестный тип".
inline constexpr int kMultiComponentTypeCount = 8;
inline constexpr uint8_t kTwoComponentV2IType = 6;
bool IsKnownMultiComponentType(int typeIndex);
std::string_view MultiComponentTypeName(int typeIndex);
// Types 1, 4 and 6 have two components (a force and a moment), all others six.
int MultiComponentCount(int typeIndex);

// ---- Fields shared by the layouts --------------------------------------------------------------

// One component's code byte: degree (bits 7..4) and multiplier (bits 3..0).
struct ComponentCode {
  uint8_t degree = 0;
  uint8_t multiplier = 0;

  static ComponentCode FromByte(uint8_t b) {
    return {static_cast<uint8_t>(b >> 4), static_cast<uint8_t>(b & 0x0F)};
  }
  uint8_t ToByte() const { return static_cast<uint8_t>((degree & 0x0F) << 4 | (multiplier & 0x0F)); }
};

// Calibration date as it is stored: day, month, year - 2000.
struct CalibrationDateBytes {
  uint8_t day = 1;
  uint8_t month = 1;
  uint8_t year = 0;
};

struct CalendarDate {
  int year = 2000;
  int month = 1;
  int day = 1;
  bool operator==(const CalendarDate&) const = default;
};

// The date shown for the stored bytes: a month of 0 or above 12 reads as 1, and a day of 0,
// above 31 or beyond the end of its month reads as 1. The result is always a valid date.
CalendarDate DecodeCalibrationDate(const CalibrationDateBytes& bytes);
// Stores a date; false (nothing changed) when the date does not exist or its year is outside
// 2000..2255, the years a byte holds.
bool EncodeCalibrationDate(const CalendarDate& date, CalibrationDateBytes& out);

// A cross-correction pair of the multi-component layouts: the corrected and the correcting
// component (nibbles) and the correction, stored as sign and magnitude. The sign bit is kept
// apart from the magnitude so that a stored "minus zero" reads back unchanged.
struct CrossCorrection {
  uint8_t corrected = 0;
  uint8_t correcting = 0;
  bool negative = false;
  bool additionModulo = false;  // second version only ("Сложение по модулю")
  uint8_t magnitude = 0;        // 0..127 in the first version, 0..63 in the second

  int Value() const { return negative ? -static_cast<int>(magnitude) : magnitude; }
};

// Correction byte of the first version: bit 7 the sign (1 negative), bits 6..0 the magnitude.
inline constexpr int kMaxCorrectionV1 = 127;
// Correction byte of the second version: bit 7 the sign, bit 6 the addition-modulo flag, bits
// 5..0 the magnitude.
inline constexpr int kMaxCorrectionV2 = 63;

// Sets the correction from a signed value; false (pair unchanged) when |value| is beyond the
// layout's magnitude, which would otherwise spill into the sign or flag bit.
bool SetCrossCorrectionV1(CrossCorrection& pair, int value);
bool SetCrossCorrectionV2(CrossCorrection& pair, int value, bool additionModulo);

// Number of teeth in the first multi-component version (one byte): bits 7..6 a scale code s,
// bits 5..0 a mantissa m; teeth = m << 0, 2, 4 or 8 for s = 0..3.
uint32_t DecodeTeethV1(uint8_t code);
// The code whose value is nearest to teeth (the exact code, with the smallest scale, wherever
// one exists; values above 63 << 8 give that maximum).
uint8_t EncodeTeethV1(uint32_t teeth);

// ---- The four layouts --------------------------------------------------------------------------

inline constexpr uint8_t kBackupCopyPresent = 0xC7;
inline constexpr uint8_t kBackupCopyAbsent = 0xCF;

// Single-component layout.
struct SingleServiceInfo {
  static constexpr size_t kFillerSize = 17;          // bytes 14..30
  static constexpr size_t kAdditionalInfoSize = 29;  // bytes 31..59
  static constexpr size_t kAdditionalInfoMaxChars = 28;

  uint8_t purpose = 0;                                      // byte 0, bits 7..4
  uint8_t type = 0;                                         // byte 0, bits 3..0
  ComponentCode code;                                       // byte 1
  uint8_t serial = 0;                                       // byte 2 (shown as two hexadecimal digits)
  uint8_t status = 0;                                       // byte 3
  uint8_t correctionPlus = 0;                               // byte 4
  uint16_t teeth = 0;                                       // bytes 5..6
  uint8_t maxSpeed100 = 0;                                  // byte 7: maximum rotation speed / 100
  CalibrationDateBytes date;                                // bytes 8..10
  uint8_t correctionMinus = 0;                              // byte 11
  uint8_t correctionRough = 0;                              // byte 12
  uint8_t backupMark = kBackupCopyAbsent;                   // byte 13
  std::array<uint8_t, kFillerSize> filler;                  // spaces when written
  std::array<uint8_t, kAdditionalInfoSize> additionalInfo;  // text, zero, spaces

  SingleServiceInfo() {
    filler.fill(' ');
    SetAdditionalInfo("");
  }

  // 0xC7: a backup copy exists; 0xCF: none; any other mark reads as none and is not editable.
  bool HasBackupCopy() const { return backupMark == kBackupCopyPresent; }
  bool BackupMarkEditable() const {
    return backupMark == kBackupCopyPresent || backupMark == kBackupCopyAbsent;
  }

  // Up to 28 characters, up to the first zero; UTF-8.
  std::string AdditionalInfo() const;
  // Cut to 28 characters, zero-terminated, the rest spaces.
  void SetAdditionalInfo(std::string_view utf8);
};

// Multi-component layout, first version (bytes 32..59 have no meaning and are kept as they are).
struct MultiServiceInfoV1 {
  static constexpr size_t kPairCount = 6;
  static constexpr size_t kTailSize = 28;

  std::array<ComponentCode, 6> components;        // bytes 0..5: Fx, Fy, Fz, Mx, My, Mz
  uint8_t serial = 0;                             // byte 6
  std::array<uint8_t, 6> sensitivity{};           // bytes 7..12
  std::array<CrossCorrection, kPairCount> pairs;  // bytes 13..24
  uint8_t status = 0;                             // byte 25
  uint8_t typeIndex = 0;                          // byte 26
  uint8_t teethCode = 0;                          // byte 27, see DecodeTeethV1
  uint8_t maxSpeed100 = 0;                        // byte 28
  CalibrationDateBytes date;                      // bytes 29..31
  std::array<uint8_t, kTailSize> tail{};          // bytes 32..59

  uint32_t Teeth() const { return DecodeTeethV1(teethCode); }
};

// Multi-component layout, second version (bytes 45..59 have no meaning and are kept).
struct MultiServiceInfoV2 {
  static constexpr size_t kPairCount = 12;
  static constexpr size_t kTailSize = 15;

  std::array<ComponentCode, 6> components;        // bytes 0..5
  uint8_t serial = 0;                             // byte 6
  std::array<uint8_t, 6> sensitivity{};           // bytes 7..12
  std::array<CrossCorrection, kPairCount> pairs;  // bytes 13..36
  uint8_t status = 0;                             // byte 37
  uint16_t teeth = 0;                             // bytes 38..39
  uint8_t typeIndex = 0;                          // byte 40
  uint8_t maxSpeed100 = 0;                        // byte 41
  CalibrationDateBytes date;                      // bytes 42..44
  std::array<uint8_t, kTailSize> tail{};          // bytes 45..59
};

// Two-component layout (force Fz and moment Mz).
struct TwoComponentServiceInfoV2I {
  static constexpr size_t kCorrectionRows = 5;
  static constexpr size_t kAdditionalInfoSize = 25;  // bytes 34..58

  // Rows of the correction table.
  enum Row {
    kZeroOffset = 0,
    kPositiveLoadCoefficient,
    kNegativeLoadCoefficient,
    kPositiveLoadInfluence,
    kNegativeLoadInfluence
  };
  enum Component { kForce = 0, kMoment = 1 };

  uint8_t typeIndex = kTwoComponentV2IType;                // byte 0
  ComponentCode force;                                     // byte 1 (Fz)
  ComponentCode moment;                                    // byte 2 (Mz)
  uint8_t serial = 0;                                      // byte 3
  uint8_t variant = 0;                                     // byte 4 ("Вариант исполнения")
  uint8_t status = 0;                                      // byte 5
  uint16_t teeth = 0;                                      // bytes 6..7
  uint16_t maxSpeed100 = 0;                                // bytes 8..9
  CalibrationDateBytes date;                               // bytes 10..12
  uint8_t unused13 = 0;                                    // byte 13
  std::array<int16_t, 2 * kCorrectionRows> corrections{};  // bytes 14..33, index 2r + c
  std::array<uint8_t, kAdditionalInfoSize> additionalInfo{};  // bytes 34..58
  uint8_t last = 0;                                           // byte 59, 0 when written

  int16_t& Correction(Row row, Component c) { return corrections[2 * row + c]; }
  int16_t Correction(Row row, Component c) const { return corrections[2 * row + c]; }

  // Up to 25 characters, up to the first zero; UTF-8.
  std::string AdditionalInfo() const;
  // Cut to 25 characters, the rest of the field zero; byte 59 becomes 0.
  void SetAdditionalInfo(std::string_view utf8);
};

SingleServiceInfo DecodeSingleServiceInfo(ServiceInfoView bytes);
MultiServiceInfoV1 DecodeMultiServiceInfoV1(ServiceInfoView bytes);
MultiServiceInfoV2 DecodeMultiServiceInfoV2(ServiceInfoView bytes);
TwoComponentServiceInfoV2I DecodeTwoComponentServiceInfoV2I(ServiceInfoView bytes);

ServiceInfoBytes EncodeServiceInfo(const SingleServiceInfo& info);
ServiceInfoBytes EncodeServiceInfo(const MultiServiceInfoV1& info);
ServiceInfoBytes EncodeServiceInfo(const MultiServiceInfoV2& info);
ServiceInfoBytes EncodeServiceInfo(const TwoComponentServiceInfoV2I& info);
