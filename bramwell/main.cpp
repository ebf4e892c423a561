// Bramwell: connects one current-generation decoder, shows its MODBUS registers live and sends
// single MODBUS requests, showing their frames byte by byte.
#include <QApplication>

#include "bramwell/main_form.h"
#include "foundation/numbers.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  bramwell::TMainForm form;
  form.show();
  return app.exec();
}
