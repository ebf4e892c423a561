// Initiator: writes a serial decoder's address and line parameters.
#include <QApplication>

#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "initiator/initiator_form.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  SetProgramFolderName("Transducer");
  int rc = 0;
  {
    initiator::TFInitiator form;
    form.show();
    rc = app.exec();
  }
  // The reboot sent at the close, and a write the close cancelled, end before the program does.
  platform::TRequestRunner::JoinRetired();
  return rc;
}
