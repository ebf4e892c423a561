/*
 * Looks up display names by numeric code in constant tables. SingleTransducerTypeNames picks the
 * list of a purpose and SingleTransducerTypeName indexes that same list after adjusting the type.
 * The views and spans point into static arrays, so they stay valid and nobody has to free them.
 */
#include "channels/device/transducer_names.h"

#include <iterator>

namespace {

// Model designations of the single-component transducers by purpose.
constexpr std::string_view kTorqueTypes[] = {"M20", "M21", "M22", "M23", "M24", "M25",
                                             "M26", "M27", "M28", "M29", "M30", "M31"};
constexpr std::string_view kPressureTypes[] = {"P20", "P21", "P22"};
constexpr std::string_view kAmplifierTypes[] = {"TA20"};
constexpr std::string_view kOtherTypes[] = {"F20", "F21", "F22", "F23", "F24", "F25"};
constexpr std::string_view kFixedTypeName = "FS";
constexpr std::string_view kUnknownTypeName = "?";

constexpr std::string_view kComponentNames[7] = {"Fx", "Fy", "Fz", "Mx", "My", "Mz", "Частота вращения"};

}  // namespace

std::string_view MultiComponentName(int index) {
  if (index < 0 || index >= static_cast<int>(std::size(kComponentNames))) return {};
  return kComponentNames[index];
}

// ---- Type names ------------------------------------------------------------------------------------

std::span<const std::string_view> SingleTransducerTypeNames(int purpose) {
  switch (purpose) {
    case 0:
      return kTorqueTypes;
    case 3:
      return kPressureTypes;
    case 7:
      return kAmplifierTypes;
    default:
      return kOtherTypes;
  }
}

std::string_view SingleTransducerTypeName(int purpose, int type, size_t idTextLength) {
  // With an idTextLength other than 5, purpose 1 and type 9 become type 0 and give "F20". A
  // negative type is not adjusted here.
  if (purpose != 0 && purpose != 3 && purpose != 7) {
    if (idTextLength == 5) return kFixedTypeName;
    if (type > 5) type = 0;
  }
  const std::span<const std::string_view> names = SingleTransducerTypeNames(purpose);
  // The sign is tested before the cast to size_t. Purpose 3 has three names, so type 3 gives "?".
  if (type < 0 || static_cast<size_t>(type) >= names.size()) return kUnknownTypeName;
  return names[static_cast<size_t>(type)];
}
