// The date filter and full-list box of the picker and the clean-up dialog, kept under
// <caller's key>\Vid. The key is shared with the measuring program, so each form reads and
// writes only its own two values and never removes the key or other values.
#pragma once

#include <string>

namespace archive {

struct VidValueNames {
  const char* date;      // text "dd.mm.yyyy"
  const char* fullList;  // DWORD 0/1
};

inline constexpr VidValueNames kPickerVid{"ExperimentDateSel", "FilterCheckedSel"};
inline constexpr VidValueNames kClearVid{"ExperimentDateDel", "FilterCheckedDel"};

struct VidSettings {
  double date = 0;  // days since 1899; 0 = no filter (the last recorded day)
  bool fullList = false;
};

// Missing key or values keep the defaults; a stored date that is no valid day is logged and
// read as no filter.
VidSettings ReadVidSettings(const std::string& registryKey, const VidValueNames& names);
// False when the registry could not be written.
bool WriteVidSettings(const std::string& registryKey, const VidValueNames& names,
                      const VidSettings& settings);

}  // namespace archive
