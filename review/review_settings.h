// The review program's own settings and the values it reads from the measuring program's store,
// Qt-free: the main window shows the boxes, these functions only read and write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "channels/panels/two_row_layout.h"
#include "platform/registry.h"

namespace review {

// Key names as the review program spells them; the registry compares names without case, so they
// name the keys of the measuring program's store.
inline constexpr std::string_view kProsmotrKey = "Software\\KADREN\\Transducer_Prosmotr";
inline constexpr std::string_view kStoreKey = "Software\\KADREN\\Transducer";
inline constexpr std::string_view kStoreGlobalKey = "Software\\KADREN\\Transducer\\Config\\Global";
// The key the picker and the clean-up dialog keep their Vid values under.
inline constexpr char kArchiveDialogsKey[] = "Software\\Kadren\\Transducer";

// The main window's view settings under Transducer_Prosmotr.
struct ReviewView {
  int32_t WindowState = 0;                          // 0 normal, 1 minimised, 2 maximised
  std::optional<int32_t> Left, Top, Width, Height;  // read and written only in the normal state
  bool NoFilter = false;
  bool GridPanel = false;  // value table in place of the panels
  bool BigPanel = true;    // "Крупные" ("Мелкие" otherwise)
  bool LeftPanel = true;   // panels at the left (at the top otherwise)
  bool EstAutoScale = false;
};

enum class KeyState { Missing, CannotOpen, Read };

// Reads the values present into `view` (the others keep what `view` holds); the placement only
// when the resulting window state is normal.
KeyState LoadReviewView(platform::RegistryHive& hive, ReviewView& view);
// Writes every value in one transaction (the flags as DWORD 0/1; the placement only in the normal
// state) on the hive's writer thread (RegistryHive::UpdateLater): the caller never waits for the
// registry file or another program's lock. done (may be empty) gets true, or false when the hive
// could not be written (then nothing is written), on the writer's thread.
void SaveReviewView(platform::RegistryHive& hive, const ReviewView& view,
                    std::function<void(bool ok)> done = {});

// The program's folder with a trailing "/", or its parent's when the folder is named "SYSTEM"
// (exactly so).
std::string DefaultSourcePath(const std::filesystem::path& programFolder);

// The archive used when the configured one is empty or names no folder:
// <Documents>/Transducer/Archive.
std::filesystem::path FallbackArchiveFolder();

// New width of a window in the normal state after the splitter moved from oldPosition to
// position (MDI-client coordinates): a window whose right edge passes position - 4 is cut back to
// end there, and one whose right edge ended at oldPosition - 4 follows the splitter either way.
std::optional<int> FittedWidth(const WindowRect& window, int position, int oldPosition);

}  // namespace review
