// Fenwey: switches the roller mode of one measuring channel in the configuration store.
#include <QApplication>

#include "fenwey/form1.h"
#include "foundation/numbers.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  fenwey::TForm1 form;
  form.show();
  return app.exec();
}
