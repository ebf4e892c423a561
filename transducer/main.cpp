// Transducer: the measuring program. Reads the current user's configuration store (or the file
// named by TRANSDUCER_REGISTRY) and runs the main window; takes no command line.
#include <QApplication>

#include "foundation/numbers.h"
#include "platform/qt/fonts.h"
#include "platform/qt/locale.h"
#include "platform/qt/request_runner.h"
#include "transducer/main_form.h"
#include "transducer/name_tables.h"

int main(int argc, char** argv) {
  transducer::TerminationSignals::Install();
  QApplication app(argc, argv);
  platform::InstallFontSubstitutes();
  platform::InstallRussianLocale(UserFormatSettings().decimalSeparator);
  transducer::InitGlobalTables();
  int rc = 0;
  {
    transducer::TMainForm form;
    transducer::TerminationSignals::Attach(form);
    form.show();
    rc = app.exec();
  }
  // The one join of the work handed over as the windows went: the channels' devices closed behind
  // them, the recordings' stops written whole, the completion after a crash.
  platform::TRequestRunner::JoinRetired();
  return rc;
}
