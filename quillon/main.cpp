// Quillon: plots one recorded quantity of an archived experiment against another.
#include <QApplication>
#include <memory>

#include "archive/ui/archive_globals.h"
#include "foundation/dbg_print.h"
#include "foundation/numbers.h"
#include "platform/qt/program_start.h"
#include "quillon/main_form.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  platform::StartProgram(UserFormatSettings().decimalSeparator);
  // The log and the browser's histories lie beside those of the suite's other archive programs.
  SetProgramFolderName(archive::kReviewProgramFolderName);
  // The join at the end: an export cut off by the close.
  return platform::RunMainWindow(app, [] { return std::make_unique<quillon::TMainForm>(); });
}
