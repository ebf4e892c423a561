// Quillon: plots one recorded quantity of an archived experiment against another.
#include <QApplication>

#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"
#include "quillon/main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  platform::InstallFileDialogFit();
  // The log and the browser's histories lie beside those of the suite's other archive programs.
  SetProgramFolderName(archive::kReviewProgramFolderName);
  int rc = 0;
  {
    quillon::TMainForm form;
    form.show();
    rc = app.exec();
  }
  // The one join of the work handed over as the window went: an export cut off by the close.
  platform::TRequestRunner::JoinRetired();
  return rc;
}
