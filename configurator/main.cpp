// Configurator: edits the measuring configuration that the measuring program reads at its start.
#include <QApplication>
#include <clocale>

#include "configurator/main_form.h"
#include "configurator/wifi_links_search.h"
#include "foundation/dbg_print.h"
#include "platform/qt/fonts.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");  // number texts never follow the locale by accident
  platform::InstallFontSubstitutes();
  SetProgramFolderName("Transducer");
  configurator::SetWifiSearch(configurator::LinksWifiSearch);
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  configurator::TMainForm form(arguments);
  form.show();
  return app.exec();
}
