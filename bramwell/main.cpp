// Bramwell: connects one current-generation decoder, shows its MODBUS registers live and sends
// single MODBUS requests, showing their frames byte by byte.
#include <QApplication>

#include "bramwell/main_form.h"
#include "foundation/numbers.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  int rc = 0;
  {
    bramwell::TMainForm form;
    form.show();
    rc = app.exec();
  }
  // The last decoder's close, handed over as the window went, ends before the program does.
  platform::TRequestRunner::JoinRetired();
  return rc;
}
