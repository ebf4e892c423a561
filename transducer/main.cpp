// Transducer: the measuring program. Reads the current user's configuration store (or the file
// named by TRANSDUCER_REGISTRY) and runs the main window; takes no command line.
#include <QApplication>
#include <memory>

#include "foundation/numbers.h"
#include "platform/qt/program_start.h"
#include "transducer/main_form.h"
#include "transducer/name_tables.h"

int main(int argc, char** argv) {
  transducer::TerminationSignals::Install();
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  transducer::InitGlobalTables();
  // The join at the end: the channels' devices closed behind the windows, the recordings' stops
  // written whole, the completion after a crash.
  return platform::RunMainWindow(app, [] {
    auto form = std::make_unique<transducer::TMainForm>();
    transducer::TerminationSignals::Attach(*form);
    return form;
  });
}
