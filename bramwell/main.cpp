// Bramwell: connects one current-generation decoder, shows its MODBUS registers live and sends
// single MODBUS requests, showing their frames byte by byte.
#include <QApplication>
#include <clocale>

#include "bramwell/main_form.h"
#include "platform/qt/fonts.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  platform::InstallFontSubstitutes();
  bramwell::TMainForm form;
  form.show();
  return app.exec();
}
