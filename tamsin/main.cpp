// Tamsin: converts recorded experiments of the archive to text files.
#include <QApplication>

#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"
#include "tamsin/convert_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  platform::InstallFileDialogFit();
  SetProgramFolderName(archive::kReviewProgramFolderName);
  int rc = 0;
  {
    tamsin::TFConvert form;
    form.show();
    rc = app.exec();
  }
  // The one join of the work handed over as the window went: a conversion cut off by the close.
  platform::TRequestRunner::JoinRetired();
  return rc;
}
