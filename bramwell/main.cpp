// Bramwell: connects one current-generation decoder, shows its MODBUS registers live and sends
// single MODBUS requests, showing their frames byte by byte.
#include <QApplication>
#include <memory>

#include "bramwell/main_form.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  // The join at the end: the last decoder's close, handed over as the window went.
  return platform::RunMainWindow(app, [] { return std::make_unique<bramwell::TMainForm>(); });
}
