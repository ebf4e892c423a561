// The pure rules of measuring and recording control: component masks, the names and times that
// the recording dialogs hand on, and the shortcut codes of the recording actions. No Qt here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "channels/recording/experiment_files.h"
#include "channels/window/base_channel.h"

namespace transducer {

// Component masks handed to PrepareZapis: six averaged components and two stored as they come
// for a recording; all eight stored as they come for a saved fragment.
inline constexpr TFBaseChannel::RecordingKinds kRecordingMask = experiment_files::kRecordingKinds;
inline constexpr TFBaseChannel::RecordingKinds kFragmentMask = experiment_files::kFragmentKinds;

// The catalog's name field holds 99 bytes of Windows-1251 text and its terminator.
inline constexpr size_t kExperimentNameBytes = 99;
inline constexpr char kSavedPrefix[] = "Saved: ";

// The name as the catalog will hold it: characters outside Windows-1251 become "?", and the text
// is cut (never inside a character) so that its 8-bit form fits kExperimentNameBytes. UTF-8 in,
// UTF-8 out.
std::string ExperimentNameFor(std::string_view name);
// "Saved: " and the name, cut the same way, so that the prefix always stands whole.
std::string SavedExperimentName(std::string_view name);

// Begin and end of a fragment typed by the user (a point or the user's decimal separator).
enum class FragmentTimes { kOk, kBadBegin, kBadEnd, kBeginAfterEnd };
FragmentTimes ParseFragmentTimes(std::string_view beginText, std::string_view endText, double& begin,
                                 double& end);
// The message shown for a refused pair; empty for kOk.
std::string FragmentTimesMessage(FragmentTimes result);

// The proposed end shown in the save dialog: two decimals, the user's decimal separator.
std::string ProposedEndText(double seconds);

// The recording actions' shortcuts as the system stores them (VCL codes: the key code plus
// 0x2000 Shift, 0x4000 Ctrl, 0x8000 Alt); 0 for none.
struct ActionShortcut {
  const char* action;
  uint16_t code;
};
inline constexpr std::array<ActionShortcut, 10> kRecordingShortcuts{{
    {"AStartMeasur", 113},     // F2
    {"AStopMeasur", 32881},    // Alt+F2
    {"AStartZapis", 115},      // F4
    {"APriostZapis", 16499},   // Ctrl+F4
    {"AStopZapis", 0},         // Alt+F4 closes the window; the menu and tool button stop
    {"AUstSob", 114},          // F3
    {"AClearDat", 16497},      // Ctrl+F2
    {"ANull", 8305},           // Shift+F2
    {"ASaveMeasurements", 0},  // none
    {"AProsmotr", 8307},       // Shift+F4
}};

}  // namespace transducer
