#include "platform/qt/program_start.h"

#include "platform/qt/file_dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"

namespace platform {

void StartProgram(char decimalSeparator) {
  InstallFontSubstitutes();
  InstallRussianLocale(decimalSeparator);
  InstallFileDialogFit();
}

}  // namespace platform
