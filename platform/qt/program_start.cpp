/*
 * Chains the programs' shared Qt set-up steps into one call.
 */
#include "platform/qt/program_start.h"

#include "platform/qt/file_dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/screen_fit.h"

namespace platform {

void StartProgram(char decimalSeparator) {
  InstallFontSubstitutes();
  // The only step that takes the caller's number format.
  InstallRussianLocale(decimalSeparator);
  InstallFileDialogFit();
  InstallPlacementGuard();
}

}  // namespace platform
