// Fenwey: switches the roller mode of one measuring channel in the configuration store.
#include <QApplication>

#include "fenwey/form1.h"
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
    fenwey::TForm1 form;
    form.show();
    rc = app.exec();
  }
  // The one join of background work, as in every program (Fenwey hands none over).
  platform::TRequestRunner::JoinRetired();
  return rc;
}
