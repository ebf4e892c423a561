// Initiator: writes a serial decoder's address and line parameters.
#include <QApplication>

#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "initiator/initiator_form.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  SetProgramFolderName("Transducer");
  initiator::TFInitiator form;
  form.show();
  return app.exec();
}
