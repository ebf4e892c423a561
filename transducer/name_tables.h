// The program-wide name tables of the measuring program: decoder types, transducer kinds with
// their measured quantities and units, the components of a multi-component transducer and their
// force and moment units. They are gathered once, before the main window exists, from the texts
// the decoders and the service-information decoding already hold (decoders/decoder_codes.h,
// decoders/service_info.h, channels/device/transducer_names.h), so every window reads the same set.
// Read-only after InitGlobalTables; readable from any thread.
//
//   InitGlobalTables();                      // main, before TMainForm
//   std::string_view t = DecoderTypeNameOf(13);  // "D38 (USB)"; "?" outside 0..26
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "decoders/decoder_codes.h"
#include "decoders/service_info.h"

namespace transducer {

inline constexpr int kComponentNameCount = 7;    // Fx, Fy, Fz, Mx, My, Mz, the speed
inline constexpr int kForceMomentUnitCount = 6;  // mN, N, kN, mNm, Nm, kNm
// What a table gives for an index outside its range.
inline constexpr std::string_view kUnknownName = "?";

struct NameTables {
  std::array<std::string, kDecoderTypeCount> DecoderTypeName;  // by DecoderType 0..26
  std::array<std::string, kPurposeCount> TransducerKindName;   // by kind code 0..7
  std::array<std::string, kPurposeCount> QuantityName;         // empty for kinds 4, 5, 6
  std::array<std::string, kPurposeCount> UnitName;             // three characters wide, but "mV/V"
  std::array<std::string, kComponentNameCount> ComponentName;
  std::array<std::string, kForceMomentUnitCount> ForceMomentUnit;
};

// Fills the tables (once; later calls do nothing).
void InitGlobalTables();
// The tables (filled on first use when InitGlobalTables has not run yet).
const NameTables& GlobalTables();

// One entry of a table; kUnknownName outside it.
std::string_view TableEntry(std::span<const std::string> table, int index);
std::string_view DecoderTypeNameOf(int code);
std::string_view TransducerKindNameOf(int kind);
std::string_view QuantityNameOf(int kind);
std::string_view UnitNameOf(int kind);
std::string_view ComponentNameOf(int index);
std::string_view ForceMomentUnitOf(int index);

}  // namespace transducer
