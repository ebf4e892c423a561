// The names of the transducers the service information describes: the components of a
// multi-component transducer and the model designations of the single-component ones. The
// service-information decoding (channels/window/transducer_property.h) and the frames that show
// and edit the block (channels/dialogs/service_info_frames.h) name them alike.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

// Component names of a multi-component transducer: 0..5 "Fx", "Fy", "Fz", "Mx", "My", "Mz", 6 the
// rotation speed ("Частота вращения"); "" outside 0..6.
std::string_view MultiComponentName(int index);

// The type name of a single-component transducer: the purpose-0 list (12 names), the lists of
// purposes 3 and 7, the fixed two-letter name (idTextLength 5, purposes other than 0, 3, 7) and
// the list of the other purposes (a type above 5 counts as 0). A type beyond its list gives
// "?".
std::string_view SingleTransducerTypeName(int purpose, int type, size_t idTextLength);
// The type list of a purpose, as the service-information frame offers it.
std::span<const std::string_view> SingleTransducerTypeNames(int purpose);
