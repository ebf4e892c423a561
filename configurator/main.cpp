// Configurator: edits the measuring configuration that the measuring program reads at its start.
#include <QApplication>

#include "configurator/main_form.h"
#include "configurator/wifi_links_search.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/file_dialogs.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  platform::InstallFileDialogFit();
  SetProgramFolderName("Transducer");
  configurator::SetWifiSearch(configurator::LinksWifiSearch);
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  int rc = 0;
  {
    configurator::TMainForm form(arguments);
    form.show();
    rc = app.exec();
  }
  platform::TRequestRunner::JoinRetired();  // a transducer search still running ends here
  return rc;
}
