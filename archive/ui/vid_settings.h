// The date filter and full-list box of the picker and the clean-up dialog, kept under
// <caller's key>\Vid. The key is shared with the measuring program, so each form reads and
// writes only its own two values and never removes the key or other values.
#pragma once

#include <functional>
#include <string>

#include "platform/registry.h"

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
// read as no filter. It reads the hive's file: a runner's thread, never the GUI thread.
VidSettings ReadVidSettings(const platform::RegistryHive& hive, const std::string& registryKey,
                            const VidValueNames& names);
// Both values in one transaction on the hive's writer thread (platform::RegistryWrites): the
// caller never waits for the file or another program's lock on it. done (may be empty) gets the
// result on the writer's thread.
void QueueVidSettings(platform::RegistryHive& hive, const std::string& registryKey,
                      const VidValueNames& names, const VidSettings& settings,
                      std::function<void(platform::RegStatus)> done = {});

}  // namespace archive
