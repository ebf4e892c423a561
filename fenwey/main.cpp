// Fenwey: switches the roller mode of one measuring channel in the configuration store.
#include <QApplication>
#include <memory>

#include "fenwey/form1.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  // The join at the end, as in every program (Fenwey hands no work over).
  return platform::RunMainWindow(app, [] { return std::make_unique<fenwey::TForm1>(); });
}
