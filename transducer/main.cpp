// Transducer: the measuring program. Reads the current user's configuration store (or the file
// named by TRANSDUCER_REGISTRY) and runs the main window; takes no command line.
#include <QApplication>

#include "channels/device/device_session.h"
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
  // The channels' devices close in the background once their windows have gone; the request
  // threads of the windows that went end behind them.
  TDeviceSession::JoinClosing();
  platform::TRequestRunner::JoinRetired();
  return rc;
}
