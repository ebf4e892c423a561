// Initiator: writes a serial decoder's address and line parameters.
#include <QApplication>
#include <memory>

#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "initiator/initiator_form.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  SetProgramFolderName("Transducer");
  // The join at the end: the reboot sent at the close, and a write the close cancelled.
  return platform::RunMainWindow(app, [] { return std::make_unique<initiator::TFInitiator>(); });
}
