// Configurator: edits the measuring configuration that the measuring program reads at its start.
#include <QApplication>
#include <memory>

#include "configurator/main_form.h"
#include "configurator/wifi_links_search.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  SetProgramFolderName("Transducer");
  configurator::SetWifiSearch(configurator::LinksWifiSearch);
  QStringList arguments = QApplication::arguments();
  arguments.removeFirst();
  // The join at the end: a transducer search still running.
  return platform::RunMainWindow(
      app, [&arguments] { return std::make_unique<configurator::TMainForm>(arguments); });
}
