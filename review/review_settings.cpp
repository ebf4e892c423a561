/*
 * Loads and saves the main window's view settings in the registry, and works out default folders
 * and a window width. Loading runs on the caller's thread, while saving queues an update that the
 * hive's writer thread carries out later. Both directions share the value names below and touch
 * the placement only when WindowState is 0. The folder and width helpers do not use the hive.
 */
#include "review/review_settings.h"

#include "platform/paths.h"

namespace review {

namespace {

constexpr std::string_view kValueWindowState = "WindowState";
constexpr std::string_view kValueLeft = "Left";
constexpr std::string_view kValueTop = "Top";
constexpr std::string_view kValueWidth = "Width";
constexpr std::string_view kValueHeight = "Height";
constexpr std::string_view kValueNoFilter = "NoFilter";
constexpr std::string_view kValueGridPanel = "GridPanel";
constexpr std::string_view kValueBigPanel = "BigPanel";
constexpr std::string_view kValueLeftPanel = "LeftPanel";
constexpr std::string_view kValueEstAutoScale = "EstAutoScale";

}  // namespace

KeyState LoadReviewView(platform::RegistryHive& hive, ReviewView& view) {
  platform::TRegistry reg(hive);
  if (!reg.OpenKeyReadOnly(kProsmotrKey))
    return reg.status() == platform::RegStatus::CannotOpen ? KeyState::CannotOpen : KeyState::Missing;
  reg.ReadInteger(kValueWindowState, view.WindowState);
  if (view.WindowState == 0) {
    // Read through a temporary so that an absent value leaves the optional as it was, possibly
    // unset.
    int32_t v = 0;
    if (reg.ReadInteger(kValueLeft, v)) view.Left = v;
    if (reg.ReadInteger(kValueTop, v)) view.Top = v;
    if (reg.ReadInteger(kValueWidth, v)) view.Width = v;
    if (reg.ReadInteger(kValueHeight, v)) view.Height = v;
  }
  reg.ReadBool(kValueNoFilter, view.NoFilter);
  // Absent values give the defaults, not what the caller held.
  view.GridPanel = false;
  reg.ReadBool(kValueGridPanel, view.GridPanel);
  view.BigPanel = true;
  reg.ReadBool(kValueBigPanel, view.BigPanel);
  view.LeftPanel = true;
  reg.ReadBool(kValueLeftPanel, view.LeftPanel);
  reg.ReadBool(kValueEstAutoScale, view.EstAutoScale);
  reg.CloseKey();
  return KeyState::Read;
}

void SaveReviewView(platform::RegistryHive& hive, const ReviewView& view, std::function<void(bool ok)> done) {
  std::function<void(platform::RegStatus)> told;
  // An empty done leaves told empty too, so no wrapper is made that would call an empty function.
  if (done) told = [done = std::move(done)](platform::RegStatus st) { done(st == platform::RegStatus::Ok); };
  hive.UpdateLater(
      std::string(kProsmotrKey),
      [view](platform::RegistryData& data) {
        platform::RegistryData::Key& key = data.CreateKey(kProsmotrKey);
        auto put = [&key](std::string_view name, int64_t value) {
          // Stored modulo 2^32: a Left of -8 is written as 4294967288.
          platform::RegistryData::SetValue(key, name, static_cast<uint32_t>(value));
        };
        put(kValueWindowState, view.WindowState);
        if (view.WindowState == 0) {
          // An unset coordinate is written as 0, so the next load finds a value there.
          put(kValueLeft, view.Left.value_or(0));
          put(kValueTop, view.Top.value_or(0));
          put(kValueWidth, view.Width.value_or(0));
          put(kValueHeight, view.Height.value_or(0));
        }
        put(kValueNoFilter, view.NoFilter ? 1 : 0);
        put(kValueGridPanel, view.GridPanel ? 1 : 0);
        put(kValueBigPanel, view.BigPanel ? 1 : 0);
        put(kValueLeftPanel, view.LeftPanel ? 1 : 0);
        put(kValueEstAutoScale, view.EstAutoScale ? 1 : 0);
        return true;
      },
      std::move(told));
}

std::string DefaultSourcePath(const std::filesystem::path& programFolder) {
  std::filesystem::path folder = programFolder;
  // With a trailing slash the file name is empty and the SYSTEM test below would miss:
  // "/opt/app/SYSTEM/" becomes "/opt/app/SYSTEM", then "/opt/app/".
  if (folder.has_filename() == false) folder = folder.parent_path();  // "…/bin/" → "…/bin"
  if (folder.filename() == "SYSTEM") folder = folder.parent_path();
  std::string text = folder.string();
  if (text.empty() || text.back() != '/') text += '/';
  return text;
}

std::filesystem::path FallbackArchiveFolder() {
  return platform::DocumentsFolder() / "Transducer" / "Archive";
}

std::optional<int> FittedWidth(const WindowRect& window, int position, int oldPosition) {
  const int right = window.left + window.width;
  // With left 100 and width 300 the right edge is 400. Moving the splitter from 404 to 500 gives
  // width 396, and moving it to 350 gives 246. From another old position, a move to 500 gives no
  // value and the width stays.
  if (right > position - 4 || right + 4 == oldPosition) return position - window.left - 4;
  return std::nullopt;
}

}  // namespace review
